#pragma once
// What the G-sensor strip draws, worked out apart from the widget: the samples in display
// form, the sample the play position has reached, and every paint as a list of drawing
// operations that the window carries out on its back buffer (and that tests read).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/AviFormat.h"
#include "ui/Colour.h"
#include "ui/Rect.h"

namespace gsensor_view {

inline constexpr int kBackBufferWidth = 1280;
inline constexpr int kHeaderHeight = 15;   // rows 0 to 14 hold the value header
inline constexpr int kTileTop = 15;        // the scale tiles start below the header
inline constexpr int kLabelColumns = 20;   // the scale's label column: no curve or marker in it
inline constexpr int kDisplayLimit = 18;   // pixels above or below the baseline: 2 G
inline constexpr int kRawPerPixel = 56;    // scaled sensor units per pixel
inline constexpr double kPixelsPerG = 9.0;
inline constexpr int kScrollStep = 3;      // pixels per sample once the series does not fit
inline constexpr int kMarkerBottom = 50;
inline constexpr int kMarkerLength = 35;
inline constexpr int kHeaderColumns[3] = {20, 120, 220};  // X, Y, Z
inline constexpr int kHeaderSignOffset = 16;
inline constexpr int kHeaderValueOffset = 22;
inline constexpr int kHeaderFontPixels = 11;  // Arial 8 points at 96 dots per inch
inline constexpr int kTileBitmap = 223;
inline constexpr double kNoPreparation = 65535.0;  // pixels per sample before any samples

inline constexpr COLORREF kPenColours[3] = {0x0000FF, 0x00FF00, 0xFF8080};  // X red, Y green, Z light blue
inline constexpr COLORREF kMarkerColour = 0x00FFFF;                        // yellow
inline constexpr COLORREF kSysButtonFace = 0xC8D0D4;  // the classic scheme's button face
inline constexpr COLORREF kSystemColour = 0xFFFFFFFF;  // "use the system colour"

enum class Axis : int { X = 0, Y = 1, Z = 2, Marker = 3 };

struct DisplaySample {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    uint16_t wKey = 0;
};

// A scaled sensor value in pixels: truncated toward zero, limited to +-18.
int32_t ToDisplay(int16_t v);

// Drawing operations on the 1280-pixel back buffer, in the order they are to be carried out.
struct FillOp {
    KRect rect;
    COLORREF colour = 0;
};
// Columns srcX to srcX + width - 1 of the tile bitmap, copied to (x, y).
struct TileOp {
    int x = 0, y = 0;
    int srcX = 0;
    int width = 0, height = 0;
};
// A 1-pixel line from (xa, ya) to (xb, yb), the end point left out; `merge` ORs the pen into
// the buffer instead of copying it. Curve segments name the two samples they join.
struct LineOp {
    Axis axis = Axis::Marker;
    int sampleA = -1, sampleB = -1;
    int xa = 0, ya = 0, xb = 0, yb = 0;
    COLORREF colour = 0;
    bool merge = false;
    bool operator==(const LineOp&) const = default;
};
// Text whose cell's top left corner is (x, y), on a transparent background. The header's
// texts are short; a longer one is cut.
struct TextOp {
    TextOp(int x, int y, COLORREF colour, std::string_view text);
    int x = 0, y = 0;
    COLORREF colour = 0;
    std::array<char, 24> chars{};
    std::string_view Text() const { return chars.data(); }
};
using DrawOp = std::variant<FillOp, TileOp, LineOp, TextOp>;
using DrawOps = std::vector<DrawOp>;

// The anchor of the scrolled drawing: the sample index and the x at which that sample was
// placed. One copy serves every G-sensor window of the run, so a new window starts where the
// last one stood.
struct ScrollAnchor {
    int32_t index = 0;
    int32_t x = 0;
};
ScrollAnchor& ProgramScrollAnchor();

// The header values (in G) a position message asks to be shown, and whether it repaints.
struct PositionResult {
    bool repaint = false;
    std::optional<std::array<double, 3>> header;  // X, Y, Z
};

// What a paint needs to know of the window: its window rectangle and the tile bitmap.
struct PaintInput {
    int windowWidth = 0;
    int windowHeight = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    bool tileLoaded = false;
};

}  // namespace gsensor_view

class CGSensorModel {
public:
    explicit CGSensorModel(gsensor_view::ScrollAnchor& anchor = gsensor_view::ProgramScrollAnchor());

    // The header's byte length gives the loaded count; the index goes back to 0. A header
    // without samples clears the drawn ones at once: true then, and the window repaints.
    bool SetData(const recdata::GSensorHead& head);
    // Converts the received samples (at most the loaded count) into the loaded ones.
    void LoadSamples(std::span<const recdata::GSensorSample> samples);
    // Makes the loaded samples the drawn ones; `windowWidth` spreads them.
    void PrepareSamples(int windowWidth);
    gsensor_view::PositionResult OnPosition(double x, int key);
    // The position as a window made while the play position stands still must show it: the
    // marker and index as OnPosition leaves them, and the header of the last sample reached.
    gsensor_view::PositionResult RestorePosition(double x, int key);

    void SetBackgroundColor(COLORREF colour);
    void SetViewMode(int mode) { m_nViewMode = mode; }

    // The whole paint into the back buffer, in order; clears the repaint flag and moves the
    // scroll anchor as it goes.
    gsensor_view::DrawOps OnPaint(const gsensor_view::PaintInput& in);
    // The header with these values, which it keeps: a clear of the whole buffer draws them again.
    gsensor_view::DrawOps DrawValueHeader(double x, double y, double z);
    const std::array<double, 3>& HeaderValues() const { return m_Header; }
    void DrawMarker(gsensor_view::DrawOps& ops, int x, int bottom, int length) const;
    void DrawCurves(gsensor_view::DrawOps& ops, int baseline, int count, int windowWidth);
    int Baseline(int windowHeight) const;

    int DrawnCount() const { return m_nCount; }
    int LoadedCount() const { return m_nLoadedCount; }
    int CurrentIndex() const { return m_nIndex; }
    int MarkerX() const { return m_nMarkerX; }
    double PixelsPerSample() const { return m_dPixelsPerSample; }
    COLORREF BackgroundColor() const { return m_crBackground; }
    int ViewMode() const { return m_nViewMode; }
    const std::vector<gsensor_view::DisplaySample>& DrawnSamples() const { return m_Drawn; }

private:
    void AddSegment(gsensor_view::DrawOps& ops, int a, int b, int xa, int xb, int baseline) const;

    gsensor_view::ScrollAnchor& m_Anchor;
    // The stores grow with the recording; nothing bounds them to a fixed array.
    std::vector<gsensor_view::DisplaySample> m_Loaded;
    std::vector<gsensor_view::DisplaySample> m_Drawn;
    int32_t m_nCount = 0;
    int32_t m_nLoadedCount = 0;
    int32_t m_nIndex = 0;
    double m_dPixelsPerSample = gsensor_view::kNoPreparation;
    uint32_t m_dwRepaint = 0;  // bit 0: clear the whole buffer and the header at the next paint
    int32_t m_nMarkerX = 0;
    int32_t m_nViewMode = 2;
    // Windows Vista and Windows 7 placed the large view's curves higher; Linux is neither.
    uint8_t m_bVista = 0;
    uint8_t m_bWin7 = 0;
    COLORREF m_crBackground = gsensor_view::kSysButtonFace;
    std::array<double, 3> m_Header{};  // X, Y, Z in G
    bool m_bMergePen = false;  // the buffer ORs lines in once the curves have been drawn
};
