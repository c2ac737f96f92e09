#pragma once
// An off-screen CPU surface of the display stand-in: pixels in the screen's format that the
// scaler and the on-screen text draw into and the device blits into the window. It is lost
// once the screen's size or format is no longer the one it was made for.

#include <memory>

#include "platform/DisplayPicture.h"
#include "platform/DisplayWindow.h"

namespace platform {

class Surface {
public:
    // The window is the one whose screen the surface was made for.
    Surface(PixelBuffer pixels, std::shared_ptr<const DisplayWindow> window, int32_t screenWidth,
            int32_t screenHeight, PixelFormat screenFormat);
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int32_t Width() const { return m_pixels.Width(); }
    int32_t Height() const { return m_pixels.Height(); }
    PixelFormat Format() const { return m_pixels.Format(); }
    DisplayRect Bounds() const { return m_pixels.Bounds(); }

    // The whole surface for writing; false (and null, 0) when it is lost. Surfaces are used
    // by one thread at a time (the video path's render lock), so a lock only hands out memory.
    bool Lock(uint8_t*& bits, int32_t& pitch);
    void Unlock() {}
    // Fills the whole surface with a stored pixel value.
    void Fill(uint32_t pixel) { m_pixels.Fill(m_pixels.Bounds(), pixel); }
    bool IsLost() const;

    const PixelBuffer& Pixels() const { return m_pixels; }

private:
    PixelBuffer m_pixels;
    std::shared_ptr<const DisplayWindow> m_window;
    int32_t m_screenWidth;
    int32_t m_screenHeight;
    PixelFormat m_screenFormat;
};

}  // namespace platform
