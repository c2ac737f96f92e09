/*
 * Hosts a web page that shows a map of the GPS track and keeps it fed with position values.
 * OnInitDialog builds a private browser profile, the page, a web channel carrying a GoogleMapHost,
 * and the view. Once the page's own address has loaded, WriteValues writes every value into its
 * inputs and calls its initialize once. Owner calls such as UpdateGps and the status setters
 * change m_Values and write them again, while the page calls back through GoogleMapHost.
 * JS2C_GetGPSData fixes the row's first entry and count, which MidIndex, FramesBefore and
 * UpdateGps then use, and close and dock requests go to the owner as messages.
 */
#include "ui/GoogleMapDlg.h"

#include <QCloseEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>

#include "engine/ZT.h"
#include "ui/GoogleMapDlgGpsGroup.h"
#include "ui/GoogleMapDlgWeb.h"
#include "ui/Settings.h"
#include "ui/lang/UserDefaultLanguage.h"

// Q_INIT_RESOURCE is kept in a global-scope function because the macro cannot be used inside a
// namespace; it registers the map resources that PageUrl's qrc: addresses need.
static void InitMapResources() { Q_INIT_RESOURCE(map); }

namespace {

// The dialog's size in pixels at 96 dpi (316 x 185 dialog units).
constexpr int kDialogWidth = 474;
constexpr int kDialogHeight = 301;

// These words are written to map_status; UpdateGps compares against the set-mark word to turn it
// back into ready.
const char* const kStatusReady = "ready";
const char* const kStatusPause = "pause";
const char* const kStatusStop = "stop";
const char* const kStatusSetMark = "setmark";
const char* const kStatusRunning = "running";

// Only kPageOnline picks the online page; any other number gives the alternative page.
QUrl PageUrl(int resource) {
    return QUrl(resource == CGoogleMapDlg::kPageOnline ? QStringLiteral("qrc:/map/map_online.html")
                                                       : QStringLiteral("qrc:/map/map_alternative.html"));
}

}  // namespace

// The host has no Qt parent, and the dialog deletes it. Each method forwards to the dialog, so the
// page reaches nothing else of it.
GoogleMapHost::GoogleMapHost(CGoogleMapDlg* dlg) : QObject(nullptr), m_pDlg(dlg) {}
QString GoogleMapHost::TileUrl() const { return MapTiles().urlTemplate; }
QString GoogleMapHost::TileAttribution() const { return MapTiles().attribution; }
QString GoogleMapHost::JS2C_GetData() { return m_pDlg->JS2C_GetData(); }
QVariantList GoogleMapHost::JS2C_GetDataList() { return m_pDlg->JS2C_GetDataList(); }
QVariantList GoogleMapHost::JS2C_GetGPSData() { return m_pDlg->JS2C_GetGPSData(); }
QString GoogleMapHost::JS2C_GetJpgNum() { return m_pDlg->JS2C_GetJpgNum(); }
QString GoogleMapHost::JS2C_GetrecMidindx() { return m_pDlg->JS2C_GetrecMidindx(); }
void GoogleMapHost::DebugView(const QString& text) { m_pDlg->DebugView(text); }

