// The main window: play, pause, stop, speeds, repeat, the turned picture, snapshots and the sliders.

#include "ui/ZTPLAYDlg.h"

#include <QLabel>
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GSensor.h"
#include "ui/UiText.h"
#include "ui/VxSkinButton.h"

void CZTPLAYDlg::UpdatePlayButton() {
    if (auto* play = dynamic_cast<CVxSkinButton*>(FindCtrl(this, ids::kPlayPause))) {
        play->LoadSkin(m_bPaused == 1 ? ids::kBmpPlay : ids::kBmpPause);
        play->setToolTip(UiText(m_bPaused == 1 ? 108 : 107));
        play->update();
    }
}

void CZTPLAYDlg::OnPlayReset() {
    if (m_pGSensorDlg) m_pGSensorDlg->PrepareSamples();
}

void CZTPLAYDlg::OnPlayPosition(intptr_t frame) {
    if (!m_pGSensorDlg) return;
    // The position slider's thumb comes with the playback controls; the marker stands where
    // the frame lies along the view until then.
    double x = 0.0;
    if (m_bSmallScreen) x = x * 0.42 + 16.1;
    else x = x + 10.0;
    m_pGSensorDlg->OnPosition(x, static_cast<int>(frame));
}

void CZTPLAYDlg::OnPlayPause() {}

void CZTPLAYDlg::OnStop() {}

void CZTPLAYDlg::OnFastPlay() {}

void CZTPLAYDlg::OnSlowPlay() {}

void CZTPLAYDlg::OnSnapshot() {}

void CZTPLAYDlg::OnRepeat() {}

void CZTPLAYDlg::OnRotate180() {}

void CZTPLAYDlg::OnPlayListEnd() {}

void CZTPLAYDlg::OnPlayDuration(intptr_t) {}

void CZTPLAYDlg::OnSliderPosChanging(uintptr_t, intptr_t) {}

void CZTPLAYDlg::OnSliderPosChanged(uintptr_t, intptr_t) {}

void CZTPLAYDlg::InitPositionSlider() {}

void CZTPLAYDlg::InitVolumeSlider() {}
