// The Windows private-profile reader and writer: reads as GetPrivateProfileString/Int answer,
// writes that keep the file's other lines and line ends, and writes that fail safely.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "common/Privileges.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/ProfileFile.h"
#include "platform/testing/FileSystemWithoutLocks.h"

namespace profilefile_test {
namespace {

namespace fs = std::filesystem;
using platform::ReadProfileInt;
using platform::ReadProfileString;
using platform::WriteProfileString;

// Names of the entries in a folder, so a write test can check that no temporary file was left
// behind.
std::vector<std::string> Entries(const fs::path& dir) { return testutil::FolderEntries(dir); }

// Each line exercises one reading rule: a line before any section, padding around the name and the
// value, single and double quotes that match and that do not, an empty value, a line with no '=',
// two keys that differ only in case, integers with junk, a header with text after its ']', and a
// second System section spelled in lower case.
const char* const kSample =
    "; settings written by hand\r\n"
    "top=outside any section\r\n"
    "[System]\r\n"
    "LanguageID=1033\r\n"
    "  Padded  =   spaced value   \r\n"
    "Quoted=\"  in quotes  \"\r\n"
    "Single='one'\r\n"
    "Mixed=\"left'\r\n"
    "OnlyOpen=\"\r\n"
    "Inner=a \"b\" c\r\n"
    "Empty=\r\n"
    "EmptyQuotes=\"\"\r\n"
    "NoEquals line\r\n"
    "Dup=first\r\n"
    "dup=second\r\n"
    "Int1=  -12x\r\n"
    "Int2=abc\r\n"
    "Int3=+7\r\n"
    "Int4='42'\r\n"
    "Int5=0x10\r\n"
    "Eq=a=b\r\n"
    "\r\n"
    "[ GoogleMap ]\r\n"
    "Enable=1\r\n"
    "[Other] trailing text\r\n"
    "Key=other\r\n"
    "[system]\r\n"
    "Late=in the second System section\r\n";

// One lookup and the answer it should give; def is what comes back when the section or key is not
// found.
struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
};

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

// Each case writes the sample into its own fresh folder, so no case can see another's file.
TEST_P(ProfileRead, AnswersAsWindowsDoes) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fs::path file = dir / "Default_Folder.ini";
    testutil::WriteTextFile(file, kSample);
    const ReadCase& c = GetParam();
    EXPECT_EQ(ReadProfileString(file, c.section, c.key, c.def), c.expected)
        << "[" << c.section << "] " << c.key;
}

// Worked cases: "  Padded  =   spaced value   " is trimmed on both sides to "spaced value". A
// matching pair of quotes is removed but the spaces inside it stay. A mismatched or lone quote is
// kept as written. Empty quotes give "" and not the default. "NoEquals line" names no key. Dup and
// dup are one key, and the first wins. Late lives in the second [system] and is not seen. A
// comment line is never a section.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileRead,
    ::testing::Values(ReadCase{"System", "LanguageID", "NULL", "1033"},
                      ReadCase{"SYSTEM", "languageid", "NULL", "1033"},
                      ReadCase{"  System ", " LanguageID  ", "NULL", "1033"},
                      ReadCase{"System", "Padded", "", "spaced value"},
                      ReadCase{"System", "Quoted", "", "  in quotes  "},
                      ReadCase{"System", "Single", "", "one"},
                      ReadCase{"System", "Mixed", "", "\"left'"},
                      ReadCase{"System", "OnlyOpen", "", "\""},
                      ReadCase{"System", "Inner", "", "a \"b\" c"},
                      ReadCase{"System", "Empty", "def", ""},
                      ReadCase{"System", "EmptyQuotes", "def", ""},
                      ReadCase{"System", "NoEquals line", "def", "def"},
                      ReadCase{"System", "NoEquals", "def", "def"},
                      ReadCase{"System", "Dup", "", "first"},
                      ReadCase{"System", "Eq", "", "a=b"},
                      ReadCase{"System", "Missing", "fallback", "fallback"},
                      ReadCase{"System", "Late", "none", "none"},  // first section of a name wins
                      ReadCase{"System", "top", "none", "none"},
                      ReadCase{"System", "Enable", "none", "none"},  // no key from the next section
                      ReadCase{"googlemap", "ENABLE", "0", "1"},
                      ReadCase{"Other", "Key", "", "other"},
                      ReadCase{"Nowhere", "Key", "d", "d"},
                      ReadCase{"; settings written by hand", "top", "d", "d"}));

