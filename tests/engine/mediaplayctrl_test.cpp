// The player's list of recordings (folders, chosen files, the card directory): which files are
// taken, the order, the records read back; and the recorder data and messages of an opened file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/EngineFixtures.h"
#include "common/TempDir.h"
#include "common/TimeZone.h"
#include "common/TraceCapture.h"
#include "engine/base/EngineMessages.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/source/ZTCtrl.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "storage/WDiskSystem.h"
#include "storage/wdisksystem_cards.h"

namespace mediaplayctrl_test {
namespace {

namespace fs = std::filesystem;
using enginetest::MakeRecording;

// The hooks, callable by the tests.
class TestPlayer : public MediaPlayCtrl {
public:
    using MediaPlayCtrl::MediaPlayCtrl;
    using MediaPlayCtrl::OnPlayEvent;
    using MediaPlayCtrl::OnVideoFrame;
};

// Collects only the file names, in list order, so the tests can compare the order as plain strings
// whatever the temporary folder's path is.
std::vector<std::string> Names(const MediaPlayCtrl& p) {
    std::vector<std::string> out;
    for (const ZTFileInfo& f : p.FileList()) out.push_back(f.fileInfo.path.filename().string());
    return out;
}

// Opens in binary append mode, which also creates the file when it is missing; the suite uses it
// both to tack bytes onto a finished recording and to make whole files from nothing.
void Append(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Little-endian, low byte first: each step shifts the next byte down and the char cast keeps its
// low eight bits, so Le32(30) gives 0x1E, 0, 0, 0.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The base arguments for a small recording: three frames at 5 fps, 320x240.
const std::vector<std::string> kSmall = {"--frames", "3", "--fps", "5", "--size", "320x240"};

// Takes its argument by value and puts kSmall in front, so Small({"--no-zth"}) gives the seven
// arguments of kSmall followed by "--no-zth".
std::vector<std::string> Small(std::vector<std::string> more) {
    more.insert(more.begin(), kSmall.begin(), kSmall.end());
    return more;
}

// One folder of recordings is shared by all tests of the suite; m_dir is made per test for folders
// a test builds itself, so the shared folder always lists the same three files.
class PcFiles : public testing::Test {
protected:
    // The recordings are made once for all tests of the suite.
    static void SetUpTestSuite() {
        // With no ffmpeg, s_dir stays null, and SetUp skips every test on that.
        if (!testutil::HaveProgram("ffmpeg")) return;
        s_dir = new testutil::TempDir;
        const fs::path folder = Folder();  // a folder named like a file
        // A directory whose name carries the extension; the scans below must pass over it.
        fs::create_directories(folder / "nested.avi");
        // Chained with &&, so one failed recording stops the rest and leaves s_made false, which
        // SetUp asserts. late and same share a start of 8:30 and EARLY starts at 8:00; dual is
        // side by side; plain and old are written without the recorder header.
        s_made = MakeRecording(folder / "late.avi", Small({"--start", "24,5,17,8,30,0", "--group", "1"})) &&
                 MakeRecording(folder / "EARLY.AVI", Small({"--start", "24,5,17,8,0,0", "--group", "2"})) &&
                 MakeRecording(folder / "same.avi", Small({"--start", "24,5,17,8,30,0", "--group", "9"})) &&
                 MakeRecording(folder / "dual.avi", Small({"--size", "1280x480"})) &&
                 MakeRecording(folder / "plain.avi", Small({"--no-zth"})) &&
                 MakeRecording(folder / "old.avi", Small({"--no-zth"}));
        // An older recorder wrote a 30-byte header.
        Append(folder / "old.avi", "zth1" + Le32(30) + std::string(30, '\x01'));
        // A sound file that happens to carry the extension.
        Append(folder / "voice.avi", "RIFF" + Le32(36) + "WAVEfmt " + Le32(16) + std::string(16, '\0') + "data" + Le32(0));
        // A file with another extension, which no scan may count.
        Append(folder / "notes.txt", "x");
    }
    // Resets the pointer after deleting, so SetUp of a later run sees no folder until
    // SetUpTestSuite makes one again.
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // The folder's name contains dots like a file name, yet a path list of just this path is still
    // scanned as a folder.
    static fs::path Folder() { return *s_dir / "2024.05.17"; }

    void SetUp() override {
        if (!s_dir) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(s_made);
        m_folder = Folder();
    }

    // Static inline, so the suite-wide folder and flag need no definition outside the class.
    static inline testutil::TempDir* s_dir = nullptr;
    static inline bool s_made = false;
    testutil::TempDir m_dir;
    fs::path m_folder;
    // Built without the control and disk that the other fixtures pass; listing PC files needs
    // neither.
    TestPlayer m_player{nullptr, nullptr, nullptr};
};

TEST_F(PcFiles, FolderListsThePlayableRecordingsInTimeOrder) {
    testutil::TraceCapture trace;
    EXPECT_EQ(m_player.LoadFileList(m_folder), 3);
    EXPECT_EQ(Names(m_player), (std::vector<std::string>{"EARLY.AVI", "late.avi", "same.avi"}));

    std::vector<std::string> lines;
    for (const std::string& l : trace.Lines())
        if (l.find("MediaPlayCtrl::LoadFileList") != std::string::npos) lines.push_back(l);
    // Exactly two trace lines, for old.avi and plain.avi: the side-by-side file, the sound file,
    // the text file and the nested folder are dropped without a trace line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(trace.Contains("MediaPlayCtrl::LoadFileList - " + (m_folder / "old.avi").string() +
                               " is Old ZT AVI Header Format \n"));
    EXPECT_TRUE(trace.Contains("MediaPlayCtrl::LoadFileList - " + (m_folder / "plain.avi").string() +
                               " doesn't have ZT AVI header \n"));

