// The recordings of the main window on the real engine: the group table, the list of trips and
// the time grid filled from a folder of recorder files and from a card opened at start-up, in
// several time zones; clicks and double-clicks on rows and cells open the recording they name,
// the engine's next-file message moves the selection, and a language change reloads the texts.

#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/AviFixtures.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "common/TimeZone.h"
#include "common/FixtureTool.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/base/EngineMessages.h"
#include "engine/ZTSeams.h"
#include "engine/source/ZTCtrl.h"
#include "engine/exportjob_cards.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/SoundSdl.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/wdisksystem_cards.h"
#include "ui/ColorCStatic.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/FormatDlg.h"
#include "ui/GridCtrl.h"
#include "ui/ListCellOption.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenShots.h"
#include "ui/SkinBitmap.h"
#include "ui/UiSet.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/MainWindowRun.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"
#include "ui/lang/LanguageTable.h"

namespace recordings_test {
namespace {

namespace fs = std::filesystem;

// One recording of the trip folder: its header start, frames, rate and flags.
struct FolderRecording {
    const char* start;  // hour,minute,second on 2024-07-17
    int frames;
    int fps;
    std::string more;
};

// Eight recordings in six rows: gaps of 2 s after a whole and after a fractional second (same
// row), 3 s after both (new rows), a damaged recording, the one right after it, and one under
// a second. Files on the PC are never locked and form one group (the card test has those).
const FolderRecording kTrip[] = {
    {"10,0,0", 100, 10, ""},           // row 1, 10 s, fraction 0
    {"10,0,12", 105, 10, ""},          // gap 2: row 1, fraction 0.5
    {"10,0,25", 201, 20, ""},          // gap 25-22-1 = 2: row 1, fraction 0.05
    {"10,0,39", 100, 10, ""},          // gap 39-35-1 = 3: row 2
    {"10,0,52", 100, 10, ""},          // gap 3 after fraction 0: row 3
    {"10,1,2", 10, 10, "--damaged"},   // row 4 alone, at once after the one before
    {"10,1,4", 100, 10, ""},           // after a damaged one: row 5
    {"10,1,30", 5, 10, ""},            // under a second: row 6
};
constexpr int kTripCount = 8;

std::string ArgsOf(const FolderRecording& r) {
    std::string args = "--size 640x480 --start 24,7,17," + std::string(r.start) + " --frames " +
                       std::to_string(r.frames) + " --fps " + std::to_string(r.fps);
    return r.more.empty() ? args : args + " " + r.more;
}

// The trip folder under `dir`, each file made once and kept in the build tree; the header size
// of each file as the player lists PC files: whole MiB of the file size.
fs::path MakeTripFolder(const fs::path& dir, std::vector<int>* sizes) {
    std::vector<std::future<avifix::CachedFile>> made;
    for (const FolderRecording& r : kTrip)
        made.push_back(std::async(std::launch::async, [args = ArgsOf(r)] { return avifix::CachedRecording(args); }));
    const fs::path folder = dir / "trip";
    fs::create_directories(folder);
    for (size_t i = 0; i < made.size(); ++i) {
        const fs::path file = made[i].get().file;
        if (file.empty()) return {};
        // Named against their time order: the list is ordered by the headers, not the names.
        fs::copy_file(file, folder / ("rec" + std::to_string(100 - i) + ".avi"));
        sizes->push_back(static_cast<int>(fs::file_size(file) >> 20));
    }
    return folder;
}

// A folder of `count` one-second recordings in trips of `trip`, made once by the fixture tool
// and kept in the build tree for the test programs that follow.
fs::path CachedFolder(int count, int trip) {
    const fs::path tools = fs::path(KIV_FIXTURE_TOOL).parent_path();
    std::string key = std::to_string(count) + "/" + std::to_string(trip);
    for (const char* code : {"recfolder.py", "recavi.py"}) {
        std::ifstream in(tools / code, std::ios::binary);
        key += std::string((std::istreambuf_iterator<char>(in)), {});
    }
    char name[40];
    std::snprintf(name, sizeof name, "folder-%016zx", std::hash<std::string>{}(key));
    const fs::path cache = testutil::FixtureCacheDir();
    const fs::path folder = cache / name;
    const testutil::FixtureLock lock(name);
    if (fs::exists(folder)) return folder;
    const fs::path made = cache / (std::string(name) + "." + std::to_string(::getpid()) + ".tmp");
    fs::remove_all(made);
    if (testutil::RunFixtureTool("folder", {made.string(), "--count", std::to_string(count), "--trip",
                                            std::to_string(trip)})
            .exitCode != 0)
        return {};
    std::error_code ec;
    fs::rename(made, folder, ec);
    // Another test program made it first: its folder is the same.
    if (ec) fs::remove_all(made);
    return fs::exists(folder) ? folder : fs::path();
}

CColorListCtrl* ListOf(CZTPLAYDlg& d) { return dynamic_cast<CColorListCtrl*>(FindCtrl(&d, ids::kList)); }
CGridCtrl* GridOf(CZTPLAYDlg& d) { return dynamic_cast<CGridCtrl*>(FindCtrl(&d, ids::kGrid)); }
MediaPlayCtrl* PlayerOf(CZTPLAYDlg& d) { return static_cast<MediaPlayCtrl*>(d.m_pPlayer); }

// The folder loaded through the flat interface as opening a folder does, its first recording
// standing ready.
void LoadFolder(CZTPLAYDlg& d, const fs::path& folder, int expected) {
    MediaPlayCtrl* player = PlayerOf(d);
    KMRL_SetSourceMode(player, 1);
    d.m_cSourceKind = 'L';
    ASSERT_EQ(KMRL_LoadList(player, {folder}), expected);
    ListOf(d)->clear();
    d.m_nLastEntry = -1;
    ASSERT_EQ(d.FillFileList(QString()), 1);
    KMRL_PlayIndex(player, 0);
    d.SetGridDate();
}

// An image of bitmap 165 as the list shows it: black is transparent.
QImage ListImage(int index) {
    return LoadBuiltInBitmap(ids::kBmpListIcons).copy(index * 16, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
}

// Whether an icon shows image `index` of bitmap 165 (a blank image: no visible pixel).
bool ShowsImage(const QIcon& icon, int index) {
    const QImage want = ListImage(index);
    const QImage got = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    if (got.size() != QSize(16, 16)) return false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const QRgb w = want.pixel(x, y), g = got.pixel(x, y);
            const bool background = qRed(w) == 0 && qGreen(w) == 0 && qBlue(w) == 0;
            if (background ? qAlpha(g) != 0 : (qAlpha(g) != 255 || (w & 0xFFFFFF) != (g & 0xFFFFFF))) return false;
        }
    return true;
}

QStringList RowTexts(QTreeWidgetItem* item) {
    QStringList t;
    for (int c = 0; c < 5; ++c) t << item->text(c);
    return t;
}

// Every text of the list shows whole, where it fits the room the style leaves it in its column
// beside the check box and the image, less the style's margins; an ID label that does not
// ("004 -Damaged") shows its beginning with "…". The columns take the layout's width, or the
// width in view when the vertical scroll bar takes some of it: no horizontal scrolling.
void ExpectListTextsFit(CZTPLAYDlg& d, CColorListCtrl* list) {
    int laid = 0;
    for (int c = 0; c < 5; ++c) laid += d.Layout().ListWidth(c);
    const auto shown = [list] {
        int w = 0;
        for (int c = 0; c < 5; ++c) w += list->columnWidth(c);
        return w;
    };
    const auto room = [&] { return list->isVisible() ? std::min(laid, list->viewport()->width()) : laid; };
    // The list lays itself out, and its columns are fitted after it.
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return shown() == room() && !list->horizontalScrollBar()->isVisible(); }))
        << shown() << " of " << room() << " viewport " << list->viewport()->width() << " range "
        << list->horizontalScrollBar()->maximum() << " header " << list->header()->length();

    const test_ui::CellOption cells;
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        for (int c = 0; c < 5; ++c) {
            const QString text = list->topLevelItem(r)->text(c);
            if (text.isEmpty()) continue;
            const QModelIndex index = list->model()->index(r, c);
            const QStyleOptionViewItem o = cells.Of(list, index);
            const QRect textRoom = list->style()->subElementRect(QStyle::SE_ItemViewItemText, &o, list);
            const bool fits = QFontMetrics(o.font).horizontalAdvance(text) <= textRoom.width() - 2 * margin;
            const QString shown = list->ShownText(index);
            EXPECT_TRUE(fits ? shown == text : c == 0 && shown.endsWith(QChar(0x2026)) && text.startsWith(shown.chopped(1)))
                << "row " << r << " column " << c << " \"" << text.toStdString() << "\" shown \"" << shown.toStdString()
                << "\" in " << list->columnWidth(c);
        }
    for (int c = 0; c < 5; ++c)
        EXPECT_GE(list->columnWidth(c), list->header()->sectionSizeHint(c)) << "title of column " << c;
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

