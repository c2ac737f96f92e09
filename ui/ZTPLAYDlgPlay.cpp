// The main window: play, pause, stop, speeds, repeat, the turned picture, snapshots and the sliders.

#include "ui/ZTPLAYDlg.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "engine/ZT.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/BitmapSlider.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GSensor.h"
#include "ui/TextProgressCtrl.h"
#include "ui/UiSet.h"
#include "ui/UiText.h"
#include "ui/VxSkinButton.h"

namespace {

constexpr unsigned kStrPause = 107;
constexpr unsigned kStrPlay = 108;
constexpr unsigned kStrOnRepeat = 150;
constexpr unsigned kStrOffRepeat = 151;
constexpr unsigned kStrSureToOverwrite = 356;

constexpr int kNormalSpeed = 4;
constexpr int kSlowestSpeed = 0;
constexpr int kFastestSpeed = 8;
constexpr int kFullVolume = 10;

constexpr int kBmpPositionChannel = 341;
constexpr int kBmpPositionChannelActive = 344;
constexpr int kBmpPositionThumb = 347;
constexpr int kBmpPositionThumbActive = 348;
constexpr int kBmpVolumeChannel = 190;
constexpr int kBmpVolumeChannelActive = 191;
constexpr int kBmpVolumeThumb = 192;
constexpr int kBmpVolumeThumbActive = 194;

// The file a snapshot named `name` is written to: the engine keeps the name when ".jpg" occurs
// in it after its first character and appends ".jpg" otherwise; the overwrite question asks
// about that same file.
QString SnapshotFile(const QString& name) {
    return name.indexOf(QLatin1String(".jpg"), 1, Qt::CaseSensitive) > 0 ? name : name + QLatin1String(".jpg");
}

int ClampToInt(intptr_t value) {
    return static_cast<int>(std::clamp<intptr_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

void CZTPLAYDlg::UpdatePlayButton() {
    // While the thumb is dragged playback is held, but the button keeps the look it had.
    if (m_bSliderDrag) return;
    if (auto* play = dynamic_cast<CVxSkinButton*>(FindCtrl(this, ids::kPlayPause))) {
        play->LoadSkin(m_bPaused == 1 ? ids::kBmpPlay : ids::kBmpPause);
        play->setToolTip(UiText(m_bPaused == 1 ? kStrPlay : kStrPause));
        play->update();
    }
}

void CZTPLAYDlg::SetMapStatus(std::string_view status) {
    CGoogleMapDlg* map = MapWindow();
    if (!map) return;
    if (status == "pause") map->SetStatusPause();
    else if (status == "ready") map->SetStatusReady();
    else if (status == "stop") map->SetStatusStop();
    else if (status == "setmark") map->SetStatusSetMark();
}

void CZTPLAYDlg::EnableSnapshot(bool on) {
    if (QWidget* snapshot = FindCtrl(this, ids::kSnapshot)) snapshot->setEnabled(on);
}

void CZTPLAYDlg::ResetSpeed() {
    m_nSpeed = kNormalSpeed;
    KMRL_SetSpeed(static_cast<MediaPlayCtrl*>(m_pPlayer), kNormalSpeed);
    EnableSnapshot(true);
}

void CZTPLAYDlg::ShowRepeat(bool on) {
    m_Layout.m_Buttons.SetRepeatState(on ? 1 : 0);
    m_bRepeat = on ? 1 : 0;
    m_Windows.SetToolTip(ids::kRepeat, UiText(on ? kStrOffRepeat : kStrOnRepeat));
}

void CZTPLAYDlg::OnPlayPause() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (m_cSourceKind == 0 || !KMRL_IsOpen(player)) return;
    if (KMRL_IsPlaying(player)) {
        KMRL_Pause(player);
        SetMapStatus("pause");
        m_bPaused = 1;
        // Pausing always returns to normal speed, except around a change of view size.
        if (!m_bResizing && m_nSpeed != kNormalSpeed) {
            ResetSpeed();
            KMRL_Refresh(player);
        }
    } else {
        // KMRL_Play gives true when nothing is open, and then nothing plays.
        if (!KMRL_Play(player)) m_bPaused = 0;
        SetMapStatus("ready");
    }
    UpdatePlayButton();
}

void CZTPLAYDlg::OnStop() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (m_bRepeat == 1) {
        ShowRepeat(false);
        KMRL_SetPlayRange(player, -1, -1);
    }
    if (m_cSourceKind != 0) {
        if (m_bJobRunning) {
            KMRL_StopCtrl(m_pCtrl[0]);
            update();
            EndStoppedJob();
        } else {
            ResetSpeed();
            if (!KMRL_IsOpen(player)) return;
            KMRL_StopPlay(player);
            m_bPaused = 1;
            UpdatePlayButton();
        }
    }
    SetMapStatus("ready");
    SetMapStatus("stop");
}

// A stopped job must not leave the window in the job state: the controls come back at once,
// as a job's end gives them back; an end message that still comes finds them so.
void CZTPLAYDlg::EndStoppedJob() {
    m_bJobRunning = 0;
    SetButtonState(m_cSourceKind == 'L' ? 10 : 3);
    for (int id : {ids::kOpen, ids::kToolBox, ids::kList, ids::kGrid})
        if (QWidget* w = FindCtrl(this, id)) w->setEnabled(true);
    m_pProgress->hide();
}

void CZTPLAYDlg::OnFastPlay() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (m_bPaused == 1 || m_cSourceKind == 0 || !KMRL_IsOpen(player)) return;
    m_nSpeed = std::min(m_nSpeed + 1, kFastestSpeed);
    EnableSnapshot(m_nSpeed == kNormalSpeed);
    KMRL_SetSpeed(player, m_nSpeed);
}

