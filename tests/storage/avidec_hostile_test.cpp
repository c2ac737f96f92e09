// Damaged and hostile files are normal input for the reader: whatever a file says, it reads
// nothing outside the file, writes nothing outside its buffers and comes to an end. Run under
// ASan and UBSan.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/AviFixtures.h"
#include "storage/AviDec.h"
#include "storage/LittleEndian.h"

namespace avidec_hostile_test {
namespace {

using avifix::Bytes;
using avifix::PatchU32;
using avifix::TinyAvi;

// One corpus case. The shape callback alters the TinyAvi settings before Build, and the patch
// callback overwrites bytes of the built file. The remaining fields give the expected Open result
// and frame and audio counts, where -1 leaves that count unchecked.
struct Hostile {
    const char* name;
    std::function<void(TinyAvi&)> shape;               // before building
    std::function<void(const TinyAvi&, Bytes&)> patch;  // after building
    int open;
    int64_t frames = -1;  // -1: any number
    int64_t audio = -1;
};
// Lets gtest print a failing case by its name alone instead of dumping the struct with its
// std::function members.
void PrintTo(const Hostile& c, std::ostream* os) { *os << c.name; }

// Reads from memory through MemFileIO. The cap bytes.size() / 8 + 2 is the same limit the test
// checks the counts against; a 1000-byte file gives 127.
avifix::Exercised Exercise(const Bytes& bytes, int parseAll = 1) {
    avifix::MemFileIO mem(bytes);
    AVIDec dec(&mem);
    return avifix::ExerciseDecoder(dec, parseAll, bytes.size() / 8 + 2);
}

// No-op shape and patch steps, for cases that need only one of the two.
void Nothing(TinyAvi&) {}
void Keep(const TinyAvi&, Bytes&) {}

// Offsets inside a stream header's data.
constexpr size_t kStrhScale = 8 + 20, kStrhRate = 8 + 24;

// Cases given with only four values leave frames and audio at -1, so only the Open result and the
// limit are checked for them.
const Hostile kCases[] = {
    {"well formed", Nothing, Keep, 0, 60, 2},
    {"wave form", Nothing, [](const TinyAvi&, Bytes& b) { std::memcpy(&b[8], "WAVE", 4); }, 1},
    {"index size 0xFFFFFFF0", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.idx1 + 4, 0xFFFFFFF0); }, 0, 60, 2},
    {"index size cutting the last entry", Nothing,
     [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.idx1 + 4, Le32(&b[t.idx1 + 4]) - 7); }, 0, 60, 1},
    {"scale 0", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.vidsStrh + kStrhScale, 0); }, 0, 60, 2},
    {"rate 0", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.vidsStrh + kStrhRate, 0); }, 0, 60, 2},
    {"frame duration 0xFFFFFFFF", [](TinyAvi& t) { t.usPerFrame = 0xFFFFFFFF; }, Keep, 0, 60, 2},
    {"total frames 0", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.avih + 8 + 16, 0); }, 0, 1, 0},
    {"total frames far above the index", Nothing,
     [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.avih + 8 + 16, 0xFFFFFFFF); }, 0, 60, 2},
    {"no video format", [](TinyAvi& t) { t.withStrf = false; }, Keep, 0, 60, 2},
    {"picture size beyond 32 bits", [](TinyAvi& t) { t.width = t.height = 0x10000; }, Keep, 0, 60, 2},
    {"negative picture size", [](TinyAvi& t) { t.width = t.height = -480; }, Keep, 0, 60, 2},
    {"no index, frame larger than the file",
     [](TinyAvi& t) { t.withIndex = false; },
     [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.firstChunk + 4, 0xFFFFFFF0); }, 0, 0, -1},
    {"no index, odd frame sizes unpadded", [](TinyAvi& t) {
         // With no index the reader must walk the chunks; 41 makes every frame an odd size, which
         // the case name says is written without padding.
         t.withIndex = false;
         t.frameBytes = 41;
     }, Keep, 0, 60, 2},
    {"no index, chunk size 0 everywhere", [](TinyAvi& t) { t.withIndex = false; },
     [](const TinyAvi& t, Bytes& b) {
         // Steps in 8-byte strides from the first movie chunk to the file's end and zeroes the
         // size field at each stride. The resulting counts are unchecked; only the limit applies.
         for (size_t at = t.firstChunk; at + 8 <= b.size(); at += 8) PatchU32(b, at + 4, 0);
     }, 0, -1, -1},
    {"index entry size 0xFFFFFFFF", Nothing,
     [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.idx1 + 8 + 12, 0xFFFFFFFF); }, 0, 60, 2},
    {"index entry offset 0xFFFFFFF0", Nothing,
     [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.idx1 + 8 + 8, 0xFFFFFFF0); }, 0, 60, 2},
    {"index entries all at offset 0", Nothing,
     [](const TinyAvi& t, Bytes& b) {
         // Entries are 16 bytes after the 8-byte idx1 header, with the offset 8 bytes in. Every
         // entry up to the end of the file gets offset 0, yet all 60 frames and 2 audio chunks are
         // still expected.
         for (size_t at = t.idx1 + 8; at + 16 <= b.size(); at += 16) PatchU32(b, at + 8, 0);
     }, 0, 60, 2},
    {"index entries of unknown ids", Nothing,
     [](const TinyAvi& t, Bytes& b) {
         // Replaces each entry's id with one the reader counts as neither video nor audio, so the
         // expected counts are 0 and 0.
         for (size_t at = t.idx1 + 8; at + 16 <= b.size(); at += 16) std::memcpy(&b[at], "ix00", 4);
     }, 0, 0, 0},
    {"movie list size 0", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.movi + 4, 0); }, 1},
    {"movie list size 4", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.movi + 4, 4); }, 0, 60, 2},
    {"movie list size 0xFFFFFFFF", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.movi + 4, 0xFFFFFFFF); }, 0, 60, 2},
    {"riff size 0xFFFFFFFF", Nothing, [](const TinyAvi&, Bytes& b) { PatchU32(b, 4, 0xFFFFFFFF); }, 0, 60, 2},
    {"riff size 4", Nothing, [](const TinyAvi&, Bytes& b) { PatchU32(b, 4, 4); }, 1},
    {"header list claims more than the form", Nothing,
     [](const TinyAvi&, Bytes& b) { PatchU32(b, 16, 0xFFFFFFF0); }, 0, 60, 2},
    {"main header size 0", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.avih + 4, 0); }, 0, -1, -1},
    {"stream header cut to 4 bytes", Nothing, [](const TinyAvi& t, Bytes& b) { PatchU32(b, t.vidsStrh + 4, 4); }, 0, -1, -1},
    {"audio format without bits", Nothing, [](const TinyAvi& t, Bytes& b) { b[t.audsStrf + 8 + 14] = 0; }, 0, 60, 2},
    {"unknown chunk of size 0 in the header list", Nothing,
     [](const TinyAvi& t, Bytes& b) {
         // Renames the video format chunk to an unknown id and gives it size 0, so the header walk
         // must step over an empty chunk.
         std::memcpy(&b[t.vidsStrf], "zero", 4);
         PatchU32(b, t.vidsStrf + 4, 0);
     }, 0, 60, 2},
};

