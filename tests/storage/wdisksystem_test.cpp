// The card file system on card images made by the recorder fixture: the status of every way a
// card can fail to open, the recordings and lock flags it lists, and recordings opened by
// name as extents of the card.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/Privileges.h"
#include "common/TraceCapture.h"
#include "storage/WDiskSystem.h"
#include "wdisksystem_cards.h"

namespace wdisksystem_test {
namespace {

using cardtest::ImageCard;
using cardtest::k8GiBRootAddress;
using cardtest::k8GiBSectors;
using cardtest::k8GiBSlots;
using testutil::Json;

// Gives an entry's name as "PICT0001.AVI", the form the listing tests compare against.
std::string NameOf(const DirFileEntry& e) { return card::EntryFileName(e); }

// Each test makes its own image in a fresh temporary folder and registers it as the only card.
// Members are destroyed in reverse order, so m_disk closes before the registration ends and before
// the folder goes.
class CardFileSystem : public testing::Test {
protected:
    // Makes the image (fixture arguments), registers it and returns its description.
    Json Make(std::vector<std::string> args = {}, uint64_t sectors = k8GiBSectors) {
        // The image must exist before ImageCard registers it. A second Make replaces the earlier
        // registration by resetting m_card.
        Json d = cardtest::MakeCard(m_image, sectors, std::move(args));
        m_card = std::make_unique<ImageCard>(m_image);
        return d;
    }
    // The drive letter the catalog gave the registered image, widened to what Init takes.
    char16_t Letter() const { return static_cast<char16_t>(m_card->Letter()); }

    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
    std::unique_ptr<ImageCard> m_card;
    WDiskSystem m_disk;
};

// ---- Init status -----------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    // Patches the freshly copied image before Init sees it. An empty lambda leaves the card
    // intact.
    std::function<void(const std::filesystem::path&)> damage;
    int status;
    // A text the trace must contain when Init fails, or nullptr when the case checks no trace.
    const char* trace;
};

TEST_F(CardFileSystem, InitGivesTheStatusOfWhatIsWrongWithTheCard) {
    using card::kRecorderVolumeStart;
    // Byte offset of the PC volume's boot sector in the image: the patches below write there, and
    // ReadSector reads it there, as a byte offset and not a sector number.
    const uint64_t pcBoot = 2048;
    const StatusCase cases[] = {
        {"recorder card", [](auto&) {}, WDiskSystem::kInitOk, nullptr},
        {"partition table unsigned", [](auto& p) { cardtest::WriteText(p, 510, std::string(2, '\0')); },
         WDiskSystem::kMbrUnreadable, "Load MBR failed"},
        {"PC boot sector unsigned", [&](auto& p) { cardtest::WriteText(p, pcBoot + 510, "AB"); },
         WDiskSystem::kVbrUnreadable, "Load VBR failed"},
        {"PC volume of no known type",
         [&](auto& p) { cardtest::WriteText(p, pcBoot + 54, "NTFS    "); },
         WDiskSystem::kVbrUnreadable, "Load VBR failed"},
        {"no boot sector at 0x20000000",
         [](auto& p) { cardtest::WriteText(p, kRecorderVolumeStart, std::string(512, '\0')); },
         WDiskSystem::kVbrUnreadable, "Load VBR failed"},
        {"recorder volume of no known type",
         [](auto& p) { cardtest::WriteText(p, kRecorderVolumeStart + 82, "EXFAT   "); },
         WDiskSystem::kVbrUnreadable, "Load VBR failed"},
        {"another maker's PC volume", [&](auto& p) { cardtest::WriteText(p, pcBoot + 3, "MSDOS5.0"); },
         WDiskSystem::kNotRecorderCard, "Not ZT Disk Format"},
        {"FAT32 PC volume labelled DOZE",
         [&](auto& p) {
             // Clearing the FAT12/16 type field and writing the FAT32 one makes the PC volume
             // FAT32. The label at offset 71 then decides: only "DOZE" passes, and the next case
             // fails with "NO NAME".
             cardtest::WriteText(p, pcBoot + 54, std::string(8, '\0'));
             cardtest::WriteText(p, pcBoot + 82, "FAT32   ");
             cardtest::WriteText(p, pcBoot + 71, "DOZE       ");
         },
         WDiskSystem::kInitOk, nullptr},
        {"FAT32 PC volume with another label",
         [&](auto& p) {
             cardtest::WriteText(p, pcBoot + 54, std::string(8, '\0'));
             cardtest::WriteText(p, pcBoot + 82, "FAT32   ");
             cardtest::WriteText(p, pcBoot + 71, "NO NAME    ");
         },
         WDiskSystem::kNotRecorderCard, "Not ZT Disk Format"},
        {"recorder FAT larger than readers take",
         [](auto& p) { cardtest::WriteValue<uint32_t>(p, kRecorderVolumeStart + 36, 0x100000); },
         WDiskSystem::kDirectoryUnreadable, "Get VBR Size 0"},
        {"card ends before the directory",
         [](auto& p) { std::filesystem::resize_file(p, kRecorderVolumeStart + 0x10000); },
         WDiskSystem::kDirectoryUnreadable, "Read File Entry Failed"},
    };
    // The fixture builds the card once. Each case starts from a sparse copy of it, so damage from
    // one case never carries into the next.
    const std::filesystem::path pristine = m_dir / "pristine.img";
    cardtest::MakeCard(pristine, k8GiBSectors);
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        cardtest::CopyImage(pristine, m_image);
        // The copy is registered before it is damaged. Registration does not depend on the card
        // being readable.
        m_card = std::make_unique<ImageCard>(m_image);
        c.damage(m_image);
        testutil::TraceCapture trace;
        // A failed Init must leave the disk neither open nor alive. A good one leaves it both, and
        // the two checks below test that.
        EXPECT_EQ(m_disk.Init(Letter()), c.status);
        EXPECT_EQ(m_disk.IsOpen(), c.status == WDiskSystem::kInitOk);
        EXPECT_EQ(m_disk.IsAlive(), c.status == WDiskSystem::kInitOk);
        if (c.trace) {
            EXPECT_TRUE(trace.Contains(c.trace));
        }
        // Closing and dropping the registration before the next CopyImage overwrites the same
        // file.
        m_disk.Close();
        m_card.reset();
    }
}