    // The play list is the same list, and every PC file is of one group, unlocked.
    const auto list = m_player.GetPlayList();
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < list.size(); ++i) {
        const ZTFileInfo& f = m_player.FileList()[i];
        EXPECT_EQ(list[i].path, f.fileInfo.path);
        // The recorded size is the file's size on disk.
        EXPECT_EQ(f.fileInfo.size, fs::file_size(f.fileInfo.path));
        // The recordings were made with groups 1, 2 and 9, yet a PC file always reads group 0 and
        // no lock flags.
        EXPECT_EQ(ztinfo::GroupKey(f.info), 0);
        EXPECT_EQ(f.info[ztinfo::kLockFlags], 0);
        // The size field counts whole mebibytes, so these files of a few kilobytes give 0.
        EXPECT_EQ(f.info[ztinfo::kSizeMiB], 0);
        // The start "24,5,17,8,30,0" puts 30 in the fifth byte: EARLY is first with minute 0, and
        // the other two read 30.
        EXPECT_EQ(f.info[ztinfo::kStartTime + 4], i == 0 ? 0 : 30);  // minute
    }
}

TEST_F(PcFiles, PathListsAndTheirFolderTest) {
    // One path that is a folder is scanned, whatever its name looks like.
    EXPECT_EQ(m_player.LoadFileList(std::vector<fs::path>{m_folder}), 3);
    // Several paths: only existing files with a header, in time order.
    EXPECT_EQ(m_player.LoadFileList(std::vector<fs::path>{m_folder / "late.avi", m_folder / "missing.avi",
                                                          m_folder / "nested.avi", m_folder / "dual.avi",
                                                          m_folder / "EARLY.AVI"}),
              2);
    // missing.avi does not exist, nested.avi is a folder and dual.avi is side by side, so two are
    // left, sorted by time rather than by their order in the input.
    EXPECT_EQ(Names(m_player), (std::vector<std::string>{"EARLY.AVI", "late.avi"}));
    // One file is a list of one.
    EXPECT_EQ(m_player.LoadFileList(std::vector<fs::path>{m_folder / "same.avi"}), 1);
    // The card form has no path lists.
    m_player.SetSourceType(MediaPlayCtrl::kSourceCard);
    // In card mode a path list is refused and yields 0.
    EXPECT_EQ(m_player.LoadFileList(std::vector<fs::path>{m_folder / "same.avi"}), 0);
}

