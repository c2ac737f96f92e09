// The main window's layout: the screen rule, the geometry of every panel for each screen,
// view size and set of optional windows (as a pure model), the bottom clamp, docking and
// floating, and real widgets placed exactly where the model puts them.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "common/QtApp.h"
#include "ui/CtrlIds.h"
#include "ui/ModelLayoutWindow.h"
#include "ui/ObjLayout.h"
#include "ui/ScreenSize.h"
#include "ui/TestMainWindow.h"
#include "ui/UiText.h"

namespace layout_test {
namespace {

// States of the G-sensor window in a scenario; kFloating means it is first docked and laid out,
// then floated. The order must match the names in Describe's gs array, which is indexed by this
// enum's value.
enum class GState { kAbsent, kDocked, kFloating };

// One combination under test: view is an index 0, 1 or 2 into Describe's names and into
// kBodyWidth, kBodyHeight and kColumns, and is also written straight into m_nViewSize by
// RunScenario.
struct Scenario {
    QSize screen;
    int view;
    GState g;
    bool map;
};

// Builds the trace label, e.g. {1024x768, view 2, kDocked, map} gives "1024x768 small, G-sensor
// docked, map".
std::string Describe(const Scenario& s) {
    static const char* views[] = {"large", "medium", "small"};
    static const char* gs[] = {"no G-sensor", "G-sensor docked", "G-sensor floating"};
    return std::to_string(s.screen.width()) + "x" + std::to_string(s.screen.height()) + " " +
           views[s.view] + ", " + gs[static_cast<int>(s.g)] + (s.map ? ", map" : ", no map");
}

// While alive, the screen-size function reports the fixed size; the destructor installs an empty
// function. A layout call made after the override is gone does not see the scenario's screen, so
// later tests open a new override.
class ScreenOverride {
public:
    explicit ScreenOverride(QSize size) { SetScreenSizeFunction([size] { return size; }); }
    ~ScreenOverride() { SetScreenSizeFunction({}); }
};

// A main-window link with no widget that only counts calls: gridDates lets the relayout test see
// whether the grid was refilled, and playButtonUpdates must be above zero after building.
struct ModelMain : CMainWindowLink {
    QWidget* MainWidget() override { return nullptr; }
    void SetGridDate() override { ++gridDates; }
    void UpdatePlayButton() override { ++playButtonUpdates; }
    int gridDates = 0;
    int playButtonUpdates = 0;
};

// The program's order: build in the small view, open the optional windows, float the
// G-sensor window if wanted, then switch to the view under test and lay out again.
template <class Main, class Windows, class AddG, class AddMap>
void RunScenario(const Scenario& s, Main& main, CObjLayout& layout, Windows& windows, AddG addG,
                 AddMap addMap) {
    main.m_nViewSize = kViewSmall;
    layout.Build(&main, &windows);
    // Without a G-sensor the strip is taken out of the layout, so no room is kept for it.
    if (s.g == GState::kAbsent) {
        layout.m_GSensor.SetInLayout(0);
        layout.Relayout(true);
    } else {
        // The window is registered before it is marked as part of the layout, so the following
        // Relayout finds it.
        addG();
        // The floating flag is cleared first so the strip starts docked; kFloating floats it only
        // after that docked pass.
        layout.m_GSensor.SetFloatingFlag(0);
        layout.m_GSensor.SetInLayout(1);
        layout.Relayout(true);
        if (s.g == GState::kFloating) {
            // The window is looked up by id, so a caller whose addG did not register it passes
            // null here.
            layout.m_GSensor.SetFloating(windows.Find(ids::kGSensorWindow), 1);
            layout.Relayout(false);
        }
    }
    if (s.map) {
        addMap();
        layout.m_Map.SetInLayout(1);
        layout.Relayout(true);
    }
    // The view under test is applied last and laid out twice, so the results are those of a
    // settled layout; LayingOutAgainChangesNothing checks that one more pass changes nothing.
    main.m_nViewSize = s.view;
    layout.Relayout(true);
    layout.Relayout(true);
}

// Runs a whole scenario against model windows in its constructor. layout is declared after set and
// main because its initializer takes their addresses, and members are built in declaration order.
struct ModelRun {
    UI_SET set = kBuiltInUiSet;
    ModelMain main;
    CModelWindows windows;
    CObjLayout layout{&set, &main};

