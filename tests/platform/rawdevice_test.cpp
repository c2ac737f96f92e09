// Raw sector access on image files and on real loop block devices.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <vector>

#include "common/LoopDevice.h"
#include "common/Privileges.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/RawDevice.h"

namespace rawdevice_test {
namespace {

using platform::kSectorSize;
using platform::RawAccess;
using platform::RawCaching;
using platform::RawDevice;
using platform::RawError;

// One mebibyte, 1048576 bytes, which is 2048 sectors of kSectorSize; the tests below count offsets
// from this end, such as kImageBytes - 1536 for the last three sectors.
constexpr uint64_t kImageBytes = 1 << 20;

// Byte i of a pattern image: changes within a sector and from sector to sector.
unsigned char PatternByte(uint64_t i) { return static_cast<unsigned char>(i * 7 + i / kSectorSize); }

// Builds the whole image in memory and writes it in one go, truncating any file already there.
// With PatternByte, byte 0 is 0, byte 512 is (3584 + 1) mod 256 = 1, and byte 1029 is (7203 + 2)
// mod 256 = 37, so a read from a wrong offset shows up.
void WritePatternImage(const std::filesystem::path& path, uint64_t bytes) {
    std::vector<unsigned char> data(bytes);
    for (uint64_t i = 0; i < bytes; ++i) data[i] = PatternByte(i);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data.data()), bytes);
}

// Byte i is (seed + 13 * i) mod 256, so seed 3 gives 3, 16, 29, and so on. Different seeds give
// different data, which keeps a written buffer distinct from the pattern image and from other
// written buffers.
std::vector<unsigned char> Filled(size_t n, unsigned char seed) {
    std::vector<unsigned char> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>(seed + i * 13);
    return data;
}

class RawImage : public testing::Test {
protected:
    // Every test starts from a fresh pattern image. m_image is declared after m_dir, so it is
    // built from a directory that already exists.
    void SetUp() override { WritePatternImage(m_image, kImageBytes); }
    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
};

