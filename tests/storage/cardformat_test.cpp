// The format and the remove format on sparse card images and a real loop device, read back
// by outside tools (mtools for the PC volume and the player copy, fsck.fat for the whole-card
// volume) and by the card file system; cards that cannot be formatted keep every byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "common/FakeMachine.h"
#include "common/LoopDevice.h"
#include "common/TestFiles.h"
#include "common/TimeZone.h"
#include "platform/ProgramFolder.h"
#include "platform/VolumeControl.h"
#include "storage/CDiskSystem.h"
#include "storage/RecorderTime.h"
#include "storage/WDiskSystem.h"
#include "wdisksystem_cards.h"

namespace cardformat_test {
namespace {

using cardtest::k8GiBRootAddress;
using cardtest::k8GiBSectors;
using cardtest::k8GiBSlots;
using platform::VolumeAction;
using testutil::RunCommand;

// Progress reports of the command under test, by the user value it was given.
std::mutex g_progressMutex;
std::vector<uint32_t> g_progress;

void RecordProgress(uint32_t user, uint32_t percent) {
    ASSERT_EQ(user, 0xC0FFEEu);
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_progress.push_back(percent);
}

std::vector<uint32_t> TakeProgress() {
    std::lock_guard<std::mutex> lock(g_progressMutex);
    return std::exchange(g_progress, {});
}

std::vector<VolumeAction> VolumeActions() {
    std::vector<VolumeAction> actions;
    for (const platform::VolumeEvent& e : platform::RecordedVolumeEvents()) actions.push_back(e.action);
    return actions;
}

using testutil::ScopedTimeZone;

bool HaveTools() { return testutil::HaveProgram("mdir") && testutil::HaveProgram("fsck.fat"); }

// mtools on the PC volume, which starts at sector 4 of the card.
testutil::CommandResult Mtools(const std::string& tool, const std::filesystem::path& image,
                               std::vector<std::string> args) {
    std::vector<std::string> argv{"env", "MTOOLS_SKIP_CHECK=1", tool, "-i", image.string() + "@@2048"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, true);
}

class CardFormat : public testing::Test {
protected:
    void SetUp() override {
        TakeProgress();
        platform::ClearRecordedVolumeEvents();
    }
    bool Format(const std::string& drive, int* status, const platform::CatalogDisk* chosen = nullptr) {
        const std::vector<uint8_t> t = card::BuildCardTemplate();
        return m_cmd.FormatCard(drive, t.data(), static_cast<uint32_t>(t.size()), RecordProgress, 0xC0FFEE,
                                status, chosen);
    }
    // What a freshly formatted 8 GiB card must show, whatever it held before.
    void ExpectFormatted8GiBCard(const std::filesystem::path& image, char letter) {
        // The card file system opens it with 59 slots, none holding a recording or locked.
        WDiskSystem disk;
        ASSERT_EQ(disk.Init(static_cast<char16_t>(letter)), WDiskSystem::kInitOk);
        EXPECT_EQ(disk.RootAddress(), k8GiBRootAddress);
        const std::vector<DirFileEntry> entries = disk.GetFileEntries();
        ASSERT_EQ(entries.size(), k8GiBSlots);
        for (const DirFileEntry& e : entries) {
            EXPECT_EQ(e.attribute, 0) << card::EntryFileName(e);
            WDiskFileIO file(&disk);
            ASSERT_TRUE(file.Open(card::EntryFileName(e), "rb"));
            card::Sector first{};
            ASSERT_EQ(file.Read(first.data(), first.size()), 512);
            EXPECT_FALSE(card::SlotHoldsRecording(first)) << card::EntryFileName(e);
        }
        disk.Close();

        const card::Sector size = cardtest::ReadSector(image, k8GiBRootAddress + 17 * 512);
        EXPECT_EQ(uint32_t{card::FromSector<card::SizeSector>(size).volumeSourceSectors}, k8GiBSectors - 0x100000);
        for (uint64_t staging : {card::kStagingAreaA, card::kStagingAreaB})
            EXPECT_EQ(cardtest::ReadSector(image, staging), card::BuildStagingMarker());
        const auto mbr = card::FromSector<card::MasterBootRecord>(cardtest::ReadSector(image, 0));
        EXPECT_EQ(uint32_t{mbr.partitions[0].sectorCount}, k8GiBSectors - 4);

        if (!HaveTools()) return;
        // The PC volume lists the player under its long name, and its chain gives back the
        // running program byte for byte.
        const testutil::CommandResult listing = Mtools("mdir", image, {"::/"});
        EXPECT_EQ(listing.exitCode, 0) << listing.output;
        EXPECT_NE(listing.output.find("DI_VERO"), std::string::npos) << listing.output;
        EXPECT_NE(listing.output.find("KIVPLA~1 EXE"), std::string::npos) << listing.output;
        EXPECT_NE(listing.output.find("KivPlayer.exe"), std::string::npos) << listing.output;
        const std::filesystem::path copy = m_dir / "player.copy";
        ASSERT_EQ(Mtools("mcopy", image, {"::/KivPlayer.exe", copy.string()}).exitCode, 0);
        std::vector<uint8_t> program = testutil::ReadAll(platform::ProgramFile());
        program.resize((program.size() + 511) / 512 * 512, 0);
        EXPECT_TRUE(testutil::ReadAll(copy) == program) << "player copy differs from the program";
    }

    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
    CDiskSystem m_cmd;
};

// Progress of a format of a card with n slots: 5, then one report per slot cleared, then 100.
std::vector<uint32_t> FormatProgress(uint32_t slotCount) {
    std::vector<uint32_t> expected{5};
    double x = 5.0;
    for (uint32_t i = 0; i < slotCount; ++i, x += 93.0 / slotCount) expected.push_back(static_cast<uint32_t>(x));
    expected.push_back(100);
    return expected;
}

TEST_F(CardFormat, RecordedCardBecomesAFreshRecorderCardWithThePlayer) {
    // A card that was used: recordings, locks, a password and a time zone of its own.
    cardtest::MakeCard(m_image, k8GiBSectors,
                       {"--recording", "0", "--recording", "33", "--locked", "33", "--password", "secret",
                        "--timezone", "5", "--player-size", "70000"});
    cardtest::ImageCard card(m_image);
    ScopedTimeZone tz("<-02>2");
    int status = 99;
    ASSERT_TRUE(Format(card.Drive(), &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m_cmd.SlotCount(), k8GiBSlots);

    const std::vector<uint32_t> expected = FormatProgress(k8GiBSlots);
    EXPECT_EQ(TakeProgress(), expected);
    EXPECT_EQ(expected[1], 5u);
    EXPECT_EQ(expected[2], 6u);
    EXPECT_EQ(expected[3], 8u);
    EXPECT_EQ(expected[expected.size() - 2], 96u);
    EXPECT_EQ(VolumeActions(),
              (std::vector{VolumeAction::kDismount, VolumeAction::kRereadPartitions, VolumeAction::kEject}));

    // The settings sector is new: no password, the PC's time zone.
    const auto settings =
        card::FromSector<card::SettingsSector>(cardtest::ReadSector(m_image, k8GiBRootAddress + 18 * 512));
    EXPECT_EQ(settings.passwordDigest[0], 0);
    EXPECT_EQ(settings.timeZoneMark, 'U');
    EXPECT_EQ(static_cast<uint8_t>(settings.timeZoneHours), 254);
    ExpectFormatted8GiBCard(m_image, card.Letter());
}

TEST_F(CardFormat, BlankLoopDeviceFormatsLikeAnImage) {
    ASSERT_TRUE(testutil::MakeSparseFile(m_image, k8GiBSectors * 512));
    {
        auto loop = cardtest::LoopCard::Attach(m_image);
        if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        ASSERT_NE(loop->Letter(), 0) << "loop card not in the catalog";
        int status = 99;
        ASSERT_TRUE(Format(loop->Drive(), &status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(TakeProgress(), FormatProgress(k8GiBSlots));
        WDiskSystem disk;
        ASSERT_EQ(disk.Init(static_cast<char16_t>(loop->Letter())), WDiskSystem::kInitOk);
        EXPECT_EQ(disk.GetFileEntries().size(), k8GiBSlots);
    }
    cardtest::ImageCard card(m_image);
    ExpectFormatted8GiBCard(m_image, card.Letter());
}

// The disk behind a letter is looked at again when the format writes: a loop card that the
// system took into use after it was listed (its volume now holds /home, or it is now swap), or
// whose device now holds another medium (its size changed), or whose node opens another device
// than the one listed, is not written and nothing of it is unmounted; the format fails as for
// a disk that is not there.
// The format writes the disk the user chose or none: another medium put in behind the same
// node while the question was up (a loop device set up anew on another file: the same name,
// device number and size, a new diskseq) keeps the letter, but is not the disk chosen.
TEST_F(CardFormat, ADiskArrivingBetweenTheChoiceAndTheFormatIsRefused) {
    const std::filesystem::path chosenImage = m_dir / "chosen.img", arrivedImage = m_dir / "arrived.img";
    cardtest::MakeStick(chosenImage, k8GiBSectors);
    ASSERT_FALSE(cardtest::MakeCard(arrivedImage, k8GiBSectors, {"--recording", "0"}).isNull());
    auto loop = testutil::LoopDevice::Attach(chosenImage, {});
    if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    platform::SetDefaultDriveCatalog(
        std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::SystemDevices({loop->KernelName()})));
    const auto volumes = platform::DefaultDriveCatalog()->Volumes();
    ASSERT_EQ(volumes.size(), 1u);
    const char letter = volumes[0].letter;
    const std::optional<platform::CatalogDisk> chosen = platform::DefaultDriveCatalog()->DiskOfLetter(letter);
    ASSERT_TRUE(chosen);

    ASSERT_EQ(RunCommand({"losetup", "-d", loop->Node().string()}).exitCode, 0);
    if (RunCommand({"losetup", loop->Node().string(), arrivedImage.string()}).exitCode != 0) {
        // The node is another process's now: it is not ours to detach.
        static testutil::LoopDevice* const given = loop.release();
        GTEST_SKIP() << "another process took " << given->Node() << " meanwhile";
    }
    const auto arrived = platform::DefaultDriveCatalog()->DiskOfLetter(letter);
    ASSERT_TRUE(arrived);
    ASSERT_EQ(arrived->node, chosen->node);
    ASSERT_NE(arrived->diskSeq, chosen->diskSeq) << "the kernel numbers no media here";

    const cardtest::Fingerprint chosenBefore = cardtest::FingerprintOf(chosenImage);
    const cardtest::Fingerprint arrivedBefore = cardtest::FingerprintOf(arrivedImage);
    platform::ClearRecordedVolumeEvents();
    int status = 99;
    EXPECT_FALSE(Format(std::string(1, letter) + ":", &status, &*chosen));
    EXPECT_EQ(status, CDiskSystem::kStatusDriveFailed);
    EXPECT_TRUE(VolumeActions().empty());
    loop.reset();
    platform::SetDefaultDriveCatalog(nullptr);
    EXPECT_EQ(cardtest::FingerprintOf(chosenImage), chosenBefore);
    EXPECT_EQ(cardtest::FingerprintOf(arrivedImage), arrivedBefore) << "the disk that came was formatted";
}

TEST_F(CardFormat, ADiskThatChangedAfterItWasListedIsNotWritten) {
    // A fresh card behind a loop device of its own, with the two sectors a format writes first.
    struct LoopCard {
        std::unique_ptr<testutil::LoopDevice> loop;
        card::Sector mbr, recorder;
        // "major:minor" of the loop device.
        std::string Dev() const {
            std::ifstream in("/sys/block/" + loop->KernelName() + "/dev");
            std::string dev;
            in >> dev;
            return dev;
        }
    };
    const auto attach = [&] {
        cardtest::MakeCard(m_image, k8GiBSectors, {"--recording", "0", "--recording", "1"});
        LoopCard c{nullptr, cardtest::ReadSector(m_image, 0), cardtest::ReadSector(m_image, card::kRecorderVolumeStart)};
        c.loop = testutil::LoopDevice::Attach(m_image, {});
        return c;
    };
    const auto expectUnwritten = [&](LoopCard& c) {
        c.loop.reset();
        platform::SetDefaultDriveCatalog(nullptr);
        EXPECT_EQ(cardtest::ReadSector(m_image, 0), c.mbr);
        EXPECT_EQ(cardtest::ReadSector(m_image, card::kRecorderVolumeStart), c.recorder);
    };

    const struct {
        const char* what;
        std::function<std::string(const LoopCard&)> mountInfo, swaps;
        bool grow;
    } cases[] = {
        {"now holds /home",
         [](const LoopCard& c) { return "40 29 " + c.Dev() + " / /home rw - ext4 " + c.loop->Node().string() + " rw\n"; },
         nullptr, false},
        {"now swap", nullptr,
         [](const LoopCard& c) { return "Filename Type\n" + c.loop->Node().string() + " partition 8 0 -2\n"; },
         false},
        {"another medium behind the device", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopCard disk = attach();
        if (!disk.loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        platform::CatalogRoots roots = platform::CatalogRoots::SystemDevices({disk.loop->KernelName()});
        roots.mountInfo = m_dir / "mountinfo";
        roots.swaps = m_dir / "swaps";
        testutil::WriteTextFile(roots.mountInfo, "");
        testutil::WriteTextFile(roots.swaps, "");
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(roots));
        const auto volumes = platform::DefaultDriveCatalog()->Volumes();
        ASSERT_EQ(volumes.size(), 1u);
        const std::string drive = std::string(1, volumes[0].letter) + ":";

        if (c.mountInfo) testutil::WriteTextFile(roots.mountInfo, c.mountInfo(disk));
        if (c.swaps) testutil::WriteTextFile(roots.swaps, c.swaps(disk));
        if (c.grow) {
            std::filesystem::resize_file(m_image, (k8GiBSectors + 2048) * 512);
            ASSERT_EQ(RunCommand({"losetup", "-c", disk.loop->Node().string()}).exitCode, 0);
        }
        platform::ClearRecordedVolumeEvents();
        int status = 99;
        EXPECT_FALSE(Format(drive, &status));
        EXPECT_EQ(status, CDiskSystem::kStatusDriveFailed);
        EXPECT_TRUE(VolumeActions().empty());
        expectUnwritten(disk);
    }

    // The letter still names the disk as listed, but the node opened is another device than the
    // listing says, or one of another size: a listing gone stale between the look and the write.
    const struct {
        const char* what;
        bool otherNumber;
        uint64_t listedSectors;
    } stale[] = {
        {"node names another device", true, k8GiBSectors},
        {"node names a device of another size", false, k8GiBSectors + 2048},
    };
    for (const auto& c : stale) {
        SCOPED_TRACE(c.what);
        LoopCard disk = attach();
        if (!disk.loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        unsigned major = 0, minor = 0;
        ASSERT_EQ(std::sscanf(disk.Dev().c_str(), "%u:%u", &major, &minor), 2);
        testutil::FakeMachine machine;
        const unsigned listedMinor = c.otherNumber ? minor + 1 : minor;
        machine.Add({.name = "sdz", .dev = std::to_string(major) + ":" + std::to_string(listedMinor),
                     .sectors = c.listedSectors, .removable = "1", .deviceType = "0"});
        std::filesystem::remove(machine.Dev("sdz"));
        std::filesystem::create_symlink(disk.loop->Node(), machine.Dev("sdz"));
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(machine.Roots()));
        const auto volumes = platform::DefaultDriveCatalog()->Volumes();
        ASSERT_EQ(volumes.size(), 1u);
        const std::string drive = std::string(1, volumes[0].letter) + ":";

        platform::ClearRecordedVolumeEvents();
        EXPECT_FALSE(Format(drive, nullptr));
        EXPECT_TRUE(VolumeActions().empty());
        EXPECT_EQ(platform::DefaultDriveCatalog()->VolumeOfLetter(volumes[0].letter)->node, machine.Dev("sdz"));
        expectUnwritten(disk);
    }
}

TEST_F(CardFormat, RemoveFormatLeavesOneVolumeThatFsckAccepts) {
    cardtest::MakeCard(m_image, k8GiBSectors, {"--recording", "3", "--player-size", "5000"});
    cardtest::ImageCard card(m_image);
    ASSERT_TRUE(m_cmd.RemoveCardFormat(card.Drive(), RecordProgress, 0xC0FFEE));
    EXPECT_EQ(VolumeActions(), (std::vector{VolumeAction::kDismount, VolumeAction::kRereadPartitions}));

    const std::vector<uint32_t> progress = TakeProgress();
    ASSERT_GE(progress.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LT(progress[progress.size() - 3], 100u);
    EXPECT_EQ(progress[progress.size() - 2], 100u);
    EXPECT_EQ(progress.back(), 100u);

    const auto layout = card::ComputeWholeCardGeometry(k8GiBSectors).value;
    const card::Sector boot = cardtest::ReadSector(m_image, 0);
    EXPECT_EQ(boot, card::BuildVolumeBootSector(layout));
    EXPECT_EQ(cardtest::ReadSector(m_image, 6 * 512), boot);
    EXPECT_EQ(card::RecorderVolumeType(boot), card::VolumeType::Fat32);

    if (!HaveTools()) GTEST_SKIP() << "mtools or dosfstools missing";
    const testutil::CommandResult fsck = RunCommand({"fsck.fat", "-n", m_image.string()}, true);
    EXPECT_NE(fsck.output.find("0 files, 1/"), std::string::npos) << fsck.output;
    EXPECT_TRUE(cardtest::UnexpectedFsckLines(fsck.output).empty()) << fsck.output;
    const testutil::CommandResult listing =
        RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", m_image.string(), "::/"}, true);
    EXPECT_NE(listing.output.find("No files"), std::string::npos) << listing.output;
}

TEST_F(CardFormat, CardsThatCannotBeFormattedKeepEveryByte) {
    struct Refused {
        const char* name;
        uint64_t sectors;
        bool removeFormat;
        int status;
    };
    const Refused cases[] = {
        {"2 GiB card", 0x400000, false, CDiskSystem::kStatusSmallCard},
        {"64 GiB card", 0x8000000, false, 0},
        {"64 GiB card, remove format", 0x8000000, true, 0},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sectors <= 0x4100000) {
            cardtest::MakeCard(m_image, c.sectors, {"--recording", "1", "--password", "x"});
        } else {
            // Too large for the recorder's layout: a plain card with some data on it.
            ASSERT_TRUE(testutil::MakeSparseFile(m_image, c.sectors * 512));
            cardtest::WriteText(m_image, 0, std::string(4096, 'M'));
            cardtest::WriteText(m_image, 0x20000000, std::string(4096, 'R'));
            cardtest::WriteText(m_image, c.sectors * 512 - 4096, std::string(4096, 'E'));
        }
        cardtest::ImageCard card(m_image);
        const cardtest::Fingerprint before = cardtest::FingerprintOf(m_image);
        platform::ClearRecordedVolumeEvents();
        int status = 99;
        if (c.removeFormat) {
            EXPECT_FALSE(m_cmd.RemoveCardFormat(card.Drive(), RecordProgress, 0xC0FFEE));
        } else {
            EXPECT_FALSE(Format(card.Drive(), &status));
            EXPECT_EQ(status, c.status);
        }
        EXPECT_TRUE(cardtest::FingerprintOf(m_image) == before) << "the card changed";
        EXPECT_TRUE(VolumeActions().empty()) << "the card was let go of for nothing";
        EXPECT_TRUE(TakeProgress().empty());
    }
}

TEST_F(CardFormat, UnknownDriveFailsWithMinusOne) {
    cardtest::MakeCard(m_image, k8GiBSectors);
    cardtest::ImageCard card(m_image);
    for (const char* drive : {"Q:", "", "1:"}) {
        int status = 99;
        EXPECT_FALSE(Format(drive, &status)) << drive;
        EXPECT_EQ(status, CDiskSystem::kStatusDriveFailed) << drive;
        EXPECT_FALSE(m_cmd.RemoveCardFormat(drive, nullptr, 0)) << drive;
    }
}

TEST_F(CardFormat, WholeReservedAreaIsWrittenWhenItExceedsSixtyFourSectors) {
    // A card size whose recorder volume needs more than 64 reserved sectors.
    uint64_t sectors = k8GiBSectors;
    while (card::ComputeRecorderGeometry(sectors).value.reservedSectors <= 64) sectors += 0x8000;
    const card::VolumeLayout layout = card::ComputeRecorderGeometry(sectors).value;
    ASSERT_GT(layout.reservedSectors, 64);

    ASSERT_TRUE(testutil::MakeSparseFile(m_image, sectors * 512));
    cardtest::WriteText(m_image, card::kRecorderVolumeStart, std::string(layout.reservedSectors * 512, '\xAB'));
    cardtest::ImageCard card(m_image);
    int status = 99;
    ASSERT_TRUE(Format(card.Drive(), &status));

    const std::vector<uint8_t> written =
        cardtest::ReadBytes(m_image, card::kRecorderVolumeStart, layout.reservedSectors * 512u);
    EXPECT_TRUE(written == card::BuildReservedArea(layout)) << "reserved area not as laid out";
    const std::vector<uint8_t> fat = cardtest::ReadBytes(m_image, layout.FatAddress(0), 12);
    EXPECT_EQ(fat, (std::vector<uint8_t>{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST_F(CardFormat, FormatThatCannotWriteEverythingFails) {
    // The card image lives on a file system too small for the player copy: a write of the
    // format fails part way.
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    const std::filesystem::path small = m_dir / "small";
    std::filesystem::create_directory(small);
    if (RunCommand({"mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", small.string()}).exitCode != 0)
        GTEST_SKIP() << "no tmpfs mount here";
    {
        ASSERT_TRUE(testutil::MakeSparseFile(small / "card.img", k8GiBSectors * 512));
        cardtest::ImageCard card(small / "card.img");
        int status = 99;
        EXPECT_FALSE(Format(card.Drive(), &status));
        EXPECT_EQ(status, 0);
        const std::vector<uint32_t> progress = TakeProgress();
        EXPECT_TRUE(std::find(progress.begin(), progress.end(), 100u) == progress.end());
    }
    RunCommand({"umount", small.string()});
}

TEST(UTCOffset, WholeHoursOfLocalTimeMinusUTC) {
    struct Zone {
        const char* tz;
        int hours;
    };
    const Zone zones[] = {
        {"UTC0", 0}, {"<+08>-8", 8}, {"<-02>2", -2}, {"<+0530>-5:30", 5}, {"<-0930>9:30", -9}, {"<+14>-14", 14},
    };
    for (const Zone& z : zones) {
        ScopedTimeZone tz(z.tz);
        EXPECT_EQ(GetUTCOffsetHours(), z.hours) << z.tz;
    }
}

}  // namespace
}  // namespace cardformat_test
