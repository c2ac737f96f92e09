#pragma once
// Card images for the job worker: a recorder card made by the fixture tool, standing as the
// process's only card, with a source control object whose owner window records the messages,
// the job records a window would build, the same on a loop device, a worker whose writes of
// one address fail, and the content of an image whatever parts of it are allocated.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/TempDir.h"
#include "engine/base/EngineMessages.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/source/ZTCtrl.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "storage/wdisksystem_cards.h"

namespace jobtest {

using namespace std::chrono_literals;

// The 8 GiB card: 59 slots, recordings in the slots given (start times one minute apart in
// slot order unless a slot's entry gives its own).
inline std::vector<std::string> Recordings(std::initializer_list<int> slotIndices) {
    std::vector<std::string> args;
    for (int s : slotIndices) {
        args.push_back("--recording");
        args.push_back(std::to_string(s) + ":start=24-3-4-10-" + std::to_string(s) + "-0");
    }
    return args;
}

inline GroupTaskEntry Task(int32_t dirIndex, int32_t first, int32_t count) {
    GroupTaskEntry t{};
    t.nDirIndex = dirIndex;
    t.nFirstIndex = first;
    t.nCount = count;
    const std::u16string base = u"/tmp/out";
    std::copy(base.begin(), base.end(), t.szBasePath);
    return t;
}

inline uint64_t SlotAddress(uint32_t slot) {
    return cardtest::k8GiBRootAddress + (uint64_t{card::kFirstSlotCluster} + slot * card::kSlotClusters - 2) *
                                            card::kClusterSize;
}
inline uint64_t LockMapAddress() { return cardtest::k8GiBRootAddress + card::kLockMapRootSector * card::kSectorSize; }
inline uint64_t EntryAddress(uint32_t index) { return cardtest::k8GiBRootAddress + index * 32u; }

// A card image registered as the only card, and a source control object opened on it.
struct JobCard {
    explicit JobCard(std::vector<std::string> args) {
        EXPECT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, std::move(args)).isNull());
        Open();
    }
    JobCard(const JobCard&) = delete;

    void Open() {
        registration = std::make_unique<cardtest::ImageCard>(image);
        const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(image);
        ASSERT_TRUE(disk);
        number = disk->number;
        ctrl.OpenSource("car2://" + std::to_string(number));
        ctrl.SetNotifyWindows(owner, nullptr);
    }
    std::string VolumePath() const { return std::string("\\\\.\\") + registration->Letter() + ":"; }

    testutil::TempDir dir;
    std::filesystem::path image = dir / "card.img";
    std::unique_ptr<cardtest::ImageCard> registration;
    int number = -1;
    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl ctrl;
};

inline std::vector<int> DirIndices(const std::vector<FileEntry*>& list) {
    std::vector<int> out;
    for (const FileEntry* e : list) out.push_back(e->nDirIndex);
    return out;
}

// Hands the request to the worker, starts it and waits for the job's last message (8025 or
// 8032). False when the worker did not start.
inline bool RunJob(CSourceBoxCtx& worker, platform::RecordingMessageTarget& owner, GroupTaskEntry* tasks,
                   int32_t count, int32_t code) {
    worker.SetGroupRequest(tasks, count, code);
    if (!worker.Start()) return false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !worker.HasEnded()) std::this_thread::sleep_for(5ms);
    worker.Close();
    return true;
}

// Cards whose root directory holds more than the recorder's own entries. Slots 0 to 5; the
// recordings of slots 0 to 3 follow each other a second apart (one row of the window), those
// of slots 4 and 5 five minutes later (a second row). Every recording and every other entry
// with a lock pair is locked.
struct OddCard {
    const char* name;
    int odd;                         // the slot of the odd entry
    std::vector<std::string> args;   // what makes it odd
    bool oddHoldsRecording;          // its slot begins with "RIFF" nonetheless
};

