#pragma once
// The map window (dialog 165, "Google Map"): a browser showing one of the program's two map
// pages, which draws the GPS track of the current list row, the part already driven and a
// marker at the car. The host writes its values into the page's hidden inputs and calls the
// page's "Createline"; the page calls the host's methods through a web channel and gets their
// answers by callback. The main window creates, docks, floats and removes the window; the
// window only tells its owner when the user wants it closed or docked.

#include <QDialog>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/ZT.h"
#include "ui/CtrlIds.h"
#include "platform/MessageTarget.h"

class MapWebPage;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;

// One entry of the main window's group table as the map reads it; its index is the file's
// position in the play list.
struct GpsRowEntry {
    int32_t row = 0;
    uint32_t frames = 0;
};

// What the map window reads of the main window for the track of the current row.
struct GpsRowInput {
    std::vector<GpsRowEntry> entries;  // the table from index 0 up to the last used entry
    int32_t curGroup = -1;             // the selected row
    int32_t curEntry = 0;              // the current recording, 1-based; 0 none
    void* player = nullptr;
};

// The values written into the page, in the order they are written; each goes to the hidden
// input of the same id (a page without that input skips it).
struct GoogleMapValues {
    int32_t map_valid = 1;
    double map_x = 0;
    double map_y = 0;
    double map_direction = 0;
    uint32_t map_jpg_num = 0;
    QString map_status = QStringLiteral("init");
    double map_speed = 0;
    int32_t map_showInfo = 0;
    uint32_t m_language = 0;
    double start_lat = 0;
    double start_lng = 0;
    int32_t flag_draw = 1;
    int32_t m_recMidindx = 0;
};

// The object the page reaches through the web channel: the host's six methods and the tile
// server, nothing else of the window.
class GoogleMapHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString tileUrl READ TileUrl CONSTANT)
    Q_PROPERTY(QString tileAttribution READ TileAttribution CONSTANT)

public:
    explicit GoogleMapHost(class CGoogleMapDlg* dlg);
    QString TileUrl() const;
    QString TileAttribution() const;

    Q_INVOKABLE QString JS2C_GetData();
    Q_INVOKABLE QVariantList JS2C_GetDataList();
    Q_INVOKABLE QVariantList JS2C_GetGPSData();
    Q_INVOKABLE QString JS2C_GetJpgNum();
    Q_INVOKABLE QString JS2C_GetrecMidindx();
    Q_INVOKABLE void DebugView(const QString& text);

private:
    class CGoogleMapDlg* m_pDlg;
};

class CGoogleMapDlg : public QDialog {
public:
    static constexpr int kDialogId = ids::kMapDialog;
    static constexpr int kPageOnline = 167;
    static constexpr int kPageAlternative = 243;

    // `mapSelect` 0 chooses the online page, anything else the alternative page. `ownerTarget`
    // receives WM_UI_MAP_CLOSE and WM_UI_DOCK_TOGGLE and must outlive the window; `rows` gives
    // the current row whenever the track or the driven part is needed.
    CGoogleMapDlg(QWidget* parent, int unused, int mapSelect, platform::MessageTarget* ownerTarget,
                  std::function<GpsRowInput()> rows);
    ~CGoogleMapDlg() override;

    // Makes the browser and loads the page; all values are written once it has loaded.
    bool OnInitDialog();

    void SetStatusReady();
    void SetStatusPause();
    void SetStatusStop();
    void SetStatusSetMark();
    void UpdateGps(const _GpsValEntry& record, int showInfo);
    // Calls the page's function of that name; only "Createline" is ever called.
    void InvokeScript(const QString& name);

    QString JS2C_GetData() const;
    QVariantList JS2C_GetDataList() const;
    QVariantList JS2C_GetGPSData();
    QString JS2C_GetJpgNum() const;
    QString JS2C_GetrecMidindx();
    void DebugView(const QString& text) const {}

    // Asked when the page has left its own address: the owner closes and reopens the window.
    void SetReopenRequest(std::function<void()> reopen) { m_fnReopen = std::move(reopen); }

    int PageResource() const { return m_nPageResource; }
    const GoogleMapValues& Values() const { return m_Values; }
    bool PageLoaded() const { return m_bPageLoaded; }
    MapWebPage* Page() const { return m_pPage; }
    QWebEngineView* View() const { return m_pView; }
    int FirstEntry() const { return m_nFirstEntry; }
    int EntryCount() const { return m_nEntryCount; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    // Escape asks the owner to close the window, as its close box does.
    void reject() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void WriteValues();
    void OnLoadFinished(bool ok);
    void SendToOwner(uint32_t message, uintptr_t wParam);
    // Frames of the row's recordings before the current one (none when `midIndex` < 2).
    uint32_t FramesBefore(const GpsRowInput& rows, int32_t midIndex) const;
    // `m_nCurEntry` minus the row's first entry, kept within 0 .. entries + 1.
    int32_t MidIndex(const GpsRowInput& rows) const;

    // The page the map number chose at construction.
    int m_nPageResource = kPageOnline;
    platform::MessageTarget* m_pOwnerTarget = nullptr;
    std::function<GpsRowInput()> m_fnRows;
    std::function<void()> m_fnReopen;
    GoogleMapValues m_Values;
    int32_t m_nFirstEntry = -1;
    int32_t m_nEntryCount = 0;
    bool m_bPageLoaded = false;
    bool m_bPageStarted = false;
    QWebEngineProfile* m_pProfile = nullptr;
    MapWebPage* m_pPage = nullptr;
    QWebEngineView* m_pView = nullptr;
    QWebChannel* m_pChannel = nullptr;
    GoogleMapHost* m_pHost = nullptr;
};