TEST_F(PcFiles, EmptySourceLeavesNoOldPlayList) {
    ASSERT_EQ(m_player.LoadFileList(m_folder), 3);
    ASSERT_EQ(m_player.GetPlayListCount(), 3u);
    fs::create_directories(m_dir / "empty");
    EXPECT_EQ(m_player.LoadFileList(m_dir / "empty"), 0);
    EXPECT_EQ(m_player.GetPlayListCount(), 0u);
    // With the list empty there is no entry 0 to play, so PlayIndex returns -1.
    EXPECT_EQ(m_player.PlayIndex(0), -1);

    ASSERT_EQ(m_player.LoadFileList(m_folder), 3);
    // In PC mode an empty path is just an empty source, whereas in card mode it means the card.
    EXPECT_EQ(m_player.LoadFileList(fs::path()), 0);
    EXPECT_EQ(m_player.GetPlayListCount(), 0u);
    EXPECT_EQ(m_player.LoadFileList(m_dir / "no-such-folder"), 0);
}

TEST_F(PcFiles, ReadCursorWalksTheList) {
    int out = -1;
    // Before any list is loaded, the call returns null and leaves the out value at the -1 it was
    // given.
    EXPECT_EQ(m_player.GetFirstFileInfo(&out), nullptr);
    EXPECT_EQ(out, -1);
    ASSERT_EQ(m_player.LoadFileList(m_folder), 3);
    ZTFileInfo* first = m_player.GetFirstFileInfo(&out);
    EXPECT_EQ(out, 0);
    // The returned pointers point into FileList's own storage.
    ASSERT_EQ(first, &m_player.FileList()[0]);
    ZTFileInfo* second = m_player.GetNextFileInfo(first);
    ZTFileInfo* third = m_player.GetNextFileInfo(second);
    EXPECT_EQ(third, &m_player.FileList()[2]);
    EXPECT_EQ(m_player.GetNextFileInfo(third), nullptr);
    // Not the entry under the cursor: found by a search from the start.
    EXPECT_EQ(m_player.GetNextFileInfo(first), second);
    ZTFileInfo stranger{};
    // An entry that is not in the list, like a null pointer, gives null.
    EXPECT_EQ(m_player.GetNextFileInfo(&stranger), nullptr);
    EXPECT_EQ(m_player.GetNextFileInfo(nullptr), nullptr);
}

// 2,000,000,000 / 1,048,576 = 1907.35, so the field holds 1907 with the fraction dropped; it is
// two bytes, low byte first, and << binds tighter than |.
TEST_F(PcFiles, SizeFieldCountsMebibytesOfLargeFiles) {
    const fs::path big = m_dir / "big";
    fs::create_directories(big);
    ASSERT_TRUE(MakeRecording(big / "long.avi", kSmall));
    // The file is extended with zero bytes at its end, so the header and chunks written first can
    // still be read.
    fs::resize_file(big / "long.avi", 2000000000);  // sparse: the recorder's chunks stay in front
    ASSERT_EQ(m_player.LoadFileList(big), 1);
    const ZTFileInfo& f = m_player.FileList()[0];
    EXPECT_EQ(f.info[ztinfo::kSizeMiB] | f.info[ztinfo::kSizeMiB + 1] << 8, 1907);
    EXPECT_EQ(f.fileInfo.size, 2000000000u);
}

