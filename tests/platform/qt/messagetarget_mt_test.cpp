// The Qt message target: posts from engine threads reach the window's handler on the UI
// thread with their payloads, pending messages of one number can be dropped, and Send waits
// for the handler without ever deadlocking on the UI thread or on a window that goes away.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <map>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/QtApp.h"
#include "platform/qt/QtMessageTarget.h"

namespace messagetarget_mt_test {
namespace {

using platform::Message;
using platform::MakePayload;
using platform::QtMessageTarget;
using testing_qt::ProcessUntil;

struct Received {
    std::vector<Message> messages;
    bool allOnUiThread = true;
};

QtMessageTarget::Handler Recorder(Received& r) {
    return [&r](const Message& m) -> intptr_t {
        if (QThread::currentThread() != testing_qt::App().thread()) r.allOnUiThread = false;
        r.messages.push_back(m);
        return static_cast<intptr_t>(m.message) + 1;
    };
}

TEST(QtMessageTarget, PostsFromThreadsArriveInOrderOnTheUiThread) {
    testing_qt::App();
    QObject window;
    Received got;
    QtMessageTarget target(&window, Recorder(got));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                EXPECT_TRUE(target.Post({8037, static_cast<uintptr_t>(t), i, MakePayload(i * 3)}));
        });
    for (auto& t : threads) t.join();
    ASSERT_TRUE(ProcessUntil([&] { return got.messages.size() == 800; }));
    EXPECT_TRUE(got.allOnUiThread);
    std::map<uintptr_t, intptr_t> next;
    for (const auto& m : got.messages) {
        EXPECT_EQ(m.lParam, next[m.wParam]++) << "thread " << m.wParam << " out of order";
        ASSERT_NE(m.Payload<int>(), nullptr);
        EXPECT_EQ(*m.Payload<int>(), m.lParam * 3);
    }
}

TEST(QtMessageTarget, DropPendingForgetsOnlyEarlierMessagesOfThatNumber) {
    testing_qt::App();
    QObject window;
    Received got;
    QtMessageTarget target(&window, Recorder(got));
    auto block = std::make_shared<int>(42);
    std::weak_ptr<int> watch = block;
    target.Post({8027, 0, 1, std::move(block)});
    target.Post({8037, 0, 2, nullptr});
    target.Post({8027, 0, 3, nullptr});
    target.DropPending(8027);
    target.Post({8027, 0, 4, nullptr});
    target.Post({8024, 0, 5, nullptr});
    ASSERT_TRUE(ProcessUntil([&] { return got.messages.size() == 3; }));
    QCoreApplication::processEvents();
    ASSERT_EQ(got.messages.size(), 3u);
    EXPECT_EQ(got.messages[0].lParam, 2);
    EXPECT_EQ(got.messages[1].lParam, 4);
    EXPECT_EQ(got.messages[2].lParam, 5);
    EXPECT_TRUE(watch.expired()) << "a dropped message keeps its payload alive";
}

TEST(QtMessageTarget, SendWaitsForTheHandlerAndRunsDirectlyOnTheUiThread) {
    testing_qt::App();
    QObject window;
    Received got;
    QtMessageTarget target(&window, Recorder(got));
    EXPECT_EQ(target.Send({8026, 0, 0, nullptr}), 8027) << "same-thread send";
    ASSERT_EQ(got.messages.size(), 1u);

    std::atomic<intptr_t> result{-1};
    std::thread worker([&] { result = target.Send({8026, 7, 9, nullptr}); });
    ASSERT_TRUE(ProcessUntil([&] { return result.load() != -1; }));
    worker.join();
    EXPECT_EQ(result.load(), 8027);
    ASSERT_EQ(got.messages.size(), 2u);
    EXPECT_EQ(got.messages[1].wParam, 7u);
    EXPECT_TRUE(got.allOnUiThread);
}

// Holds back the wake-up events of a target's relay, so a test knows a message is queued
// while nothing has handled it yet.
class WakeHolder : public QObject {
public:
    WakeHolder(QObject& window, const QtMessageTarget& target)
        : m_relay(window.children().value(0)), m_target(target) {
        if (m_relay) m_relay->installEventFilter(this);
    }
    ~WakeHolder() override {
        if (m_relay) m_relay->removeEventFilter(this);
    }
    bool Watching() const { return !m_relay.isNull(); }
    int Held() const { return m_held; }

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != m_relay) return false;
        // The target's lock, taken by IsOpen, orders this look at the event after the thread
        // that posted it, as the relay itself does.
        (void)m_target.IsOpen();
        if (e->type() < QEvent::User) return false;
        ++m_held;
        return true;
    }

private:
    QPointer<QObject> m_relay;
    const QtMessageTarget& m_target;
    int m_held = 0;
};

// Waits for a flag without running the event loop, as an owner joining its worker does.
bool WaitWithoutEvents(const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag.load();
}

