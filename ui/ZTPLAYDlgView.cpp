// The main window: view sizes, full screen, the picture ratio, and the hosted G-sensor and map windows with their docking.

#include "ui/ZTPLAYDlg.h"

#include "engine/GpsData.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/CtrlIds.h"
#include "ui/EngineMessageBox.h"
#include "ui/GSensor.h"
#include "ui/ScreenSize.h"
#include "ui/UiSet.h"

namespace {

constexpr unsigned kStrGSensorScreenTooSmall = 333;

}  // namespace

void CZTPLAYDlg::ShowGSensorWindow(int command, int) {
    if (command == kShowCreate) {
        if (m_pGSensorDlg) return;
        auto* strip = new CGSensor(this, m_pTarget.get());
        strip->OnInitDialog();
        m_pGSensorDlg = strip;
        strip->SetBackgroundColor(g_uiSet.m_crGSensor);
        m_Windows.Register(ids::kGSensorWindow, strip);
        m_Layout.m_GSensor.SetFloatingFlag(0);
        m_Layout.m_GSensor.SetInLayout(1);
        m_Layout.Relayout(true);
        strip->show();
        if (m_pGSensorSamples) {
            strip->SetData(&m_pGSensorHeader->head);
            strip->LoadSamples(m_pGSensorSamples->samples);
            strip->PrepareSamples();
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

void CZTPLAYDlg::OnViewLarge() {}

void CZTPLAYDlg::OnViewMedium() {}

void CZTPLAYDlg::OnViewSmall() {}

void CZTPLAYDlg::OnRatio() {}

void CZTPLAYDlg::OnDockToggle(uintptr_t) {}
