// The card file system across threads: the presence monitor reports a pulled card once, at
// its first probe after the pull, and ends, leaves a present (also a write-protected) card
// alone and stops within a tick on Close; the player's threads open and read recordings while
// the UI thread reloads, closes and reopens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "common/ReadOnlyView.h"
#include "platform/testing/SimulatedClock.h"
#include "storage/WDiskSystem.h"
#include "wdisksystem_cards.h"

namespace wdisksystem_mt_test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kNsPerMs = 1000000;
// The monitor probes every 1.6 s and looks at a stop request every 0.1 s between probes.
constexpr int64_t kProbePeriodNs = 1600 * kNsPerMs;
constexpr int64_t kTickNs = 100 * kNsPerMs;
// How often a waiting TamThread::Stop looks whether the body has ended.
constexpr int64_t kStopPollNs = 1 * kNsPerMs;

// The removal reports and the clock's time of the first.
struct RemovalLog {
    explicit RemovalLog(platform::Clock& c) : clock(c) {}
    platform::Clock& clock;
    std::atomic<int> calls{0};
    std::atomic<int32_t> value{0};
    std::atomic<int64_t> firstAtNs{-1};

    WDiskSystem::RemoveCallback Callback() {
        return [this](int32_t v) {
            if (calls.fetch_add(1) == 0) firstAtNs.store(clock.NowNs());
            value.store(v);
        };
    }
    // Waits on the clock until a report came or the clock has moved on by `ns`.
    bool WaitForCall(int64_t ns) const {
        const int64_t end = clock.NowNs() + ns;
        while (calls.load() == 0 && clock.NowNs() < end) clock.SleepNs(10 * kNsPerMs);
        return calls.load() > 0;
    }
};

// The monitor runs on a simulated clock the test takes part in: its probe periods pass only
// while the test waits on that clock, so each probe falls at an exact time.
class CardMonitor : public testing::Test {
protected:
    void SetUp() override { MakeImage(); }
    void MakeImage() {
        cardtest::MakeCard(m_image, cardtest::k8GiBSectors,
                           {"--recording", "0", "--recording", "1", "--recording", "2", "--recording", "3"});
    }
    // Opens the card with the monitor on the test's clock, reporting into `log`.
    void OpenWatched(WDiskSystem& disk, RemovalLog& log, const cardtest::ImageCard& card) {
        disk.SetClock(&m_clock);
        disk.SetRemoveCallback(log.Callback());
        ASSERT_EQ(disk.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
    }
    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
    platform::SimulatedClock m_clock;
    platform::ClockMembership m_member{m_clock};
};

TEST_F(CardMonitor, PulledCardIsReportedOnceAtTheFirstProbeAfterAndTheMonitorEnds) {
    struct Case {
        int64_t pulledMs;
        int64_t reportedMs;
    };
    const Case cases[] = {
        {0, 1600},     // before the first probe
        {700, 1600},   // inside the first period
        {1700, 3200},  // just after the first probe, which found the card
        {3300, 4800},  // after two probes of a present card
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pulledMs);
        if (!std::filesystem::exists(m_image)) MakeImage();
        cardtest::ImageCard card(m_image);
        RemovalLog log(m_clock);
        WDiskSystem disk;
        disk.SetClock(&m_clock);
        disk.SetRemoveCallback(log.Callback());
        const int64_t t0 = m_clock.NowNs();
        ASSERT_EQ(disk.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
        ASSERT_TRUE(disk.IsAlive());

        if (c.pulledMs) m_clock.SleepNs(c.pulledMs * kNsPerMs);
        EXPECT_EQ(log.calls.load(), 0) << "reported while the card was there";
        std::filesystem::remove(m_image);
        ASSERT_TRUE(log.WaitForCall(2 * kProbePeriodNs)) << "no removal report";
        EXPECT_EQ(log.firstAtNs.load() - t0, c.reportedMs * kNsPerMs);
        EXPECT_EQ(log.value.load(), WDiskSystem::kCardRemoved);

        // Two more periods: no further probes, no further reports.
        m_clock.SleepNs(2 * kProbePeriodNs);
        EXPECT_EQ(log.calls.load(), 1);
        EXPECT_FALSE(disk.IsAlive());
        // The card stays open until its owner closes it.
        EXPECT_TRUE(disk.IsOpen());
        disk.Close();
        EXPECT_FALSE(disk.IsOpen());
    }
}

// Links of this process's open descriptors that lead to `path` (a deleted file shows as
// "path (deleted)").
int DescriptorsOn(const std::filesystem::path& path) {
    int count = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        const std::string target = std::filesystem::read_symlink(it->path(), lec).string();
        if (!lec && target.rfind(path.string(), 0) == 0) ++count;
    }
    return count;
}

// When the monitor sees the card gone, every handle of ours on it is let go: the card's own,
// the recordings' shared one and an open recording's, while the card itself stays open for its
// owner to close; reads through the recording fail.
TEST_F(CardMonitor, APulledCardIsLetGoOfAtOnce) {
    cardtest::ImageCard card(m_image);
    RemovalLog log(m_clock);
    WDiskSystem disk;
    ASSERT_NO_FATAL_FAILURE(OpenWatched(disk, log, card));
    WDiskFileIO file(&disk);
    ASSERT_TRUE(file.Open("PICT0001", "rb"));
    char bytes[16];
    ASSERT_EQ(file.Read(bytes, sizeof bytes), 16);
    ASSERT_GE(DescriptorsOn(m_image), 2);

    std::filesystem::remove(m_image);
    ASSERT_TRUE(log.WaitForCall(2 * kProbePeriodNs));
    EXPECT_EQ(DescriptorsOn(m_image), 0) << "the pulled card is still held open";
    EXPECT_TRUE(disk.IsOpen());
    ASSERT_GE(file.Seek(8192, SEEK_SET), 0);  // past the sector in the file's cache
    EXPECT_EQ(file.Read(bytes, sizeof bytes), 0);
    file.Close();
    disk.Close();
}

