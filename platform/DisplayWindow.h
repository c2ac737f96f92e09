#pragma once
// The stand-in for a display window handle: what the video path reads of the window it draws
// into, and how it hands over a finished picture. Every call may come from any thread; the
// window paints only its last picture and never calls back into the engine.

#include <memory>

#include "platform/DisplayPicture.h"

namespace platform {

// One consistent reading of the window and its screen.
struct DisplayGeometry {
    // The client area in screen coordinates.
    DisplayRect client;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    // The window covers its screen.
    bool fullScreen = false;
    // The pixel format of the screen, and so of the surfaces made for it.
    PixelFormat format = PixelFormat::kBgra32;

    bool operator==(const DisplayGeometry&) const = default;
};

class DisplayWindow {
public:
    virtual ~DisplayWindow() = default;
    // Client area, screen size, full-screen flag and format, read together.
    virtual DisplayGeometry Geometry() const = 0;
    // Takes the picture as the window's new content and asks for a repaint. Returns at once:
    // it never waits for the thread that paints.
    virtual void Present(std::shared_ptr<const DisplayPicture> picture) = 0;
};

}  // namespace platform
