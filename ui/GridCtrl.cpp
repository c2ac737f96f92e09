/*
 * A QTableWidget set up as a read-only display grid. A colour-painting header replaces the
 * horizontal one, rows and columns keep fixed sizes, and editing and selection are off. The
 * background goes through the palette and the grid lines through a style sheet.
 */
#include "ui/GridCtrl.h"

#include <QHeaderView>

CGridCtrl::CGridCtrl(QWidget* parent) : QTableWidget(parent), m_Header(new CColorHeaderCtrl(this)) {
    setHorizontalHeader(m_Header);
    verticalHeader()->hide();
    m_Header->SetGradient(kSys3DDarkShadow, kSysButtonHighlight);
    m_Header->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Applies the default grid-line colour through the same style sheet path as later changes.
    SetGridLineColor(m_crGridLine);
}

void CGridCtrl::SetHeaderGradient(COLORREF top, COLORREF bottom) { m_Header->SetGradient(top, bottom); }

void CGridCtrl::SetHeaderEdgeColours(COLORREF topLeft, COLORREF bottomRight) {
    m_Header->SetEdgePens(topLeft, bottomRight);
}

void CGridCtrl::SetBkColor(COLORREF colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(colour));
    setPalette(pal);
}

void CGridCtrl::SetGridLineColor(COLORREF colour) {
    m_crGridLine = colour;
    const QColor c = ToQColor(colour);
    // Setting this replaces the widget's whole style sheet.
    setStyleSheet(QStringLiteral("QTableView { gridline-color: %1; }").arg(c.name()));
}
