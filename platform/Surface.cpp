/*
 * Pairs an off-screen pixel buffer with the window and screen geometry it was made for. Lock hands
 * out its memory only while the window reports that same geometry.
 */
#include "platform/Surface.h"

namespace platform {

Surface::Surface(PixelBuffer pixels, std::shared_ptr<const DisplayWindow> window,
                 int32_t screenWidth, int32_t screenHeight, PixelFormat screenFormat)
    : m_pixels(std::move(pixels)),
      m_window(std::move(window)),
      m_screenWidth(screenWidth),
      m_screenHeight(screenHeight),
      m_screenFormat(screenFormat) {}

bool Surface::Lock(uint8_t*& bits, int32_t& pitch) {
    // A lost or empty surface yields null bits and pitch 0.
    if (IsLost() || m_pixels.IsEmpty()) {
        bits = nullptr;
        pitch = 0;
        return false;
    }
    bits = m_pixels.Bits();
    pitch = m_pixels.Pitch();
    return true;
}

bool Surface::IsLost() const {
    // Without a window the surface counts as lost. Any change in screen width, height or format
    // also loses it.
    if (!m_window) return true;
    DisplayGeometry g = m_window->Geometry();
    return g.screenWidth != m_screenWidth || g.screenHeight != m_screenHeight ||
           g.format != m_screenFormat;
}

}  // namespace platform
