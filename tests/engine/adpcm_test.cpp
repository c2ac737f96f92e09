// IMA ADPCM blocks as the recorder writes them, decoded with the published algorithm, against
// FFmpeg's decoders: its QuickTime IMA decoder expands codes the same way (summed shifted
// steps), so it must agree bit for bit; its WAV IMA decoder rounds (2d+1)·step/8 in one step,
// so on real sound it must agree closely and on every block's first sample exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "engine/output/Adpcm.h"

namespace adpcm_test {
namespace {

using testutil::RunCommand;

// Writes the bytes unchanged in binary mode; the stream closes when it leaves scope, before ffmpeg
// is run on the file.
void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Appends the low 16 bits of x, least significant byte first as RIFF fields need; any higher bits
// are dropped.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// The low half goes before the high half, which gives a little-endian 32-bit field.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}
void PutTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

// A WAV file of IMA ADPCM data with the given block alignment.
std::vector<uint8_t> ImaWav(const std::vector<uint8_t>& data, uint32_t blockAlign, uint32_t rate) {
    // The RIFF size counts everything after its own field: 4 for WAVE, 8 + 16 for the fmt chunk
    // and 8 + data size for the data chunk. The fmt body is the plain 16-byte form: tag 17 (IMA
    // ADPCM), one channel, the rate, a byte rate worked out as if each block held 505 samples, the
    // block alignment and 4 bits per sample.
    std::vector<uint8_t> v;
    PutTag(v, "RIFF");
    Put32(v, static_cast<uint32_t>(4 + 8 + 16 + 8 + data.size()));
    PutTag(v, "WAVE");
    PutTag(v, "fmt ");
    Put32(v, 16);
    Put16(v, 17);
    Put16(v, 1);
    Put32(v, rate);
    Put32(v, rate * blockAlign / 505);
    Put16(v, blockAlign);
    Put16(v, 4);
    PutTag(v, "data");
    Put32(v, static_cast<uint32_t>(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// Reads the bytes as 16-bit samples in host byte order, which matches s16le output on
// little-endian machines; memcpy avoids unaligned reads and drops an odd trailing byte.
std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

std::vector<int16_t> Convert(const std::vector<uint8_t>& in) {
    // Each whole 256-byte block gives 505 samples of 2 bytes, 1010 bytes; a trailing partial block
    // gets no room. For example, 4000 input bytes hold 15 blocks, so 15150 bytes.
    std::vector<uint8_t> out(in.size() / 256 * 1010);
    // As these tests use it, 2 selects IMA to PCM, 256 is the block size and 1 asks for 16-bit
    // samples; the result counts all whole blocks, so here it must equal the room given.
    const uint32_t n = AdpcmConvert(in.data(), out.data(), 2, static_cast<uint32_t>(in.size()), 256, 1, 0, 0,
                                    static_cast<uint32_t>(out.size()));
    EXPECT_EQ(n, out.size());
    return Samples(out);
}

class AdpcmAgainstFfmpeg : public ::testing::Test {
protected:
    // Skips rather than fails without ffmpeg; the temporary directory must exist before files are
    // written into it.
    void SetUp() override {
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(dir.ok());
    }
    std::string Path(const char* name) const { return (dir / name).string(); }
    testutil::TempDir dir;
};

TEST_F(AdpcmAgainstFfmpeg, CodesExpandBitExactlyOnRandomBlocks) {
    // Random QuickTime IMA blocks (2-byte state, 32 code bytes) become recorder blocks with the
    // same state and codes; the first 64 codes of each must decode alike.
    constexpr int kBlocks = 400;
    std::mt19937 rng(20240611);
    std::vector<uint8_t> qt, wav;
    for (int b = 0; b < kBlocks; ++b) {
        // The QuickTime header is big-endian, with the predictor's top 9 bits above a 7-bit step
        // index kept within 0 to 88. For example, predictorTop 0x1FF with index 5 gives head
        // 0xFF85, written FF 85, and a recorder predictor of 0xFF80, that is -128.
        const uint32_t predictorTop = rng() & 0x1FF;
        const uint32_t index = rng() % 89;
        const uint32_t head = predictorTop << 7 | index;
        qt.push_back(static_cast<uint8_t>(head >> 8));
        qt.push_back(static_cast<uint8_t>(head));
        std::vector<uint8_t> block(256);
        // The recorder block stores the same predictor little-endian in bytes 0 and 1 and the
        // index in byte 2; byte 3 stays zero and the codes start at byte 4.
        const uint16_t first = static_cast<uint16_t>(predictorTop << 7);
        block[0] = static_cast<uint8_t>(first);
        block[1] = static_cast<uint8_t>(first >> 8);
        block[2] = static_cast<uint8_t>(index);
        for (int i = 4; i < 256; ++i) block[i] = static_cast<uint8_t>(rng());
        // Only the first 32 code bytes (64 codes) go into the QuickTime block, copied as they are,
        // so both decoders must take the two codes of a byte in the same order.
        qt.insert(qt.end(), block.begin() + 4, block.begin() + 36);
        wav.insert(wav.end(), block.begin(), block.end());
    }
    // Block alignment 34 is the 2-byte header plus 32 code bytes; -c:a before -i forces the
    // QuickTime decoder over the WAV tag.
    WriteFile(Path("qt.wav"), ImaWav(qt, 34, 16160));
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-c:a", "adpcm_ima_qt", "-i", Path("qt.wav"), "-f", "s16le",
                          Path("qt.pcm")})
                  .exitCode,
              0);
    const std::vector<int16_t> ref = Samples(testutil::ReadAll(Path("qt.pcm")));
    ASSERT_EQ(ref.size(), static_cast<size_t>(kBlocks) * 64);
    const std::vector<int16_t> ours = Convert(wav);
    ASSERT_EQ(ours.size(), static_cast<size_t>(kBlocks) * 505);
    int mismatches = 0;
    // Sample 0 of each recorder block is the header predictor, which QuickTime output leaves out,
    // so code i of block b is at b*505 + 1 + i in ours and at b*64 + i in ref.
    for (int b = 0; b < kBlocks; ++b)
        for (int i = 0; i < 64; ++i)
            if (ours[b * 505 + 1 + i] != ref[b * 64 + i]) ++mismatches;
    EXPECT_EQ(mismatches, 0);
}

TEST_F(AdpcmAgainstFfmpeg, RecordingEncodedByFfmpegDecodesToTheSameSound) {
    // Three seconds of a sweep with some noise at the recorder's 16160 Hz.
    constexpr int kRate = 16160;
    std::vector<uint8_t> pcm;
    std::mt19937 rng(7);
    for (int i = 0; i < 3 * kRate; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // A sweep rising from 200 Hz plus uniform noise of ±1000 stays within ±10000, so the int16
        // cast cannot overflow.
        const double v = 9000 * std::sin(2 * M_PI * (200 + 600 * t) * t) + static_cast<int>(rng() % 2001) - 1000;
        Put16(pcm, static_cast<uint16_t>(static_cast<int16_t>(v)));
    }
    WriteFile(Path("in.raw"), pcm);
    // ffmpeg encodes 256-byte blocks of 505 samples each, then decodes its own file to make the
    // reference.
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", std::to_string(kRate), "-ac", "1", "-i",
                          Path("in.raw"), "-c:a", "adpcm_ima_wav", "-block_size", "256", Path("ima.wav")})
                  .exitCode,
              0);
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-i", Path("ima.wav"), "-f", "s16le", Path("ref.pcm")}).exitCode,
              0);
    const std::vector<uint8_t> file = testutil::ReadAll(Path("ima.wav"));
    // Chunks begin after the 12-byte RIFF header; each has an 8-byte tag and size, then a body
    // padded to even length. A data size that runs past the file is cut to the bytes present.
    size_t pos = 12;
    std::vector<uint8_t> data;
    while (pos + 8 <= file.size()) {
        uint32_t size;
        std::memcpy(&size, &file[pos + 4], 4);
        if (std::memcmp(&file[pos], "data", 4) == 0) {
            data.assign(file.begin() + static_cast<long>(pos + 8),
                        file.begin() + static_cast<long>(std::min(file.size(), pos + 8 + size)));
            break;
        }
        pos += 8 + size + (size & 1);
    }
    // Three seconds at 16160 Hz is 48480 samples, or 96 blocks; at least 90 must be found.
    ASSERT_GE(data.size(), 256u * 90);
    const std::vector<int16_t> ours = Convert(data);
    const std::vector<int16_t> ref = Samples(testutil::ReadAll(Path("ref.pcm")));
    // The reference may be up to one block shorter than ours; only the common length is compared.
    ASSERT_GE(ref.size(), ours.size() - 505);
    double signal = 0, diff = 0;
    const size_t n = std::min(ours.size(), ref.size());
    for (size_t i = 0; i < n; ++i) {
        signal += static_cast<double>(ref[i]) * ref[i];
        diff += (static_cast<double>(ours[i]) - ref[i]) * (static_cast<double>(ours[i]) - ref[i]);
        // The first sample of each block is the header predictor stored as is, so no rounding can
        // change it.
        if (i % 505 == 0) {
            EXPECT_EQ(ours[i], ref[i]) << "first sample of block " << i / 505;
        }
    }
    // The signal-to-difference ratio must exceed 30 dB; diff is floored at 1 so identical output
    // does not divide by zero.
    EXPECT_GT(10 * std::log10(signal / std::max(diff, 1.0)), 30.0) << "decoded sound differs more than rounding";
}

