// The drive catalog over a fixture /sys/block, /dev and mountinfo, and with image files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/FakeMachine.h"
#include "common/TestFiles.h"
#include "platform/DriveCatalog.h"
#include "platform/VolumeControl.h"

namespace drivecatalog_test {
namespace {

using platform::CatalogRoots;
using platform::DriveCatalog;
using platform::DriveType;
using platform::kNoDriveNumber;
using testutil::FakeMachine;

// A desktop with a fixed disk, an NVMe disk, a USB card reader with a card, an empty reader,
// an SD card in the laptop's slot, its soldered eMMC, a RAM disk, loop devices (one card
// image, one package image, one unused, one with no partitions), an optical drive and zram.
void BuildDesktop(FakeMachine& m) {
    m.Add({.name = "sda", .dev = "8:0", .sectors = 500118192, .removable = "0", .deviceType = "0",
           .parts = {{"sda1", "8:1"}, {"sda2", "8:2"}}});
    m.Add({.name = "nvme0n1", .dev = "259:0", .sectors = 1000215216, .parts = {{"nvme0n1p1", "259:1"}}});
    m.Add({.name = "sdb", .dev = "8:16", .sectors = 15523840, .removable = "1", .deviceType = "0",
           .parts = {{"sdb1", "8:17"}, {"sdb2", "8:18"}}});
    m.Add({.name = "sdc", .dev = "8:32", .sectors = 0, .removable = "1", .deviceType = "0"});
    m.Add({.name = "mmcblk0", .dev = "179:0", .sectors = 31116288, .deviceType = "SD",
           .parts = {{"mmcblk0p1", "179:1"}}});
    m.Add({.name = "mmcblk1", .dev = "179:8", .sectors = 61071360, .deviceType = "MMC",
           .parts = {{"mmcblk1p1", "179:9"}}});
    m.Add({.name = "mmcblk1boot0", .dev = "179:16", .sectors = 8192});
    m.Add({.name = "ram0", .dev = "1:0", .sectors = 131072});
    m.Add({.name = "loop0", .dev = "7:0", .sectors = 16777216, .loopAttached = true,
           .parts = {{"loop0p1", "259:5"}, {"loop0p2", "259:6"}}});
    m.Add({.name = "loop1", .dev = "7:1", .sectors = 110000, .ro = "1", .loopAttached = true});
    m.Add({.name = "loop2", .dev = "7:2", .sectors = 0});
    m.Add({.name = "loop10", .dev = "7:10", .sectors = 2048, .loopAttached = true});
    m.Add({.name = "sr0", .dev = "11:0", .sectors = 2097152, .removable = "1", .deviceType = "5"});
    m.Add({.name = "zram0", .dev = "252:0", .sectors = 8388608});
}

struct ExpectedVolume {
    char letter;
    const char* node;
    int number;
    int partition;
    DriveType type;
};

TEST(DriveCatalog, ListsCardVolumesInKernelNameOrderAndNeverAFixedDisk) {
    FakeMachine m;
    BuildDesktop(m);
    DriveCatalog catalog(m.Roots());

    const ExpectedVolume expected[] = {
        {'D', "loop0p1", 0, 1, DriveType::kRemovable}, {'E', "loop0p2", 0, 2, DriveType::kRemovable},
        {'F', "loop10", 1, 0, DriveType::kRemovable},  {'G', "mmcblk0p1", 2, 1, DriveType::kRemovable},
        {'H', "ram0", 3, 0, DriveType::kRamDisk},      {'I', "sdb1", 4, 1, DriveType::kRemovable},
        {'J', "sdb2", 4, 2, DriveType::kRemovable},
    };
    auto volumes = catalog.Volumes();
    ASSERT_EQ(volumes.size(), std::size(expected));
    for (size_t i = 0; i < volumes.size(); ++i) {
        SCOPED_TRACE(expected[i].node);
        EXPECT_EQ(volumes[i].letter, expected[i].letter);
        EXPECT_EQ(volumes[i].node, m.Dev(expected[i].node));
        EXPECT_EQ(volumes[i].number, expected[i].number);
        EXPECT_EQ(volumes[i].partition, expected[i].partition);
        EXPECT_EQ(volumes[i].type, expected[i].type);
    }

    std::vector<std::string> disks;
    for (const auto& d : catalog.Disks()) disks.push_back(d.kernelName);
    EXPECT_EQ(disks, (std::vector<std::string>{"loop0", "loop10", "mmcblk0", "ram0", "sdb"}));
    EXPECT_EQ(catalog.DiskOfNumber(4)->sizeBytes, 15523840ull * 512);
}

TEST(DriveCatalog, LooksUpLettersAndNumbers) {
    FakeMachine m;
    BuildDesktop(m);
    DriveCatalog catalog(m.Roots());

    auto volume = catalog.VolumeOfLetter('i');  // letters are taken in either case
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->node, m.Dev("sdb1"));
    EXPECT_EQ(volume->number, 4);
    EXPECT_EQ(volume->partition, 1);

