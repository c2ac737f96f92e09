/*
 * Lock waits for the signalled flag and clears it; Unlock sets it and wakes one waiter; Destroy
 * clears both flags and wakes every waiter.
 */
#include "engine/base/EventMutex.h"

#include <cstdio>
#include <cstring>

void EventMutex::Init(const char* name) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bSignalled = true;
        m_bCreated = true;
    }
    m_nCount.store(0);
    // A null name is stored as empty.
    snprintf(m_szName, sizeof m_szName, "%s", name ? name : "");
}

void EventMutex::Lock() {
    m_nCount.fetch_add(1);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_bCreated) {
        fputs("mutex lock error \n", stdout);
        return;
    }
    // Also ends when Destroy runs meanwhile; the caller then returns without holding the lock.
    m_cond.wait(lock, [this] { return m_bSignalled || !m_bCreated; });
    m_bSignalled = false;
}

void EventMutex::Unlock() {
    m_nCount.fetch_sub(1);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bCreated) {
        fputs("mutex unlock error \n", stdout);
        return;
    }
    m_bSignalled = true;
    m_cond.notify_one();
}

void EventMutex::Destroy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bCreated = false;
    m_bSignalled = false;
    m_cond.notify_all();
}