    explicit ModelRun(const Scenario& s) {
        // The override ends with the constructor, so later Relayout calls on this run need their
        // own ScreenOverride.
        ScreenOverride screen(s.screen);
        AddMainWindowModels(windows);
        // The optional windows start at 200,200 (300x54) and 800,8 (300x300), the same starting
        // geometry the real-widget test gives its widgets, so both runs begin alike.
        RunScenario(
            s, main, layout, windows,
            [&] { windows.Add(ids::kGSensorWindow, KRect::FromXYWH(200, 200, 300, 54), true); },
            [&] { windows.Add(ids::kMapWindow, KRect::FromXYWH(800, 8, 300, 300), true); });
    }
    // W returns null for an id that was never added, which is how tests tell an absent G-sensor or
    // map; Rect dereferences it, so callers check W first.
    CModelWindow* W(int id) { return windows.Model(id); }
    KRect Rect(int id) { return W(id)->GetWindowRect(); }
};

// Every combination: 4 screens x 3 views x 3 G-sensor states x 2 map states gives 72 scenarios.
std::vector<Scenario> AllScenarios() {
    std::vector<Scenario> all;
    for (QSize screen : {QSize(1024, 768), QSize(1280, 768), QSize(1024, 600), QSize(1920, 1080)})
        for (int view : {0, 1, 2})
            for (GState g : {GState::kAbsent, GState::kDocked, GState::kFloating})
                for (bool map : {false, true}) all.push_back({screen, view, g, map});
    return all;
}

// Expected body size and the five list column widths for each view index; e.g. the medium columns
// 153+143+223+163+163 sum to 845.
const int kBodyWidth[3] = {1280, 1148, 936};
const int kBodyHeight[3] = {815, 745, 625};
const std::array<int, 5> kColumns[3] = {
    {239, 229, 309, 249, 249}, {153, 143, 223, 163, 163}, {111, 101, 181, 121, 121}};

// Only 1024x768 sets the small-screen flag; the view buttons show only when the screen is wider
// than 1024 and at least 768 high, so 1024x800 and 1280x720 hide them.
TEST(LayoutScreenRule, SmallScreenFlagRecordHeightAndViewButtons) {
    testing_qt::App();
    struct Case {
        QSize screen;
        int small;
        int bodyHeight;
        bool viewButtons;
    } cases[] = {
        {{1024, 768}, 1, 736, false}, {{1280, 768}, 0, 736, true},   {{1024, 600}, 0, 568, false},
        {{1024, 800}, 0, 752, false}, {{1920, 1080}, 0, 752, true},  {{1280, 720}, 0, 568, false},
        {{1280, 1024}, 0, 752, true}, {{1366, 599}, 0, 752, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()));
        // Each case is built in the small view with no optional windows, so only the screen
        // differs.
        ModelRun run({c.screen, kViewSmall, GState::kAbsent, false});
        EXPECT_EQ(run.main.m_bSmallScreen, c.small);
        // The unary plus yields a plain value, which EXPECT_EQ can bind by reference whatever the
        // field's declared type.
        EXPECT_EQ(+run.set.m_rcBody.height, c.bodyHeight);
        EXPECT_EQ(run.main.m_nScreenWidth, c.screen.width());
        for (int id : {ids::kViewLarge, ids::kViewMedium, ids::kViewSmall})
            EXPECT_EQ(run.W(id)->IsVisible(), c.viewButtons) << id;
    }
}

TEST(LayoutGeometry, EveryScreenViewAndWindowSet) {
    testing_qt::App();
    for (const Scenario& s : AllScenarios()) {
        SCOPED_TRACE(Describe(s));
        ModelRun run(s);
        const KRect body = run.windows.BodyModel().GetWindowRect();
        const int bw = kBodyWidth[s.view], bh = kBodyHeight[s.view];
        ASSERT_EQ(body.Width(), bw);
        ASSERT_EQ(body.Height(), bh);
        // clamped into the screen: a body wider than the screen starts at 1, never above 0
        EXPECT_EQ(body.left, bw > s.screen.width() ? 1 : 0);
        EXPECT_EQ(body.top, 0);

        // Matches the screen rule above: the small-screen flag is set for exactly this size.
        const bool small = s.screen == QSize(1024, 768);
        const bool viewButtons = s.screen.width() > 1024 && s.screen.height() >= 768;
        for (int id : {ids::kViewLarge, ids::kViewMedium, ids::kViewSmall})
            EXPECT_EQ(run.W(id)->IsVisible(), viewButtons);

        const KRect view = run.W(ids::kDisplay0)->Placed();
        const ViewSize vs = kViewSizes[s.view];
        // The large view puts the video at 0,36; the medium and small views at 8,38.
        EXPECT_EQ(view, s.view == 0 ? KRect::FromXYWH(0, 36, vs.width, vs.height)
                                    : KRect::FromXYWH(8, 38, vs.width, vs.height));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(run.layout.ListWidth(i), kColumns[s.view][i]) << i;

        // the bottom row of buttons follows the body's height
        const int rowY = bh - 32;
        for (int id : {ids::kOpen, ids::kStop, ids::kPlayPause, ids::kToolBox, ids::kDelete,
                       ids::kUnlock, ids::kRepeat})
            EXPECT_EQ(run.W(id)->Placed().top, rowY) << id;
        // Both title buttons keep to the body's right edge; in the medium view (1148 wide) exit
        // spans 1098 to 1144.
        EXPECT_EQ(run.W(ids::kExit)->Placed(), KRect::FromXYWH(bw - 50, 1, 46, 18));
        EXPECT_EQ(run.W(ids::kMinimise)->Placed(), KRect::FromXYWH(bw - 75, 1, 26, 18));
        // The volume slider sits 25 pixels above the body's bottom, e.g. at 600 in the small view
        // (625 high).
        EXPECT_EQ(run.W(ids::kVolumeSlider)->Placed(), KRect::FromXYWH(560, bh - 25, 100, 13));

        // The large view hides both the list and the grid.
        EXPECT_EQ(run.W(ids::kList)->IsVisible(), s.view != 0);
        EXPECT_EQ(run.W(ids::kGrid)->IsVisible(), s.view != 0);

        CModelWindow* g = run.W(ids::kGSensorWindow);
        EXPECT_EQ(g != nullptr, s.g != GState::kAbsent);
        if (g) {
            // the large view lets both windows float; the others keep the user's choice
            const bool floats = s.view == 0 || s.g == GState::kFloating;
            EXPECT_EQ(g->HasSizingFrame(), floats);
            // A floating strip is 25 pixels taller than its docked height of 54.
            EXPECT_EQ(g->Placed().Height(), floats ? 54 + 25 : 54);
        }
        CModelWindow* map = run.W(ids::kMapWindow);
        if (s.map) {
            ASSERT_NE(map, nullptr);
            EXPECT_EQ(map->HasSizingFrame(), s.view == 0);
            // Docked, the map is 280x280 at the view's top right; in the large view it floats at
            // 300 from the body's right edge.
            if (s.view != 0) EXPECT_EQ(map->Placed(), KRect::FromXYWH(view.right, view.top, 280, 280));
            else EXPECT_EQ(map->Placed(), KRect::FromXYWH(body.right - 300, 100, 290, 310));
        }

        if (s.view != 0) {
            const KRect list = run.W(ids::kList)->Placed();
            const KRect grid = run.W(ids::kGrid)->Placed();
            // The list ends 171 pixels below the video; in the medium view that is 518 + 171 =
            // 689.
            EXPECT_EQ(list.bottom, view.bottom + 11 + 160);
            EXPECT_EQ(grid.left, view.right);
            EXPECT_EQ(grid.Width(), 280);
            EXPECT_EQ(grid.bottom, list.bottom);
            // the whole slider shows: as wide as the view, none of it under the grid
            const KRect slider = run.W(ids::kPositionSlider)->Placed();
            EXPECT_EQ(slider.left, view.left);
            EXPECT_EQ(slider.right, view.right);
            // The grid starts at the view's top, drops below a docked 280-pixel map, and on a
            // 1024x768 screen drops further below a docked G-sensor strip, e.g. map 38 to 318,
            // strip 318 to 372, grid from 372.
            int gridTop = view.top;
            if (s.map) gridTop = view.top + 280;
            if (small && g && !g->HasSizingFrame()) gridTop = run.layout.m_GSensor.Rect().bottom;
            EXPECT_EQ(grid.top, gridTop);
        }
    }
}

// Expected rectangles are {left, top, right, bottom}: in the medium view a docked strip
// {9,518,854,572} is 845 by 54, and it pushes the list's top from 529 to 583.
TEST(LayoutGeometry, ExactRectanglesOfTypicalArrangements) {
    testing_qt::App();
    struct Case {
        Scenario s;
        int id;
        KRect expected;  // in the main window's client area, or on the screen when floating
    } cases[] = {
        // medium view, G-sensor strip docked under the video: slider and list move down
        {{{1920, 1080}, 1, GState::kDocked, false}, ids::kGSensorWindow, {9, 518, 854, 572}},
        {{{1920, 1080}, 1, GState::kDocked, false}, ids::kPositionSlider, {8, 572, 856, 583}},
        {{{1920, 1080}, 1, GState::kDocked, false}, ids::kList, {8, 583, 856, 689}},
        {{{1920, 1080}, 1, GState::kDocked, false}, ids::kGrid, {856, 38, 1136, 689}},
        {{{1920, 1080}, 1, GState::kDocked, false}, ids::kProgress, {8, 498, 856, 518}},
        {{{1920, 1080}, 1, GState::kAbsent, false}, ids::kList, {8, 529, 856, 689}},
        {{{1920, 1080}, 1, GState::kAbsent, true}, ids::kGrid, {856, 318, 1136, 689}},
        {{{1920, 1080}, 1, GState::kAbsent, false}, ids::kViewLarge, {823, 22, 849, 39}},
        {{{1920, 1080}, 1, GState::kAbsent, false}, ids::kViewSmall, {773, 22, 799, 39}},
        {{{1920, 1080}, 1, GState::kAbsent, false}, ids::kRepeat, {964, 713, 988, 737}},
        {{{1920, 1080}, 1, GState::kAbsent, false}, ids::kUnlock, {1108, 713, 1132, 737}},
        {{{1920, 1080}, 1, GState::kAbsent, false}, ids::kDelete, {151, 713, 175, 737}},
        {{{1920, 1080}, 1, GState::kAbsent, false}, ids::kFast, {433, 713, 478, 737}},
        // small view: the slider keeps to the view's width beside a G-sensor strip, clear of
        // the grid
        {{{1920, 1080}, 2, GState::kDocked, false}, ids::kPositionSlider, {8, 452, 648, 463}},
        {{{1920, 1080}, 2, GState::kAbsent, false}, ids::kGrid, {648, 38, 928, 569}},
        // a 1024 x 768 screen puts the strip beside the video, above the grid
        {{{1024, 768}, 2, GState::kDocked, false}, ids::kGSensorWindow, {648, 38, 948, 92}},
        {{{1024, 768}, 2, GState::kDocked, false}, ids::kGrid, {648, 92, 928, 569}},
        {{{1024, 768}, 1, GState::kDocked, true}, ids::kGSensorWindow, {856, 318, 1136, 372}},
        {{{1024, 768}, 1, GState::kDocked, true}, ids::kGrid, {856, 372, 1136, 689}},
        // large view: the strip floats across the bottom of the window
        {{{1920, 1080}, 0, GState::kDocked, false}, ids::kGSensorWindow, {0, 688, 1280, 767}},
        {{{1920, 1080}, 0, GState::kDocked, false}, ids::kProgress, {0, 736, 1278, 756}},
        {{{1920, 1080}, 0, GState::kDocked, false}, ids::kPositionSlider, {0, 756, 1280, 767}},
        {{{1920, 1080}, 0, GState::kAbsent, false}, ids::kViewLarge, {1027, 20, 1053, 37}},
        {{{1920, 1080}, 0, GState::kAbsent, false}, ids::kOpen, {16, 783, 61, 807}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.s) + ", window " + std::to_string(c.id));
        ModelRun run(c.s);
        EXPECT_EQ(run.W(c.id)->Placed(), c.expected);
    }
}