// A 1000-character value must come back whole, not cut to some buffer length.
TEST(ProfileRead, ValuesAreNotCut) {
    testutil::TempDir dir;
    fs::path file = dir / "a.ini";
    std::string longValue(1000, 'v');
    testutil::WriteTextFile(file, "[FolderPath]\nPath=" + longValue + "\n");
    EXPECT_EQ(ReadProfileString(file, "FolderPath", "Path", ""), longValue);
}

// A missing file, a missing folder, or a path that is a folder all give the default unchanged.
TEST(ProfileRead, MissingFileOrFolderGivesTheDefault) {
    testutil::TempDir dir;
    EXPECT_EQ(ReadProfileString(dir / "none.ini", "System", "LanguageID", "NULL"), "NULL");
    EXPECT_EQ(ReadProfileString(dir / "no/such/folder.ini", "System", "LanguageID", ""), "");
    EXPECT_EQ(ReadProfileInt(dir / "none.ini", "GoogleMap", "Enable", 5), 5);
    EXPECT_EQ(ReadProfileString(dir.path(), "System", "LanguageID", "dir"), "dir");  // a folder is no file
}

// The file has LF line ends, a UTF-8 byte order mark before its first header, and a last line with
// no line end; all three must still be read.
TEST(ProfileRead, LfFileAndByteOrderMarkAndUnterminatedLastLine) {
    testutil::TempDir dir;
    fs::path file = dir / "a.ini";
    testutil::WriteTextFile(file, "\xEF\xBB\xBF[System]\nLanguageID=1041\nLast=end");
    EXPECT_EQ(ReadProfileString(file, "System", "LanguageID", ""), "1041");
    EXPECT_EQ(ReadProfileString(file, "System", "Last", ""), "end");
}

// One integer lookup: key, the default passed in, and the number expected.
struct IntCase {
    const char* key;
    int def;
    int expected;
};

class ProfileReadInt : public ::testing::TestWithParam<IntCase> {};

// Each row rewrites the sample file, so only the key and default vary.
TEST_P(ProfileReadInt, ReadsDecimalLikeWindows) {
    testutil::TempDir dir;
    fs::path file = dir / "Default_Folder.ini";
    testutil::WriteTextFile(file, kSample);
    EXPECT_EQ(ReadProfileInt(file, "System", GetParam().key, GetParam().def), GetParam().expected)
        << GetParam().key;
}

// "  -12x" gives -12: leading blanks are skipped, the sign is taken, and digits are read up to the
// first non-digit. "abc" and an empty value give 0, not the default; only a missing key gives def.
// '42' loses its quotes first. 0x10 gives 0, as only decimal is read.
INSTANTIATE_TEST_SUITE_P(Table, ProfileReadInt,
                         ::testing::Values(IntCase{"Int1", 9, -12}, IntCase{"Int2", 9, 0},
                                           IntCase{"Int3", 9, 7}, IntCase{"Int4", 9, 42},
                                           IntCase{"Int5", 9, 0}, IntCase{"LanguageID", 9, 1033},
                                           IntCase{"Empty", 9, 0}, IntCase{"Missing", 9, 9},
                                           IntCase{"Missing", -3, -3}));