// Where a click hits a row or a cell, scrolled into view first as a user would.
QPoint ListRowPoint(CColorListCtrl* list, int row) {
    list->scrollToItem(list->topLevelItem(row));
    return list->visualItemRect(list->topLevelItem(row)).center();
}

QPoint GridCellPoint(CGridCtrl* grid, int entry) {
    grid->scrollToItem(grid->item(entry, 1));
    return grid->visualItemRect(grid->item(entry, 1)).center();
}

// A double-click as the system delivers it: press, release, the double-click press, release.
void DoubleClick(QWidget* viewport, QPoint at) {
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

// Runs everything posted so far (the engine's messages included) and then returns.
void Settle() {
    bool reached = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { reached = true; }, Qt::QueuedConnection);
    testing_qt::ProcessUntil([&] { return reached; });
}

uint64_t PictureSerial(CZTPLAYDlg& d) {
    auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&d, ids::kDisplay0));
    const auto picture = display ? display->Picture() : nullptr;
    return picture ? picture->serial : 0;
}

// Where the sound output's play cursor stands; -1 without a buffer.
int64_t SoundCursor() {
    uint32_t cursor = 0;
    platform::SoundDevice* out = KMRL_CurrentCtrl()->Sound()->Device();
    return out && out->GetCurrentPosition(&cursor) ? int64_t{cursor} : -1;
}

