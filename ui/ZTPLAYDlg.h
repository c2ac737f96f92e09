#pragma once
// The main window: the skinned dialog that holds the video displays, the group list, the time
// grid, the buttons and the job progress bar, owns the engine's source control object and
// player, and keeps the settings file. Engine news arrives as messages on its message target
// and is dispatched by one table; buttons and menu commands go through OnCommand.

#include <QFont>
#include <QPixmap>
#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/MessageTarget.h"
#include "ui/GoogleMapDlg.h"
#include "ui/InfoText.h"
#include "ui/MainWindowLink.h"
#include "ui/ObjLayout.h"
#include "ui/VxSkinDialog.h"
#include "ui/WidgetLayoutWindow.h"

class CColorCStatic;
class CColorListCtrl;
class CGridCtrl;
class CGSensor;
class CTextProgressCtrl;
class CTransStatic;
class CVxSkinButton;
class MediaPlayCtrl;
class QLabel;
struct GSensorData;

namespace platform {
class QtMessageTarget;
}

class CZTPLAYDlg : public CVxSkinDialog, public CMainWindowLink {
public:
    // The command of ShowGSensorWindow and ShowGoogleMap that creates the window.
    static constexpr int kShowCreate = 5;

    explicit CZTPLAYDlg(QWidget* parent = nullptr);
    // Writes the settings file after the window has gone.
    ~CZTPLAYDlg() override;
    CZTPLAYDlg(const CZTPLAYDlg&) = delete;
    CZTPLAYDlg& operator=(const CZTPLAYDlg&) = delete;

    // Runs the start-up sequence, then the dialog until it ends, then the engine's shutdown;
    // gives QDialog::Accepted or Rejected.
    int DoModal();
    // The start-up sequence; true (a failed settings write ends the dialog at once).
    bool OnInitDialog();
    // The engine's shutdown, once, while the window still exists.
    void OnDestroy();

    // Settings file.
    void LoadLanguageId();
    void LoadIniSettings();
    void SaveGoogleMapEnable(int on);
    void SaveGSensorEnable(int on);

    // Commands of buttons and menus.
    void OnCommand(int id);
    void OnSkinButton(int id);
    void OnMinimize();
    void OnExit();
    void OnAbout();
    // UI states 0 start, 2 no source, 3 card open, 7 card job, 10 files open.
    void SetButtonState(int state, int unused = 0);

    // ---- Opening and closing a source (ZTPLAYDlgOpen.cpp) ----
    void OnOpen();
    // Files and folders dropped on the window, in the order given.
    void OnDropFiles(const QStringList& paths);
    void OpenSource(bool dropped);
    void OpenCardSource();
    void OnSourceClosed(uintptr_t wParam, intptr_t lParam);
    // ---- end of opening ----

    // ---- Playback controls (ZTPLAYDlgPlay.cpp) ----
    void OnPlayPause();
    void OnStop();
    void OnFastPlay();
    void OnSlowPlay();
    void OnSnapshot();
    void OnRepeat();
    void OnRotate180();
    void OnPlayListEnd();
    void OnPlayPosition(intptr_t frame);
    void OnPlayDuration(intptr_t frames);
    void OnPlayReset();
    void OnSliderPosChanging(uintptr_t ctrlId, intptr_t position);
    void OnSliderPosChanged(uintptr_t ctrlId, intptr_t position);
    void InitPositionSlider();
    void InitVolumeSlider();
    // ---- end of playback ----

    // ---- Recordings: group table, list and time grid (ZTPLAYDlgList.cpp) ----
    // Fills the group table, the list and the grid from the player's list; the number of
    // recordings listed.
    int FillFileList(const QString& status);
    void SetGridDate() override;
    void OnPlayNext(intptr_t index);
    void ReloadListTexts();
    // ---- end of recordings ----

    // ---- Card jobs (ZTPLAYDlgJobs.cpp) ----
    void OnSave();
    void OnExportKml();
    void OnDelete();
    void OnUnlock();
    void OnRepairVideo();
    void OnJobFinished(uintptr_t wParam, intptr_t lParam);
    intptr_t OnProgressStep(uintptr_t wParam, intptr_t lParam);
    void OnPlayError(uintptr_t wParam, intptr_t lParam);
    void OnRepairComplete(uintptr_t wParam, intptr_t lParam);
    // ---- end of card jobs ----

    // ---- Views, full screen, the hosted windows (ZTPLAYDlgView.cpp) ----
    void OnViewLarge() override;
    void OnViewMedium();
    void OnViewSmall() override;
    void OnRatio();
    void OnDockToggle(uintptr_t dialogId);
    // The G-sensor window: 5 creates it, anything else destroys it.
    void ShowGSensorWindow(int command, int unused);
    void OnGSensor();
    // ---- end of views ----