// 4294967297 is 2^32 + 1, so keeping the low 32 bits gives 1. -2147483648 must read as INT32_MIN
// without overflowing on the way.
TEST(ProfileReadInt, WrapsAs32Bits) {
    testutil::TempDir dir;
    fs::path file = dir / "a.ini";
    testutil::WriteTextFile(file, "[S]\nbig=4294967297\nmin=-2147483648\n");
    EXPECT_EQ(ReadProfileInt(file, "S", "big", 0), 1);
    EXPECT_EQ(ReadProfileInt(file, "S", "min", 0), INT32_MIN);
}

// Writes: the whole file text before and after.
struct WriteCase {
    // Becomes the suffix of the test's name through the generator at the end of the instantiation.
    const char* name;
    const char* before;  // nullptr: no file
    const char* section;
    const char* key;
    const char* value;
    // The exact bytes the file must hold after the write.
    const char* after;
};

class ProfileWrite : public ::testing::TestWithParam<WriteCase> {};

// A write is checked three ways: the file's bytes match exactly, reading the key back gives the
// value written, and the folder holds only the settings file.
TEST_P(ProfileWrite, KeepsEveryOtherLine) {
    testutil::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fs::path file = dir / "Default_Folder.ini";
    const WriteCase& c = GetParam();
    if (c.before) testutil::WriteTextFile(file, c.before);
    ASSERT_TRUE(WriteProfileString(file, c.section, c.key, c.value));
    EXPECT_EQ(testutil::ReadText(file), c.after);
    EXPECT_EQ(ReadProfileString(file, c.section, c.key, "<none>"), c.value);
    // No temporary file is left behind.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Default_Folder.ini"});
}