// A click at `at` opens table entry `entry` (0-based, of `frames` frames) at its first picture;
// the double-click there plays it with pictures and sound.
void ExpectClickPlays(CZTPLAYDlg& d, QWidget* viewport, QPoint at, int entry, int frames) {
    auto* position = dynamic_cast<QAbstractSlider*>(FindCtrl(&d, ids::kPositionSlider));
    ASSERT_NE(position, nullptr);
    ASSERT_NE(dynamic_cast<platform::SdlSoundDevice*>(KMRL_CurrentCtrl()->Sound()->Device()), nullptr);
    const uint64_t before = PictureSerial(d);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    EXPECT_EQ(d.m_nCurEntry, entry + 1);
    EXPECT_EQ(PlayerOf(d)->GetCurrentIndex(), static_cast<uint32_t>(entry));
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return PictureSerial(d) > before; }, 20000)) << "no first picture";
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return position->maximum() == frames - 1; }, 20000))
        << "range " << position->maximum();
    EXPECT_EQ(d.m_bPaused, 1);
    EXPECT_FALSE(KMRL_IsPlaying(PlayerOf(d)));

    const uint64_t first = PictureSerial(d);
    DoubleClick(viewport, at);
    EXPECT_EQ(d.m_bPaused, 0);
    EXPECT_TRUE(KMRL_IsPlaying(PlayerOf(d)));
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return PictureSerial(d) > first + 1; }, 20000)) << "no pictures";
    const int64_t cursor = SoundCursor();
    EXPECT_TRUE(testing_qt::ProcessUntil([&] { return SoundCursor() > 0 && SoundCursor() != cursor; }, 20000))
        << "the sound output plays nothing";
}

using testutil::ScopedTimeZone;

// The program folder is a fresh temporary folder and no drive of the machine is a card.
class RecordingsTest : public test_ui::MainWindowFixture {
protected:
    void Run(const test_ui::MainWindowStep& whileOpen) { test_ui::RunMainWindow(whileOpen, test_ui::ForgetJob); }

    fs::path TripFolder() {
        if (m_trip.empty()) m_trip = MakeTripFolder(m_dir.path(), &m_sizes);
        return m_trip;
    }
    // The window run with the trip folder listed in it; `whileListed` then acts on it.
    void RunOnTrips(const test_ui::MainWindowStep& whileListed) {
        const fs::path folder = TripFolder();
        ASSERT_FALSE(folder.empty());
        Run([&](CZTPLAYDlg& d) {
            LoadFolder(d, folder, kTripCount);
            whileListed(d);
        });
    }

    fs::path m_trip;
    std::vector<int> m_sizes;
};

struct ExpectedRow {
    QStringList texts;  // ID, Resolution, StartTime, Length, Estimate Size
    int image;
};

// The list as the user should see it; sizes are the listed sizes of the row's recordings.
std::vector<ExpectedRow> ExpectedRows(const std::vector<int>& s) {
    const auto mb = [](int n) { return QStringLiteral("%1 MB").arg(n); };
    return {
        {{"001", "VGA", "2024/07/17 10:00:00", "00:00:35", mb(s[0] + s[1] + s[2])}, 0},
        {{"002", "VGA", "2024/07/17 10:00:39", "00:00:10", mb(s[3])}, 0},
        {{"003", "VGA", "2024/07/17 10:00:52", "00:00:10", mb(s[4])}, 0},
        {{"004" + UiText(175), "VGA", "2024/07/17 10:01:02", "", ""}, 2},
        {{"005", "VGA", "2024/07/17 10:01:04", "00:00:10", mb(s[6])}, 0},
        {{"006", "VGA", "2024/07/17 10:01:30", "00:00:00", "1 MB"}, 0},
    };
}

struct ExpectedCell {
    const char* id;
    const char* time;  // the date and time as the recorder's clock showed it
    char kind;         // 'n' normal, 'l' locked, 'd' damaged
    int image;         // in the time column, -1 none
};
const std::vector<ExpectedCell> kTripGrid = {
    {"G1-1", "2024/07/17  10:00:00", 'n', -1}, {"G1-2", "2024/07/17  10:00:12", 'n', -1},
    {"G1-3", "2024/07/17  10:00:25", 'n', -1}, {"G2-1", "2024/07/17  10:00:39", 'n', -1},
    {"G3-1", "2024/07/17  10:00:52", 'n', -1}, {"G4-1", "2024/07/17  10:01:02", 'd', 2},
    {"G5-1", "2024/07/17  10:01:04", 'n', -1}, {"G6-1", "2024/07/17  10:01:30", 'n', -1},
};