// A further Relayout(true) on any settled scenario must move none of the sampled windows and must
// not call SetGridDate.
TEST(LayoutGeometry, LayingOutAgainChangesNothing) {
    testing_qt::App();
    for (const Scenario& s : AllScenarios()) {
        SCOPED_TRACE(Describe(s));
        ModelRun run(s);
        std::map<int, KRect> before;
        for (int id : {ids::kDisplay0, ids::kList, ids::kGrid, ids::kPositionSlider, ids::kProgress,
                       ids::kGSensorWindow, ids::kMapWindow, ids::kRepeat, ids::kOpen})
            if (run.W(id)) before[id] = run.Rect(id);
        // The grid-date count is taken before the extra pass; any increase means the layout
        // refilled the grid.
        const int dates = run.main.gridDates;
        run.layout.Relayout(true);
        for (auto& [id, rect] : before) EXPECT_EQ(run.Rect(id), rect) << id;
        EXPECT_EQ(run.main.gridDates, dates) << "the grid is refilled only when its height changes";
    }
}

TEST(LayoutBody, KeepsThirtyTwoPixelsFreeAtTheBottomAndStaysOnScreen) {
    testing_qt::App();
    struct Case {
        QSize screen;
        int view;
        QPoint start;
        QPoint expected;
    } cases[] = {
        {{1280, 768}, 2, {0, 300}, {0, 111}},     // moved up: 111 + 625 = 768 - 32
        {{1280, 768}, 0, {0, 100}, {0, 0}},       // taller than the screen: never above 0
        {{1280, 1024}, 1, {600, 50}, {132, 50}},  // moved left to end at the screen's edge
        {{1024, 768}, 1, {100, 0}, {1, 0}},       // wider than the screen: starts at 1
        {{1920, 1080}, 1, {200, 200}, {200, 200}},
        {{2560, 1440}, 1, {2000, 1000}, {2000, 1000}},  // very wide screens are not clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()));
        ModelRun run({c.screen, c.view, GState::kAbsent, false});
        // The run's own override ended with its constructor, so the case's screen is set again for
        // this relayout.
        ScreenOverride screen(c.screen);
        CModelWindow& body = run.windows.BodyModel();
        // The body is moved with its size kept; Relayout then clamps it, e.g. 1280x768 small view:
        // 768 - 32 - 625 = 111 for its top.
        body.MoveWindow(KRect::FromXYWH(c.start.x(), c.start.y(), body.Placed().Width(),
                                        body.Placed().Height()));
        run.layout.Relayout(true);
        EXPECT_EQ(body.Placed().left, c.expected.x());
        EXPECT_EQ(body.Placed().top, c.expected.y());
    }
}

