// The main window: opening a card, a file or a folder, and closing the source.

#include "ui/ZTPLAYDlg.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>

#include <ctime>
#include <filesystem>
#include <vector>

#include "engine/ZT.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/RecorderTime.h"
#include "ui/ColorCStatic.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/FormatDlg.h"
#include "ui/GridCtrl.h"
#include "ui/SourcegetDlg.h"
#include "ui/TextProgressCtrl.h"
#include "ui/UiText.h"

namespace {

constexpr unsigned kStrWarning = 147;
constexpr unsigned kStrRepeatOn = 150;
constexpr unsigned kStrDiskNotFormatted = 301;
constexpr unsigned kStrNoVideoData = 302;
constexpr unsigned kStrFileNotFound = 355;
constexpr unsigned kStrNoPrivilege = 357;

constexpr int kSourceModeFiles = 1;
constexpr int kSourceModeCard = 2;

// KMRL_OpenCard's codes that ask the user to check the drive letter, and access denied.
constexpr int kOpenNoDiskFirst = -3;
constexpr int kOpenNoDiskLast = -1;
constexpr int kOpenAccessDenied = -8;
// KMRL_OpenCard's codes of a disk that holds no recorder volume.
constexpr int kOpenNoRecorderVolumeFirst = -5;
constexpr int kOpenNoRecorderVolumeLast = -3;

// A box without a caption of its own carries the program's name.
void ShowBox(QWidget* parent, QMessageBox::Icon icon, unsigned textId, bool warningCaption) {
    QMessageBox box(icon, warningCaption ? UiText(kStrWarning) : QApplication::applicationDisplayName(),
                    UiText(textId), QMessageBox::Ok, parent);
    box.exec();
}

// The local files and folders of a drop, in the order given; empty when there are none.
QStringList LocalPaths(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}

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
    // The job worker is closed with the control: no job runs on after the source has gone.
    KMRL_StopCtrl(m_pCtrl[0]);
    m_bJobRunning = 0;
    m_strPassword.clear();
    m_strStatus.clear();
    // The closed source leaves no frame to draw: the area shows its background again.
    m_pDisplay0->Window()->Present(nullptr);
    m_pDisplay0->update();
    m_nJumpDirection = 0;
    m_nCurEntry = 0;
    m_bSkipGridClick = 0;
    m_bGridHeaderHit = 0;
    m_nLastEntry = -1;
    m_pList->clear();
    m_pList->setFocus();
    m_pGrid->clearContents();
    m_pGrid->setRowCount(0);
    // The fixes still queued belong to the source that went, as does what they showed.
    m_pTarget->DropPending(WM_ENGINE_GPS_FIX);
    ShowNoRecording();
    m_pProgress->hide();
    if (QWidget* open = FindCtrl(this, ids::kOpen)) open->setEnabled(true);
    SetButtonState(2);
}

void CZTPLAYDlg::ResetTurnAndRepeat() {
    m_bRotate = 0;
    KMRL_SetFlip(m_pCtrl[0], 0);
    m_Layout.m_Buttons.SetRepeatState(0);
    m_bRepeat = 0;
    m_Windows.SetToolTip(ids::kRepeat, UiText(kStrRepeatOn));
    KMRL_SetPlayRange(static_cast<MediaPlayCtrl*>(m_pPlayer), -1, -1);
}

void CZTPLAYDlg::WriteCardTimeZone(const QString& drive) {
    const int hours = GetUTCOffsetHours(m_fnCalendarNow ? m_fnCalendarNow() : std::time(nullptr));
    const int r = KMRL_SetCardTimeZone(m_pCtrl[0], drive.toStdString(), hours);
    // A card that could not be written (its lock switch is on) keeps the zone it held: the
    // ToolBox shows that one, and nothing where the card holds none or cannot tell.
    m_nCardTimeZone = r != -1 ? hours : KMRL_GetCardTimeZone(m_pCtrl[0], drive.toStdString()).value_or(0);
}

bool CZTPLAYDlg::OpenCardSource() {
    StopAndClear();
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (QWidget* toolbox = FindCtrl(this, ids::kToolBox)) toolbox->setEnabled(true);
    KMRL_SetSourceMode(player, kSourceModeCard);
    if (m_Drivers.isEmpty()) {
        OnSourceClosed(0, 0);
        return true;
    }
    const int r = KMRL_OpenCard(m_strCardDrive.toStdString(), m_strPassword.toStdString());
    if (r == 0) {
        KMRL_Close(player);
        m_nFileCount = KMRL_LoadFileList(player, {});
        if (m_nFileCount <= 0) {
            WriteCardTimeZone(m_strCardDrive);
            OnSourceClosed(0, 0);
            return true;
        }
    } else {
        // At start-up only a drive the user may not open is worth a word.
        if (r == kOpenAccessDenied) ShowBox(this, QMessageBox::Warning, kStrNoPrivilege, true);
        OnSourceClosed(0, 0);
        return r < kOpenNoRecorderVolumeFirst || r > kOpenNoRecorderVolumeLast;
    }
    WriteCardTimeZone(m_strCardDrive);
    ShowOpenedSource();
    return true;
}