void ExpectShown(CZTPLAYDlg& d, const std::vector<ExpectedRow>& rows, const std::vector<ExpectedCell>& cells) {
    CColorListCtrl* list = ListOf(d);
    CGridCtrl* grid = GridOf(d);
    const int count = static_cast<int>(cells.size());
    ASSERT_EQ(list->topLevelItemCount(), static_cast<int>(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("list row " + std::to_string(r));
        QTreeWidgetItem* item = list->topLevelItem(static_cast<int>(r));
        EXPECT_EQ(RowTexts(item), rows[r].texts);
        EXPECT_TRUE(ShowsImage(item->icon(0), rows[r].image));
        EXPECT_EQ(item->checkState(0), Qt::Unchecked);
    }
    EXPECT_EQ(list->headerItem()->text(0), UiText(102));
    EXPECT_EQ(list->headerItem()->text(4), UiText(169));
    ExpectListTextsFit(d, list);

    ASSERT_GE(grid->rowCount(), count);
    EXPECT_EQ(grid->columnCount(), 2);
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), UiText(453));
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), UiText(440));
    for (int e = 0; e < count; ++e) {
        SCOPED_TRACE("grid row of recording " + std::to_string(e));
        const ExpectedCell& c = cells[e];
        QTableWidgetItem* id = grid->item(e, 0);
        QTableWidgetItem* time = grid->item(e, 1);
        ASSERT_TRUE(id && time);
        EXPECT_EQ(id->text(), QString::fromLatin1(c.id));
        const QString lead = c.kind == 'n' ? QStringLiteral("        ") : QStringLiteral(" ");
        EXPECT_EQ(time->text(), lead + c.time + " ");
        const COLORREF bk = c.kind == 'l' ? 0xCCFFFF : c.kind == 'd' ? 0xCCCCFF : 0xFFFFFF;
        for (QTableWidgetItem* cell : {id, time}) {
            EXPECT_EQ(ToColorRef(cell->background().color()), bk);
            EXPECT_EQ(ToColorRef(cell->foreground().color()), 0x000000u);
        }
        EXPECT_TRUE(id->icon().isNull());
        if (c.image < 0) EXPECT_TRUE(time->icon().isNull());
        else EXPECT_TRUE(ShowsImage(time->icon(), c.image)) << "image " << c.image;
    }
    for (int r = count; r < grid->rowCount(); ++r) {
        EXPECT_EQ(grid->item(r, 0)->text(), QString());
        EXPECT_EQ(ToColorRef(grid->item(r, 1)->background().color()), 0xFFFFFFu);
    }
}

// The same rows, cells and times whatever the zone the computer is set to: the window shows
// the recorder's clock, in summer time too and in a zone half an hour off.
TEST_F(RecordingsTest, FolderIsGroupedIntoTripsAlikeInEveryTimeZone) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path folder = TripFolder();
    ASSERT_FALSE(folder.empty());
    for (const char* zone : {"UTC", "Europe/Berlin", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        Run([&](CZTPLAYDlg& d) {
            LoadFolder(d, folder, kTripCount);
            ExpectShown(d, ExpectedRows(m_sizes), kTripGrid);
            // The layout puts its widths back; the ID column is fitted again after it.
            d.Layout().Relayout(true);
            Settle();
            ExpectListTextsFit(d, ListOf(d));
            EXPECT_EQ(d.m_nLastEntry, kTripCount - 1);
            EXPECT_EQ(d.m_nCurEntry, 1);
            EXPECT_EQ(d.m_nCurGroup, 0);
            EXPECT_EQ(ListOf(d)->currentItem(), ListOf(d)->topLevelItem(0));
            EXPECT_EQ(GridOf(d)->currentRow(), 0);
            EXPECT_TRUE(GridOf(d)->isEnabled());

            // The table the jobs read: recorded clock times, the gap-free line of each row.
            ASSERT_EQ(d.m_pGroupTable.size(), size_t{kTripCount});
            const auto& t = d.m_pGroupTable;
            const int64_t t0 = 1721210400;  // 2024-07-17 10:00:00 on the recorder's clock
            EXPECT_EQ(t[0].start, t0);
            EXPECT_EQ(t[0].end, t0 + 10);
            EXPECT_EQ(t[1].gaplessStart, t0 + 11);  // fraction 0.5: one second on
            EXPECT_EQ(t[1].gaplessEnd, t0 + 21);
            EXPECT_DOUBLE_EQ(t[1].fraction, 0.5);
            EXPECT_EQ(t[2].gaplessStart, t0 + 21);  // fraction 0.05: straight on
            EXPECT_EQ(t[2].end, t0 + 35);
            EXPECT_EQ(t[3].gaplessStart, t[3].start);
            struct RowOf { int entry, row, rowStart; };
            for (const RowOf& r : {RowOf{0, 0, 0}, RowOf{2, 0, 0}, RowOf{3, 1, 3}, RowOf{4, 2, 4}, RowOf{5, 3, 5},
                                   RowOf{6, 4, 6}, RowOf{7, 5, 7}})
                EXPECT_EQ(std::make_pair(t[r.entry].row, t[r.entry].rowStart), std::make_pair(r.row, r.rowStart))
                    << "entry " << r.entry;
            EXPECT_EQ(t[5].damaged, 1);
            EXPECT_EQ(t[5].end, 0);
            EXPECT_LT(t[5].duration, 0);
            EXPECT_EQ(t[7].frames, 5u);
            EXPECT_DOUBLE_EQ(t[7].duration, 0);
        });
    }
}

