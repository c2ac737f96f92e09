// Ordinary files, recording files on a card (an extent read through a one-sector cache) and
// the bare physical-drive handle, over image files standing as cards.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "common/Privileges.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "common/TraceCapture.h"
#include "platform/DriveCatalog.h"
#include "storage/DiskFileIO.h"
#include "storage/StoReader.h"
#include "storage/WDiskFileIO.h"

namespace fileio_test {
namespace {

using platform::RawAccess;
using platform::RawError;

// ---- DiskFileIO ---------------------------------------------------------------------------

class DiskFile : public testing::Test {
protected:
    // Every test starts from a fresh 16-byte file in which the byte at offset k is the k-th
    // character of the text, so any offset can be checked by reading it back.
    void SetUp() override { testutil::WriteTextFile(m_path, "0123456789abcdef"); }
    testutil::TempDir m_dir;
    // m_path is built from m_dir, so m_dir must stay declared first: members are initialized in
    // declaration order.
    std::filesystem::path m_path = m_dir / "rec.avi";
};

TEST_F(DiskFile, ReadsWholeBlocksOrNothing) {
    DiskFileIO f;
    ASSERT_TRUE(f.Open(m_path, "r+b"));
    char buf[16] = {};
    EXPECT_EQ(f.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    EXPECT_EQ(f.Read(buf, 20), 0);  // only 12 left: nothing partial
    // With origin 0 the offset counts from the start, and Seek returns the new position; the two
    // bytes there are the last two of the file.
    EXPECT_EQ(f.Seek(14, 0), 14);
    EXPECT_EQ(f.Read(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
}

TEST_F(DiskFile, ClosedFileAnswersEveryCallWithItsFailureValue) {
    DiskFileIO f;
    char buf[4] = {};
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Read(buf, 4), 0);
    EXPECT_EQ(f.Write(buf, 4), 0);
    // Failures come back in two forms: counts from Read and Write fall to 0, while positions from
    // Seek and Tell fall to -1, so each must be tested against its own value.
    EXPECT_EQ(f.Seek(0, 0), -1);
    EXPECT_EQ(f.Tell(0), -1);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_FALSE(f.Open(m_dir / "missing.avi", "r+b"));
    // An empty mode string is refused even for a file that exists.
    EXPECT_FALSE(f.Open(m_path, ""));
}

TEST_F(DiskFile, WriteOfNothingWritesNothing) {
    DiskFileIO f;
    ASSERT_TRUE(f.Open(m_path, "r+b"));
    // A zero-length write returns 0 and leaves the bytes on disk untouched, as the final
    // comparison shows.
    EXPECT_EQ(f.Write("x", 0), 0);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(testutil::ReadText(m_path), "0123456789abcdef");
}

TEST_F(DiskFile, TellOfTheEndGivesTheSizeWithoutMoving) {
    DiskFileIO f;
    ASSERT_TRUE(f.Open(m_path, "r+b"));
    ASSERT_EQ(f.Seek(5, 0), 5);
    // Tell takes an origin like Seek: with 2 it reports the end, 16, which is the file size, yet
    // the position stays at 5.
    EXPECT_EQ(f.Tell(2), 16);
    EXPECT_EQ(f.Tell(0), 5);
    EXPECT_EQ(f.Seek(-2, 2), 14);
    // From 14, moving back 20 would reach -6, so the seek fails; an unknown origin such as 7 fails
    // the same way.
    EXPECT_EQ(f.Seek(-20, 1), -1);
    EXPECT_EQ(f.Seek(0, 7), -1);
}

TEST_F(DiskFile, WriteAfterReadLandsWhereTheReadEnded) {
    {
        DiskFileIO f;
        ASSERT_TRUE(f.Open(m_path, "r+b"));
        char buf[4];
        ASSERT_EQ(f.Read(buf, 4), 4);
        // The write lands on offsets 4 to 7, right where the read stopped, and the following read
        // goes on at 8, so it returns "89" and leaves the position at 10.
        ASSERT_EQ(f.Write("WXYZ", 4), 4);
        ASSERT_EQ(f.Read(buf, 2), 2);
        EXPECT_EQ(std::string(buf, 2), "89");
        EXPECT_EQ(f.Tell(0), 10);
    }  // the destructor flushes and closes
    EXPECT_EQ(testutil::ReadText(m_path), "0123WXYZ89abcdef");
}

TEST_F(DiskFile, WritesPast4GiBWithSixtyFourBitOffsets) {
    // 5 << 30 is 5 GiB, 5368709120 bytes, and the extra 3 gives 5368709123, far beyond what a
    // 32-bit offset can hold.
    const int64_t far = (int64_t{5} << 30) + 3;
    DiskFileIO f;
    ASSERT_TRUE(f.Open(m_dir / "big.avi", "w+b"));
    ASSERT_EQ(f.Seek(far, 0), far);
    ASSERT_EQ(f.Write("end", 3), 3);
    EXPECT_EQ(f.Tell(2), far + 3);
    ASSERT_EQ(f.Seek(far, 0), far);
    char buf[3];
    ASSERT_EQ(f.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "end");
    EXPECT_EQ(f.Close(), 0);
    // The length on disk is far + 3, so the write after the long seek landed where it was aimed.
    EXPECT_EQ(std::filesystem::file_size(m_dir / "big.avi"), static_cast<uintmax_t>(far + 3));
}

// A file the user may not write still opens for "r+b" reading; a write on it then returns -1,
// unlike the 0 of a closed file, and a "w+b" open gets no such fallback.
TEST_F(DiskFile, ReadOnlyFileStillOpensForTheReader) {
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    // The directory is opened to all so the unprivileged child can reach the file and only the
    // file's own modes decide.
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::all);
    // The block runs in a child process that drops to an unprivileged user; each failing step
    // exits with its own code, so only 0 passes and any other code names the step that broke.
    EXPECT_EXIT(
        {
            if (!testutil::BecomeNobody()) _exit(2);
            DiskFileIO f;
            if (!f.Open(m_path, "r+b")) _exit(3);
            char buf[4];
            if (f.Read(buf, 4) != 4 || std::memcmp(buf, "0123", 4) != 0) _exit(4);
            if (f.Write("zz", 2) != -1) _exit(5);  // the file stays as it is
            _exit(DiskFileIO().Open(m_path, "w+b") ? 6 : 0);  // no fallback for writers
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(testutil::ReadText(m_path), "0123456789abcdef");
}

// ---- Image cards ---------------------------------------------------------------------------

constexpr uint64_t kCardBytes = 256 * 1024;

// The pattern mixes the offset with its sector number, so equal positions in different sectors
// differ: 512 * 7 = 3584 is a multiple of 256, so byte 0 is 0 while byte 512 is 1.
unsigned char CardByte(uint64_t i) { return static_cast<unsigned char>(i * 7 + i / 512); }

// An image file registered as the only card (physical drive 0).
class ImageCard : public testing::Test {
protected:
    void SetUp() override {
        std::vector<unsigned char> data(kCardBytes);
        for (uint64_t i = 0; i < kCardBytes; ++i) data[i] = CardByte(i);
        std::ofstream(m_image, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), kCardBytes);
        m_registration = std::make_unique<platform::ScopedCardImage>(m_image);
        // A fresh default catalog is installed per test; TearDown sets it back to null so no test
        // sees another's catalog.
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    }
    void TearDown() override { platform::SetDefaultDriveCatalog(nullptr); }

    // Changes card bytes behind the reader's back, so a read the cache serves shows old bytes.
    void Overwrite(uint64_t offset, const std::string& bytes) {
        // Opening with both in and out keeps the existing bytes; out alone would truncate the
        // image.
        std::fstream f(m_image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(offset));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string CardBytes(uint64_t offset, size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(CardByte(offset + i));
        return s;
    }

    testutil::TempDir m_dir;
    std::filesystem::path m_image = m_dir / "card.img";
    std::unique_ptr<platform::ScopedCardImage> m_registration;
};

// Stands in for the card file system: knows a few recordings by name.
class FakeCardFileSystem : public WDiskFileOwner {
public:
    // A recording's place on the card: base is its first byte's card offset and size its length in
    // bytes.
    struct Extent {
        uint64_t base;
        uint32_t size;
    };
    std::map<std::string, Extent> files;
    // Files currently open: OpenFile appends each success and RemoveOpenFile takes it out again,
    // so tests can see both ends of a file's life.
    std::vector<WDiskFileIO*> open;
    std::vector<char> modes;

    int OpenFile(const std::filesystem::path& name, WDiskFileIO* file, char mode) override {
        auto it = files.find(name.string());
        // An unknown name or a failed open of drive 0 returns -1 before anything is recorded, so
        // open and modes list only files that opened.
        if (it == files.end() || !file->OpenDevice(0, RawAccess::kReadWriteOrRead)) return -1;
        file->SetExtent(it->second.base, it->second.size);
        open.push_back(file);
        modes.push_back(mode);
        return 0;
    }
    void RemoveOpenFile(WDiskFileIO* file) override { std::erase(open, file); }
};

class CardFile : public ImageCard {
protected:
    void SetUp() override {
        ImageCard::SetUp();
        m_fs.files["PICT0001"] = {kBase, kSize};
        // Starting 1024 bytes before the card's end with a size of 4096, this recording runs 3072
        // bytes past the last card byte.
        m_fs.files["BEYOND"] = {kCardBytes - 1024, 4096};  // recorded size runs past the card
        ASSERT_TRUE(m_file.Open("PICT0001", "rb"));
    }
    std::string Read(int64_t position, int64_t n) {
        std::string out(static_cast<size_t>(n), '\0');
        if (m_file.Seek(position, 0) != position) return "seek failed";
        if (m_file.Read(out.data(), n) != n) return "read failed";
        return out;
    }

    // 65536 + 1536 = 67072 = 131 * 512, so the recording starts on a sector boundary and its
    // sectors line up with the card's.
    static constexpr uint64_t kBase = 64 * 1024 + 512 * 3;
    // 100000 is 195 whole sectors and 160 bytes, so the last sector is partial; kBase + kSize =
    // 167072 still lies inside the 262144-byte card.
    static constexpr uint32_t kSize = 100000;
    FakeCardFileSystem m_fs;
    // m_file takes &m_fs, so m_fs must be declared first; members are destroyed in reverse order,
    // so m_fs is still alive when m_file's destructor reports its close.
    WDiskFileIO m_file{&m_fs};
};

TEST_F(CardFile, OpensThroughTheCardFileSystemByModeLetter) {
    struct Case {
        const char* name;
        const char* mode;
        bool opens;
    } cases[] = {
        {"PICT0001", "r", true}, {"PICT0001", "w+b", true}, {"PICT0001", "a", false},
        {"PICT0001", "", false}, {"PICT0099", "rb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.mode);
        // Each case gets its own fake with a copy of the names, so its open and modes lists start
        // empty.
        FakeCardFileSystem fs;
        fs.files = m_fs.files;
        WDiskFileIO f(&fs);
        EXPECT_EQ(f.Open(c.name, c.mode), c.opens);
        EXPECT_EQ(f.IsOpen(), c.opens);
        EXPECT_EQ(fs.open.size(), c.opens ? 1u : 0u);
        if (c.opens) {
            // Only the mode's first character reaches OpenFile; "a" and the empty mode are refused
            // before the card file system is asked, since asking it for PICT0001 would have listed
            // the file.
            EXPECT_EQ(fs.modes[0], c.mode[0]);
        }
    }
    WDiskFileIO orphan;
    // Without an owner there is no card file system to look the name up in, so the open fails.
    EXPECT_FALSE(orphan.Open("PICT0001", "rb"));
}

TEST_F(CardFile, ReadsStayInsideTheRecording) {
    struct Case {
        int64_t position, n;
        bool ok;
    } cases[] = {
        {0, 4, true},
        {510, 4, true},                  // across a sector boundary
        {1024, 1024, true},              // whole sectors (the recording starts on a sector)
        {100, 3000, true},               // several sectors, unaligned
        {kSize - 10, 10, true},          // up to the last byte
        {kSize - 10, 11, false},         // one byte past the end
        {kSize, 1, false},
        {kSize + 4096, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " + " << c.n);
        // As kBase is sector-aligned, the case at 510 reads the last two bytes of recording sector
        // 0 and the first two of sector 1.
        std::string got = Read(c.position, c.n);
        if (c.ok) {
            EXPECT_EQ(got, CardBytes(kBase + c.position, c.n));
            EXPECT_EQ(m_file.Tell(0), c.position + c.n);
        } else {
            EXPECT_EQ(got, "read failed");
            EXPECT_EQ(m_file.Tell(0), c.position);  // the position stays where it was
        }
    }
    char byte;
    // The last case left the position at kSize + 4096; a zero-length read from there still returns
    // 0.
    EXPECT_EQ(m_file.Read(&byte, 0), 0);
}

TEST_F(CardFile, SmallReadsInOneSectorCostOneDeviceRead) {
    // This read fills the cache with the recording's first sector, offsets 0 to 511.
    ASSERT_EQ(Read(20, 4), CardBytes(kBase + 20, 4));
    Overwrite(kBase + 40, "NEW!");
    // Served from the sector read for the first read: the change is not seen.
    EXPECT_EQ(Read(40, 4), CardBytes(kBase + 40, 4));
    // A read that runs past the cached sector goes to the device.
    Overwrite(kBase + 508, "LAST");
    // Offsets 510 to 513 cross into the next sector, so the device is read: "LAST" was written at
    // 508, so 510 and 511 now hold "ST", while 512 and 513 keep their pattern bytes.
    EXPECT_EQ(Read(510, 4), "ST" + CardBytes(kBase + 512, 2));
}

TEST_F(CardFile, ReadsThatAreNotOneSectorLeaveTheCacheAlone) {
    ASSERT_EQ(Read(8, 4), CardBytes(kBase + 8, 4));
    Overwrite(kBase + 100, "OLD?");
    Overwrite(kBase + 512 * 4 + 510, "SPAN");  // across two sectors
    Overwrite(kBase + 512 * 8, std::string(1024, 'A'));  // two whole sectors
    // Each of these reads covers more than one sector, so it goes to the device and sees the new
    // bytes; offset 100 still reading old afterwards shows neither replaced the cached sector.
    EXPECT_EQ(Read(512 * 4 + 510, 4), "SPAN");
    EXPECT_EQ(Read(512 * 8, 1024), std::string(1024, 'A'));
    // The first sector is still the cached one.
    EXPECT_EQ(Read(100, 4), CardBytes(kBase + 100, 4));
}

TEST_F(CardFile, FailedReadEmptiesTheCache) {
    WDiskFileIO beyond(&m_fs);
    ASSERT_TRUE(beyond.Open("BEYOND", "rb"));
    char buf[2048];
    ASSERT_EQ(beyond.Read(buf, 4), 4);        // caches the recording's first sector
    Overwrite(kCardBytes - 1024, "FRESH");
    // From 512, 2048 bytes stay inside the recorded 4096 but reach card offsets up to kCardBytes +
    // 1536, past the card's end, so the device read fails.
    ASSERT_EQ(beyond.Seek(512, 0), 512);
    EXPECT_EQ(beyond.Read(buf, 2048), 0);     // runs off the card
    ASSERT_EQ(beyond.Seek(0, 0), 0);
    ASSERT_EQ(beyond.Read(buf, 5), 5);
    // Seeing "FRESH" means this read went to the device: the failed read dropped the sector cached
    // at the start.
    EXPECT_EQ(std::string(buf, 5), "FRESH");
}

TEST_F(CardFile, SeekAndTell) {
    ASSERT_EQ(m_file.Seek(300, 0), 300);
    EXPECT_EQ(m_file.Seek(0, 2), kSize);  // the size, without moving
    EXPECT_EQ(m_file.Tell(0), 300);
    EXPECT_EQ(m_file.Tell(2), kSize);
    // The position is still 300, so moving back 100 gives 200; a further 201 back would reach -1
    // and fails, as does the absolute -1, and both leave 200 in place.
    EXPECT_EQ(m_file.Seek(-100, 1), 200);
    EXPECT_EQ(m_file.Seek(-201, 1), -1);
    EXPECT_EQ(m_file.Seek(-1, 0), -1);
    EXPECT_EQ(m_file.Tell(0), 200);
    EXPECT_EQ(m_file.Write("x", 1), -1);
}

TEST_F(CardFile, CloseAndDestructionTellTheCardFileSystem) {
    ASSERT_EQ(m_fs.open.size(), 1u);
    EXPECT_EQ(m_file.Close(), 0);
    EXPECT_FALSE(m_file.IsOpen());
    EXPECT_TRUE(m_fs.open.empty());
    EXPECT_EQ(m_file.Close(), 0);

    {
        WDiskFileIO scoped(&m_fs);
        ASSERT_TRUE(scoped.Open("PICT0001", "rb"));
        ASSERT_EQ(m_fs.open.size(), 1u);
    }
    // Leaving scope ran the destructor, which took the file off the owner's list just as Close
    // does.
    EXPECT_TRUE(m_fs.open.empty());

    // Reopening an open file does not list it twice.
    WDiskFileIO again(&m_fs);
    ASSERT_TRUE(again.Open("PICT0001", "rb"));
    ASSERT_TRUE(again.Open("PICT0001", "rb"));
    EXPECT_EQ(m_fs.open.size(), 1u);

    // The card file system closing its files' drives is not told back.
    again.CloseDevice();
    EXPECT_FALSE(again.IsOpen());
    EXPECT_EQ(m_fs.open.size(), 1u);
}

TEST_F(ImageCard, DeviceOperationsOfACardFile) {
    testutil::TraceCapture trace;
    WDiskFileIO f;
    char sector[512];
    EXPECT_FALSE(f.ReadDevice(sector, 512));
    // Only drive 0 exists, so drive 3 fails with kNotFound and the trace records the failing call
    // with its error code.
    EXPECT_FALSE(f.OpenDevice(3, RawAccess::kRead));
    EXPECT_EQ(f.LastDeviceError(), RawError::kNotFound);
    EXPECT_TRUE(trace.Contains("WDiskFileIO::OpenDevice - CreateFile GetLastError= 2\n"));

    ASSERT_TRUE(f.OpenDevice(0, RawAccess::kReadWrite));
    uint64_t pos = 0;
    // 1000 is not a multiple of 512, so the position is rounded down to 512 and the adjustment is
    // traced.
    ASSERT_TRUE(f.SeekDevice(1000, WDiskFileIO::kFileBegin, &pos));
    EXPECT_EQ(pos, 512u);
    EXPECT_TRUE(trace.Contains("repair address"));
    ASSERT_TRUE(f.ReadDevice(sector, 512));
    EXPECT_EQ(std::string(sector, 512), CardBytes(512, 512));
    ASSERT_TRUE(f.SeekDevice(-512, WDiskFileIO::kFileEnd, &pos));
    EXPECT_EQ(pos, kCardBytes - 512);
    // Only 512 bytes remain after kCardBytes - 512, so a 1024-byte read fails; a position before
    // the card's start fails too.
    EXPECT_FALSE(f.ReadDevice(sector, 1024));
    EXPECT_FALSE(f.SeekDevice(-1024, WDiskFileIO::kFileBegin));
}

// ---- CStoReader ----------------------------------------------------------------------------

TEST_F(ImageCard, DevicePointerIsBoundedByTheDriveSize) {
    testutil::TraceCapture trace;
    CStoReader r;
    ASSERT_TRUE(r.OpenDevice(0, RawAccess::kReadWrite));
    struct Case {
        uint64_t address;
        bool ok;
        uint64_t position;
    } cases[] = {
        {kCardBytes, true, kCardBytes},   // exactly the drive size
        {kCardBytes + 1, false, 0},       // one byte beyond
        {1000, true, 512},                // rounded down to its sector
        {0, true, 0},
        {UINT64_MAX - 5, false, 0},       // negative as a signed address
    };
    // Positions up to and including the drive size are accepted; UINT64_MAX - 5 read as a signed
    // 64-bit address is -6, so it fails like the one past the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // pos starts at 12345 so a success that never stored the position would show.
        uint64_t pos = 12345;
        EXPECT_EQ(r.SetDevicePointer64(c.address, CStoReader::kFileBegin, &pos), c.ok);
        if (c.ok) {
            EXPECT_EQ(pos, c.position);
        }
    }
    // 3e8 is 1000 in hex: the trace gives the address as it was before rounding, and 40001 is
    // kCardBytes + 1.
    EXPECT_TRUE(trace.Contains("repair address = 3e8\n"));
    // The bound failures leave no trace: their callers report them.
    EXPECT_FALSE(trace.Contains("address = 40001"));

    uint64_t pos = 0;
    // SetFilePointer64 sets the position without the drive-size bound or the sector rounding.
    ASSERT_TRUE(r.SetFilePointer64(1000, CStoReader::kFileBegin, &pos));
    EXPECT_EQ(pos, 1000u);  // neither bounded nor rounded
    char sector[512];
    EXPECT_FALSE(r.ReadDevice(sector, 512));  // but the drive takes whole sectors only
    r.Close();
    EXPECT_FALSE(r.SetDevicePointer64(0, CStoReader::kFileBegin));
}

TEST_F(ImageCard, StoReaderReadsAndWritesExactSectors) {
    testutil::TraceCapture trace;
    CStoReader r;
    char data[1024];
    EXPECT_FALSE(r.WriteDevice(data, 512));
    // Writing before any OpenDevice fails, and the trace names the missing handle.
    EXPECT_TRUE(trace.Contains("m_hDevice == INVALID_HANDLE_VALUE\n"));

    ASSERT_TRUE(r.OpenDevice(0, RawAccess::kReadWrite));
    ASSERT_TRUE(r.OpenDevice(0, RawAccess::kReadWrite));  // a second open replaces the first
    std::memset(data, 'k', sizeof data);
    ASSERT_TRUE(r.SetDevicePointer64(2048, CStoReader::kFileBegin));
    // 1024 bytes at 2048 cover two whole sectors, 2048 to 3071; both the sector read back from
    // 2560 and the image's own bytes show 'k'.
    ASSERT_TRUE(r.WriteDevice(data, 1024));
    ASSERT_TRUE(r.SetDevicePointer64(2048 + 512, CStoReader::kFileBegin));
    char back[512];
    ASSERT_TRUE(r.ReadDevice(back, 512));
    EXPECT_EQ(std::string(back, 512), std::string(512, 'k'));
    EXPECT_EQ(testutil::ReadText(m_image).substr(2048, 1024), std::string(1024, 'k'));

    ASSERT_TRUE(r.SetDevicePointer64(kCardBytes - 512, CStoReader::kFileBegin));
    // Only one sector is left after kCardBytes - 512, so the two-sector write fails with a traced
    // error and the image does not grow.
    EXPECT_FALSE(r.WriteDevice(data, 1024));
    EXPECT_TRUE(trace.Contains("WriteDevice GetLastError="));
    EXPECT_EQ(std::filesystem::file_size(m_image), kCardBytes);
    EXPECT_FALSE(r.ReadDevice(back, 100));
    uint64_t size = 0;
    ASSERT_TRUE(r.GetDriveSize(size));
    EXPECT_EQ(size, kCardBytes);
}

TEST_F(ImageCard, DeniedDriveIsToldApart) {
    std::filesystem::permissions(m_image, std::filesystem::perms::none);
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::all);
    // The child cannot open the unreadable image, and LastDeviceError must report kAccessDenied,
    // set apart from the kNotFound of a missing drive.
    EXPECT_EXIT(
        {
            if (!testutil::BecomeNobody()) _exit(2);
            CStoReader r;
            if (r.OpenDevice(0, RawAccess::kReadWrite)) _exit(3);
            _exit(r.LastDeviceError() == RawError::kAccessDenied ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace fileio_test