    // ---- Map window and GPS panel (ZTPLAYDlgMap.cpp) ----
    void OnGoogleMap();
    void OnMapClosed();
    void OnMapRefresh();
    void OnGpsData(const platform::Message& msg);
    void OnSpeedMph();
    void OnSpeedKmh();
    // The map window: 5 opens it (and flips the GPS info state), anything else closes it.
    void ShowGoogleMap(int command, int unused);
    // 0 the online map page, 1 the alternative page; an open map window is reopened with it.
    void SetMapSelect(int page);
    void CreateGpsLabels();
    void CreateHeadingIcon();
    // 5 shows the panel, 0 hides it.
    void ShowGpsPanel(int show);
    void SetGpsFixIcon(bool fix);
    void ShowGpsInfo(const _GpsValEntry* record);
    // Paints the three GPS texts over the window; called at the end of every paint.
    void DrawGpsTexts();
    CGoogleMapDlg* MapWindow() const { return m_pMapDlg.data(); }
    const CInfoText& LonText() const { return m_LonText; }
    const CInfoText& LatText() const { return m_LatText; }
    const CInfoText& SpeedText() const { return m_SpeedText; }
    QLabel* FixIcon() const { return m_pFixIcon; }
    QLabel* NoFixIcon() const { return m_pNoFixIcon; }
    QLabel* HeadingIcon() const { return m_pHeadingIcon; }
    QLabel* SpeedLabel() const { return m_pSpeedLabel; }
    int32_t m_bMph = 0;
    int32_t m_nGpsPanelShow = 0;
    int32_t m_bGpsFix = 0;
    // ---- end of map ----

    // ---- ToolBox (ZTPLAYDlgToolBox.cpp) ----
    void OnToolBox();
    // ---- end of ToolBox ----

    // One dispatch of the engine's and the windows' messages.
    intptr_t OnMessage(const platform::Message& msg);

    // CMainWindowLink
    QWidget* MainWidget() override { return this; }
    void OnMenuCommand(int commandId) override { OnCommand(commandId); }
    void UpdatePlayButton() override;

    std::shared_ptr<platform::QtMessageTarget> MessageTarget() const { return m_pTarget; }
    CGSensor* GSensorWindow() const;
    CObjLayout& Layout() { return m_Layout; }
    CWidgetLayoutWindows& LayoutWindows() { return m_Windows; }

    // Settings and state the other windows read.
    int32_t m_bShowInfo = 0;
    int32_t m_bMapEnable = 0;
    int32_t m_nMapSelect = 0;
    int32_t m_bGSensorEnable = 0;
    int32_t m_bPasswordOk = 0;
    int32_t m_nCurGroup = -1;
    int32_t m_nCurEntry = 0;
    int32_t m_nCardTimeZone = 0;
    int32_t m_nFileCount = 0;
    int32_t m_bWindows60 = 0;
    uint8_t m_bRotate = 0;
    uint8_t m_bRepeat = 0;
    uint8_t m_bResizing = 0;
    uint8_t m_bRepairMode = 0;
    uint8_t m_bDeleteMode = 0;
    uint8_t m_bUnlockMode = 0;
    uint8_t m_bKmlMode = 0;
    uint8_t m_bJobRunning = 0;
    QString m_strBackupFolder;
    QString m_strCardDrive;
    // The kept G-sensor data of the current recording, for a window opened later.
    std::shared_ptr<const GSensorData> m_pGSensorSamples;
    std::shared_ptr<const GSensorData> m_pGSensorHeader;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    template <class T>
    T* AddCtrl(int id);
    void CreateControls();
    void SetupList();
    void OpenFirstCard();

    // ---- private: opening ----
    void StopAndClear();
    void WriteCardTimeZone(const QString& drive);
    // ---- end of private: opening ----

    // ---- private: playback ----
    // ---- end of private: playback ----

    // ---- private: recordings ----
    // ---- end of private: recordings ----

    // ---- private: card jobs ----
    // ---- end of private: card jobs ----

    // ---- private: views ----
    void OnGSensorCount(const platform::Message& msg);
    void OnGSensorData(const platform::Message& msg);
    // ---- end of private: views ----

    // ---- private: map ----
    // The row the map window draws: the group table's row numbers and frame counts.
    GpsRowInput MapRowInput() const;
    CInfoText m_LonText;
    CInfoText m_LatText;
    CInfoText m_SpeedText;
    QFont m_GpsFont;
    QLabel* m_pSpeedLabel = nullptr;
    QLabel* m_pFixIcon = nullptr;
    QLabel* m_pNoFixIcon = nullptr;
    QLabel* m_pHeadingIcon = nullptr;
    std::array<QPixmap, 8> m_hHeadingBmp;
    QPointer<CGoogleMapDlg> m_pMapDlg;
    // ---- end of private: map ----

    // ---- private: ToolBox ----
    // ---- end of private: ToolBox ----

    // Ends the dialog as OK does, also from inside the start-up sequence.
    void EndDialog(int result);
    // A settings write that failed: message 310.
    void WarnSettingsFailed();
    void SaveEnable(std::string_view section, int on);
    void WriteSettingsAtExit();

    std::shared_ptr<platform::QtMessageTarget> m_pTarget;
    CWidgetLayoutWindows m_Windows;
    CObjLayout m_Layout;
    CColorCStatic* m_pDisplay0 = nullptr;
    CColorCStatic* m_pDisplay1 = nullptr;
    CColorListCtrl* m_pList = nullptr;
    CGridCtrl* m_pGrid = nullptr;
    CTextProgressCtrl* m_pProgress = nullptr;
    QLabel* m_pPositionSlider = nullptr;
    QLabel* m_pVolumeSlider = nullptr;
    QLabel* m_pSpeaker = nullptr;
    CTransStatic* m_pLogo = nullptr;
    std::array<CVxSkinButton*, 15> m_SkinButtons{};
    QPointer<CGSensor> m_pGSensorDlg;
    bool m_bInitDone = false;
    bool m_bEndRequested = false;
    int m_nEndResult = 0;
    bool m_bDestroyed = false;
};
