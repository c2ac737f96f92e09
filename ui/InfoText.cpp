/*
 * Keeps a text item's rectangle, text and visibility, and asks the parent widget to repaint that
 * rectangle when the text or visibility changes.
 */
#include "ui/InfoText.h"

#include <QWidget>

void CInfoText::SetRect(int x, int y, int width, int height) {
    m_nLeft = x;
    m_nTop = y;
    m_nRight = x + width;
    m_nBottom = y + height;
}

void CInfoText::Invalidate() {
    if (m_pParent) m_pParent->update(Rect());
}

void CInfoText::SetText(const QString& text) {
    m_strText = text;
    Invalidate();
}

void CInfoText::Show(bool visible) {
    Invalidate();
    m_bVisible = visible ? 1 : 0;
}
