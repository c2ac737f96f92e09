// The card job worker: its card scan on recorder card images, the order it shares with the
// play list, and the delete and unlock jobs, which must change exactly the sectors they mean.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "engine/play/MediaPlayCtrl.h"
#include "platform/VolumeControl.h"
#include "engine/exportjob_cards.h"
#include "engine/sourcebox_cards.h"
#include "storage/WDiskSystem.h"

namespace sourcebox_test {
namespace {

using namespace jobtest;
using cardtest::CopyImage;
using cardtest::FingerprintOf;
using cardtest::ReadSector;
using cardtest::WriteBytes;
using cardtest::WriteText;

// Appends b to a, which is a copy taken by value, and returns it. The tests use it to add fixture
// options after a recordings list: Join(Recordings({0}), {"--locked", "1"}) gives the two
// recording arguments followed by "--locked", "1".
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---------------------------------------------------------------------------------------------
// Scan

struct ScanCase {
    // Shown by SCOPED_TRACE so a failing case names itself.
    const char* name;
    std::vector<std::string> args;
    // Edits the image file after the fixture tool has made the card and before the scan reads it.
    std::function<void(const std::filesystem::path&)> patch;
    // The status ScanCard is expected to report; 0 is success, which also means a non-null first
    // entry.
    int status;
    // The directory indices of the scan list, in list order.
    std::vector<int> indices;
    // Whether the worker still has the device open after the scan. Bad entries and bad volumes
    // leave it closed; the "not a recorder PC volume" and "no recordings" results leave it open.
    bool deviceOpen;
};

TEST(SourceBoxScan, ListsTheRecordingSlotsOfTheRootDirectory) {
    // Slot 4 is left blank so that every case also shows a blank slot taking no place in the list.
    const auto slots0to9but4 = Recordings({0, 1, 2, 3, 5, 6, 7, 8, 9});
    // Leaves the image as the fixture tool made it.
    const auto none = [](const std::filesystem::path&) {};
    const std::vector<ScanCase> cases = {
        {"blank slot passed over", slots0to9but4, none, 0, {0, 1, 2, 3, 5, 6, 7, 8, 9}, true},
        {"a folder entry takes no number", slots0to9but4,
         [](const auto& p) {
             // Entry 0's 11-byte name becomes "DCIM" padded with spaces. Byte 11 is the attribute
             // byte, and 0x10 marks a folder. The following entries then number from 0: slots 1 to
             // 3 become 0 to 2, slot 4's blank entry holds 3, and slots 5 to 9 become 4 to 8.
             WriteText(p, EntryAddress(0), "DCIM       ");
             cardtest::WriteValue<uint8_t>(p, EntryAddress(0) + 11, 0x10);
         },
         0, {0, 1, 2, 4, 5, 6, 7, 8}, true},
        {"a 'D' entry with the recording attribute is a recording", slots0to9but4,
         [](const auto& p) { WriteText(p, EntryAddress(0), "D"); }, 0, {0, 1, 2, 3, 5, 6, 7, 8, 9}, true},
        {"deleted entry passed over", Join(slots0to9but4, {"--deleted", "2"}), none, 0, {0, 1, 3, 5, 6, 7, 8, 9},
         true},
        {"end of directory", slots0to9but4, [](const auto& p) { WriteText(p, EntryAddress(6), std::string(1, '\0')); },
         0, {0, 1, 2, 3, 5}, true},
        {"long-name entry fails", slots0to9but4,
         [](const auto& p) {
             // Attribute byte 0x0F at offset 11 marks a FAT long-name entry. Entry 3 becomes one,
             // so the whole scan fails and the device is closed.
             const uint8_t lfn[12] = {0x41, 'P', 0, 'I', 0, 'C', 0, 'T', 0, '0', 0, 0x0F};
             WriteBytes(p, EntryAddress(3), lfn, sizeof lfn);
         },
         CSourceBoxCtx::kScanBadEntry, {}, false},
        {"unknown recorder boot kind", slots0to9but4,
         [](const auto& p) { WriteText(p, card::kRecorderVolumeStart + 82, "NTFS    "); },
         CSourceBoxCtx::kScanBadVolume, {}, false},
        {"sectors of 1024 bytes", slots0to9but4,
         [](const auto& p) { cardtest::WriteValue<uint16_t>(p, card::kRecorderVolumeStart + 11, 1024); },
         CSourceBoxCtx::kScanBadVolume, {}, false},
        {"FAT16 kind accepted", slots0to9but4,
         [](const auto& p) {
             // A FAT16 kind reads its FAT size from byte 22: the same data start.
             WriteText(p, card::kRecorderVolumeStart + 54, "FAT16   ");
             // In the standard FAT boot sector, byte 22 holds the 16-bit FAT size.
             cardtest::WriteValue<uint16_t>(p, card::kRecorderVolumeStart + 22, 1921);
         },
         0, {0, 1, 2, 3, 5, 6, 7, 8, 9}, true},
        {"PC volume without DUZIZ", slots0to9but4, [](const auto& p) { WriteText(p, 2048 + 3, "MSDOS"); },
         CSourceBoxCtx::kScanNotRecorderPc, {}, true},
        {"PC volume without signature", slots0to9but4,
         [](const auto& p) { cardtest::WriteValue<uint16_t>(p, 2048 + 510, 0); },
         CSourceBoxCtx::kScanNotRecorderPc, {}, true},
        {"no recordings", {}, none, CSourceBoxCtx::kScanNoRecordings, {}, true},
    };
    // Each case gets a new card image and a new worker, so no patch carries over to a later case.
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        JobCard jc(c.args);
        c.patch(jc.image);
        CSourceBoxCtx worker(&jc.ctrl);
        // Preset to a value no case expects, so the check shows that ScanCard writes the status
        // even when it succeeds with 0.
        int status = 1;
        FileEntry* first = worker.ScanCard(&status);
        EXPECT_EQ(status, c.status);
        // A first entry is returned exactly when the status is 0.
        EXPECT_EQ(first != nullptr, c.status == 0);
        EXPECT_EQ(DirIndices(worker.ScanList()), c.indices);
        // Shows which failures close the device and which leave it open.
        EXPECT_EQ(worker.IsDeviceOpen(), c.deviceOpen);
    }
}

// Slot 0 gets every header field set; slot 5 differs only in size and lock byte 0x0B; slot 6 is
// damaged. The scan should list these three slots and no others.
TEST(SourceBoxScan, PatchesEntriesIntoRecorderHeaderBytes) {
    JobCard jc({"--recording", "0:width=640,height=480,fps=15,frames=7,group=3,start=23-12-31-23-59-58",
                "--recording", "5:width=640,height=360", "--damaged", "6", "--locked", "5=0x0B"});
    CSourceBoxCtx worker(&jc.ctrl);
    ASSERT_NE(worker.ScanCard(), nullptr);
    // The 8 GiB fixture's root directory address, which EntryAddress and SlotAddress also count
    // from.
    EXPECT_EQ(worker.RootAddress(), cardtest::k8GiBRootAddress);
    std::map<int, const FileEntry*> by;
    for (const FileEntry* e : worker.ScanList()) by[e->nDirIndex] = e;
    ASSERT_EQ(by.size(), 3u);
    const FileEntry& a = *by[0];
    EXPECT_EQ(a.cName, 'P');
    EXPECT_EQ(std::vector<uint8_t>(a.zero, a.zero + 10), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(a.nResolution, 2);
    EXPECT_EQ(a.nFps, 15);
    EXPECT_EQ(std::vector<uint8_t>(a.startTime, a.startTime + 6), (std::vector<uint8_t>{23, 12, 31, 23, 59, 58}));
    EXPECT_EQ(a.nTotalFrames, 7u);
    EXPECT_EQ(a.bDamaged, 0);
    EXPECT_EQ(a.nGroup, 3);
    // Slot 0 starts at cluster 3, and each later slot kSlotClusters further on. Slot 5 therefore
    // starts at 3 + 5 * kSlotClusters.
    EXPECT_EQ(a.FirstCluster(), 3u);
    EXPECT_EQ(by[5]->nResolution, 6);
    EXPECT_EQ(by[5]->nLockFlags, 0x0B);
    EXPECT_EQ(by[5]->FirstCluster(), 3u + 5 * card::kSlotClusters);
    // The damaged slot is still listed, flagged, with no frames counted.
    EXPECT_EQ(by[6]->bDamaged, 1);
    EXPECT_EQ(by[6]->nTotalFrames, 0u);
}

TEST(SourceBoxScan, NotACardSourceOpensNothing) {
    JobCard jc(Recordings({0}));
    jc.ctrl.OpenSource("/home/me/videos");
    CSourceBoxCtx worker(&jc.ctrl);
    // Preset to 0, the success value, so the check shows the failure status is written.
    int status = 0;
    EXPECT_EQ(worker.ScanCard(&status), nullptr);
    EXPECT_EQ(status, CSourceBoxCtx::kScanNoDevice);
    EXPECT_FALSE(worker.IsDeviceOpen());
}

// The scan must name each recording by the same position as the play list of the same card.
TEST(SourceBoxScan, OrderEqualsThePlayListOrder) {
    // Equal start times, groups interleaving in time, and a damaged recording.
    JobCard jc({"--recording", "0:start=24-1-1-10-0-0,group=2", "--recording", "1:start=24-1-1-9-0-0,group=1",
                "--recording", "2:start=24-1-1-10-0-0,group=1", "--recording", "3:start=24-1-1-10-0-0,group=2",
                "--recording", "4:start=24-1-1-8-0-0,group=2", "--recording", "5:start=24-1-1-9-30-0,group=1",
                "--damaged", "6", "--recording", "7:start=23-6-1-0-0-0,group=4"});
    // The scan runs first. The play list is then read through the card's drive letter, and both
    // must name the same directory indices in the same order.
    CSourceBoxCtx worker(&jc.ctrl);
    ASSERT_NE(worker.ScanCard(), nullptr);

    // The play list reads the card through the disk system opened on the registered image's drive
    // letter.
    WDiskSystem disk;
    ASSERT_EQ(disk.Init(static_cast<char16_t>(jc.registration->Letter())), 0);
    MediaPlayCtrl player(nullptr, &disk, nullptr);
    player.SetSourceType(MediaPlayCtrl::kSourceCard);
    ASSERT_GT(player.LoadFileList(std::filesystem::path()), 0);
    std::vector<int> playList;
    for (const ZTFileInfo& f : player.FileList()) playList.push_back(f.info[ztinfo::kDirIndex]);
    disk.Close();
    // Traced from the arguments: group 4 starts first (slot 7, 23-6-1). Group 2 follows, starting
    // at 8:00 with slots 4, 0, 3; slots 0 and 3 tie at 10:00 and go by index. Group 1 comes next
    // with slots 1 (9:00), 5 (9:30) and 2 (10:00). The damaged slot 6 comes last.
    EXPECT_EQ(DirIndices(worker.ScanList()), playList);
    // Groups in the order of their first recording, time order inside, equal times by index.
    EXPECT_EQ(playList, (std::vector<int>{7, 4, 0, 3, 1, 5, 2, 6}));
}

// ---------------------------------------------------------------------------------------------
// Lock-flag clearing

TEST(SourceBoxLocks, ClearsRunsWhoseFirstSlotIsProtected) {
    // Each case fills a lock map, clears one run and compares the whole map with the expected one.
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint8_t>> flags;  // slot, odd byte
        std::vector<int> run;                        // the lock pairs of the run's recordings
        std::vector<int> cleared;
    };
    // A run is cleared only when its first slot's odd byte has 0x02 or 0x08. Then only the run's
    // own pairs below 256 are cleared. A run starting at -1 or 256 clears nothing; slot 6 in the
    // first case and slot 2 in the fifth keep their flags.
    const std::vector<Case> cases = {
        {"0x08 clears every slot of the run", {{3, 0x08}, {5, 0x02}, {6, 0x02}}, {3, 4, 5}, {3, 5}},
        {"0x02 clears", {{3, 0x02}, {4, 0x01}}, {3, 4}, {3, 4}},
        {"0x01 alone leaves the run", {{3, 0x01}, {4, 0x02}}, {3, 4}, {}},
        {"0x04 alone leaves the run", {{3, 0x04}, {4, 0x02}}, {3, 4}, {}},
        {"a number the run skips keeps its flags", {{0, 0x02}, {1, 0x02}, {2, 0x02}, {3, 0x02}}, {0, 1, 3}, {0, 1, 3}},
        {"only up to slot 255", {{250, 0x02}, {255, 0x02}}, {250, 251, 252, 253, 254, 255, 256, 257}, {250, 255}},
        {"directory index outside the map", {{0, 0x02}}, {-1, 0, 1}, {}},
        {"directory index 256", {{255, 0x02}}, {256}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card::LockMap locks{};
        // The even bytes get 0x5A so the byte-for-byte comparison also shows that clearing never
        // touches them.
        for (int s = 0; s < 256; ++s) locks.pairs[s][0] = 0x5A;  // even bytes stay
        for (auto [slot, f] : c.flags) locks.pairs[slot][1] = f;
        // The expected map is the input with only the listed odd bytes zeroed.
        card::LockMap expected = locks;
        for (int s : c.cleared) expected.pairs[s][1] = 0;
        CSourceBoxCtx::ClearRunLocks(locks, c.run);
        // Compares the whole map, so any stray change in any of the 256 pairs fails the case.
        EXPECT_EQ(std::memcmp(&locks, &expected, sizeof locks), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Delete and unlock

// The image as it must be after the job: the original with the given sectors replaced.
std::filesystem::path ExpectedImage(const JobCard& jc, const std::vector<uint32_t>& blankSlots,
                                    const std::vector<int>& clearedLocks) {
    // Written next to the card image in the card's temporary folder.
    const auto expected = jc.dir / "expected.img";
    CopyImage(jc.image, expected);
    const std::vector<uint8_t> zero(512, 0);
    // Zeroes the first 512 bytes of each given slot, the header sector the delete job blanks.
    for (uint32_t s : blankSlots) WriteBytes(expected, SlotAddress(s), zero.data(), zero.size());
    // Lock pair l is 2 bytes at LockMapAddress() + 2 * l; only its odd byte is zeroed. Pair 3
    // means the byte at offset 7.
    for (int l : clearedLocks) WriteBytes(expected, LockMapAddress() + 2 * l + 1, zero.data(), 1);
    return expected;
}

// Six recordings, with slots 1, 2 and 4 locked. The two records cover list positions 1 to 2 and 4,
// so exactly those slots lose their headers and lock flags.
TEST(SourceBoxDelete, BlanksExactlyTheRunsHeadersAfterClearingItsLocks) {
    JobCard jc(Join(Recordings({0, 1, 2, 3, 4, 5}), {"--locked", "1", "--locked", "2", "--locked", "4"}));
    const auto expected = ExpectedImage(jc, {1, 2, 4}, {1, 2, 4});
    const auto before = FingerprintOf(jc.image);
    CSourceBoxCtx worker(&jc.ctrl);
    worker.SetVolumePath(jc.VolumePath());
    // Two records; the second counts from the start of the job list.
    GroupTaskEntry tasks[] = {Task(1, 1, 2), Task(4, 4, 1)};
    // Each record's first index counts from the start of the job list, not from the end of the
    // previous record.
    ASSERT_TRUE(RunJob(worker, *jc.owner, tasks, 2, AVI_EVENT_DELETE_BY_GROUP));
    // One 8026 for each of the three deleted recordings, then one 8025.
    EXPECT_EQ(jc.owner->Numbers(), (std::vector<uint32_t>{8026, 8026, 8026, 8025}));
    // The raw image must have changed. The content comparison on the next line compares sparse
    // copies, which hold the same content whatever parts of each file are allocated.
    EXPECT_NE(FingerprintOf(jc.image), before);
    EXPECT_EQ(ContentOf(jc.image), ContentOf(expected));
    for (const GroupTaskEntry& t : tasks) {
        EXPECT_EQ(t.nFirstIndex, 0);
        EXPECT_EQ(t.nCount, 0);
    }
    // The PC volume was let go of before the writes.
    bool released = false;
    // Any recorded volume event carrying this card's number counts as the release.
    for (const auto& e : platform::RecordedVolumeEvents()) released = released || e.number == jc.number;
    EXPECT_TRUE(released);
    CSourceBoxCtx rescan(&jc.ctrl);
    ASSERT_NE(rescan.ScanCard(), nullptr);
    // The rescan lists only the recordings that were not deleted.
    EXPECT_EQ(DirIndices(rescan.ScanList()), (std::vector<int>{0, 3, 5}));
}

TEST(SourceBoxDelete, WalkOfRecordsWithoutCount) {
    struct Case {
        const char* name;
        GroupTaskEntry task;
        std::vector<uint32_t> blanked;
        std::vector<uint32_t> messages;
    };
    // These cases are about records whose counts are 0 or too large. First 0 with count 0 still
    // deletes one recording. First 3 with count 0 deletes none and ends with 8032 alone. A count
    // of 5 from position 4 on a six-recording list deletes only positions 4 and 5.
    const std::vector<Case> cases = {
        {"first 0 count 0 takes the first", Task(0, 0, 0), {0}, {8026, 8025}},
        {"first 3 count 0 takes none and fails", Task(3, 3, 0), {}, {8032}},
        {"a run past the list's end stops there", Task(4, 4, 5), {4, 5}, {8026, 8026, 8025}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobCard jc(Recordings({0, 1, 2, 3, 4, 5}));
        const auto expected = ExpectedImage(jc, c.blanked, {});
        CSourceBoxCtx worker(&jc.ctrl);
        worker.SetVolumePath(jc.VolumePath());
        // A copy, because the job writes back into the record it is given.
        GroupTaskEntry task = c.task;
        ASSERT_TRUE(RunJob(worker, *jc.owner, &task, 1, AVI_EVENT_DELETE_BY_GROUP));
        EXPECT_EQ(jc.owner->Numbers(), c.messages);
        EXPECT_EQ(ContentOf(jc.image), ContentOf(expected));
    }
}

// The run at 1 starts with 0x08, so pairs 1 and 2 are cleared. The run at 3 has only 0x04, so it
// is left. The even byte set on pair 1 must stay as well.
TEST(SourceBoxUnlock, ClearsTheLockMapOnlyAndKeepsTheRecords) {
    JobCard jc(Join(Recordings({0, 1, 2, 3}), {"--locked", "1=0x08", "--locked", "3=0x04", "--lock-even", "1=7"}));
    const auto expected = ExpectedImage(jc, {}, {1, 2});
    CSourceBoxCtx worker(&jc.ctrl);
    worker.SetVolumePath(jc.VolumePath());
    GroupTaskEntry tasks[] = {Task(1, 1, 2), Task(3, 3, 1)};
    ASSERT_TRUE(RunJob(worker, *jc.owner, tasks, 2, AVI_EVENT_UNLOCK_BY_GROUP));
    // An unlock sends no progress messages, only the single end message.
    EXPECT_EQ(jc.owner->Numbers(), (std::vector<uint32_t>{8025}));
    EXPECT_EQ(ContentOf(jc.image), ContentOf(expected));
    // Unlike a delete, an unlock leaves the record's first index and count as they were.
    EXPECT_EQ(tasks[0].nFirstIndex, 1);
    EXPECT_EQ(tasks[0].nCount, 2);
}

// A record made before the card changed: its list position now names another recording than
// its directory index, and the job must refuse.
TEST(SourceBoxJobs, RecordThatNoLongerNamesItsRecordingChangesNothing) {
    // The same refusal must hold for both job kinds.
    for (int32_t code : {AVI_EVENT_DELETE_BY_GROUP, AVI_EVENT_UNLOCK_BY_GROUP}) {
        SCOPED_TRACE(CSourceBoxCtx::JobName(code));
        // Slot 2's entry is deleted, so play list positions 0 to 4 name slots 0, 1, 3, 4 and 5.
        JobCard jc(Join(Recordings({0, 1, 2, 3, 4, 5}), {"--deleted", "2", "--locked", "3", "--locked", "1"}));
        const auto before = FingerprintOf(jc.image);
        CSourceBoxCtx worker(&jc.ctrl);
        worker.SetVolumePath(jc.VolumePath());
        // List positions of the play list: 1 still agrees, 3 names slot 4 in the scan.
        GroupTaskEntry tasks[] = {Task(1, 1, 1), Task(3, 3, 1)};
        ASSERT_TRUE(RunJob(worker, *jc.owner, tasks, 2, code));
        // A single error and an unchanged image, even though the first record still agrees. No
        // write happens before every record has been checked.
        const auto messages = jc.owner->Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, WM_ENGINE_ERROR);
        EXPECT_EQ(messages[0].lParam, kEngineJobFailed);
        EXPECT_EQ(FingerprintOf(jc.image), before);
    }
}

// The recorder marks an entry deleted (0xE5) and leaves its slot as it was: neither list takes
// it, and every row of the play list names its own recording in the jobs.
TEST(SourceBoxJobs, DeletedEntryWhoseSlotHoldsARecordingIsInNeitherList) {
    // Slot 1's entry is deleted while its slot data stays; slots 1 and 3 are locked.
    const auto args = Join(Recordings({0, 1, 2, 3, 4}), {"--deleted", "1", "--locked", "3", "--locked", "1"});
    // This card is only used to read the play list and the scan list; the jobs below each run on a
    // new card made from the same arguments.
    JobCard made(args);
    std::vector<int> playList;
    {
        WDiskSystem disk;
        ASSERT_EQ(disk.Init(static_cast<char16_t>(made.registration->Letter())), 0);
        MediaPlayCtrl player(nullptr, &disk, nullptr);
        player.SetSourceType(MediaPlayCtrl::kSourceCard);
        ASSERT_GT(player.LoadFileList(std::filesystem::path()), 0);
        for (const ZTFileInfo& f : player.FileList()) playList.push_back(f.info[ztinfo::kDirIndex]);
    }
    CSourceBoxCtx scan(&made.ctrl);
    ASSERT_NE(scan.ScanCard(), nullptr);
    EXPECT_EQ(DirIndices(scan.ScanList()), playList);
    // Slot 1 is missing from the list, and the other slots keep their own numbers, which here
    // equal their slots.
    EXPECT_EQ(playList, (std::vector<int>{0, 2, 3, 4}));
    // The device is closed before the later cards are made.
    scan.Close();

    // Each row runs a delete and an export, each on its own new card, so the rows do not affect
    // one another.
    for (size_t row = 0; row < playList.size(); ++row) {
        const auto slot = static_cast<uint32_t>(playList[row]);
        SCOPED_TRACE("row " + std::to_string(row));
        {
            JobCard jc(args);
            // Only slot 3 of the listed slots is locked, so only its pair changes. Slot 1's lock
            // stays because that slot is never named.
            const auto expected = ExpectedImage(jc, {slot}, slot == 3 ? std::vector<int>{3} : std::vector<int>{});
            CSourceBoxCtx worker(&jc.ctrl);
            worker.SetVolumePath(jc.VolumePath());
            // The record gives both the row's directory index and its list position.
            GroupTaskEntry task = Task(playList[row], static_cast<int32_t>(row), 1);
            ASSERT_TRUE(RunJob(worker, *jc.owner, &task, 1, AVI_EVENT_DELETE_BY_GROUP));
            EXPECT_EQ(jc.owner->Numbers(), (std::vector<uint32_t>{8026, 8025}));
            EXPECT_EQ(ContentOf(jc.image), ContentOf(expected));
        }
        {
            JobCard jc(args);
            const auto before = FingerprintOf(jc.image);
            CSourceBoxCtx worker(&jc.ctrl);
            worker.SetVolumePath(jc.VolumePath());
            const auto base = jc.dir / "row";
            GroupTaskEntry task = Task(playList[row], static_cast<int32_t>(row), 1);
            const std::u16string text = base.u16string();
            // The record's path is cleared first, so no character of Task's "/tmp/out" remains
            // after a shorter path.
            std::fill(std::begin(task.szBasePath), std::end(task.szBasePath), u'\0');
            std::copy(text.begin(), text.end(), task.szBasePath);
            ASSERT_TRUE(RunJob(worker, *jc.owner, &task, 1, AVI_EVENT_RECORD_BY_GROUP));
            EXPECT_EQ(jc.owner->Numbers().back(), WM_ENGINE_JOB_DONE);
            // Exporting a row leaves the card image as it was.
            EXPECT_EQ(FingerprintOf(jc.image), before);
            // The file's recorder header is that of the row's recording, whose start minute is
            // its slot number.
            const exporttest::AviFile file(jc.dir / "row-0.avi");
            const exporttest::AviChunk* header = file.Trailing("zth1");
            ASSERT_NE(header, nullptr);
            ASSERT_EQ(header->data.size(), 36u);
            // The chunk's first 4 bytes come before the FileEntry bytes. Byte 4 of startTime is
            // the minute, which Recordings sets to the slot number.
            EXPECT_EQ(header->data[4 + offsetof(FileEntry, startTime) + 4], slot);
        }
    }
}

// One play list row, together with the slot the fixture tool put its recording in.
struct ListedRecording {
    uint32_t slot;
    int number;  // the play list's directory index: the lock pair
};

// The play list of the card as the window gets it.
std::vector<ListedRecording> PlayListOf(const JobCard& jc, const testutil::Json& made) {
    // Opens the card through its drive letter, as the window's play list does.
    WDiskSystem disk;
    EXPECT_EQ(disk.Init(static_cast<char16_t>(jc.registration->Letter())), 0);
    MediaPlayCtrl player(nullptr, &disk, nullptr);
    player.SetSourceType(MediaPlayCtrl::kSourceCard);
    // Its result is not checked; an empty list then fails the comparisons that use it.
    player.LoadFileList(std::filesystem::path());
    std::vector<ListedRecording> out;
    for (const ZTFileInfo& f : player.FileList()) {
        const int number = f.info[ztinfo::kDirIndex];
        // Stays 0 when no fixture entry has this row's list index. When more than one matches, the
        // last match wins.
        uint32_t slot = 0;
        // The fixture tool's description lists entries in slot order, each with the list index it
        // expects, or null when it expects none.
        for (size_t i = 0; i < made["entries"].size(); ++i)
            if (!made["entries"][i]["list_index"].isNull() && made["entries"][i]["list_index"].integer() == number)
                slot = static_cast<uint32_t>(i);
        out.push_back({slot, number});
    }
    return out;
}

TEST(SourceBoxJobs, EveryRowNamesItsOwnRecordingsOnCardsWithOtherEntries) {
    for (const OddCard& c : OddCards()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = OddCardArgs(c);
        // Every slot except the odd one is locked, so every listed recording has a lock pair with
        // 0x02 set.
        for (int s = 0; s < 6; ++s)
            if (s != c.odd) args.insert(args.end(), {"--locked", std::to_string(s)});
        std::vector<ListedRecording> list;
        testutil::Json made;
        {
            JobCard jc(args);
            // The image is made again with the same arguments so the test gets the fixture tool's
            // description of its entries.
            made = cardtest::MakeCard(jc.image, cardtest::k8GiBSectors, args);
            list = PlayListOf(jc, made);
            // The list shows exactly the recordings of the other slots, each with its lock pair.
            std::vector<uint32_t> listedSlots;
            for (const ListedRecording& r : list) listedSlots.push_back(r.slot);
            std::vector<uint32_t> expected;
            for (uint32_t s = 0; s < 6; ++s)
                if (static_cast<int>(s) != c.odd) expected.push_back(s);
            EXPECT_EQ(listedSlots, expected);
            CSourceBoxCtx scan(&jc.ctrl);
            ASSERT_NE(scan.ScanCard(), nullptr);
            std::vector<int> numbers;
            for (const ListedRecording& r : list) numbers.push_back(r.number);
            EXPECT_EQ(DirIndices(scan.ScanList()), numbers);
            // Every scanned recording carries the 0x02 that "--locked" without a value sets.
            for (const FileEntry* e : scan.ScanList()) EXPECT_EQ(e->nLockFlags, 0x02) << int{e->nDirIndex};
        }
        // The window's rows: slots below 4, and the rest.
        struct Row {
            int32_t first, count;
        };
        std::vector<Row> rows;
        for (int32_t i = 0; i < static_cast<int32_t>(list.size()); ++i) {
            // A row starts at the first entry and wherever the slot crosses from below 4 to 4 or
            // above. Card "first byte 0 before the end" (odd slot 5) gives rows {0, 4} and {4, 1}.
            const bool newRow = i == 0 || (list[i].slot >= 4) != (list[i - 1].slot >= 4);
            if (newRow) rows.push_back({i, 0});
            ++rows.back().count;
        }
        // A missing odd slot never empties a row: slots 0 to 3 lose at most one, and when slot 5
        // is odd, slot 4 remains.
        ASSERT_EQ(rows.size(), 2u);
        for (const Row& row : rows) {
            SCOPED_TRACE("row at " + std::to_string(row.first));
            std::vector<uint32_t> listedSlots;
            std::vector<int> pairs;
            for (int32_t i = row.first; i < row.first + row.count; ++i) {
                listedSlots.push_back(list[i].slot);
                pairs.push_back(list[i].number);
            }
            // The record names the row's first list position and the directory index of its first
            // recording.
            const GroupTaskEntry task = Task(list[row.first].number, row.first, row.count);
            {
                JobCard jc(args);
                const auto expected = ExpectedImage(jc, listedSlots, pairs);
                CSourceBoxCtx worker(&jc.ctrl);
                worker.SetVolumePath(jc.VolumePath());
                GroupTaskEntry t = task;
                ASSERT_TRUE(RunJob(worker, *jc.owner, &t, 1, AVI_EVENT_DELETE_BY_GROUP));
                // One progress message for each recording of the row, then the end message.
                std::vector<uint32_t> messages(listedSlots.size(), WM_ENGINE_JOB_PROGRESS);
                messages.push_back(WM_ENGINE_JOB_DONE);
                EXPECT_EQ(jc.owner->Numbers(), messages);
                EXPECT_EQ(ContentOf(jc.image), ContentOf(expected));
            }
            {
                JobCard jc(args);
                // Each row's first recording carries 0x02, so the unlock clears every pair in the
                // row and blanks no slot.
                const auto expected = ExpectedImage(jc, {}, pairs);
                CSourceBoxCtx worker(&jc.ctrl);
                worker.SetVolumePath(jc.VolumePath());
                GroupTaskEntry t = task;
                ASSERT_TRUE(RunJob(worker, *jc.owner, &t, 1, AVI_EVENT_UNLOCK_BY_GROUP));
                EXPECT_EQ(jc.owner->Numbers(), std::vector<uint32_t>{WM_ENGINE_JOB_DONE});
                EXPECT_EQ(ContentOf(jc.image), ContentOf(expected));
            }
            {
                JobCard jc(args);
                CSourceBoxCtx worker(&jc.ctrl);
                worker.SetVolumePath(jc.VolumePath());
                // The export record names the same row as the delete and unlock records, with its
                // output under the card's folder.
                GroupTaskEntry t = exporttest::ExportTask(task.nDirIndex, task.nFirstIndex, task.nCount, jc.dir / "row");
                ASSERT_TRUE(RunJob(worker, *jc.owner, &t, 1, AVI_EVENT_RECORD_BY_GROUP));
                EXPECT_EQ(jc.owner->Numbers().back(), WM_ENGINE_JOB_DONE);
                // Three frames a recording, and the recorder header of the row's first one,
                // whose start second is its slot.
                const exporttest::AviFile file(jc.dir / "row-0.avi");
                // The export holds every recording of the row: three frames each, so a
                // four-recording row gives 12.
                EXPECT_EQ(file.ZtFrames(), 3 * listedSlots.size());
                const exporttest::AviChunk* header = file.Trailing("zth1");
                ASSERT_NE(header, nullptr);
                ASSERT_EQ(header->data.size(), 36u);
                EXPECT_EQ(header->data[4 + offsetof(FileEntry, startTime) + 5], listedSlots.front());
            }
        }
    }
}

// Repair on a card whose directory starts with a folder: the damaged row's number names the
// damaged recording, which is repaired; a request that names no damaged recording has done
// nothing and ends with the error, not with "Repair complete!!".
TEST(SourceBoxJobs, RepairNamesTheDamagedRowAndRepairOfNothingFails) {
    // Entry 0 is a folder and slots 1 and 2 hold recordings. Slot 3 is added below, so the numbers
    // 0, 1 and 2 name slots 1, 2 and 3.
    const std::vector<std::string> args = {"--name", "0=DCIM", "--attribute", "0=0x10", "--recording",
                                           "1:start=24-3-4-10-0-1", "--recording", "2:start=24-3-4-10-0-2"};
    struct Case {
        const char* name;
        int32_t number;
        std::vector<uint32_t> messages;
        bool repaired;
    };
    const std::vector<Case> cases = {
        {"the damaged row", 2, {8026, 8026, 8033, 8025}, true},
        {"an undamaged row", 0, {8026, 8032}, false},
        {"a number no recording has", 7, {8026, 8032}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobCard jc(args);
        // The recorder stopped in the middle of the recording of slot 3.
        const auto made = testutil::RunFixtureTool(
            "avi", {"-", "--into-card", jc.image.string() + ":3", "--damaged", "--fps", "30", "--size", "160x120",
                    "--start", "24,3,4,10,0,3", "--per-second", "30,28"},
            true);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const auto before = FingerprintOf(jc.image);
        CSourceBoxCtx worker(&jc.ctrl);
        worker.SetVolumePath(jc.VolumePath());
        // A repair record with first index 0 and count 0: the directory index alone names the
        // recording.
        GroupTaskEntry task = Task(c.number, 0, 0);
        ASSERT_TRUE(RunJob(worker, *jc.owner, &task, 1, AVI_EVENT_REPAIR_BY_GROUP));
        EXPECT_EQ(jc.owner->Numbers(), c.messages);
        CSourceBoxCtx rescan(&jc.ctrl);
        ASSERT_NE(rescan.ScanCard(), nullptr);
        ASSERT_EQ(DirIndices(rescan.ScanList()), (std::vector<int>{0, 1, 2}));
        // Rescan entry 2 is slot 3's recording, the damaged one.
        EXPECT_EQ(rescan.ScanList()[2]->bDamaged, c.repaired ? 0 : 1);
        if (!c.repaired) {
            // A repair that finds no damaged recording writes nothing to the card.
            EXPECT_EQ(FingerprintOf(jc.image), before);
        }
    }
}

TEST(SourceBoxJobs, FailuresEndWithTheErrorMessage) {
    struct Case {
        const char* name;
        int32_t code;
        bool failLockMap;
        bool volume;
        std::vector<uint32_t> messages;
    };
    // Two kinds of failure: the write to the lock map fails, or the volume path is not the card's.
    const std::vector<Case> cases = {
        // One end message each, so the window frees the job's records once.
        {"delete, lock map not written", AVI_EVENT_DELETE_BY_GROUP, true, true, {8032}},
        {"unlock, lock map not written", AVI_EVENT_UNLOCK_BY_GROUP, true, true, {8032}},
        {"delete, no volume", AVI_EVENT_DELETE_BY_GROUP, false, false, {8032}},
        {"unlock, no volume", AVI_EVENT_UNLOCK_BY_GROUP, false, false, {8032}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobCard jc(Join(Recordings({0, 1, 2}), {"--locked", "1"}));
        const auto before = FingerprintOf(jc.image);
        // With failAt 0, only writes to address 0 fail. The no-volume cases rely on the wrong
        // volume path instead.
        FailingWriteWorker worker(&jc.ctrl, c.failLockMap ? LockMapAddress() : 0);
        // A volume path other than the card's, so the job has no volume to work on.
        worker.SetVolumePath(c.volume ? jc.VolumePath() : std::string("\\\\.\\Q:"));
        GroupTaskEntry task = Task(1, 1, 1);
        ASSERT_TRUE(RunJob(worker, *jc.owner, &task, 1, c.code));
        const auto messages = jc.owner->Messages();
        std::vector<uint32_t> numbers;
        for (const auto& m : messages) numbers.push_back(m.message);
        EXPECT_EQ(numbers, c.messages);
        // The last message is the error, carrying kEngineJobFailed.
        EXPECT_EQ(messages.back().lParam, kEngineJobFailed);
        // No failure leaves the image changed, so no slot is blanked once the lock map write has
        // failed.
        EXPECT_EQ(FingerprintOf(jc.image), before);
    }
}

// A job whose work throws ends with the error message, the process goes on.
TEST(SourceBoxJobs, ExceptionInAJobEndsItWithTheErrorMessage) {
    // Every card write throws instead of returning a result.
    struct ThrowingWriteWorker : CSourceBoxCtx {
        using CSourceBoxCtx::CSourceBoxCtx;
        bool WriteCard(uint64_t, const void*, size_t) override { throw std::runtime_error("device gone"); }
    };
    // The loop goes on to the second job kind after the first has thrown, which shows the process
    // survives.
    for (int32_t code : {AVI_EVENT_DELETE_BY_GROUP, AVI_EVENT_UNLOCK_BY_GROUP}) {
        SCOPED_TRACE(CSourceBoxCtx::JobName(code));
        JobCard jc(Join(Recordings({0, 1, 2}), {"--locked", "1"}));
        const auto before = FingerprintOf(jc.image);
        ThrowingWriteWorker worker(&jc.ctrl);
        worker.SetVolumePath(jc.VolumePath());
        GroupTaskEntry task = Task(1, 1, 1);
        ASSERT_TRUE(RunJob(worker, *jc.owner, &task, 1, code));
        const auto messages = jc.owner->Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, WM_ENGINE_ERROR);
        EXPECT_EQ(messages[0].lParam, kEngineJobFailed);
        EXPECT_EQ(FingerprintOf(jc.image), before);
    }
}

// A non-card source: a delete does not start and holds no thread. A KML job still starts without a
// card device.
TEST(SourceBoxJobs, StartNeedsACardExceptForKml) {
    JobCard jc(Recordings({0}));
    jc.ctrl.OpenSource("/home/me/videos");
    CSourceBoxCtx worker(&jc.ctrl);
    GroupTaskEntry task = Task(0, 0, 1);
    worker.SetGroupRequest(&task, 1, AVI_EVENT_DELETE_BY_GROUP);
    EXPECT_FALSE(worker.Start());
    EXPECT_FALSE(worker.HasThread());
    // Closing between the two requests leaves the worker ready for the next Start.
    worker.Close();
    worker.SetGroupRequest(&task, 1, AVI_EVENT_KML_BY_GROUP);
    EXPECT_TRUE(worker.Start());
    EXPECT_FALSE(worker.IsDeviceOpen());
    worker.Close();
}

TEST(SourceBoxJobs, RequestWhileAThreadIsHeldIsIgnored) {
    JobCard jc(Recordings({0, 1}));
    CSourceBoxCtx worker(&jc.ctrl);
    worker.SetVolumePath(jc.VolumePath());
    GroupTaskEntry unlock = Task(0, 0, 1);
    worker.SetGroupRequest(&unlock, 1, AVI_EVENT_UNLOCK_BY_GROUP);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(jc.owner->WaitFor(WM_ENGINE_JOB_DONE, 10s));
    GroupTaskEntry del = Task(0, 0, 1);
    EXPECT_TRUE(worker.SetGroupRequest(&del, 1, AVI_EVENT_DELETE_BY_GROUP));
    // The request is still taken, but Start fails until Close lets go of the finished job's
    // thread.
    EXPECT_FALSE(worker.Start());  // the finished job's thread is still held
    worker.Close();
    // Only the unlock's end message arrives; the later delete never ran.
    EXPECT_EQ(jc.owner->Numbers(), (std::vector<uint32_t>{8025}));
    // After Close the job code is back to 0.
    EXPECT_EQ(worker.JobCode(), 0);
}

// The same delete as on the registered image, run through a loop device on the card image.
TEST(SourceBoxDelete, OnALoopDevice) {
    testutil::TempDir dir;
    const auto image = dir / "card.img";
    ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, Join(Recordings({0, 1, 2}), {"--locked", "1"}))
                     .isNull());
    const auto expected = dir / "expected.img";
    CopyImage(image, expected);
    const std::vector<uint8_t> zero(512, 0);
    // The expected image: slot 1's header sector is zeroed and pair 1's odd byte, at offset 2 * 1
    // + 1 = 3, is cleared.
    WriteBytes(expected, SlotAddress(1), zero.data(), zero.size());
    WriteBytes(expected, LockMapAddress() + 3, zero.data(), 1);
    {
        auto card = LoopJobCard::Attach(image);
        // A machine without a loop device skips the test and reports why attaching failed.
        if (!card) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        GroupTaskEntry task = Task(1, 1, 1);
        ASSERT_TRUE(card->Run(&task, 1, AVI_EVENT_DELETE_BY_GROUP));
        EXPECT_EQ(card->owner->Numbers(), (std::vector<uint32_t>{8026, 8025}));
    }
    // The loop card is destroyed at the end of the block above, before the image's content is
    // compared.
    EXPECT_EQ(ContentOf(image), ContentOf(expected));
}

}  // namespace
}  // namespace sourcebox_test
