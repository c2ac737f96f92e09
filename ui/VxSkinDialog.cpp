/*
 * Paints a dialog's background from one bitmap stretched to any window size, clips the window to a
 * rounded rectangle, lets a left drag anywhere on the surface move it, and flips the main window
 * between the large and small view on a double-click. SetBackground loads the bitmap, paintEvent
 * composes it for the current size on each paint, and resizeEvent sets the mask again.
 * SetRoundRect only stores the corner size, so it takes effect at the next resize. Drag state
 * lives in m_bPressed and m_bDragging, set on the press and cleared on the release or on a move
 * without the left button.
 */
#include "ui/VxSkinDialog.h"

#include <QFile>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QWindow>

#include "ui/MainWindowLink.h"
#include "ui/ScreenSize.h"
#include "ui/SkinBitmap.h"
#include "ui/UiSet.h"

// Set by the main window's constructor and cleared by its destructor. The double-click handler
// does nothing while it is null.
CMainWindowLink* CMainWindowLink::s_pMainWindow = nullptr;

CVxSkinDialog::CVxSkinDialog(int templateId, QWidget* parent)
    : QDialog(parent), m_nTemplateId(templateId) {
    InitUiFoundation();
    setLayoutDirection(Qt::LeftToRight);
}

int CVxSkinDialog::SetBackground(int bitmapId) {
    m_bmBackground = QImage();
    QImage image;
    // A skin file found on disk comes first; if it is missing or fails to load, the built-in
    // bitmap of that id is used.
    if (const QString file = SkinBackgroundFile(); !file.isEmpty() && QFile::exists(file)) image.load(file);
    if (image.isNull()) image = LoadBuiltInBitmap(bitmapId);
    // Stored as 32-bit RGB. When neither source loads it stays null, and paintEvent falls back to
    // the plain dialog painting.
    m_bmBackground = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGB32);
    m_nBmWidth = m_bmBackground.width();
    m_nBmHeight = m_bmBackground.height();
    update();
    return 1;
}

void CVxSkinDialog::SetRoundRect(int width, int height) {
    m_nEllipseWidth = width;
    m_nEllipseHeight = height;
}

QImage CVxSkinDialog::ComposeBackground(const QImage& bmp, QSize client) {
    const int W = client.width(), H = client.height();
    QImage picture(client, QImage::Format_RGB32);
    // The main window's brush is black; whatever the bitmap does not cover shows it.
    picture.fill(Qt::black);
    if (bmp.isNull() || W <= 0 || H <= 0) return picture;
    const int bw = bmp.width(), bh = bmp.height();
    // Each corner is one quadrant of the bitmap: a 200 x 100 bitmap gives 100 x 50 corners.
    const int hw = bw / 2, hh = bh / 2;
    QPainter p(&picture);
    auto copy = [&](int dx, int dy, int sx, int sy) {
        p.drawImage(QPoint(dx, dy), bmp, QRect(sx, sy, hw, hh));
    };
    // A strip of zero or negative size (window smaller than the bitmap) is left out.
    auto stretch = [&](int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh) {
        if (dw > 0 && dh > 0 && sw > 0 && sh > 0)
            p.drawImage(QRect(dx, dy, dw, dh), bmp, QRect(sx, sy, sw, sh));
    };
    copy(0, 0, 0, 0);
    copy(W - hw - 1, 0, hw, 0);
    copy(0, H - hh - 1, 0, hh);
    copy(W - hw - 1, H - hh - 1, hw, hh);
    // The edge strips fill the gaps between corners by stretching a thin slice, a tenth of the
    // bitmap's width or height, taken just past the top-left quadrant. For a 200-wide bitmap in an
    // 800-wide window, the top strip starts at x 100 and is 600 wide, stretched from a 20-pixel
    // slice at x 100.
    stretch(hw, H - hh - 1, W - bw, hh, hw, hh, bw / 10, hh);
    stretch(hw, 0, W - bw, hh, hw, 0, bw / 10, hh);
    stretch(0, hh, hw, H - bh, 0, hh, hw, bh / 10);
    stretch(W - hw - 1, hh, hw, H - bh, hw, hh, hw, bh / 10);
    return picture;
}

QRegion CVxSkinDialog::RoundRectRegion(QSize client, int ew, int eh) {
    // Without a corner size the region is the whole rectangle, unrounded.
    if (ew <= 0 || eh <= 0) return QRegion(QRect(QPoint(0, 0), client));
    QPainterPath path;
    // The radii are half the ellipse size: 11 x 11 gives corners of 5.5 pixels.
    path.addRoundedRect(QRectF(0, 0, client.width(), client.height()), ew / 2.0, eh / 2.0);
    return QRegion(path.toFillPolygon().toPolygon());
}

void CVxSkinDialog::paintEvent(QPaintEvent* e) {
    if (m_bmBackground.isNull()) {
        QDialog::paintEvent(e);
        return;
    }
    QPainter p(this);
    // The whole background is composed again on each paint, at the window's current size.
    p.drawImage(0, 0, ComposeBackground(m_bmBackground, size()));
}

void CVxSkinDialog::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (!m_bmBackground.isNull()) {
        update();
        // The mask follows the new size. Without a background bitmap, no mask is set here.
        setMask(RoundRectRegion(size(), m_nEllipseWidth, m_nEllipseHeight));
    }
}

void CVxSkinDialog::mousePressEvent(QMouseEvent* e) {
    if (m_bDrag && e->button() == Qt::LeftButton && isWindow()) {
        // The move waits for the pointer to go past the drag distance with the button held: a
        // move the window manager started for a click already released would never end, and
        // would swallow the second click of a double-click.
        m_bPressed = true;
        // These are global coordinates, because the window moves under the pointer during the
        // drag.
        m_ptDragStart = e->globalPosition().toPoint();
        m_ptWindowStart = frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(e);
}

void CVxSkinDialog::mouseMoveEvent(QMouseEvent* e) {
    // A move with the left button up ends any drag state, even when no release reached this
    // window.
    if (!(e->buttons() & Qt::LeftButton)) {
        m_bPressed = m_bDragging = false;
    } else if (m_bPressed) {
        const QPoint now = e->globalPosition().toPoint();
        if (!m_bDragging &&
            (now - m_ptDragStart).manhattanLength() >= QGuiApplication::styleHints()->startDragDistance()) {
            // The window manager moves the window when it can; otherwise we follow the mouse.
            QWindow* handle = windowHandle();
            // Once the system move starts, the window manager carries the drag, and clearing
            // m_bPressed keeps later moves from acting on it. Otherwise m_bDragging takes over.
            if (handle && handle->startSystemMove()) m_bPressed = false;
            else m_bDragging = true;
        }
        // The window keeps its offset from the pointer: its start position plus how far the
        // pointer has gone since the press.
        if (m_bDragging) move(m_ptWindowStart + (now - m_ptDragStart));
    }
    QDialog::mouseMoveEvent(e);
}

void CVxSkinDialog::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_bPressed = m_bDragging = false;
    QDialog::mouseReleaseEvent(e);
}

void CVxSkinDialog::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) OnLButtonDblClk();
    QDialog::mouseDoubleClickEvent(e);
}

void CVxSkinDialog::OnLButtonDblClk() {
    const QSize screen = GetScreenSize();
    // Acts only on screens wider than 1024 and at least 768 tall. On smaller screens the
    // double-click does nothing.
    if (screen.width() <= 1024 || screen.height() < 768) return;
    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    if (!main) return;
    // Large goes to small; medium or small goes to large.
    if (main->m_nViewSize == kViewLarge) main->OnViewSmall();
    else main->OnViewLarge();
}