void CZTPLAYDlg::OnSlowPlay() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (m_bPaused == 1 || m_cSourceKind == 0 || !KMRL_IsOpen(player)) return;
    m_nSpeed = std::max(m_nSpeed - 1, kSlowestSpeed);
    EnableSnapshot(m_nSpeed == kNormalSpeed);
    KMRL_SetSpeed(player, m_nSpeed);
}

void CZTPLAYDlg::OnSnapshot() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (m_cSourceKind == 0 || !KMRL_IsOpen(player)) return;
    m_bWasPaused = m_bPaused;
    if (KMRL_IsPlaying(player)) OnPlayPause();
    // The dialog and the question are modal: the main window takes no input meanwhile.
    QFileDialog dialog(this);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Files(*.jpg)"));
    // The window asks its own question about the file the engine will write.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QString name = dialog.selectedFiles().constFirst();
        bool write = true;
        if (QFileInfo::exists(SnapshotFile(name))) {
            QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), UiText(kStrSureToOverwrite),
                            QMessageBox::Ok | QMessageBox::Cancel, this);
            write = box.exec() == QMessageBox::Ok;
        }
        if (write) KMRL_Snapshot(player, 0, 0, 255, std::filesystem::path(QFile::encodeName(name).toStdString()));
    }
    if (m_bWasPaused != 1 && m_bPaused == 1) OnPlayPause();
    KMRL_Refresh(player);
}

void CZTPLAYDlg::OnRepeat() {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    const int entry = m_nCurEntry - 1;
    // Without a current recording there is nothing to loop.
    if (m_bRepeat == 0 && entry < 0) return;
    // The range changes under a held playback, which goes on only when it ran: a paused
    // recording stays paused and the speed stays.
    const bool wasPlaying = KMRL_IsPlaying(player);
    if (wasPlaying) KMRL_Pause(player);
    if (m_bRepeat == 0) {
        ShowRepeat(true);
        KMRL_SetPlayRange(player, entry, entry);
    } else {
        ShowRepeat(false);
        KMRL_SetPlayRange(player, -1, -1);
    }
    if (wasPlaying) KMRL_Play(player);
}

void CZTPLAYDlg::OnRotate180() {
    m_bRotate = m_bRotate ? 0 : 1;
    KMRL_SetFlip(m_pCtrl[0], m_bRotate);
    update();
    // Painting never asks the engine for a picture: the shown frame is drawn again, turned.
    KMRL_Refresh(m_pPlayer);
}

void CZTPLAYDlg::OnPlayListEnd() {
    if (m_cSourceKind == 0) return;
    m_bPaused = 1;
    UpdatePlayButton();
    ResetSpeed();
}

void CZTPLAYDlg::OnPlayDuration(intptr_t frames) { m_nPosMax = ClampToInt(std::max<intptr_t>(frames - 1, 0)); }

void CZTPLAYDlg::OnPlayReset() {
    m_pPositionSlider->setRange(m_nPosMin, m_nPosMax);
    if (m_pGSensorDlg) m_pGSensorDlg->PrepareSamples();
}

