// The main window: the ToolBox, run from its button.

#include "ui/ZTPLAYDlg.h"

#include "engine/ZT.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/FormatDlg.h"

void CZTPLAYDlg::OnToolBox() {
    // A card job writes to the card: no format, firmware or password write may run beside it.
    if (m_bJobRunning) return;
    if (m_bPaused != 1) OnPlayPause();
    CFormatDlg toolbox(this);
    toolbox.exec();
    if (!toolbox.m_bCardRewritten) return;
    // The card was formatted or its format removed: nothing of it can be played any more.
    SetMapStatus("ready");
    KMRL_StopCtrl(m_pCtrl[0]);
    update();
    if (QWidget* open = FindCtrl(this, ids::kOpen)) open->setEnabled(true);
    for (int id : {ids::kPlayPause, ids::kStop, ids::kSnapshot, ids::kSave, ids::kSlow, ids::kFast})
        if (QWidget* w = FindCtrl(this, id)) w->setEnabled(false);
}

void CZTPLAYDlg::ReleaseCardForToolBox() {
    if (m_cSourceKind != 'C' || !KMRL_IsOpen(static_cast<MediaPlayCtrl*>(m_pPlayer))) return;
    StopAndClear();
}
