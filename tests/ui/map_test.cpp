// The map window: the track builder's jump filter, the host's answers to the page, the status
// words it writes, the real page in Qt WebEngine (offline, tiles from a local server), what the
// browser may reach, and the map window as the main window opens, closes and refreshes it.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/base/EngineMessages.h"
#include "engine/ZTSeams.h"
#include "platform/testing/DisplayMemoryWindow.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/FormatDlg.h"
#include "ui/GoogleMapDlg.h"
#include "ui/GoogleMapDlgGpsGroup.h"
#include "ui/GoogleMapDlgWeb.h"
#include "ui/LocalMapTiles.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenSize.h"
#include "ui/ScreenShots.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/MainWindowRun.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace map_test {
namespace {

namespace fs = std::filesystem;

// Builds one GPS record for the tables below. The last two fields are fixed at 40 and 90 and no
// case varies them. The fix flag defaults to 1, so only the cases about points without a fix pass
// 0.
_GpsValEntry Point(uint32_t key, double lat, double lon, uint8_t valid = 1) {
    return _GpsValEntry{key, valid, lat, lon, 40, 90};
}

// Forwards to the shared cached-recording helper and returns its success. The fixtures assert on
// the result, and DropThreeRows passes a failure on as false.
bool MakeRecording(const fs::path& out, const std::vector<std::string>& args) {
    return testutil::MakeCachedRecording(out, args);
}

// Reduces a merged track to its keys, so that EXPECT_EQ compares two plain vectors and prints both
// lists when a case fails.
std::vector<uint32_t> Keys(const std::vector<_GpsValEntry>& track) {
    std::vector<uint32_t> keys;
    for (const auto& p : track) keys.push_back(uint32_t{p.key});  // a copy: the record is packed
    return keys;
}

using test_ui::Js;
using test_ui::LocalTiles;
using test_ui::PrepareWebEngine;
using test_ui::WaitJs;

// ---- the track builder ----

TEST(GpsTrack, FilterJumpsRemovesJumpsAndPointsWithoutFix) {
    // One table row per case. recordings holds one point list per slot of the row. frames holds
    // each slot's frame count, which shifts the keys of every later slot. keptKeys holds what
    // survives, as frame indexes along the whole row. Example from "an empty slot still shifts the
    // frame indexes": the slots hold 100, 250 and 50 frames, so key 7 in slot 2 becomes 100 + 250
    // + 7 = 357.
    struct Case {
        const char* name;
        std::vector<std::vector<_GpsValEntry>> recordings;
        std::vector<uint32_t> frames;
        std::vector<uint32_t> keptKeys;  // frame indexes along the row
    };
    // A point goes only when it lies more than 0.02 off both neighbours and both lie within 299
    // frames of it. In "neighbours across slots", key 5 of slot 1 sits at frame 100 + 5 = 105,
    // which is 15 and 25 frames from its neighbours at 90 and 130. Both neighbours are 0.05 off,
    // so it goes.
    const Case cases[] = {
        {"a point 0.03 off with both neighbours within 299 frames goes",
         {{Point(0, 25.0, 121.0), Point(299, 25.03, 121.0), Point(598, 25.0, 121.0)}}, {900}, {0, 598}},
        {"the same in longitude", {{Point(0, 25.0, 121.0), Point(10, 25.0, 120.97), Point(20, 25.0, 121.0)}}, {900},
         {0, 20}},
        {"the previous neighbour 300 frames away keeps it",
         {{Point(0, 25.0, 121.0), Point(300, 25.03, 121.0), Point(400, 25.0, 121.0)}}, {900}, {0, 300, 400}},
        {"only one neighbour objects: kept",
         {{Point(0, 25.03, 121.0), Point(100, 25.03, 121.0), Point(200, 25.0, 121.0)}}, {900}, {0, 100, 200}},
        {"0.02 exactly does not object", {{Point(0, 25.0, 121.0), Point(10, 25.02, 121.0), Point(20, 25.0, 121.0)}},
         {900}, {0, 10, 20}},
        // After 10 goes, 20 is judged against 0, which does not object (10 would have).
        {"after a removal the next point is judged against the kept one",
         {{Point(0, 25.0, 121.0), Point(10, 25.05, 121.0), Point(20, 25.0, 121.0), Point(30, 25.05, 121.0)}}, {900},
         {0, 20, 30}},
        {"a point without fix goes", {{Point(0, 25.0, 121.0), Point(10, 25.0, 121.0, 0), Point(20, 25.0, 121.0)}},
         {900}, {0, 20}},
        {"the very first point without fix goes too", {{Point(0, 1.0, 1.0, 0), Point(10, 25.0, 121.0)}}, {900}, {10}},
        {"an empty slot still shifts the frame indexes",
         {{Point(5, 25.0, 121.0)}, {}, {Point(7, 25.0001, 121.0)}}, {100, 250, 50}, {5, 357}},
        {"neighbours across slots", {{Point(90, 25.0, 121.0)}, {Point(5, 25.05, 121.0)}, {Point(10, 25.0, 121.0)}},
         {100, 20, 50}, {90, 130}},
    };
    // Each case gets a fresh group with one slot per recording. A slot is filled with its points,
    // its index as the recording number and its frame count, then filtered before the merge.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sized to the case's slot count. The empty-slot case has three slots, even though only
        // two hold points.
        GpsGroup group(c.recordings.size());
        for (size_t i = 0; i < c.recordings.size(); ++i) group.SetSlot(i, c.recordings[i], static_cast<uint16_t>(i), c.frames[i]);
        group.FilterJumps();
        EXPECT_EQ(Keys(group.MergeAll()), c.keptKeys);
    }
    // Slot 1 is never set, so it counts as empty. PointsBefore(2) is therefore the two points of
    // slot 0 alone. An index past the end (99) gives the total of 3.
    GpsGroup group(3);
    group.SetSlot(0, {Point(1, 25, 121), Point(2, 25, 121)}, 0, 10);
    group.SetSlot(2, {Point(1, 25, 121)}, 2, 10);
    group.FilterJumps();
    EXPECT_EQ(group.PointsBefore(0), 0u);
    EXPECT_EQ(group.PointsBefore(2), 2u);
    EXPECT_EQ(group.PointsBefore(99), 3u);
    // Rows longer than 255 recordings are built whole.
    GpsGroup big(300);
    for (size_t i = 0; i < 300; ++i) big.SetSlot(i, {Point(0, 25, 121)}, static_cast<uint16_t>(i), 10);
    big.FilterJumps();
    ASSERT_EQ(big.MergeAll().size(), 300u);
    // The last slot's key 0 lands at 299 slots times 10 frames, which is 2990.
    EXPECT_EQ(uint32_t{big.MergeAll().back().key}, 2990u);
}