TEST_F(CardFileSystem, PcBootSectorWithoutItsSizeIsTakenFromSectorOne) {
    Make();
    const card::Sector boot = cardtest::ReadSector(m_image, 2048);
    // The 32-bit total-sector field of the PC boot sector is set to zero. The test name says Init
    // then takes the boot sector from sector 1, which is still empty here, so Init fails.
    cardtest::WriteValue<uint32_t>(m_image, 2048 + 32, 0);
    EXPECT_EQ(m_disk.Init(Letter()), WDiskSystem::kVbrUnreadable);  // sector 1 is empty
    // Puts the intact boot sector copy at byte 512 (sector 1). The second Init then succeeds
    // although the original still lacks its size.
    cardtest::WriteBytes(m_image, 512, boot.data(), boot.size());
    EXPECT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
}

TEST_F(CardFileSystem, UnknownLetterIsNoDrive) {
    Make();
    testutil::TraceCapture trace;
    // 'Q' is not the registered card's letter, so no drive is found. The status is kDriveNotFound
    // and not an open failure.
    EXPECT_EQ(m_disk.Init(u'Q'), WDiskSystem::kDriveNotFound);
    EXPECT_TRUE(trace.Contains("Open drive Q failed"));
    EXPECT_FALSE(m_disk.IsOpen());
}