TEST(LayoutDocking, LeavingTheLargeViewReDocksAndUndockingKeepsTheClientArea) {
    testing_qt::App();
    // Built docked in the medium view, so both windows start without a sizing frame.
    ModelRun run({{1920, 1080}, kViewMedium, GState::kDocked, true});
    CModelWindow* g = run.W(ids::kGSensorWindow);
    CModelWindow* map = run.W(ids::kMapWindow);
    ASSERT_FALSE(g->HasSizingFrame());
    ASSERT_FALSE(map->HasSizingFrame());
    EXPECT_EQ(run.layout.MapDockState(), 1);

    // the user floats the map: its client area stays where it was on the screen
    const KRect before = map->GetWindowRect();
    // SetFloating returns 1 here and gives the map a frame while its client area stays put.
    ASSERT_EQ(run.layout.m_Map.SetFloating(map, 1), 1);
    EXPECT_TRUE(map->HasSizingFrame());
    EXPECT_EQ(map->ClientOrigin(), QPoint(before.left, before.top));
    // The frame adds s_nCaption to the window's height so the client keeps its height.
    EXPECT_EQ(map->Placed().Height(), before.Height() + CModelWindow::s_nCaption);
    run.layout.Relayout(false);
    // With the map floated, the grid moves up to the view's top at 38.
    EXPECT_EQ(run.layout.m_Grid.Rect().top, 38) << "the grid takes back the map's place";

    // large view and back: the G-sensor window (preference docked) docks again, the map stays
    run.main.m_nViewSize = kViewLarge;
    run.layout.Relayout(true);
    EXPECT_TRUE(g->HasSizingFrame());
    EXPECT_EQ(run.layout.GSensorDockState(), 2);
    run.main.m_nViewSize = kViewSmall;
    run.layout.Relayout(true);
    EXPECT_FALSE(g->HasSizingFrame());
    // Once docked again, the strip is parented to the body.
    EXPECT_EQ(g->Parent(), &run.windows.BodyModel());
    EXPECT_TRUE(map->HasSizingFrame());
    EXPECT_EQ(run.layout.m_Map.FloatingFlag(), 1);

    // With a null window IsFloating returns 0 and leaves the out-value untouched, as the sentinel
    // 9 shows; with the docked strip it returns 1 and writes 0.
    uint8_t floats = 9;
    EXPECT_EQ(run.layout.m_GSensor.IsFloating(nullptr, floats), 0);
    EXPECT_EQ(floats, 9);
    EXPECT_EQ(run.layout.m_GSensor.IsFloating(g, floats), 1);
    EXPECT_EQ(floats, 0);
}