// ---- the host's side, on real recordings ----

class MapHostTest : public ::testing::Test {
protected:
    // Each fixture entry of the row declares this count, so b.avi's keys sit 40 frames further
    // along the row than its own numbering.
    static constexpr uint32_t kFrames = 40;  // 4 s at 10 frames per second

    // The tests need real recordings made by ffmpeg, so the fixture skips without it. The Qt
    // application must exist before any map window is built.
    void SetUp() override {
        if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        testing_qt::App();
        const fs::path folder = m_dir.path() / "videos";
        fs::create_directories(folder);
        // The two recordings differ only in the last field of their start argument. LoadList below
        // must find exactly these two in the folder.
        ASSERT_TRUE(MakeRecording(folder / "a.avi", {"--seconds", "4", "--fps", "10", "--size", "640x480",
                                                                 "--start", "24,5,17,8,0,0"}));
        ASSERT_TRUE(MakeRecording(folder / "b.avi", {"--seconds", "4", "--fps", "10", "--size", "640x480",
                                                                 "--start", "24,5,17,8,0,2"}));
        // The engine reports to m_owner, and it draws into memory windows instead of screen
        // widgets.
        m_ctrl = KMRL_CreateCtrl();
        KMRL_SetNotifyWindows(m_ctrl, m_owner, m_owner);
        KMRL_SetVideoWindows(m_ctrl, std::make_shared<platform::MemoryDisplayWindow>(),
                             std::make_shared<platform::MemoryDisplayWindow>());
        // The player reads files rather than a card. The folder must yield exactly two list
        // entries for m_tracks to line up with a.avi and b.avi.
        m_player = KMRL_CreatePlayer(m_ctrl);
        KMRL_SetSourceMode(m_player, MediaPlayCtrl::kSourceFiles);
        ASSERT_EQ(KMRL_LoadList(m_player, {folder}), 2);
        // The engine's own GPS track of each recording becomes the reference for what the map must
        // show. A track must not be empty, because the tests index into it up to its fourth point.
        for (int i = 0; i < 2; ++i) {
            std::vector<_GpsValEntry> t;
            KMRL_GetGpsTrack(m_player, t, i, 1);
            ASSERT_FALSE(t.empty());
            m_tracks.push_back(t);
        }
        // Row 3 is the two recordings; the table goes on with a row of its own.
        m_rows.entries = {{3, kFrames}, {3, kFrames}, {4, 999}};
        // curEntry counts from 1, so 2 is b.avi, the second recording of row 3. The tests move it
        // to 1, or past the row, to see the answers change.
        m_rows.curGroup = 3;
        m_rows.curEntry = 2;
        m_rows.player = m_player;
    }
    // A skipped SetUp leaves m_ctrl null, and nothing is torn down. Otherwise the player is
    // stopped, closed and destroyed before the ctrl it was made from.
    void TearDown() override {
        if (!m_ctrl) return;
        KMRL_StopPlay(m_player);
        KMRL_Close(m_player);
        KMRL_DestroyPlayer(m_player);
        KMRL_StopCtrl(m_ctrl);
        KMRL_DestroyCtrl(m_ctrl);
    }
    // The row source is a lambda that returns m_rows by value on each call. Changes a test makes
    // to m_rows after building the window are therefore seen at its next question.
    std::unique_ptr<CGoogleMapDlg> Map(int select = 0) {
        return std::make_unique<CGoogleMapDlg>(nullptr, 1, select, m_owner.get(), [this] { return m_rows; });
    }

    testutil::TempDir m_dir;
    // Records every message the map window posts to its owner. The close and dock tests count
    // these messages and wait for them.
    std::shared_ptr<platform::RecordingMessageTarget> m_owner = std::make_shared<platform::RecordingMessageTarget>();
    ZTCtrl* m_ctrl = nullptr;
    MediaPlayCtrl* m_player = nullptr;
    std::vector<std::vector<_GpsValEntry>> m_tracks;
    GpsRowInput m_rows;
};