// A card opened at start-up fills the list and the grid at once: recordings a second apart
// make one trip until the lock state or the group byte changes; the lock bits choose the
// grid's padlock.
TEST_F(RecordingsTest, CardOpenedAtStartUpFillsListAndGridByLockAndGroup) {
    const auto rec = [](int slot, int second, int group) {
        return std::vector<std::string>{"--recording", std::to_string(slot) + ":frames=10,fps=10,width=640,height=480,group=" +
                                                           std::to_string(group) + ",start=24-5-17-8-0-" +
                                                           std::to_string(second)};
    };
    std::vector<std::string> args;
    for (const auto& r : {rec(0, 0, 3), rec(1, 1, 3), rec(2, 2, 3), rec(3, 3, 3), rec(4, 4, 3), rec(5, 5, 3), rec(6, 6, 1)})
        args.insert(args.end(), r.begin(), r.end());
    for (const char* lock : {"2=2", "3=8", "4=10"}) args.insert(args.end(), {"--locked", lock});
    const fs::path image = m_dir.path() / "card.img";
    ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, args).isNull());
    cardtest::ImageCard card(image);
    Run([&](CZTPLAYDlg& d) {
        ASSERT_EQ(d.m_pGroupTable.size(), 7u);
        std::vector<int> s;
        for (const auto& e : d.m_pGroupTable) s.push_back(e.sizeMiB);
        const auto mb = [](int n) { return QStringLiteral("%1 MB").arg(n); };
        ExpectShown(d,
                    {{{"001", "VGA", "2024/05/17 08:00:00", "00:00:02", mb(s[0] + s[1])}, 0},
                     {{"002" + UiText(174), "VGA", "2024/05/17 08:00:02", "00:00:03", mb(s[2] + s[3] + s[4])}, 1},
                     {{"003", "VGA", "2024/05/17 08:00:05", "00:00:01", mb(s[5])}, 0},
                     {{"004", "VGA", "2024/05/17 08:00:06", "00:00:01", mb(s[6])}, 0}},
                    {{"G1-1", "2024/05/17  08:00:00", 'n', -1},
                     {"G1-2", "2024/05/17  08:00:01", 'n', -1},
                     {"G2-1", "2024/05/17  08:00:02", 'l', 3},
                     {"G2-2", "2024/05/17  08:00:03", 'l', 4},
                     {"G2-3", "2024/05/17  08:00:04", 'l', 5},
                     {"G3-1", "2024/05/17  08:00:05", 'n', -1},
                     {"G4-1", "2024/05/17  08:00:06", 'n', -1}});
        EXPECT_EQ(d.m_pGroupTable[6].group, 1);
        EXPECT_EQ(d.m_pGroupTable[4].lockFlags, 10);
        EXPECT_EQ(d.m_pGroupTable[5].dirIndex, 5);
        EXPECT_EQ(d.m_nCurEntry, 1);
        CColorListCtrl* list = ListOf(d);
        EXPECT_EQ(list->currentItem(), list->topLevelItem(0));

        // A click on the locked trip makes its first recording on the card current.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ListRowPoint(list, 1));
        EXPECT_EQ(d.m_nCurEntry, 3);
        EXPECT_EQ(PlayerOf(d)->GetCurrentIndex(), 2u);
    });
}

// Clicks on list rows and grid cells make the recording they name current and open it; a
// double-click on a cell keeps it and the click after it opens the next one asked for.
TEST_F(RecordingsTest, ClicksOnRowsAndCellsOpenTheRecordingTheyName) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    RunOnTrips([&](CZTPLAYDlg& d) {
        CColorListCtrl* list = ListOf(d);
        CGridCtrl* grid = GridOf(d);
        MediaPlayCtrl* player = PlayerOf(d);
        d.m_nSpeed = 6;

        struct Step {
            const char* what;
            std::function<void()> act;
            int entry;      // current recording afterwards, 1-based
            int listRow;    // selected list row
            int direction;  // the jump's direction
            int paused;     // a double-click starts the recording it opened
        };
        const auto clickRow = [&](int row) { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ListRowPoint(list, row)); };
        const auto clickCell = [&](int entry) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, GridCellPoint(grid, entry));
        };
        const Step steps[] = {
            {"list row 3", [&] { clickRow(2); }, 5, 2, 3, 1},
            {"grid cell of recording 2", [&] { clickCell(1); }, 2, 0, 2, 1},
            {"list row 4 (damaged)", [&] { clickRow(3); }, 6, 3, 3, 1},
            {"double-click on the cell of recording 7",
             [&] { DoubleClick(grid->viewport(), GridCellPoint(grid, 6)); }, 7, 4, 1, 0},
            {"then a click on the cell of recording 8", [&] { clickCell(7); }, 8, 5, 3, 1},
            {"the same list row again", [&] { clickRow(5); }, 8, 5, 1, 1},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            s.act();
            EXPECT_EQ(d.m_nCurEntry, s.entry);
            EXPECT_EQ(player->GetCurrentIndex(), static_cast<uint32_t>(s.entry - 1));
            EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), s.listRow);
            EXPECT_EQ(d.m_nCurGroup, s.listRow);
            EXPECT_EQ(grid->currentRow(), s.entry - 1);
            EXPECT_EQ(d.m_nJumpDirection, s.direction);
            EXPECT_EQ(d.m_bSkipGridClick, 0);
            EXPECT_EQ(d.m_nSpeed, 4);
            EXPECT_EQ(d.m_bPaused, s.paused);
            EXPECT_TRUE(list->isEnabled());
            EXPECT_TRUE(grid->isEnabled());
        }

        // The header row opens nothing, nor does the click that follows on it.
        QTest::mouseClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(grid->columnViewportPosition(1) + 10, 8));
        EXPECT_EQ(d.m_bGridHeaderHit, 1);
        EXPECT_EQ(d.m_nCurEntry, 8);
        // The next cell click counts again.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, GridCellPoint(grid, 0));
        EXPECT_EQ(d.m_bGridHeaderHit, 0);
        EXPECT_EQ(d.m_nCurEntry, 1);
        EXPECT_EQ(player->GetCurrentIndex(), 0u);

        // Empty cells below the last recording open nothing.
        if (grid->rowCount() > kTripCount) {
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, GridCellPoint(grid, kTripCount));
            EXPECT_EQ(d.m_nCurEntry, 1);
            EXPECT_EQ(player->GetCurrentIndex(), 0u);
        }

        // A double-click below the last list row changes nothing and the list stays usable.
        const QRect last = list->visualItemRect(list->topLevelItem(list->topLevelItemCount() - 1));
        const QPoint below(last.center().x(), last.bottom() + 6);
        if (list->viewport()->rect().contains(below)) {
            DoubleClick(list->viewport(), below);
            EXPECT_EQ(d.m_nCurEntry, 1);
            EXPECT_EQ(player->GetCurrentIndex(), 0u);
            EXPECT_TRUE(list->isEnabled());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ListRowPoint(list, 1));
            EXPECT_EQ(d.m_nCurEntry, 4);
        }
    });
}

