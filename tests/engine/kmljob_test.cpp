// The KML job through the flat interface, as the main window starts it: one track file per job
// record from the player's list of PC files or of a card, checked by xmllint, with coordinates
// computed here from the fixture's GPS records; a comma-decimal locale; names that need
// escaping; files that cannot be created; and a job without a player.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/FixtureTool.h"
#include "common/LsanSuppressions.h"
#include "common/SmallFileSystem.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "common/TraceCapture.h"
#include "engine/base/EngineMessages.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/ZTSeams.h"
#include "engine/flat_objects.h"
#include "engine/kml_points.h"
#include "engine/sourcebox_cards.h"
#include "platform/testing/FileSystemWithoutLocks.h"
#include "platform/testing/FileSystemWithoutRenameat2.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "storage/LittleEndian.h"
#include "storage/wdisksystem_cards.h"

namespace kmljob_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using namespace kmltest;

// The "gps1" chunk of a PC recording, found by walking its top-level chunks.
Bytes GpsChunkOfFile(const fs::path& avi) {
    const std::string text = TextOf(avi);
    const Bytes file(text.begin(), text.end());
    for (size_t at = 0; at + 8 <= file.size();) {
        const uint32_t length = Le32(file.data() + at + 4);
        if (std::memcmp(file.data() + at, "gps1", 4) == 0 && at + 8 + length <= file.size())
            return Bytes(file.begin() + at + 8, file.begin() + at + 8 + length);
        // RIFF forms are padded to even lengths; the recorder's own chunks are not.
        const bool riff = std::memcmp(file.data() + at, "RIFF", 4) == 0;
        at += 8 + uint64_t{length} + (riff ? length % 2 : 0);
    }
    return {};
}

std::string Xpath(const fs::path& kml, const std::string& expression) {
    std::string out = testutil::RunCommand({"xmllint", "--xpath", expression, kml.string()}).output;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

GroupTaskEntry Task(int32_t first, int32_t count, const fs::path& base, const std::string& name = "") {
    GroupTaskEntry t{};
    t.nFirstIndex = first;
    t.nCount = count;
    const std::u16string text = base.u16string();
    std::copy(text.begin(), text.begin() + std::min<size_t>(text.size(), 253), t.szBasePath);
    std::memcpy(t.szName, name.data(), std::min<size_t>(name.size(), 99));
    return t;
}

// The objects as the main window makes them, with a player; Run starts a KML request the way
// the window does and waits for its end message.
struct Session : flattest::ControlAndPlayer {
    // The job's messages (progress, done, error) from its start; empty when it did not start.
    std::vector<platform::Message> Run(std::vector<GroupTaskEntry>& tasks) {
        KMRL_StopCtrl(ctrl);
        const size_t from = owner->Messages().size();
        if (!KMRL_KmlByGroup(nullptr, tasks.data(), static_cast<int>(tasks.size()), 0)) return {};
        std::vector<platform::Message> job;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            job.clear();
            const auto all = owner->Messages();
            bool ended = false;
            for (size_t i = from; i < all.size(); ++i) {
                const uint32_t m = all[i].message;
                if (m != WM_ENGINE_JOB_PROGRESS && m != WM_ENGINE_JOB_DONE && m != WM_ENGINE_ERROR) continue;
                job.push_back(all[i]);
                ended = ended || m != WM_ENGINE_JOB_PROGRESS;
            }
            if (ended) break;
            std::this_thread::sleep_for(5ms);
        }
        KMRL_StopCtrl(ctrl);
        return job;
    }
};

std::vector<uint32_t> Numbers(const std::vector<platform::Message>& messages) {
    std::vector<uint32_t> out;
    for (const auto& m : messages) out.push_back(m.message);
    return out;
}

std::vector<uint32_t> Expected(size_t records, uint32_t last) {
    std::vector<uint32_t> out(records + 1, WM_ENGINE_JOB_PROGRESS);
    out.push_back(last);
    return out;
}

