/*
 * Allocates pitch-aligned pixel memory and reads or fills stored pixel values in either format.
 */
#include "platform/DisplayPicture.h"

#include <cstdlib>
#include <limits>

namespace platform {

void PixelBuffer::Free::operator()(uint8_t* p) const { std::free(p); }

PixelBuffer::PixelBuffer(int32_t width, int32_t height, PixelFormat format) : m_format(format) {
    if (width <= 0 || height <= 0) return;
    // Pitch rounds up to 64 bytes: 10 RGB565 pixels (20 bytes) take 64, 100 BGRA pixels (400
    // bytes) take 448.
    int64_t pitch = (static_cast<int64_t>(width) * BytesPerPixel(format) + kAlign - 1) /
                    kAlign * kAlign;
    int64_t bytes = pitch * height;
    // Beyond these limits the buffer stays empty; bytes is a multiple of kAlign, as aligned_alloc
    // requires.
    if (pitch > std::numeric_limits<int32_t>::max() || bytes > (int64_t{1} << 34)) return;
    void* p = std::aligned_alloc(kAlign, static_cast<size_t>(bytes));
    if (!p) return;
    m_bits.reset(static_cast<uint8_t*>(p));
    m_width = width;
    m_height = height;
    m_pitch = static_cast<int32_t>(pitch);
}

uint32_t PixelBuffer::Pixel(int32_t x, int32_t y) const {
    const uint8_t* p = Row(y) + static_cast<size_t>(x) * BytesPerPixel(m_format);
    if (m_format == PixelFormat::kBgra32) {
        uint32_t v;
        // memcpy reads the value without assuming the address is aligned for the wider type.
        memcpy(&v, p, 4);
        return v;
    }
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

void PixelBuffer::Fill(const DisplayRect& rect, uint32_t pixel) {
    DisplayRect r = rect.Intersect(Bounds());
    if (IsEmpty() || r.IsEmpty()) return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        if (m_format == PixelFormat::kBgra32) {
            auto* row = reinterpret_cast<uint32_t*>(Row(y)) + r.left;
            std::fill_n(row, r.Width(), pixel);
        } else {
            auto* row = reinterpret_cast<uint16_t*>(Row(y)) + r.left;
            // For 16-bit buffers only the low 16 bits of pixel are stored.
            std::fill_n(row, r.Width(), static_cast<uint16_t>(pixel));
        }
    }
}

}  // namespace platform