// The GPS data is a flat list of triples: latitude, longitude and the frame along the row. b.avi's
// keys are shifted by kFrames. One last number follows: the count of points before the current
// recording.
TEST_F(MapHostTest, GpsDataIsTheRowsTrackAlongItsFramesWithThePointsBeforeTheCurrentRecording) {
    auto map = Map();
    // The fixture drives a smooth track, so nothing is filtered out.
    QVariantList want;
    for (int i = 0; i < 2; ++i)
        for (const auto& p : m_tracks[i]) want << p.latitude << p.longitude << static_cast<uint>(p.key + kFrames * i);
    QVariantList second = want;
    // With curEntry 2, the points before it are all of a.avi's points.
    second << static_cast<uint>(m_tracks[0].size());
    EXPECT_EQ(map->JS2C_GetGPSData(), second);
    EXPECT_EQ(map->FirstEntry(), 0);
    EXPECT_EQ(map->EntryCount(), 2);
    EXPECT_EQ(map->Values().m_recMidindx, 2);
    // The JPG number is the row's frame count before the current recording. That is a.avi's 40
    // frames here, 0 for the first recording, and 80 once the entry lies past the row.
    EXPECT_EQ(map->JS2C_GetJpgNum(), QStringLiteral("40"));
    EXPECT_EQ(map->JS2C_GetrecMidindx(), QStringLiteral("2"));

    m_rows.curEntry = 1;  // the first recording of the row
    QVariantList first = want;
    first << 0u;
    EXPECT_EQ(map->JS2C_GetGPSData(), first);
    EXPECT_EQ(map->JS2C_GetJpgNum(), QStringLiteral("0"));

    // The current recording has left the row, or there is no row: nothing runs past it.
    m_rows.curEntry = 200;
    QVariantList past = want;
    past << static_cast<uint>(m_tracks[0].size() + m_tracks[1].size());
    EXPECT_EQ(map->JS2C_GetGPSData(), past);
    EXPECT_EQ(map->JS2C_GetJpgNum(), QStringLiteral("80"));
    // Row -1 is not in the table. The data is then empty and the middle index reports -1.
    m_rows.curGroup = -1;
    EXPECT_TRUE(map->JS2C_GetGPSData().isEmpty());
    EXPECT_EQ(map->JS2C_GetJpgNum(), QStringLiteral("0"));
    EXPECT_EQ(map->JS2C_GetrecMidindx(), QStringLiteral("-1"));

    // These two answers do not depend on the rows. The page gets four values and the fixed pair of
    // words.
    EXPECT_EQ(map->JS2C_GetData().size(), 4);
    EXPECT_EQ(map->JS2C_GetDataList(), (QVariantList{QStringLiteral("hello"), QStringLiteral("world")}));
}

// The steps run in order on one window, and each step's expectations include the state left by the
// earlier ones. map_x carries the longitude and map_y the latitude. The frame is the key's low 16
// bits plus the frames before the current recording. For example, 0x10005 gives 5 + 40 = 45.
TEST_F(MapHostTest, StatusWordsAndPositionFollowTheRecords) {
    auto map = Map();
    // The first step expects "init", which the window reports only after the page has asked for
    // the track.
    map->JS2C_GetGPSData();
    struct Step {
        const char* name;
        std::function<void()> act;
        const char* status;
        double x, y;
        uint32_t jpg;
    };
    const Step steps[] = {
        {"the track was asked for", [] {}, "init", 0, 0, 40},
        {"ready", [&] { map->SetStatusReady(); }, "ready", 0, 0, 40},
        {"a record", [&] { map->UpdateGps(_GpsValEntry{0x10005, 1, 25.5, 121.5, 60, 10}, 1); }, "running", 121.5,
         25.5, 45},
        {"a record without fix keeps the place", [&] { map->UpdateGps(_GpsValEntry{9, 0, 0, 0, 0, 0}, 1); },
         "running", 121.5, 25.5, 45},
        {"pause", [&] { map->SetStatusPause(); }, "pause", 121.5, 25.5, 45},
        {"stop", [&] { map->SetStatusStop(); }, "stop", 121.5, 25.5, 45},
        {"set mark", [&] { map->SetStatusSetMark(); }, "setmark", 121.5, 25.5, 45},
        {"the first record after the mark is not shown",
         [&] { map->UpdateGps(_GpsValEntry{7, 1, 24.0, 120.0, 50, 0}, 1); }, "ready", 0, 0, 47},
        {"the next one is", [&] { map->UpdateGps(_GpsValEntry{8, 1, 24.0, 120.0, 50, 0}, 1); }, "running", 120.0,
         24.0, 48},
    };
    // Each step acts, then checks the status word, the position and the frame number the window
    // would hand to the page.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(map->Values().map_status, QString::fromLatin1(s.status));
        EXPECT_EQ(map->Values().map_x, s.x);
        EXPECT_EQ(map->Values().map_y, s.y);
        EXPECT_EQ(map->Values().map_jpg_num, s.jpg);
    }
    EXPECT_EQ(map->Values().map_valid, 1);
    EXPECT_EQ(map->Values().map_showInfo, 1);
    // Without a row the frame number is the record's own.
    m_rows.curGroup = 99;
    // Asks for the track again so the window takes in the changed row before the next record.
    map->JS2C_GetGPSData();
    map->UpdateGps(_GpsValEntry{8, 1, 24.0, 120.0, 50, 0}, 0);
    EXPECT_EQ(map->Values().map_jpg_num, 0u);
}

// ---- the real page ----

class MapPageTest : public MapHostTest {
protected:
    // Web engine preparation comes before the base SetUp creates the application. A skipped base
    // leaves no tile server to start. The page then fetches its tiles from the local server.
    void SetUp() override {
        PrepareWebEngine();
        MapHostTest::SetUp();
        if (IsSkipped()) return;
        m_tiles = std::make_unique<LocalTiles>();
        SetMapTilesForTests(m_tiles->Source());
    }
    // Restores the default tile source before the engine objects go, so the next test starts from
    // the usual tiles.
    void TearDown() override {
        SetMapTilesForTests(test_ui::DefaultMapTiles());
        MapHostTest::TearDown();
    }
    // A map window whose page has loaded and started.
    std::unique_ptr<CGoogleMapDlg> LoadedMap(int select = 0) {
        // Waits up to 30 s for the load, then for the page script to have built its map object.
        // Only then can the tests run script against it.
        auto map = Map(select);
        map->resize(300, 300);
        map->show();
        map->OnInitDialog();
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return map->PageLoaded(); }, 30000));
        EXPECT_TRUE(WaitJs(map->Page(), QStringLiteral("map !== null")));
        return map;
    }
    std::unique_ptr<LocalTiles> m_tiles;  // made once the application exists
};