    auto disk = catalog.DiskOfLetter('J');
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->node, m.Dev("sdb"));
    EXPECT_EQ(catalog.DiskOfNumber(2)->node, m.Dev("mmcblk0"));

    for (char letter : {'A', 'C', 'K', 'Z', '?'}) EXPECT_FALSE(catalog.VolumeOfLetter(letter)) << letter;
    for (int number : {-1, 5, 9, 10, 100}) EXPECT_FALSE(catalog.DiskOfNumber(number)) << number;
}

TEST(DriveCatalog, NumbersAndLettersStayWithTheirDisksWhileOthersComeAndGo) {
    FakeMachine m;
    BuildDesktop(m);
    DriveCatalog catalog(m.Roots());
    ASSERT_EQ(catalog.DiskOfLetter('I')->kernelName, "sdb");

    // A card that sorts first arrives: it takes the free number, not sdb's.
    m.Add({.name = "loop5", .dev = "7:5", .sectors = 4096, .loopAttached = true});
    EXPECT_EQ(catalog.DiskOfNumber(4)->kernelName, "sdb");
    EXPECT_EQ(catalog.VolumeOfLetter('I')->node, m.Dev("sdb1"));
    ASSERT_TRUE(catalog.DiskOfNumber(5));
    EXPECT_EQ(catalog.DiskOfNumber(5)->kernelName, "loop5");
    EXPECT_EQ(catalog.DiskOfNumber(5)->volumes.at(0).letter, 'K');

    // A card that goes keeps its number and letters: the next card takes ones never handed out,
    // so D: never names another disk than the one seen behind it, and the card gets them back.
    m.Remove("loop0");
    EXPECT_FALSE(catalog.DiskOfNumber(0));
    EXPECT_FALSE(catalog.VolumeOfLetter('D'));
    m.Add({.name = "sdd", .dev = "8:48", .sectors = 4096, .removable = "1", .parts = {{"sdd1", "8:49"}}});
    EXPECT_FALSE(catalog.DiskOfNumber(0));
    EXPECT_FALSE(catalog.VolumeOfLetter('D'));
    EXPECT_EQ(catalog.DiskOfNumber(6)->kernelName, "sdd");
    EXPECT_EQ(catalog.VolumeOfLetter('L')->node, m.Dev("sdd1"));
    EXPECT_EQ(catalog.DiskOfNumber(4)->kernelName, "sdb");
    m.Add({.name = "loop0", .dev = "7:0", .sectors = 16777216, .loopAttached = true,
           .parts = {{"loop0p1", "259:5"}, {"loop0p2", "259:6"}}});
    EXPECT_EQ(catalog.DiskOfNumber(0)->kernelName, "loop0");
    EXPECT_EQ(catalog.VolumeOfLetter('E')->node, m.Dev("loop0p2"));

    // Another file behind the same loop device is another disk: it does not inherit the letters.
    m.Remove("loop10");
    m.Add({.name = "loop10", .dev = "7:10", .sectors = 4096, .loopAttached = true});
    EXPECT_FALSE(catalog.VolumeOfLetter('F'));
    EXPECT_EQ(catalog.DiskOfNumber(7)->kernelName, "loop10");
}