// A folder of PC recordings, made once for the whole suite (the generator runs in parallel):
// in start-time order, so that list position i is kRecordings[i].
struct Recording {
    const char* name;
    const char* kind;
    const char* seconds;
};
constexpr Recording kRecordings[] = {
    {"a.avi", "A", "3"}, {"b.avi", "V", "2"}, {"c.avi", "C", "2"}, {"d.avi", "B", "2"}, {"e.avi", "A", "4"}};

class KmlJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testutil::HaveProgram("ffmpeg") || !testutil::HaveProgram("xmllint")) return;
        s_dir = new testutil::TempDir;
        fs::create_directories(s_dir->path() / "videos");
        std::vector<std::thread> makers;
        bool ok[std::size(kRecordings)] = {};
        for (size_t i = 0; i < std::size(kRecordings); ++i) {
            makers.emplace_back([i, &ok] {
                const Recording& r = kRecordings[i];
                const std::string out = (s_dir->path() / "videos" / r.name).string();
                const std::string start = "24,5,17,8," + std::to_string(i) + ",0";
                ok[i] = testutil::RunFixtureTool("avi", {out, "--seconds", r.seconds, "--fps", "5", "--size", "320x240",
                                                         "--gps-kind", r.kind, "--start", start})
                            .exitCode == 0;
            });
        }
        for (std::thread& t : makers) t.join();
        s_ready = std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; });
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override {
        if (!s_ready) GTEST_SKIP() << "ffmpeg or xmllint is not installed, or the recordings were not made";
    }
    static fs::path Video(size_t i) { return s_dir->path() / "videos" / kRecordings[i].name; }
    static std::vector<Point> PointsOf(size_t i) { return PointsOfRecords(GpsChunkOfFile(Video(i))); }
    // The player loaded with the folder.
    static void Load(Session& s) {
        ASSERT_NE(s.player, nullptr);
        KMRL_SetSourceMode(s.player, MediaPlayCtrl::kSourceFiles);
        ASSERT_EQ(KMRL_LoadList(s.player, {s_dir->path() / "videos"}), static_cast<int>(std::size(kRecordings)));
    }

    static inline testutil::TempDir* s_dir = nullptr;
    static inline bool s_ready = false;
    testutil::TempDir out;
};

TEST_F(KmlJob, PcFilesGiveOneTrackPerRecord) {
    // The fixture's records are what this test expects of them.
    ASSERT_EQ(PointsOf(0).size(), 3u);
    ASSERT_EQ(PointsOf(3).size(), 2u);
    ASSERT_EQ(GpsChunkOfFile(Video(1)).size(), 2 * 32u);
    EXPECT_GT(PointsOf(0)[0].lat, 25.0);

    Session s;
    Load(s);
    testutil::TraceCapture trace;
    std::vector<GroupTaskEntry> tasks = {
        Task(0, 1, out / "first"),
        Task(1, 2, out / "nofix"),      // 'V' and 'C' records only
        Task(3, 2, out / "second"),     // positions 3 and 4
        Task(4, 5, out / "pastend"),    // runs past the end of the list
        Task(2, 0, out / "none"),       // no recording at all
    };
    const std::vector<GroupTaskEntry> before = tasks;
    EXPECT_EQ(Numbers(s.Run(tasks)), Expected(tasks.size(), WM_ENGINE_JOB_DONE));

    ExpectPoints(out / "first.kml", PointsOf(0));
    ExpectPoints(out / "nofix.kml", {});
    ExpectPoints(out / "second.kml", Joined({PointsOf(3), PointsOf(4)}));
    ExpectPoints(out / "pastend.kml", PointsOf(4));
    ExpectPoints(out / "none.kml", {});
    EXPECT_TRUE(trace.Contains("CSourceBoxCtx::KMLByGroup - codec==NULL , index = 5"));
    // The records are only read.
    EXPECT_EQ(std::memcmp(before.data(), tasks.data(), tasks.size() * sizeof(GroupTaskEntry)), 0);

    // The document: the KML 2.2 namespace, one placemark with its line string, an icon.
    const fs::path first = out / "first.kml";
    EXPECT_EQ(Xpath(first, "namespace-uri(/*)"), "http://www.opengis.net/kml/2.2");
    EXPECT_EQ(Xpath(first, "count(//*[local-name()='Placemark'])"), "1");
    EXPECT_EQ(Xpath(first, "count(//*[local-name()='Placemark']/*[local-name()='LineString'])"), "1");
    EXPECT_EQ(Xpath(first, "string(//*[local-name()='visibility'])"), "1");
    EXPECT_EQ(Xpath(first, "string(//*[local-name()='href'])").rfind("http", 0), 0u);
    const std::string text = TextOf(first);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
    EXPECT_NE(text.find("<name></name>\n<description></description>\n"), std::string::npos);
}