TEST_F(MapPageTest, PageDrawsTheTrackAndFollowsTheCar) {
    auto map = LoadedMap();
    QWebEnginePage* page = map->Page();
    // The default page choice 0 loads the online page from the resources, centred and zoomed as
    // the expectations below give.
    EXPECT_EQ(page->url(), QUrl(QStringLiteral("qrc:/map/map_online.html")));
    EXPECT_EQ(Js(page, "map.getZoom()").toInt(), 16);
    EXPECT_NEAR(Js(page, "map.getCenter().lat").toDouble(), 25.051871, 1e-6);
    EXPECT_NEAR(Js(page, "map.getCenter().lng").toDouble(), 121.528403, 1e-6);
    // At least one tile must have been fetched from the local server. The attribution text shows
    // that the test source is the one in use.
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return m_tiles->Served() > 0; }, 20000));
    EXPECT_TRUE(Js(page, "document.querySelector('.leaflet-control-attribution').textContent").toString()
                    .contains(QStringLiteral("test tiles")));

    // Numbers reach the page in C notation whatever the locale.
    QLocale::setDefault(QLocale(QLocale::German));
    map->SetStatusReady();
    const _GpsValEntry& car = m_tracks[1][1];
    map->UpdateGps(car, 1);
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(WaitJs(page, QStringLiteral("document.getElementById('map_status').value === 'running'")));
    // The page shows the longitude exactly as sent, so the comparison is exact and not near.
    EXPECT_EQ(Js(page, "parseFloat(document.getElementById('map_x').value)").toDouble(), double{car.longitude});

    // show() draws the lines and the marker from the current status and values.
    Js(page, "show()");
    const int points = static_cast<int>(m_tracks[0].size() + m_tracks[1].size());
    ASSERT_TRUE(WaitJs(page, QStringLiteral("wholeLine !== null && marker !== null && drivenLine !== null")));
    // The track told the host where the row starts: the next record carries its frame in the row.
    map->UpdateGps(car, 1);
    ASSERT_TRUE(WaitJs(page, QStringLiteral("document.getElementById('m_recMidindx').value === '2'")));
    Js(page, "show()");
    EXPECT_EQ(Js(page, "wholeLine.getLatLngs().length").toInt(), points);
    EXPECT_EQ(Js(page, "wholeLine.options.color").toString(), QStringLiteral("#FF0000"));
    EXPECT_NEAR(Js(page, "wholeLine.getLatLngs()[0].lat").toDouble(), m_tracks[0][0].latitude, 1e-9);
    // The driven part ends at the first point past the car's frame (the frames of a.avi + key).
    const uint32_t frame = kFrames + (car.key & 0xFFFF);
    // end walks the row's points in order and stops at the first point whose frame exceeds the
    // car's frame, never going past the last point. The driven line holds points 0 to end, which
    // is end + 1 points.
    int end = 0;
    while (end < points - 1 &&
           (end < static_cast<int>(m_tracks[0].size()) ? m_tracks[0][end].key
                                                         : kFrames + m_tracks[1][end - m_tracks[0].size()].key) <= frame)
        ++end;
    ASSERT_TRUE(WaitJs(page, QStringLiteral("drivenLine.getLatLngs().length === %1").arg(end + 1)));
    EXPECT_EQ(Js(page, "drivenLine.options.color").toString(), QStringLiteral("#0000FF"));
    // The latitude is printed with 17 significant digits so the script's 1e-9 comparison is not
    // undone by rounding in the text.
    ASSERT_TRUE(WaitJs(page, QStringLiteral("Math.abs(marker.getLatLng().lat - %1) < 1e-9").arg(car.latitude, 0, 'g', 17)));
    EXPECT_NEAR(Js(page, "marker.getLatLng().lng").toDouble(), car.longitude, 1e-9);

    // Paused and stopped, the marker stays where it is.
    for (auto hold : {&CGoogleMapDlg::SetStatusPause, &CGoogleMapDlg::SetStatusStop}) {
        map->UpdateGps(m_tracks[1][2], 1);
        (map.get()->*hold)();
        ASSERT_TRUE(WaitJs(page, QStringLiteral("['pause','stop'].indexOf(document.getElementById('map_status').value) >= 0")));
        Js(page, "show()");
        EXPECT_NEAR(Js(page, "marker.getLatLng().lat").toDouble(), car.latitude, 1e-9);
    }
    // Running again, it moves on.
    map->UpdateGps(m_tracks[1][2], 1);
    Js(page, "show()");
    EXPECT_TRUE(WaitJs(page, QStringLiteral("Math.abs(marker.getLatLng().lat - %1) < 1e-9")
                                 .arg(m_tracks[1][2].latitude, 0, 'g', 17)));

    // The host redraws the track by the one name it calls; other names reach nothing.
    Js(page, "wholeLine.setLatLngs([]); window.called = 0;");
    // A name the host does not allow is sent first and must reach nothing. Only Createline
    // restores the line.
    map->InvokeScript(QStringLiteral("alert"));
    map->InvokeScript(QStringLiteral("Createline"));
    EXPECT_TRUE(WaitJs(page, QStringLiteral("wholeLine !== null && wholeLine.getLatLngs().length === %1").arg(points)));
}

