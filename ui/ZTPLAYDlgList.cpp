// The main window: the group table, the list of groups and the time grid.

#include "ui/ZTPLAYDlg.h"


int CZTPLAYDlg::FillFileList(const QString&) {
    // The group table, the list and the grid are filled by the recordings room of the window;
    // until then the card's recordings are counted only.
    return m_nFileCount;
}

void CZTPLAYDlg::SetGridDate() {}

void CZTPLAYDlg::OnPlayNext(intptr_t) {}

void CZTPLAYDlg::ReloadListTexts() {}
