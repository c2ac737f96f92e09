#pragma once
// The display device of one display channel: the window's front picture (its primary
// surface), the off-screen surfaces made for the window's screen, and the blit that copies a
// rectangle of a surface into the front picture and hands it to the window. It is used by one
// thread at a time (the video path's render lock); only the window is shared with the thread
// that paints, through its Present.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/DisplayPicture.h"
#include "platform/DisplayWindow.h"
#include "platform/Surface.h"

namespace platform {

enum class SurfaceResult : uint8_t {
    kOk,
    kOutOfMemory,
    kInvalidParams,
    // The device has no window.
    kInvalidObject,
    kPrimaryAlreadyExists,
};

class DisplayDevice {
public:
    explicit DisplayDevice(std::shared_ptr<DisplayWindow> window);
    ~DisplayDevice();
    DisplayDevice(const DisplayDevice&) = delete;
    DisplayDevice& operator=(const DisplayDevice&) = delete;

    const std::shared_ptr<DisplayWindow>& Window() const { return m_window; }
    DisplayGeometry Geometry() const;

    // The primary surface: the window's front picture, which follows the client size.
    SurfaceResult CreatePrimary();
    bool HasPrimary() const { return m_hasPrimary; }
    // An off-screen surface; without a format, in the screen's format.
    SurfaceResult CreateSurface(int32_t width, int32_t height, std::optional<PixelFormat> format,
                                std::shared_ptr<Surface>& out);

    // Fills the whole front picture black; shown with the next present.
    void ClearPrimary();
    // Copies the surface's source rectangle into the destination rectangle (screen
    // coordinates, as read in `geometry`), stretching when the sizes differ and turning it by
    // 180 degrees when mirrored; both rectangles are clipped, to the surface and to the
    // window. Then presents. False when nothing could be copied (nothing is presented then).
    bool Blit(const Surface& source, const DisplayRect& sourceRect, const DisplayRect& destRect,
              bool mirror, const DisplayGeometry& geometry);
    // Fills a rectangle of the window (client coordinates) with a stored pixel value and
    // presents.
    void FillWindow(const DisplayRect& clientRect, uint32_t pixel);
    // True when none of the device's surfaces is lost. A lost surface cannot be brought back:
    // it was made for another screen, so its owner makes a new one.
    bool RestoreAllSurfaces();

    uint64_t PresentCount() const { return m_serial; }

    // Starts the next picture at the window's client size, for a caller that draws into it
    // itself: outside `open` (client coordinates) it holds what the last picture showed (black
    // after a clear or a resize); `open` is left to the caller. The memory comes from the
    // pictures the window has let go. Null without a primary surface or client area.
    std::shared_ptr<DisplayPicture> NextPicture(const DisplayGeometry& geometry,
                                                const DisplayRect& open);
    // Hands a picture from NextPicture to the window as the new front picture; it is never
    // written again.
    void Present(std::shared_ptr<DisplayPicture> picture);

private:

    class PicturePool;

    std::shared_ptr<DisplayWindow> m_window;
    // Memory of pictures the window has let go, for the next ones.
    std::shared_ptr<PicturePool> m_pool;
    bool m_hasPrimary = false;
    // The last picture presented: the primary surface's content. Never written again, since
    // the window may still paint it.
    std::shared_ptr<const DisplayPicture> m_front;
    bool m_cleared = false;
    std::vector<std::weak_ptr<Surface>> m_surfaces;
    std::vector<int32_t> m_columns;
    uint64_t m_serial = 0;
};

}  // namespace platform
