/*
 * Shows the G-sensor curves of a recording in a dialog. The curve drawing lives in CGSensorModel,
 * which returns lists of draw operations; Execute replays these onto a fixed-width back buffer.
 * The value header is drawn into the buffer when data or a position arrives, and it persists there
 * between paints. Each paint first fits the buffer to the window height, replays the model's paint
 * operations, and then copies the visible part to the screen. Closing only posts a message to the
 * owner.
 */
#include "ui/GSensor.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "engine/ZT.h"
#include "ui/CtrlIds.h"
#include "ui/DialogScaler.h"
#include "ui/SkinBitmap.h"

using namespace gsensor_view;

namespace {

// A line from the start point up to, not including, the end point. Qt's flat-capped cosmetic
// line leaves out the far end along its main axis, whichever way it is drawn; a line drawn
// towards smaller coordinates is moved one pixel along that axis so its start stays in.
void DrawLineToPoint(QPainter& p, int xa, int ya, int xb, int yb) {
    // A line is steep when |dy| > |dx|, so a 45° line is handled along x. For example,
    // (0,0)→(3,-5) is steep and goes up, so both y values get +1.
    const bool steep = std::abs(yb - ya) > std::abs(xb - xa);
    if (steep && yb < ya) {
        ++ya;
        ++yb;
    } else if (!steep && xb < xa) {
        ++xa;
        ++xb;
    }
    p.drawLine(xa, ya, xb, yb);
}

}  // namespace

CGSensor::CGSensor(QWidget* owner, platform::MessageTarget* ownerTarget)
    : QDialog(owner), m_pOwnerTarget(ownerTarget) {
    InitUiFoundation();
    // Fixes the direction regardless of the application's locale, so the curves are never
    // mirrored.
    setLayoutDirection(Qt::LeftToRight);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setAutoFillBackground(true);
    // The tile is loaded before OnInitDialog, so the first paint already knows whether it exists.
    LoadGridBitmap(kTileBitmap);
    OnInitDialog();
}

bool CGSensor::OnInitDialog() {
    const auto tmpl = LoadDialogTemplate(ids::kGSensorDialog);
    // Without a template there is no title and no scaling, but the font and buffer are still made.
    if (tmpl) {
        setWindowTitle(tmpl->title);
        DialogScaler scaler;
        scaler.Attach(this, *tmpl, 96.0);
    }
    m_HeaderFont = QFont(ResolveFontFace(QStringLiteral("Arial")));
    m_HeaderFont.setPixelSize(kHeaderFontPixels);
    m_HeaderFont.setWeight(QFont::Normal);
    FitBackBuffer(WindowRectSize().height());
    m_Model.SetViewMode(2);
    return true;
}

QSize CGSensor::WindowRectSize() const { return isWindow() ? frameGeometry().size() : size(); }

void CGSensor::FitBackBuffer(int height) {
    // A zero-height window still gets a one-row image. A buffer that already has this height is
    // left untouched, header included.
    height = std::max(height, 1);
    if (m_BackBuffer.height() == height) return;
    // A window that grows or shrinks gets a buffer of its new height; the header rows keep
    // what was last drawn there.
    QImage buffer(kBackBufferWidth, height, QImage::Format_RGB32);
    buffer.fill(ToQColor(m_Model.BackgroundColor()));
    if (!m_BackBuffer.isNull()) {
        QPainter p(&buffer);
        // Only the height changes, since the width is fixed. Shrinking from 300 to 200 copies 200
        // rows; growing from 200 to 300 copies 200 rows and leaves the rest background.
        p.drawImage(QPoint(0, 0), m_BackBuffer,
                    QRect(0, 0, kBackBufferWidth, std::min(height, m_BackBuffer.height())));
    }
    m_BackBuffer = buffer;
}

void CGSensor::SetBackgroundColor(COLORREF colour) {
    m_Model.SetBackgroundColor(colour);
    QPalette pal = palette();
    // The palette takes the model's resolved colour, not the argument, so it matches what the
    // model paints.
    pal.setColor(QPalette::Window, ToQColor(m_Model.BackgroundColor()));
    setPalette(pal);
    update();
}