class AviDecHostile : public testing::TestWithParam<Hostile> {};

TEST_P(AviDecHostile, ReadsWithinBoundsAndEnds) {
    const Hostile& c = GetParam();
    TinyAvi t;
    // Shape must run before Build and patch after it, because the patch offsets (idx1, movi, avih
    // and the others) are the positions recorded by Build.
    c.shape(t);
    Bytes bytes = t.Build();
    c.patch(t, bytes);
    const auto got = Exercise(bytes);
    // ASSERT rather than EXPECT, so no counts are compared for a file whose Open result is already
    // wrong.
    ASSERT_EQ(got.open, c.open);
    const uint64_t limit = bytes.size() / 8 + 2;
    EXPECT_LE(got.frames, limit) << "the reader did not come to an end";
    EXPECT_LE(got.audio, limit);
    EXPECT_LE(got.chunks, limit);
    if (c.frames >= 0) {
        EXPECT_EQ(got.frames, static_cast<uint64_t>(c.frames));
    }
    if (c.audio >= 0) {
        EXPECT_EQ(got.audio, static_cast<uint64_t>(c.audio));
    }
}

// gtest accepts only letters, digits and underscores in parameter names, so only alphanumerics are
// kept: "rate 0" becomes "rate0".
INSTANTIATE_TEST_SUITE_P(Corpus, AviDecHostile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Hostile>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             return name;
                         });

