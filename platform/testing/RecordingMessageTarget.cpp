/*
 * Records messages in a vector under one mutex. Post and Send append and notify the condition
 * variable, which the Wait methods use to block until a matching message or count appears. Send
 * runs the handler after the lock is dropped, so a handler may call back into the target; with
 * LeaveSendsUnanswered the sender blocks instead until Close or its stop token. Close wakes both
 * kinds of waiter.
 */
#include "platform/testing/RecordingMessageTarget.h"

namespace platform {

bool RecordingMessageTarget::Post(Message msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return false;
    m_messages.push_back(std::move(msg));
    m_cond.notify_all();
    return true;
}

intptr_t RecordingMessageTarget::Send(Message msg, std::stop_token stop) {
    Handler handler;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_closed) return 0;
        // Copied, not moved, because msg is still passed to the handler below.
        m_messages.push_back(msg);
        // The handler is copied under the lock, so a SetSendHandler racing with this send does not
        // change the one that runs.
        handler = m_handler;
        m_cond.notify_all();
        if (m_bUnanswered) {
            // The stop-token wait also returns when stop is requested; either way the send answers
            // 0 and the message stays recorded.
            m_cond.wait(lock, stop, [this] { return m_closed; });
            return 0;
        }
    }
    // With no handler set, a send answers 0.
    return handler ? handler(msg) : 0;
}

void RecordingMessageTarget::SetSendHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

void RecordingMessageTarget::LeaveSendsUnanswered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bUnanswered = true;
}

void RecordingMessageTarget::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_cond.notify_all();
}

std::vector<Message> RecordingMessageTarget::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<uint32_t> RecordingMessageTarget::Numbers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint32_t> numbers;
    numbers.reserve(m_messages.size());
    for (const auto& m : m_messages) numbers.push_back(m.message);
    return numbers;
}

size_t RecordingMessageTarget::Count(uint32_t message) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const auto& m : m_messages) n += m.message == message;
    return n;
}

void RecordingMessageTarget::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
}

std::optional<Message> RecordingMessageTarget::WaitFor(uint32_t message,
                                                       std::chrono::milliseconds timeout,
                                                       size_t from) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::optional<Message> found;
    // The scan restarts at `from` on every wake-up, so messages already there count too; with
    // `from` equal to the current size only later arrivals match, and `found` stays empty if the
    // timeout passes first.
    m_cond.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < m_messages.size(); ++i)
            if (m_messages[i].message == message) {
                found = m_messages[i];
                return true;
            }
        return false;
    });
    return found;
}

bool RecordingMessageTarget::WaitForCount(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, timeout, [&] { return m_messages.size() >= n; });
}

}  // namespace platform