// A double-click on a row keeps the recording the click before it opened; the list takes no
// clicks for a moment and then takes them again.
TEST_F(RecordingsTest, DoubleClickOnARowKeepsItsRecordingAndFreesTheListAgain) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    RunOnTrips([&](CZTPLAYDlg& d) {
        CColorListCtrl* list = ListOf(d);
        DoubleClick(list->viewport(), ListRowPoint(list, 2));
        EXPECT_EQ(d.m_nCurEntry, 5);
        EXPECT_EQ(PlayerOf(d)->GetCurrentIndex(), 4u);
        EXPECT_EQ(d.m_nCurGroup, 2);
        EXPECT_EQ(GridOf(d)->currentRow(), 4);
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return list->isEnabled(); }));
    });
}

// A click on a row shows the first picture of that row's first recording; the double-click
// plays it: pictures follow each other on the display and its sound goes to the sound output
// (SDL's dummy driver under the tests), whose play cursor moves on.
TEST_F(RecordingsTest, ClickOnARowPlaysThatRecordingWithPictureAndSound) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    RunOnTrips([&](CZTPLAYDlg& d) {
        CColorListCtrl* list = ListOf(d);
        ExpectClickPlays(d, list->viewport(), ListRowPoint(list, 1), 3, 100);
    });
}

// Three hundred recordings of one folder: thirty trips in the list, a grid row for each
// recording, and a click far down the list plays the recording it names and runs on into the
// next one.
TEST_F(RecordingsTest, ThreeHundredRecordingsInOneFolderListAndPlay) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    constexpr int kCount = 300, kTrip = 10;
    const fs::path folder = CachedFolder(kCount, kTrip);
    ASSERT_FALSE(folder.empty());
    Run([&](CZTPLAYDlg& d) {
        LoadFolder(d, folder, kCount);
        CColorListCtrl* list = ListOf(d);
        CGridCtrl* grid = GridOf(d);
        ASSERT_EQ(d.m_pGroupTable.size(), size_t{kCount});
        ASSERT_EQ(list->topLevelItemCount(), kCount / kTrip);
        EXPECT_EQ(list->topLevelItem(29)->text(0), "030");
        EXPECT_EQ(list->topLevelItem(29)->text(3), "00:00:10");
        ASSERT_GE(grid->rowCount(), kCount);
        EXPECT_EQ(grid->item(kCount - 1, 0)->text(), "G30-10");
        EXPECT_EQ(grid->item(kCount - 1, 1)->text(), "        2024/05/17  08:33:59 ");
        ExpectListTextsFit(d, list);

        // The last trip, from its second recording on: it plays and the next-file message
        // moves the selection to the recording after it.
        ExpectClickPlays(d, grid->viewport(), GridCellPoint(grid, 291), 291, 2);
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return d.m_nCurEntry == 293; }, 20000))
            << "at recording " << d.m_nCurEntry;
        EXPECT_EQ(grid->currentRow(), 292);
        EXPECT_EQ(d.m_nCurGroup, 29);
    });
}

// The engine's next-file message moves list selection and grid focus to the recording it
// names; an index the table does not hold moves nothing, and one still queued from before a
// click is dropped by the click.
TEST_F(RecordingsTest, NextFileMessageMovesTheSelection) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    RunOnTrips([&](CZTPLAYDlg& d) {
        CColorListCtrl* list = ListOf(d);
        CGridCtrl* grid = GridOf(d);
        const auto post = [&](intptr_t index) {
            platform::Message m;
            m.message = WM_ENGINE_INDEX;
            m.lParam = index;
            ASSERT_TRUE(d.MessageTarget()->Post(std::move(m)));
        };
        struct Case {
            intptr_t index;
            int entry, listRow;
        };
        for (const Case& c : {Case{1, 2, 0}, Case{4, 5, 2}, Case{7, 8, 5}, Case{8, 8, 5}, Case{-1, 8, 5},
                              Case{99, 8, 5}, Case{3, 4, 1}}) {
            SCOPED_TRACE(c.index);
            post(c.index);
            Settle();
            EXPECT_EQ(d.m_nCurEntry, c.entry);
            EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), c.listRow);
            EXPECT_EQ(d.m_nCurGroup, c.listRow);
            EXPECT_EQ(grid->currentRow(), c.entry - 1);
        }

        post(6);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ListRowPoint(list, 0));
        Settle();
        EXPECT_EQ(d.m_nCurEntry, 1);
        EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 0);
        EXPECT_EQ(grid->currentRow(), 0);
    });
}