TEST(QtMessageTarget, AWindowThatGoesAwayRefusesPostsAndReleasesSenders) {
    testing_qt::App();
    auto* window = new QObject;
    Received got;
    QtMessageTarget target(window, Recorder(got));
    WakeHolder holder(*window, target);
    ASSERT_TRUE(holder.Watching());
    auto block = std::make_shared<int>(1);
    std::weak_ptr<int> watch = block;
    ASSERT_TRUE(target.Post({8031, 0, 0, std::move(block)}));

    std::atomic<intptr_t> result{-1};
    std::thread worker([&] { result = target.Send({8026, 0, 0, nullptr}); });
    // The post's wake-up and the send's: the sender has queued its message and waits.
    ASSERT_TRUE(ProcessUntil([&] { return holder.Held() == 2; })) << "the send was never queued";
    EXPECT_EQ(result.load(), -1);
    delete window;  // without handling anything
    worker.join();  // must not hang
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(target.IsOpen());
    EXPECT_FALSE(target.Post({8031, 0, 0, nullptr}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(got.messages.empty());
}

TEST(QtMessageTarget, CloseDropsQueuedMessagesAndRefusesNewOnes) {
    testing_qt::App();
    QObject window;
    Received got;
    QtMessageTarget target(&window, Recorder(got));
    auto block = std::make_shared<int>(5);
    std::weak_ptr<int> watch = block;
    ASSERT_TRUE(target.Post({8027, 0, 1, std::move(block)}));
    ASSERT_TRUE(target.Post({8037, 0, 2, nullptr}));

    target.Close();
    EXPECT_TRUE(watch.expired()) << "a queued message keeps its payload after Close";
    EXPECT_FALSE(target.IsOpen());
    EXPECT_FALSE(target.Post({8031, 0, 3, nullptr}));
    EXPECT_EQ(target.Send({8026, 0, 4, nullptr}), 0) << "send on the window's thread";
    std::atomic<intptr_t> result{-1};
    std::thread worker([&] { result = target.Send({8026, 0, 5, nullptr}); });
    worker.join();  // with no event loop running
    EXPECT_EQ(result.load(), 0);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(got.messages.empty()) << "a message queued before Close reached the handler";
}

TEST(QtMessageTarget, CloseReleasesASenderAlreadyWaiting) {
    testing_qt::App();
    QObject window;
    Received got;
    // Declared before the target: should Close leave the sender waiting, the target's end
    // releases it before the worker is joined, so a failure cannot hang the test.
    std::jthread worker;
    QtMessageTarget target(&window, Recorder(got));
    WakeHolder holder(window, target);
    ASSERT_TRUE(holder.Watching());
    auto block = std::make_shared<int>(9);
    std::weak_ptr<int> watch = block;
    std::atomic<bool> done{false};
    std::atomic<intptr_t> result{-1};
    worker = std::jthread([&] {
        result = target.Send({8035, 0, 1, std::move(block)});
        done = true;
    });
    ASSERT_TRUE(ProcessUntil([&] { return holder.Held() == 1; })) << "the send was never queued";
    EXPECT_FALSE(done.load());

    // The owner closes the target and then waits for the worker without pumping events, as
    // the main window does before it destroys a source control object.
    target.Close();
    EXPECT_TRUE(watch.expired()) << "the waiting message keeps its payload after Close";
    ASSERT_TRUE(WaitWithoutEvents(done)) << "the sender still waits after Close";
    EXPECT_EQ(result.load(), 0);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(got.messages.empty());
}

TEST(QtMessageTarget, AStoppedSenderGivesUpAndItsMessageIsWithdrawn) {
    testing_qt::App();
    QObject window;
    Received got;
    std::stop_source stop;
    std::jthread worker;  // before the target: its end releases a sender the stop left waiting
    QtMessageTarget target(&window, Recorder(got));
    std::atomic<bool> done{false};
    std::atomic<intptr_t> result{-1};
    {
        WakeHolder holder(window, target);
        ASSERT_TRUE(holder.Watching());
        worker = std::jthread([&] {
            result = target.Send({8026, 0, 1, nullptr}, stop.get_token());
            done = true;
        });
        ASSERT_TRUE(ProcessUntil([&] { return holder.Held() == 1; })) << "the send was never queued";
        EXPECT_FALSE(done.load());

        // The window's thread asks the worker to stop without pumping events.
        stop.request_stop();
        ASSERT_TRUE(WaitWithoutEvents(done)) << "the sender still waits after its stop";
    }
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(target.IsOpen()) << "a stopped sender closes nothing";
    // The next message's wake-up finds the withdrawn one gone.
    ASSERT_TRUE(target.Post({8031, 0, 2, nullptr}));
    ASSERT_TRUE(ProcessUntil([&] { return !got.messages.empty(); }));
    EXPECT_EQ(got.messages.size(), 1u);
    EXPECT_EQ(got.messages[0].message, 8031u);
    EXPECT_EQ(target.Send({8026, 0, 3, nullptr}, stop.get_token()), 8027) << "same-thread send runs at once";
}

}  // namespace
}  // namespace messagetarget_mt_test