void CGSensor::SetViewMode(int mode) { m_Model.SetViewMode(mode); }

void CGSensor::SetData(const recdata::GSensorHead* head) {
    if (!head || !m_Model.SetData(*head)) return;
    // No samples: the values of the last recording go with its curves.
    DrawValueHeader(0, 0, 0);
    update();
}

void CGSensor::LoadSamples(std::span<const recdata::GSensorSample> samples) {
    m_Model.LoadSamples(samples);
    update();
}

void CGSensor::PrepareSamples() { m_Model.PrepareSamples(WindowRectSize().width()); }

void CGSensor::OnPosition(double x, int key) { Show(m_Model.OnPosition(x, key)); }

void CGSensor::RestorePosition(double x, int key) { Show(m_Model.RestorePosition(x, key)); }

void CGSensor::Show(const PositionResult& result) {
    if (result.header) DrawValueHeader((*result.header)[0], (*result.header)[1], (*result.header)[2]);
    if (result.repaint) update();
}

// Always returns 1; a failed load shows up only in m_bTileLoaded, which is handed to the model's
// paint.
int CGSensor::LoadGridBitmap(int bitmapId) {
    m_Tile = LoadBuiltInBitmap(bitmapId).convertToFormat(QImage::Format_RGB32);
    m_bTileLoaded = !m_Tile.isNull();
    update();
    return 1;
}

void CGSensor::DrawValueHeader(double x, double y, double z) { Execute(m_Model.DrawValueHeader(x, y, z)); }

void CGSensor::Execute(const DrawOps& ops) {
    QPainter p(&m_BackBuffer);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setFont(m_HeaderFont);
    for (const DrawOp& op : ops) {
        std::visit(
            [&](const auto& o) {
                using T = std::decay_t<decltype(o)>;
                // Reset before every operation, so a merging line's OR mode never carries over to
                // the next one.
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                if constexpr (std::is_same_v<T, FillOp>) {
                    p.fillRect(o.rect.ToQRect(), ToQColor(o.colour));
                } else if constexpr (std::is_same_v<T, TileOp>) {
                    p.drawImage(QPoint(o.x, o.y), m_Tile, QRect(o.srcX, 0, o.width, o.height));
                } else if constexpr (std::is_same_v<T, LineOp>) {
                    QPen pen(ToQColor(o.colour), 1, Qt::SolidLine, Qt::FlatCap);
                    pen.setCosmetic(true);
                    p.setPen(pen);
                    // Merging lines are OR-ed into what is already there instead of covering it.
                    if (o.merge) p.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
                    DrawLineToPoint(p, o.xa, o.ya, o.xb, o.yb);
                } else {
                    // Any operation that is not a fill, tile or line is drawn as header text.
                    p.setPen(ToQColor(o.colour));
                    p.drawText(QRect(o.x, o.y, kBackBufferWidth - o.x, kHeaderHeight),
                               Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                               QString::fromUtf8(o.Text().data(), o.Text().size()));
                }
            },
            op);
    }
}

void CGSensor::OnPaint() {
    const QSize win = WindowRectSize();
    FitBackBuffer(win.height());
    Execute(m_Model.OnPaint(PaintInput{win.width(), win.height(), m_Tile.width(), m_Tile.height(), m_bTileLoaded}));
    QPainter p(this);
    // Only the part of the buffer that lies within the window is copied to the screen.
    p.drawImage(QPoint(0, 0), m_BackBuffer, QRect(0, 0, win.width(), win.height()));
}

void CGSensor::paintEvent(QPaintEvent*) { OnPaint(); }

void CGSensor::closeEvent(QCloseEvent* event) {
    // The owner hides and deletes the window when it handles the message, never from here.
    event->ignore();
    // Without an owner target, the close request is just ignored.
    if (m_pOwnerTarget) m_pOwnerTarget->Post(platform::Message{WM_UI_GSENSOR_CLOSE, 0, 0, nullptr});
}

// Double-clicks are consumed here and are not passed on.
void CGSensor::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