TEST_F(CardMonitor, ReceiverMayCloseTheCardFromTheReport) {
    cardtest::ImageCard card(m_image);
    std::atomic<bool> closed{false};
    WDiskSystem disk;
    disk.SetClock(&m_clock);
    disk.SetRemoveCallback([&](int32_t) {
        disk.Close();
        closed.store(true);
    });
    ASSERT_EQ(disk.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
    std::filesystem::remove(m_image);
    const int64_t end = m_clock.NowNs() + 2 * kProbePeriodNs;
    while (!closed.load() && m_clock.NowNs() < end) m_clock.SleepNs(10 * kNsPerMs);
    EXPECT_TRUE(closed.load());
    EXPECT_FALSE(disk.IsOpen());
    m_clock.SleepNs(kTickNs);
    EXPECT_FALSE(disk.IsAlive()) << "the monitor went on after its receiver closed the card";
}

using testutil::ReadOnlyView;

TEST_F(CardMonitor, PresentWriteProtectedCardIsNotReportedRemoved) {
    ReadOnlyView view(m_dir.path());
    if (!view.ok()) GTEST_SKIP() << "no read-only bind mount here";
    cardtest::ImageCard card(view / "card.img");
    RemovalLog log(m_clock);
    WDiskSystem disk;
    disk.SetClock(&m_clock);
    disk.SetRemoveCallback(log.Callback());
    ASSERT_EQ(disk.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
    WDiskFileIO file(&disk);
    ASSERT_TRUE(file.Open("PICT0002", "rb"));
    // Two probes, at 1.6 s and 3.2 s.
    EXPECT_FALSE(log.WaitForCall(2 * kProbePeriodNs + 3 * kTickNs)) << "a write-protected card read as removed";
    EXPECT_TRUE(disk.IsAlive());
    char riff[4];
    ASSERT_EQ(file.Read(riff, 4), 4);
    EXPECT_EQ(std::string(riff, 4), "RIFF");
    file.Close();
    disk.Close();
}

TEST_F(CardMonitor, CloseStopsTheMonitorWithoutWaitingForItsProbe) {
    cardtest::ImageCard card(m_image);
    RemovalLog log(m_clock);
    WDiskSystem disk;
    ASSERT_NO_FATAL_FAILURE(OpenWatched(disk, log, card));
    m_clock.SleepNs(300 * kNsPerMs);
    const int64_t start = m_clock.NowNs();
    disk.Close();
    // The period still has 1.3 s to run; the monitor sees the stop at its next tick.
    EXPECT_LE(m_clock.NowNs() - start, kTickNs + kStopPollNs);
    EXPECT_FALSE(disk.IsAlive());
    // Pulled after the close: nobody is told.
    std::filesystem::remove(m_image);
    EXPECT_FALSE(log.WaitForCall(2 * kProbePeriodNs));
}

TEST_F(CardMonitor, PlayerThreadsReadRecordingsWhileTheCardIsReloadedClosedAndReopened) {
    cardtest::ImageCard card(m_image);
    const char16_t letter = static_cast<char16_t>(card.Letter());
    WDiskSystem disk;
    ASSERT_EQ(disk.Init(letter), WDiskSystem::kInitOk);

    std::atomic<bool> done{false};
    std::atomic<int> readsBy[3] = {0, 0, 0};
    std::vector<std::thread> players;
    for (int t = 0; t < 3; ++t) {
        players.emplace_back([&, t] {
            const char* names[] = {"PICT0001", "PICT0002", "PICT0003", "PICT0004"};
            for (int i = 0; !done.load(); ++i) {
                WDiskFileIO file(&disk);
                if (!file.Open(names[(i + t) % 4], "rb")) continue;
                char header[12];
                if (file.Read(header, sizeof header) == sizeof header && std::memcmp(header, "RIFF", 4) == 0)
                    readsBy[t].fetch_add(1);
                file.Seek(512, 0);
                file.Read(header, 8);
                if (i % 3 == 0) (void)disk.GetFileEntries().size();
            }
        });
    }
    // Reloads, and a close and reopen every fourth round, until every player has read through
    // a good number of them; the deadline only catches a hang.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int round = 0;
    const auto everyoneRead = [&] {
        for (const auto& r : readsBy)
            if (r.load() < 20) return false;
        return true;
    };
    for (; round < 100 || !everyoneRead(); ++round) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the players stalled by round " << round;
            break;
        }
        EXPECT_EQ(disk.LoadFileEntry(), 0);
        if (round % 4 == 3) {
            disk.Close();
            EXPECT_EQ(disk.Init(letter), WDiskSystem::kInitOk);
        }
        std::this_thread::yield();
    }
    done.store(true);
    for (std::thread& p : players) p.join();
    EXPECT_TRUE(everyoneRead());
    EXPECT_EQ(disk.OpenFileCount(), 0u);
    EXPECT_EQ(disk.GetFileEntries().size(), cardtest::k8GiBSlots);
}

}  // namespace
}  // namespace wdisksystem_mt_test
