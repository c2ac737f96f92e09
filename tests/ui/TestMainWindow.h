/*
 * Builds a frameless, round-cornered skinned window in which every control the layout places is
 * created by Add and tagged with its control id. The layout in m_Layout finds those controls by
 * id, and finds the speaker icon, G-sensor and map windows through the m_Windows registry. The
 * constructor publishes the window as CMainWindowLink::s_pMainWindow, and the destructor withdraws
 * it. OpenGSensor, CloseGSensor and OpenMap each change the registry and the layout flags before
 * they call Relayout, so the layout sees the new state when it runs.
 */
#pragma once
// A stand-in main window for the layout tests and the screenshots: the skinned dialog with
// every control the layout places, under the ids the real main window gives them, the real
// G-sensor window and a simple map panel.

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <QTreeWidgetItem>

#include <memory>
#include <vector>

#include "ui/ColorCStatic.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GSensor.h"
#include "ui/GridCtrl.h"
#include "ui/MainWindowLink.h"
#include "ui/ObjLayout.h"
#include "ui/SkinBitmap.h"
#include "ui/TextProgressCtrl.h"
#include "ui/TransStatic.h"
#include "ui/UiSet.h"
#include "ui/VxSkinButton.h"
#include "ui/VxSkinDialog.h"
#include "ui/WidgetLayoutWindow.h"

namespace test_ui {

// The layout tests make the G-sensor window by this name.
using GSensorStrip = CGSensor;

// The map window's place: a quiet street grid with a route and a marker.
class MapPanel : public QWidget {
public:
    // Has no parent, so it opens as a top-level window of its own; m_pMap owns it.
    MapPanel() : QWidget(nullptr, Qt::Window) {}

protected:
    // The route's cubic curve ends at (width() - 50, 50), which is where the red marker is drawn,
    // so the marker sits on the route's end at any panel size.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), QColor(233, 229, 220));
        p.setPen(QPen(QColor(255, 255, 255), 6));
        for (int x = 20; x < width(); x += 70) p.drawLine(x, 0, x + 30, height());
        for (int y = 30; y < height(); y += 60) p.drawLine(0, y, width(), y - 12);
        p.setPen(QPen(QColor(170, 211, 223), 14));
        p.drawLine(0, height() - 40, width(), height() - 90);
        QPainterPath route;
        route.moveTo(30, height() - 30);
        route.cubicTo(90, height() - 120, 140, 120, width() - 50, 50);
        p.setPen(QPen(QColor(58, 123, 213), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawPath(route);
        p.setBrush(QColor(220, 60, 50));
        p.setPen(QPen(Qt::white, 2));
        p.drawEllipse(QPointF(width() - 50, 50), 7, 7);
    }
};

class TestMainWindow : public CVxSkinDialog, public CMainWindowLink {
public:
    // m_Windows is tied to this window; m_Layout is built before it because it is declared first.
    TestMainWindow() : CVxSkinDialog(102), m_Windows(this) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        SetRoundRect(11, 11);
        SetBackground(148);

        // Takes its background from g_uiSet, so the display follows whichever skin settings are
        // loaded.
        m_pDisplay = Add<CColorCStatic>(ids::kDisplay0);
        m_pDisplay->SetOwnerDialog(this);
        m_pDisplay->SetBkColour(g_uiSet.m_crDisplayBk);
        m_pProgress = Add<CTextProgressCtrl>(ids::kProgress);
        m_pPosition = Add<QLabel>(ids::kPositionSlider);
        m_pVolume = Add<QLabel>(ids::kVolumeSlider);
        m_pList = Add<CColorListCtrl>(ids::kList);
        m_pGrid = Add<CGridCtrl>(ids::kGrid);
        Add<QLabel>(ids::kLinkLabel);
        // Made without Add and registered in m_Windows instead, so the layout reaches it through
        // the registry rather than by control id.
        m_pSpeaker = new QLabel(this);
        m_pSpeaker->setPixmap(LoadBuiltInIcon(ids::kIconSpeaker));
        m_Windows.Register(ids::kSpeakerIcon, m_pSpeaker);
        // m_Buttons holds these ten buttons first, then the kSkinButtonCount extra skin buttons,
        // which start hidden.
        for (int id : {ids::kOpen, ids::kStop, ids::kPlayPause, ids::kFast, ids::kSlow, ids::kSave,
                       ids::kSnapshot, ids::kToolBox, ids::kMinimise, ids::kExit})
            m_Buttons.push_back(Add<CVxSkinButton>(id));
        for (int i = 0; i < ids::kSkinButtonCount; ++i) {
            auto* b = Add<CVxSkinButton>(ids::kFirstSkinButton + i);
            b->hide();
            m_Buttons.push_back(b);
        }
        m_pLogo = new CTransStatic(this);
        const QImage logo = LoadBuiltInBitmap(ids::kBmpLogo);
        m_pLogo->SetBitmap(logo);
        // Placed at a fixed spot and sized to its bitmap.
        m_pLogo->setGeometry(6, 3, logo.width(), logo.height());