TEST(DriveCatalog, WhenEveryLetterWasHandedOutANewDiskTakesTheLowestFree) {
    // Eight disks with 23 partitions between them: sdb's are G, H and I.
    FakeMachine m;
    for (int i = 0; i < 8; ++i) {
        const std::string name = std::string("sd") + static_cast<char>('a' + i);
        std::vector<std::pair<std::string, std::string>> parts;
        for (int p = 1; p <= (i < 7 ? 3 : 2); ++p)
            parts.emplace_back(name + std::to_string(p), "8:" + std::to_string(16 * i + p));
        m.Add({.name = name, .dev = "8:" + std::to_string(16 * i), .sectors = 4096, .removable = "1", .parts = parts});
    }
    DriveCatalog catalog(m.Roots());
    ASSERT_EQ(catalog.VolumeOfLetter('Z')->node, m.Dev("sdh2"));
    m.Remove("sdb");
    m.Add({.name = "sdx", .dev = "8:240", .sectors = 4096, .removable = "1"});
    EXPECT_EQ(catalog.VolumeOfLetter('G')->node, m.Dev("sdx"));
}

// One disk of each kind, used by the system or not: only disks the system does not live on
// are offered, whatever their removable flag says, and nothing can unmount one of the others.
TEST(DriveCatalog, DisksTheSystemUsesAreNeverOffered) {
    struct Case {
        const char* what;
        testutil::DiskSpec disk;
        const char* mountInfo;
        const char* swaps;
        bool listed;
    };
    const testutil::DiskSpec usb{.name = "sdb", .dev = "8:16", .sectors = 976773168, .removable = "1",
                                 .deviceType = "0", .parts = {{"sdb1", "8:17"}, {"sdb2", "8:18"}}};
    const testutil::DiskSpec loop{.name = "loop0", .dev = "7:0", .sectors = 4194304, .loopAttached = true,
                                  .parts = {{"loop0p1", "259:0"}}};
    const testutil::DiskSpec loopWhole{.name = "loop1", .dev = "7:1", .sectors = 4194304, .loopAttached = true};
    const testutil::DiskSpec mmc{.name = "mmcblk0", .dev = "179:0", .sectors = 62333952, .deviceType = "SD",
                                 .parts = {{"mmcblk0p1", "179:1"}, {"mmcblk0p2", "179:2"}}};
    auto held = [](testutil::DiskSpec d, std::string name) {
        d.held = {std::move(name)};
        return d;
    };
    const char* header = "Filename Type Size Used Priority\n";
    const Case cases[] = {
        {"usb card, not mounted", usb, "", "", true},
        {"usb card on /media", usb, "40 29 8:17 / /media/user/CARD rw - vfat /dev/sdb1 rw\n", "", true},
        {"usb card on /run/media", usb, "40 29 8:18 / /run/media/user/B rw - exfat /dev/sdb2 rw\n", "", true},
        {"usb disk on /home", usb, "40 29 8:17 / /home rw - ext4 /dev/sdb1 rw\n", "", false},
        {"usb disk on /var/", usb, "40 29 8:18 / /var/ rw - ext4 /dev/sdb2 rw\n", "", false},
        {"usb disk on /usr, btrfs", usb, "40 29 0:45 / /usr rw - btrfs /dev/sdb2 rw\n", "", false},
        {"usb disk swap", usb, "", "/dev/sdb2 partition 8388604 0 -2\n", false},
        {"usb disk in lvm", held(usb, "sdb2"), "", "", false},
        {"usb disk in md", held(usb, "sdb"), "", "", false},
        {"loop on /mnt/vm", loop, "40 29 259:0 / /mnt/vm rw - ext4 /dev/loop0p1 rw\n", "", true},
        {"loop as root", loop, "29 1 259:0 / / rw - ext4 /dev/loop0p1 rw\n", "", false},
        {"loop swap, whole disk", loopWhole, "", "/dev/loop1 partition 2097148 0 -2\n", false},
        {"loop under dm-crypt", held(loopWhole, "loop1"), "", "", false},
        {"sd card on /media", mmc, "42 29 179:1 / /media/user/sd rw - vfat /dev/mmcblk0p1 rw\n", "", true},
        {"sd card holding /boot", mmc, "42 29 179:1 / /boot rw - vfat /dev/mmcblk0p1 rw\n", "", false},
        {"sd card holding /", mmc,
         "29 1 179:2 / / rw - ext4 /dev/mmcblk0p2 rw\n42 29 179:1 / /boot/firmware rw - vfat /dev/mmcblk0p1 rw\n", "",
         false},
        {"sd card swap on another disk", mmc, "", "/dev/sda2 partition 8388604 0 -2\n", true},
        {"sd card holding /boot/efi", mmc, "42 29 179:1 / /boot/efi rw - vfat /dev/mmcblk0p1 rw\n", "", false},
        {"sd card on /boot/efi2", mmc, "42 29 179:1 / /boot/efi2 rw - vfat /dev/mmcblk0p1 rw\n", "", true},
        {"swap file on the system disk", mmc, "42 29 179:1 / /media/user/sd rw - vfat /dev/mmcblk0p1 rw\n",
         "/swapfile file 8388604 0 -2\n", true},
        {"swap file on the sd card", mmc, "42 29 179:1 / /media/user/sd rw - vfat /dev/mmcblk0p1 rw\n",
         "/media/user/sd/swapfile file 8388604 0 -2\n", false},
        {"swap file deep in the sd card, mounted with a space", mmc,
         "42 29 179:2 / /media/user/SD\\040CARD rw - ext4 /dev/mmcblk0p2 rw\n",
         "/media/user/SD\\040CARD/a/b/swap file 8388604 0 -2\n", false},
        {"swap file in a folder named like the card's mount", mmc,
         "42 29 179:1 / /media/user/sd rw - vfat /dev/mmcblk0p1 rw\n", "/media/user/sd2/swapfile file 8 0 -2\n", true},
        {"swap file under a mount of another disk inside the card's", mmc,
         "42 29 179:1 / /media/user/sd rw - vfat /dev/mmcblk0p1 rw\n"
         "43 42 8:1 / /media/user/sd/inner rw - ext4 /dev/sda1 rw\n",
         "/media/user/sd/inner/swapfile file 8 0 -2\n", true},
        {"swap file on the sd card mounted over another disk's", mmc,
         "42 29 8:1 / /mnt/s rw - ext4 /dev/sda1 rw\n43 29 179:1 / /mnt/s rw - vfat /dev/mmcblk0p1 rw\n",
         "/mnt/s/swapfile file 8 0 -2\n", false},
        {"swap file on a usb disk's btrfs", usb, "40 29 0:45 / /data rw - btrfs /dev/sdb2 rw\n",
         "/data/swap/swapfile file 8388604 0 -2\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        m.Add({.name = "sda", .dev = "8:0", .sectors = 500118192, .deviceType = "0", .parts = {{"sda1", "8:1"}}});
        m.Add(c.disk);
        m.MountInfo(std::string("29 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + c.mountInfo);
        m.Swaps(std::string(header) + c.swaps);
        DriveCatalog catalog(m.Roots());
        const auto disks = catalog.Disks();
        EXPECT_EQ(disks.size(), c.listed ? 1u : 0u);
        EXPECT_EQ(catalog.Volumes().size(), c.listed ? c.disk.parts.size() + c.disk.parts.empty() : 0u);
        if (c.listed) continue;
        platform::ClearRecordedVolumeEvents();
        EXPECT_EQ(platform::DismountDisk(catalog, 0), platform::RawError::kNotFound);
        EXPECT_TRUE(platform::RecordedVolumeEvents().empty());
    }
}

TEST(DriveCatalog, DescribesADiskByNameSizeModelAndLabel) {
    FakeMachine m;
    m.Add({.name = "sdb", .dev = "8:16", .sectors = 31116288, .removable = "1", .deviceType = "0",
           .parts = {{"sdb1", "8:17"}}, .model = "Generic SD/MMC  "});
    m.Add({.name = "loop3", .dev = "7:3", .sectors = 4096, .loopAttached = true});
    std::filesystem::create_directories(m.Dev("disk/by-label"));
    std::filesystem::create_symlink("../../sdb1", m.Dev("disk/by-label/CAR\\x20DISK"));
    DriveCatalog catalog(m.Roots());
    EXPECT_EQ(platform::DescribeLetter(catalog, 'E'), "sdb1, 15.9 GB, Generic SD/MMC, label CAR DISK");
    EXPECT_EQ(platform::DescribeLetter(catalog, 'd'), "loop3, 2.1 MB, loop3.img");
    EXPECT_EQ(platform::DescribeLetter(catalog, 'F'), "");
}

// Drive numbers stop at 9: a disk left without one has no letter either, so nothing is listed
// that no drive number could open.
TEST(DriveCatalog, GivesNumbersZeroToNineOnlyAndLettersOnlyToNumberedDisks) {
    FakeMachine m;
    for (int i = 0; i < 12; ++i)
        m.Add({.name = "ram" + std::to_string(i), .dev = "1:" + std::to_string(i), .sectors = 2048});
    DriveCatalog catalog(m.Roots());

    auto disks = catalog.Disks();
    ASSERT_EQ(disks.size(), 12u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(disks[i].number, i);
    for (int i = 10; i < 12; ++i) {
        EXPECT_EQ(disks[i].number, kNoDriveNumber);
        for (const auto& v : disks[i].volumes) EXPECT_EQ(v.letter, 0) << disks[i].kernelName;
    }
    const auto volumes = catalog.Volumes();
    ASSERT_EQ(volumes.size(), 10u);
    EXPECT_EQ(volumes.back().letter, 'M');
    for (const auto& v : volumes) EXPECT_NE(v.number, kNoDriveNumber) << v.kernelName;
    EXPECT_FALSE(catalog.VolumeOfLetter('N'));
    EXPECT_FALSE(catalog.VolumeOfLetter('O'));
}

// The disks that can be the recorder's card (over 2 GiB, its one partition from sector 4 to the
// end where the kernel shows partitions) are numbered before the others, however they sort: a
// card beside eleven sticks and small cards gets a number and a letter, and one that comes
// when all ten numbers are held takes one from a disk that cannot be the card.
TEST(DriveCatalog, DisksThatCanBeTheCardAreNumberedFirst) {
    constexpr uint64_t k8GiB = 16777216, k1GiB = 2097152;
    const auto addDisk = [](FakeMachine& m, const std::string& name, int minor, uint64_t sectors, uint64_t start) {
        const std::string part = name + "1";
        m.Add({.name = name, .dev = "8:" + std::to_string(minor), .sectors = sectors, .removable = "1",
               .deviceType = "0", .parts = {{part, "8:" + std::to_string(minor + 1)}}});
        const auto dir = m.Roots().sysBlock / name / part;
        testutil::WriteTextFile(dir / "start", std::to_string(start) + "\n");
        testutil::WriteTextFile(dir / "size", std::to_string(sectors - start) + "\n");
    };
    FakeMachine m;
    // sda to sdk: eight 8 GiB sticks from sector 2048, three 1 GiB cards of the recorder's shape.
    for (int i = 0; i < 11; ++i)
        addDisk(m, std::string("sd") + static_cast<char>('a' + i), 16 * i, i < 8 ? k8GiB : k1GiB, i < 8 ? 2048 : 4);
    addDisk(m, "sdl", 176, k8GiB, 4);  // the card, last in kernel-name order
    DriveCatalog catalog(m.Roots());

    const auto card = catalog.DiskOfLetter('D');
    ASSERT_TRUE(card);
    EXPECT_EQ(card->kernelName, "sdl");
    EXPECT_EQ(card->number, 0);
    EXPECT_TRUE(platform::HasCardShape(*card));
    ASSERT_TRUE(catalog.DiskOfNumber(0));
    EXPECT_EQ(catalog.DiskOfNumber(0)->node, m.Dev("sdl"));
    const auto volumes = catalog.Volumes();
    EXPECT_EQ(volumes.size(), 10u);
    // The sticks take the other numbers in their order; the last two cannot be opened, so
    // they are not listed.
    EXPECT_EQ(catalog.DiskOfNumber(9)->kernelName, "sdi");
    for (const auto& v : volumes) EXPECT_NE(v.kernelName, "sdj1");

    // A second card while all ten are held: it takes the number of the last disk that cannot
    // be the card; that one goes unlisted, and its letter does not pass to the card.
    const char stickLetter = catalog.DiskOfNumber(9)->volumes.at(0).letter;
    addDisk(m, "sdm", 192, k8GiB, 4);
    const auto second = catalog.DiskOfNumber(9);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kernelName, "sdm");
    EXPECT_NE(second->volumes.at(0).letter, 0);
    EXPECT_NE(second->volumes.at(0).letter, stickLetter);
    EXPECT_FALSE(catalog.VolumeOfLetter(stickLetter));
    EXPECT_EQ(catalog.DiskOfLetter('D')->kernelName, "sdl");
    for (const auto& d : catalog.Disks()) {
        if (d.kernelName == "sdi") {
            EXPECT_EQ(d.number, kNoDriveNumber);
        }
    }
}

// Every letter handed out, a card takes the number of a disk that cannot be the card, and in the
// same look a listed disk shows a new partition: that partition does not get the letter of the
// disk that went unlisted, which the user saw behind that disk until now.
TEST(DriveCatalog, LetterOfADiskLeftWithoutANumberPassesToNoOtherVolume) {
    const auto disk = [](const std::string& name, int minor, int partitions) {
        std::vector<std::pair<std::string, std::string>> parts;
        for (int p = 1; p <= partitions; ++p) parts.emplace_back(name + std::to_string(p), "8:" + std::to_string(minor + p));
        return testutil::DiskSpec{.name = name, .dev = "8:" + std::to_string(minor), .sectors = 4096, .removable = "1",
                                  .deviceType = "0", .parts = parts};
    };
    FakeMachine m;
    // sdc to sdj (numbers 0 to 7) and sdk with fourteen partitions (number 8) hold all 23 letters
    // but one; sdb, which sorts first, comes last and takes number 9 and the last letter.
    for (int i = 0; i < 8; ++i) m.Add(disk(std::string("sd") + static_cast<char>('c' + i), 32 + 16 * i, 1));
    m.Add(disk("sdk", 160, 14));
    DriveCatalog catalog(m.Roots());
    ASSERT_EQ(catalog.Volumes().size(), 22u);
    m.Add(disk("sdb", 16, 1));
    ASSERT_EQ(catalog.DiskOfNumber(9)->kernelName, "sdb");
    const char sdbLetter = catalog.DiskOfNumber(9)->volumes.at(0).letter;
    ASSERT_EQ(catalog.Volumes().size(), 23u);

    m.Remove("sdc");
    m.Add(disk("sdc", 32, 2));
    m.Add({.name = "sdz", .dev = "65:0", .sectors = 16777216, .removable = "1", .deviceType = "0",
           .parts = {{"sdz1", "65:1"}}});
    testutil::WriteTextFile(m.Roots().sysBlock / "sdz/sdz1/start", "4\n");
    testutil::WriteTextFile(m.Roots().sysBlock / "sdz/sdz1/size", "16777212\n");
    EXPECT_EQ(catalog.DiskOfNumber(9)->kernelName, "sdz");
    EXPECT_FALSE(catalog.VolumeOfLetter(sdbLetter)) << catalog.VolumeOfLetter(sdbLetter)->kernelName;
    EXPECT_EQ(catalog.DiskOfNumber(0)->kernelName, "sdc");
}

// Which disks the card shape takes, by what the kernel shows.
TEST(DriveCatalog, CardShapeIsTheRecordersSizeAndPartition) {
    constexpr uint64_t k8GiB = 16777216, k2GiB = 4194304;
    const auto disk = [](uint64_t sectors, bool scanned, std::vector<std::pair<uint64_t, uint64_t>> parts) {
        platform::CatalogDisk d;
        d.sizeBytes = sectors * 512;
        d.partitionsScanned = scanned;
        int n = 1;
        for (const auto& [start, count] : parts) {
            platform::CatalogVolume v;
            v.partition = n++;
            v.startSector = start;
            v.sectors = count;
            d.volumes.push_back(v);
        }
        return d;
    };
    const struct {
        const char* what;
        platform::CatalogDisk disk;
        bool shaped;
    } cases[] = {
        {"recorder card", disk(k8GiB, true, {{4, k8GiB - 4}}), true},
        {"stick", disk(k8GiB, true, {{2048, k8GiB - 2048}}), false},
        {"partition from 4 that ends early", disk(k8GiB, true, {{4, k8GiB - 2048}}), false},
        {"2 GiB card", disk(k2GiB, true, {{4, k2GiB - 4}}), false},
        {"no partition where the kernel reads the table", disk(k8GiB, true, {}), false},
        {"table not read", disk(k8GiB, false, {}), true},
        {"2 GiB, table not read", disk(k2GiB, false, {}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::HasCardShape(c.disk), c.shaped) << c.what;
}

// A read-only loop device is listed as a write-protected card where it can be one and nothing
// has it mounted; package images (small, or mounted) stay out.
TEST(DriveCatalog, ReadOnlyLoopDeviceIsListedOnlyAsAWriteProtectedCard) {
    const struct {
        const char* what;
        uint64_t sectors;
        const char* mountInfo;
        bool listed;
    } cases[] = {
        {"card image, not mounted", 16777216, "", true},
        {"package image", 110000, "", false},
        {"large package image, mounted", 16777216, "50 29 7:3 / /snap/big/1 ro - squashfs /dev/loop3 ro\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        m.Add({.name = "loop3", .dev = "7:3", .sectors = c.sectors, .ro = "1", .loopAttached = true});
        m.MountInfo(std::string("29 1 8:1 / / rw - ext4 /dev/sda1 rw\n") + c.mountInfo);
        DriveCatalog catalog(m.Roots());
        EXPECT_EQ(catalog.Volumes().size(), c.listed ? 1u : 0u);
    }
}

TEST(DriveCatalog, MountPointsOfADiskCoverItsPartitionsOnly) {
    FakeMachine m;
    BuildDesktop(m);
    m.MountInfo(
        "29 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 29 8:17 / /media/user/CAR\\040DISK rw,nosuid shared:20 - vfat /dev/sdb1 rw,fmask=0022\n"
        "41 29 8:17 /DCIM /mnt/bind rw - vfat /dev/sdb1 rw\n"
        "42 29 179:1 / /media/user/sd rw - exfat /dev/mmcblk0p1 rw\n"
        "43 29 0:55 / /run/user/1000 rw - tmpfs tmpfs rw\n");
    DriveCatalog catalog(m.Roots());

    using Points = std::vector<std::filesystem::path>;
    EXPECT_EQ(catalog.MountPointsOfDisk(4), (Points{"/media/user/CAR DISK", "/mnt/bind"}));
    EXPECT_EQ(catalog.MountPointsOfDisk(2), (Points{"/media/user/sd"}));
    EXPECT_EQ(catalog.MountPointsOfDisk(3), Points{});
    EXPECT_EQ(catalog.MountPointsOfDisk(7), Points{});
}

TEST(ParseMountInfo, DecodesFieldsAndSkipsLinesOfAnotherForm) {
    auto entries = platform::ParseMountInfo(
        "36 35 98:0 /mnt1 /mnt/a\\040b\\011c\\134d rw,noatime master:1 shared:2 - ext3 /dev/ro\\040ot rw\n"
        "garbage line\n"
        "37 35 x:y / /bad rw - ext4 /dev/sda1 rw\n"
        "38 35 8:17 / /no/separator rw vfat /dev/sdb1 rw\n"
        "\n"
        "39 35 8:18 / /m rw - vfat /dev/sdb2 rw");  // no newline at the end
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].major, 98u);
    EXPECT_EQ(entries[0].minor, 0u);
    EXPECT_EQ(entries[0].root, "/mnt1");
    EXPECT_EQ(entries[0].mountPoint, "/mnt/a b\tc\\d");
    EXPECT_EQ(entries[0].fsType, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/ro ot");
    EXPECT_EQ(entries[1].mountPoint, "/m");
    EXPECT_EQ(entries[1].minor, 18u);
}

TEST(DriveCatalog, RegisteredImagesStandAsRemovableCardsAfterTheDevices) {
    FakeMachine m;
    BuildDesktop(m);
    testutil::TempDir dir;
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "card.img", 1 << 20));
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "empty.img", 0));
    DriveCatalog catalog(m.Roots());
    {
        platform::ScopedCardImage card(dir / "card.img");
        platform::ScopedCardImage empty(dir / "empty.img");      // no medium: not listed
        platform::ScopedCardImage missing(dir / "missing.img");  // not listed
        auto disk = catalog.DiskOfImage(dir / "sub/../card.img");
        ASSERT_TRUE(disk);
        EXPECT_TRUE(disk->isImage);
        EXPECT_EQ(disk->number, 5);
        EXPECT_EQ(disk->sizeBytes, 1u << 20);
        ASSERT_EQ(disk->volumes.size(), 1u);
        EXPECT_EQ(disk->volumes[0].letter, 'K');
        EXPECT_EQ(disk->volumes[0].type, DriveType::kRemovable);
        EXPECT_EQ(catalog.VolumeOfLetter('K')->node, disk->node);
        EXPECT_EQ(catalog.Disks().size(), 6u);
        EXPECT_TRUE(catalog.MountPointsOfDisk(5).empty());
    }
    EXPECT_FALSE(catalog.DiskOfNumber(5));
    EXPECT_FALSE(catalog.VolumeOfLetter('K'));
}

TEST(DriveCatalog, ImagesAloneStartAtNumberZeroAndLetterD) {
    testutil::TempDir dir;
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "a.img", 4096));
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "b.img", 4096));
    platform::ScopedCardImage a(dir / "a.img");
    platform::ScopedCardImage b(dir / "b.img");
    DriveCatalog catalog(CatalogRoots::None());

    auto volumes = catalog.Volumes();
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].letter, 'D');
    EXPECT_EQ(volumes[0].number, 0);
    EXPECT_EQ(volumes[0].node, dir / "a.img");
    EXPECT_EQ(volumes[1].letter, 'E');
    EXPECT_EQ(volumes[1].number, 1);
}

