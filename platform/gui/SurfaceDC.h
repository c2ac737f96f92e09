#pragma once
// A drawing context over the memory of a locked surface, for the on-screen text: the few
// things the text needs of a device context (a font, a 180-degree world turn, text with a
// transparent background, solid rectangles). Painting begins with the first drawing call, so
// a frame that draws nothing costs nothing. Text needs the process's Qt GUI application;
// without one, text calls draw nothing.

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/DisplayPicture.h"

namespace platform {

class SurfaceDC {
public:
    // The memory stays the caller's and must stay locked until the context ends.
    SurfaceDC(uint8_t* bits, int32_t width, int32_t height, int32_t pitch, PixelFormat format);
    SurfaceDC(const SurfaceDC&) = delete;
    SurfaceDC& operator=(const SurfaceDC&) = delete;
    ~SurfaceDC();

    bool IsValid() const;
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }

    // Vertical dots per inch that font sizes in points are converted with.
    static int32_t ScreenDpiY();

    // A font by family name, bold or normal, with this character height in pixels (the
    // magnitude of a negative font height).
    void SelectFont(std::string_view family, bool bold, int32_t pixelHeight);
    // From now on a point (x, y) lands at (width - x, height - y): everything drawn is turned
    // by 180 degrees about the centre of a width x height picture.
    void SetTurn180(int32_t width, int32_t height);
    // UTF-8 text whose character cell has its top-left corner at (x, y); colour 0x00BBGGRR.
    void TextOut(int32_t x, int32_t y, std::string_view text, uint32_t colorRef);
    void FillSolidRect(const DisplayRect& rect, uint32_t colorRef);
    // Ends painting; the memory then holds everything drawn. The destructor ends it too.
    void End();

private:
    struct Painting;
    Painting* Begin();

    uint8_t* m_bits;
    int32_t m_width;
    int32_t m_height;
    int32_t m_pitch;
    PixelFormat m_format;
    std::unique_ptr<Painting> m_painting;
};

}  // namespace platform