// The ToolBox's language choice: titles and row texts in the new language, the table filled
// again, and a job that runs keeps running.
TEST_F(RecordingsTest, LanguageChangeReloadsTheTextsAndKeepsAJobRunning) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    constexpr uint16_t kGerman = 1031;
    SetCurrentLanguageID(kGerman);
    const QString germanDamaged = UiText(175), germanLength = UiText(170);
    SetCurrentLanguageID(kLangIdEnglishUS);
    ASSERT_NE(germanLength, UiText(170));
    RunOnTrips([&](CZTPLAYDlg& d) {
        d.m_bPasswordOk = 1;
        d.m_bJobRunning = 1;
        SetCurrentLanguageID(kGerman);
        d.ReloadListTexts();
        d.SetGridDate();
        CColorListCtrl* list = ListOf(d);
        EXPECT_EQ(list->headerItem()->text(3), germanLength);
        ASSERT_EQ(list->topLevelItemCount(), 6);
        EXPECT_EQ(list->topLevelItem(3)->text(0), "004" + germanDamaged);
        ExpectListTextsFit(d, list);
        EXPECT_EQ(GridOf(d)->horizontalHeaderItem(1)->text(), UiText(440));
        EXPECT_EQ(d.m_nLastEntry, kTripCount - 1);
        EXPECT_EQ(d.m_bJobRunning, 1);
        SetCurrentLanguageID(kLangIdEnglishUS);
    });
}

// Files dropped on the window have no card password: a language applied in the ToolBox lists
// them again in it whatever the last card's test gave, and the rows ticked for a job stay
// ticked.
TEST_F(RecordingsTest, ALanguageAppliedToDroppedFilesListsThemAgainWithTheirTicks) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path folder = TripFolder();
    ASSERT_FALSE(folder.empty());
    constexpr uint16_t kGerman = 1031;
    SetCurrentLanguageID(kGerman);
    const QString germanDamaged = UiText(175);
    SetCurrentLanguageID(kLangIdEnglishUS);
    Run([&](CZTPLAYDlg& d) {
        for (const int32_t lastCardTest : {0, 1}) {
            SCOPED_TRACE(lastCardTest ? "the last card's test passed" : "no card passed its test");
            theApp.m_wLanguageID = kLangIdEnglishUS;
            d.m_bPasswordOk = lastCardTest;
            d.OnDropFiles({QString::fromStdString(folder.string())});
            Settle();
            CColorListCtrl* list = ListOf(d);
            ASSERT_EQ(list->topLevelItemCount(), 6);
            ASSERT_EQ(list->topLevelItem(3)->text(0), "004" + UiText(175));
            for (int row : {0, 3}) list->topLevelItem(row)->setCheckState(0, Qt::Checked);

            CFormatDlg toolbox(&d);
            toolbox.show();
            auto* choice = dynamic_cast<QComboBox*>(FindCtrl(&toolbox, CFormatDlg::kLanguageList));
            ASSERT_NE(choice, nullptr);
            choice->setCurrentIndex(choice->findText(QStringLiteral("Deutsch(Deutschland)")));
            ASSERT_GE(choice->currentIndex(), 0);
            QTest::mouseClick(FindCtrl(&toolbox, CFormatDlg::kLanguageApply), Qt::LeftButton);
            toolbox.close();
            Settle();

            ASSERT_EQ(list->topLevelItemCount(), 6);
            EXPECT_EQ(list->topLevelItem(3)->text(0), "004" + germanDamaged) << "listed again in the new language";
            for (int row = 0; row < 6; ++row)
                EXPECT_EQ(list->topLevelItem(row)->checkState(0), row == 0 || row == 3 ? Qt::Checked : Qt::Unchecked)
                    << "row " << row;
        }
    });
    theApp.m_wLanguageID = kLangIdEnglishUS;
    SetCurrentLanguageID(kLangIdEnglishUS);
}