// The counters are read before the attempts, because earlier tests in the process have raised them
// already.
TEST_F(MapPageTest, TheBrowserReachesOnlyItsOwnPageAndTheTiles) {
    auto map = LoadedMap();
    QWebEnginePage* page = map->Page();
    const int refusedBefore = RefusedMapRequests();
    const int navigationsBefore = map->Page()->RefusedNavigations();
    // Script cannot take the page elsewhere, nor load other pages into frames.
    Js(page, "window.location = 'https://example.org/';");
    Js(page, "var f = document.createElement('iframe'); f.src = 'http://127.0.0.1:9/'; document.body.appendChild(f);");
    Js(page, "var i = new Image(); i.src = 'https://example.org/x.png';");
    Js(page, "fetch('http://127.0.0.1:9/data').catch(function(){});");
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return map->Page()->RefusedNavigations() >= navigationsBefore + 2; }, 20000));
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return RefusedMapRequests() >= refusedBefore + 2; }, 20000));
    EXPECT_EQ(page->url(), QUrl(QStringLiteral("qrc:/map/map_online.html")));
    EXPECT_TRUE(Js(page, "typeof map === 'object' && map !== null").toBool());
    // A frame gets no channel of its own.
    EXPECT_EQ(Js(page, "typeof f.contentWindow.qt").toString(), QStringLiteral("undefined"));
    // The host's own load of another address is refused too.
    page->load(QUrl(QStringLiteral("https://example.org/")));
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return map->Page()->RefusedNavigations() >= navigationsBefore + 3; }));
    EXPECT_EQ(page->url(), QUrl(QStringLiteral("qrc:/map/map_online.html")));
    // The tile template with {z} filled in passes the guard. The same port on another loopback
    // host does not, so the guard matches the host as well as the port.
    EXPECT_TRUE(MapRequestGuard::Allowed(QUrl(m_tiles->Source().urlTemplate.replace("{z}", "1"))));
    EXPECT_FALSE(MapRequestGuard::Allowed(QUrl(QStringLiteral("http://127.0.0.2:%1/1/1/1.png").arg(m_tiles->Source().Origin().port()))));
}

// With the tile source switched off, both pages must still place the marker, and the
// refused-request counter must not rise. Page 0 is drawn by show() and page 1 by run().
TEST_F(MapPageTest, WithTilesSwitchedOffNothingLeavesTheResources) {
    SetMapTilesForTests({});
    const int refusedBefore = RefusedMapRequests();
    for (int select : {0, 1}) {
        SCOPED_TRACE(select);
        auto map = LoadedMap(select);
        map->UpdateGps(m_tracks[0][2], 1);
        Js(map->Page(), select == 0 ? "show()" : "run()");
        EXPECT_TRUE(WaitJs(map->Page(), QStringLiteral("marker !== null && Math.abs(marker.getLatLng().lat - %1) < 1e-9")
                                            .arg(m_tracks[0][2].latitude, 0, 'g', 17)));
    }
    EXPECT_EQ(RefusedMapRequests(), refusedBefore);
}

// Page 1 keeps its own 280x280 map in the 300x300 window, along with its own zoom and centre. It
// has no flag_draw field, so the null element reads as an empty string.
TEST_F(MapPageTest, AlternativePageKeepsItsSizeZoomAndIgnoresTheStatus) {
    auto map = LoadedMap(1);
    QWebEnginePage* page = map->Page();
    EXPECT_EQ(map->PageResource(), CGoogleMapDlg::kPageAlternative);
    EXPECT_EQ(Js(page, "map.getZoom()").toInt(), 15);
    EXPECT_EQ(Js(page, "map.getSize().x + 'x' + map.getSize().y").toString(), QStringLiteral("280x280"));
    EXPECT_NEAR(Js(page, "map.getCenter().lat").toDouble(), 22.541327324575, 1e-9);
    EXPECT_EQ(Js(page, "document.getElementById('flag_draw')").toString(), QString());
    // The pause status and the Createline call must have no effect here, since this page has no
    // Createline function. run() still moves the marker to the record.
    map->UpdateGps(m_tracks[0][2], 1);
    map->SetStatusPause();
    map->InvokeScript(QStringLiteral("Createline"));
    Js(page, "run()");
    // GPS coordinates are the default tiles' own datum: the marker sits on the point itself.
    EXPECT_TRUE(WaitJs(page, QStringLiteral("marker !== null && Math.abs(marker.getLatLng().lat - %1) < 1e-9")
                                 .arg(m_tracks[0][2].latitude, 0, 'g', 17)));
    EXPECT_EQ(Js(page, "typeof Createline").toString(), QStringLiteral("undefined"));
}

// Neither the close box nor Escape hides the window. Each only posts a close request to the owner,
// so two are counted.
TEST_F(MapPageTest, CloseBoxAndEscapeAskTheOwnerAndDoubleClickDocks) {
    auto map = LoadedMap();
    map->close();
    EXPECT_TRUE(map->isVisible());
    QTest::keyClick(map.get(), Qt::Key_Escape);
    EXPECT_TRUE(map->isVisible());
    EXPECT_EQ(m_owner->Count(WM_UI_MAP_CLOSE), 2u);
    // The view's focus proxy is the widget that takes its mouse input, so the double click goes
    // there.
    QWidget* surface = map->View()->focusProxy();
    ASSERT_NE(surface, nullptr);
    QTest::mouseDClick(surface, Qt::LeftButton, {}, QPoint(50, 50));
    // The first wait gives the engine time to post the message. The second reads the recorded
    // message's wParam.
    ASSERT_TRUE(m_owner->WaitFor(WM_UI_DOCK_TOGGLE, std::chrono::seconds(10)));
    EXPECT_EQ(m_owner->WaitFor(WM_UI_DOCK_TOGGLE, std::chrono::seconds(1))->wParam, 165u);
}

