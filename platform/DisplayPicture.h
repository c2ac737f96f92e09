#pragma once
// Pixels of the display stand-in: rectangles, the two pixel formats of the video path, and a
// finished picture as the display window receives it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {

// Left and top inclusive, right and bottom exclusive, as window rectangles are.
struct DisplayRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    DisplayRect Intersect(const DisplayRect& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
    DisplayRect Offset(int32_t dx, int32_t dy) const {
        return {left + dx, top + dy, right + dx, bottom + dy};
    }
    bool operator==(const DisplayRect&) const = default;
};

// 32-bit pixels are B, G, R, A bytes in memory (alpha kept at 0xFF); 16-bit pixels are
// little-endian RGB565.
enum class PixelFormat : uint8_t { kBgra32, kRgb565 };

inline int BitsPerPixel(PixelFormat f) { return f == PixelFormat::kBgra32 ? 32 : 16; }
inline int BytesPerPixel(PixelFormat f) { return BitsPerPixel(f) / 8; }

// Memory rows of pixels with 64-byte aligned start and pitch, so vector code can write them.
class PixelBuffer {
public:
    static constexpr int32_t kAlign = 64;

    PixelBuffer() = default;
    // Empty (no memory) when the size is not positive or the allocation fails.
    PixelBuffer(int32_t width, int32_t height, PixelFormat format);

    bool IsEmpty() const { return !m_bits; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    int32_t Pitch() const { return m_pitch; }
    PixelFormat Format() const { return m_format; }
    uint8_t* Bits() { return m_bits.get(); }
    const uint8_t* Bits() const { return m_bits.get(); }
    uint8_t* Row(int32_t y) { return m_bits.get() + static_cast<size_t>(y) * m_pitch; }
    const uint8_t* Row(int32_t y) const { return m_bits.get() + static_cast<size_t>(y) * m_pitch; }
    DisplayRect Bounds() const { return {0, 0, m_width, m_height}; }

    // Pixel value as stored: 0xAARRGGBB for 32-bit, RGB565 for 16-bit.
    uint32_t Pixel(int32_t x, int32_t y) const;
    // Fills the part of the rectangle inside the buffer with a stored pixel value.
    void Fill(const DisplayRect& rect, uint32_t pixel);

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t[], Free> m_bits;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_pitch = 0;
    PixelFormat m_format = PixelFormat::kBgra32;
};

// A finished picture of the window's client size. Once presented it is never written again,
// so the window can paint it while the next one is being made.
struct DisplayPicture {
    PixelBuffer pixels;
    // Counts presents of one device, from 1.
    uint64_t serial = 0;
};

// The stored pixel value of a colour given as 0x00RRGGBB.
inline uint32_t PixelFromRgb(uint32_t rgb, PixelFormat f) {
    if (f == PixelFormat::kBgra32) return 0xFF000000u | (rgb & 0x00FFFFFFu);
    // red bits 19-23 to 11-15, green bits 10-15 to 5-10, blue bits 3-7 to 0-4
    return ((rgb >> 8) & 0xF800u) | ((rgb >> 5) & 0x07E0u) | ((rgb >> 3) & 0x001Fu);
}

}  // namespace platform
