/*
 * Paints every header section itself: paintSection reads the section's title from the model and
 * hands it to PaintItem, which fills the rectangle flat or as a vertical gradient with edge lines,
 * then draws the title. Each setter stores its colour and repaints the viewport.
 */
#include "ui/ColorHeaderCtrl.h"

#include <QPainter>

#include "ui/GradientRect.h"

CColorHeaderCtrl::CColorHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setFixedHeight(m_nHeight);
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHighlightSections(false);
}

// Keeps the base class's width but reports the fixed 25-pixel height, so layouts ask for the same
// height the constructor fixed.
QSize CColorHeaderCtrl::sizeHint() const {
    QSize s = QHeaderView::sizeHint();
    s.setHeight(m_nHeight);
    return s;
}

void CColorHeaderCtrl::SetGradient(COLORREF top, COLORREF bottom) {
    m_nMode = kGradient;
    m_crGradTop = top;
    m_crGradBottom = bottom;
    viewport()->update();
}

void CColorHeaderCtrl::SetEdgePens(COLORREF topLeft, COLORREF bottomRight) {
    m_crPenTopLeft = topLeft;
    m_crPenBottomRight = bottomRight;
    viewport()->update();
}

void CColorHeaderCtrl::PaintItem(QPainter& p, const QRect& rect, const QString& text) const {
    if (m_nMode == kGradient) {
        DrawGradientRect(p, rect, m_crGradTop, m_crGradBottom);
        // The top and left edges take one pen and the right and bottom edges the other; by default
        // these are white and black.
        p.setPen(ToQColor(m_crPenTopLeft));
        p.drawLine(rect.topRight(), rect.topLeft());
        p.drawLine(rect.topLeft(), rect.bottomLeft());
        p.setPen(ToQColor(m_crPenBottomRight));
        p.drawLine(rect.topRight(), rect.bottomRight());
        p.drawLine(rect.bottomRight(), rect.bottomLeft());
    } else {
        p.fillRect(rect, ToQColor(m_crFlat));
    }
    p.setPen(ToQColor(m_crText));
    p.drawText(rect.adjusted(5, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text);
}

void CColorHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    QString text;
    if (model()) text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    // Saved and restored so the pens set for this section do not carry over to the next one.
    painter->save();
    PaintItem(*painter, rect, text);
    painter->restore();
}