// UnderXvfb may run this test again under xvfb-run. When it returns false, the body does not run
// here: an unset ran means xvfb-run is missing, and otherwise that other run has already done the
// work.
TEST_F(MapPageTest, ScreenshotOfTheMapWithATrack) {
    bool ran = false;
    if (!test_ui::UnderXvfb("MapPageTest.ScreenshotOfTheMapWithATrack", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run is not installed";
        return;
    }
    auto map = LoadedMap();
    map->resize(474, 301);
    map->UpdateGps(m_tracks[1][3], 1);
    Js(map->Page(), "show()");
    // The fit below needs the whole line, so the drawing must exist before it.
    ASSERT_TRUE(WaitJs(map->Page(), "wholeLine !== null && drivenLine !== null && marker !== null"));
    Js(map->Page(), "map.fitBounds(wholeLine.getBounds(), {padding: [20, 20]})");
    // The predicate never holds, so this processes events for the full 1500 ms.
    testing_qt::ProcessUntil([&] { return false; }, 1500);  // tiles and lines are drawn
    test_ui::GrabOnScreen(*map);
    // The browser composes through OpenGL, which the X server's copy does not show: the window
    // draws itself for the picture.
    QDir().mkpath(test_ui::ShotDir());
    ASSERT_TRUE(map->grab().save(test_ui::ShotDir() + "/map_window_track.png"));
}

// ---- the map window in the real main window ----

class MainWindowMapTest : public ::testing::Test {
protected:
    // The settings file goes to the temporary folder, which the first test reads back. The drive
    // catalog has no roots, so no card opens at start-up. Tiles are off, so the map page fetches
    // nothing.
    void SetUp() override {
        PrepareWebEngine();
        platform::SetProgramFolderOverride(m_dir.path());
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        SetMapTilesForTests({});
    }
    // Undoes SetUp's overrides, and the network check, in reverse order.
    void TearDown() override {
        // Map windows the closed main window let go of are deleted now, not left with their
        // pages for the browser's own shutdown at the program's exit.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetMapNetCheck({});
        SetMapTilesForTests(test_ui::DefaultMapTiles());
        platform::SetDefaultDriveCatalog(nullptr);
        platform::SetProgramFolderOverride({});
    }
    // Runs the real main window and calls whileOpen while it is shown.
    void Run(const test_ui::MainWindowStep& whileOpen) { test_ui::RunMainWindow(whileOpen); }
    // Fakes the network check. The kConnected question gets connected, and any other question gets
    // reachable.
    void Net(bool connected, bool reachable) {
        SetMapNetCheck([=](MapNet what) { return what == MapNet::kConnected ? connected : reachable; });
    }
    testutil::TempDir m_dir;
};

// One run of the main window walks through opening, closing and replacing the map window. Each
// step depends on the state left by the one before.
TEST_F(MainWindowMapTest, MapCommandOpensClosesAndTheWindowsMessagesCloseAndRefresh) {
    test_ui::ModalAnswer boxes;
    Net(true, true);
    Run([&](CZTPLAYDlg& dialog) {
        dialog.OnCommand(ids::kMapButton);
        ASSERT_NE(dialog.MapWindow(), nullptr);
        QPointer<CGoogleMapDlg> map = dialog.MapWindow();
        // Opening the map also shows the GPS panel, and the window takes the map's place in the
        // layout.
        EXPECT_EQ(dialog.m_bShowInfo, 5);  // the panel's show command
        EXPECT_EQ(dialog.m_nGpsPanelShow, 5);
        EXPECT_EQ(dialog.LayoutWindows().Widget(ids::kMapWindow), map.data());
        EXPECT_TRUE(map->isVisible());
        EXPECT_EQ(map->PageResource(), CGoogleMapDlg::kPageOnline);
        // The export job's start hides and shows it.
        dialog.OnMessage(platform::Message{WM_ENGINE_EXPORT_START, 0, 0, {}});
        EXPECT_TRUE(map->isVisible());
        // Its close box: the main window closes it, after the handler has returned.
        map->close();
        EXPECT_EQ(dialog.MapWindow(), nullptr);
        EXPECT_EQ(dialog.m_bShowInfo, 0);
        EXPECT_EQ(dialog.m_nGpsPanelShow, 0);
        EXPECT_EQ(dialog.LayoutWindows().Widget(ids::kMapWindow), nullptr);
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return map.isNull(); }));
        // 8041 without a window does nothing.
        dialog.OnMessage(platform::Message{WM_UI_MAP_CLOSE, 0, 0, {}});
        EXPECT_EQ(dialog.MapWindow(), nullptr);

        // The map page choice: the window comes back with the other page.
        dialog.OnCommand(ids::kMapButton);
        ASSERT_NE(dialog.MapWindow(), nullptr);
        // Choosing page 1 replaces the open window with one on the other page. Choosing it again
        // changes nothing, and choosing 0 brings the online page back.
        dialog.SetMapSelect(1);
        ASSERT_NE(dialog.MapWindow(), nullptr);
        EXPECT_EQ(dialog.MapWindow()->PageResource(), CGoogleMapDlg::kPageAlternative);
        EXPECT_EQ(dialog.m_bShowInfo, 5);
        dialog.SetMapSelect(1);
        dialog.SetMapSelect(0);
        EXPECT_EQ(dialog.MapWindow()->PageResource(), CGoogleMapDlg::kPageOnline);
        // A press with the map open closes it.
        dialog.OnCommand(ids::kMapButton);
        EXPECT_EQ(dialog.MapWindow(), nullptr);
        // With the panel shown and no map, a press hides the panel; the next opens the map.
        dialog.ShowGpsPanel(5);
        dialog.OnCommand(ids::kMapButton);
        EXPECT_EQ(dialog.MapWindow(), nullptr);
        EXPECT_EQ(dialog.m_bShowInfo, 0);
        dialog.OnCommand(ids::kMapButton);
        EXPECT_NE(dialog.MapWindow(), nullptr);
    });
    EXPECT_TRUE(boxes.Shown().empty());
    // The window was open at exit: it opens at the next start.
    std::ifstream ini(m_dir.path() / "Default_Folder.ini", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[GoogleMap]\r\nEnable=1"), std::string::npos) << text;
}

// Offline gives text 329, and connected but unreachable gives text 157. In both cases there is one
// warning under title 147. The map window is not opened, but the GPS panel is still shown.
TEST_F(MainWindowMapTest, OfflineGives329AndAnUnreachableMapServer157) {
    struct Case {
        bool connected, reachable;
        unsigned text;
    } const cases[] = {{false, true, 329}, {true, false, 157}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test_ui::ModalAnswer boxes;
        Net(c.connected, c.reachable);
        Run([&](CZTPLAYDlg& dialog) {
            dialog.OnGoogleMap();
            EXPECT_EQ(dialog.MapWindow(), nullptr);
            EXPECT_EQ(dialog.m_nGpsPanelShow, 5);
        });
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, UiText(c.text));
        EXPECT_EQ(boxes.Shown()[0].title, UiText(147));
        EXPECT_EQ(boxes.Shown()[0].icon, QMessageBox::Warning);
    }
}