// Lists nested far deeper than any AVI has: the walk stops at its depth limit, without
// exhausting the stack, and the file (whose movie list lies deepest) does not open.
TEST(AviDecHostileStructure, DeepListNesting) {
    const uint32_t depth = 200000;
    Bytes b;
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    // The RIFF header takes 12 bytes, and each of the depth nested lists plus the final movie list
    // takes 12. At depth 200000 that is 2400024 bytes.
    const uint32_t total = 12 * (depth + 1) + 12;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    u32(total - 8);
    b.insert(b.end(), {'A', 'V', 'I', ' '});
    for (uint32_t d = 0; d < depth; ++d) {
        b.insert(b.end(), {'L', 'I', 'S', 'T'});
        // b.size() counts the "LIST" just written but not this size field. A list's size covers
        // everything after its field, hence the - 4. For d = 0, b.size() is 16 and the size is
        // total - 20.
        u32(total - static_cast<uint32_t>(b.size()) - 4);
        b.insert(b.end(), {'d', 'e', 'e', 'p'});
    }
    b.insert(b.end(), {'L', 'I', 'S', 'T'});
    // A movie list holding only its type, with no chunks.
    u32(4);
    b.insert(b.end(), {'m', 'o', 'v', 'i'});
    EXPECT_EQ(Exercise(b).open, 1);

    // A movie list a few levels down is found.
    TinyAvi t;
    t.withIndex = false;
    Bytes flat = t.Build();
    // Keeps everything before the movie list, so the wrapper lists can be placed between the
    // header and the movie.
    Bytes nested(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(t.movi));
    const Bytes movie(flat.begin() + static_cast<std::ptrdiff_t>(t.movi), flat.end());
    for (int d = 0; d < 5; ++d) {
        Bytes wrap = {'L', 'I', 'S', 'T', 0, 0, 0, 0, 'w', 'r', 'a', 'p'};
        // Each wrapper covers its own type (4 bytes), the 4 - d wrappers inside it at 12 bytes
        // each, and the movie. For d = 0 that is 52 plus the movie size; for d = 4 it is 4 plus
        // the movie size.
        PatchU32(wrap, 4, static_cast<uint32_t>(4 + 12 * (4 - d) + movie.size()));
        nested.insert(nested.end(), wrap.begin(), wrap.end());
    }
    nested.insert(nested.end(), movie.begin(), movie.end());
    // The RIFF size is patched last, once the file has grown by the five wrappers.
    PatchU32(nested, 4, static_cast<uint32_t>(nested.size() - 8));
    const auto got = Exercise(nested);
    EXPECT_EQ(got.open, 0);
    EXPECT_EQ(got.frames, 60u);
}

// Every prefix of a file, as a recording cut off anywhere by a full card or a pulled card.
TEST(AviDecHostileStructure, CutOffAnywhere) {
    TinyAvi t;
    // One second gives the 30 frames and at most one audio chunk bounded below.
    t.seconds = 1;
    const Bytes whole = t.Build();
    // The range runs from the empty file up to and including the whole one.
    for (size_t n = 0; n <= whole.size(); ++n) {
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        const auto got = Exercise(cut);
        // ASSERT stops at the first bad cut instead of reporting every later prefix.
        ASSERT_LE(got.frames, 30u) << "cut at " << n;
        ASSERT_LE(got.audio, 1u) << "cut at " << n;
        if (n == whole.size()) {
            EXPECT_EQ(got.frames, 30u);
        }
    }
}

}  // namespace
}  // namespace avidec_hostile_test
