/*
 * Draws a progress bar whose filled width is the position's share of the range, scaled to the
 * widget's width, with the percentage or a text of its own centred across it. SetPos repaints at
 * once only when the filled pixel width changes; range, colour and text changes schedule a normal
 * update. SetRange and resizes reset the cached width so that the next SetPos repaints. Each paint
 * is drawn into an off-screen pixmap first.
 */
#include "ui/TextProgressCtrl.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent) {
    // With this attribute Qt does not clear the background before paintEvent.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CTextProgressCtrl::SetRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = maximum;
    m_nBarWidth = -1;
    update();
}

// Whole-number arithmetic: a floating-point fraction shows 57 of 100 as "56%".
int CTextProgressCtrl::Scaled(int64_t full) const {
    // An empty or inverted range gives 0 and avoids a division by zero.
    if (m_nMin >= m_nMax) return 0;
    // The position is clamped into the range, and 64-bit products keep full*done from overflowing.
    // With range 0..100, position 57 and width 200, the bar is 200*57/100 = 114 pixels, and
    // Scaled(100) gives 57, shown as "57%".
    const int64_t done = std::clamp<int64_t>(int64_t(m_nPos) - m_nMin, 0, int64_t(m_nMax) - m_nMin);
    return static_cast<int>(full * done / (int64_t(m_nMax) - m_nMin));
}

int CTextProgressCtrl::BarWidth() const { return Scaled(width()); }

int CTextProgressCtrl::SetPos(int position) {
    const int old = m_nPos;
    m_nPos = position;
    const int bar = BarWidth();
    if (bar != m_nBarWidth) {
        m_nBarWidth = bar;
        // repaint draws synchronously instead of waiting for the event loop.
        if (isVisible()) repaint();
    }
    return old;
}

void CTextProgressCtrl::SetBarColour(COLORREF colour) { m_crBar = colour; update(); }
void CTextProgressCtrl::SetBkColour(COLORREF colour) { m_crBk = colour; update(); }

void CTextProgressCtrl::SetTextColours(COLORREF overBackground, COLORREF overBar) {
    m_crTextBk = overBackground;
    m_crTextBar = overBar;
    update();
}

void CTextProgressCtrl::SetWindowText(const QString& text) {
    m_strText = text;
    update();
}

QString CTextProgressCtrl::DisplayText() const {
    if (!m_strText.isEmpty()) return m_strText;
    return QStringLiteral("%1%").arg(Scaled(100));
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
    if (m_nMin >= m_nMax) return;
    const QRect client = rect();
    const QRect bar(client.left(), client.top(), BarWidth(), client.height());
    // The rest starts right after the bar: with width 200 and a bar of 114, it covers x from 114
    // to 199.
    const QRect rest(bar.right() + 1, client.top(), client.width() - bar.width(), client.height());
    QPixmap picture(client.size());
    {
        QPainter p(&picture);
        p.setFont(font());
        p.fillRect(bar, ToQColor(m_crBar));
        p.fillRect(rest, ToQColor(m_crBk));
        const QString text = DisplayText();
        const int flags = Qt::AlignCenter | Qt::TextSingleLine;
        // The same text is drawn twice, each time clipped to one part, so the letters change
        // colour exactly at the bar's edge.
        p.setClipRect(bar);
        p.setPen(ToQColor(m_crTextBar));
        p.drawText(client, flags, text);
        p.setClipRect(rest);
        p.setPen(ToQColor(m_crTextBk));
        p.drawText(client, flags, text);
    }
    QPainter(this).drawPixmap(0, 0, picture);
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* e) {
    // Resetting the cached width makes the next SetPos repaint even if its width equals the old
    // one.
    m_nBarWidth = -1;
    QWidget::resizeEvent(e);
}
