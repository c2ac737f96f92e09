// Firmware upload and speed test: where an image is staged and how it is padded, the images
// and cards that are refused without a byte changing, the recorder volume that no upload may
// reach, and the speed test on a real loop device, which must leave the card's data as they were.
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <vector>

#include "platform/VolumeControl.h"
#include "storage/CDiskSystem.h"
#include "wdisksystem_cards.h"

namespace cardfirmware_test {
namespace {

using cardtest::k8GiBRootAddress;
using cardtest::k8GiBSectors;
using platform::VolumeAction;

constexpr uint32_t kBlock = 102400;
constexpr uint64_t kAreaA = 0x1F800000;
constexpr uint64_t kAreaB = 0x1FD00000;
constexpr uint64_t kRecorderVolume = 0x20000000;
constexpr uint32_t kImageSum = 0x5A5A1234;
constexpr uint32_t kPartSum = 0x00C0FFEE;
constexpr uint8_t kUntouched = 0xCC;

// A firmware image of n bytes whose part sum (at 0xFFC) is kPartSum unless told otherwise.
std::vector<uint8_t> Image(uint32_t n, bool validSum = true) {
    std::vector<uint8_t> image(n);
    for (uint32_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(i * 13 + i / 4096 + 1);
    const uint32_t sum = validSum ? kPartSum : kPartSum + 1;
    if (n >= 0x1000) std::memcpy(image.data() + 0xFFC, &sum, 4);
    return image;
}

std::vector<uint8_t> WithU32(std::vector<uint8_t> image, size_t offset, uint32_t value) {
    std::memcpy(image.data() + offset, &value, 4);
    return image;
}

std::vector<uint8_t> WithText(std::vector<uint8_t> image, const std::string& text) {
    std::memcpy(image.data(), text.data(), text.size());
    return image;
}

class FirmwareUpload : public testing::Test {
protected:
    void SetUp() override { cardtest::MakeCard(m_pristine, k8GiBSectors, {"--timezone", "none"}); }
    // A fresh card whose staging areas (and the PC volume around 125 MiB) hold a mark byte, so
    // every byte the upload writes shows.
    void FreshCard() {
        cardtest::CopyImage(m_pristine, m_image);
        const uint64_t before = kAreaA - 4096;
        cardtest::WriteText(m_image, before, std::string(kRecorderVolume - before, static_cast<char>(kUntouched)));
        cardtest::WriteText(m_image, 124ull << 20, std::string(3 << 20, static_cast<char>(kUntouched)));
    }

    testutil::TempDir m_dir;
    std::filesystem::path m_pristine = m_dir / "pristine.img";
    std::filesystem::path m_image = m_dir / "card.img";
    CDiskSystem m_cmd;
};

TEST_F(FirmwareUpload, ImageGoesWhereItsContentOrTheTargetSays) {
    struct Staged {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t target;
        uint64_t position;
        uint32_t blocks;
        bool dismount;  // the upload rewrites part of the PC volume
    };
    const Staged cases[] = {
        {"valid by its part sum, no word at 0xA81F8", Image(0xA0000), 0, kAreaB, 7, false},
        {"boot loader with another part sum", WithText(Image(0xA0000, false), "ZTBOOT"), 0, kAreaB, 7, false},
        {"word at 0xA81F8 set", WithU32(Image(0xA81FC), 0xA81F8, 1), 0, kAreaA, 7, false},
        {"image ending just before 0xA81F8's word", Image(0xA81F8), 0, kAreaB, 7, false},
        {"word at 0xA81F8 zero", WithU32(Image(0xB0000), 0xA81F8, 0), 0, kAreaB, 8, false},
        {"three whole blocks: one more, all zero", Image(3 * kBlock), 0, kAreaB, 4, false},
        {"three blocks and 1000 bytes", Image(3 * kBlock + 1000), 0, kAreaB, 4, false},
        {"target 504 MiB", Image(0xA0000), 504, kAreaA, 7, false},
        {"target 125 MiB, inside the PC volume", Image(0xA0000), 125, 0x7D00000, 7, true},
    };
    for (const Staged& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCard();
        cardtest::ImageCard card(m_image);
        platform::ClearRecordedVolumeEvents();
        const uint32_t size = static_cast<uint32_t>(c.image.size());
        ASSERT_EQ(m_cmd.UploadFirmware(card.Drive(), c.image.data(), size, kImageSum, kPartSum, c.target), 0);

        const auto header = cardtest::ReadBytes(m_image, c.position, 512);
        std::vector<uint8_t> expectedHeader(512, 0);
        std::memcpy(expectedHeader.data(), &kImageSum, 4);
        std::memcpy(expectedHeader.data() + 4, &size, 4);
        EXPECT_EQ(header, expectedHeader);
        EXPECT_EQ(cardtest::ReadBytes(m_image, c.position + 512, size), c.image);
        // The blocks are padded with zeros to their end, and nothing after them is written.
        const uint64_t end = c.position + 512 + uint64_t{c.blocks} * kBlock;
        const auto padding = cardtest::ReadBytes(m_image, c.position + 512 + size, end - c.position - 512 - size);
        EXPECT_TRUE(std::all_of(padding.begin(), padding.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(cardtest::ReadBytes(m_image, end, 1), std::vector<uint8_t>{kUntouched});
        EXPECT_EQ(cardtest::ReadBytes(m_image, c.position - 1, 1), std::vector<uint8_t>{kUntouched});

        std::vector<VolumeAction> actions;
        for (const auto& e : platform::RecordedVolumeEvents()) actions.push_back(e.action);
        ASSERT_FALSE(actions.empty());
        EXPECT_EQ(actions.front(), c.dismount ? VolumeAction::kDismount : VolumeAction::kFlush);
        // The PC's time zone goes to the card with the image.
        const card::Sector settings = cardtest::ReadSector(m_image, k8GiBRootAddress + 18 * 512);
        EXPECT_EQ(settings[40], 'U');
        EXPECT_EQ(settings[41], 0);
    }
}

TEST_F(FirmwareUpload, LargestImageStopsItsPaddingAtTheRecorderVolume) {
    FreshCard();
    cardtest::ImageCard card(m_image);
    const card::Sector recorderBoot = cardtest::ReadSector(m_image, kRecorderVolume);
    const auto behind = cardtest::ReadBytes(m_image, kRecorderVolume, 64 * 1024);
    const std::vector<uint8_t> image = WithU32(Image(0x7FFE00), 0xA81F8, 7);
    ASSERT_EQ(m_cmd.UploadFirmware(card.Drive(), image.data(), 0x7FFE00, kImageSum, kPartSum, 0), 0);
    EXPECT_EQ(cardtest::ReadBytes(m_image, kAreaA + 512, image.size()), image);
    EXPECT_EQ(cardtest::ReadBytes(m_image, kRecorderVolume, 64 * 1024), behind);
    EXPECT_EQ(card::RecorderVolumeType(recorderBoot), card::VolumeType::Fat32);
}

TEST_F(FirmwareUpload, RefusedUploadsLeaveTheCardAsItWas) {
    struct Refused {
        const char* name;
        std::vector<uint8_t> image;
        uint32_t target;
        bool foreignPcVolume;
        int status;
    };
    const Refused cases[] = {
        {"part sum differs, no boot loader", Image(0xA0000, false), 0, false, CDiskSystem::kStatusInvalidImage},
        {"too short to carry its part sum", std::vector<uint8_t>(4000, 1), 0, false, CDiskSystem::kStatusInvalidImage},
        {"one byte past the recorder volume from area A", WithU32(Image(0x7FFE01), 0xA81F8, 7), 0, false,
         CDiskSystem::kStatusInvalidImage},
        {"large image in area B", WithU32(Image(0x300000), 0xA81F8, 0), 0, false, CDiskSystem::kStatusInvalidImage},
        {"target inside the recorder volume", Image(0xA0000), 600, false, CDiskSystem::kStatusInvalidImage},
        {"PC volume of another maker", Image(0xA0000), 0, true, CDiskSystem::kStatusNotRecorderCard},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        FreshCard();
        if (c.foreignPcVolume) cardtest::WriteText(m_image, 2048 + 3, "MSDOS5.0");
        cardtest::ImageCard card(m_image);
        const cardtest::Fingerprint before = cardtest::FingerprintOf(m_image);
        platform::ClearRecordedVolumeEvents();
        EXPECT_EQ(m_cmd.UploadFirmware(card.Drive(), c.image.data(), static_cast<uint32_t>(c.image.size()),
                                       kImageSum, kPartSum, c.target),
                  c.status);
        EXPECT_TRUE(cardtest::FingerprintOf(m_image) == before) << "the card changed";
        EXPECT_TRUE(platform::RecordedVolumeEvents().empty()) << "the card was let go of for nothing";
    }
}

TEST_F(FirmwareUpload, CardsWithoutARecorderLayoutOrOfTwoGigabytesAreNotFound) {
    const std::filesystem::path small = m_dir / "small.img";
    cardtest::MakeCard(small, 0x400000);
    cardtest::ImageCard card(small);
    const std::vector<uint8_t> image = Image(0xA0000);
    EXPECT_EQ(m_cmd.UploadFirmware(card.Drive(), image.data(), 0xA0000, kImageSum, kPartSum, 0), -1);
    EXPECT_EQ(m_cmd.UploadFirmware("Q:", image.data(), 0xA0000, kImageSum, kPartSum, 0), -1);
    CDiskSystem::SpeedFigures figures;
    EXPECT_EQ(m_cmd.SpeedTest(card.Drive(), nullptr, 0, figures), -1);
    EXPECT_EQ(m_cmd.SpeedTest("Q:", nullptr, 0, figures), -1);
}

// ---- Speed test ------------------------------------------------------------------------------

std::mutex g_mutex;
std::vector<uint32_t> g_progress;

void RecordProgress(uint32_t user, uint32_t percent) {
    EXPECT_EQ(user, 77u);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_progress.push_back(percent);
}

TEST(SpeedTest, MeasuresALoopCardWithoutChangingItsData) {
    testutil::TempDir dir;
    const std::filesystem::path image = dir / "card.img";
    constexpr uint64_t kSectors = 0x500000;  // 2.5 GiB
    ASSERT_TRUE(testutil::MakeSparseFile(image, kSectors * 512));
    // The card's own data where the test reads and rewrites them, and in sector 0.
    std::vector<char> data(128 << 20);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 65536);
    cardtest::WriteBytes(image, kSectors * 512 - data.size(), data.data(), data.size());
    cardtest::WriteText(image, 0, std::string(512, 'S'));
    const cardtest::Fingerprint before = cardtest::FingerprintOf(image);

    CDiskSystem::SpeedFigures figures;
    {
        auto loop = cardtest::LoopCard::Attach(image);
        if (!loop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        ASSERT_NE(loop->Letter(), 0) << "loop card not in the catalog";
        CDiskSystem cmd;
        EXPECT_EQ(cmd.SpeedTest(loop->Drive(), RecordProgress, 77, figures), 0);
    }
    std::vector<uint32_t> expected(100);
    std::iota(expected.begin(), expected.end(), 1u);
    EXPECT_EQ(g_progress, expected);
    EXPECT_GT(figures.nReadSpeed, 0);
    EXPECT_GT(figures.nWriteSpeed, 0);
    // The card's bytes, not its backing file's allocation: the loop driver may allocate a block
    // of zeros in the image where the test rewrote what it read.
    const cardtest::Fingerprint after = cardtest::FingerprintOf(image);
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.hash, before.hash) << "the speed test changed the card";
}

// A clock that stands still but for the card's transfers: a read costs 1 ms, a write 2 ms.
class TransferClock : public platform::Clock {
public:
    int64_t NowNs() override { return m_ns; }
    void SleepNs(int64_t ns) override { m_ns += ns > 0 ? ns : 0; }
    void Advance(int64_t ms) { m_ns += ms * 1000000; }

private:
    int64_t m_ns = 0;
};

class TimedCommands : public CDiskSystem {
public:
    explicit TimedCommands(TransferClock& clock) : m_clock(clock) { SetClock(clock); }

protected:
    bool ReadAt(uint64_t address, void* buffer, size_t n) override {
        m_clock.Advance(1);
        return CDiskSystem::ReadAt(address, buffer, n);
    }
    bool WriteAt(uint64_t address, const void* buffer, size_t n) override {
        m_clock.Advance(2);
        return CDiskSystem::WriteAt(address, buffer, n);
    }

private:
    TransferClock& m_clock;
};

// The write figure is the card maker's: 2000 steps of reading 64 KiB and writing them back,
// and sector 0 read and rewritten, 6003 ms here; the read figure 10 reads of 64 KiB.
TEST(SpeedTest, WriteFigureCoversTheReadsAndWritesOfItsSteps) {
    testutil::TempDir dir;
    const std::filesystem::path image = dir / "card.img";
    ASSERT_FALSE(cardtest::MakeCard(image, 0x500000).isNull());
    cardtest::ImageCard card(image);
    TransferClock clock;
    TimedCommands cmd(clock);
    CDiskSystem::SpeedFigures figures;
    ASSERT_EQ(cmd.SpeedTest(card.Drive(), nullptr, 0, figures), 0);
    EXPECT_EQ(figures.nReadSpeed, 1000 * 64 * 10 / 10);
    EXPECT_EQ(figures.nWriteSpeed, 131072000 / 6003);
}

}  // namespace
}  // namespace cardfirmware_test