TEST_F(RawImage, OpenReportsWhyItFails) {
    RawDevice d;
    EXPECT_EQ(d.Open(m_dir / "missing.img", RawAccess::kRead), RawError::kNotFound);
    EXPECT_EQ(d.LastErrno(), ENOENT);
    // A directory, a character device and a FIFO all have no sectors to address, so each is
    // refused as kNotSupported. A plain open of a FIFO for reading blocks until a writer comes, so
    // the test returning at all shows Open does not wait for one.
    EXPECT_EQ(d.Open(m_dir.path(), RawAccess::kRead), RawError::kNotSupported);
    EXPECT_EQ(d.Open("/dev/null", RawAccess::kRead), RawError::kNotSupported);
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(d.Open(m_dir / "fifo", RawAccess::kRead), RawError::kNotSupported);  // and does not hang
    EXPECT_FALSE(d.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing.img"));  // never created
}

TEST_F(RawImage, AccessDeniedIsToldApartFromNotFound) {
    // The image loses all permissions, and the directory gets all of them so an ordinary user can
    // still look inside it. A missing file there is then reported as not found, not as denied.
    std::filesystem::permissions(m_image, std::filesystem::perms::none);
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::all);
    // The body runs in a child process. Dropping to an ordinary user there leaves the test process
    // as it was. Exit code 2 means the switch itself failed, 1 means Open gave the wrong answer.
    EXPECT_EXIT(
        {
            if (!testutil::BecomeNobody()) _exit(2);
            RawDevice d;
            bool denied = d.Open(m_image, RawAccess::kRead) == RawError::kAccessDenied && d.LastErrno() == EACCES;
            bool missing = d.Open(m_dir / "missing.img", RawAccess::kRead) == RawError::kNotFound;
            _exit(denied && missing ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(RawImage, ReadsAndWritesWholeSectorsAndSizesByFstat) {
    RawDevice d;
    ASSERT_EQ(d.Open(m_image, RawAccess::kReadWrite), RawError::kNone);
    EXPECT_FALSE(d.IsBlockDevice());
    uint64_t size = 0;
    // On an image file the size is the file length, 1048576 here.
    ASSERT_EQ(d.QuerySize(size), RawError::kNone);
    EXPECT_EQ(size, kImageBytes);

    std::vector<unsigned char> got(1024);
    ASSERT_EQ(d.ReadAt(512 * 7, got.data(), got.size()), RawError::kNone);
    EXPECT_EQ(got, testutil::ReadBytes(m_image, 512 * 7, 1024));

    auto data = Filled(1536, 3);
    // Writes the last three whole sectors, ending exactly at the end of the image. The file size
    // check after it shows the write overwrote those bytes and did not extend the file.
    ASSERT_EQ(d.WriteAt(kImageBytes - 1536, data.data(), data.size()), RawError::kNone);
    EXPECT_EQ(testutil::ReadBytes(m_image, kImageBytes - 1536, 1536), data);
    EXPECT_EQ(std::filesystem::file_size(m_image), kImageBytes);
}

// Each case is tried both as a read and as a write. {UINT64_MAX - 511, 512} is sector-aligned,
// since 2^64 - 512 is a multiple of 512, but its end wraps to 0; expecting kOutOfRange shows the
// range check does not overflow. A zero-length transfer that starts exactly at the end is
// accepted.
TEST_F(RawImage, RefusesTransfersThatAreNotWholeSectorsInsideTheDevice) {
    struct Case {
        uint64_t offset;
        size_t n;
        RawError error;
    } cases[] = {
        {1, 512, RawError::kUnaligned},
        {512, 100, RawError::kUnaligned},
        {0, 513, RawError::kUnaligned},
        {kImageBytes, 512, RawError::kOutOfRange},
        {kImageBytes - 512, 1024, RawError::kOutOfRange},
        {UINT64_MAX - 511, 512, RawError::kOutOfRange},
        {kImageBytes, 0, RawError::kNone},
    };
    RawDevice d;
    ASSERT_EQ(d.Open(m_image, RawAccess::kReadWrite), RawError::kNone);
    std::vector<unsigned char> buf(1024, 0xEE);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " + " << c.n);
        EXPECT_EQ(d.ReadAt(c.offset, buf.data(), c.n), c.error);
        EXPECT_EQ(d.WriteAt(c.offset, buf.data(), c.n), c.error);
    }
    // A write past the end must not make the card image grow.
    EXPECT_EQ(std::filesystem::file_size(m_image), kImageBytes);
    // A default-constructed handle was never opened, so each transfer on it reports kNotOpen.
    RawDevice closed;
    EXPECT_EQ(closed.ReadAt(0, buf.data(), 512), RawError::kNotOpen);
}

// The size is known from the open; a medium that changes under the handle is still met as it
// is: one that grew is asked anew, one that shrank ends the transfer.
TEST_F(RawImage, TransfersFollowAMediumThatGrewOrShrankSinceTheOpen) {
    RawDevice d;
    ASSERT_EQ(d.Open(m_image, RawAccess::kReadWrite), RawError::kNone);
    EXPECT_EQ(d.KnownSize(), kImageBytes);
    std::vector<unsigned char> buf(512);
    std::filesystem::resize_file(m_image, 2 * kImageBytes);
    EXPECT_EQ(d.ReadAt(kImageBytes, buf.data(), buf.size()), RawError::kNone);
    EXPECT_EQ(d.KnownSize(), 2 * kImageBytes);
    // The image is now 524288 bytes, so sector 2048 lies past the end and is refused. Sector 0
    // still reads, and its bytes match the file.
    std::filesystem::resize_file(m_image, kImageBytes / 2);
    EXPECT_EQ(d.ReadAt(kImageBytes, buf.data(), buf.size()), RawError::kOutOfRange);
    EXPECT_EQ(d.ReadAt(0, buf.data(), buf.size()), RawError::kNone);
    EXPECT_EQ(buf, testutil::ReadBytes(m_image, 0, 512));
}

TEST_F(RawImage, ReadOnlyHandleRefusesWrites) {
    RawDevice d;
    ASSERT_EQ(d.Open(m_image, RawAccess::kRead), RawError::kNone);
    EXPECT_FALSE(d.IsWritable());
    auto data = Filled(512, 9);
    EXPECT_EQ(d.WriteAt(0, data.data(), data.size()), RawError::kReadOnly);
    // The file's first byte is still PatternByte(0), so the refused write changed nothing.
    EXPECT_EQ(testutil::ReadBytes(m_image, 0, 1)[0], PatternByte(0));
}

TEST_F(RawImage, HandlePositionMovesOnlyOnSuccess) {
    RawDevice d;
    ASSERT_EQ(d.Open(m_image, RawAccess::kReadWrite), RawError::kNone);
    uint64_t pos = 1;
    // Whence 2 counts from the end, like SEEK_END, so pos becomes 1048576 - 1024 = 1047552. The
    // read of 1024 bytes at 1048064 would end 512 bytes past the end; it fails and leaves the
    // position where it was.
    ASSERT_EQ(d.Seek(-1024, 2, &pos), RawError::kNone);
    EXPECT_EQ(pos, kImageBytes - 1024);
    std::vector<unsigned char> buf(1024);
    ASSERT_EQ(d.Read(buf.data(), 512), RawError::kNone);
    EXPECT_EQ(d.Position(), kImageBytes - 512);
    EXPECT_EQ(d.Read(buf.data(), 1024), RawError::kOutOfRange);
    EXPECT_EQ(d.Position(), kImageBytes - 512);
    // Whence 1 counts from the current position, which reaches exactly the end and is allowed.
    // Both seeks after it would land at -1, once absolute and once relative, and each is refused
    // without moving the position.
    ASSERT_EQ(d.Seek(512, 1), RawError::kNone);
    EXPECT_EQ(d.Position(), kImageBytes);
    EXPECT_EQ(d.Seek(-1, 0), RawError::kOutOfRange);
    EXPECT_EQ(d.Seek(-static_cast<int64_t>(kImageBytes) - 1, 1), RawError::kOutOfRange);
    EXPECT_EQ(d.Position(), kImageBytes);
    ASSERT_EQ(d.Seek(0, 0), RawError::kNone);
    auto data = Filled(512, 1);
    // After a seek to 0, a successful write advances the position by the 512 bytes written.
    ASSERT_EQ(d.Write(data.data(), 512), RawError::kNone);
    EXPECT_EQ(d.Position(), 512u);
    EXPECT_EQ(testutil::ReadBytes(m_image, 0, 512), data);
}

TEST_F(RawImage, DirectModeCarriesUnalignedBuffersAndLongTransfers) {
    RawDevice d;
    ASSERT_EQ(d.Open(m_image, RawAccess::kReadWrite, RawCaching::kDirect), RawError::kNone);
    // Some file systems refuse O_DIRECT; then the handle is buffered and must work the same.
    RecordProperty("direct", d.IsDirect() ? "yes" : "no");

    // n = 1047552, which is 2046 whole sectors. The read spans offsets 512 to 1048064 and the
    // write spans 1024 to the end of the image. One spare byte at the front of raw puts the buffer
    // off any alignment O_DIRECT would need.
    const size_t n = kImageBytes - 1024;  // above the bounce buffer's size as well
    std::vector<unsigned char> raw(n + 1);
    unsigned char* unaligned = raw.data() + 1;
    ASSERT_EQ(d.ReadAt(512, unaligned, n), RawError::kNone);
    EXPECT_TRUE(std::equal(unaligned, unaligned + n, testutil::ReadBytes(m_image, 512, n).begin()));

    auto data = Filled(n, 5);
    std::memcpy(unaligned, data.data(), n);
    ASSERT_EQ(d.WriteAt(1024, unaligned, n), RawError::kNone);
    EXPECT_EQ(testutil::ReadBytes(m_image, 1024, n), data);
}

// What a write leaves for the flush: a buffered write is flushed before it returns, a direct
// one waits for the Sync that ends its run, or for the close of its handle.
TEST_F(RawImage, DirectWritesWaitForTheFlushThatEndsTheirRun) {
    // A buffered handle flushes inside each write, so it never reports unflushed writes. A direct
    // one counts its writes until Sync, and Close adds exactly one flush when writes are pending.
    for (RawCaching caching : {RawCaching::kBuffered, RawCaching::kDirect}) {
        SCOPED_TRACE(caching == RawCaching::kDirect ? "direct" : "buffered");
        // The record of medium writes is cleared at the start of each pass, so the counts do not
        // carry over from the buffered pass.
        platform::ClearRecordedMediumWrites();
        RawDevice d;
        ASSERT_EQ(d.Open(m_image, RawAccess::kReadWrite, caching), RawError::kNone);
        const bool direct = d.IsDirect();
        // Only a direct pass on a file system that really took O_DIRECT has a run to check, so the
        // test skips when the open fell back to buffered.
        if (caching == RawCaching::kDirect && !direct) GTEST_SKIP() << "the file system here refuses O_DIRECT";
        const auto data = Filled(kSectorSize, 3);
        ASSERT_EQ(d.WriteAt(4096, data.data(), data.size()), RawError::kNone);
        ASSERT_EQ(d.WriteAt(8192, data.data(), data.size()), RawError::kNone);
        EXPECT_EQ(d.HasUnflushedWrites(), direct);
        EXPECT_EQ(platform::RecordedMediumWrites(m_image).writesSinceFlush, direct ? 2u : 0u);
        ASSERT_EQ(d.Sync(), RawError::kNone);
        EXPECT_FALSE(d.HasUnflushedWrites());
        EXPECT_EQ(platform::RecordedMediumWrites(m_image).writesSinceFlush, 0u);

        ASSERT_EQ(d.WriteAt(4096, data.data(), data.size()), RawError::kNone);
        // The flush count is read just before Close, so the check after Close sees only the flush
        // that Close itself performed.
        const uint64_t flushes = platform::RecordedMediumWrites(m_image).flushes;
        d.Close();
        EXPECT_EQ(platform::RecordedMediumWrites(m_image).writesSinceFlush, 0u);
        EXPECT_EQ(platform::RecordedMediumWrites(m_image).flushes, flushes + (direct ? 1 : 0));
    }
}

// A read-only file system, made with a read-only bind mount (root only).
class ReadOnlyMount {
public:
    // First bind-mounts the source onto the target, then remounts the bind read-only. m_mounted
    // records that the destructor must detach the mount, and Ok is true only if both steps
    // succeeded.
    explicit ReadOnlyMount(const std::filesystem::path& source, const std::filesystem::path& target) : m_target(target) {
        std::filesystem::create_directories(target);
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
        m_mounted = true;
        m_ok = mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyMount() {
        // MNT_DETACH unmounts lazily, so the mount goes away even while a handle inside it is
        // still open.
        if (m_mounted) umount2(m_target.c_str(), MNT_DETACH);
    }
    bool Ok() const { return m_ok; }

private:
    std::filesystem::path m_target;
    bool m_mounted = false, m_ok = false;
};

// Descriptors the process holds.
size_t OpenDescriptors() {
    size_t n = 0;
    // The iterator's own descriptor on /proc/self/fd is counted in every call alike, so only
    // differences between two counts carry meaning.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

TEST_F(RawImage, SharedOpensReadOnOneDescriptorThatLastsUntilTheLastCloses) {
    const size_t before = OpenDescriptors();
    RawDevice source;
    ASSERT_EQ(source.Open(m_image, RawAccess::kRead), RawError::kNone);
    RawDevice a, b;
    ASSERT_EQ(a.OpenShared(source), RawError::kNone);
    ASSERT_EQ(b.OpenShared(source), RawError::kNone);
    // The source and both shared handles together add a single descriptor.
    EXPECT_EQ(OpenDescriptors(), before + 1) << "a shared open opened the image again";
    EXPECT_FALSE(a.IsWritable());
    EXPECT_EQ(a.KnownSize(), kImageBytes);

    // Each keeps its own position; the source closing takes nothing from them.
    ASSERT_EQ(a.Seek(3 * kSectorSize, 0), RawError::kNone);
    // With the source and b closed, a still reads from its own position, sector 3. A closed b
    // refuses reads, and the descriptor stays open until a closes as well.
    source.Close();
    b.Close();
    std::vector<unsigned char> back(kSectorSize);
    ASSERT_EQ(a.Read(back.data(), back.size()), RawError::kNone);
    EXPECT_EQ(back, testutil::ReadBytes(m_image, 3 * kSectorSize, kSectorSize));
    EXPECT_EQ(b.Read(back.data(), back.size()), RawError::kNotOpen);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    a.Close();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(RawImage, SharedOpenFailsOnceTheNodeNamesAnotherMedium) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> change;
        RawError result;
    };
    // Rewriting the same file, even at half its size, keeps the medium the same. Removing the
    // path, or renaming a new file onto it, makes the shared open report kNotFound.
    const Case cases[] = {
        {"unchanged", [](auto&) {}, RawError::kNone},
        {"written to", [](auto& p) { WritePatternImage(p, kImageBytes / 2); }, RawError::kNone},
        {"removed", [](auto& p) { std::filesystem::remove(p); }, RawError::kNotFound},
        {"replaced by another file",
         [](auto& p) {
             WritePatternImage(p.string() + ".new", kImageBytes);
             std::filesystem::rename(p.string() + ".new", p);
         },
         RawError::kNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the image each pass, since the cases before have removed or replaced it.
        WritePatternImage(m_image, kImageBytes);
        RawDevice source;
        ASSERT_EQ(source.Open(m_image, RawAccess::kRead), RawError::kNone);
        c.change(m_image);
        RawDevice shared;
        EXPECT_EQ(shared.OpenShared(source), c.result);
        EXPECT_EQ(shared.IsOpen(), c.result == RawError::kNone);
    }
    RawDevice closed, shared;
    EXPECT_EQ(shared.OpenShared(closed), RawError::kNotOpen);
}

TEST_F(RawImage, ReadOnlyFileSystemFallsBackToReadingOnlyWhereAsked) {
    std::filesystem::create_directories(m_dir / "src");
    WritePatternImage(m_dir / "src/card.img", 8192);
    ReadOnlyMount ro(m_dir / "src", m_dir / "ro");
    if (!ro.Ok()) GTEST_SKIP() << "no read-only bind mount here (needs root)";

    RawDevice d;
    // Asking for writing on a read-only mount is refused as kReadOnly. kReadWriteOrRead falls back
    // to a read-only handle, which still refuses writes.
    EXPECT_EQ(d.Open(m_dir / "ro/card.img", RawAccess::kReadWrite), RawError::kReadOnly);
    ASSERT_EQ(d.Open(m_dir / "ro/card.img", RawAccess::kReadWriteOrRead), RawError::kNone);
    EXPECT_FALSE(d.IsWritable());
    std::vector<unsigned char> buf(512);
    ASSERT_EQ(d.ReadAt(512, buf.data(), 512), RawError::kNone);
    EXPECT_EQ(buf[0], PatternByte(512));
    EXPECT_EQ(d.WriteAt(512, buf.data(), 512), RawError::kReadOnly);
}

// An image with an MBR holding one partition of `sectors` sectors at sector 2048.
void WritePartitionedImage(const std::filesystem::path& path, uint64_t bytes, uint32_t sectors) {
    // A sparse file, so the 16 MiB image takes little disk space. ASSERT_TRUE only returns from
    // this helper, and the test goes on.
    ASSERT_TRUE(testutil::MakeSparseFile(path, bytes));
    unsigned char mbr[512] = {};
    // The first partition entry sits at byte 446 of the MBR. It holds the start sector at entry
    // offset 8 and the sector count at entry offset 12, in host byte order. Bytes 510 and 511 hold
    // the boot signature.
    unsigned char* entry = mbr + 446;
    entry[4] = 0x0C;  // FAT32 LBA
    uint32_t start = 2048;
    std::memcpy(entry + 8, &start, 4);
    std::memcpy(entry + 12, &sectors, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.write(reinterpret_cast<const char*>(mbr), sizeof mbr);
}

class RawLoop : public testing::Test {
protected:
    void SetUp() override {
        WritePartitionedImage(m_image, kBytes, 4096);
        // Partitions are scanned on attach, which is what gives PartitionNode(1) its node. Where
        // no loop device can be attached, the fixture skips its tests with the reason given.
        m_loop = testutil::LoopDevice::Attach(m_image, {.partitions = true});
        if (!m_loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    }
    // 16 MiB, so the partition, at sectors 2048 to 6143, lies well inside the disk.
    static constexpr uint64_t kBytes = 16 << 20;
    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
    std::unique_ptr<testutil::LoopDevice> m_loop;
};

TEST_F(RawLoop, BlockDeviceSizeAlignedTransfersAndSync) {
    for (RawCaching caching : {RawCaching::kBuffered, RawCaching::kDirect}) {
        SCOPED_TRACE(caching == RawCaching::kDirect ? "direct" : "buffered");
        RawDevice d;
        ASSERT_EQ(d.Open(m_loop->Node(), RawAccess::kReadWrite, caching), RawError::kNone);
        EXPECT_TRUE(d.IsBlockDevice());
        EXPECT_EQ(d.IsDirect(), caching == RawCaching::kDirect);
        uint64_t size = 0;
        ASSERT_EQ(d.QuerySize(size), RawError::kNone);
        EXPECT_EQ(size, kBytes);

        // Each pass writes its own bytes. The second pass therefore cannot pass by finding the
        // first pass's data already in the image.
        auto data = Filled(4096, caching == RawCaching::kDirect ? 77 : 11);
        // Eight KiB before the end, so the 4096-byte write is aligned and stays inside the device.
        const uint64_t offset = kBytes - 8192;
        ASSERT_EQ(d.WriteAt(offset, data.data(), data.size()), RawError::kNone);
        // After the write returned, the bytes are in the image file behind the loop device.
        EXPECT_EQ(testutil::ReadBytes(m_image, offset, data.size()), data);
        std::vector<unsigned char> back(4096);
        ASSERT_EQ(d.ReadAt(offset, back.data(), back.size()), RawError::kNone);
        EXPECT_EQ(back, data);

        // Offset 100 is not a whole sector. The read at kBytes starts past the end, and the
        // 1024-byte write at kBytes - 512 runs 512 bytes beyond it.
        EXPECT_EQ(d.ReadAt(100, back.data(), 512), RawError::kUnaligned);
        EXPECT_EQ(d.ReadAt(kBytes, back.data(), 512), RawError::kOutOfRange);
        EXPECT_EQ(d.WriteAt(kBytes - 512, back.data(), 1024), RawError::kOutOfRange);
        EXPECT_EQ(d.Sync(), RawError::kNone);
    }
}

TEST_F(RawLoop, SharedOpenOfADiskReadsItAsABlockDevice) {
    RawDevice source, shared;
    ASSERT_EQ(source.Open(m_loop->Node(), RawAccess::kRead), RawError::kNone);
    ASSERT_EQ(shared.OpenShared(source), RawError::kNone);
    EXPECT_TRUE(shared.IsBlockDevice());
    // A shared open of a disk takes both the block-device kind and the size of its source.
    EXPECT_EQ(shared.KnownSize(), kBytes);
    std::vector<unsigned char> back(kSectorSize);
    ASSERT_EQ(shared.ReadAt(0, back.data(), back.size()), RawError::kNone);
    EXPECT_EQ(back, testutil::ReadBytes(m_image, 0, kSectorSize));
}

TEST_F(RawLoop, PartitionNodeIsABlockDeviceOfThePartitionSize) {
    RawDevice d;
    ASSERT_EQ(d.Open(m_loop->PartitionNode(1), RawAccess::kRead), RawError::kNone);
    uint64_t size = 0;
    ASSERT_EQ(d.QuerySize(size), RawError::kNone);
    // 4096 sectors of 512 bytes: 2097152 bytes, the partition alone and not the whole disk.
    EXPECT_EQ(size, 4096u * 512);
}

// The loop node is not writable by the user nobody, so a read-write open must fail as
// kAccessDenied.
TEST_F(RawLoop, DeniedToAnOrdinaryUser) {
    EXPECT_EXIT(
        {
            if (!testutil::BecomeNobody()) _exit(2);
            RawDevice d;
            _exit(d.Open(m_loop->Node(), RawAccess::kReadWrite) == RawError::kAccessDenied ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(RawLoopReadOnly, WriteProtectedDiskOpensForReadingOnlyWhereAsked) {
    testutil::TempDir dir;
    WritePatternImage(dir / "card.img", 1 << 20);
    // The kernel marks the loop device read-only. A read-write open is then refused as kReadOnly,
    // while kReadWriteOrRead opens it for reading.
    auto loop = testutil::LoopDevice::Attach(dir / "card.img", {.readOnly = true});
    if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();

    RawDevice d;
    EXPECT_EQ(d.Open(loop->Node(), RawAccess::kReadWrite), RawError::kReadOnly);
    ASSERT_EQ(d.Open(loop->Node(), RawAccess::kReadWriteOrRead), RawError::kNone);
    EXPECT_FALSE(d.IsWritable());
    std::vector<unsigned char> buf(512);
    ASSERT_EQ(d.ReadAt(1024, buf.data(), buf.size()), RawError::kNone);
    // Byte 5 of the sector at offset 1024 is byte 1029 of the image.
    EXPECT_EQ(buf[5], PatternByte(1029));
    EXPECT_EQ(d.WriteAt(0, buf.data(), buf.size()), RawError::kReadOnly);
}

// A user who may read a disk but not write it: on a write-protected one (the kernel's read-only
// flag) reading and writing or reading opens it for reading; on one that can be written the
// refusal stands, for the disk service to answer.
TEST(RawLoopReadOnly, ReadableDiskOfTheUserOpensForReadingWhereItIsWriteProtected) {
    // The original mode is saved so it can be restored after each pass. 0644 lets other users read
    // the node but not write it.
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    testutil::TempDir dir;
    WritePatternImage(dir / "card.img", 1 << 20);
    for (const bool writeProtected : {true, false}) {
        SCOPED_TRACE(writeProtected ? "write-protected" : "writable");
        auto loop = testutil::LoopDevice::Attach(dir / "card.img", {.readOnly = writeProtected});
        if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        struct stat st {};
        ASSERT_EQ(::stat(loop->Node().c_str(), &st), 0);
        ASSERT_EQ(::chmod(loop->Node().c_str(), 0644), 0);
        // Exit codes 2 to 5 mark the step that failed: switching user, the read-write open, the
        // fallback on a writable disk, and the read on a write-protected one.
        EXPECT_EXIT(
            {
                if (!testutil::BecomeNobody()) _exit(2);
                RawDevice d;
                if (d.Open(loop->Node(), RawAccess::kReadWrite) != RawError::kAccessDenied) _exit(3);
                const RawError e = d.Open(loop->Node(), RawAccess::kReadWriteOrRead);
                if (!writeProtected) _exit(e == RawError::kAccessDenied ? 0 : 4);
                std::vector<unsigned char> buf(512);
                _exit(e == RawError::kNone && !d.IsWritable() && d.ReadAt(1024, buf.data(), buf.size()) == RawError::kNone &&
                              buf[5] == PatternByte(1029)
                          ? 0
                          : 5);
            },
            testing::ExitedWithCode(0), "");
        ::chmod(loop->Node().c_str(), st.st_mode & 07777);
    }
}

// A loop device of 4096-byte logical sectors over an image: direct transfers of single 512-byte
// sectors are refused there, as on a reader of such sectors.
class LargeSectorLoop : public testing::Test {
protected:
    void SetUp() override {
        WritePatternImage(m_image, kBytes);
        // Each logical sector of this loop device is 4096 bytes, eight times kSectorSize.
        m_loop = testutil::LoopDevice::Attach(m_image, {.sectorSize = 4096});
        if (!m_loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
    }
    // The disk service's answer: a direct descriptor that every open of the card shares.
    RawDevice Grant() {
        // Opens the loop node directly with O_DIRECT and hands the descriptor to Adopt, much as a
        // granted descriptor would arrive from elsewhere.
        RawDevice grant;
        const int fd = ::open(m_loop->Node().c_str(), O_RDWR | O_CLOEXEC | O_DIRECT);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(grant.Adopt(fd, m_loop->Node()), RawError::kNone);
        return grant;
    }
    static constexpr uint64_t kBytes = 1 << 20;
    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
    std::unique_ptr<testutil::LoopDevice> m_loop;
};

TEST_F(LargeSectorLoop, ShowsItsSectorSize) {
    RawDevice d;
    ASSERT_EQ(d.Open(m_loop->Node(), RawAccess::kRead), RawError::kNone);
    uint32_t bytes = 0;
    ASSERT_EQ(d.QueryLogicalSectorSize(bytes), RawError::kNone);
    // The block device reports its own logical sector size, while the image file reports
    // kSectorSize.
    EXPECT_EQ(bytes, 4096u);
    RawDevice image;
    ASSERT_EQ(image.Open(m_image, RawAccess::kRead), RawError::kNone);
    ASSERT_EQ(image.QueryLogicalSectorSize(bytes), RawError::kNone);
    EXPECT_EQ(bytes, kSectorSize);
}

// One open's single-sector read turns the shared descriptor buffered: the job's open of the
// same grant then writes through the page cache, and its write must still be on the device
// (in the image behind it) when it returns. Both ways round: the reader first or the writer.
TEST_F(LargeSectorLoop, OneOpensFallbackTurnsEveryOpenOfTheGrantBuffered) {
    for (const bool readerFirst : {true, false}) {
        SCOPED_TRACE(readerFirst ? "the player's read first" : "the job's write first");
        // Each pass takes a fresh grant, so a grant turned buffered in the first pass does not
        // carry over.
        RawDevice grant = Grant();
        ASSERT_TRUE(grant.IsDirect());
        RawDevice job, player;
        ASSERT_EQ(job.OpenGranted(grant, RawAccess::kReadWrite, RawCaching::kBuffered), RawError::kNone);
        ASSERT_EQ(player.OpenGranted(grant, RawAccess::kRead, RawCaching::kDirect), RawError::kNone);
        std::vector<unsigned char> sector(kSectorSize);
        const std::vector<unsigned char> fives(kSectorSize, 0x5a);
        const uint64_t at = 5 * kSectorSize;  // inside a 4096-byte sector, not at its start
        if (readerFirst) {
            // A 512-byte read at 2048 covers only part of the device's first 4096-byte sector, so
            // it cannot go direct. The grant and the job's open turn buffered, and the player's
            // reads are marked as going past the cache.
            ASSERT_EQ(player.ReadAt(2048, sector.data(), sector.size()), RawError::kNone);
            EXPECT_EQ(sector, testutil::ReadBytes(m_image, 2048, kSectorSize));
            EXPECT_FALSE(job.IsDirect());
            EXPECT_FALSE(grant.IsDirect());
            EXPECT_TRUE(player.ReadsPastCache());
        }
        // The write at 2560 covers part of a device sector. Whichever open fell back first, the
        // write must reach the image before it returns and leave nothing unflushed.
        ASSERT_EQ(job.WriteAt(at, fives.data(), fives.size()), RawError::kNone);
        EXPECT_EQ(testutil::ReadBytes(m_image, at, kSectorSize), fives);
        // The rest of the device's sector is as it was.
        EXPECT_EQ(testutil::ReadBytes(m_image, 4 * kSectorSize, kSectorSize)[7], PatternByte(4 * kSectorSize + 7));
        EXPECT_FALSE(job.HasUnflushedWrites());
        ASSERT_EQ(player.ReadAt(at, sector.data(), sector.size()), RawError::kNone);
        EXPECT_EQ(sector, fives);
        // Puts the pattern back for the next pass. The BLKFLSBUF ioctl on the next line drops the
        // device's cached pages, so they cannot mask the restored image.
        WritePatternImage(m_image, kBytes);
        ::ioctl(grant.Descriptor(), BLKFLSBUF, 0);
    }
}

// A buffered grant's reads past the cache see what the medium holds now, though a sector is
// smaller than the page the cache keeps it in.
TEST_F(LargeSectorLoop, ASectorReadPastTheCacheOfABufferedGrantSeesTheMedium) {
    RawDevice grant = Grant();
    RawDevice player;
    ASSERT_EQ(player.OpenGranted(grant, RawAccess::kRead, RawCaching::kDirect), RawError::kNone);
    std::vector<unsigned char> sector(kSectorSize);
    // A single-sector read makes this buffered open read past the cache. The assertion after it
    // checks that precondition before the medium is changed.
    ASSERT_EQ(player.ReadAt(1024, sector.data(), sector.size()), RawError::kNone);
    ASSERT_TRUE(player.ReadsPastCache());
    // The medium changes behind the device's cache (another reader's writes, a card swapped).
    const std::vector<unsigned char> changed(kSectorSize, 0xc3);
    {
        std::fstream f(m_image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(1024);
        f.write(reinterpret_cast<const char*>(changed.data()), changed.size());
    }
    // The bytes were changed through the image file, not through the loop device. The read still
    // returns the new bytes, so it did not come from a cached page.
    ASSERT_EQ(player.ReadAt(1024, sector.data(), sector.size()), RawError::kNone);
    EXPECT_EQ(sector, changed);
}

}  // namespace
}  // namespace rawdevice_test