// The map opens online and a first record sets it running. The check then says offline for
// everything.
TEST_F(MainWindowMapTest, GoingOfflineWithTheMapOpenClosesItOnce) {
    test_ui::ModalAnswer boxes;
    Net(true, true);
    Run([&](CZTPLAYDlg& dialog) {
        dialog.OnGoogleMap();
        ASSERT_NE(dialog.MapWindow(), nullptr);
        const _GpsValEntry r{5, 1, 25.05, 121.5, 30, 0};
        dialog.OnMessage(platform::Message{WM_ENGINE_GPS_FIX, 0, 5, platform::MakePayload(r)});
        EXPECT_EQ(dialog.MapWindow()->Values().map_status, QStringLiteral("running"));
        QPointer<CGoogleMapDlg> map = dialog.MapWindow();
        Net(false, false);
        // The records come as the engine sends them, through the window's message queue.
        std::vector<std::weak_ptr<const void>> records;
        for (int i = 0; i < 3; ++i) {
            platform::Message msg{WM_ENGINE_GPS_FIX, 0, 5, platform::MakePayload(r)};
            records.push_back(msg.payload);
            // The records go through the window's queue, as the engine sends them. The first one
            // handled finds the network gone and closes the map.
            dialog.MessageTarget()->Post(std::move(msg));
        }
        // Each record is freed with its message, the one that closed the map too.
        const auto freed = [&] {
            return std::all_of(records.begin(), records.end(), [](const auto& w) { return w.expired(); });
        };
        // The map object must be deleted, and all three payloads freed. This includes the one
        // whose handling closed the map.
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return map.isNull() && freed(); })) << "the window itself goes";
        EXPECT_EQ(dialog.MapWindow(), nullptr);
        EXPECT_EQ(dialog.m_nGpsPanelShow, 0);
        // The record was shown before the window closed.
        EXPECT_EQ(dialog.LonText().Text(), QStringLiteral("121.5000 E      "));
    });
    // Three records arrive after going offline, yet only one warning is shown.
    ASSERT_EQ(boxes.Texts(), QStringList{UiText(329)});
}

// After the page has moved its own address away from its page, the next record must close that
// window and open a new one in the same layout place.
TEST_F(MainWindowMapTest, APageThatLeftItsAddressIsReplacedByANewWindowAtTheNextRecord) {
    test_ui::ModalAnswer boxes;
    Net(true, true);
    Run([&](CZTPLAYDlg& dialog) {
        dialog.OnGoogleMap();
        QPointer<CGoogleMapDlg> first = dialog.MapWindow();
        ASSERT_FALSE(first.isNull());
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return first->PageLoaded(); }, 30000));
        // Script changes the address without a navigation the page could refuse.
        Js(first->Page(), "history.pushState(null, '', 'elsewhere.html')");
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return first->Page()->url() != first->Page()->OwnPage(); }));
        const _GpsValEntry r{5, 1, 25.05, 121.5, 30, 0};
        dialog.MessageTarget()->Post(platform::Message{WM_ENGINE_GPS_FIX, 0, 5, platform::MakePayload(r)});
        // The record is posted and handled from the queue. The old window must be deleted within
        // 20 s.
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return first.isNull(); }, 20000));
        CGoogleMapDlg* second = dialog.MapWindow();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(dialog.LayoutWindows().Widget(ids::kMapWindow), second);
        EXPECT_EQ(dialog.m_nGpsPanelShow, 5);
        EXPECT_TRUE(second->isVisible());
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return second->PageLoaded(); }, 30000));
        EXPECT_EQ(second->Page()->url(), QUrl(QStringLiteral("qrc:/map/map_online.html")));
        // The new page is still "init": the record that found the old page changed was not passed
        // on to the new window.
        EXPECT_EQ(second->Values().map_status, QStringLiteral("init")) << "the record that found the page was dropped";
    });
    EXPECT_TRUE(boxes.Shown().empty());
}

// Three recordings a minute apart: three rows of the list, dropped on the window.
bool DropThreeRows(CZTPLAYDlg& dialog, const fs::path& folder) {
    QStringList files;
    for (const char* start : {"24,5,17,8,0,0", "24,5,17,8,1,0", "24,5,17,8,2,0"}) {
        const fs::path f = folder / (std::string("r") + std::to_string(files.size()) + ".avi");
        if (!MakeRecording(f, {"--seconds", "2", "--fps", "10", "--size", "640x480", "--start", start})) return false;
        files << QString::fromStdString(f.string());
    }
    dialog.OnDropFiles(files);
    return dialog.m_nFileCount == 3;
}

// A press of a button of the window as the user makes it.
void ClickCtrl(QWidget* window, int id) {
    QWidget* w = FindCtrl(window, id);
    ASSERT_NE(w, nullptr) << id;
    ASSERT_TRUE(w->isVisible()) << id;
    QTest::mouseClick(w, Qt::LeftButton);
}