// A language chosen in the ToolBox and applied lists the recordings again in it: the list's
// selection and the grid's focus stay on the recording the picture shows, however it became
// the current one, and the engine keeps it.
TEST_F(RecordingsTest, ALanguageAppliedKeepsTheSelectionOnTheRecordingShown) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    RunOnTrips([&](CZTPLAYDlg& d) {
        CColorListCtrl* list = ListOf(d);
        CGridCtrl* grid = GridOf(d);
        // The list is filled again, as for a card whose password test passed.
        d.m_bPasswordOk = 1;
        const struct {
            const char* what;
            std::function<void()> select;
            int entry;    // current recording, 1-based
            int listRow;  // its row
        } cases[] = {
            {"list row 3 clicked", [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ListRowPoint(list, 2)); }, 5, 2},
            {"grid cell of recording 3 clicked",
             [&] { QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, GridCellPoint(grid, 2)); }, 3, 0},
            {"playback moved on to recording 7",
             [&] {
                 // The engine opens the next recording and tells the window.
                 KMRL_PlayIndex(PlayerOf(d), 6);
                 platform::Message m;
                 m.message = WM_ENGINE_INDEX;
                 m.lParam = 6;
                 d.MessageTarget()->Post(std::move(m));
                 Settle();
             },
             7, 4},
            {"the first row clicked", [&] { QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, ListRowPoint(list, 0)); }, 1, 0},
        };
        const char* const languages[] = {"française", "English"};
        int next = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            c.select();
            ASSERT_EQ(d.m_nCurEntry, c.entry);
            const uint32_t shown = PlayerOf(d)->GetCurrentIndex();

            CFormatDlg toolbox(&d);
            toolbox.show();
            auto* choice = dynamic_cast<QComboBox*>(FindCtrl(&toolbox, CFormatDlg::kLanguageList));
            ASSERT_NE(choice, nullptr);
            choice->setCurrentIndex(choice->findText(QString::fromUtf8(languages[next++ % 2])));
            ASSERT_GE(choice->currentIndex(), 0);
            QWidget* apply = FindCtrl(&toolbox, CFormatDlg::kLanguageApply);
            ASSERT_NE(apply, nullptr);
            QTest::mouseClick(apply, Qt::LeftButton);
            toolbox.close();
            Settle();

            EXPECT_EQ(list->headerItem()->text(0), UiText(102)) << "the list is in the new language";
            EXPECT_EQ(d.m_nCurEntry, c.entry);
            EXPECT_EQ(PlayerOf(d)->GetCurrentIndex(), shown);
            EXPECT_EQ(shown, static_cast<uint32_t>(c.entry - 1));
            ASSERT_NE(list->currentItem(), nullptr);
            EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), c.listRow);
            EXPECT_TRUE(list->currentItem()->isSelected());
            EXPECT_EQ(list->selectedItems().size(), 1);
            EXPECT_EQ(d.m_nCurGroup, c.listRow);
            EXPECT_EQ(grid->currentRow(), c.entry - 1);
        }
    });
    theApp.m_wLanguageID = kLangIdEnglishUS;
    SetCurrentLanguageID(kLangIdEnglishUS);
}

// Nothing to list: message 302 under caption 147, an empty table and list, a disabled grid;
// a window with no source says the same.
TEST_F(RecordingsTest, EmptySourceIsReportedAndLeavesTheTableEmpty) {
    const fs::path empty = m_dir.path() / "empty";
    fs::create_directories(empty);
    for (const char kind : {'L', '\0'}) {
        SCOPED_TRACE(kind == 'L' ? "empty folder" : "no source");
        test_ui::ModalAnswer boxes;
        Run([&](CZTPLAYDlg& d) {
            KMRL_SetSourceMode(PlayerOf(d), 1);
            KMRL_LoadList(PlayerOf(d), {empty});
            d.m_cSourceKind = kind;
            d.m_nLastEntry = -1;
            d.m_strStatus = QStringLiteral("Working");
            EXPECT_EQ(d.FillFileList(QString()), 0);
            d.SetGridDate();
            EXPECT_EQ(d.m_nLastEntry, -1);
            EXPECT_TRUE(d.m_pGroupTable.empty());
            EXPECT_TRUE(d.m_strStatus.isEmpty());
            EXPECT_EQ(ListOf(d)->topLevelItemCount(), 0);
            EXPECT_FALSE(GridOf(d)->isEnabled());
            // Clicks and next-file messages on the empty table do nothing.
            d.OnLButtonDownGrid();
            d.OnClickList();
            d.OnPlayNext(0);
            EXPECT_EQ(d.m_nCurEntry, 0);
        });
        ASSERT_EQ(boxes.Shown().size(), 1u);
        EXPECT_EQ(boxes.Shown()[0].text, UiText(302));
        EXPECT_EQ(boxes.Shown()[0].title, UiText(147));
        EXPECT_EQ(boxes.Shown()[0].icon, QMessageBox::Warning);
    }
}

// Under a real X server: the window with the trip folder in its list and grid.
TEST(RecordingsScreenshot, ListAndGridFilled) {
    bool ran = false;
    if (!test_ui::UnderXvfb("RecordingsScreenshot.*", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        EXPECT_TRUE(QFile::exists(test_ui::ShotDir() + "/recordings-list-grid.png"));
        return;
    }
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testing_qt::App();
    QDir().mkpath(test_ui::ShotDir());
    testutil::TempDir dir;
    std::vector<int> sizes;
    const fs::path folder = MakeTripFolder(dir.path(), &sizes);
    ASSERT_FALSE(folder.empty());
    platform::SetProgramFolderOverride(dir.path());
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    g_uiSet = kBuiltInUiSet;
    {
        CZTPLAYDlg dialog;
        ASSERT_TRUE(dialog.OnInitDialog());
        dialog.show();
        LoadFolder(dialog, folder, kTripCount);
        QTest::mouseClick(ListOf(dialog)->viewport(), Qt::LeftButton, {}, ListRowPoint(ListOf(dialog), 3));
        const QImage shot = test_ui::GrabOnScreen(dialog);
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(test_ui::ShotDir() + "/recordings-list-grid.png"));
        dialog.OnDestroy();
    }
    platform::SetDefaultDriveCatalog(nullptr);
    platform::SetProgramFolderOverride({});
}

}  // namespace
}  // namespace recordings_test
