#pragma once
// The lock of a video context (its render lock) and of a channel buffer. It is recursive: a
// redraw holds it while the frame it draws takes it again, and redraws only try to take it.

#include <mutex>

class CCritSecs {
public:
    CCritSecs() = default;
    CCritSecs(const CCritSecs&) = delete;
    CCritSecs& operator=(const CCritSecs&) = delete;

    void lock() { m_cs.lock(); }
    void unlock() { m_cs.unlock(); }
    // False at once when another thread holds it.
    bool try_lock() { return m_cs.try_lock(); }

private:
    std::recursive_mutex m_cs;
};
