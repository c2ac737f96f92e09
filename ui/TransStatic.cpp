/*
 * Shows either a bitmap with one colour, kTransparentColour, masked out, or a single line of
 * left-aligned text, over whatever lies behind the widget. Mouse events pass through to the
 * widgets beneath, and a set bitmap takes the place of the text.
 */
#include "ui/TransStatic.h"

#include <QBitmap>
#include <QPainter>

CTransStatic::CTransStatic(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CTransStatic::SetTextColour(COLORREF colour) {
    m_crText = colour;
    update();
}

void CTransStatic::SetBitmap(const QImage& bitmap) {
    // A null image clears the bitmap, which brings the text back.
    m_Bitmap = QPixmap();
    if (!bitmap.isNull()) {
        QImage rgb = bitmap.convertToFormat(QImage::Format_RGB32);
        m_Bitmap = QPixmap::fromImage(rgb);
        // Pixels that exactly match kTransparentColour become holes in the mask.
        m_Bitmap.setMask(QBitmap::fromImage(
            rgb.createMaskFromColor(ToQColor(kTransparentColour).rgb(), Qt::MaskInColor)));
    }
    update();
}

void CTransStatic::SetWindowText(const QString& text) {
    m_strText = text;
    update();
}

void CTransStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!m_Bitmap.isNull()) {
        p.drawPixmap(0, 0, m_Bitmap);
        return;
    }
    p.setPen(ToQColor(m_crText));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_strText);
}
