#pragma once
// The stand-in for window handles and window messages: the engine reports to its owner window
// by posting numbered messages with two parameters. A message owns its payload, so nothing
// leaks when it is never delivered.

#include <cstdint>
#include <memory>
#include <stop_token>
#include <utility>

namespace platform {

struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // Owned block that travels with the message (a GPS record, a copy of samples, ...).
    std::shared_ptr<const void> payload;

    template <class T>
    const T* Payload() const {
        return static_cast<const T*>(payload.get());
    }
};

template <class T>
std::shared_ptr<const void> MakePayload(T value) {
    return std::make_shared<const T>(std::move(value));
}

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // Queues the message for the target's own thread and returns at once, from any thread.
    // False when the target no longer takes messages.
    virtual bool Post(Message msg) = 0;
    // Delivers the message on the target's own thread and waits for its result. The sender
    // gives up with 0 once `stop` is requested, and a message not yet handled is withdrawn: a
    // worker asked to stop never holds up the thread that asks it (often the target's own).
    virtual intptr_t Send(Message msg, std::stop_token stop) = 0;
    intptr_t Send(Message msg) { return Send(std::move(msg), std::stop_token{}); }
};

}  // namespace platform
