// Dismount, partition-table re-read and eject: recorded no-ops on images, real on loop disks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "common/LoopDevice.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/DriveCatalog.h"
#include "platform/VolumeControl.h"

namespace volumecontrol_test {
namespace {

using platform::CatalogRoots;
using platform::DriveCatalog;
using platform::RawError;
using platform::VolumeAction;

// Compares each parsed mountinfo entry's mount point exactly with point. A point whose name
// mountinfo escapes, such as one with a space, matches only if ParseMountInfo hands it back
// unescaped.
bool IsMounted(const std::filesystem::path& point) {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    for (const auto& e : platform::ParseMountInfo(text.str()))
        if (e.mountPoint == point) return true;
    return false;
}

// Overwrites only the first 512 bytes, since the stream is opened for both reading and writing and
// so does not truncate the sparse image. It writes one partition entry at offset 446: type byte
// 0x83 at +4, start sector 2048 at +8 and sector count at +12, plus the 55 AA signature. The
// memcpy stores the values in host byte order, which matches the MBR's little-endian fields on a
// little-endian host. For example, 16384 sectors give 8 MiB starting 1 MiB into the image.
void WriteMbr(const std::filesystem::path& image, uint32_t partitionSectors) {
    unsigned char mbr[512] = {};
    mbr[446 + 4] = 0x83;
    uint32_t start = 2048;
    std::memcpy(mbr + 446 + 8, &start, 4);
    std::memcpy(mbr + 446 + 12, &partitionSectors, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.write(reinterpret_cast<const char*>(mbr), sizeof mbr);
}

// With CatalogRoots::None the scoped image is the only disk, number 0. Clearing first keeps
// earlier events out of the count. The kNotFound call for number 1 records nothing, which is why
// exactly three events are expected.
TEST(VolumeControl, RequestsOnImagesAreRecordedAndDoNothing) {
    testutil::TempDir dir;
    ASSERT_TRUE(testutil::MakeSparseFile(dir / "card.img", 1 << 20));
    platform::ScopedCardImage card(dir / "card.img");
    DriveCatalog catalog(CatalogRoots::None());
    platform::ClearRecordedVolumeEvents();

    EXPECT_EQ(platform::DismountDisk(catalog, 0), RawError::kNone);
    EXPECT_EQ(platform::RereadPartitionTable(catalog, 0), RawError::kNone);
    EXPECT_EQ(platform::EjectDisk(catalog, 0), RawError::kNone);
    EXPECT_EQ(platform::DismountDisk(catalog, 1), RawError::kNotFound);

    auto events = platform::RecordedVolumeEvents();
    ASSERT_EQ(events.size(), 3u);
    const VolumeAction order[] = {VolumeAction::kDismount, VolumeAction::kRereadPartitions, VolumeAction::kEject};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].action, order[i]);
        EXPECT_EQ(events[i].number, 0);
        EXPECT_EQ(events[i].node, dir / "card.img");
        EXPECT_TRUE(events[i].isImage);
    }
    // An unchanged size shows that none of the three requests touched the image.
    EXPECT_EQ(std::filesystem::file_size(dir / "card.img"), 1u << 20);
}

