#include "ui/ColorListCtrl.h"

CColorListCtrl::CColorListCtrl(QWidget* parent)
    : QTreeWidget(parent), m_Header(new CColorHeaderCtrl(this)) {
    setHeader(m_Header);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    m_Header->setStretchLastSection(false);
    m_Header->setSectionsMovable(false);
}

void CColorListCtrl::SetHeaderGradient(COLORREF top, COLORREF bottom) {
    m_Header->SetGradient(top, bottom);
}

void CColorListCtrl::SetHeaderOwnerDraw() {
    m_Header->SetFlatColour(0x808080);
    m_Header->SetTextColour(0xffffff);
}

void CColorListCtrl::SetTextColour(COLORREF colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::Text, ToQColor(colour));
    setPalette(pal);
}

void CColorListCtrl::SetBkColour(COLORREF colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, ToQColor(colour));
    pal.setColor(QPalette::AlternateBase, ToQColor(colour));
    setPalette(pal);
}

COLORREF CColorListCtrl::TextColour() const { return ToColorRef(palette().color(QPalette::Text)); }
COLORREF CColorListCtrl::BkColour() const { return ToColorRef(palette().color(QPalette::Base)); }
