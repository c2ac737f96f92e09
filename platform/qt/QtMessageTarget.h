#pragma once
// The Qt backend of the message target: messages become posted events to a relay object on
// the thread of the window that receives them, and the window's handler runs there. A window
// can drop its pending messages of one number (the main window does so for the next-file
// message after a manual jump). Send from another thread waits until the handler has run or
// the sender's stop is requested; on the window's own thread it calls the handler directly.

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

#include "platform/MessageTarget.h"

namespace platform {

class QtMessageTarget : public MessageTarget {
public:
    using Handler = std::function<intptr_t(const Message&)>;

    // Made and destroyed on the receiver's thread; the relay that receives the wake-up events
    // is the receiver's child, so the target stops taking messages when the receiver goes.
    QtMessageTarget(QObject* receiver, Handler handler);
    ~QtMessageTarget() override;

    QtMessageTarget(const QtMessageTarget&) = delete;
    QtMessageTarget& operator=(const QtMessageTarget&) = delete;

    bool Post(Message msg) override;
    using MessageTarget::Send;
    intptr_t Send(Message msg, std::stop_token stop) override;

    // Forgets every message of this number posted so far and not yet handled, and frees their
    // payloads. Messages posted afterwards are delivered.
    void DropPending(uint32_t message);
    // Refuses further posts and sends, as a destroyed window would: messages still queued are
    // dropped with their payloads and every sender waiting for a reply gets 0 at once, so a
    // worker blocked in Send can finish while its owner waits for it.
    void Close();
    bool IsOpen() const;

    // While the windows' thread waits for a person inside a command of `waiting` (a window, or
    // null for any), the messages that would run inside that command stay queued in their
    // order: those of `waiting`'s targets, and those of a target whose handler is under way
    // (the wait came from within it). Other windows handle theirs meanwhile. Holds nest, on
    // the windows' thread only; once no hold keeps a message it is handled as usual.
    static void HoldFor(const QObject* waiting);
    static void ReleaseHold();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace platform