void CZTPLAYDlg::ShowOpenedSource() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    KMRL_SetCardVolume(m_pCtrl[0], m_strCardVolume.toStdString());
    if (FillFileList(m_strStatus) == 0) return;
    m_strStatus = QStringLiteral("Working");
    m_nSpeed = 4;
    KMRL_SetSpeed(player, 4);
    int count = 0;
    KMRL_GetFirstFileInfo(player, &count);
    // The first recording stands at its first frame, not playing.
    KMRL_PlayIndex(player, 0);
    m_bPaused = 1;
    UpdatePlayButton();
    if (m_cSourceKind == 'C') SetButtonState(3);
    m_pList->setEnabled(true);
    m_pGrid->setEnabled(true);
    SetGridDate();
}

void CZTPLAYDlg::OnSourceClosed(uintptr_t, intptr_t) {
    StopAndClear();
    if (auto* slider = qobject_cast<QAbstractSlider*>(FindCtrl(this, ids::kPositionSlider))) slider->setValue(0);
    m_pPositionSlider->setEnabled(false);
    // A next-file message still queued belongs to the source that went; nothing else is
    // dispatched here, so no handler runs inside this one.
    m_pTarget->DropPending(WM_ENGINE_INDEX);
    update();
}

void CZTPLAYDlg::OnOpen() {
    // A card job writes to the card: nothing else is opened under it.
    if (m_bJobRunning) return;
    OpenSource(false);
    RedrawMapTrack(false);
}

void CZTPLAYDlg::OnDropFiles(const QStringList& paths) {
    if (m_bJobRunning || paths.isEmpty()) return;
    m_FileList = paths;
    m_cSourceKind = 'L';
    OpenSource(true);
}

void CZTPLAYDlg::dragEnterEvent(QDragEnterEvent* e) {
    if (!m_bJobRunning && !LocalPaths(e->mimeData()).isEmpty()) e->acceptProposedAction();
    else e->ignore();
}

void CZTPLAYDlg::dropEvent(QDropEvent* e) {
    const QStringList paths = LocalPaths(e->mimeData());
    if (m_bJobRunning || paths.isEmpty()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    OnDropFiles(paths);
}

void CZTPLAYDlg::PreTestCardPasswords() {
    CSourcegetDlg sources(&m_Source, nullptr);
    sources.RefreshSources();
    CFormatDlg toolbox;
    for (const STRUCT_SOURCE& drive : sources.m_SourceList) {
        m_bPasswordOk = toolbox.CheckCardPassword(drive.name, m_strPassword) ? 1 : 0;
        m_bAskPassword = m_bPasswordOk ? 0 : 1;
        if (m_bPasswordOk) break;
    }
}

void CZTPLAYDlg::OpenSource(bool dropped) {
    if (m_cSourceKind != 0) ResetTurnAndRepeat();
    StopAndClear();
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);

    if (!dropped) {
        PreTestCardPasswords();
        CSourcegetDlg dialog(&m_Source, this);
        if (dialog.exec() != QDialog::Accepted) return;
    }

    if (m_cSourceKind == 'L') {
        SetButtonState(10, 1);
        m_pPositionSlider->setEnabled(true);
        m_pVolumeSlider->setEnabled(true);
        KMRL_SetSourceMode(player, kSourceModeFiles);
        std::vector<std::filesystem::path> paths;
        for (const QString& p : m_FileList) paths.emplace_back(p.toStdString());
        m_nFileCount = KMRL_LoadList(player, std::move(paths));
        if (m_nFileCount <= 0) {
            ShowBox(this, QMessageBox::Information, kStrFileNotFound, false);
            OnSourceClosed(0, 0);
            return;
        }
    } else if (m_cSourceKind == 'C') {
        if (QWidget* toolbox = FindCtrl(this, ids::kToolBox)) toolbox->setEnabled(true);
        KMRL_SetSourceMode(player, kSourceModeCard);
        // No drive, no password to test.
        if (m_Drivers.isEmpty()) {
            ShowBox(this, QMessageBox::Warning, kStrNoVideoData, true);
            OnSourceClosed(0, 0);
            return;
        }
        const QString drive = m_Drivers.first();
        CFormatDlg toolbox;
        m_bPasswordOk = toolbox.CheckCardPasswordMsg(drive, m_strPassword) ? 1 : 0;
        if (!m_bPasswordOk) return;
        const int r = KMRL_OpenCard(drive.toStdString(), m_strPassword.toStdString());
        if (r == 0) {
            KMRL_Close(player);
            m_nFileCount = KMRL_LoadFileList(player, {});
            if (m_nFileCount <= 0) {
                WriteCardTimeZone(m_Source.name);
                ShowBox(this, QMessageBox::Warning, kStrNoVideoData, true);
                OnSourceClosed(0, 0);
                return;
            }
        } else {
            if (r >= kOpenNoDiskFirst && r <= kOpenNoDiskLast) {
                // The password test's box for "make sure your disk is X:", letter filled in.
                ShowCardPasswordMessage(-1, drive);
            } else {
                ShowBox(this, QMessageBox::Warning, r == kOpenAccessDenied ? kStrNoPrivilege : kStrDiskNotFormatted,
                        true);
            }
            OnSourceClosed(0, 0);
            return;
        }
        WriteCardTimeZone(m_Source.name);
    } else {
        return;
    }
    ShowOpenedSource();
}
