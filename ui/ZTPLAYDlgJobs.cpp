// The main window: the card jobs started from the list: save, KML, delete, unlock and repair, with their progress and results.

#include "ui/ZTPLAYDlg.h"



void CZTPLAYDlg::OnSave() {}

void CZTPLAYDlg::OnExportKml() {}

void CZTPLAYDlg::OnDelete() {}

void CZTPLAYDlg::OnUnlock() {}

void CZTPLAYDlg::OnRepairVideo() {}

void CZTPLAYDlg::OnJobFinished(uintptr_t, intptr_t) {}

intptr_t CZTPLAYDlg::OnProgressStep(uintptr_t, intptr_t) { return 0; }

void CZTPLAYDlg::OnPlayError(uintptr_t, intptr_t) {}

void CZTPLAYDlg::OnRepairComplete(uintptr_t, intptr_t) {}