TEST(LayoutButtons, SkinsRepeatStateUnitButtonsAndTooltips) {
    testing_qt::App();
    ModelRun run({{1920, 1080}, kViewMedium, GState::kAbsent, false});
    struct Expect {
        int id;
        int skin;
        bool shown;
    } expects[] = {
        {ids::kOpen, 162, false},   {ids::kPlayPause, 152, false}, {ids::kSnapshot, 1005, false},
        {ids::kExit, 151, false},   {ids::kDelete, 189, true},     {ids::kMapButton, 195, true},
        {ids::kKml, 246, true},     {ids::kGSensorButton, 196, true}, {ids::kRepeat, 257, true},
        {ids::kSpeedUnitKmh, 202, false}, {ids::kMapDock, 224, false},
    };
    for (const auto& e : expects) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(run.W(e.id)->SkinId(), e.skin);
        // Visibility is checked only for ids from kFirstSkinButton on; the others are checked by
        // skin alone.
        if (e.id >= ids::kFirstSkinButton) {
            EXPECT_EQ(run.W(e.id)->IsVisible(), e.shown);
        }
    }
    EXPECT_GT(run.main.playButtonUpdates, 0);

    // Turning repeat on switches its skin from 257 to 258, and a later relayout must not put the
    // old skin back.
    run.layout.m_Buttons.SetRepeatState(1);
    EXPECT_EQ(run.W(ids::kRepeat)->SkinId(), 258);
    run.layout.Relayout(false);
    EXPECT_EQ(run.W(ids::kRepeat)->SkinId(), 258) << "the layout keeps the repeat look";

    // the speed-unit buttons are placed only when their record place changed
    EXPECT_EQ(run.W(ids::kSpeedUnitKmh)->Placed().left, 710);
    // A hand move to 516 survives a relayout because the recorded place did not change; changing
    // the recorded x to 520 makes the next relayout apply it.
    run.W(ids::kSpeedUnitKmh)->MoveWindow(KRect::FromXYWH(516, 19, 30, 14));
    run.layout.Relayout(false);
    EXPECT_EQ(run.W(ids::kSpeedUnitKmh)->Placed().left, 516);
    // The record array is indexed from the first skin button, hence the subtraction.
    run.set.m_ptSkinButtons[ids::kSpeedUnitKmh - ids::kFirstSkinButton].x = 520;
    run.layout.Relayout(false);
    EXPECT_EQ(run.W(ids::kSpeedUnitKmh)->Placed().left, 520);

    EXPECT_EQ(run.windows.m_strTitle, "KivPlayer");
    EXPECT_EQ(run.windows.m_ToolTips.at(ids::kKml), "KML");
    EXPECT_TRUE(run.windows.m_ToolTips.at(ids::kRotate).endsWith(" 180°"));
    EXPECT_EQ(run.windows.m_ToolTips.count(ids::kSpeedUnitKmh), 0u);
    // The tooltips are cleared and reloaded: afterwards KML has none while play/pause has one, and
    // the repeat tip follows the repeat state, text 151 while on and 150 once off.
    run.windows.m_ToolTips.clear();
    run.layout.ReloadTooltips();
    EXPECT_EQ(run.windows.m_ToolTips.count(ids::kKml), 0u);
    EXPECT_EQ(run.windows.m_ToolTips.count(ids::kPlayPause), 1u);
    EXPECT_EQ(run.windows.m_ToolTips.at(ids::kRepeat), UiText(151)) << "repeat is on: the tip offers to turn it off";
    run.layout.m_Buttons.SetRepeatState(0);
    run.layout.ReloadTooltips();
    EXPECT_EQ(run.windows.m_ToolTips.at(ids::kRepeat), UiText(150));
}