TEST_F(CardFileSystem, CardTheUserMayReadButNotWriteNeedsMoreRights) {
    // Switching to another user needs root; elsewhere the test is skipped.
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    Make();
    cardtest::MakeReadOnlyForOthers(m_dir.path(), m_image);
    // The body runs in a child process, so giving up root there does not affect the rest of the
    // test run. Exit code 2 means the switch failed; 1 means a wrong status or a disk left open.
    EXPECT_EXIT(
        {
            if (!testutil::BecomeNobody()) _exit(2);
            WDiskSystem disk;
            _exit(disk.Init(Letter()) == WDiskSystem::kAccessDenied && !disk.IsOpen() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// ---- The recordings listed -------------------------------------------------------------------

TEST_F(CardFileSystem, FreshlyRecordedCardListsEverySlotInDirectoryOrder) {
    Make({"--recording", "0", "--recording", "58"});
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    // With the 8 GiB layout the root cluster starts at 0x200F8000 bytes.
    EXPECT_EQ(m_disk.RootAddress(), k8GiBRootAddress);
    const std::vector<DirFileEntry> entries = m_disk.GetFileEntries();
    ASSERT_EQ(entries.size(), k8GiBSlots);
    for (uint32_t i = 0; i < k8GiBSlots; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "PICT%04u.AVI", i + 1);
        EXPECT_EQ(NameOf(entries[i]), name);
        EXPECT_EQ(entries[i].reserved, i) << "list index";
        EXPECT_EQ(entries[i].attribute, 0) << "lock flags";
        // Slots are 4096 clusters apart, starting at cluster 3. Slot 1, for example, starts at
        // cluster 4099.
        EXPECT_EQ(entries[i].FirstCluster(), 3 + 4096 * i);
        EXPECT_EQ(entries[i].fileSize, card::kSlotSize);
    }
}

// Slots 3, 7 and 9 carry non-recording attributes and slot 5 is deleted, so 55 of the 59 entries
// are listed.
TEST_F(CardFileSystem, EntriesThatAreNoRecordingsArePassedOverAndLockPairsFollowTheList) {
    // Slot 3 is a directory; the lock pairs are numbered over the recording entries, so slot
    // 4's pair is pair 3. A deleted entry is not listed but keeps its number and pair.
    Make({"--attribute", "3=0x10", "--attribute", "7=0x30", "--attribute", "9=0xA0",
          "--deleted", "5", "--locked", "2=0x02", "--locked", "4=0x08", "--locked", "5=0x0A",
          "--lock-even", "4=0x5C", "--locked", "58=0x01"});
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    const std::vector<DirFileEntry> entries = m_disk.GetFileEntries();
    // 59 slots minus the three non-recordings and the deleted slot leaves 55.
    ASSERT_EQ(entries.size(), k8GiBSlots - 4);

    struct Expected {
        size_t position;
        const char* name;
        uint8_t number;
        uint8_t lockFlags;
        uint16_t lockEven;
        bool isProtected;
    };
    // Numbers run over the recordings: slot 4 gets 3 because directory slot 3 takes none, and slot
    // 6 gets 5 because deleted slot 5 keeps 4. The deleted slot's 0x0A flags show on no listed
    // entry. 0x02 and 0x08 count as protected; 0x01 does not.
    const Expected expected[] = {
        {2, "PICT0003.AVI", 2, 0x02, 0, true},     {3, "PICT0005.AVI", 3, 0x08, 0x5C, true},
        {4, "PICT0007.AVI", 5, 0, 0, false},       {5, "PICT0009.AVI", 6, 0, 0, false},
        {54, "PICT0059.AVI", 55, 0x01, 0, false},
    };
    for (const Expected& x : expected) {
        SCOPED_TRACE(x.name);
        const DirFileEntry& e = entries[x.position];
        EXPECT_EQ(NameOf(e), x.name);
        EXPECT_EQ(e.reserved, x.number);
        EXPECT_EQ(e.attribute, x.lockFlags);
        EXPECT_EQ(e.writeDate, x.lockEven);
        EXPECT_EQ(card::IsProtected(e.attribute), x.isProtected);
    }
    // From list position 4 on, every number is one ahead of its position. That is the single gap
    // left by the deleted slot's number.
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].reserved, i < 4 ? i : i + 1) << "a gap at the deleted entry only";
}

// A first byte 0 ends the directory: what follows it is not read, whatever it holds.
TEST_F(CardFileSystem, DirectoryEndsAtTheFirstEmptyName) {
    const Json d = Make({"--recording", "0", "--recording", "2"});
    // The root address is read from the fixture's description, not computed here.
    const uint64_t root = d["recorder"]["root_address"].unsignedInteger();
    // Directory entries are 32 bytes, so this zeroes the first name byte of entry 1. Entry 2's
    // recording behind it is not listed.
    cardtest::WriteValue<uint8_t>(m_image, root + 32 * 1, 0);
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    const std::vector<DirFileEntry> entries = m_disk.GetFileEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(NameOf(entries[0]), "PICT0001.AVI");
}

TEST_F(CardFileSystem, UnreadableLockMapLeavesEveryRecordingUnprotected) {
    // Two entries name files inside the directory's own cluster, before the lock map.
    const Json d = Make({"--locked", "0=0x0A", "--locked", "1=0x02", "--cluster", "0=2", "--size", "0=4096",
                         "--cluster", "1=2", "--size", "1=8192"});
    // The card ends right after the directory: the lock map behind it cannot be read, and the
    // other entries' slots lie past the card's end.
    std::filesystem::resize_file(m_image, d["recorder"]["root_address"].unsignedInteger() + card::kDirectoryBytes);
    testutil::TraceCapture trace;
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    EXPECT_TRUE(trace.Contains("Read Lock Map Failed"));
    const std::vector<DirFileEntry> entries = m_disk.GetFileEntries();
    ASSERT_EQ(entries.size(), 2u);
    for (const DirFileEntry& e : entries) {
        EXPECT_EQ(e.attribute, 0);
        EXPECT_EQ(e.writeDate, 0);
    }
}

TEST_F(CardFileSystem, ReloadSeesWhatJobsChangedOnTheCard) {
    const Json d = Make({"--locked", "4=0x02"});
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    ASSERT_EQ(m_disk.GetFileEntries()[4].attribute, 0x02);

    // The lock map holds two bytes per numbered entry, with the flags in the second byte. Entry
    // 4's flags are at offset 9; entry 10's are at offset 21.
    const uint64_t lockMap = d["recorder"]["lock_map_address"].unsignedInteger();
    cardtest::WriteValue<uint8_t>(m_image, lockMap + 2 * 4 + 1, 0);
    cardtest::WriteValue<uint8_t>(m_image, lockMap + 2 * 10 + 1, 0x08);
    // LoadFileEntry rereads both the directory and the lock map of the card already open, without
    // a new Init.
    ASSERT_EQ(m_disk.LoadFileEntry(), 0);
    const std::vector<DirFileEntry> entries = m_disk.GetFileEntries();
    EXPECT_EQ(entries[4].attribute, 0);
    EXPECT_EQ(entries[10].attribute, 0x08);
    EXPECT_EQ(entries.size(), k8GiBSlots);
}

TEST_F(CardFileSystem, FailedOpenLeavesNoListOfAnEarlierCard) {
    Make();
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    ASSERT_EQ(m_disk.GetFileEntries().size(), k8GiBSlots);
    // Another maker's OEM name in the PC boot sector makes the card fail as kNotRecorderCard.
    cardtest::WriteText(m_image, 2048 + 3, "MSDOS5.0");
    EXPECT_EQ(m_disk.Init(Letter()), WDiskSystem::kNotRecorderCard);
    // The failed Init drops the 59-entry list from the first open. No stale entries remain.
    EXPECT_TRUE(m_disk.GetFileEntries().empty());
}

// ---- Opening recordings ----------------------------------------------------------------------

TEST_F(CardFileSystem, RecordingsOpenByTheirBaseNameAsExtentsOfTheCard) {
    const Json d = Make({"--recording", "0:frames=2", "--recording", "6:frames=4", "--recording", "58"});
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);

    struct OpenCase {
        const char* name;
        int slot;
    };
    // Only the upper-case base name counts, and any extension is ignored: "PICT0007.XYZ" opens
    // slot 6. PICT0060 lies past the 59 slots and PICT0000 names none.
    const OpenCase cases[] = {
        {"PICT0001", 0}, {"PICT0007.AVI", 6}, {"PICT0007.XYZ", 6}, {"PICT0059", 58},
        {"PICT0060", -1}, {"PICT0000", -1}, {"PICT", -1}, {"", -1}, {"pict0001", -1},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        WDiskFileIO file(&m_disk);
        if (c.slot < 0) {
            EXPECT_FALSE(file.Open(c.name, "rb"));
            EXPECT_FALSE(file.IsOpen());
            continue;
        }
        ASSERT_TRUE(file.Open(c.name, "rb"));
        const Json& entry = d["entries"][static_cast<size_t>(c.slot)];
        EXPECT_EQ(file.Base(), entry["address"].unsignedInteger());
        // Base is the root address plus (cluster − 2) × 32768. For slot 6 the cluster is 24579, so
        // Base is 0x200F8000 + 24577 × 32768 = 0x50100000.
        EXPECT_EQ(file.Base(), k8GiBRootAddress + (3 + 4096ull * c.slot - 2) * 32768);
        EXPECT_EQ(file.Size(), card::kSlotSize);
        // Tell(2) answers the file's size here, while Tell(0) gives the position (see the read
        // loop below).
        EXPECT_EQ(file.Tell(2), static_cast<int64_t>(card::kSlotSize));
        char riff[4] = {};
        ASSERT_EQ(file.Read(riff, 4), 4);
        EXPECT_EQ(std::string(riff, 4), "RIFF");
        // Each open file is counted by the disk until Close takes it off.
        EXPECT_EQ(m_disk.OpenFileCount(), 1u);
        file.Close();
        EXPECT_EQ(m_disk.OpenFileCount(), 0u);
    }
}

