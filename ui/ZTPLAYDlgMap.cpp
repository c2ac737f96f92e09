// The main window: the map window and the GPS panel.

#include "ui/ZTPLAYDlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "engine/ZT.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GoogleMapDlgWeb.h"
#include "ui/SkinBitmap.h"
#include "ui/UiSet.h"
#include "ui/UiText.h"

namespace {

constexpr unsigned kStrWarning = 147;
constexpr unsigned kStrMapLinkFailure = 157;
constexpr unsigned kStrNetworkNotConnected = 329;
constexpr unsigned kStrSpeedLabel = 339;
constexpr int kBmpFix = 200;
constexpr int kBmpNoFix = 201;
constexpr int kBmpFirstHeading = 248;
// The compass's picture before the first record: south.
constexpr int kHeadingAtStart = 4;
constexpr int kShowHide = 0;

constexpr COLORREF kGpsFixColour = 0x0080FF;
constexpr COLORREF kGpsNoFixColour = 0x404040;
constexpr COLORREF kGpsLabelColour = 0xFFFFFF;
constexpr double kKmhToMph = 0.6214;
constexpr int kSpeedLabelWidth = 60;
constexpr int kGpsTextHeight = 16;

// The compass sector of a direction in degrees: 0 N, 1 NE, ... 7 NW, each 45 degrees wide and
// centred on its heading; anything that is not a number points north.
int HeadingIndex(double degrees) {
    double d = std::fmod(degrees, 360.0);
    if (std::isnan(d)) return 0;
    if (d < 0) d += 360.0;
    return static_cast<int>(std::floor((d + 22.5) / 45.0)) % 8;
}

QLabel* MakeBitmapStatic(QWidget* parent, const QPixmap& bitmap) {
    auto* label = new QLabel(parent);
    label->setPixmap(bitmap);
    label->setAlignment(Qt::AlignCenter);
    label->hide();
    return label;
}

void Warn(QWidget* parent, unsigned text) {
    QMessageBox box(QMessageBox::Warning, UiText(kStrWarning), UiText(text), QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

void CZTPLAYDlg::CreateGpsLabels() {
    // 8 points at 96 dpi.
    m_GpsFont = QFont(QStringLiteral("Arial"));
    m_GpsFont.setPixelSize(11);
    m_GpsFont.setWeight(QFont::Normal);
    // The two values the panel moves, taken from the record as built in so a second window of
    // the same process places its panel alike.
    g_uiSet.m_rcGpsIcon.x = kBuiltInUiSet.m_rcGpsIcon.x + 30;
    const UI_SET_BOX icon = g_uiSet.m_rcGpsIcon;
    m_pFixIcon = MakeBitmapStatic(this, QPixmap::fromImage(LoadBuiltInBitmap(kBmpFix)));
    m_pNoFixIcon = MakeBitmapStatic(this, QPixmap::fromImage(LoadBuiltInBitmap(kBmpNoFix)));
    m_pFixIcon->setGeometry(icon.x, icon.y, icon.width, icon.height);
    m_pNoFixIcon->setGeometry(icon.x, icon.y, icon.width, icon.height);

    m_pSpeedLabel = new QLabel(this);
    m_pSpeedLabel->hide();
    for (CInfoText* t : {&m_LonText, &m_LatText, &m_SpeedText}) {
        t->SetParent(this);
        t->SetColour(kGpsNoFixColour);
    }
    m_pSpeedLabel->setFont(m_GpsFont);
    // The label stands at the left of its box in every language: a right-to-left text would
    // otherwise be aligned to the box's right edge, against the speed value.
    m_pSpeedLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter | Qt::AlignAbsolute);
    QPalette palette = m_pSpeedLabel->palette();
    palette.setColor(QPalette::WindowText, ToQColor(kGpsLabelColour));
    m_pSpeedLabel->setPalette(palette);

    const int l = icon.x + icon.width - 20;
    m_LonText.SetRect(l + 30, 20, 70, 16);
    m_LatText.SetRect(l + 110, 20, 70, 16);
    m_SpeedText.SetRect(l + 250, 20, 70, 16);
    for (int id : {ids::kSpeedUnitKmh, ids::kSpeedUnitMph}) {
        UI_SET_POS& pos = g_uiSet.m_ptSkinButtons[id - ids::kFirstSkinButton];
        pos.x = l + 300;
        if (QWidget* b = FindCtrl(this, id)) b->setGeometry(pos.x, pos.y, 120, 14);
        m_Layout.UnitButtonSum(id) = pos.x + pos.y;
    }
    SetSpeedLabelText();
    m_bMph = 0;
    m_nGpsPanelShow = 0;
    m_bGpsFix = 0;
    _GpsValEntry zero{};
    ShowGpsInfo(&zero);
}

void CZTPLAYDlg::SetSpeedLabelText() {
    if (!m_pSpeedLabel) return;
    const QString text = UiText(kStrSpeedLabel);
    m_pSpeedLabel->setText(text);
    // The label's box is 60 pixels wide and ends where the speed value's begins. A text that
    // needs more, with a space clear of the value, takes the free room on its left, up to the
    // end of the latitude's box.
    const QFontMetrics metrics(m_GpsFont);
    const int right = m_SpeedText.GetLeft();
    const int latitudeEnd = m_LatText.Rect().x() + m_LatText.Rect().width();
    const int need = metrics.horizontalAdvance(text) + metrics.horizontalAdvance(QLatin1Char(' '));
    const int left = std::max(latitudeEnd, std::min(right - kSpeedLabelWidth, right - need));
    m_pSpeedLabel->setGeometry(left, m_SpeedText.GetTop(), right - left, kGpsTextHeight);
}

void CZTPLAYDlg::CreateHeadingIcon() {
    g_uiSet.m_rcHeadingIcon.y = kBuiltInUiSet.m_rcHeadingIcon.y - 1;
    const UI_SET_BOX box = g_uiSet.m_rcHeadingIcon;
    for (int i = 0; i < 8; ++i) m_hHeadingBmp[i] = QPixmap::fromImage(LoadBuiltInBitmap(kBmpFirstHeading + i));
    m_pHeadingIcon = MakeBitmapStatic(this, m_hHeadingBmp[kHeadingAtStart]);
    m_pHeadingIcon->setGeometry(box.x, box.y, box.width, box.height);
}

void CZTPLAYDlg::ShowGpsPanel(int show) {
    QWidget* kmh = FindCtrl(this, ids::kSpeedUnitKmh);
    QWidget* mph = FindCtrl(this, ids::kSpeedUnitMph);
    if (show != m_nGpsPanelShow) {
        const bool on = show != 0;
        if (m_pSpeedLabel) m_pSpeedLabel->setVisible(on);
        m_LonText.Show(on);
        m_LatText.Show(on);
        m_SpeedText.Show(on);
        if (m_pHeadingIcon) m_pHeadingIcon->setVisible(on);
        if (kmh) kmh->setVisible(on && m_bMph == 0);
        if (mph) mph->setVisible(on && m_bMph != 0);
        m_nGpsPanelShow = show;
        m_bShowInfo = show;
    }
    if (show != 0) {
        SetGpsFixIcon(false);
        if (m_pFixIcon) m_pFixIcon->hide();
        if (m_pNoFixIcon) m_pNoFixIcon->show();
    } else {
        if (m_pFixIcon) m_pFixIcon->hide();
        if (m_pNoFixIcon) m_pNoFixIcon->hide();
        if (kmh) kmh->hide();
        if (mph) mph->hide();
    }
}

void CZTPLAYDlg::SetGpsFixIcon(bool fix) {
    if (m_nGpsPanelShow == 0 || !m_pFixIcon || !m_pNoFixIcon) return;
    if (fix == (m_bGpsFix != 0)) return;
    m_pFixIcon->setVisible(fix);
    m_pNoFixIcon->setVisible(!fix);
    for (CInfoText* t : {&m_LonText, &m_LatText, &m_SpeedText}) {
        t->SetColour(fix ? kGpsFixColour : kGpsNoFixColour);
        t->SetText(t->Text());
    }
    m_bGpsFix = fix ? 1 : 0;
}

void CZTPLAYDlg::ShowGpsInfo(const _GpsValEntry* r) {
    // Numbers as the C library writes them, whatever the user's locale.
    const auto format = [](double v, const char* suffix) {
        return QString::asprintf("%.4f %s", v, suffix);
    };
    if (r->longitude == 0) {
        m_LonText.SetColour(kGpsNoFixColour);
        m_LonText.SetText(QStringLiteral("-"));
    } else {
        SetGpsFixIcon(true);
        m_LonText.SetText(format(r->longitude, r->longitude > 0 ? "E      " : "W      "));
    }
    if (r->latitude == 0) {
        m_LatText.SetColour(kGpsNoFixColour);
        m_LatText.SetText(QStringLiteral("-"));
    } else {
        SetGpsFixIcon(true);
        m_LatText.SetText(format(r->latitude, r->latitude > 0 ? "N        " : "S        "));
    }
    if (r->speed == 0 && r->longitude == 0 && r->latitude == 0) {
        SetGpsFixIcon(false);
        m_SpeedText.SetText(QStringLiteral("    -    "));
        m_dShownSpeed = std::nullopt;
    } else {
        SetGpsFixIcon(true);
        ShowSpeedFigure(r->speed);
    }
}

void CZTPLAYDlg::ShowNoRecording() {
    _GpsValEntry none{};
    ShowGpsInfo(&none);
    if (m_pHeadingIcon && !m_hHeadingBmp[kHeadingAtStart].isNull())
        m_pHeadingIcon->setPixmap(m_hHeadingBmp[kHeadingAtStart]);
    // With the group table empty the page finds no track: it shows no car.
    RedrawMapTrack(true);
}

void CZTPLAYDlg::ShowSpeedFigure(double kmh) {
    m_dShownSpeed = kmh;
    const double speed = m_bMph == 1 ? kmh * kKmhToMph : kmh;
    m_SpeedText.SetText(QString::asprintf("%3.1f                   ", speed));
}

void CZTPLAYDlg::DrawGpsTexts() {
    if (m_bShowInfo == 0) return;
    QPainter p(this);
    p.setFont(m_GpsFont);
    p.setBackgroundMode(Qt::OpaqueMode);
    p.setBackground(Qt::black);
    const QFontMetrics metrics(m_GpsFont);
    for (const CInfoText* t : {&m_LonText, &m_LatText, &m_SpeedText}) {
        if (!t->IsVisible()) continue;
        p.setPen(ToQColor(t->Colour()));
        p.drawText(QPoint(t->GetLeft(), t->GetTop() + metrics.ascent()), t->Text());
    }
}

void CZTPLAYDlg::OnGpsData(const platform::Message& msg) {
    // The record is the message's own payload: it is freed with the message on every path.
    const auto* record = msg.Payload<_GpsValEntry>();
    if (!record) return;
    if (m_bShowInfo != 0) {
        _GpsValEntry shown = *record;
        if (shown.valid == 0) shown.latitude = shown.longitude = shown.speed = 0;
        ShowGpsInfo(&shown);
        if (m_pHeadingIcon && !m_hHeadingBmp[0].isNull())
            m_pHeadingIcon->setPixmap(m_hHeadingBmp[HeadingIndex(record->direction)]);
    }
    if (!m_pMapDlg) return;
    if (!CheckMapNet(MapNet::kConnected)) {
        ShowGoogleMap(kShowHide, 0);
        Warn(this, kStrNetworkNotConnected);
        return;
    }
    m_pMapDlg->UpdateGps(*record, m_bShowInfo);
}

void CZTPLAYDlg::OnSpeedMph() {
    if (m_bMph != 0) return;
    m_bMph = 1;
    if (QWidget* b = FindCtrl(this, ids::kSpeedUnitKmh)) b->hide();
    if (QWidget* b = FindCtrl(this, ids::kSpeedUnitMph)) b->show();
    // Paused or stopped no record comes to show the new unit: the figure shown changes now.
    if (m_dShownSpeed) ShowSpeedFigure(*m_dShownSpeed);
}

void CZTPLAYDlg::OnSpeedKmh() {
    if (m_bMph != 1) return;
    m_bMph = 0;
    if (QWidget* b = FindCtrl(this, ids::kSpeedUnitKmh)) b->show();
    if (QWidget* b = FindCtrl(this, ids::kSpeedUnitMph)) b->hide();
    if (m_dShownSpeed) ShowSpeedFigure(*m_dShownSpeed);
}

void CZTPLAYDlg::RedrawMapTrack(bool ready) {
    CGoogleMapDlg* map = MapWindow();
    if (!map) return;
    if (ready) map->SetStatusReady();
    map->InvokeScript(QStringLiteral("Createline"));
}

GpsRowInput CZTPLAYDlg::MapRowInput() const {
    GpsRowInput rows;
    for (int i = 0; i <= m_nLastEntry && i < static_cast<int>(m_pGroupTable.size()); ++i)
        rows.entries.push_back({m_pGroupTable[i].row, m_pGroupTable[i].frames});
    rows.curGroup = m_nCurGroup;
    rows.curEntry = m_nCurEntry;
    rows.player = m_pPlayer;
    return rows;
}

void CZTPLAYDlg::ShowGoogleMap(int command, int x) {
    if (command == kShowCreate) {
        m_bShowInfo = m_bShowInfo == 0 ? 1 : 0;
        if (m_bShowInfo == 0) {
            ShowGpsPanel(kShowHide);
            return;
        }
        ShowGpsPanel(kShowCreate);
        if (!CheckMapNet(MapNet::kConnected)) {
            Warn(this, kStrNetworkNotConnected);
            return;
        }
        if (!CheckMapNet(MapNet::kHomeReachable)) {
            Warn(this, kStrMapLinkFailure);
            return;
        }
        if (!m_pMapDlg) {
            auto* map = new CGoogleMapDlg(this, x, m_nMapSelect, m_pTarget.get(), [this] { return MapRowInput(); });
            map->OnInitDialog();
            // A page that has left its address is replaced by a new window, after the record
            // that found it has been handled.
            map->SetReopenRequest([this] {
                ShowGoogleMap(kShowHide, 0);
                ShowGoogleMap(kShowCreate, 1);
            });
            m_pMapDlg = map;
            m_Windows.Register(ids::kMapWindow, map);
        }
        m_Layout.m_Map.SetInLayout(1);
        m_Layout.Relayout(true);
        m_pMapDlg->show();
        return;
    }
    if (!m_pMapDlg) return;
    m_bShowInfo = 0;
    CGoogleMapDlg* map = m_pMapDlg.data();
    map->hide();
    ShowGpsPanel(kShowHide);
    m_Windows.Register(ids::kMapWindow, nullptr);
    m_pMapDlg = nullptr;
    // The window may be inside its own close handler: it goes once that has returned.
    map->deleteLater();
    m_Layout.m_Map.SetInLayout(0);
    m_Layout.Relayout(true);
}

void CZTPLAYDlg::OnGoogleMap() {
    if (!m_pMapDlg) ShowGoogleMap(kShowCreate, 1);
    else ShowGoogleMap(kShowHide, 0);
    UpdateFileFocus();
}

void CZTPLAYDlg::OnMapClosed() {
    if (!m_pMapDlg) return;
    ShowGoogleMap(kShowHide, m_bShowInfo);
    m_Layout.Relayout(true);
}

void CZTPLAYDlg::SetMapSelect(int page) {
    if (page == m_nMapSelect) return;
    m_nMapSelect = page;
    if (!m_pMapDlg) return;
    ShowGoogleMap(kShowHide, 0);
    UpdateFileFocus();
    ShowGoogleMap(kShowCreate, 1);
    UpdateFileFocus();
}

void CZTPLAYDlg::OnMapRefresh() {
    if (!m_pMapDlg) return;
    m_pMapDlg->hide();
    m_pMapDlg->show();
}
