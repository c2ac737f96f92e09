/*
 * Draws a push button from one bitmap holding four equal frames side by side, picks the frame from
 * the enabled, pressed and hover states, and draws the label over it. Hover lives in m_bHover and
 * is set from enter, leave, move and press events. m_bButtonDown is set by a left press and
 * cleared by the release or by focus loss. While it is set, entering the button does not turn
 * hover on.
 */
#include "ui/VxSkinButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/SkinBitmap.h"

CVxSkinButton::CVxSkinButton(QWidget* parent) : QAbstractButton(parent) {
    // Mouse tracking delivers moves with no button held, which the hover frame needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CVxSkinButton::LoadSkin(int bitmapId) {
    m_bmSkin = LoadSkinBitmap(bitmapId);
    m_nSkinId = bitmapId;
    // The strip holds four frames across: a 400 x 30 bitmap gives 100 x 30 frames and a 100 x 30
    // button. A null image gives 0 x 0.
    m_nFrameWidth = m_bmSkin.width() / 4;
    m_nFrameHeight = m_bmSkin.height();
    resize(m_nFrameWidth, m_nFrameHeight);
    update();
    return !m_bmSkin.isNull();
}

void CVxSkinButton::GetFrameSize(int& width, int& height) const {
    width = m_bmSkin.width() / 4;
    height = m_bmSkin.height();
}

QSize CVxSkinButton::sizeHint() const { return QSize(m_nFrameWidth, m_nFrameHeight); }

int CVxSkinButton::CurrentFrame() const {
    // Disabled outranks pressed, and pressed outranks hover.
    if (!isEnabled()) return 3;
    if (isDown()) return 2;
    return m_bHover ? 1 : 0;
}

void CVxSkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int frame = CurrentFrame();
    if (!m_bmSkin.isNull())
        p.drawImage(QPoint(0, 0), m_bmSkin,
                    QRect(frame * m_nFrameWidth, 0, m_nFrameWidth, m_nFrameHeight));
    const QString label = text();
    if (label.isEmpty()) return;
    QRect textRect = rect().adjusted(2, 0, -2, 0);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    // The disabled label is drawn twice: the grey copy sits one pixel up and left of the
    // highlight-coloured copy.
    if (frame == 3) {
        p.setPen(ToQColor(kSysHighlight));
        p.drawText(textRect, flags, label);
        p.setPen(ToQColor(kSysGrayText));
        p.drawText(textRect.translated(-1, -1), flags, label);
        return;
    }
    // The pressed label is shifted 2 pixels right and 1 down.
    if (frame == 2) textRect.translate(2, 1);
    p.setPen(ToQColor(m_crText));
    p.drawText(textRect, flags, label);
}

void CVxSkinButton::SetHover(bool on) {
    // Repaints only when the hover state really changes.
    if (m_bHover == (on ? 1 : 0)) return;
    m_bHover = on ? 1 : 0;
    update();
}

void CVxSkinButton::enterEvent(QEnterEvent* e) {
    if (!m_bButtonDown) SetHover(true);
    QAbstractButton::enterEvent(e);
}

void CVxSkinButton::leaveEvent(QEvent* e) {
    SetHover(false);
    QAbstractButton::leaveEvent(e);
}

void CVxSkinButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        // Hover is cleared on the press, so after the release it comes back only with the next
        // move over the button.
        SetHover(false);
        m_bButtonDown = 1;
    }
    QAbstractButton::mousePressEvent(e);
}

void CVxSkinButton::mouseMoveEvent(QMouseEvent* e) {
    // While held, the base class sets and clears the pressed state as the cursor leaves and
    // comes back; otherwise the first move over the button turns the hover frame on.
    if (!m_bButtonDown && !(e->buttons() & Qt::LeftButton) && rect().contains(e->position().toPoint()))
        SetHover(true);
    QAbstractButton::mouseMoveEvent(e);
}

void CVxSkinButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) m_bButtonDown = 0;
    QAbstractButton::mouseReleaseEvent(e);
}

void CVxSkinButton::focusOutEvent(QFocusEvent* e) {
    m_bButtonDown = 0;
    QAbstractButton::focusOutEvent(e);
}