// Built without a main-window link, every call returns without effect and the body's rectangle
// stays empty; SkinButtonId is static and works without an owner.
TEST(LayoutWithoutOwner, EveryOperationReturnsAtOnce) {
    testing_qt::App();
    UI_SET set = kBuiltInUiSet;
    CObjLayout layout(&set);
    layout.Relayout(true);
    layout.PlaceVolumeControls();
    layout.ReloadTooltips();
    layout.Refresh();
    EXPECT_EQ(layout.m_Body.Rect(), KRect{});
    EXPECT_EQ(CObjLayout::SkinButtonId(14), 1126);
}

TEST(LayoutRealWidgets, PlacedExactlyWhereTheModelPutsThem) {
    testing_qt::App();
    // The caption height is a static shared by every model window, so it is saved here and
    // restored at the end.
    const int saved = CModelWindow::s_nCaption;
    CModelWindow::s_nCaption = 0;  // the offscreen platform draws no window frames
    // Compared by rectangle and frame: the fixed panels, the optional windows, the bottom-row
    // buttons and every skin button.
    std::vector<int> compared = {ids::kDisplay0, ids::kProgress, ids::kPositionSlider,
                                 ids::kVolumeSlider, ids::kList, ids::kGrid, ids::kSpeakerIcon,
                                 ids::kGSensorWindow, ids::kMapWindow};
    for (int id : {ids::kOpen, ids::kStop, ids::kPlayPause, ids::kFast, ids::kSlow, ids::kSave,
                   ids::kSnapshot, ids::kToolBox, ids::kMinimise, ids::kExit})
        compared.push_back(id);
    for (int i = 0; i < ids::kSkinButtonCount; ++i) compared.push_back(ids::kFirstSkinButton + i);
    // Visibility is compared only for these windows.
    const std::vector<int> managedVisibility = {ids::kList, ids::kGrid, ids::kProgress,
                                                ids::kDelete, ids::kViewLarge, ids::kRepeat,
                                                ids::kGSensorWindow, ids::kMapWindow};

    for (const Scenario& s : AllScenarios()) {
        SCOPED_TRACE(Describe(s));
        // The global UI set is reset before and after the model run so the real window starts from
        // the built-in set whatever earlier code left in it.
        g_uiSet = kBuiltInUiSet;
        ModelRun model(s);
        g_uiSet = kBuiltInUiSet;
        // The model's override ended with its constructor, so the real run needs its own for the
        // same screen.
        ScreenOverride screen(s.screen);
        test_ui::TestMainWindow real;
        // The real window goes through the same RunScenario steps, with its widgets given the
        // model's starting geometry.
        RunScenario(s, real, real.m_Layout, real.m_Windows, [&] {
            real.m_pGSensor = std::make_unique<test_ui::GSensorStrip>();
            real.m_pGSensor->setGeometry(200, 200, 300, 54);
            real.m_Windows.Register(ids::kGSensorWindow, real.m_pGSensor.get());
        }, [&] {
            real.m_pMap = std::make_unique<test_ui::MapPanel>();
            real.m_pMap->setGeometry(800, 8, 300, 300);
            real.m_Windows.Register(ids::kMapWindow, real.m_pMap.get());
        });
        EXPECT_EQ(real.m_Windows.Body()->GetWindowRect(), model.windows.BodyModel().GetWindowRect());
        for (int id : compared) {
            CLayoutWindow* r = real.m_Windows.Find(id);
            CModelWindow* m = model.W(id);
            // Either both runs have a window for the id or neither does; a missing one on both
            // sides is skipped.
            ASSERT_EQ(r != nullptr, m != nullptr) << id;
            if (!m) continue;
            EXPECT_EQ(r->GetWindowRect(), m->GetWindowRect()) << "window " << id;
            EXPECT_EQ(r->HasSizingFrame(), m->HasSizingFrame()) << "window " << id;
        }
        for (int id : managedVisibility) {
            if (CModelWindow* m = model.W(id)) {
                EXPECT_EQ(real.m_Windows.Find(id)->IsVisible(), m->IsVisible()) << "window " << id;
            }
        }
        // The real list's columns must match the model's computed widths.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(real.m_pList->columnWidth(i), model.layout.ListWidth(i));
    }
    // The caption height and the global UI set are put back for the tests that follow.
    CModelWindow::s_nCaption = saved;
    g_uiSet = kBuiltInUiSet;
}

}  // namespace
}  // namespace layout_test
