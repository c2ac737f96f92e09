// The G-sensor window: what it draws, worked out by its model (conversion, position, whole and
// scrolled curves, header, tiles), and the real widget's pixels, close request and resizing.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "common/QtApp.h"
#include "engine/base/EngineMessages.h"
#include "platform/testing/RecordingMessageTarget.h"
#include "ui/GSensor.h"
#include "ui/GSensorModel.h"
#include "ui/SkinBitmap.h"

namespace gsensor_test {
namespace {

using namespace gsensor_view;

constexpr COLORREF kStripColour = 0x281414;  // what the main window hands the window

// n samples with keys 10, 20, 30, ... and raw values given by `raw`.
std::vector<recdata::GSensorSample> Samples(int n, const std::function<recdata::GSensorSample(int)>& raw) {
    std::vector<recdata::GSensorSample> out(n);
    for (int j = 0; j < n; ++j) {
        out[j] = raw(j);
        out[j].wKey = static_cast<uint16_t>(10 * (j + 1));
    }
    return out;
}

// Raw values whose display values tell the sample apart: x = j % 19 - 9 pixels and so on.
recdata::GSensorSample Distinct(int j) {
    return {0, static_cast<int16_t>((j % 19 - 9) * 56), static_cast<int16_t>((j % 7) * 56),
            static_cast<int16_t>(-(j % 5) * 56)};
}

recdata::GSensorHead Head(size_t samples) {
    return {static_cast<uint32_t>(samples * recdata::kGSensorSampleSize), 10, 10, 10};
}

void Load(CGSensorModel& m, const std::vector<recdata::GSensorSample>& s, int width) {
    m.SetData(Head(s.size()));
    m.LoadSamples(s);
    m.PrepareSamples(width);
}

std::vector<LineOp> Lines(const DrawOps& ops, Axis axis) {
    std::vector<LineOp> out;
    for (const auto& op : ops)
        if (auto* l = std::get_if<LineOp>(&op); l && l->axis == axis) out.push_back(*l);
    return out;
}

template <class T>
std::vector<T> OpsOf(const DrawOps& ops) {
    std::vector<T> out;
    for (const auto& op : ops)
        if (auto* o = std::get_if<T>(&op)) out.push_back(*o);
    return out;
}

PaintInput Window(int width, int height) { return PaintInput{width, height, 160, 35, true}; }

std::optional<LineOp> Segment(const std::vector<LineOp>& lines, int a, int b) {
    for (const auto& l : lines)
        if (l.sampleA == a && l.sampleB == b) return l;
    return std::nullopt;
}

TEST(GSensorModel, ScaledValuesBecomePixelsTruncatedAndLimited) {
    const struct {
        int16_t raw;
        int32_t pixels;
    } cases[] = {{1023, 18}, {504, 9}, {55, 0}, {-57, -1}, {-1024, -18}, {0, 0}, {56, 1},
                 {-55, 0},   {1008, 18}, {1064, 18}, {32767, 18}, {-32768, -18}};
    for (const auto& c : cases) EXPECT_EQ(ToDisplay(c.raw), c.pixels) << c.raw;

    // and drawn that far from the baseline: 1023 above, -57 below, 55 on it
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    Load(m, Samples(400, [](int) { return recdata::GSensorSample{0, 1023, -57, 55}; }), 1200);
    const DrawOps ops = m.OnPaint(Window(1200, 54));
    const int y0 = 54 / 2 + 7;
    const auto seg = *Segment(Lines(ops, Axis::X), 100, 101);
    EXPECT_EQ(seg.ya, y0 - 18);
    EXPECT_EQ(Segment(Lines(ops, Axis::Y), 100, 101)->ya, y0 + 1);
    EXPECT_EQ(Segment(Lines(ops, Axis::Z), 100, 101)->ya, y0);
}

TEST(GSensorModel, WholeSeriesSpreadOverTheWidthAtThreePixelsPerSample) {
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    const auto samples = Samples(400, Distinct);
    Load(m, samples, 1200);
    EXPECT_DOUBLE_EQ(m.PixelsPerSample(), 3.0);
    const DrawOps ops = m.OnPaint(Window(1200, 54));
    const int y0 = 34;
    for (Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
        const auto lines = Lines(ops, axis);
        // segments 1..6 end at x 3..18 (<= 20) and are left out; 7..399 and the flat end stay
        ASSERT_EQ(lines.size(), 393u + 1u);
        const LineOp first = lines.front();
        EXPECT_EQ(first.sampleA, 6);
        EXPECT_EQ(first.xa, 20);  // raised from 18
        EXPECT_EQ(first.xb, 21);
        for (const LineOp& l : lines) {
            if (l.sampleA == l.sampleB) continue;
            EXPECT_EQ(l.sampleB, l.sampleA + 1);
            if (l.sampleA > 6) {
                EXPECT_EQ(l.xa, 3 * l.sampleA);
            }
            EXPECT_EQ(l.xb, 3 * l.sampleB);
            EXPECT_TRUE(l.merge);
        }
        const LineOp last = lines.back();
        EXPECT_EQ(last.sampleA, 399);
        EXPECT_EQ(last.sampleB, 399);
        EXPECT_EQ(last.xa, 1197);
        EXPECT_EQ(last.xb, 1200);
        EXPECT_EQ(last.ya, last.yb);
    }
    const auto x = *Segment(Lines(ops, Axis::X), 50, 51);
    EXPECT_EQ(x.ya, y0 - ToDisplay(samples[50].x));
    EXPECT_EQ(x.yb, y0 - ToDisplay(samples[51].x));
    EXPECT_EQ(x.colour, 0x0000FFu);
    EXPECT_EQ(Segment(Lines(ops, Axis::Y), 50, 51)->colour, 0x00FF00u);
    EXPECT_EQ(Segment(Lines(ops, Axis::Z), 50, 51)->colour, 0xFF8080u);

    // the curves do not depend on the marker
    m.OnPosition(700.0, 15);
    EXPECT_EQ(Lines(m.OnPaint(Window(1200, 54)), Axis::X), Lines(ops, Axis::X));
}

TEST(GSensorModel, MoreSamplesThanFitScrollAtThreePixelsAroundTheMarker) {
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    Load(m, Samples(401, Distinct), 1200);
    EXPECT_LT(m.PixelsPerSample(), 3.0);
    m.OnPosition(600.0, 10 * 201 + 5);  // between the keys of samples 200 and 201
    ASSERT_EQ(m.CurrentIndex(), 200);
    const auto lines = Lines(m.OnPaint(Window(1200, 54)), Axis::X);
    // rightward from the current sample at the marker
    EXPECT_EQ(Segment(lines, 200, 201)->xa, 600);
    EXPECT_EQ(Segment(lines, 200, 201)->xb, 603);
    EXPECT_EQ(Segment(lines, 396, 397)->xa, 600 + 3 * 196);
    EXPECT_EQ(Segment(lines, 397, 398)->xa, 1191);  // the last one: 1194 + 6 is not below 1200
    EXPECT_FALSE(Segment(lines, 398, 399));
    // leftward down to x 21; the one crossing x 20 starts at 20
    EXPECT_EQ(Segment(lines, 199, 200)->xa, 597);
    EXPECT_EQ(Segment(lines, 199, 200)->xb, 600);
    const auto crossing = *Segment(lines, 6, 7);
    EXPECT_EQ(crossing.xa, 20);
    EXPECT_EQ(crossing.xb, 21);
    EXPECT_FALSE(Segment(lines, 5, 6));
    for (const auto& l : lines) {
        EXPECT_GT(l.xb, 20);
        EXPECT_GE(l.xa, 20);
    }
    EXPECT_EQ(anchor.index, 200);
    EXPECT_EQ(anchor.x, 600);
}

TEST(GSensorModel, ScrolledCurvesStayWhileTheIndexStaysAndJumpUnderTheMarkerWhenItMoves) {
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    Load(m, Samples(1000, Distinct), 1200);
    m.OnPosition(500.0, 10 * 301 + 1);
    ASSERT_EQ(m.CurrentIndex(), 300);
    const DrawOps first = m.OnPaint(Window(1200, 54));
    m.OnPosition(530.0, 10 * 301 + 2);  // same index, the marker moved
    ASSERT_EQ(m.CurrentIndex(), 300);
    const DrawOps second = m.OnPaint(Window(1200, 54));
    EXPECT_EQ(Lines(second, Axis::X), Lines(first, Axis::X));
    EXPECT_EQ(Lines(second, Axis::Marker).at(0).xa, 530);

    m.OnPosition(530.0, 10 * 302);  // the second key of the bracket: the index moves on
    ASSERT_EQ(m.CurrentIndex(), 301);
    const auto moved = Lines(m.OnPaint(Window(1200, 54)), Axis::X);
    EXPECT_EQ(Segment(moved, 301, 302)->xa, 530);
    EXPECT_EQ(Segment(moved, 300, 301)->xb, 530);

    // the anchor belongs to the run: a new window at the same index draws at the same place
    CGSensorModel next(anchor);
    Load(next, Samples(1000, Distinct), 1200);
    next.OnPosition(900.0, 10 * 302 + 1);
    ASSERT_EQ(next.CurrentIndex(), 301);
    EXPECT_EQ(Segment(Lines(next.OnPaint(Window(1200, 54)), Axis::X), 301, 302)->xa, 530);
}

TEST(GSensorModel, PositionKeysMoveTheIndexByTheBracketRules) {
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    const auto samples = Samples(4, Distinct);  // keys 10, 20, 30, 40
    Load(m, samples, 1200);
    const struct {
        int key;
        int index;   // afterwards
        int header;  // sample whose values the header shows, -1 none
    } steps[] = {
        {5, 0, -1},    // before the first key
        {10, 0, 0},    // the first key of bracket 0
        {15, 0, -1},   // inside the bracket
        {20, 1, 0},    // its second key: sample 0 shown, the index moves on
        {30, 2, 1},
        {40, 2, 2},    // the last bracket: the index stays at N - 2
        {40, 2, 2},
        {50, 2, -1},   // after the last key
        {25, 1, -1},   // found by the search, no header
        {5, 0, -1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        const PositionResult r = m.OnPosition(100.0, s.key);
        EXPECT_TRUE(r.repaint);
        EXPECT_EQ(m.CurrentIndex(), s.index);
        ASSERT_EQ(r.header.has_value(), s.header >= 0);
        if (r.header) {
            EXPECT_DOUBLE_EQ((*r.header)[0], ToDisplay(samples[s.header].x) / 9.0);
            EXPECT_DOUBLE_EQ((*r.header)[1], ToDisplay(samples[s.header].y) / 9.0);
            EXPECT_DOUBLE_EQ((*r.header)[2], ToDisplay(samples[s.header].z) / 9.0);
        }
    }

    // one sample: the marker moves, nothing else, no repaint
    Load(m, Samples(1, Distinct), 1200);
    const PositionResult one = m.OnPosition(321.9, 10);
    EXPECT_FALSE(one.repaint);
    EXPECT_FALSE(one.header);
    EXPECT_EQ(m.MarkerX(), 321);
    const DrawOps ops = m.OnPaint(Window(1200, 54));
    EXPECT_EQ(Lines(ops, Axis::Marker).size(), 1u);
    EXPECT_TRUE(Lines(ops, Axis::X).empty());
}

// A strip made while the play position stands still is given that position: the header shows
// the last sample the position has reached at once, and the strip's first paint, which
// clears the whole buffer, draws those values again rather than zeros.
TEST(GSensorModel, ARestoredPositionShowsTheLastSampleReachedThroughTheFirstPaint) {
    const auto samples = Samples(4, Distinct);  // keys 10, 20, 30, 40
    const struct {
        int key;
        int header;  // the sample shown, -1 none (the header stays at zero)
    } cases[] = {{5, -1}, {10, 0}, {15, 0}, {20, 1}, {35, 2}, {40, 3}, {50, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ScrollAnchor anchor;
        CGSensorModel m(anchor);
        m.SetBackgroundColor(kStripColour);
        Load(m, samples, 1200);
        const PositionResult r = m.RestorePosition(321.9, c.key);
        EXPECT_TRUE(r.repaint);
        EXPECT_EQ(m.MarkerX(), 321);
        EXPECT_LE(m.CurrentIndex(), 2);
        ASSERT_EQ(r.header.has_value(), c.header >= 0);
        std::array<double, 3> shown{};
        if (c.header >= 0)
            shown = {ToDisplay(samples[c.header].x) / 9.0, ToDisplay(samples[c.header].y) / 9.0,
                     ToDisplay(samples[c.header].z) / 9.0};
        if (r.header) {
            EXPECT_EQ(*r.header, shown);
            m.DrawValueHeader((*r.header)[0], (*r.header)[1], (*r.header)[2]);
        }
        const auto texts = OpsOf<TextOp>(m.OnPaint(Window(1200, 54)));
        ASSERT_EQ(texts.size(), 9u);
        char x[16];
        std::snprintf(x, sizeof x, "%.3fG", std::abs(shown[0]));
        EXPECT_EQ(texts[2].Text(), x) << "the clearing paint keeps the values";
        EXPECT_EQ(m.HeaderValues(), shown);
    }
    // Without two samples nothing is shown, as for a position while playing.
    CGSensorModel one;
    Load(one, Samples(1, Distinct), 1200);
    EXPECT_FALSE(one.RestorePosition(100.0, 10).header);
}

TEST(GSensorModel, KeysOutOfOrderKeepTheIndexOnABracket) {
    const std::vector<std::vector<uint16_t>> orders = {
        {40, 30, 20, 10}, {10, 40, 20, 30, 0, 50}, {30, 10, 50, 0, 20}, {7, 7, 7}};
    for (const auto& keys : orders) {
        ScrollAnchor anchor;
        CGSensorModel m(anchor);
        std::vector<recdata::GSensorSample> s(keys.size());
        for (size_t j = 0; j < keys.size(); ++j) s[j] = {keys[j], 100, 200, 300};
        Load(m, s, 100);  // scrolled drawing: it starts from the index
        const int n = static_cast<int>(keys.size());
        for (int key : {-1, 0, 5, 7, 10, 15, 25, 35, 40, 45, 50, 60, 25, 0, 7, 8, 65535}) {
            m.OnPosition(50.0, key);
            EXPECT_GE(m.CurrentIndex(), 0) << key;
            EXPECT_LE(m.CurrentIndex(), n - 2) << key;
            m.OnPaint(Window(100, 54));
        }
    }
}

TEST(GSensorModel, NewSamplesWaitForPreparationAndAnEmptyHeaderClearsAtOnce) {
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    Load(m, Samples(400, Distinct), 1200);
    m.OnPosition(300.0, 10 * 50 + 5);
    const DrawOps before = m.OnPaint(Window(1200, 54));

    EXPECT_FALSE(m.SetData(Head(300)));
    EXPECT_EQ(m.CurrentIndex(), 0);
    m.LoadSamples(Samples(300, [](int) { return recdata::GSensorSample{0, 900, 900, 900}; }));
    EXPECT_EQ(m.DrawnCount(), 400);
    EXPECT_EQ(Lines(m.OnPaint(Window(1200, 54)), Axis::X), Lines(before, Axis::X));

    m.PrepareSamples(1200);
    EXPECT_EQ(m.DrawnCount(), 300);
    EXPECT_DOUBLE_EQ(m.PixelsPerSample(), 4.0);
    const auto after = Lines(m.OnPaint(Window(1200, 54)), Axis::X);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front().ya, 34 - 16);

    EXPECT_TRUE(m.SetData(Head(0)));
    EXPECT_EQ(m.DrawnCount(), 0);
    const DrawOps empty = m.OnPaint(Window(1200, 54));
    EXPECT_TRUE(Lines(empty, Axis::X).empty());
    EXPECT_TRUE(Lines(empty, Axis::Marker).empty());
    EXPECT_EQ(OpsOf<TileOp>(empty).size(), 9u);
    EXPECT_DOUBLE_EQ(m.PixelsPerSample(), 4.0);  // kept from the last preparation
}

TEST(GSensorModel, SamplesAreHeldWhateverTheirNumberAndNeverMoreThanReceived) {
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    // a PC file may carry more than a card slot holds
    auto many = Samples(20000, Distinct);
    for (int j = 0; j < 20000; ++j) many[j].wKey = static_cast<uint16_t>(j);
    Load(m, many, 1200);
    EXPECT_EQ(m.DrawnCount(), 20000);
    EXPECT_EQ(m.DrawnSamples().back().wKey, many.back().wKey);
    m.OnPosition(600.0, many.back().wKey);
    EXPECT_EQ(m.CurrentIndex(), 19998);
    EXPECT_FALSE(Lines(m.OnPaint(Window(1200, 54)), Axis::X).empty());

    // a header announcing more than came draws only what came
    m.SetData(Head(5000));
    m.LoadSamples(std::span(many).first(100));
    m.PrepareSamples(1200);
    EXPECT_EQ(m.LoadedCount(), 5000);
    EXPECT_EQ(m.DrawnCount(), 100);
    // and more samples than announced are not taken
    m.SetData(Head(10));
    m.LoadSamples(many);
    m.PrepareSamples(1200);
    EXPECT_EQ(m.DrawnCount(), 10);
}

TEST(GSensorModel, NoMarkerOrCurveInTheLabelColumn) {
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    Load(m, Samples(1000, Distinct), 1200);
    for (int x : {-5, 0, 20}) {
        m.OnPosition(x + 0.9, 15);
        EXPECT_TRUE(Lines(m.OnPaint(Window(1200, 54)), Axis::Marker).empty()) << x;
    }
    m.OnPosition(30.0, 10 * 101 + 5);  // index 100 at x 30: the drawing stops short of the labels
    const DrawOps ops = m.OnPaint(Window(1200, 54));
    const auto marker = Lines(ops, Axis::Marker);
    ASSERT_EQ(marker.size(), 1u);
    EXPECT_EQ(marker[0].xa, 30);
    EXPECT_EQ(marker[0].ya, 50);
    EXPECT_EQ(marker[0].yb, 15);
    EXPECT_EQ(marker[0].colour, 0x00FFFFu);
    const auto lines = Lines(ops, Axis::X);
    const auto crossing = *Segment(lines, 96, 97);  // from 18 to 21
    EXPECT_EQ(crossing.xa, 20);
    EXPECT_EQ(crossing.xb, 21);
    EXPECT_EQ(crossing.ya, 34 - ToDisplay(Distinct(96).x));  // only its start moves right
    EXPECT_FALSE(Segment(lines, 95, 96));
    EXPECT_FALSE(Segment(lines, 92, 93));
}

TEST(GSensorModel, ValueHeaderTexts) {
    CGSensorModel m;
    m.SetBackgroundColor(kStripColour);
    struct Expect {
        double x, y, z;
        const char* texts[9];
    } cases[] = {
        {0, 0, 0, {"X :", "+", "0.000G", "Y :", "+", "0.000G", "Z :", "+", "0.000G"}},
        {-9 / 9.0, 18 / 9.0, -1 / 9.0, {"X :", "-", "1.000G", "Y :", "+", "2.000G", "Z :", "-", "0.111G"}},
    };
    const int columns[9] = {20, 36, 42, 120, 136, 142, 220, 236, 242};
    const COLORREF colours[3] = {0x0000FF, 0x00FF00, 0xFF8080};
    for (const auto& c : cases) {
        const DrawOps ops = m.DrawValueHeader(c.x, c.y, c.z);
        const auto fills = OpsOf<FillOp>(ops);
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills[0].rect, (KRect{0, 0, 1280, 15}));
        EXPECT_EQ(fills[0].colour, kStripColour);
        const auto texts = OpsOf<TextOp>(ops);
        ASSERT_EQ(texts.size(), 9u);
        for (int t = 0; t < 9; ++t) {
            EXPECT_EQ(texts[t].Text(), c.texts[t]);
            EXPECT_EQ(texts[t].x, columns[t]);
            EXPECT_EQ(texts[t].y, 0);
            EXPECT_EQ(texts[t].colour, colours[t / 3]);
        }
    }
}

TEST(GSensorModel, PaintFillsTilesAndPlacesTheBaseline) {
    ScrollAnchor anchor;
    CGSensorModel m(anchor);
    m.SetBackgroundColor(kStripColour);
    Load(m, Samples(400, Distinct), 1200);
    m.OnPosition(400.0, 15);

    // the first paint after a new colour clears everything and draws the header with zeros
    const DrawOps first = m.OnPaint(Window(1200, 54));
    ASSERT_TRUE(std::holds_alternative<FillOp>(first[0]));
    EXPECT_EQ(std::get<FillOp>(first[0]).rect, (KRect{0, 0, 1280, 54}));
    EXPECT_EQ(OpsOf<TextOp>(first).at(2).Text(), "0.000G");
    const DrawOps second = m.OnPaint(Window(1200, 54));
    EXPECT_TRUE(OpsOf<TextOp>(second).empty());
    EXPECT_EQ(OpsOf<FillOp>(second).at(0).rect, (KRect{0, 15, 1280, 54}));

    // the whole tile, then 8 copies of its columns 20..159 ending at 1280
    const auto tiles = OpsOf<TileOp>(second);
    ASSERT_EQ(tiles.size(), 9u);
    EXPECT_EQ(tiles[0].x, 0);
    EXPECT_EQ(tiles[0].srcX, 0);
    EXPECT_EQ(tiles[0].width, 160);
    for (int c = 1; c <= 8; ++c) {
        EXPECT_EQ(tiles[c].x, 160 + 140 * (c - 1));
        EXPECT_EQ(tiles[c].y, 15);
        EXPECT_EQ(tiles[c].srcX, 20);
        EXPECT_EQ(tiles[c].width, 140);
        EXPECT_EQ(tiles[c].height, 35);
    }
    EXPECT_EQ(tiles[8].x + tiles[8].width, 1280);
    // a tile no wider than its label column gives no copies
    EXPECT_EQ(OpsOf<TileOp>(m.OnPaint(PaintInput{1200, 54, 20, 35, true})).size(), 1u);
    EXPECT_TRUE(OpsOf<TileOp>(m.OnPaint(PaintInput{1200, 54, 0, 0, false})).empty());

    // the marker copies its colour until the curves have set the buffer to OR lines in
    EXPECT_FALSE(Lines(first, Axis::Marker).at(0).merge);
    EXPECT_TRUE(Lines(second, Axis::Marker).at(0).merge);

    const struct {
        int height, view, baseline;
    } baselines[] = {{54, 1, 34}, {54, 2, 34}, {54, 0, 22}, {79, 2, 46}, {79, 0, 34}, {120, 1, 67}};
    for (const auto& b : baselines) {
        m.SetViewMode(b.view);
        EXPECT_EQ(m.Baseline(b.height), b.baseline) << b.height << " view " << b.view;
        EXPECT_EQ(Lines(m.OnPaint(Window(1200, b.height)), Axis::X).back().ya,
                  b.baseline - ToDisplay(Distinct(399).x));
    }
    // the system colour stands for the button face
    m.SetBackgroundColor(kSystemColour);
    EXPECT_EQ(m.BackgroundColor(), kSysButtonFace);
}

// ---------------------------------------------------------------- the real window

QRgb Or(COLORREF a, COLORREF b) { return ToQColor(a | b).rgb(); }

QImage Grab(CGSensor& g) { return g.grab().toImage().convertToFormat(QImage::Format_RGB32); }

std::unique_ptr<CGSensor> Strip(int width, int height) {
    auto g = std::make_unique<CGSensor>();
    g->SetBackgroundColor(kStripColour);
    g->resize(width, height);
    return g;
}

void Feed(CGSensor& g, const std::vector<recdata::GSensorSample>& s) {
    const recdata::GSensorHead head = Head(s.size());
    g.SetData(&head);
    g.LoadSamples(s);
    g.PrepareSamples();
}

TEST(GSensorWindow, TemplateCaptionAndSize) {
    testing_qt::App();
    CGSensor g;
    EXPECT_EQ(g.windowTitle(), "G-SENSOR");
    EXPECT_EQ(g.size(), QSize(845, 54));
    EXPECT_EQ(g.BackBuffer().size(), QSize(1280, 54));
    EXPECT_EQ(g.Model().ViewMode(), 2);
}

TEST(GSensorWindow, CurvesAreOredIntoTheStripAndTheMarkerStaysOutOfTheLabels) {
    testing_qt::App();
    auto g = Strip(1200, 54);
    Feed(*g, Samples(400, [](int) { return recdata::GSensorSample{0, 1023, -57, 55}; }));
    g->OnPosition(600.0, 15);
    QImage shot = Grab(*g);
    shot = Grab(*g);  // the second paint ORs the marker too
    const int y0 = 34;
    // x 605 is clear of the scale's ticks and dotted lines in these rows
    EXPECT_EQ(shot.pixel(605, y0 - 18), Or(0x0000FF, kStripColour));
    EXPECT_EQ(shot.pixel(605, y0 + 1), Or(0x00FF00, kStripColour));
    EXPECT_EQ(shot.pixel(605, y0), Or(0xFF8080, kStripColour));
    EXPECT_EQ(shot.pixel(605, y0 - 17), ToQColor(kStripColour).rgb());
    // the header line shows zeros in the axis colours
    int red = 0;
    for (int x = 20; x < 100; ++x)
        for (int y = 0; y < 15; ++y) red += qRed(shot.pixel(x, y)) > 150 && qGreen(shot.pixel(x, y)) < 100;
    EXPECT_GT(red, 10);

    // one sample in a new window: a marker in its own colour but no curves
    const QImage tile = LoadBuiltInBitmap(kTileBitmap).convertToFormat(QImage::Format_RGB32);
    g = Strip(1200, 54);
    Feed(*g, Samples(1, Distinct));
    g->OnPosition(20.0, 10);
    shot = Grab(*g);
    for (int y = 15; y < 50; ++y) EXPECT_EQ(shot.pixel(20, y), tile.pixel(20, y - 15)) << y;
    g->OnPosition(21.0, 10);
    shot = Grab(*g);
    for (int y = 16; y <= 50; ++y) EXPECT_EQ(shot.pixel(21, y), qRgb(255, 255, 0)) << y;
    EXPECT_EQ(shot.pixel(21, 15), tile.pixel(21, 0));
}

TEST(GSensorWindow, EightTileCopiesEndAtTheBufferEdge) {
    testing_qt::App();
    auto g = Strip(1280, 54);
    const QImage shot = Grab(*g);
    const QImage tile = LoadBuiltInBitmap(kTileBitmap).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(tile.size(), QSize(160, 35));
    for (int x = 0; x < 1280; ++x) {
        const int sx = x < 160 ? x : 20 + (x - 160) % 140;
        bool same = true;
        for (int y = 0; y < 35; ++y) same = same && shot.pixel(x, 15 + y) == tile.pixel(sx, y);
        EXPECT_TRUE(same) << "column " << x;
    }
}

TEST(GSensorWindow, ATallerWindowGetsATallerBuffer) {
    testing_qt::App();
    auto g = Strip(1200, 54);
    Feed(*g, Samples(400, [](int) { return recdata::GSensorSample{0, 1023, -57, 55}; }));
    g->OnPosition(600.0, 15);
    Grab(*g);
    g->resize(1200, 140);
    const QImage shot = Grab(*g);
    EXPECT_EQ(g->BackBuffer().height(), 140);
    const int y0 = 140 / 2 + 7;
    EXPECT_EQ(shot.pixel(605, y0 - 18), Or(0x0000FF, kStripColour));
    EXPECT_EQ(shot.pixel(605, y0 + 1), Or(0x00FF00, kStripColour));
    EXPECT_EQ(shot.pixel(605, 139), ToQColor(kStripColour).rgb());
}

TEST(GSensorWindow, CloseOnlyAsksTheOwnerAndDoubleClicksStayInTheWindow) {
    testing_qt::App();
    struct Owner : QWidget {
        int doubleClicks = 0;
        void mouseDoubleClickEvent(QMouseEvent*) override { ++doubleClicks; }
    } owner;
    owner.resize(900, 200);
    platform::RecordingMessageTarget target;
    auto* g = new CGSensor(&owner, &target);
    owner.show();
    g->show();
    ASSERT_TRUE(testing_qt::ProcessUntil([&] { return g->isVisible(); }));

    EXPECT_FALSE(g->close());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(g, &escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(g->isVisible());
    ASSERT_EQ(target.Numbers(), (std::vector<uint32_t>{WM_UI_GSENSOR_CLOSE}));
    EXPECT_EQ(target.Messages()[0].wParam, 0u);
    EXPECT_EQ(target.Messages()[0].lParam, 0);

    // docked, a double-click on the strip is the strip's own
    g->setParent(&owner, Qt::Widget);
    g->setGeometry(10, 100, 845, 54);
    g->show();
    auto doubleClick = [](QWidget* w) {
        QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(400, 30), w->mapToGlobal(QPointF(400, 30)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    doubleClick(g);
    EXPECT_EQ(owner.doubleClicks, 0);
    doubleClick(&owner);
    EXPECT_EQ(owner.doubleClicks, 1);
}

// The header rows of the strip as painted.
QImage HeaderOf(CGSensor& g) { return Grab(g).copy(0, 0, 400, kHeaderHeight); }

// A header without samples (the source cleared) takes the last recording's values with its
// curves: the header reads as a new strip's does.
TEST(GSensorWindow, AnEmptyHeaderClearsTheValuesWithTheCurves) {
    testing_qt::App();
    auto fresh = Strip(1200, 54);
    const QImage zeros = HeaderOf(*fresh);
    auto g = Strip(1200, 54);
    Feed(*g, Samples(400, [](int j) { return recdata::GSensorSample{static_cast<uint16_t>(j), 900, -300, 200}; }));
    Grab(*g);                  // the first paint draws the background and a zero header
    g->OnPosition(600.0, 20);  // the second sample's key: the first sample's values
    ASSERT_NE(HeaderOf(*g), zeros) << "the values of a sample are shown";
    const recdata::GSensorHead empty{0, 10, 10, 10};
    g->SetData(&empty);
    EXPECT_EQ(g->Model().DrawnCount(), 0);
    EXPECT_EQ(HeaderOf(*g), zeros);
}

// The strip made again while paused shows the values where the picture stands, also in the
// pixels of its first paint.
TEST(GSensorWindow, AStripGivenThePausedPositionPaintsItsValues) {
    testing_qt::App();
    auto fresh = Strip(1200, 54);
    const QImage zeros = HeaderOf(*fresh);
    auto g = Strip(1200, 54);
    Feed(*g, Samples(400, [](int j) { return recdata::GSensorSample{static_cast<uint16_t>(j), 900, -300, 200}; }));
    g->RestorePosition(600.0, 25);  // between the second and the third sample's keys
    EXPECT_EQ(g->Model().HeaderValues()[0], ToDisplay(900) / 9.0);
    EXPECT_NE(HeaderOf(*g), zeros) << "the first paint shows the values, not zeros";
}

}  // namespace
}  // namespace gsensor_test
