// The main window: view sizes, full screen, the picture ratio, and the hosted G-sensor and map windows with their docking.

#include "ui/ZTPLAYDlg.h"

#include <QGuiApplication>
#include <QScreen>

#include <utility>

#include "engine/ZT.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/BitmapSlider.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/EngineMessageBox.h"
#include "ui/GSensor.h"
#include "ui/ScreenSize.h"
#include "ui/UiSet.h"

namespace {

constexpr unsigned kStrGSensorScreenTooSmall = 333;

}  // namespace

void CZTPLAYDlg::OnViewLarge() { ChangeViewSize(kViewLarge); }

void CZTPLAYDlg::OnViewMedium() { ChangeViewSize(kViewMedium); }

void CZTPLAYDlg::OnViewSmall() { ChangeViewSize(kViewSmall); }

bool CZTPLAYDlg::ViewFitsScreen(int viewSize) {
    const KRect body = m_Layout.BodyRectFor(viewSize);
    const QSize work = GetScreenWorkArea();
    return body.Width() <= work.width() && body.Height() <= work.height();
}

void CZTPLAYDlg::EnableViewButtons() {
    for (const auto& [id, view] : {std::pair{ids::kViewLarge, kViewLarge}, std::pair{ids::kViewMedium, kViewMedium},
                                   std::pair{ids::kViewSmall, kViewSmall}})
        if (QWidget* button = FindCtrl(this, id)) button->setEnabled(ViewFitsScreen(view));
}

// The work area the views are measured against is the primary screen's: a panel, a new
// resolution or another primary screen may let a view fit or no longer fit.
void CZTPLAYDlg::WatchScreen(QScreen* screen) {
    disconnect(m_screenWatch);
    if (screen)
        m_screenWatch = connect(screen, &QScreen::availableGeometryChanged, this, [this] { EnableViewButtons(); });
    EnableViewButtons();
}

void CZTPLAYDlg::ChangeViewSize(int viewSize) {
    // The full-screen display returns to the place it left; the view keeps its size until then.
    if (m_nViewSize == viewSize || m_bFullScreen) return;
    // A window the screen cannot hold would put controls out of reach: that view is not entered.
    if (!ViewFitsScreen(viewSize)) return;
    auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
    if (player && KMRL_IsPlaying(player)) {
        m_bResizing = 1;
        OnPlayPause();
    }
    OnViewSizeChange(viewSize);
    if (m_bResizing) {
        OnPlayPause();
        m_bResizing = 0;
    }
}

void CZTPLAYDlg::OnViewSizeChange(int viewSize) {
    m_nPrevViewSize = m_nViewSize;
    m_nViewSize = viewSize;
    m_Layout.Relayout(true);
    UpdateFileFocus();
    if (m_pGSensorDlg) {
        m_pGSensorDlg->SetViewMode(m_nViewSize);
        m_pGSensorDlg->PrepareSamples();
    }
}

void CZTPLAYDlg::OnRatio() {
    m_bRatio = m_bRatio ? 0 : 1;
    KMRL_SetRatio(m_pCtrl[0], m_bRatio);
    KMRL_Refresh(m_pPlayer);
}

void CZTPLAYDlg::OnDockToggle(uintptr_t dialogId) {
    if (m_nViewSize == kViewLarge) return;
    CObjLayoutBase* item = nullptr;
    int windowId = 0;
    if (dialogId == ids::kMapDialog) {
        item = &m_Layout.m_Map;
        windowId = ids::kMapWindow;
    } else if (dialogId == ids::kGSensorDialog) {
        if (!m_pGSensorDlg) return;
        item = &m_Layout.m_GSensor;
        windowId = ids::kGSensorWindow;
    } else {
        return;
    }
    CLayoutWindow* window = m_Windows.Find(windowId);
    uint8_t floats = 0;
    if (!item->IsFloating(window, floats)) return;
    item->SetFloating(window, floats ? 0 : 1);
    m_Layout.Relayout(false);
}

void CZTPLAYDlg::ShowGSensorWindow(int command, int) {
    if (command == kShowCreate) {
        if (m_pGSensorDlg) return;
        auto* strip = new CGSensor(this, m_pTarget.get());
        m_pGSensorDlg = strip;
        strip->SetBackgroundColor(g_uiSet.m_crGSensor);
        m_Windows.Register(ids::kGSensorWindow, strip);
        m_Layout.m_GSensor.SetFloatingFlag(0);
        m_Layout.m_GSensor.SetInLayout(1);
        m_Layout.Relayout(true);
        strip->show();
        if (m_pGSensorSamples) {
            // The samples of a recording without a header of its own go with the one they came with.
            strip->SetData(m_pGSensorHeader ? &m_pGSensorHeader->head : &m_pGSensorSamples->head);
            strip->LoadSamples(m_pGSensorSamples->samples);
            strip->PrepareSamples();
            // A strip made while the picture stands still shows the values where it stands.
            strip->RestorePosition(GSensorMarker(m_pPositionSlider->ThumbPixel()), m_pPositionSlider->value());
        }
        return;
    }
    if (!m_pGSensorDlg) return;
    CGSensor* strip = m_pGSensorDlg.data();
    strip->hide();
    m_Windows.Register(ids::kGSensorWindow, nullptr);
    m_pGSensorDlg = nullptr;
    // The window may be closing itself right now: it goes once its own handler has returned.
    strip->deleteLater();
    m_Layout.m_GSensor.SetInLayout(0);
    m_Layout.Relayout(true);
}

void CZTPLAYDlg::OnGSensor() {
    if (!m_pGSensorDlg) {
        const QSize screen = GetScreenSize();
        if (screen.width() < 1024 || screen.height() < 768) ShowEngineMessageBox(this, kStrGSensorScreenTooSmall);
        ShowGSensorWindow(kShowCreate, 1);
        m_Layout.PlaceVolumeControls();
        if (m_pGSensorDlg) m_pGSensorDlg->SetViewMode(m_nViewSize);
    } else {
        ShowGSensorWindow(0, 1);
        m_Layout.PlaceVolumeControls();
    }
    UpdateFileFocus();
    if (m_bWindows60) KMRL_Refresh(m_pPlayer);
}

void CZTPLAYDlg::OnGSensorCount(const platform::Message& msg) {
    auto data = std::static_pointer_cast<const GSensorData>(msg.payload);
    if (!data) return;
    m_pGSensorHeader = data;
    if (m_pGSensorDlg) m_pGSensorDlg->SetData(&data->head);
}

void CZTPLAYDlg::OnGSensorData(const platform::Message& msg) {
    auto data = std::static_pointer_cast<const GSensorData>(msg.payload);
    if (!data) return;
    if (m_pGSensorDlg) m_pGSensorDlg->LoadSamples(data->samples);
    m_pGSensorSamples = data;
}
