/*
 * Turns received G-sensor samples into pixel values and every paint into an ordered list of
 * drawing operations. SetData takes the announced count from the header, LoadSamples converts up
 * to that many samples into m_Loaded, and PrepareSamples copies them into m_Drawn and works out
 * pixels per sample from the window width. OnPosition and RestorePosition move the marker and the
 * bracket index as play keys arrive. OnPaint then draws the header, scale tiles, marker and
 * curves, and DrawCurves keeps a scroll anchor that is held by reference and can outlive the
 * model.
 */
#include "ui/GSensorModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace gsensor_view;

namespace {

// Marker positions come from a slider; anything beyond this is clamped so that no pixel sum
// overflows.
constexpr double kMarkerLimit = 1 << 30;

}  // namespace

// Copies at most 23 characters, so the last element of the zero-initialised array stays 0 and
// Text() always finds an end; a 30-character text keeps its first 23.
TextOp::TextOp(int x, int y, COLORREF colour, std::string_view text) : x(x), y(y), colour(colour) {
    const size_t n = std::min(text.size(), chars.size() - 1);
    std::copy_n(text.begin(), n, chars.begin());
}

// Example: 1000 / 56 gives 17 and -1000 gives -17; 2000 gives 35, which is limited to 18; -60
// gives -1, not -2.
int32_t gsensor_view::ToDisplay(int16_t v) {
    const int32_t d = v / kRawPerPixel;  // C++ division truncates toward zero
    return std::clamp(d, -kDisplayLimit, kDisplayLimit);
}

// A function-local static, made on the first call and shared by every model built with the default
// argument.
ScrollAnchor& gsensor_view::ProgramScrollAnchor() {
    static ScrollAnchor anchor;
    return anchor;
}

CGSensorModel::CGSensorModel(ScrollAnchor& anchor) : m_Anchor(anchor) {}

// Byte length 0 gives count 0, and PrepareSamples(0) empties m_Drawn at once. Any other length
// returns false and leaves m_Drawn as it was until LoadSamples and PrepareSamples run.
bool CGSensorModel::SetData(const recdata::GSensorHead& head) {
    m_nLoadedCount = static_cast<int32_t>(head.dwLength / recdata::kGSensorSampleSize);
    m_nIndex = 0;
    if (head.dwLength != 0) return false;
    PrepareSamples(0);
    return true;
}

void CGSensorModel::LoadSamples(std::span<const recdata::GSensorSample> samples) {
    // Samples beyond the announced count are dropped; fewer than announced leave m_Loaded shorter.
    const size_t n = std::min(samples.size(), static_cast<size_t>(m_nLoadedCount));
    m_Loaded.resize(n);
    for (size_t j = 0; j < n; ++j) {
        const auto& s = samples[j];
        m_Loaded[j] = DisplaySample{ToDisplay(s.x), ToDisplay(s.y), ToDisplay(s.z), s.wKey};
    }
}

void CGSensorModel::PrepareSamples(int windowWidth) {
    // Never more than were received: a header that announces more samples than came has no
    // samples behind the rest.
    m_nCount = static_cast<int32_t>(std::min(static_cast<size_t>(m_nLoadedCount), m_Loaded.size()));
    if (m_nCount < 1) {
        m_Drawn.clear();
        return;
    }
    // Example: 640 pixels and 200 samples give 3.2 pixels per sample, enough for DrawCurves to
    // spread the whole series; 2000 samples give 0.32, and it scrolls instead.
    m_dPixelsPerSample = static_cast<double>(windowWidth) / m_nCount;
    m_Drawn.assign(m_Loaded.begin(), m_Loaded.begin() + m_nCount);
}

