#pragma once
// A lock made of an auto-reset event that starts signalled: not re-entrant, and any thread
// may unlock it. A new lock is ready as Init leaves it, so a lock never initialised still
// locks; Destroy lets every waiter go without the lock, and locks after it return at once with
// a trace. The lock count is kept for diagnosis only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class EventMutex {
public:
    EventMutex() = default;
    EventMutex(const EventMutex&) = delete;
    EventMutex& operator=(const EventMutex&) = delete;
    ~EventMutex() { Destroy(); }

    void Init(const char* name);
    void Lock();
    void Unlock();
    void Destroy();

    int32_t GetLockCount() const { return m_nCount.load(); }
    const char* GetName() const { return m_szName; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_bSignalled = true;
    bool m_bCreated = true;
    char m_szName[64] = {};
    std::atomic<int32_t> m_nCount{0};
};

// Holds an EventMutex for one scope.
class EventMutexLock {
public:
    explicit EventMutexLock(EventMutex& m) : m_mutex(m) { m_mutex.Lock(); }
    ~EventMutexLock() { m_mutex.Unlock(); }
    EventMutexLock(const EventMutexLock&) = delete;
    EventMutexLock& operator=(const EventMutexLock&) = delete;

private:
    EventMutex& m_mutex;
};