TEST(DriveCatalog, PhysicalDriveOpensThroughTheDefaultCatalog) {
    testutil::TempDir dir;
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "card.img", 8192));
    platform::ScopedCardImage card(dir / "card.img");
    platform::SetDefaultDriveCatalog(std::make_shared<DriveCatalog>(CatalogRoots::None()));

    platform::RawDevice device;
    EXPECT_EQ(platform::OpenPhysicalDrive(device, 0, platform::RawAccess::kRead), platform::RawError::kNone);
    EXPECT_EQ(device.Node(), dir / "card.img");
    EXPECT_EQ(platform::OpenPhysicalDrive(device, 1, platform::RawAccess::kRead), platform::RawError::kNotFound);
    EXPECT_FALSE(device.IsOpen());
    platform::SetDefaultDriveCatalog(nullptr);
}

// A test process never sees the machine's disks: its default catalog holds its own images only,
// also after a fixture put its catalog back, and a catalog over the whole machine stops it.
TEST(DriveCatalogInTests, DefaultHoldsOnlyTheProcesssOwnImages) {
    testutil::TempDir dir;
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "card.img", 8192));
    platform::ScopedCardImage card(dir / "card.img");
    for (int round = 0; round < 2; ++round) {
        auto catalog = platform::DefaultDriveCatalog();
        EXPECT_TRUE(catalog->Roots().sysBlock.empty());
        auto disks = catalog->Disks();
        ASSERT_EQ(disks.size(), 1u);
        EXPECT_TRUE(disks[0].isImage);
        platform::SetDefaultDriveCatalog(nullptr);
    }
}

TEST(DriveCatalogInTestsDeathTest, TheMachinesDisksStopTheTestWithAMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(DriveCatalog catalog, "only the program may do");
    EXPECT_DEATH(DriveCatalog catalog(CatalogRoots::System()), "only the program may do");
    CatalogRoots viaLink = CatalogRoots::System();
    viaLink.sysBlock = "/sys/class/../block";
    EXPECT_DEATH(DriveCatalog catalog(viaLink), "only the program may do");
}

TEST(DriveCatalogInTests, SystemDevicesSeesOnlyTheDevicesNamed) {
    DriveCatalog none(CatalogRoots::SystemDevices({}));
    EXPECT_TRUE(none.Disks().empty());
    DriveCatalog unknown(CatalogRoots::SystemDevices({"loop-not-a-device"}));
    EXPECT_TRUE(unknown.Disks().empty());
}

}  // namespace
}  // namespace drivecatalog_test
