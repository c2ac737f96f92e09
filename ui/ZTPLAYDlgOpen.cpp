// The main window: opening a card, a file or a folder, and closing the source.

#include "ui/ZTPLAYDlg.h"

#include <QLabel>
#include <QMessageBox>

#include "engine/EngineMessages.h"
#include "engine/ZT.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/CDiskSystem.h"
#include "ui/ColorCStatic.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GridCtrl.h"
#include "ui/TextProgressCtrl.h"
#include "ui/UiText.h"

namespace {

constexpr unsigned kStrWarning = 147;

}  // namespace

void CZTPLAYDlg::StopAndClear() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    KMRL_StopPlay(player);
    KMRL_Close(player);
    KMRL_CloseCard();
    m_bPaused = 1;
    UpdatePlayButton();
    m_pGSensorSamples.reset();
    m_pGSensorHeader.reset();
    KMRL_StopCtrl(m_pCtrl[0]);
    m_strPassword.clear();
    m_strStatus.clear();
    m_pDisplay0->update();
    m_nCurEntry = 0;
    m_nLastEntry = -1;
    m_pList->clear();
    m_pList->setFocus();
    m_pGrid->clearContents();
    m_pGrid->setRowCount(0);
    m_pProgress->hide();
    if (QWidget* open = FindCtrl(this, ids::kOpen)) open->setEnabled(true);
    SetButtonState(2);
}

void CZTPLAYDlg::WriteCardTimeZone(const QString& drive) {
    const int hours = GetUTCOffsetHours();
    const int r = KMRL_SetCardTimeZone(m_pCtrl[0], drive.toStdString(), hours);
    m_nCardTimeZone = r != -1 ? hours : -1;
}

void CZTPLAYDlg::OpenCardSource() {
    StopAndClear();
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (QWidget* toolbox = FindCtrl(this, ids::kToolBox)) toolbox->setEnabled(true);
    KMRL_SetSourceMode(player, 2);
    if (m_Drivers.isEmpty()) {
        OnSourceClosed(0, 0);
        return;
    }
    const int r = KMRL_OpenCard(m_strCardDrive.toStdString(), m_strPassword.toStdString());
    if (r == 0) {
        KMRL_Close(player);
        m_nFileCount = KMRL_LoadFileList(player, {});
        if (m_nFileCount == 0) {
            WriteCardTimeZone(m_strCardDrive);
            OnSourceClosed(0, 0);
            return;
        }
    } else {
        if (r == -8) {
            QMessageBox box(QMessageBox::Warning, UiText(kStrWarning), UiText(357), QMessageBox::Ok, this);
            box.exec();
        }
        OnSourceClosed(0, 0);
        return;
    }
    WriteCardTimeZone(m_strCardDrive);
    KMRL_SetCardVolume(m_pCtrl[0], m_strCardVolume.toStdString());
    if (FillFileList(m_strStatus) == 0) return;
    m_strStatus = QStringLiteral("Working");
    m_nSpeed = 4;
    KMRL_SetSpeed(player, 4);
    int count = 0;
    KMRL_GetFirstFileInfo(player, &count);
    KMRL_PlayIndex(player, 0);
    m_bPaused = 1;
    UpdatePlayButton();
    SetButtonState(3);
    m_pList->setEnabled(true);
    m_pGrid->setEnabled(true);
    SetGridDate();
}

void CZTPLAYDlg::OnSourceClosed(uintptr_t, intptr_t) {
    StopAndClear();
    m_pPositionSlider->setEnabled(false);
    // A next-file message still queued belongs to the source that went.
    m_pTarget->DropPending(WM_ENGINE_INDEX);
    update();
}

void CZTPLAYDlg::OnOpen() {}

void CZTPLAYDlg::OnDropFiles(const QStringList&) {}

void CZTPLAYDlg::OpenSource(bool) {}
