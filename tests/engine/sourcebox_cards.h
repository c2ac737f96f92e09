#pragma once
// Card images for the job worker: a recorder card made by the fixture tool, standing as the
// process's only card, with a source control object whose owner window records the messages,
// and the job records a window would build.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "engine/EngineMessages.h"
#include "engine/SourceBoxCtx.h"
#include "engine/ZTCtrl.h"
#include "platform/RecordingMessageTarget.h"
#include "storage/wdisksystem_cards.h"

namespace jobtest {

using namespace std::chrono_literals;

// The 8 GiB card: 59 slots, recordings in the slots given (start times one minute apart in
// slot order unless a slot's entry gives its own).
inline std::vector<std::string> Recordings(std::initializer_list<int> slots) {
    std::vector<std::string> args;
    for (int s : slots) {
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

}  // namespace jobtest