PositionResult CGSensorModel::OnPosition(double x, int key) {
    PositionResult result;
    // A NaN or infinite position puts the marker at 0; other values are limited to plus or minus
    // 2^30 before the cast, so the cast stays in range.
    m_nMarkerX = std::isfinite(x) ? static_cast<int32_t>(std::clamp(x, -kMarkerLimit, kMarkerLimit)) : 0;
    const int n = m_nCount;
    // With fewer than two samples there is no bracket, so there is no repaint and no header.
    if (n < 2) return result;
    result.repaint = true;
    // The index always names a bracket of two samples, whatever order the keys come in.
    m_nIndex = std::clamp(m_nIndex, 0, n - 2);
    auto k = [&](int j) { return static_cast<int>(m_Drawn[j].wKey); };
    if (key < k(0)) {
        m_nIndex = 0;
    } else if (k(m_nIndex) <= key && key <= k(m_nIndex + 1)) {
        // Header values come from the lower sample of the bracket, in G. Example: keys 10, 20, 30
        // and index 0; key 20 shows sample 0's values, then moves the index to 1, because 0 < n -
        // 2. Key 15, inside the bracket, shows nothing and the index stays.
        if (key == k(m_nIndex) || key == k(m_nIndex + 1)) {
            const DisplaySample& s = m_Drawn[m_nIndex];
            result.header = {s.x / kPixelsPerG, s.y / kPixelsPerG, s.z / kPixelsPerG};
            if (key == k(m_nIndex + 1) && m_nIndex < n - 2) ++m_nIndex;
        }
    } else if (key > k(n - 1)) {
        // the index stays
    } else {
        // For a key outside the current bracket but within the key range, a linear scan takes the
        // first bracket from the start that holds it.
        for (int j = 0; j + 1 < n; ++j) {
            if (k(j) <= key && key <= k(j + 1)) {
                m_nIndex = j;
                break;
            }
        }
        // With keys out of order no bracket may hold the key: the index then stays.
    }
    return result;
}

PositionResult CGSensorModel::RestorePosition(double x, int key) {
    PositionResult result = OnPosition(x, key);
    if (m_nCount < 2) return result;
    // Scans from the last sample back, so the header shows the latest sample whose key is at or
    // before the position; when every key is greater, the header OnPosition chose stays.
    for (int j = m_nCount - 1; j >= 0; --j) {
        if (m_Drawn[j].wKey > key) continue;
        const DisplaySample& s = m_Drawn[j];
        result.header = {s.x / kPixelsPerG, s.y / kPixelsPerG, s.z / kPixelsPerG};
        break;
    }
    return result;
}

void CGSensorModel::SetBackgroundColor(COLORREF colour) {
    m_crBackground = colour == kSystemColour ? kSysButtonFace : colour;
    // Bit 0 makes the next OnPaint clear the whole buffer in the new colour and draw the header
    // again.
    m_dwRepaint |= 1;
}

// Example: height 100 gives half 50. Any view mode but 0 gives 57; mode 0 gives 40 with either OS
// flag set and 45 otherwise.
int CGSensorModel::Baseline(int windowHeight) const {
    const int half = windowHeight >> 1;
    if (m_nViewMode != 0) return half + 7;
    return (m_bVista || m_bWin7) ? half - 10 : half - 5;
}

DrawOps CGSensorModel::OnPaint(const PaintInput& in) {
    DrawOps ops;
    // Happens only after SetBackgroundColor. The full clear covers the header rows, so the header
    // is drawn again from its stored values.
    if (m_dwRepaint & 1) {
        ops.push_back(FillOp{KRect{0, 0, kBackBufferWidth, in.windowHeight}, m_crBackground});
        m_dwRepaint &= ~1u;
        DrawOps header = DrawValueHeader(m_Header[0], m_Header[1], m_Header[2]);
        ops.insert(ops.end(), header.begin(), header.end());
    }
    const int baseline = Baseline(in.windowHeight);
    // The back buffer is as high as the window.
    ops.push_back(FillOp{KRect{0, kTileTop, kBackBufferWidth, in.windowHeight}, m_crBackground});
    if (in.tileLoaded) {
        const int w = in.tileWidth;
        const int t = in.tileHeight;
        ops.push_back(TileOp{0, kTileTop, 0, w, t});
        // The first tile is copied whole, with its label column; the copies after it start at
        // source column 20 and repeat only the scale. Example: a 100-pixel tile gives step 80 and
        // (1280 - 100) / 80 = 14 copies, at x = 100, 180 and so on.
        const int step = w - kLabelColumns;
        const int copies = step > 0 ? (kBackBufferWidth - w) / step : 0;
        for (int c = 0; c < copies; ++c)
            ops.push_back(TileOp{w + c * step, kTileTop, kLabelColumns, step, t});
    }
    // The marker comes before the curves; DrawCurves then sets m_bMergePen, so markers in later
    // paints are ORed in.
    if (m_nCount != 0) DrawMarker(ops, m_nMarkerX, kMarkerBottom, kMarkerLength);
    DrawCurves(ops, baseline, m_nCount, in.windowWidth);
    return ops;
}