TEST_F(CardFileSystem, NothingOpensWhileNoCardIsOpen) {
    Make();
    WDiskFileIO file(&m_disk);
    // Open fails both before the first Init and after Close.
    EXPECT_FALSE(file.Open("PICT0001", "rb"));
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    m_disk.Close();
    EXPECT_FALSE(file.Open("PICT0001", "rb"));
}

TEST_F(CardFileSystem, EntryPointingOutsideTheCardDoesNotOpen) {
    const Json d = Make();
    const uint64_t directory = d["recorder"]["root_address"].unsignedInteger();
    // Entry 1 claims cluster 0 (below the root cluster), entry 2 a cluster far past the card,
    // and the last entry a size that runs past the card's end.
    cardtest::WriteValue<uint16_t>(m_image, directory + 32 * 1 + 20, 0);
    // In a FAT directory entry, offsets 20 and 26 hold the high and low halves of the first
    // cluster, and offset 28 holds the size. Entry 1 thus points at cluster 0, and entry 2 at
    // 0x00FF in the high half.
    cardtest::WriteValue<uint16_t>(m_image, directory + 32 * 1 + 26, 0);
    cardtest::WriteValue<uint16_t>(m_image, directory + 32 * 2 + 20, 0x00FF);
    cardtest::WriteValue<uint32_t>(m_image, directory + 32 * 58 + 28, 0xFFFFFFFF);
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    for (const char* name : {"PICT0002", "PICT0003", "PICT0059"}) {
        WDiskFileIO file(&m_disk);
        EXPECT_FALSE(file.Open(name, "rb")) << name;
    }
    WDiskFileIO intact(&m_disk);
    // Entry 3 is untouched and still opens, so only the broken entries were refused.
    EXPECT_TRUE(intact.Open("PICT0004", "rb"));
    EXPECT_EQ(m_disk.OpenFileCount(), 1u);
}