void CZTPLAYDlg::OnPlayPosition(intptr_t frame) {
    const int position = ClampToInt(frame);
    int x = 0;
    // A thumb held by the user stays where the user holds it, also before it has moved.
    if (!m_bSliderDrag && !m_pPositionSlider->IsDragging()) {
        m_pPositionSlider->setValue(position);
        x = m_pPositionSlider->ThumbPixel();
    } else {
        x = m_pPositionSlider->PixelOfPosition(position);
    }
    if (CGSensor* strip = GSensorWindow()) strip->OnPosition(GSensorMarker(x), position);
}

double CZTPLAYDlg::GSensorMarker(int thumbPixel) const {
    return m_bSmallScreen ? thumbPixel * 0.42 + 16.1 : thumbPixel + 10.0;
}

// The frame the user moved the thumb to. The player's positions posted before the move and
// still queued behind it are old news: they are dropped, and a thumb they already took back
// returns to where the user let it go, so the seek goes there too. A held thumb stays under
// the cursor.
int CZTPLAYDlg::TakeSliderJump(intptr_t position) {
    m_pTarget->DropPending(WM_ENGINE_POSITION);
    const int frame = std::clamp(ClampToInt(position), m_pPositionSlider->minimum(), m_pPositionSlider->maximum());
    if (!m_pPositionSlider->IsDragging()) m_pPositionSlider->setValue(frame);
    return frame;
}

void CZTPLAYDlg::OnSliderPosChanging(uintptr_t ctrlId, intptr_t position) {
    if (ctrlId != static_cast<uintptr_t>(ids::kPositionSlider)) return;
    if (m_nLastEntry == -1 || m_cSourceKind == 0) return;
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (!m_bSliderDrag) m_bWasPaused = m_bPaused;
    // Playback is held while the picture follows the thumb; the button keeps its look.
    if (KMRL_IsPlaying(player)) KMRL_Pause(player);
    const int frame = TakeSliderJump(position);
    if (KMRL_IsOpen(player)) KMRL_Seek(player, frame);
    m_bSliderDrag = 1;
}

void CZTPLAYDlg::OnSliderPosChanged(uintptr_t ctrlId, intptr_t position) {
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (ctrlId == static_cast<uintptr_t>(ids::kPositionSlider)) {
        // A click or a key without a drag before it finds playback as it is now.
        const int wasPaused = m_bSliderDrag ? m_bWasPaused : m_bPaused;
        // The drag ends with every release, also when the source went under it, so the
        // button shows the state again.
        m_bSliderDrag = 0;
        if (m_nLastEntry != -1 && m_cSourceKind != 0 && KMRL_IsOpen(player)) {
            KMRL_Seek(player, TakeSliderJump(position));
            if (wasPaused == 0 && !KMRL_Play(player)) m_bPaused = 0;
        }
        UpdatePlayButton();
    } else if (ctrlId == static_cast<uintptr_t>(ids::kVolumeSlider)) {
        if (m_nLastEntry == -1 || m_cSourceKind == 0) return;
        KMRL_SetVolume(player, m_pVolumeSlider->value());
    }
}

void CZTPLAYDlg::SetPositionSliderChannel(int normalBitmapId, int activeBitmapId) {
    if (m_pPositionSlider) m_pPositionSlider->SetBitmapChannel(normalBitmapId, activeBitmapId, false);
}

void CZTPLAYDlg::InitPositionSlider() {
    CBitmapSlider* slider = m_pPositionSlider;
    slider->SetBitmapChannel(kBmpPositionChannel, kBmpPositionChannelActive, false);
    slider->SetBitmapThumb(kBmpPositionThumb, kBmpPositionThumbActive, true);
    slider->setRange(0, 0);
    slider->setValue(0);
    m_nPosMin = 0;
    m_nPosMax = 0;
    slider->setVisible(g_uiSet.m_bPositionSlider == 1);
    m_bSliderDrag = 0;
    slider->setEnabled(false);
    slider->SetNotifyTarget(m_pTarget);
}

void CZTPLAYDlg::InitVolumeSlider() {
    m_pSpeaker->setGeometry(540, 724, 16, 16);
    m_pSpeaker->show();
    CBitmapSlider* slider = m_pVolumeSlider;
    slider->SetBitmapChannel(kBmpVolumeChannel, kBmpVolumeChannelActive, true);
    slider->SetBitmapThumb(kBmpVolumeThumb, kBmpVolumeThumbActive, false);
    slider->setRange(0, kFullVolume);
    slider->setValue(kFullVolume);
    slider->SetNotifyTarget(m_pTarget);
}