        // Has five columns, matching the five strings of each row that FillSampleRows adds.
        m_pList->setColumnCount(5);
        m_pList->setHeaderLabels({"ID", "Resolution", "StartTime", "Length", "Estimate Size"});
        m_pList->SetHeaderGradient(0xaca0a0, 0x646060);
        m_pList->SetHeaderOwnerDraw();
        m_pGrid->setColumnCount(2);
        m_pGrid->setHorizontalHeaderLabels({"Date", "Time"});
        m_pGrid->SetHeaderGradient(0x806060, 0x202020);
        m_pGrid->SetHeaderEdgeColours(0x606060, 0x000000);
        m_pGrid->SetFixedTextColour(0xffffff);
        m_pGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        m_pPosition->setPixmap(QPixmap::fromImage(LoadBuiltInBitmap(342)));
        m_pVolume->setPixmap(QPixmap::fromImage(LoadBuiltInBitmap(191)));
        CMainWindowLink::s_pMainWindow = this;
    }
    ~TestMainWindow() override {
        // Clears the link only if it still points here, so a window published later is left in
        // place.
        if (CMainWindowLink::s_pMainWindow == this) CMainWindowLink::s_pMainWindow = nullptr;
    }

    QWidget* MainWidget() override { return this; }
    // Only the normal bitmap id is used; the second channel id is ignored.
    void SetPositionSliderChannel(int normal, int) override {
        m_pPosition->setPixmap(QPixmap::fromImage(LoadBuiltInBitmap(normal)));
    }
    void UpdatePlayButton() override {
        // Shows the play bitmap while paused and the pause bitmap otherwise; does nothing if the
        // control with that id is not a CVxSkinButton.
        if (auto* play = dynamic_cast<CVxSkinButton*>(FindCtrl(this, ids::kPlayPause)))
            play->LoadSkin(m_bPaused ? ids::kBmpPlay : ids::kBmpPause);
    }
    void OnViewSmall() override { SetView(kViewSmall); }
    void OnViewLarge() override { SetView(kViewLarge); }
    void SetView(int view) {
        m_nViewSize = view;
        m_Layout.Relayout(true);
    }

    void OpenGSensor(bool floating) {
        // Destroys any earlier G-sensor window, then registers the new one before relayout so the
        // layout can place it.
        m_pGSensor = std::make_unique<CGSensor>(this);
        m_pGSensor->SetBackgroundColor(g_uiSet.m_crGSensor);
        m_Windows.Register(ids::kGSensorWindow, m_pGSensor.get());
        m_Layout.m_GSensor.SetFloatingFlag(0);
        m_Layout.m_GSensor.SetInLayout(1);
        m_Layout.Relayout(true);
        // A floating request is ignored in the large view: the strip then stays docked in the
        // layout.
        if (floating && m_nViewSize != kViewLarge) {
            m_Layout.m_GSensor.SetFloating(m_Windows.Find(ids::kGSensorWindow), 1);
            m_Layout.Relayout(false);
        }
    }
    void CloseGSensor() {
        // Unregistered before it is destroyed, so the registry is not left pointing at a deleted
        // widget.
        m_Windows.Register(ids::kGSensorWindow, nullptr);
        m_pGSensor.reset();
        m_Layout.m_GSensor.SetInLayout(0);
        m_Layout.Relayout(true);
    }
    void OpenMap() {
        // A second call replaces and destroys the previous panel.
        m_pMap = std::make_unique<MapPanel>();
        m_pMap->resize(280, 280);
        m_Windows.Register(ids::kMapWindow, m_pMap.get());
        m_Layout.m_Map.SetInLayout(1);
        m_Layout.Relayout(true);
    }

    // Sample rows so the lists look as they do with a card open.
    void FillSampleRows() {
        const char* rows[][5] = {
            {"1", "1280x720", "2024/05/14 08:12:05", "00:05:00", "640 MB"},
            {"2", "1280x720", "2024/05/14 08:17:05", "00:05:00", "640 MB"},
            {"3", "1280x720", "2024/05/14 17:40:51", "00:03:12", "410 MB"},
            {"4", "640x480", "2024/05/15 07:55:30", "00:05:00", "320 MB"},
            {"5", "640x480", "2024/05/15 08:00:30", "00:01:47", "114 MB"},
        };
        for (auto& r : rows) {
            // The list takes ownership of each item; the unchecked state in column 0 gives every
            // row a tick box.
            auto* item = new QTreeWidgetItem(m_pList, QStringList{r[0], r[1], r[2], r[3], r[4]});
            item->setCheckState(0, Qt::Unchecked);
        }
        m_pGrid->setRowCount(5);
        for (int i = 0; i < 5; ++i) {
            QString start = QString::fromLatin1(rows[i][2]);
            m_pGrid->setItem(i, 0, new QTableWidgetItem(start.left(10)));
            // Splits the start time at the space. For example, "2024/05/14 08:12:05" gives
            // "2024/05/14" in the Date column and "08:12:05" in the Time column.
            m_pGrid->setItem(i, 1, new QTableWidgetItem(start.mid(11)));
        }
    }

    CObjLayout m_Layout{&g_uiSet, this};
    CWidgetLayoutWindows m_Windows;
    CColorCStatic* m_pDisplay = nullptr;
    CTextProgressCtrl* m_pProgress = nullptr;
    QLabel* m_pPosition = nullptr;
    QLabel* m_pVolume = nullptr;
    QLabel* m_pSpeaker = nullptr;
    CColorListCtrl* m_pList = nullptr;
    CGridCtrl* m_pGrid = nullptr;
    CTransStatic* m_pLogo = nullptr;
    std::vector<CVxSkinButton*> m_Buttons;
    std::unique_ptr<GSensorStrip> m_pGSensor;
    std::unique_ptr<MapPanel> m_pMap;

private:
    template <class T>
    T* Add(int id) {
        // Parented to this window, which deletes it; the id lets FindCtrl and the layout find it.
        auto* w = new T(this);
        SetCtrlId(w, id);
        return w;
    }
};

}  // namespace test_ui