TEST_F(CardFileSystem, ClosingTheCardMarksItsFilesClosedWithoutTakingTheirHandles) {
    Make({"--recording", "0", "--recording", "1"});
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    WDiskFileIO first(&m_disk), second(&m_disk);
    ASSERT_TRUE(first.Open("PICT0001", "rb"));
    ASSERT_TRUE(second.Open("PICT0002", "rb"));
    ASSERT_EQ(m_disk.OpenFileCount(), 2u);

    m_disk.Close();
    EXPECT_FALSE(m_disk.IsOpen());
    EXPECT_FALSE(m_disk.IsAlive());
    // Close marks both files closed and resets the count. The file objects still exist, but their
    // reads return 0 and their seeks return −1.
    EXPECT_EQ(m_disk.OpenFileCount(), 0u);
    char buf[4];
    for (WDiskFileIO* f : {&first, &second}) {
        EXPECT_FALSE(f->IsOpen());
        EXPECT_EQ(f->Read(buf, 4), 0);
        EXPECT_EQ(f->Seek(0, 0), -1);
    }
    // The card opens again and a closed-out file object opens its recording anew.
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    // Closing an object the card has already closed out still returns 0. After that it can open a
    // different recording.
    EXPECT_EQ(first.Close(), 0);
    ASSERT_TRUE(first.Open("PICT0002", "rb"));
    ASSERT_EQ(first.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "RIFF");
    EXPECT_EQ(m_disk.OpenFileCount(), 1u);
}