// The int after parent is ignored. The page choice also picks the map's start coordinates, and the
// info setting is read once, giving 0 when absent.
CGoogleMapDlg::CGoogleMapDlg(QWidget* parent, int, int mapSelect, platform::MessageTarget* ownerTarget,
                             std::function<GpsRowInput()> rows)
    : QDialog(parent),
      m_nPageResource(mapSelect == 0 ? kPageOnline : kPageAlternative),
      m_pOwnerTarget(ownerTarget),
      m_fnRows(std::move(rows)) {
    m_Values.map_showInfo = settings::ReadInt(settings::kGoogleMap, settings::kShowInfo, 0);
    // Linux has one default language, the user's.
    m_Values.m_language = GetUserDefaultLangID();
    if (m_nPageResource == kPageOnline) {
        m_Values.start_lat = 25.051871;
        m_Values.start_lng = 121.528403;
    } else {
        m_Values.start_lat = 22.541327324575;
        m_Values.start_lng = 113.93383441936;
    }
    setWindowTitle(QStringLiteral("Google Map"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    resize(kDialogWidth, kDialogHeight);
}

CGoogleMapDlg::~CGoogleMapDlg() {
    // The page goes before its profile, and the channel's object after the page.
    delete m_pView;
    delete m_pPage;
    delete m_pChannel;
    delete m_pHost;
    delete m_pProfile;
}

// A second call does nothing once the view exists. The channel is set on the page before the load,
// so the page can reach mapHost as soon as its script runs.
bool CGoogleMapDlg::OnInitDialog() {
    if (m_pView) return true;
    InitMapResources();
    // A profile of its own that keeps nothing on disk, so the request guard sees only this page.
    m_pProfile = new QWebEngineProfile();
    m_pProfile->setUrlRequestInterceptor(new MapRequestGuard(m_pProfile));
    m_pProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_pProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // The page is made on this profile, so its requests pass the guard installed above.
    m_pPage = new MapWebPage(m_pProfile, PageUrl(m_nPageResource), nullptr);
    QWebEngineSettings* s = m_pPage->settings();
    // The page may not read local files, open windows or run plugins.
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    m_pHost = new GoogleMapHost(this);
    m_pChannel = new QWebChannel();
    m_pChannel->registerObject(QStringLiteral("mapHost"), m_pHost);
    m_pPage->setWebChannel(m_pChannel);
    m_pView = new QWebEngineView(this);
    m_pView->setPage(m_pPage);
    m_pView->setContextMenuPolicy(Qt::NoContextMenu);
    // Watches the view for children it adds, so double-clicks on the browser's inner widgets are
    // seen too.
    m_pView->installEventFilter(this);
    m_pView->setGeometry(rect());
    m_pView->show();
    // Clearing the flag at each load start keeps WriteValues and InvokeScript silent until the new
    // load finishes.
    connect(m_pPage, &QWebEnginePage::loadStarted, this, [this] { m_bPageLoaded = false; });
    connect(m_pPage, &QWebEnginePage::loadFinished, this, [this](bool ok) { OnLoadFinished(ok); });
    m_pPage->load(m_pPage->OwnPage());
    return true;
}

void CGoogleMapDlg::OnLoadFinished(bool ok) {
    // A failed load, or one that ended at another address, leaves the page unloaded. Clearing
    // m_bPageStarted lets the first write after this load call initialize again.
    if (!ok || m_pPage->url() != m_pPage->OwnPage()) return;
    m_bPageLoaded = true;
    m_bPageStarted = false;
    WriteValues();
}

void CGoogleMapDlg::WriteValues() {
    if (!m_bPageLoaded) return;
    const GoogleMapValues& v = m_Values;
    // JSON carries the numbers in C notation and the status word escaped.
    QJsonObject values;
    values.insert(QStringLiteral("map_valid"), v.map_valid);
    values.insert(QStringLiteral("map_x"), v.map_x);
    values.insert(QStringLiteral("map_y"), v.map_y);
    values.insert(QStringLiteral("map_direction"), v.map_direction);
    values.insert(QStringLiteral("map_jpg_num"), static_cast<qint64>(v.map_jpg_num));
    values.insert(QStringLiteral("map_status"), v.map_status);
    values.insert(QStringLiteral("map_speed"), v.map_speed);
    values.insert(QStringLiteral("map_showInfo"), v.map_showInfo);
    values.insert(QStringLiteral("m_language"), static_cast<qint64>(v.m_language));
    values.insert(QStringLiteral("start_lat"), v.start_lat);
    values.insert(QStringLiteral("start_lng"), v.start_lng);
    values.insert(QStringLiteral("flag_draw"), v.flag_draw);
    values.insert(QStringLiteral("m_recMidindx"), v.m_recMidindx);
    // The script sets the value of each element whose id matches a key, and keys without an
    // element are skipped. Running it in ApplicationWorld keeps it apart from the page's own
    // script variables while it shares the document.
    const QString script =
        QStringLiteral("(function(v){for(var k in v){var e=document.getElementById(k);if(e)e.value=String(v[k]);}})(%1);")
            .arg(QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)));
    // The callback may run after the dialog is gone; the QPointer then makes it do nothing.
    QPointer<CGoogleMapDlg> self(this);
    m_pPage->runJavaScript(script, QWebEngineScript::ApplicationWorld, [self](const QVariant&) {
        // The page starts once it has its first values.
        if (!self || self->m_bPageStarted || !self->m_bPageLoaded) return;
        self->m_bPageStarted = true;
        // initialize runs in the page's own world, where its functions live. It runs only once per
        // load, because m_bPageStarted is set before the call.
        self->m_pPage->runJavaScript(QStringLiteral("if (typeof initialize === 'function') initialize();"),
                                     QWebEngineScript::MainWorld);
    });
}

void CGoogleMapDlg::SetStatusReady() {
    // Ready clears the position and marks it valid before writing.
    m_Values.map_x = m_Values.map_y = m_Values.map_speed = m_Values.map_direction = 0;
    m_Values.map_valid = 1;
    m_Values.map_status = QString::fromLatin1(kStatusReady);
    WriteValues();
}