// Expected order: group 7's first record (minute 0) is the earliest, so its ties 3, 2 and 0 come
// first in time order. Groups 3 and 0x0103 both start at minute 1. Group 3's earliest entry has
// tie 1, below tie 5, so group 3 goes next with ties 1, 4 and 6 ordered by the tie key. 0x0103
// shares group 3's low byte, yet forms a group of its own.
TEST(RecordingOrder, EqualTimesByTieKeyThenGroupedInOrderOfFirstRecording) {
    struct Rec {
        uint8_t info[32];
        int tie;
    };
    // Builds the 32-byte info with a six-byte start (24, 5, 17, 8, minute, 0) at kStartTime and
    // the group as a 16-bit little-endian value at kGroupKey.
    auto rec = [](int minute, uint16_t group, int tie) {
        Rec r{};
        const uint8_t t[6] = {24, 5, 17, 8, static_cast<uint8_t>(minute), 0};
        std::memcpy(r.info + ztinfo::kStartTime, t, 6);
        r.info[ztinfo::kGroupKey] = static_cast<uint8_t>(group);
        r.info[ztinfo::kGroupKey + 1] = static_cast<uint8_t>(group >> 8);
        r.tie = tie;
        return r;
    };
    std::vector<Rec> list = {rec(3, 7, 0), rec(1, 3, 1), rec(2, 7, 2), rec(0, 7, 3),
                             rec(1, 3, 4), rec(1, 0x0103, 5), rec(1, 3, 6)};
    // Reversed input order must not change anything for equal times.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Rec> l = list;
        // A reversed input gives the same result only if equal times are settled by the tie
        // comparator, not by the order the entries arrived in.
        if (pass == 1) std::reverse(l.begin(), l.end());
        // The two lambdas give OrderRecordings each record's info bytes and the tie order to use.
        OrderRecordings(l, [](const Rec& r) { return r.info; }, [](const Rec& a, const Rec& b) { return a.tie < b.tie; });
        std::vector<int> ties;
        for (const Rec& r : l) ties.push_back(r.tie);
        EXPECT_EQ(ties, (std::vector<int>{3, 2, 0, 1, 4, 6, 5})) << pass;
    }
}

// ---- The card -------------------------------------------------------------------------------

class CardList : public testing::Test {
protected:
    void SetUp() override {
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(m_dir.ok());
    }
    // Writes a card image with the given recordings, opens it as a drive, starts the disk system
    // on that drive's letter and puts the player in card mode; each call replaces the previous
    // card.
    void Make(std::vector<std::string> args) {
        cardtest::MakeCard(m_image, cardtest::k8GiBSectors, std::move(args));
        m_card = std::make_unique<cardtest::ImageCard>(m_image);
        ASSERT_EQ(m_disk.Init(static_cast<char16_t>(m_card->Letter())), WDiskSystem::kInitOk);
        m_player.SetSourceType(MediaPlayCtrl::kSourceCard);
    }
    // Slot(2, "7", "24-5-17-8-2-0", "1280x480") gives
    // "2:frames=2,width=1280,height=480,fps=5,group=7,start=24-5-17-8-2-0"; width and height are
    // the text before and after the 'x'.
    static std::string Slot(int slot, const char* group, const char* start, const char* size = "320x240") {
        std::string w(size), h(size);
        w = w.substr(0, w.find('x'));
        h = h.substr(h.find('x') + 1);
        return std::to_string(slot) + ":frames=2,width=" + w + ",height=" + h + ",fps=5,group=" + group +
               ",start=" + start;
    }

    testutil::TempDir m_dir;
    fs::path m_image = m_dir / "card.img";
    std::unique_ptr<cardtest::ImageCard> m_card;
    WDiskSystem m_disk;
    // The disk system goes in as the second argument, the one the PcFiles player leaves null.
    TestPlayer m_player{nullptr, &m_disk, nullptr};
};

