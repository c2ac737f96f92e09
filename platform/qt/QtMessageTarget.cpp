#include "platform/qt/QtMessageTarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// The answer to one sent message. The first answer counts: the handler's result, or 0 for a
// message that is never handled. The sender may have stopped waiting for it.
struct Reply {
    std::mutex mutex;
    std::condition_variable_any answered;
    bool done = false;
    intptr_t value = 0;

    void Answer(intptr_t result) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (done) return;
            done = true;
            value = result;
        }
        answered.notify_all();
    }
};

// One message waiting for the window. A send's sender waits on `reply`; a message that is
// never handled (dropped, or the window went away) releases it with 0.
struct Pending {
    Message msg;
    std::shared_ptr<Reply> reply;

    Pending(Message m, std::shared_ptr<Reply> r) : msg(std::move(m)), reply(std::move(r)) {}
    Pending(Pending&&) = default;
    // A sender still waiting on the overwritten message is released, never left waiting.
    Pending& operator=(Pending&& other) noexcept {
        if (this != &other) {
            if (reply) reply->Answer(0);
            msg = std::move(other.msg);
            reply = std::move(other.reply);
        }
        return *this;
    }
    ~Pending() {
        if (reply) reply->Answer(0);
    }
    void Answer(intptr_t result) {
        if (reply) reply->Answer(result);
        reply.reset();
    }
};

}  // namespace

// The messages live in our own queue under our own lock; Qt's event only wakes the window's
// thread. So every message is handed over through a lock that the sanitizers can see, and
// dropping frees the payloads at once.
struct QtMessageTarget::State {
    std::mutex mutex;
    QObject* relay = nullptr;  // cleared when the relay dies
    bool closed = false;
    std::deque<Pending> queue;
    Handler handler;
    // Wake-ups that came while the target was held, to be posted again at a release.
    int owedWakes = 0;
    // Handlers of this target under way (nested ones count), on the windows' thread only.
    int handling = 0;
};

namespace {

// Marks the target closed and hands back what was still queued. The caller lets the result go
// after unlocking: that frees the payloads and releases every waiting sender with 0.
std::deque<Pending> CloseLocked(QtMessageTarget::State& state) {
    state.closed = true;
    std::deque<Pending> orphans;
    orphans.swap(state.queue);
    return orphans;
}

// The holds of the waits under way, touched on the windows' thread only (the relays live there).
struct Hold {
    struct Wait {
        bool any = false;            // no window named: every target is held
        QPointer<const QObject> window;
    };
    std::vector<Wait> waits;
    std::vector<std::weak_ptr<QtMessageTarget::State>> owing;
};

Hold& TheHold() {
    static Hold hold;
    return hold;
}

// The window a receiver belongs to: a widget's top-level window, or the object itself.
const QObject* WindowOf(const QObject* receiver) {
    return receiver && receiver->isWidgetType() ? static_cast<const QWidget*>(receiver)->window() : receiver;
}

bool IsHeld(const QtMessageTarget::State& state, const QObject* receiver) {
    for (const Hold::Wait& wait : TheHold().waits)
        if (wait.any || state.handling > 0 || (wait.window && wait.window == WindowOf(receiver))) return true;
    return false;
}

// Runs the target's handler for one message, counted as under way meanwhile.
intptr_t Handle(QtMessageTarget::State& state, const Message& msg) {
    if (!state.handler) return 0;
    ++state.handling;
    const intptr_t result = state.handler(msg);
    --state.handling;
    return result;
}

class Relay : public QObject {
public:
    Relay(std::shared_ptr<QtMessageTarget::State> state, QObject* parent)
        : QObject(parent), m_state(std::move(state)) {}
    ~Relay() override {
        std::deque<Pending> orphans;
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->relay = nullptr;
        orphans = CloseLocked(*m_state);
    }