// With ffmpeg present, three rows are loaded and the map is opened. After each relayout action,
// the current recording must be selected again in the list and the grid.
TEST_F(MainWindowMapTest, EachRelayoutSelectsTheCurrentRecordingAgainAndTheMapMarksItsRowChanges) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    test_ui::ModalAnswer boxes;
    Net(true, true);
    // A screen that offers every view.
    SetScreenSizeFunction([] { return QSize(1280, 1024); });
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_TRUE(DropThreeRows(dialog, m_dir.path()));
        auto* list = dynamic_cast<QTreeWidget*>(FindCtrl(&dialog, ids::kList));
        auto* grid = dynamic_cast<QTableWidget*>(FindCtrl(&dialog, ids::kGrid));
        ASSERT_TRUE(list && grid);
        ClickCtrl(&dialog, ids::kMapButton);
        CGoogleMapDlg* map = dialog.MapWindow();
        ASSERT_NE(map, nullptr);
        // Playback moves on to the second recording, in the second row.
        dialog.OnMessage(platform::Message{WM_ENGINE_INDEX, 0, 1, {}});
        EXPECT_EQ(dialog.m_nCurEntry, 2);
        EXPECT_EQ(map->Values().map_status, QStringLiteral("setmark"));
        const auto selectedRow = [&] { return list->indexOfTopLevelItem(list->currentItem()); };
        EXPECT_EQ(selectedRow(), 1);

        struct Step {
            const char* what;
            std::function<void()> act;
        } const steps[] = {
            {"medium view", [&] { ClickCtrl(&dialog, ids::kViewMedium); }},
            {"small view", [&] { ClickCtrl(&dialog, ids::kViewSmall); }},
            {"G-sensor off", [&] { ClickCtrl(&dialog, ids::kGSensorButton); }},
            {"G-sensor on", [&] { ClickCtrl(&dialog, ids::kGSensorButton); }},
            {"map off", [&] { ClickCtrl(&dialog, ids::kMapButton); }},
            {"map on", [&] { ClickCtrl(&dialog, ids::kMapButton); }},
        };
        // Before each action, Home moves the list's selection to row 0. The action must bring both
        // the list and the grid back to row 1 without changing the current entry.
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            // The user has moved the list's selection away with the keys.
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Home);
            ASSERT_EQ(selectedRow(), 0);
            s.act();
            EXPECT_EQ(dialog.m_nCurEntry, 2);
            EXPECT_EQ(selectedRow(), 1);
            EXPECT_EQ(grid->currentRow(), 1);
            // The next recording lies in another row: the map is told.
            if (dialog.MapWindow()) {
                EXPECT_EQ(dialog.MapWindow()->Values().map_status, QStringLiteral("setmark"));
            }
        }

        // The ToolBox's map page: the open map comes back with the other page, the GPS panel
        // shown, the current recording selected.
        {
            // A toolbox built on the main window, like the one the user opens.
            CFormatDlg toolbox(&dialog);
            toolbox.show();
            auto* pages = dynamic_cast<QComboBox*>(FindCtrl(&toolbox, CFormatDlg::kMapList));
            ASSERT_NE(pages, nullptr);
            pages->setFocus();
            // End picks the last map page, index 1. Home then moves the list's selection away
            // again before the apply.
            QTest::keyClick(pages, Qt::Key_End);
            ASSERT_EQ(pages->currentIndex(), 1);
            QTest::keyClick(list, Qt::Key_Home);
            ClickCtrl(&toolbox, CFormatDlg::kMapApply);
            ASSERT_NE(dialog.MapWindow(), nullptr);
            EXPECT_EQ(dialog.MapWindow()->PageResource(), CGoogleMapDlg::kPageAlternative);
            EXPECT_EQ(dialog.m_nGpsPanelShow, 5);
            EXPECT_EQ(selectedRow(), 1);

            // The hidden "GPS information" box shows and hides the GPS panel at once.
            auto* info = dynamic_cast<QAbstractButton*>(FindCtrl(&toolbox, CFormatDlg::kShowGpsInfo));
            ASSERT_NE(info, nullptr);
            // The box is normally hidden, so it is enabled and shown first. It is set checked so
            // that the first click unchecks it and hides the panel, and the second click shows the
            // panel again.
            info->setEnabled(true);
            info->show();
            info->setChecked(true);
            QTest::mouseClick(info, Qt::LeftButton);
            EXPECT_EQ(dialog.m_nGpsPanelShow, 0);
            EXPECT_FALSE(dialog.SpeedLabel()->isVisible());
            QTest::mouseClick(info, Qt::LeftButton);
            EXPECT_EQ(dialog.m_nGpsPanelShow, 5);
            EXPECT_TRUE(dialog.SpeedLabel()->isVisible());

            // A language change gives the panel's speed label its text in the new language.
            auto* languages = dynamic_cast<QComboBox*>(FindCtrl(&toolbox, CFormatDlg::kLanguageList));
            ASSERT_NE(languages, nullptr);
            // Selects the entry by its displayed name, then applies the language.
            languages->setCurrentIndex(languages->findText(QString::fromUtf8("русский")));
            ClickCtrl(&toolbox, CFormatDlg::kLanguageApply);
            // The label must equal the string table's entry 339 for language 1049, and must differ
            // from the English text.
            EXPECT_EQ(dialog.SpeedLabel()->text(), QString::fromUtf8(LookupLangString(1049, 339).data()));
            EXPECT_NE(dialog.SpeedLabel()->text(), QStringLiteral("Speed : "));
            toolbox.close();
        }

        // A new list (a job's end, a reload) hides and shows the open map window again.
        QPointer<CGoogleMapDlg> shown = dialog.MapWindow();
        int hides = 0;
        struct HideCount : QObject {
            int* n;
            explicit HideCount(int* c) : n(c) {}
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::Hide) ++*n;
                return false;
            }
        } counter(&hides);
        shown->installEventFilter(&counter);
        // The last entry is reset and the list cleared, as before a refill. FillFileList is
        // expected to return 1.
        dialog.m_nLastEntry = -1;
        list->clear();
        EXPECT_EQ(dialog.FillFileList(QString()), 1);
        EXPECT_EQ(hides, 1);
        EXPECT_TRUE(shown->isVisible());
        shown->removeEventFilter(&counter);
    });
    // The screen size function and the language are process-wide settings. The language apply
    // above changed them, so they are put back to US English for the tests that follow.
    SetScreenSizeFunction({});
    theApp.m_wLanguageID = kLangIdEnglishUS;
    SetCurrentLanguageID(kLangIdEnglishUS);
}

}  // namespace
}  // namespace map_test