TEST_F(CardList, RecordingsWithIndexLockAndGroupOrder) {
    Make({"--recording", Slot(0, "7", "24-5-17-8-0-0"), "--recording", Slot(1, "3", "24-5-17-8-1-0"),
          "--recording", Slot(2, "7", "24-5-17-8-2-0", "1280x480"), "--recording", Slot(3, "3", "24-5-17-8-3-0"),
          "--recording", Slot(4, "3", "24-5-17-8-3-0"), "--locked", "3=0x0A", "--locked", "1=0x02"});
    // In card mode the empty path reads the card's directory.
    const int count = m_player.LoadFileList(fs::path());
    ASSERT_EQ(count, 5);
    // Group 7 first (its first recording is the earliest), time order inside, equal times by index;
    // side-by-side recordings on the card are listed.
    std::vector<int> index;
    for (const ZTFileInfo& f : m_player.FileList()) index.push_back(f.info[ztinfo::kDirIndex]);
    // Group 7 holds slots 0 and 2 with starts at minutes 0 and 2; group 3 holds slots 1, 3 and 4,
    // and 3 and 4 have the same start, so the directory index decides between them.
    EXPECT_EQ(std::vector<int>(index.begin(), index.begin() + 2), (std::vector<int>{0, 2}));
    // Entry 1 is slot 2, the 1280x480 recording, so on the card a side-by-side file is kept and
    // its resolution byte reads 5.
    EXPECT_EQ(m_player.FileList()[1].info[ztinfo::kResolution], 5);
    EXPECT_EQ(std::vector<int>(index.begin() + 2, index.begin() + 5), (std::vector<int>{1, 3, 4}));
    for (const ZTFileInfo& f : m_player.FileList()) {
        const int i = f.info[ztinfo::kDirIndex];
        // Each "--locked slot=value" argument shows up as that slot's lock flags, and the other
        // slots read 0.
        EXPECT_EQ(f.info[ztinfo::kLockFlags], i == 3 ? 0x0A : i == 1 ? 0x02 : 0) << i;
        EXPECT_EQ(f.fileInfo.path.string().size(), 11u) << f.fileInfo.path;
    }
    EXPECT_EQ(m_player.GetPlayListCount(), static_cast<size_t>(count));

    // The lookup codec opens list entries by their name on the card.
    ZTAVICodecInstance* maker = m_player.GetDecoderByIndex(0);
    ASSERT_NE(maker, nullptr);
    uint32_t length = 0;
    uint8_t* header = maker->ReadZTHeader(&length);
    // A current recorder's header is 36 bytes, compared with the 30 bytes of the old format
    // appended in the PcFiles suite.
    EXPECT_EQ(length, 36u);
    // The buffer from ReadZTHeader is handed back through the same codec.
    maker->FreeData(header);
    // An index equal to the count is one past the last entry.
    EXPECT_EQ(m_player.GetDecoderByIndex(static_cast<uint32_t>(count)), nullptr);
}

TEST_F(CardList, TheFileListForgetsTheCardWithTheSourceType) {
    Make({"--recording", Slot(0, "1", "24-5-17-8-0-0")});
    ASSERT_EQ(m_player.LoadFileList(fs::path()), 1);
    m_player.SetSourceType(MediaPlayCtrl::kSourceFiles);
    // Changing the source type empties the list, so nothing from the card survives into file mode.
    EXPECT_TRUE(m_player.FileList().empty());
    int out = 0;
    EXPECT_EQ(m_player.GetFirstFileInfo(&out), nullptr);
}

// ---- An opened file ---------------------------------------------------------------------------

class OpenedFile : public testing::Test {
protected:
    void SetUp() override {
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(m_dir.ok());
        m_window = std::make_shared<platform::MemoryDisplayWindow>(platform::MemoryDisplayWindow::Windowed(320, 240, 1280, 720));
        m_ctrl.SetVideoWindows(m_window, nullptr);
        // The one recording target receives both kinds of notices.
        m_ctrl.SetNotifyWindows(m_owner, m_owner);
        ASSERT_TRUE(m_ctrl.CreateChannels());
    }
    testutil::TempDir m_dir;
    std::shared_ptr<platform::MemoryDisplayWindow> m_window;
    std::shared_ptr<platform::RecordingMessageTarget> m_owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl m_ctrl;
    // The control goes in first, so opened frames and notices pass through its channels to the
    // window and the owner.
    TestPlayer m_player{&m_ctrl, nullptr, nullptr};
};