// Descriptors the process holds.
size_t OpenDescriptors() {
    size_t n = 0;
    // Every entry in /proc/self/fd is one descriptor. The tests compare two counts taken the same
    // way, so what the listing itself holds cancels out.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(CardFileSystem, RecordingsShareOneHandleOnTheDrive) {
    Make({"--recording", "0", "--recording", "1", "--recording", "2"});
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    const size_t before = OpenDescriptors();
    {
        WDiskFileIO files[3] = {WDiskFileIO(&m_disk), WDiskFileIO(&m_disk), WDiskFileIO(&m_disk)};
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(files[i].Open("PICT000" + std::to_string(i + 1), "rb"));
        // Three open recordings add one descriptor between them: the handle they share on the
        // drive.
        EXPECT_EQ(OpenDescriptors(), before + 1);
        // Each reads its own extent at its own position.
        for (int i = 2; i >= 0; --i) {
            char riff[4] = {};
            ASSERT_EQ(files[i].Seek(0, 0), 0);
            ASSERT_EQ(files[i].Read(riff, 4), 4);
            EXPECT_EQ(std::string(riff, 4), "RIFF");
            EXPECT_EQ(files[i].Tell(0), 4);
        }
        EXPECT_NE(files[0].Base(), files[1].Base());
    }
    m_disk.Close();
    // Close of the card releases the shared handle, even though the file objects were destroyed
    // before it.
    EXPECT_EQ(OpenDescriptors(), before) << "the shared handle outlived the card";
}

TEST_F(CardFileSystem, RecordingOpensOnlyWhileItsCardIsInTheReader) {
    Make({"--recording", "0", "--recording", "1"});
    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    WDiskFileIO first(&m_disk);
    ASSERT_TRUE(first.Open("PICT0001", "rb"));
    const std::filesystem::path kept = m_dir / "pulled.img";
    // Renaming the image makes the registered card vanish, as if pulled. A new open then fails,
    // although the first file is still open.
    std::filesystem::rename(m_image, kept);  // pulled
    WDiskFileIO second(&m_disk);
    EXPECT_FALSE(second.Open("PICT0002", "rb"));

    // A card in the reader again, changed meanwhile (a new file under the image's name): a
    // recording opened now reads the card as it is.
    cardtest::CopyImage(kept, m_image);
    // The copy is a new file under the old name. "BACK" at 64 KiB into PICT0001 tells the new
    // card's content apart from the kept one.
    cardtest::WriteText(m_image, first.Base() + 64 * 1024, "BACK");
    WDiskFileIO again(&m_disk);
    ASSERT_TRUE(again.Open("PICT0001", "rb"));
    char text[4] = {};
    // Seek returns the new position, here 65536.
    ASSERT_EQ(again.Seek(64 * 1024, 0), 64 * 1024);
    ASSERT_EQ(again.Read(text, 4), 4);
    EXPECT_EQ(std::string(text, 4), "BACK");
}

TEST_F(CardFileSystem, OpeningASecondCardClosesTheFirstWithItsFilesAndMonitor) {
    Make({"--recording", "0"});
    const std::filesystem::path other = m_dir / "other.img";
    // A second card of another size. Its slot count is checked below to differ from the 8 GiB
    // card's 59.
    const Json otherCard = cardtest::MakeCard(other, 0x1400000);
    // Registering the second image gives it its own letter and physical drive number in the
    // catalog.
    platform::ScopedCardImage second(other);
    const auto disk = platform::DefaultDriveCatalog()->DiskOfImage(other);
    ASSERT_TRUE(disk);

    ASSERT_EQ(m_disk.Init(Letter()), WDiskSystem::kInitOk);
    WDiskFileIO file(&m_disk);
    ASSERT_TRUE(file.Open("PICT0001", "rb"));
    // Init on the second card's letter closes the first card: its open file is marked closed and
    // its count returns to 0.
    ASSERT_EQ(m_disk.Init(static_cast<char16_t>(disk->volumes.front().letter)), WDiskSystem::kInitOk);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(m_disk.OpenFileCount(), 0u);
    EXPECT_EQ(m_disk.PhysicalDrive(), disk->number);
    EXPECT_TRUE(m_disk.IsAlive());
    // The entry list now comes from the second card, checked against its described slot count.
    EXPECT_EQ(m_disk.GetFileEntries().size(), otherCard["recorder"]["slots"].unsignedInteger());
    EXPECT_NE(otherCard["recorder"]["slots"].unsignedInteger(), k8GiBSlots);
}

}  // namespace
}  // namespace wdisksystem_test
