// The card password digest: 32 lowercase hex digits of the MD5 of the password's 8-bit text.
#include <gtest/gtest.h>

#include "storage/Md5Capi.h"

namespace md5_test {
namespace {

// Each case uses a fresh object and checks that Result afterwards returns the same digits Digest
// did, so the last digest is kept.
TEST(Md5Digest, DigestsThePasswordAsEightBitCharacters) {
    struct Case {
        const char* name;
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"ASCII", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"case matters", "ABC", "902fbdd2b1df0c4f70b4a5d23525e932"},
        {"Latin-1 letter is one byte", "\xC3\xA9", "3406877694691ddd1dfb0aca54681407"},
        {"Latin-1 word", "Gr\xC3\xBC\xC3\x9F" "e", "2c987648c54e9054bf8c8c916b17d5c0"},
        {"beyond Latin-1 keeps its UTF-8 bytes", "\xE2\x82\xAC", "bca53fde466a76b7bee3e18997e94a7a"},
        {"mixed", "a\xE2\x82\xAC" "b\xC3\xA9", "68213566f8df327f3928f3aa0de671da"},
    };
    for (const Case& c : cases) {
        Cmd5Capi md5;
        EXPECT_EQ(md5.Digest(c.text), c.digest) << c.name;
        EXPECT_EQ(md5.Result(), c.digest) << c.name;
    }
}

TEST(Md5Digest, TextThatIsNoUtf8IsDigestedByteForByte) {
    // Bytes that do not form valid UTF-8 pass through EightBitText unchanged, so such a password
    // is digested byte for byte.
    EXPECT_EQ(Cmd5Capi::EightBitText(std::string("\xFF\xC3", 2)), std::string("\xFF\xC3", 2));
    EXPECT_EQ(Cmd5Capi::EightBitText("\xC0\x80"), std::string("\xC0\x80", 2));  // overlong NUL
    // The explicit length keeps the embedded zero; built from the literal alone the string would
    // stop at it.
    EXPECT_EQ(Cmd5Capi::EightBitText(std::string("a\0b", 3)), std::string("a\0b", 3));
    // The same password always gives the same digits.
    Cmd5Capi a, b;
    // Two separate objects digesting the same invalid bytes agree, and the result here is 32
    // digits long.
    EXPECT_EQ(a.Digest("\xFF\xFE\xE2\x82"), b.Digest("\xFF\xFE\xE2\x82"));
    EXPECT_EQ(a.Result().size(), 32u);
}

}  // namespace
}  // namespace md5_test