// Each track takes the first name of its base's row that is free: "<base>.kml", then
// "<base>-1.kml", "<base>-2.kml"...; no track replaces a file, whether the user's, an earlier
// request's or one of its own request's (records of rows whose first recordings start in the
// same second share a base), and a request handed over again adds its tracks anew.
TEST_F(KmlJob, TracksTakeTheFirstFreeName) {
    const std::string g = "G2024-05-17-08-00-00";
    struct Record {
        int32_t first, count;
        std::string base;
    };
    struct Case {
        const char* name;
        std::vector<std::string> standing;             // the user's files ("/": a folder) before
        std::vector<std::vector<Record>> requests;
        std::vector<std::pair<std::string, std::vector<size_t>>> tracks;  // file, its recordings
    };
    const std::vector<Case> cases = {
        {"an empty folder", {}, {{{3, 2, "track"}}}, {{"track.kml", {3, 4}}}},
        {"the first name taken by another file", {"track.kml"}, {{{3, 2, "track"}}}, {{"track-1.kml", {3, 4}}}},
        {"names taken before and between the free ones",
         {"track.kml", "track-2.kml"},
         {{{0, 1, "track"}, {3, 1, "track"}}},
         {{"track-1.kml", {0}}, {"track-3.kml", {3}}}},
        {"a folder under the first name", {"track.kml/"}, {{{0, 1, "track"}}}, {{"track-1.kml", {0}}}},
        {"records of one base in one request",
         {},
         {{{0, 1, g}, {3, 2, g}, {1, 1, "other"}, {4, 1, g}}},
         {{g + ".kml", {0}}, {g + "-1.kml", {3, 4}}, {"other.kml", {1}}, {g + "-2.kml", {4}}}},
        {"two requests of two same-second recordings",
         {},
         {{{0, 1, g}}, {{3, 1, g}}},
         {{g + ".kml", {0}}, {g + "-1.kml", {3}}}},
        {"the same request twice",
         {},
         {{{0, 1, g}, {1, 1, "other"}}, {{0, 1, g}, {1, 1, "other"}}},
         {{g + ".kml", {0}}, {"other.kml", {1}}, {g + "-1.kml", {0}}, {"other-1.kml", {1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir folder;
        for (const std::string& name : c.standing) {
            if (name.back() == '/') fs::create_directories(folder / name);
            else testutil::WriteTextFile(folder / name, "<kml>the user's own " + name + "</kml>\n");
        }
        std::map<std::string, std::string> before;
        for (const std::string& name : testutil::FolderEntries(folder.path()))
            before[name] = fs::is_directory(folder / name) ? "a folder" : TextOf(folder / name);
        Session s;
        Load(s);
        for (const std::vector<Record>& request : c.requests) {
            std::vector<GroupTaskEntry> tasks;
            for (const Record& r : request) tasks.push_back(Task(r.first, r.count, folder / r.base));
            EXPECT_EQ(Numbers(s.Run(tasks)), Expected(tasks.size(), WM_ENGINE_JOB_DONE));
        }
        std::vector<std::string> expected;
        for (const auto& [name, what] : before) {
            expected.push_back(name);
            EXPECT_EQ(fs::is_directory(folder / name) ? "a folder" : TextOf(folder / name), what) << name;
        }
        for (const auto& [name, recordings] : c.tracks) {
            SCOPED_TRACE(name);
            expected.push_back(name);
            std::vector<Point> points;
            for (size_t i : recordings) {
                const std::vector<Point> more = PointsOf(i);
                points.insert(points.end(), more.begin(), more.end());
            }
            ExpectPoints(folder / name, points);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(testutil::FolderEntries(folder.path()), expected);
    }
}

// Where the file system has no locks, or no renameat2 and no links, the track is written,
// beside an earlier one too, and the folder holds nothing else afterwards.
TEST_F(KmlJob, TrackIsWrittenWhereTheFileSystemHasNoLocks) {
    Session s;
    Load(s);
    const platform::FileSystemWithoutLocks noLocks;
    const platform::FileSystemWithoutRenameat2 noRename(platform::FileSystemWithoutRenameat2::Links::kNone);
    for (const char* name : {"track.kml", "track-1.kml"}) {
        std::vector<GroupTaskEntry> tasks = {Task(3, 2, out / "track")};
        EXPECT_EQ(Numbers(s.Run(tasks)), Expected(tasks.size(), WM_ENGINE_JOB_DONE));
        ExpectPoints(out / name, Joined({PointsOf(3), PointsOf(4)}));
    }
    EXPECT_EQ(testutil::FolderEntries(out.path()), (std::vector<std::string>{"track-1.kml", "track.kml"}));
    EXPECT_GT(noLocks.Refused(), 0);
    EXPECT_GT(noRename.RenamesRefused(), 0);
    EXPECT_GT(noRename.LinksRefused(), 0);
}

// The job reads the play list it was handed, not the flat interface's: a worker made with a
// player of its own writes that player's tracks while the module holds no player at all.
TEST_F(KmlJob, WorkerReadsThePlayListItWasHanded) {
    ASSERT_EQ(KMRL_CurrentPlayer(), nullptr);
    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl ctrl;
    ctrl.SetNotifyWindows(owner, nullptr);
    MediaPlayCtrl player(&ctrl, nullptr, nullptr);
    std::mutex holdMutex;
    ASSERT_EQ(player.LoadFileList(std::vector<fs::path>{s_dir->path() / "videos"}), static_cast<int>(std::size(kRecordings)));
    CSourceBoxCtx worker(&ctrl, {[&] { return PlayerHold(std::unique_lock<std::mutex>(holdMutex), &player); }, nullptr});
    GroupTaskEntry task = Task(3, 2, out / "handed");
    worker.SetGroupRequest(&task, 1, AVI_EVENT_KML_BY_GROUP);
    ASSERT_TRUE(worker.Start());
    const auto done = owner->WaitFor(WM_ENGINE_JOB_DONE, 60s);
    worker.Close();
    ASSERT_TRUE(done) << "the job did not end as done";
    ExpectPoints(out / "handed.kml", Joined({PointsOf(3), PointsOf(4)}));
}

TEST_F(KmlJob, PlacemarkNameIsEscapedForXml) {
    struct Case {
        const char* name;
        const char* shown;  // the name as an XML reader gives it back
    };
    const Case cases[] = {
        {"Trip <A&B> \"x\" 'y'", "Trip <A&B> \"x\" 'y'"},
        {"]]> &amp; &#65;", "]]> &amp; &#65;"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"bell\x07 tab\t", "bell tab\t"},                        // a control character XML has no room for
        {"latin \xE9t\xE9", "latin \xEF\xBF\xBDt\xEF\xBF\xBD"},  // bytes that are no UTF-8
        {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    Session s;
    Load(s);
    std::vector<GroupTaskEntry> tasks;
    for (size_t i = 0; i < std::size(cases); ++i) tasks.push_back(Task(0, 1, out / std::to_string(i), cases[i].name));
    // A name that fills all 100 bytes without its zero.
    GroupTaskEntry full = Task(0, 1, out / "full");
    std::memset(full.szName, 'n', sizeof full.szName);
    tasks.push_back(full);
    EXPECT_EQ(Numbers(s.Run(tasks)), Expected(tasks.size(), WM_ENGINE_JOB_DONE));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const fs::path kml = out / (std::to_string(i) + ".kml");
        const auto xmllint = testutil::RunCommand({"xmllint", "--noout", kml.string()}, true);
        EXPECT_EQ(xmllint.exitCode, 0) << xmllint.output;
        EXPECT_EQ(Xpath(kml, "string(//*[local-name()='name'])"), cases[i].shown);
        EXPECT_EQ(Xpath(kml, "string(//*[local-name()='description'])"), cases[i].shown);
    }
    EXPECT_EQ(Xpath(out / "full.kml", "string(//*[local-name()='name'])"), std::string(100, 'n'));
}

// A comma-decimal locale for the process: an installed one, or one made for the test with
// localedef in a folder of its own (glibc finds it through LOCPATH).
class CommaLocale {
public:
    explicit CommaLocale(const fs::path& folder) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (Use(name)) return;
        if (testutil::RunCommand({"localedef", "-i", "de_DE", "-f", "UTF-8", (folder / "de_DE.UTF-8").string()})
                .exitCode > 1)
            return;
        setenv("LOCPATH", folder.c_str(), 1);
        m_bLocPath = true;
        Use("de_DE.UTF-8");
    }
    ~CommaLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
        if (m_bLocPath) unsetenv("LOCPATH");
    }
    bool Active() const { return m_bActive; }

private:
    bool Use(const char* name) {
        if (!std::setlocale(LC_ALL, name)) return false;
        try {
            std::locale::global(std::locale(name));
        } catch (const std::exception&) {
        }
        char text[32];
        std::snprintf(text, sizeof text, "%f", 1.5);
        m_bActive = std::string(text) == "1,500000";
        return m_bActive;
    }
    bool m_bActive = false;
    bool m_bLocPath = false;
};

TEST_F(KmlJob, NumbersKeepTheirDotUnderACommaDecimalLocale) {
    Session s;
    Load(s);
    CommaLocale locale(out.path());
    if (!locale.Active()) GTEST_SKIP() << "no comma-decimal locale could be made";
    std::vector<GroupTaskEntry> tasks = {Task(3, 2, out / "komma")};
    EXPECT_EQ(Numbers(s.Run(tasks)), Expected(1, WM_ENGINE_JOB_DONE));
    ExpectPoints(out / "komma.kml", Joined({PointsOf(3), PointsOf(4)}));
}

TEST_F(KmlJob, FileThatCannotBeCreatedLeavesTheOthersWritten) {
    Session s;
    Load(s);
    testutil::TraceCapture trace;
    std::vector<GroupTaskEntry> tasks = {
        Task(0, 1, out / "missing" / "folder"),
        Task(0, 1, out / "one"),
        Task(3, 1, out / "two"),
        Task(0, 1, fs::path()),  // no base path
    };
    const auto job = s.Run(tasks);
    ASSERT_EQ(Numbers(job), Expected(tasks.size(), WM_ENGINE_ERROR));
    EXPECT_EQ(job.back().lParam, -9);
    EXPECT_EQ(s.owner->Count(WM_ENGINE_JOB_DONE), 0u);
    ExpectPoints(out / "one.kml", PointsOf(0));
    ExpectPoints(out / "two.kml", PointsOf(3));
    EXPECT_FALSE(fs::exists(out / "missing"));
    EXPECT_TRUE(trace.Contains((out / "missing" / "folder.kml").string() + " cannot be created"));
    for (const auto& e : fs::directory_iterator(out.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A full disk: the job fails with its error message once, and the earlier track of the name
// and a file of the user's stay as they were; no cut track is left.
TEST_F(KmlJob, FullDiskKeepsTheEarlierTrack) {
    const fs::path small = out / "small";
    testutil::SmallFileSystem mounted(small, 64 * 1024);
    if (!mounted.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << mounted.Error();
    { std::ofstream(small / "track.kml") << "<kml>the earlier track</kml>\n"; }
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    const std::string earlier = TextOf(small / "track.kml");
    Session s;
    Load(s);
    std::vector<GroupTaskEntry> tasks = {Task(0, 5, small / "track")};
    const auto job = s.Run(tasks);
    EXPECT_EQ(Numbers(job), Expected(1, WM_ENGINE_ERROR));
    EXPECT_EQ(s.owner->Count(WM_ENGINE_ERROR), 1u);
    EXPECT_EQ(TextOf(small / "track.kml"), earlier);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<fs::path>{"filler", "track.kml"}));
}

// A worker whose KML job meets a stop, or finds the player gone, as it begins to read the
// record's first recording.
enum class Cut { kStop, kPlayerGone };
std::atomic<Cut> g_cut{Cut::kStop};
std::atomic<bool> g_playerGone{false};

class CuttingWorker : public CSourceBoxCtx {
public:
    using CSourceBoxCtx::CSourceBoxCtx;

protected:
    void OnKmlRecordingRead() override {
        if (g_cut.load() == Cut::kStop) ClearRunning();
        else g_playerGone.store(true);
    }
};

std::unique_ptr<CSourceCtxHandOver> MakeCuttingWorker(ZTCtrl& owner) {
    JobSources sources = KMRL_JobSources();
    sources.holdPlayer = [hold = sources.holdPlayer] {
        return g_playerGone.load() ? PlayerHold(std::unique_lock<std::mutex>(), nullptr) : hold();
    };
    return std::make_unique<CuttingWorker>(&owner, std::move(sources));
}

// A track cut short by a stop or a failure stays with the points it has, under the first free
// name: an earlier track stays byte for byte beside it. No temporary file is left.
TEST_F(KmlJob, StoppedOrFailedJobKeepsTheEarlierTrackBesideItsOwn) {
    KMRL_SetJobWorkerMaker(&MakeCuttingWorker);
    struct Restore {
        ~Restore() { KMRL_SetJobWorkerMaker({}); }
    } restore;
    struct Case {
        const char* name;
        Cut cut;
        bool earlier;
        uint32_t last;
    };
    const Case cases[] = {
        {"stopped beside an earlier track", Cut::kStop, true, WM_ENGINE_JOB_DONE},
        {"player gone beside an earlier track", Cut::kPlayerGone, true, WM_ENGINE_ERROR},
        {"stopped where none stood", Cut::kStop, false, WM_ENGINE_JOB_DONE},
        {"player gone where none stood", Cut::kPlayerGone, false, WM_ENGINE_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir folder;
        const fs::path track = folder / "track.kml";
        const std::string earlier = "<kml>the earlier track</kml>\n";
        if (c.earlier) std::ofstream(track) << earlier;
        g_cut.store(c.cut);
        g_playerGone.store(false);
        {
            Session s;
            Load(s);
            std::vector<GroupTaskEntry> tasks = {Task(0, 2, folder / "track")};
            EXPECT_EQ(Numbers(s.Run(tasks)), Expected(1, c.last));
        }
        if (c.earlier) {
            EXPECT_EQ(TextOf(track), earlier);
        }
        ExpectPoints(c.earlier ? folder / "track-1.kml" : track, PointsOf(0));
        const std::vector<std::string> left =
            c.earlier ? std::vector<std::string>{"track-1.kml", "track.kml"} : std::vector<std::string>{"track.kml"};
        EXPECT_EQ(testutil::FolderEntries(folder.path()), left);
    }
    g_playerGone.store(false);
}

TEST_F(KmlJob, CardRecordingsGiveTheirSlotsTrack) {
    const fs::path image = out / "card.img";
    ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors).isNull());
    const std::pair<const char*, const char*> inSlots[] = {{"A", "2"}, {"B", "3"}};
    for (uint32_t slot = 0; slot < std::size(inSlots); ++slot) {
        const auto made = testutil::RunFixtureTool(
            "avi", {"-", "--into-card", image.string() + ":" + std::to_string(slot), "--seconds", inSlots[slot].second,
                    "--fps", "5", "--size", "320x240", "--gps-kind", inSlots[slot].first, "--start",
                    "24,5,17,9," + std::to_string(slot) + ",0"},
            true);
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    const std::vector<Point> slot0 = PointsOfRecords(GpsAreaOfSlot(image, 0));
    const std::vector<Point> slot1 = PointsOfRecords(GpsAreaOfSlot(image, 1));
    ASSERT_EQ(slot0.size(), 2u);
    ASSERT_EQ(slot1.size(), 3u);

    cardtest::ImageCard registered(image);
    Session s;
    ASSERT_NE(s.player, nullptr);
    KMRL_SetSourceMode(s.player, MediaPlayCtrl::kSourceCard);
    ASSERT_EQ(KMRL_OpenCard(registered.Drive(), ""), 0);
    ASSERT_EQ(KMRL_LoadFileList(s.player, fs::path()), 2);
    std::vector<GroupTaskEntry> tasks = {Task(0, 2, out / "both"), Task(1, 1, out / "later")};
    EXPECT_EQ(Numbers(s.Run(tasks)), Expected(tasks.size(), WM_ENGINE_JOB_DONE));
    KMRL_Close(s.player);
    KMRL_CloseCard();
    ExpectPoints(out / "both.kml", Joined({slot0, slot1}));
    ExpectPoints(out / "later.kml", slot1);
}

// On cards whose directory holds more than the recorder's own entries, each row of the list
// (slots 0 to 3, and the later ones) gives the track of its own recordings: one fix a slot at
// latitude 10 + slot.
TEST_F(KmlJob, EachRowOfACardWithOtherEntriesGivesItsTrack) {
    for (const jobtest::OddCard& c : jobtest::OddCards()) {
        SCOPED_TRACE(c.name);
        const fs::path image = out / "card.img";
        ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, jobtest::OddCardArgs(c)).isNull());
        std::vector<Point> rows[2];
        for (int slot = 0; slot < 6; ++slot)
            if (slot != c.odd) rows[slot < 4 ? 0 : 1].push_back({100.0, 10.0 + slot});
        cardtest::ImageCard registered(image);
        Session s;
        ASSERT_NE(s.player, nullptr);
        KMRL_SetSourceMode(s.player, MediaPlayCtrl::kSourceCard);
        ASSERT_EQ(KMRL_OpenCard(registered.Drive(), ""), 0);
        const int listed = static_cast<int>(rows[0].size() + rows[1].size());
        ASSERT_EQ(KMRL_LoadFileList(s.player, fs::path()), listed);
        const int first = static_cast<int>(rows[0].size());
        testutil::TempDir tracks;
        std::vector<GroupTaskEntry> tasks = {Task(0, first, tracks / "row0"),
                                             Task(first, listed - first, tracks / "row1")};
        EXPECT_EQ(Numbers(s.Run(tasks)), Expected(tasks.size(), WM_ENGINE_JOB_DONE));
        KMRL_Close(s.player);
        KMRL_CloseCard();
        ExpectPoints(tracks / "row0.kml", rows[0]);
        ExpectPoints(tracks / "row1.kml", rows[1]);
    }
}

TEST(KmlJobWithoutPlayer, FailsAndWritesNothing) {
    ASSERT_EQ(KMRL_CurrentPlayer(), nullptr);
    testutil::TempDir out;
    testutil::TraceCapture trace;
    auto owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl ctrl;
    ctrl.SetNotifyWindows(owner, nullptr);
    CSourceBoxCtx worker(&ctrl);
    GroupTaskEntry task = Task(0, 1, out / "track");
    worker.SetGroupRequest(&task, 1, AVI_EVENT_KML_BY_GROUP);
    ASSERT_TRUE(worker.Start());
    const auto error = owner->WaitFor(WM_ENGINE_ERROR, 20s);
    worker.Close();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->lParam, -9);
    EXPECT_EQ(owner->Numbers(), std::vector<uint32_t>{WM_ENGINE_ERROR});
    EXPECT_TRUE(trace.Contains("CSourceBoxCtx::KMLByGroup - player_inst==NULL"));
    EXPECT_FALSE(fs::exists(out / "track.kml"));
}

}  // namespace
}  // namespace kmljob_test