inline std::vector<std::string> OddCardArgs(const OddCard& c) {
    std::vector<std::string> args = c.args;
    for (int s = 0; s < 6; ++s) {
        if (s == c.odd && !c.oddHoldsRecording) continue;
        args.push_back("--recording");
        // The slot's GPS fix lies at latitude 10 + slot; the odd slot, listed by nobody, has
        // none (its tail area may lie past the card's end).
        args.push_back(std::to_string(s) + ":start=24-3-4-10-" + (s < 4 ? "0-" : "5-") + std::to_string(s) +
                       (s == c.odd ? std::string() : ",gps=" + std::to_string(10 + s)));
    }
    return args;
}

inline const std::vector<OddCard>& OddCards() {
    static const std::vector<OddCard> cards = {
        {"folder entry first", 0, {"--name", "0=DCIM", "--attribute", "0=0x10"}, false},
        {"folder entry between recordings", 2, {"--name", "2=DCIM", "--attribute", "2=0x10"}, true},
        {"size 0", 2, {"--size", "2=0", "--locked", "2"}, true},
        {"size 0xFFFFFFFF", 2, {"--size", "2=0xFFFFFFFF", "--locked", "2"}, true},
        {"deleted entry", 2, {"--deleted", "2", "--locked", "2"}, true},
        // The card's last cluster is 0x3BFE2: a slot that starts in it and runs past the card's
        // end, and one beyond it.
        {"slot running over the card's end", 2, {"--cluster", "2=0x3BFE2", "--locked", "2"}, true},
        {"slot past the card's end", 2, {"--cluster", "2=0x100000", "--locked", "2"}, false},
        {"first byte 0 before the end", 5, {"--end", "5"}, true},
    };
    return cards;
}

// A card image on a loop device, with a source control object opened on it and a job worker
// that knows the card's PC volume; null when the machine gives no loop device.
struct LoopJobCard {
    static std::unique_ptr<LoopJobCard> Attach(const std::filesystem::path& image) {
        auto loop = cardtest::LoopCard::Attach(image);
        return loop ? std::unique_ptr<LoopJobCard>(new LoopJobCard(std::move(loop))) : nullptr;
    }
    LoopJobCard(const LoopJobCard&) = delete;
    LoopJobCard& operator=(const LoopJobCard&) = delete;

    // Runs one job on the worker to its last message; false when it did not start.
    bool Run(GroupTaskEntry* tasks, int32_t count, int32_t code) { return RunJob(worker, *owner, tasks, count, code); }

    std::unique_ptr<cardtest::LoopCard> loop;
    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl ctrl;
    CSourceBoxCtx worker{&ctrl};

private:
    explicit LoopJobCard(std::unique_ptr<cardtest::LoopCard> attached) : loop(std::move(attached)) {
        ctrl.SetNotifyWindows(owner, nullptr);
        ctrl.OpenSource("car2://" + std::to_string(loop->Number()));
        worker.SetVolumePath(std::string("\\\\.\\") + loop->Letter() + ":");
    }
};

// A worker whose writes of one address fail.
class FailingWriteWorker : public CSourceBoxCtx {
public:
    FailingWriteWorker(ZTCtrl* owner, uint64_t failAt) : CSourceBoxCtx(owner), m_nFailAt(failAt) {}

protected:
    bool WriteCard(uint64_t address, const void* buffer, size_t n) override {
        return address != m_nFailAt && CSourceBoxCtx::WriteCard(address, buffer, n);
    }

private:
    uint64_t m_nFailAt;
};

// What an image holds, whatever parts of it are allocated: the fingerprint of a sparse copy.
inline cardtest::Fingerprint ContentOf(const std::filesystem::path& image) {
    const auto copy = image.parent_path() / (image.filename().string() + ".sparse");
    cardtest::CopyImage(image, copy);
    const auto fp = cardtest::FingerprintOf(copy);
    std::filesystem::remove(copy);
    return fp;
}

}  // namespace jobtest