TEST_F(OpenedFile, MessagesWhenARecordingOpensAndCloses) {
    ASSERT_TRUE(MakeRecording(m_dir / "a.avi", Small({"--sens", "10,20,0"})));
    ASSERT_EQ(m_player.LoadFileList(m_dir.path()), 1);
    ASSERT_EQ(m_player.PlayIndex(0), 0);
    EXPECT_EQ(m_owner->Numbers(), (std::vector<uint32_t>{WM_ENGINE_GSENSOR_COUNT, WM_ENGINE_GSENSOR_DATA,
                                                          WM_ENGINE_DURATION, WM_ENGINE_RESET, WM_ENGINE_POSITION,
                                                          WM_ENGINE_POSITION, WM_ENGINE_GPS_FIX}));
    const auto messages = m_owner->Messages();
    // The duration message carries 3, the frame count of kSmall.
    EXPECT_EQ(messages[2].lParam, 3);
    // The G-sensor samples travel in their own block, scaled by the header's sensitivities.
    const auto* gs = messages[1].Payload<GSensorData>();
    ASSERT_NE(gs, nullptr);
    // The count and data messages share the one sample block.
    EXPECT_EQ(messages[0].payload, messages[1].payload);
    // The data message's lParam is the block's byte size.
    EXPECT_EQ(static_cast<uint32_t>(messages[1].lParam), gs->Bytes());
    ASSERT_FALSE(gs->samples.empty());
    // The sensitivity comes from "--sens 10,20,0".
    EXPECT_EQ(+gs->head.cSensX, 10);
    for (const auto& s : gs->samples) {
        // However large the raw values are, scaling keeps each sample within ±1024.
        EXPECT_LE(std::abs(s.x), 1024);
        EXPECT_LE(std::abs(s.y), 1024);
    }
    // The first frame has the recording's first GPS record (kind A, 25 deg 02.1234 min N).
    const auto* fix = messages[6].Payload<_GpsValEntry>();
    ASSERT_NE(fix, nullptr);
    EXPECT_EQ(+fix->valid, 1);
    EXPECT_NEAR(+fix->latitude, 25 + 2.1234 / 60, 1e-9);
    // The speed is 27.5 knots in km/h, at 1.852 km/h per knot.
    EXPECT_NEAR(+fix->speed, 27.5 * 1.852, 1e-9);
    EXPECT_EQ(m_player.GetStartTime(), RecordingStartTime(m_player.FileList()[0].info + ztinfo::kStartTime));
    // The first frame shown carries the start time itself.
    EXPECT_EQ(+m_player.GetDisplayFrame().nTime, m_player.GetStartTime());

    // Closing reports an empty G-sensor block and forgets the frame on the screen.
    m_owner->Clear();
    ASSERT_EQ(m_player.CloseFile(), 0);
    ASSERT_EQ(m_owner->Numbers(), (std::vector<uint32_t>{WM_ENGINE_GSENSOR_COUNT}));
    // On close the count message reports zero samples.
    EXPECT_EQ(m_owner->Messages()[0].lParam, 0);
    EXPECT_FALSE(m_ctrl.VideoCtx(0)->HasKeptFrame());
}

// The frames carry the recorder's clock as written, as the window's list shows it: in a zone
// with summer time, on the hour the PC's clock skips, the first frame's time reads 02:30.
TEST_F(OpenedFile, FrameTimesKeepTheRecordersClockInAZoneWithSummerTime) {
    testutil::ScopedTimeZone tz("Europe/Berlin");
    ASSERT_TRUE(MakeRecording(m_dir / "spring.avi", Small({"--start", "24,3,31,2,30,0"})));
    ASSERT_EQ(m_player.LoadFileList(m_dir.path()), 1);
    ASSERT_EQ(m_player.PlayIndex(0), 0);
    EXPECT_EQ(m_player.GetStartTime(), 1711852200);  // 2024-03-31 02:30:00 read as UTC
    // The frame shown takes the same value, not one moved to a valid local hour.
    EXPECT_EQ(+m_player.GetDisplayFrame().nTime, 1711852200);
}

TEST_F(OpenedFile, RecordingWithoutRecorderDataGivesNoFixAndNoSamples) {
    ASSERT_TRUE(MakeRecording(m_dir / "bare.avi", Small({"--no-gps", "--no-gsensor"})));
    ASSERT_EQ(m_player.LoadFileList(m_dir.path()), 1);
    ASSERT_EQ(m_player.PlayIndex(0), 0);
    const auto messages = m_owner->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0].message, WM_ENGINE_GSENSOR_COUNT);
    EXPECT_EQ(messages[0].lParam, 0);
    EXPECT_EQ(m_owner->Count(WM_ENGINE_GSENSOR_DATA), 0u);
    // With a zero wait, the fix must already be among the messages sent while PlayIndex ran.
    auto gps = m_owner->WaitFor(WM_ENGINE_GPS_FIX, std::chrono::milliseconds(0));
    ASSERT_TRUE(gps.has_value());
    // With no GPS data the fix is still sent, but marked invalid.
    EXPECT_EQ(+gps->Payload<_GpsValEntry>()->valid, 0);
    EXPECT_EQ(+m_player.GetDisplayFrame().nGpsStatus, kGpsNoFix);
}

