/*
 * Draws a horizontal slider from skin images and maps between value and thumb-centre pixel with
 * rounded integer arithmetic. The thumb centre runs from half a thumb width after the left edge to
 * half a thumb width before the right edge. Mouse press, move and release drive a drag, and
 * EndDrag posts its closing message. Keys go through QAbstractSlider and post only when the value
 * changed. Each message carries the control id and the value, and it is posted only when a notify
 * target is set.
 */
#include "ui/BitmapSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "platform/MessageTarget.h"
#include "ui/CtrlId.h"
#include "ui/SkinBitmap.h"
#include "ui/UiMessages.h"

namespace {

// The skin bitmap, with its top-left pixel's colour made transparent when asked.
QImage SkinImage(int bitmapId, bool transparent) {
    QImage image = LoadBuiltInBitmap(bitmapId);
    if (image.isNull() || !transparent) return image;
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is forced opaque on both sides of the comparison, so only the colour decides. Matching
    // pixels become fully transparent.
    const QRgb key = image.pixel(0, 0) | 0xFF000000u;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
    return image;
}

}  // namespace

CBitmapSlider::CBitmapSlider(QWidget* parent) : QAbstractSlider(parent) {
    setOrientation(Qt::Horizontal);
    setFocusPolicy(Qt::StrongFocus);
    // The range is empty until the owner sets one. Until then PixelOfPosition puts the thumb
    // centre at thumb/2.
    setRange(0, 0);
}

void CBitmapSlider::SetBitmapChannel(int normalId, int activeId, bool transparent) {
    m_nChannelId = normalId;
    m_nChannelActiveId = activeId;
    m_bmChannel = SkinImage(normalId, transparent);
    m_bmChannelActive = SkinImage(activeId, transparent);
    update();
}

void CBitmapSlider::SetBitmapThumb(int normalId, int activeId, bool transparent) {
    m_bmThumb = SkinImage(normalId, transparent);
    m_bmThumbActive = SkinImage(activeId, transparent);
    update();
}

QSize CBitmapSlider::sizeHint() const {
    return QSize(std::max(m_bmChannel.width(), ThumbWidth()), std::max(m_bmChannel.height(), m_bmThumb.height()));
}

int CBitmapSlider::ThumbWidth() const { return m_bmThumb.width(); }

int CBitmapSlider::PixelOfPosition(int position) const {
    const int thumb = ThumbWidth();
    // Take width 200, thumb 20 and range 0..90, so travel is 180. Position 45 gives 10 + (45*180 +
    // 45)/90 = 100. Adding span/2 rounds to the nearest pixel, and the 64-bit product keeps large
    // ranges from overflowing.
    const int64_t travel = std::max(0, width() - thumb);
    const int64_t span = int64_t{maximum()} - minimum();
    if (span <= 0) return thumb / 2;
    const int64_t offset = std::clamp<int64_t>(int64_t{position} - minimum(), 0, span);
    return thumb / 2 + static_cast<int>((offset * travel + span / 2) / span);
}

int CBitmapSlider::PositionOfPixel(int x) const {
    const int thumb = ThumbWidth();
    // This is the inverse mapping: with the numbers above, pixel 100 gives along 90 and 0 +
    // (90*180/2 ... ) works out as (90*90 + 90)/180 = 45. Pixels left or right of the travel clamp
    // to the minimum or the maximum.
    const int64_t travel = width() - thumb;
    const int64_t span = int64_t{maximum()} - minimum();
    if (span <= 0 || travel <= 0) return minimum();
    const int64_t along = std::clamp<int64_t>(int64_t{x} - thumb / 2, 0, travel);
    return minimum() + static_cast<int>((along * span + travel / 2) / travel);
}

void CBitmapSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int centre = ThumbPixel();
    if (!m_bmChannel.isNull()) {
        const int y = (height() - m_bmChannel.height()) / 2;
        p.drawImage(0, y, m_bmChannel);
        if (!m_bmChannelActive.isNull())
            p.drawImage(QPoint(0, y), m_bmChannelActive,
                        QRect(0, 0, std::min(centre, m_bmChannelActive.width()), m_bmChannelActive.height()));
    }
    const QImage& thumb = m_bDragging && !m_bmThumbActive.isNull() ? m_bmThumbActive : m_bmThumb;
    if (!thumb.isNull()) p.drawImage(centre - thumb.width() / 2, (height() - thumb.height()) / 2, thumb);
}

void CBitmapSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const int x = static_cast<int>(e->position().x());
    const int centre = ThumbPixel();
    const int half = ThumbWidth() / 2;
    // The hit test spans exactly ThumbWidth pixels, starting at centre - half.
    if (x >= centre - half && x <= centre - half + ThumbWidth() - 1) {
        // The thumb is taken where it was grabbed: it does not jump under the cursor.
        m_nGrabOffset = x - centre;
    } else {
        m_nGrabOffset = 0;
        // A click off the thumb jumps the value to that pixel but posts nothing until release,
        // when EndDrag sends WM_SLIDER_MOVED.
        setValue(PositionOfPixel(x));
    }
    m_bDragging = true;
    update();
    e->accept();
}

void CBitmapSlider::mouseMoveEvent(QMouseEvent* e) {
    if (!m_bDragging) {
        e->ignore();
        return;
    }
    const int position = PositionOfPixel(static_cast<int>(e->position().x()) - m_nGrabOffset);
    // Moves within the same position post nothing, so WM_SLIDER_MOVING comes only on a real change
    // of value.
    if (position != value()) {
        setValue(position);
        Notify(WM_SLIDER_MOVING);
    }
    e->accept();
}

void CBitmapSlider::mouseReleaseEvent(QMouseEvent* e) {
    if (!m_bDragging || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    EndDrag();
    e->accept();
}

void CBitmapSlider::keyPressEvent(QKeyEvent* e) {
    const int before = value();
    QAbstractSlider::keyPressEvent(e);
    // Keys that leave the value unchanged, such as Home already at the minimum, post nothing.
    if (value() != before) Notify(WM_SLIDER_MOVED);
}

// The wheel does not move the thumb: every move reaches the owner as a message.
void CBitmapSlider::wheelEvent(QWheelEvent* e) { e->ignore(); }

// A slider disabled under a held thumb gets no release: the drag ends here, so the
// owner is never left waiting for it.
void CBitmapSlider::changeEvent(QEvent* e) {
    QAbstractSlider::changeEvent(e);
    if (e->type() == QEvent::EnabledChange && !isEnabled() && m_bDragging) EndDrag();
}

void CBitmapSlider::EndDrag() {
    m_bDragging = false;
    update();
    Notify(WM_SLIDER_MOVED);
}

void CBitmapSlider::Notify(uint32_t message) {
    if (!m_pTarget) return;
    platform::Message msg;
    msg.message = message;
    msg.wParam = static_cast<uintptr_t>(GetCtrlId(this));
    msg.lParam = value();
    m_pTarget->Post(std::move(msg));
}