void CGoogleMapDlg::SetStatusPause() {
    m_Values.map_status = QString::fromLatin1(kStatusPause);
    WriteValues();
}

void CGoogleMapDlg::SetStatusStop() {
    m_Values.map_status = QString::fromLatin1(kStatusStop);
    WriteValues();
}

void CGoogleMapDlg::SetStatusSetMark() {
    m_Values.map_status = QString::fromLatin1(kStatusSetMark);
    WriteValues();
}

int32_t CGoogleMapDlg::MidIndex(const GpsRowInput& rows) const {
    // A current recording past the row has the whole row before it.
    if (m_nFirstEntry < 0) return 0;
    // Example: first entry 4 and current recording 6 give 2. With 3 entries, current 10 gives 6,
    // limited to 4; current 2 gives -2, raised to 0.
    return std::clamp(rows.curEntry - m_nFirstEntry, 0, m_nEntryCount + 1);
}

uint32_t CGoogleMapDlg::FramesBefore(const GpsRowInput& rows, int32_t midIndex) const {
    uint32_t frames = 0;
    if (m_nFirstEntry < 0) return 0;
    // Stops at the row's last entry or the table's end, whichever comes first.
    const size_t last = std::min(rows.entries.size(), static_cast<size_t>(m_nFirstEntry) + m_nEntryCount);
    // Sums the first midIndex - 1 entries of the row: midIndex 3 adds entries first and first + 1.
    for (int32_t k = 0; k + 1 < midIndex; ++k) {
        const size_t i = static_cast<size_t>(m_nFirstEntry) + k;
        if (i >= last) break;
        frames += rows.entries[i].frames;
    }
    return frames;
}

void CGoogleMapDlg::UpdateGps(const _GpsValEntry& record, int showInfo) {
    // An empty URL, meaning no page yet, counts as the own page. When navigation has left the own
    // page, the reopen request runs on a zero timer after this call returns, and nothing is
    // written.
    if (m_pPage && !m_pPage->url().isEmpty() && m_pPage->url() != m_pPage->OwnPage()) {
        // The owner replaces this window; it is not removed from inside its own method.
        if (m_fnReopen) QTimer::singleShot(0, this, m_fnReopen);
        return;
    }
    m_Values.map_showInfo = showInfo;
    // An invalid record keeps the last position and frame number; only map_valid drops to 0.
    m_Values.map_valid = record.valid != 0 ? 1 : 0;
    if (record.valid != 0) {
        m_Values.map_x = record.longitude;
        m_Values.map_y = record.latitude;
        m_Values.map_speed = record.speed;
        m_Values.map_direction = record.direction;
        const GpsRowInput rows = m_fnRows ? m_fnRows() : GpsRowInput{};
        if (m_nFirstEntry >= 0 && rows.curEntry >= 0) {
            m_Values.m_recMidindx = MidIndex(rows);
            // The frame number is the frames of earlier recordings in the row plus the key's low
            // 16 bits; without a known row or current recording it is 0.
            m_Values.map_jpg_num = FramesBefore(rows, m_Values.m_recMidindx) + (record.key & 0xFFFF);
        } else {
            m_Values.map_jpg_num = 0;
        }
    }
    // A set mark lasts one update: the next update resets the position to zeros and returns to
    // ready instead of running.
    if (m_Values.map_status == QLatin1String(kStatusSetMark)) {
        m_Values.map_x = m_Values.map_y = m_Values.map_speed = m_Values.map_direction = 0;
        m_Values.map_valid = 1;
        m_Values.map_status = QString::fromLatin1(kStatusReady);
    } else {
        m_Values.map_status = QString::fromLatin1(kStatusRunning);
    }
    WriteValues();
}

void CGoogleMapDlg::InvokeScript(const QString& name) {
    // The one page function the host calls; no other name reaches the page.
    if (name != QLatin1String("Createline") || !m_bPageLoaded) return;
    m_pPage->runJavaScript(QStringLiteral("if (typeof Createline === 'function') Createline('5+Math.sin(9)');"),
                           QWebEngineScript::MainWorld);
}

// Fixed answers for the page's test calls.
QString CGoogleMapDlg::JS2C_GetData() const { return QStringLiteral("test"); }

QVariantList CGoogleMapDlg::JS2C_GetDataList() const {
    return {QStringLiteral("hello"), QStringLiteral("world")};
}

