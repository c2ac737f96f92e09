#pragma once
// A message target for tests: it keeps every message in arrival order and lets a test wait
// for one. Send runs the handler (if any) on the sending thread and records the message too,
// or, once sends are left unanswered, waits as for a window that never gets to its messages.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/MessageTarget.h"

namespace platform {

class RecordingMessageTarget : public MessageTarget {
public:
    using Handler = std::function<intptr_t(const Message&)>;

    bool Post(Message msg) override;
    using MessageTarget::Send;
    intptr_t Send(Message msg, std::stop_token stop) override;

    void SetSendHandler(Handler handler);
    // Every later send is recorded and then waits until its sender's stop is requested or the
    // target closes, and gives 0; the handler is not run.
    void LeaveSendsUnanswered();
    // Refuses further posts and sends and releases the senders left waiting, as a closed
    // window would.
    void Close();

    std::vector<Message> Messages() const;
    std::vector<uint32_t> Numbers() const;
    size_t Count(uint32_t message) const;
    void Clear();
    // Waits until a message of this number has arrived after `from` messages; returns it.
    std::optional<Message> WaitFor(uint32_t message, std::chrono::milliseconds timeout,
                                   size_t from = 0) const;
    // Waits until at least n messages have arrived in all.
    bool WaitForCount(size_t n, std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_cond;
    std::vector<Message> m_messages;
    Handler m_handler;
    bool m_closed = false;
    bool m_bUnanswered = false;
};

}  // namespace platform
