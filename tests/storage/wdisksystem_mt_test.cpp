// The card file system across threads: the presence monitor reports a pulled card once and
// ends, leaves a present (also a write-protected) card alone and stops at once on Close; the
// player's threads open and read recordings while the UI thread reloads, closes and reopens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "storage/WDiskSystem.h"
#include "wdisksystem_cards.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The monitor probes every 1.6 s; a pulled card is reported within one period and its probe.
constexpr auto kRemovalWithin = 1700ms;

struct RemovalLog {
    std::atomic<int> calls{0};
    std::atomic<int32_t> value{0};
    std::atomic<Clock::rep> firstAt{0};

    WDiskSystem::RemoveCallback Callback() {
        return [this](int32_t v) {
            if (calls.fetch_add(1) == 0) firstAt.store(Clock::now().time_since_epoch().count());
            value.store(v);
        };
    }
    bool WaitForCall(Clock::duration limit) const {
        const auto end = Clock::now() + limit;
        while (calls.load() == 0 && Clock::now() < end) std::this_thread::sleep_for(5ms);
        return calls.load() > 0;
    }
    Clock::time_point FirstAt() const { return Clock::time_point(Clock::duration(firstAt.load())); }
};

class CardMonitor : public testing::Test {
protected:
    void SetUp() override {
        cardtest::MakeCard(m_image, cardtest::k8GiBSectors,
                           {"--recording", "0", "--recording", "1", "--recording", "2", "--recording", "3"});
    }
    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
};

TEST_F(CardMonitor, PulledCardIsReportedOnceAndTheMonitorEnds) {
    cardtest::ImageCard card(m_image);
    RemovalLog log;
    WDiskSystem disk;
    disk.SetRemoveCallback(log.Callback());
    ASSERT_EQ(disk.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
    ASSERT_TRUE(disk.IsAlive());

    std::this_thread::sleep_for(700ms);  // somewhere inside a probe period
    const Clock::time_point pulled = Clock::now();
    std::filesystem::remove(m_image);
    ASSERT_TRUE(log.WaitForCall(kRemovalWithin + 300ms)) << "no removal report";
    EXPECT_LE(log.FirstAt() - pulled, kRemovalWithin);
    EXPECT_EQ(log.value.load(), WDiskSystem::kCardRemoved);

    // Two more periods: no further probes, no further reports.
    std::this_thread::sleep_for(3400ms);
    EXPECT_EQ(log.calls.load(), 1);
    EXPECT_FALSE(disk.IsAlive());
    // The card stays open until its owner closes it.
    EXPECT_TRUE(disk.IsOpen());
    disk.Close();
    EXPECT_FALSE(disk.IsOpen());
}

TEST_F(CardMonitor, ReceiverMayCloseTheCardFromTheReport) {
    cardtest::ImageCard card(m_image);
    std::atomic<bool> closed{false};
    WDiskSystem disk;
    disk.SetRemoveCallback([&](int32_t) {
        disk.Close();
        closed.store(true);
    });
    ASSERT_EQ(disk.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
    std::filesystem::remove(m_image);
    const auto end = Clock::now() + 3s;
    while (!closed.load() && Clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(closed.load());
    EXPECT_FALSE(disk.IsOpen());
}

// The card's folder seen through a read-only mount: the card refuses every write, as a card
// with its lock switch set does.
class ReadOnlyView {
public:
    explicit ReadOnlyView(const std::filesystem::path& folder) {
        if (geteuid() != 0) return;
        const std::string point = m_point.path().string();
        if (testutil::RunCommand({"mount", "--bind", folder.string(), point}).exitCode != 0) return;
        m_mounted = true;
        m_readOnly = testutil::RunCommand({"mount", "-o", "remount,bind,ro", point}).exitCode == 0;
    }
    ~ReadOnlyView() {
        if (m_mounted) testutil::RunCommand({"umount", m_point.path().string()});
    }
    bool ok() const { return m_readOnly; }
    std::filesystem::path operator/(const std::string& name) const { return m_point / name; }

private:
    testutil::TempDir m_point;
    bool m_mounted = false;
    bool m_readOnly = false;
};

TEST_F(CardMonitor, PresentWriteProtectedCardIsNotReportedRemoved) {
    ReadOnlyView view(m_dir.path());
    if (!view.ok()) GTEST_SKIP() << "no read-only bind mount here";
    cardtest::ImageCard card(view / "card.img");
    RemovalLog log;
    WDiskSystem disk;
    disk.SetRemoveCallback(log.Callback());
    ASSERT_EQ(disk.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
    WDiskFileIO file(&disk);
    ASSERT_TRUE(file.Open("PICT0002", "rb"));
    EXPECT_FALSE(log.WaitForCall(3500ms)) << "a write-protected card read as removed";
    EXPECT_TRUE(disk.IsAlive());
    char riff[4];
    ASSERT_EQ(file.Read(riff, 4), 4);
    EXPECT_EQ(std::string(riff, 4), "RIFF");
    file.Close();
    disk.Close();
}

TEST_F(CardMonitor, CloseStopsTheMonitorWithoutWaitingForItsProbe) {
    cardtest::ImageCard card(m_image);
    RemovalLog log;
    WDiskSystem disk;
    disk.SetRemoveCallback(log.Callback());
    ASSERT_EQ(disk.Init(static_cast<char16_t>(card.Letter())), WDiskSystem::kInitOk);
    std::this_thread::sleep_for(300ms);
    const Clock::time_point start = Clock::now();
    disk.Close();
    // The period still has 1.3 s to run: a Close that waited for it shows.
    EXPECT_LT(Clock::now() - start, 1000ms);
    EXPECT_FALSE(disk.IsAlive());
    // Pulled after the close: nobody is told.
    std::filesystem::remove(m_image);
    EXPECT_FALSE(log.WaitForCall(2s));
}

TEST_F(CardMonitor, PlayerThreadsReadRecordingsWhileTheCardIsReloadedClosedAndReopened) {
    cardtest::ImageCard card(m_image);
    const char16_t letter = static_cast<char16_t>(card.Letter());
    WDiskSystem disk;
    ASSERT_EQ(disk.Init(letter), WDiskSystem::kInitOk);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> players;
    for (int t = 0; t < 3; ++t) {
        players.emplace_back([&, t] {
            const char* names[] = {"PICT0001", "PICT0002", "PICT0003", "PICT0004"};
            for (int i = 0; !done.load(); ++i) {
                WDiskFileIO file(&disk);
                if (!file.Open(names[(i + t) % 4], "rb")) continue;
                char header[12];
                if (file.Read(header, sizeof header) == sizeof header && std::memcmp(header, "RIFF", 4) == 0)
                    reads.fetch_add(1);
                file.Seek(512, 0);
                file.Read(header, 8);
                if (i % 3 == 0) (void)disk.GetFileEntries().size();
            }
        });
    }
    const auto end = Clock::now() + 1500ms;
    for (int round = 0; Clock::now() < end; ++round) {
        EXPECT_EQ(disk.LoadFileEntry(), 0);
        if (round % 4 == 3) {
            disk.Close();
            EXPECT_EQ(disk.Init(letter), WDiskSystem::kInitOk);
        }
        std::this_thread::sleep_for(10ms);
    }
    done.store(true);
    for (std::thread& p : players) p.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(disk.OpenFileCount(), 0u);
    EXPECT_EQ(disk.GetFileEntries().size(), cardtest::k8GiBSlots);
}

}  // namespace
