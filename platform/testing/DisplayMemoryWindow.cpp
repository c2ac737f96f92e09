/*
 * Keeps the window's geometry and last picture in memory, with every member reading or writing
 * under one mutex. Present swaps in the newest picture and counts it, and the condition variable
 * lets a test thread block in WaitForPresents until that count reaches a goal while another thread
 * presents.
 */
#include "platform/testing/DisplayMemoryWindow.h"

namespace platform {

MemoryDisplayWindow::MemoryDisplayWindow(DisplayGeometry geometry) : m_geometry(geometry) {}

DisplayGeometry MemoryDisplayWindow::Geometry() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_geometry;
}

void MemoryDisplayWindow::Present(std::shared_ptr<const DisplayPicture> picture) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_front = std::move(picture);
        ++m_presents;
    }
    // Notifies after the lock is released, so a woken waiter need not block again on the mutex;
    // each waiter rechecks the count against its own goal.
    m_cond.notify_all();
}

void MemoryDisplayWindow::SetGeometry(const DisplayGeometry& geometry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_geometry = geometry;
}

DisplayGeometry MemoryDisplayWindow::Windowed(int32_t width, int32_t height, int32_t screenWidth,
                                              int32_t screenHeight, PixelFormat format) {
    // Example: Windowed(640, 480, 1920, 1080) gives the rectangle {0, 0, 640, 480} on a 1920 by
    // 1080 screen, with the flag false.
    return {{0, 0, width, height}, screenWidth, screenHeight, false, format};
}

std::shared_ptr<const DisplayPicture> MemoryDisplayWindow::Front() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_front;
}

uint64_t MemoryDisplayWindow::PresentCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_presents;
}

bool MemoryDisplayWindow::WaitForPresents(uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns false only if the timeout passes with fewer than n presents; an n of 0 returns true
    // at once.
    return m_cond.wait_for(lock, timeout, [&] { return m_presents >= n; });
}

}  // namespace platform