// A new or empty file gets CRLF, and otherwise the file's own line end is used. On replace, the
// text up to '=' is kept and the rest is rewritten: "LanguageID = 1033 " becomes "LanguageID
// =NULL". A new key goes after its section's last comment or key line, before any blank lines. A
// last line without a line end gets one first. Only the first section of a name is touched, even
// when a later [s] holds the key.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileWrite,
    ::testing::Values(
        WriteCase{"NewFileGetsCrlf", nullptr, "GoogleMap", "Enable", "1",
                  "[GoogleMap]\r\nEnable=1\r\n"},
        WriteCase{"EmptyFileGetsCrlf", "", "System", "LanguageID", "1033",
                  "[System]\r\nLanguageID=1033\r\n"},
        WriteCase{"ValueReplacedCrlfKept", "; c\r\n[System]\r\nLanguageID=1033\r\nX=1\r\n", "system",
                  "LANGUAGEID", "1041", "; c\r\n[System]\r\nLanguageID=1041\r\nX=1\r\n"},
        WriteCase{"ValueReplacedLfKept", "[System]\nLanguageID = 1033 \nX=1\n", "System",
                  "LanguageID", "NULL", "[System]\nLanguageID =NULL\nX=1\n"},
        WriteCase{"KeyAddedAtEndOfItsSectionCrlf",
                  "[System]\r\nLanguageID=1033\r\n\r\n[GoogleMap]\r\nEnable=0\r\n", "System",
                  "ShowInfo", "1",
                  "[System]\r\nLanguageID=1033\r\nShowInfo=1\r\n\r\n[GoogleMap]\r\nEnable=0\r\n"},
        WriteCase{"KeyAddedAtEndOfItsSectionLf", "[A]\nx=1\n; note\n[B]\ny=2\n", "A", "z", "3",
                  "[A]\nx=1\n; note\nz=3\n[B]\ny=2\n"},
        WriteCase{"KeyAddedToEmptySection", "[A]\r\n[B]\r\ny=2\r\n", "a", "k", "v",
                  "[A]\r\nk=v\r\n[B]\r\ny=2\r\n"},
        WriteCase{"KeyAddedInLastSectionWithoutLineEnd", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
        WriteCase{"SectionAddedAtEndLf", "; keep me  \n[A]\nx=1\n", "FolderPath", "Path", "/media/card/",
                  "; keep me  \n[A]\nx=1\n[FolderPath]\nPath=/media/card/\n"},
        WriteCase{"SectionAddedAtEndCrlf", "[A]\r\nx=1\r\n\r\n", "GSensor", "Enable", "0",
                  "[A]\r\nx=1\r\n\r\n[GSensor]\r\nEnable=0\r\n"},
        WriteCase{"SectionAddedAfterUnterminatedLine", "[A]\r\nx=1", "B", "k", "v",
                  "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        WriteCase{"OtherLinesByteForByte",
                  ";comment  with  blanks\r\n  [ System ]  \r\n\tLanguageID\t=\t1033\r\nodd line\n"
                  "  Dup = 1 \r\nDup=2\r\n[Next]\r\n",
                  "System", "dup", "9",
                  ";comment  with  blanks\r\n  [ System ]  \r\n\tLanguageID\t=\t1033\r\nodd line\n"
                  "  Dup =9\r\nDup=2\r\n[Next]\r\n"},
        WriteCase{"OnlyFirstSectionOfAName", "[S]\na=1\n[T]\n[s]\nb=2\n", "S", "b", "3",
                  "[S]\na=1\nb=3\n[T]\n[s]\nb=2\n"},
        WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBF[S]\r\na=1\r\n", "S", "a", "2",
                  "\xEF\xBB\xBF[S]\r\na=2\r\n"},
        WriteCase{"EmptyValue", "[S]\na=1\n", "S", "a", "", "[S]\na=\n"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// With umask 022 a new file gets 0666 & ~022 = 0644. After chmod 0600, a rewrite must keep 0600
// rather than take the umask again. The old umask is put back at the end.
TEST(ProfileWrite, NewFileTakesTheUmaskAndAnOldFileKeepsItsMode) {
    testutil::TempDir dir;
    fs::path file = dir / "a.ini";
    mode_t old = ::umask(022);
    ASSERT_TRUE(WriteProfileString(file, "S", "k", "v"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(WriteProfileString(file, "S", "k", "w"));
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::umask(old);
}

// Where the file system has no locks (flock fails as on an NFS mount without its lock service),
// the settings file is written, made and replaced, and the folder holds nothing else.
TEST(ProfileWrite, WritesWhereTheFileSystemHasNoLocks) {
    // Each error is one that flock may report where locking is unavailable. Refused() above zero
    // shows that a lock was tried and refused, and the write still went through.
    for (const int error : {ENOLCK, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(error);
        testutil::TempDir dir;
        const fs::path file = dir / "Default_Folder.ini";
        const platform::FileSystemWithoutLocks noLocks(error);
        ASSERT_TRUE(WriteProfileString(file, "FolderPath", "Path", "/media/backup/"));
        ASSERT_TRUE(WriteProfileString(file, "System", "LanguageID", "1031"));
        EXPECT_EQ(ReadProfileString(file, "FolderPath", "Path", ""), "/media/backup/");
        EXPECT_EQ(ReadProfileInt(file, "System", "LanguageID", 0), 1031);
        EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Default_Folder.ini"});
        EXPECT_GT(noLocks.Refused(), 0);
    }
}

// The write fails, and the missing parent folder is not created along the way.
TEST(ProfileWrite, MissingFolderFails) {
    testutil::TempDir dir;
    fs::path file = dir / "no" / "a.ini";
    EXPECT_FALSE(WriteProfileString(file, "S", "k", "v"));
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// Both a replacement and a new section fail on a 0444 file; afterwards the bytes are unchanged and
// no temporary file remains.
TEST(ProfileWrite, ReadOnlyFileFailsAndStaysAsItWas) {
    testutil::TempDir dir;
    fs::path file = dir / "Default_Folder.ini";
    const std::string before = "[System]\r\nLanguageID=1033\r\n";
    testutil::WriteTextFile(file, before);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(WriteProfileString(file, "System", "LanguageID", "1041"));  // even as root
    EXPECT_FALSE(WriteProfileString(file, "New", "k", "v"));
    EXPECT_EQ(testutil::ReadText(file), before);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"Default_Folder.ini"});
}

// The file is writable by anyone but its folder is not. Failure with the old bytes intact shows
// the writer does not edit the file in place. The parent is opened to 0755 so the unprivileged
// child can reach the folder.
TEST(ProfileWrite, ReadOnlyFolderFailsAndLeavesTheOldFile) {
    testutil::TempDir dir;
    fs::path folder = dir / "prog";
    fs::path file = folder / "Default_Folder.ini";
    const std::string before = "[System]\nLanguageID=1033\n";
    testutil::WriteTextFile(file, before);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);  // the file itself may be written by anyone
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // Root writes into any folder: the check runs as an ordinary user.
    EXPECT_EXIT(
        {
            if (!testutil::BecomeNobody()) _exit(2);
            bool failed = !WriteProfileString(file, "System", "LanguageID", "1041") &&
                          !WriteProfileString(folder / "new.ini", "S", "k", "v");
            _exit(failed ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // Checked in the parent, after the child has exited.
    EXPECT_EQ(testutil::ReadText(file), before);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"Default_Folder.ini"});
    ::chmod(folder.c_str(), 0755);
}

// Links already sitting at the temporary names must not be written through. The victim keeps its
// text, the link stays a link, and the settings file ends up a regular file, not a link.
TEST(ProfileWrite, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
    testutil::TempDir dir;
    fs::path file = dir / "Default_Folder.ini";
    fs::path victim = dir / "victim.txt";
    testutil::WriteTextFile(file, "[S]\r\na=1\r\n");
    testutil::WriteTextFile(victim, "untouched");
    // The first name the writer tries, and a dangling link it must not create through.
    fs::create_symlink(victim, dir / ".Default_Folder.ini.tmp");
    // For a new file the link points nowhere; following it would create this path.
    fs::path dangling = dir / "made-through-link";
    fs::create_symlink(dangling, dir / ".new.ini.tmp");

    ASSERT_TRUE(WriteProfileString(file, "S", "a", "2"));
    EXPECT_EQ(testutil::ReadText(file), "[S]\r\na=2\r\n");
    EXPECT_EQ(testutil::ReadText(victim), "untouched");
    EXPECT_TRUE(fs::is_symlink(dir / ".Default_Folder.ini.tmp"));
    EXPECT_FALSE(fs::is_symlink(file));

    ASSERT_TRUE(WriteProfileString(dir / "new.ini", "S", "k", "v"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
    EXPECT_EQ(testutil::ReadText(dir / "new.ini"), "[S]\r\nk=v\r\n");
    // Both planted links are still there, untouched, beside the files that were written.
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{".Default_Folder.ini.tmp", ".new.ini.tmp", "Default_Folder.ini",
                                        "new.ini", "victim.txt"}));
}

// Each call is refused before anything is written: a line break in a value, '=' in a key, ']' in a
// section, an empty section, a blank key, or a folder as the file. The file keeps its bytes.
TEST(ProfileWrite, RefusesWhatWouldBreakTheFile) {
    testutil::TempDir dir;
    fs::path file = dir / "a.ini";
    const std::string before = "[S]\na=1\n";
    testutil::WriteTextFile(file, before);
    EXPECT_FALSE(WriteProfileString(file, "S", "a", "1\n[T]"));
    EXPECT_FALSE(WriteProfileString(file, "S", "a=b", "1"));
    EXPECT_FALSE(WriteProfileString(file, "S]", "a", "1"));
    EXPECT_FALSE(WriteProfileString(file, "", "a", "1"));
    EXPECT_FALSE(WriteProfileString(file, "S", " ", "1"));
    EXPECT_FALSE(WriteProfileString(dir.path(), "S", "a", "1"));  // a folder
    EXPECT_EQ(testutil::ReadText(file), before);
}

}  // namespace
}  // namespace profilefile_test