    bool event(QEvent* e) override {
        // The lock before the event: a wake-up is made and posted under it, so taking it first
        // orders every use of the event here, and Qt's delete after, behind the poster's
        // thread (Qt's own queue lock is invisible to the thread sanitizer).
        std::unique_lock<std::mutex> lock(m_state->mutex);
        if (e->type() != kWakeEvent) {
            lock.unlock();
            return QObject::event(e);
        }
        if (m_state->queue.empty()) return true;  // its message was dropped
        if (IsHeld(*m_state, parent())) {
            if (m_state->owedWakes++ == 0) TheHold().owing.push_back(m_state);
            return true;
        }
        std::optional<Pending> next(std::move(m_state->queue.front()));
        m_state->queue.pop_front();
        lock.unlock();
        next->Answer(Handle(*m_state, next->msg));
        return true;
    }

private:
    std::shared_ptr<QtMessageTarget::State> m_state;
};

}  // namespace

QtMessageTarget::QtMessageTarget(QObject* receiver, Handler handler)
    : m_state(std::make_shared<State>()) {
    m_state->handler = std::move(handler);
    m_state->relay = new Relay(m_state, receiver);
}

QtMessageTarget::~QtMessageTarget() {
    QObject* relay = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
        relay = m_state->relay;
    }
    // Destroyed on the window's thread, as the window itself is.
    delete relay;
}

bool QtMessageTarget::Post(Message msg) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->closed || !m_state->relay) return false;
    m_state->queue.emplace_back(std::move(msg), nullptr);
    QCoreApplication::postEvent(m_state->relay, new QEvent(kWakeEvent));
    return true;
}

intptr_t QtMessageTarget::Send(Message msg, std::stop_token stop) {
    std::shared_ptr<Reply> reply;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->closed || !m_state->relay) return 0;
        if (m_state->relay->thread() != QThread::currentThread()) {
            reply = std::make_shared<Reply>();
            m_state->queue.emplace_back(std::move(msg), reply);
            QCoreApplication::postEvent(m_state->relay, new QEvent(kWakeEvent));
        }
    }
    if (!reply) {
        // On the window's own thread: run the handler at once, as a sent window message does.
        return Handle(*m_state, msg);
    }
    {
        std::unique_lock<std::mutex> lock(reply->mutex);
        if (reply->answered.wait(lock, stop, [&] { return reply->done; })) return reply->value;
    }
    // The sender gives up: its message leaves the queue unless the handler already has it.
    std::optional<Pending> withdrawn;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (auto it = m_state->queue.begin(); it != m_state->queue.end(); ++it)
        if (it->reply == reply) {
            withdrawn.emplace(std::move(*it));
            m_state->queue.erase(it);
            break;
        }
    return 0;
}

void QtMessageTarget::DropPending(uint32_t message) {
    std::deque<Pending> dropped;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (auto it = m_state->queue.begin(); it != m_state->queue.end();) {
        // a waiting sender is never dropped
        if (it->msg.message == message && !it->reply) {
            dropped.push_back(std::move(*it));
            it = m_state->queue.erase(it);
        } else {
            ++it;
        }
    }
}

void QtMessageTarget::Close() {
    std::deque<Pending> orphans;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    orphans = CloseLocked(*m_state);
}

bool QtMessageTarget::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return !m_state->closed && m_state->relay;
}

void QtMessageTarget::HoldFor(const QObject* waiting) {
    Hold::Wait wait;
    wait.any = waiting == nullptr;
    wait.window = WindowOf(waiting);
    TheHold().waits.push_back(std::move(wait));
}

void QtMessageTarget::ReleaseHold() {
    Hold& hold = TheHold();
    if (hold.waits.empty()) return;
    hold.waits.pop_back();
    // Each owed wake-up comes again: a message no hold keeps now is handled, the others are
    // owed anew.
    std::vector<std::weak_ptr<State>> owing;
    owing.swap(hold.owing);
    for (const auto& weak : owing) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) continue;
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->relay && !state->closed)
            for (int i = 0; i < state->owedWakes; ++i) QCoreApplication::postEvent(state->relay, new QEvent(kWakeEvent));
        state->owedWakes = 0;
    }
}

}  // namespace platform
