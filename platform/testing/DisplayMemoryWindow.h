#pragma once
// The test backend of the display window: geometry set by the test, and the last presented
// picture kept in memory so a test can look at what the window would show.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/DisplayWindow.h"

namespace platform {

class MemoryDisplayWindow : public DisplayWindow {
public:
    explicit MemoryDisplayWindow(DisplayGeometry geometry = {});

    DisplayGeometry Geometry() const override;
    void Present(std::shared_ptr<const DisplayPicture> picture) override;

    void SetGeometry(const DisplayGeometry& geometry);
    // A window of this client size at the screen's top-left corner, not full screen.
    static DisplayGeometry Windowed(int32_t width, int32_t height, int32_t screenWidth,
                                    int32_t screenHeight, PixelFormat format = PixelFormat::kBgra32);

    // The last picture presented (null before the first).
    std::shared_ptr<const DisplayPicture> Front() const;
    uint64_t PresentCount() const;
    // Waits until at least n pictures have been presented in all.
    bool WaitForPresents(uint64_t n, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cond;
    DisplayGeometry m_geometry;
    std::shared_ptr<const DisplayPicture> m_front;
    uint64_t m_presents = 0;
};

}  // namespace platform