DrawOps CGSensorModel::DrawValueHeader(double x, double y, double z) {
    m_Header = {x, y, z};
    DrawOps ops;
    ops.push_back(FillOp{KRect{0, 0, kBackBufferWidth, kHeaderHeight}, m_crBackground});
    static const char* const kLabels[3] = {"X :", "Y :", "Z :"};
    const double values[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        const int c = kHeaderColumns[a];
        const COLORREF colour = kPenColours[a];
        double v = values[a];
        // The sign is its own text and the value its magnitude with three decimals: -0.5 draws "-"
        // and "0.500G".
        const bool negative = v < 0;
        if (negative) v = -v;
        ops.push_back(TextOp{c, 0, colour, kLabels[a]});
        ops.push_back(TextOp{c + kHeaderSignOffset, 0, colour, negative ? "-" : "+"});
        char value[32];
        std::snprintf(value, sizeof value, "%.3f%s", v, "G");
        ops.push_back(TextOp{c + kHeaderValueOffset, 0, colour, value});
    }
    return ops;
}

void CGSensorModel::DrawMarker(DrawOps& ops, int x, int bottom, int length) const {
    // A marker at or left of the label column is not drawn.
    if (x <= kLabelColumns) return;
    ops.push_back(LineOp{Axis::Marker, -1, -1, x, bottom, x, bottom - length, kMarkerColour, m_bMergePen});
}

void CGSensorModel::AddSegment(DrawOps& ops, int a, int b, int xa, int xb, int baseline) const {
    // Segments that end inside the label column are left out; the others start no further left
    // than its edge.
    if (xb <= kLabelColumns) return;
    xa = std::max(xa, kLabelColumns);
    const DisplaySample& sa = m_Drawn[a];
    const DisplaySample& sb = m_Drawn[b];
    const int32_t va[3] = {sa.x, sa.y, sa.z};
    const int32_t vb[3] = {sb.x, sb.y, sb.z};
    // Screen y grows downward, so a positive value is drawn above the baseline.
    for (int axis = 0; axis < 3; ++axis)
        ops.push_back(LineOp{static_cast<Axis>(axis), a, b, xa, baseline - va[axis], xb,
                             baseline - vb[axis], kPenColours[axis], true});
}

void CGSensorModel::DrawCurves(DrawOps& ops, int baseline, int count, int windowWidth) {
    // Never reads past m_Drawn, whatever count the caller passes.
    const int n = std::min(count, static_cast<int>(m_Drawn.size()));
    if (n < 2) return;
    m_bMergePen = true;
    const double r = m_dPixelsPerSample;
    // The whole series fits, so sample q sits at q * r, truncated. Example r = 3.2: segments run
    // 0-3, 3-6 and 6-9 (9.6 truncated); the last sample gets a segment to itself, r pixels wide.
    if (r >= kScrollStep) {
        for (int q = 1; q < n; ++q)
            AddSegment(ops, q - 1, q, static_cast<int>((q - 1) * r), static_cast<int>(q * r), baseline);
        const int xa = static_cast<int>((n - 1) * r);
        AddSegment(ops, n - 1, n - 1, xa, static_cast<int>(xa + r), baseline);
        return;
    }
    // Scrolling: sample i is placed at the stored anchor x when the anchor already names i, and at
    // the marker otherwise. Samples follow 3 pixels apart in both directions until they come
    // within 6 pixels of either window edge.
    const int i = std::clamp(m_nIndex, 0, n - 1);
    const int anchorX = m_Anchor.index == i ? m_Anchor.x : m_nMarkerX;
    int xa = anchorX, xb = anchorX + kScrollStep;
    for (int k = i; xa + 2 * kScrollStep < windowWidth && k < n - 1; ++k) {
        AddSegment(ops, k, k + 1, xa, xb, baseline);
        xa = xb;
        xb = xa + kScrollStep;
    }
    // anchorX was read before this update, so the backward pass starts at the same x as the
    // forward one.
    if (m_Anchor.index != i) m_Anchor = ScrollAnchor{i, m_nMarkerX};
    xb = anchorX;
    xa = anchorX - kScrollStep;
    for (int k = i; xb - 2 * kScrollStep > 0 && k > 0; --k) {
        AddSegment(ops, k - 1, k, xa, xb, baseline);
        xb = xa;
        xa = xb - kScrollStep;
    }
}