// A loop card with one ext4 partition (the kernel here may lack the FAT driver).
class LoopCard : public testing::Test {
protected:
    // Skips rather than fails where loop devices or partition nodes are unavailable. The catalog
    // is limited to this loop device's kernel name, so the card is found by that name and its
    // number must be non-negative.
    void SetUp() override {
        ASSERT_TRUE(testutil::MakeSparseFile(m_image, 32 << 20));
        WriteMbr(m_image, 16384);
        m_loop = testutil::LoopDevice::Attach(m_image, {.partitions = true});
        if (!m_loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        if (!std::filesystem::exists(m_loop->PartitionNode(1))) GTEST_SKIP() << "no partition nodes";
        m_catalog = std::make_unique<DriveCatalog>(CatalogRoots::SystemDevices({m_loop->KernelName()}));
        auto disk = FindDisk();
        ASSERT_TRUE(disk) << "loop disk not in the catalog";
        m_number = disk->number;
        ASSERT_GE(m_number, 0);
    }
    // MNT_DETACH lets a busy mount go too. Points already unmounted by a test simply fail here,
    // and the result is ignored.
    void TearDown() override {
        for (const auto& p : m_mounts) umount2(p.c_str(), MNT_DETACH);
    }
    // Returns a copy of the catalog entry whose kernel name is the loop device's, or nullopt if it
    // is not listed.
    std::optional<platform::CatalogDisk> FindDisk() {
        for (auto& d : m_catalog->Disks())
            if (d.kernelName == m_loop->KernelName()) return d;
        return std::nullopt;
    }
    bool MakeFileSystem() {
        return testutil::RunCommand({"mkfs.ext4", "-q", "-F", m_loop->PartitionNode(1).string()}).exitCode == 0;
    }
    // A point is recorded only after a successful mount, so TearDown detaches only mounts this
    // fixture made.
    bool Mount(const std::filesystem::path& point) {
        std::filesystem::create_directories(point);
        if (mount(m_loop->PartitionNode(1).c_str(), point.c_str(), "ext4", 0, nullptr) != 0) return false;
        m_mounts.push_back(point);
        return true;
    }

    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
    std::unique_ptr<testutil::LoopDevice> m_loop;
    std::unique_ptr<DriveCatalog> m_catalog;  // the loop device alone
    // Stays -1 until SetUp finds the disk in the catalog.
    int m_number = -1;
    std::vector<std::filesystem::path> m_mounts;
};

TEST_F(LoopCard, IsListedWithItsPartitionAndNoFixedDiskIs) {
    auto disk = FindDisk();
    ASSERT_TRUE(disk);
    ASSERT_EQ(disk->volumes.size(), 1u);
    EXPECT_EQ(disk->volumes[0].node, m_loop->PartitionNode(1));
    EXPECT_EQ(disk->volumes[0].partition, 1);
    // The whole disk's size equals the 32 MiB image, not the 8 MiB partition.
    EXPECT_EQ(disk->sizeBytes, 32u << 20);
    // The volume's letter must lead back to the whole loop disk, not to its partition node.
    auto byLetter = m_catalog->DiskOfLetter(disk->volumes[0].letter);
    ASSERT_TRUE(byLetter);
    EXPECT_EQ(byLetter->node, m_loop->Node());
    // Every listed disk must be an image or have a removable-card style kernel name, and never the
    // fixed disk "vda".
    for (const auto& d : m_catalog->Disks()) {
        bool card = d.isImage || d.kernelName.rfind("loop", 0) == 0 || d.kernelName.rfind("mmcblk", 0) == 0 ||
                    d.kernelName.rfind("ram", 0) == 0 || d.kernelName.rfind("sd", 0) == 0;
        EXPECT_TRUE(card) << d.kernelName;
        EXPECT_NE(d.kernelName, "vda");
    }
}

TEST_F(LoopCard, ReadOnlyLoopIsLeftOut) {
    // A second, read-only loop over the same image. The catalog told both names must list only the
    // writable one.
    auto ro = testutil::LoopDevice::Attach(m_image, {.readOnly = true});
    ASSERT_TRUE(ro);
    DriveCatalog both(CatalogRoots::SystemDevices({m_loop->KernelName(), ro->KernelName()}));
    const auto disks = both.Disks();
    EXPECT_EQ(disks.size(), 1u);
    for (const auto& d : disks) EXPECT_NE(d.kernelName, ro->KernelName());
}

TEST_F(LoopCard, DismountUnmountsEveryMountOfTheCard) {
    if (!MakeFileSystem()) GTEST_SKIP() << "mkfs.ext4 failed";
    const auto first = m_dir / "card volume";  // a space, escaped in mountinfo
    const auto second = m_dir / "again";
    if (!Mount(first) || !Mount(second)) GTEST_SKIP() << "cannot mount ext4 here";
    // Both mounts are of partition 1, so they count for the one disk.
    ASSERT_EQ(m_catalog->MountPointsOfDisk(m_number).size(), 2u);

    platform::ClearRecordedVolumeEvents();
    EXPECT_EQ(platform::DismountDisk(*m_catalog, m_number), RawError::kNone);
    EXPECT_FALSE(IsMounted(first));
    EXPECT_FALSE(IsMounted(second));
    EXPECT_TRUE(m_catalog->MountPointsOfDisk(m_number).empty());
    auto events = platform::RecordedVolumeEvents();
    // Two mount points still give one recorded event, named by the whole disk's node.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].node, m_loop->Node());
    EXPECT_FALSE(events[0].isImage);
    // Nothing left to unmount is no failure.
    EXPECT_EQ(platform::DismountDisk(*m_catalog, m_number), RawError::kNone);
}

// The open file keeps the file system busy. DismountDisk reports kBusy, yet the point is gone from
// mountinfo, so the volume was detached anyway. The descriptor is closed only after the checks.
TEST_F(LoopCard, DismountDetachesAVolumeInUseAndSaysSo) {
    if (!MakeFileSystem()) GTEST_SKIP() << "mkfs.ext4 failed";
    const auto point = m_dir / "busy";
    if (!Mount(point)) GTEST_SKIP() << "cannot mount ext4 here";
    int fd = ::open((point / "open.txt").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::DismountDisk(*m_catalog, m_number), RawError::kBusy);
    EXPECT_FALSE(IsMounted(point));
    ::close(fd);
}

TEST_F(LoopCard, RereadPartitionTableDropsTheOldPartitions) {
    // Reads partition 1's length in sectors from sysfs and yields an empty string once the kernel
    // has dropped that node.
    auto sectorsOfPartition1 = [&]() -> std::string {
        std::ifstream in("/sys/block/" + m_loop->KernelName() + "/" + m_loop->KernelName() + "p1/size");
        std::string s;
        in >> s;
        return s;
    };
    // 16384 is the sector count SetUp's WriteMbr wrote.
    ASSERT_EQ(sectorsOfPartition1(), "16384");
    // 32768 sectors are 16 MiB from the 1 MiB start, which still fits the 32 MiB image.
    WriteMbr(m_image, 32768);
    EXPECT_EQ(platform::RereadPartitionTable(*m_catalog, m_number), RawError::kNone);
    // Either the kernel read the new table or (without the PC partition parser) none at all;
    // the old partition is gone in both cases.
    EXPECT_NE(sectorsOfPartition1(), "16384");
}

// Eject of a loop disk fails with kNotSupported, but it is still recorded as one kEject event.
TEST_F(LoopCard, EjectOfALoopDiskIsNotSupportedButRecorded) {
    platform::ClearRecordedVolumeEvents();
    EXPECT_EQ(platform::EjectDisk(*m_catalog, m_number), RawError::kNotSupported);
    auto events = platform::RecordedVolumeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].action, VolumeAction::kEject);
}

}  // namespace
}  // namespace volumecontrol_test
