#pragma once
// The recording time grid: a table whose fixed header row is painted with a vertical
// gradient and edge pens of the program's choosing.

#include <QTableWidget>

#include "ui/ColorHeaderCtrl.h"

class CGridCtrl : public QTableWidget {
public:
    explicit CGridCtrl(QWidget* parent = nullptr);

    void SetHeaderGradient(COLORREF top, COLORREF bottom);
    void SetHeaderEdgeColours(COLORREF topLeft, COLORREF bottomRight);
    void SetFixedTextColour(COLORREF colour) { m_Header->SetTextColour(colour); }
    void SetBkColor(COLORREF colour);
    void SetGridLineColor(COLORREF colour);
    COLORREF GridLineColor() const { return m_crGridLine; }

    CColorHeaderCtrl* Header() const { return m_Header; }

private:
    CColorHeaderCtrl* m_Header;
    COLORREF m_crGridLine = 0xc0c0c0;
};