QVariantList CGoogleMapDlg::JS2C_GetGPSData() {
    // Rescans the table on each call for the first entry whose row is the selected one and for how
    // many entries have that row. Later UpdateGps and JS2C_GetrecMidindx calls rely on these.
    m_nFirstEntry = -1;
    m_nEntryCount = 0;
    m_Values.m_recMidindx = 0;
    const GpsRowInput rows = m_fnRows ? m_fnRows() : GpsRowInput{};
    for (size_t i = 0; i < rows.entries.size(); ++i) {
        if (rows.entries[i].row != rows.curGroup) continue;
        if (m_nFirstEntry < 0) m_nFirstEntry = static_cast<int32_t>(i);
        ++m_nEntryCount;
    }
    m_Values.m_recMidindx = MidIndex(rows);
    QVariantList result;
    // Set even when the row has no entries, in which case FramesBefore gives 0.
    m_Values.map_jpg_num = FramesBefore(rows, m_Values.m_recMidindx);
    // An empty list means the row has no track.
    if (m_nEntryCount == 0) return result;

    GpsGroup group(static_cast<size_t>(m_nEntryCount));
    auto* player = static_cast<MediaPlayCtrl*>(rows.player);
    for (int32_t i = 0; i < m_nEntryCount; ++i) {
        const size_t entry = static_cast<size_t>(m_nFirstEntry + i);
        const uint32_t frames = entry < rows.entries.size() ? rows.entries[entry].frames : 0;
        std::vector<_GpsValEntry> points;
        // Each entry's own track goes to slot i, together with its index and frame count.
        KMRL_GetGpsTrack(player, points, m_nFirstEntry + i, 1);
        group.SetSlot(static_cast<size_t>(i), std::move(points), static_cast<uint16_t>(i), frames);
    }
    group.FilterJumps();
    // The list is flat, with latitude, longitude and key for each point, so it holds three values
    // per point.
    for (const _GpsValEntry& p : group.MergeAll()) {
        result << p.latitude << p.longitude << static_cast<uint>(p.key);
    }
    // When a current recording lies in the row, one more value follows the triples: the points of
    // the slots before it.
    if (m_Values.m_recMidindx > 0)
        result << static_cast<uint>(group.PointsBefore(static_cast<size_t>(m_Values.m_recMidindx - 1)));
    return result;
}

// Returns the frame number last computed by UpdateGps or JS2C_GetGPSData.
QString CGoogleMapDlg::JS2C_GetJpgNum() const { return QString::number(m_Values.map_jpg_num); }

QString CGoogleMapDlg::JS2C_GetrecMidindx() {
    const GpsRowInput rows = m_fnRows ? m_fnRows() : GpsRowInput{};
    // Gives -1 when no entry of the row has been found yet.
    m_Values.m_recMidindx = m_nFirstEntry < 0 ? -1 : MidIndex(rows);
    return QString::number(m_Values.m_recMidindx);
}

void CGoogleMapDlg::SendToOwner(uint32_t message, uintptr_t wParam) {
    // Without an owner the request is dropped.
    if (!m_pOwnerTarget) return;
    platform::Message msg;
    msg.message = message;
    msg.wParam = wParam;
    m_pOwnerTarget->Send(std::move(msg));
}

void CGoogleMapDlg::closeEvent(QCloseEvent* e) {
    // Only the owner removes the window.
    e->ignore();
    SendToOwner(WM_UI_MAP_CLOSE, 0);
}

// The base reject is not called, so Escape leaves the dialog open until the owner acts.
void CGoogleMapDlg::reject() { SendToOwner(WM_UI_MAP_CLOSE, 0); }

bool CGoogleMapDlg::eventFilter(QObject* watched, QEvent* e) {
    // The browser's own widgets get the mouse; a double-click anywhere docks or floats.
    if (e->type() == QEvent::ChildAdded) {
        // Each child widget gets the filter as it is added. Its own children get it in turn,
        // because their ChildAdded events pass through this filter as well.
        if (auto* child = static_cast<QChildEvent*>(e)->child(); child && child->isWidgetType())
            child->installEventFilter(this);
    } else if (e->type() == QEvent::MouseButtonDblClick &&
               static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
        // Posted: docking re-parents the browser, which is still handling this click.
        if (m_pOwnerTarget) m_pOwnerTarget->Post(platform::Message{WM_UI_DOCK_TOGGLE, kDialogId, 0, {}});
    }
    // Events are never swallowed here; the base filter decides.
    return QDialog::eventFilter(watched, e);
}

void CGoogleMapDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    // Keeps the view filling the dialog.
    if (m_pView) m_pView->setGeometry(rect());
}
