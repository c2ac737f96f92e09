// The recording message target: posts from many threads arrive whole, payloads are owned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/testing/RecordingMessageTarget.h"

namespace messagetarget_mt_test {
namespace {

using namespace std::chrono_literals;

TEST(RecordingMessageTarget, PostsFromThreadsArriveAndWaitFindsThem) {
    platform::RecordingMessageTarget target;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                target.Post({8037, static_cast<uintptr_t>(t), i, platform::MakePayload(i * 2)});
        });
    // Posted once every other post has arrived, so it is the last message, and WaitFor finds
    // it among 400 others whether it is already waiting or not.
    std::thread late([&] {
        if (target.WaitForCount(400, 60s)) target.Post({8024, 0, 0, nullptr});
    });
    auto end = target.WaitFor(8024, 60s);
    ASSERT_TRUE(end.has_value());
    for (auto& t : threads) t.join();
    late.join();
    EXPECT_EQ(target.Count(8037), 400u);
    EXPECT_EQ(target.Numbers().back(), 8024u);
    for (const auto& m : target.Messages()) {
        if (m.message == 8037) {
            EXPECT_EQ(*m.Payload<int>(), m.lParam * 2);
        }
    }
}

TEST(RecordingMessageTarget, ClosedTargetRefusesAndPayloadIsFreed) {
    platform::RecordingMessageTarget target;
    auto block = std::make_shared<int>(7);
    std::weak_ptr<int> watch = block;
    target.Close();
    EXPECT_FALSE(target.Post({8031, 0, 0, std::move(block)}));
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(target.WaitFor(8031, 10ms).has_value());
}

TEST(RecordingMessageTarget, SendRunsHandlerAndReturnsItsResult) {
    platform::RecordingMessageTarget target;
    target.SetSendHandler([](const platform::Message& m) { return m.lParam + 1; });
    EXPECT_EQ(target.Send({8026, 0, 41, nullptr}), 42);
    EXPECT_EQ(target.Numbers(), std::vector<uint32_t>{8026});
}

// A send left unanswered waits until its sender's stop or the target's close, whichever
// comes, and the message is recorded either way.
TEST(RecordingMessageTarget, UnansweredSendWaitsForItsStopOrTheClose) {
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closed" : "stopped");
        platform::RecordingMessageTarget target;
        target.SetSendHandler([](const platform::Message&) -> intptr_t { return 5; });
        target.LeaveSendsUnanswered();
        std::stop_source stop;
        std::atomic<intptr_t> result{-1};
        std::thread sender([&] { result = target.Send({8026, 0, 1, nullptr}, stop.get_token()); });
        ASSERT_TRUE(target.WaitFor(8026, 60s).has_value());
        if (byClose)
            target.Close();
        else
            stop.request_stop();
        sender.join();  // must not hang
        EXPECT_EQ(result.load(), 0) << "the handler answered";
        EXPECT_EQ(target.Numbers(), std::vector<uint32_t>{8026});
    }
}

}  // namespace
}  // namespace messagetarget_mt_test