TEST(AdpcmConvert, ResultCountsWholeBlocksAndWritesOnlyTheRoom) {
    std::vector<uint8_t> in(4000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 13);
    // Byte 2 of each block is the step index; b * 5 stays at most 70 over the 15 blocks, inside
    // the table.
    for (size_t b = 0; b < in.size() / 256; ++b) in[b * 256 + 2] = static_cast<uint8_t>(b * 5);

    struct Case {
        int bits16;
        uint32_t room;
        uint32_t expected;  // the full count, whatever the room
    };
    // 4000 bytes hold 15 whole blocks; the 160-byte remainder is ignored.
    const Case cases[] = {{1, 15150, 15150}, {1, 16160, 15150}, {1, 1000, 15150}, {1, 0, 15150}, {0, 7575, 7575},
                          {0, 3, 7575}};
    // Output with full room, which every truncated run is compared against byte by byte.
    std::vector<uint8_t> full(15150);
    AdpcmConvert(in.data(), full.data(), 2, 4000, 256, 1, 0, 0, 15150);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "16-bit " << c.bits16 << " room " << c.room);
        // 64 bytes of 0xA5 past the room catch any write beyond it.
        std::vector<uint8_t> out(c.room + 64, 0xA5);
        EXPECT_EQ(AdpcmConvert(in.data(), out.data(), 2, 4000, 256, c.bits16, 0, 0, c.room), c.expected);
        const uint32_t written = std::min(c.room, c.expected);
        EXPECT_EQ(std::count(out.begin() + written, out.end(), 0xA5), static_cast<long>(out.size() - written))
            << "nothing written past the room";
        for (uint32_t i = 0; i < written; ++i) {
            // Without the 16-bit flag each sample is its high byte.
            const uint8_t want = c.bits16 ? full[i] : full[2 * i + 1];
            ASSERT_EQ(out[i], want) << "byte " << i;
        }
    }
    // 255 bytes hold no whole block, so the count is 0.
    EXPECT_EQ(AdpcmConvert(in.data(), full.data(), 2, 255, 256, 1, 0, 0, 15150), 0u);
    EXPECT_EQ(AdpcmConvert(in.data(), full.data(), 1, 4000, 256, 1, 0, 0, 15150), 0u) << "only IMA to PCM";
}

TEST(AdpcmConvert, StepIndexAboveTheTableActsAsTheLastStep) {
    // With 0x77 codes throughout and a predictor of 16, a step index of 200 must decode the same
    // as 88, the table's last index.
    std::vector<uint8_t> block(256, 0x77);
    block[0] = 0x10;
    block[1] = 0x00;
    block[3] = 0;
    std::vector<uint8_t> clamped = block, top = block;
    clamped[2] = 200;
    top[2] = 88;
    EXPECT_EQ(Convert(clamped), Convert(top));
}

}  // namespace
}  // namespace adpcm_test