TEST_F(OpenedFile, PlayEventsBecomeMessages) {
    ASSERT_TRUE(MakeRecording(m_dir / "a.avi", kSmall));
    ASSERT_EQ(m_player.LoadFileList(m_dir.path()), 1);
    ASSERT_EQ(m_player.PlayIndex(0), 0);
    m_owner->Clear();
    int32_t frame = 0;
    // Each argument is the address of a local variable, read during the call.
    m_player.OnPlayEvent(PLAY_EVENT_SEEK, reinterpret_cast<intptr_t>(&frame));  // the frame shown
    // A seek to frame 0, the frame already shown, sends no position.
    EXPECT_TRUE(m_owner->Numbers().empty());
    frame = 2;
    m_player.OnPlayEvent(PLAY_EVENT_SEEK, reinterpret_cast<intptr_t>(&frame));
    uint32_t index = 4;
    m_player.OnPlayEvent(PLAY_EVENT_INDEX, reinterpret_cast<intptr_t>(&index));
    m_player.OnPlayEvent(PLAY_EVENT_END, 0);
    int32_t speed = 8;
    m_player.OnPlayEvent(PLAY_EVENT_SPEED, reinterpret_cast<intptr_t>(&speed));
    m_player.OnPlayEvent(PLAY_EVENT_SWITCH, 0);
    m_player.OnPlayEvent(PLAY_EVENT_START, 0);
    const auto messages = m_owner->Messages();
    // Only the seek to 2, the index and the end give messages; speed, switch and start send
    // nothing.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].message, WM_ENGINE_POSITION);
    EXPECT_EQ(messages[0].lParam, 2);
    EXPECT_EQ(messages[1].message, WM_ENGINE_INDEX);
    EXPECT_EQ(messages[1].lParam, 4);
    EXPECT_EQ(messages[2].message, WM_ENGINE_LIST_END);
}

TEST_F(OpenedFile, FramesAreCopiedIntoTheChannelsDataAreaAsARing) {
    ASSERT_TRUE(MakeRecording(m_dir / "a.avi", kSmall));
    ASSERT_EQ(m_player.LoadFileList(m_dir.path()), 1);
    ASSERT_EQ(m_player.PlayIndex(0), 0);
    const uint8_t* area = m_ctrl.VideoBuffer(0)->DataArea();
    std::vector<uint8_t> bytes(300000, 0x5A);
    VideoFrameBuf r{};
    r.pData = bytes.data();
    r.nDataSize = static_cast<uint32_t>(bytes.size());
    // 2,500,000,000 ns is 2.5 s.
    r.nTimeNs = 2500000000;
    std::vector<const uint8_t*> at;
    for (uint32_t n = 1; n <= 4; ++n) {
        r.nFrameNum = n;
        m_player.OnVideoFrame(&r);
        at.push_back(m_player.GetDisplayFrame().pData);
    }
    // The frame shown after the first is at area + its size ... and back at the start once past 0xC0000.
    EXPECT_EQ(at[1], at[0] + bytes.size());
    EXPECT_EQ(at[2], at[1] + bytes.size());
    EXPECT_EQ(at[3], area);
    // Whole seconds only: 2.5 s past the start reads as start + 2.
    EXPECT_EQ(+m_player.GetDisplayFrame().nTime, m_player.GetStartTime() + 2);
    // The key follows the frame number of the last frame copied.
    EXPECT_EQ(+m_player.GetDisplayFrame().nGpsKey, 4u);
    // A frame larger than any recorder frame is not copied.
    std::vector<uint8_t> huge(MediaPlayCtrl::kVideoFrameMax + 1);
    r.pData = huge.data();
    r.nDataSize = static_cast<uint32_t>(huge.size());
    r.nFrameNum = 5;
    m_player.OnVideoFrame(&r);
    // The oversized frame 5 left the shown frame unchanged, so the key is still the 4 of the last
    // frame copied.
    EXPECT_EQ(+m_player.GetDisplayFrame().nGpsKey, 4u);
}

}  // namespace
}  // namespace mediaplayctrl_test
