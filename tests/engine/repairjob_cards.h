#pragma once
// A recorder card whose slots hold recordings the recorder never finished (chunks, but no
// index and no frame counts), made by the fixture tool, and copies of it that stand as the
// process's only card for one test each.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/AviFixtures.h"
#include "common/FixtureTool.h"
#include "engine/sourcebox_cards.h"

namespace repairtest {

using avifix::ManifestLine;

// One damaged recording the fixture tool writes into a slot.
struct DamagedSlot {
    uint32_t slot;
    int fps;
    std::string perSecond;  // video frames of each second, "30,28,3"; empty: no chunk at all
    bool unfinished;        // the last second lacks its audio chunk
};

// The card's slots: 0 holds a finished recording, the others damaged ones.
inline const std::vector<DamagedSlot>& DamagedSlots() {
    static const std::vector<DamagedSlot> damaged = {
        {1, 30, "30,28,3", true},  {2, 15, "15,13", false},  {3, 25, "25,20", false},
        {4, 30, "30,30", false},   {5, 30, "300", false},    {6, 30, "30,260", true},
        {7, 30, "", false},        {8, 30, "29,21,1", false},
    };
    return damaged;
}

// The card, made once and kept in the build tree for every test process (a changed
// generator makes a new one); its chunk manifests by slot, offsets of the chunks' data from
// the slot start.
struct BaseCard {
    std::filesystem::path image;
    std::map<uint32_t, std::vector<ManifestLine>> manifests;
};

inline std::filesystem::path ManifestPath(const std::filesystem::path& image, uint32_t slot) {
    return image.string() + ".slot" + std::to_string(slot);
}

inline bool MakeBase(const std::filesystem::path& image) {
    // Start times one minute apart in slot order, so the job list runs in slot order.
    if (cardtest::MakeCard(image, cardtest::k8GiBSectors, jobtest::Recordings({0})).isNull()) return false;
    for (const DamagedSlot& d : DamagedSlots()) {
        std::vector<std::string> args = {"-", "--into-card", image.string() + ":" + std::to_string(d.slot),
                                         "--damaged", "--fps", std::to_string(d.fps), "--size", "160x120",
                                         "--start", "24,3,4,10," + std::to_string(d.slot) + ",0",
                                         "--manifest", ManifestPath(image, d.slot).string()};
        if (d.perSecond.empty())
            args.insert(args.end(), {"--frames", "0"});
        else
            args.insert(args.end(), {"--per-second", d.perSecond});
        if (d.unfinished) args.push_back("--unfinished");
        const auto made = testutil::RunFixtureTool("avi", args, true);
        if (made.exitCode != 0) {
            ADD_FAILURE() << made.output;
            return false;
        }
    }
    return true;
}

inline BaseCard LoadBase() {
    const std::filesystem::path tools = std::filesystem::path(KIV_FIXTURE_TOOL).parent_path();
    std::string key;
    for (const char* module : {"cardimage.py", "recavi.py"}) {
        std::ifstream in(tools / module, std::ios::binary);
        key.append(std::istreambuf_iterator<char>(in), {});
    }
    for (const DamagedSlot& d : DamagedSlots())
        key += std::to_string(d.slot) + ":" + std::to_string(d.fps) + ":" + d.perSecond + (d.unfinished ? "u;" : ";");
    char name[48];
    std::snprintf(name, sizeof name, "repair-%016zx.img", std::hash<std::string>{}(key));
    const std::filesystem::path dir = testutil::FixtureCacheDir();
    std::filesystem::create_directories(dir);
    BaseCard b{dir / name, {}};
    const testutil::FixtureLock lock(name);
    if (!std::filesystem::exists(b.image)) {
        const auto tmp = dir / (std::string(name) + "." + std::to_string(::getpid()) + ".tmp");
        if (!MakeBase(tmp)) return b;
        for (const DamagedSlot& d : DamagedSlots())
            std::filesystem::rename(ManifestPath(tmp, d.slot), ManifestPath(b.image, d.slot));
        std::filesystem::rename(tmp, b.image);
    }
    for (const DamagedSlot& d : DamagedSlots()) b.manifests[d.slot] = avifix::ReadManifest(ManifestPath(b.image, d.slot));
    return b;
}

inline const BaseCard& Base() {
    static const BaseCard base = LoadBase();
    EXPECT_EQ(base.manifests.size(), DamagedSlots().size()) << "the damaged card could not be made";
    return base;
}

// A copy of the base card standing as the only card, with a source control object on it.
struct RepairCard {
    RepairCard() {
        cardtest::CopyImage(Base().image, image);
        registration = std::make_unique<cardtest::ImageCard>(image);
        const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(image);
        if (!disk) {
            ADD_FAILURE() << "card image not in the catalog";
            return;
        }
        ctrl.OpenSource("car2://" + std::to_string(disk->number));
        ctrl.SetNotifyWindows(owner, nullptr);
    }
    RepairCard(const RepairCard&) = delete;
    std::string VolumePath() const { return std::string("\\\\.\\") + registration->Letter() + ":"; }

    testutil::TempDir dir;
    std::filesystem::path image = dir / "card.img";
    std::unique_ptr<cardtest::ImageCard> registration;
    std::shared_ptr<platform::RecordingMessageTarget> owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl ctrl;
};

}  // namespace repairtest
