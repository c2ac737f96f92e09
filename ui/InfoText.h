#pragma once
// A text item that its parent window paints itself (the GPS panel's values).

#include <QRect>
#include <QString>

#include <cstdint>

#include "ui/Colour.h"

class QWidget;

class CInfoText {
public:
    void SetParent(QWidget* parent) { m_pParent = parent; }
    void SetColour(COLORREF colour) { m_crColour = colour; }
    void SetRect(int x, int y, int width, int height);
    int GetLeft() const { return m_nLeft; }
    int GetTop() const { return m_nTop; }
    // Stores the text and asks the parent to repaint its rectangle.
    void SetText(const QString& text);
    void Show(bool visible);

    COLORREF Colour() const { return m_crColour; }
    const QString& Text() const { return m_strText; }
    QRect Rect() const { return QRect(m_nLeft, m_nTop, m_nRight - m_nLeft, m_nBottom - m_nTop); }
    bool IsVisible() const { return m_bVisible != 0; }
    QWidget* Parent() const { return m_pParent; }

private:
    void Invalidate();

    COLORREF m_crColour = 0;
    QString m_strText;
    int32_t m_nLeft = 0;
    int32_t m_nTop = 0;
    int32_t m_nRight = 0;
    int32_t m_nBottom = 0;
    uint8_t m_bVisible = 0;
    QWidget* m_pParent = nullptr;
};
