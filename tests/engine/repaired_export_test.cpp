// A recording the recorder never finished, repaired on the card and then exported: the export
// reads the new index, shows the stretched second's repeats as repeated frames and writes a
// file outside tools decode without complaint.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/exportjob_cards.h"
#include "engine/repairjob_cards.h"

namespace repaired_export_test {
namespace {

namespace fs = std::filesystem;

struct Case {
    int32_t slot;
    uint32_t frames;      // video entries of the repaired index: every one a frame of the file
    uint32_t seconds;     // sound chunks, each a second of 16-bit PCM
    uint32_t repeats;     // entries that name the chunk before them again
};

TEST(RepairedExport, ExportReadsTheRepairedIndex) {
    if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    // 30, 28 stretched to 30, and 2 of an unfinished 3 at 30 fps; 25 and 20 stretched to 25.
    const Case cases[] = {{1, 62, 2, 2}, {3, 50, 2, 5}};
    testutil::TempDir keep;
    const fs::path repaired = keep / "repaired.img";
    {
        repairtest::RepairCard rc;
        CSourceBoxCtx worker(&rc.ctrl);
        worker.SetVolumePath(rc.VolumePath());
        std::vector<GroupTaskEntry> tasks;
        for (const Case& c : cases) tasks.push_back(jobtest::Task(c.slot, 0, 0));
        ASSERT_TRUE(jobtest::RunJob(worker, *rc.owner, tasks.data(), static_cast<int32_t>(tasks.size()),
                                    AVI_EVENT_REPAIR_BY_GROUP));
        ASSERT_EQ(rc.owner->Count(WM_ENGINE_ERROR), 0u);
        cardtest::CopyImage(rc.image, repaired);
    }

    exporttest::ExportCard card(repaired);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // The slots' start times put the list in slot order.
        GroupTaskEntry task = exporttest::ExportTask(c.slot, c.slot, 1, card.Out("R" + std::to_string(c.slot)));
        card.owner->Clear();
        EXPECT_EQ(card.Export(&task, 1), exporttest::DoneAfter(c.seconds));

        const fs::path file = card.Out("R" + std::to_string(c.slot) + "-0.avi");
        const exporttest::AviFile avi(file);
        ASSERT_TRUE(avi.parsed);
        EXPECT_EQ(avi.ZtFrames(), c.frames);
        uint32_t video = 0, sound = 0;
        for (const exporttest::AviChunk& chunk : avi.movie) {
            if (chunk.id == "01wb") {
                ++sound;
                EXPECT_EQ(chunk.data.size(), 32320u);
            } else if (chunk.id == "00db" || chunk.id == "00dc") {
                ++video;
            }
        }
        // A repeated frame is written once and named again by the index.
        EXPECT_EQ(avi.IndexedFrames(), c.frames);
        EXPECT_EQ(video, c.frames - c.repeats);
        EXPECT_EQ(sound, c.seconds);
        const exporttest::Probe probe = exporttest::ProbeFile(file);
        ASSERT_TRUE(probe.ok);
        EXPECT_EQ(probe.video, "mjpeg");
        EXPECT_EQ(probe.audio, "pcm_s16le");
        EXPECT_EQ(exporttest::DecodeComplaints(file), "");
    }
}

}  // namespace
}  // namespace repaired_export_test
