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
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ZT.h"
#include "platform/MessageTarget.h"
#include "ui/BitmapSlider.h"
#include "ui/GoogleMapDlg.h"
#include "ui/InfoText.h"
#include "ui/MainWindowLink.h"
#include "ui/ObjLayout.h"
#include "ui/VxSkinDialog.h"
#include "ui/WidgetLayoutWindow.h"

class QScreen;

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
    // The start-up's opening of the card found; false when the drive holds no recorder volume
    // (no partition table, no volume where the recorder's starts, another layout): it is not
    // the card, and the window is as before.
    bool OpenCardSource();
    void OnSourceClosed(uintptr_t wParam, intptr_t lParam);
    // The PC's calendar clock the card's time zone is taken at (the system clock when empty).
    std::function<int64_t()> m_fnCalendarNow;

protected:
    // Local files and folders dropped on the window open as a list; refused while a job runs.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

public:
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
    // Where the G-sensor strip draws its marker for the position slider's thumb at this pixel.
    double GSensorMarker(int thumbPixel) const;
    void OnPlayDuration(intptr_t frames);
    void OnPlayReset();
    void OnSliderPosChanging(uintptr_t ctrlId, intptr_t position);
    void OnSliderPosChanged(uintptr_t ctrlId, intptr_t position);
    int TakeSliderJump(intptr_t position);
    void InitPositionSlider();
    void InitVolumeSlider();
    void SetPositionSliderChannel(int normalBitmapId, int activeBitmapId) override;
    // ---- end of playback ----

    // ---- Recordings: group table, list and time grid (ZTPLAYDlgList.cpp) ----
    // One recording of the group table, in play-list order; the jobs, the backup dialog and
    // the map read it too. It lies over no file, so it keeps natural alignment.
    struct RecordingEntry {
        int64_t start;         // the recorded clock time, seconds
        int64_t end;           // start + whole seconds of frames; 0 without frames
        int64_t gaplessStart;  // on the gap-free time line of its row
        int64_t gaplessEnd;
        double fraction;       // the part of a second past the whole seconds of frames
        int32_t rowStart;      // its own index in the first recording of a row, else 0
        int32_t row;           // list row, from 0
        uint8_t lockFlags;
        uint8_t dirIndex;      // the recording's slot on the card
        double duration;       // end - start
        uint8_t damaged;
        uint8_t resolution;    // 1 HD, 2 VGA, 3 NTSC, 4 PAL, 5 2CH, 6 WVGA
        uint16_t sizeMiB;
        uint8_t group;
        uint32_t frames;
    };
    static bool IsLocked(const RecordingEntry& e) { return (e.lockFlags & 0x0A) != 0; }
    // The six header bytes (year - 2000, month, day, hour, minute, second) as seconds of the
    // recorded clock, the same in every time zone.
    static int64_t TimeFromHeaderDate(const uint8_t* date);

    // Fills the group table and the list from the player's list; 1 when filled, 0 after a
    // message that there is nothing to list.
    int FillFileList(const QString& status);
    void SumGroupRows();
    void SetGridDate() override;
    // Grid focus to recording n (0-based) when asked, and the grid scrolled to show it.
    void UpdateGridScroll(int n, bool focus);
    void UpdateFileFocus();
    // Makes entry (1-based) the current recording and selects its list row.
    void CheckGridFileIndx(int entry);
    void OnPlayNext(intptr_t index);
    void ReloadListTexts();
    void OnClickList();
    void OnDblClkList();
    // row: the grid row the selection moves to, 0 the header.
    void OnGridSelChanging(int row);
    void OnLButtonDownGrid();
    void OnLDButtonDownGrid();

    std::vector<RecordingEntry> m_pGroupTable;  // one entry per recording of the play list
    int32_t m_nJumpDirection = 0;  // 0 none, 1 the same recording, 2 backward, 3 forward
    uint8_t m_bSkipGridClick = 0;
    uint8_t m_bGridHeaderHit = 0;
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
    // Record builders: one record per ticked list row, handed to the engine; true when the
    // job started.
    bool BackupCheckedGroups();
    bool DeleteCheckedGroups();
    bool UnlockCheckedGroups();
    bool RepairCheckedGroups();
    bool ExportKmlCheckedGroups();
    // Starts the job of the records the backup dialog put into m_pJobTable; true when the
    // engine accepted it. The flag has no effect.
    bool StartJob(uint8_t lockedRows, int count, double total);
    // 1 when a usable backup folder is in m_strBackupFolder and the settings file, else 0.
    int Get_FolderPath();
    // Whether a job's records are with the engine (from the hand-over to its end message):
    // every job command is refused then.
    bool IsJobBusy() const { return m_bJobRunning != 0 || m_bJobHandedOver; }
    // A record's output base path: folder, then `prefix` and the time "%Y-%m-%d-%H-%M-%S" as
    // the recorder's clock showed it; false (the record unchanged) when it does not fit.
    static bool SetTaskBasePath(GroupTaskEntry& task, const QString& folder, char prefix, int64_t time);

    // The records of the current job; the engine reads them until the job's end message, so
    // the vector is neither resized nor freed before it.
    std::vector<GroupTaskEntry> m_pJobTable;
    QString m_strJobBase;          // output base path of the record built last
    double m_dJobTotal = 0;        // the job's total duration in seconds (the backup dialog's)
    double m_dProgressStep = 0;    // share of the bar one progress message adds, 0..1
    double m_dProgressPos = 0;     // bar position in percent
    int32_t m_nResumeEntry = 0;    // table index selected again after a delete job
    uint8_t m_bRepairStarted = 0;  // a repair job was handed to the engine
    // ---- end of card jobs ----

    // ---- Views, full screen, the hosted windows (ZTPLAYDlgView.cpp) ----
    void OnViewLarge() override;
    void OnViewMedium();
    void OnViewSmall() override;
    // Takes the view size (0 large, 1 medium, 2 small) and lays the window out for it.
    void OnViewSizeChange(int viewSize);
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
    // The speed label's text in the current language, its box fitted to it.
    void SetSpeedLabelText();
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
    // Stops and closes the card the window plays from, before the ToolBox rewrites it.
    void ReleaseCardForToolBox();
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
    // The start-up is over, the first card's opening included.
    bool m_bStartUpDone = false;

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
    // The parts of the start-up sequence, in its order.
    void CreateSkinButtons();
    void CreateSourceCtrl();
    void SetupListAndGrid();
    void DressWindow();
    void BuildLayout();
    void ResetModes();
    bool OpenStartWindows();
    void InitSliders();
    void CreatePlayer();
    void SetupList();
    void OpenFirstCard();

    // ---- private: opening ----
    void StopAndClear();
    // The turned picture and repeat go off, and the play range is cleared.
    void ResetTurnAndRepeat();
    void WriteCardTimeZone(const QString& drive);
    // Sets m_bAskPassword from a silent test of the empty password on each card drive.
    void PreTestCardPasswords();
    // After a load: the card volume, the list and grid, the first recording ready and paused.
    void ShowOpenedSource();
    // ---- end of private: opening ----

    // ---- private: playback ----
    // Normal speed, for the engine and the SNAPSHOT button.
    void ResetSpeed();
    void EnableSnapshot(bool on);
    // The repeat button's look, tooltip and flag; the play range is the caller's.
    void ShowRepeat(bool on);
    // After a card job was stopped: the controls a job's end gives back.
    void EndStoppedJob();
    // The map page's status ("pause", "ready", "stop", "setmark"); nothing without a map window.
    void SetMapStatus(std::string_view status);

    int32_t m_bSliderDrag = 0;
    int32_t m_bWasPaused = 1;
    int32_t m_nPosMin = 0;
    int32_t m_nPosMax = 0;
    // ---- end of private: playback ----

    // ---- private: recordings ----
    // The image list of the list and the grid, and the signals of both.
    void InitListAndGrid();
    void OpenSelectedRecording();
    void EndRepeat();
    // The first table entry of list row `row`, or -1.
    int EntryOfListRow(int row) const;
    // The list's selected-and-current row, or -1.
    int SelectedListRow() const;
    void SelectListRow(int row);
    int GridEntryCount() const;
    // The layout's list column widths, each column widened to its title and texts from the
    // room the others do not need.
    void FitListColumns();
    std::vector<QIcon> m_ImageList;  // bitmap 165: 0 blank, 1 locked, 2 damaged, 3 M, 4 G, 5 G+M
    int m_nGridRows = 0;             // rows of the grid with its header row
    bool m_bFittingColumns = false;
    // ---- end of private: recordings ----

    // ---- private: card jobs ----
    enum class JobKind { kSave, kDelete, kUnlock, kRepair, kKml };
    // One record per ticked row with the job state of `kind`, then the hand-over.
    bool BuildCheckedJob(JobKind kind);
    // Hands m_pJobTable to the engine; on a refusal the job state is undone and 305 shown.
    bool HandOverJob(JobKind kind, int channel, double step);
    // The save and KML commands.
    void SaveOrKml(bool kml);
    // The folder picker: a folder chosen goes into m_strBackupFolder (ending in "/") and
    // the settings file; sets m_bFolderChosen.
    void SelectBackupFolder();
    void ShowJobProgress(double step);
    // The end of a job (done or failed): controls back by source kind, records freed, and
    // after a delete, unlock or repair the source reloaded.
    void EndJob();
    void RestoreIdleState();
    void SetJobControlsEnabled(bool on);
    void UntickAllRows();
    // What the map window is told about a job; it has nothing to do until a map window
    // exists.
    enum class MapJobNews { kPause, kReady, kRedraw };
    void TellMapWindow(MapJobNews news);
    bool m_bJobHandedOver = false;
    // The rows a delete or unlock job took the padlock from, as they were: a job that fails
    // gives them back.
    struct UnlockedRow {
        int row = 0;
        QString text;
        QIcon icon;
        std::vector<std::pair<size_t, uint8_t>> lockFlags;  // group-table index, flags
    };
    std::vector<UnlockedRow> m_JobUnlockedRows;
    void GiveBackUnlockedRows();
    // ---- end of private: card jobs ----

    // ---- private: views ----
    void OnGSensorCount(const platform::Message& msg);
    void OnGSensorData(const platform::Message& msg);
    // A view command: nothing for the size already shown; playback pauses around the change.
    void ChangeViewSize(int viewSize);
    // Whether the window in view `viewSize` fits the screen's work area.
    bool ViewFitsScreen(int viewSize);
    // A view button is enabled exactly when its view fits; checked again when the screen changes.
    void EnableViewButtons();
    void WatchScreen(QScreen* screen);
    QMetaObject::Connection m_screenWatch;
    int32_t m_nPrevViewSize = 2;
    // ---- end of private: views ----

    // ---- private: map ----
    // The row the map window draws: the group table's row numbers and frame counts.
    GpsRowInput MapRowInput() const;
    // The GPS panel and the map as before the first GPS record of a recording: no values,
    // the no-fix look, the compass as at start; the map without the car.
    void ShowNoRecording();
    // The speed text for a speed in km/h, in the unit chosen.
    void ShowSpeedFigure(double kmh);
    // The map draws the track of the current row again (after its status "ready" when asked).
    void RedrawMapTrack(bool ready);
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
    // The speed the panel shows in km/h; none while it shows no figure.
    std::optional<double> m_dShownSpeed;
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
    CBitmapSlider* m_pPositionSlider = nullptr;
    CBitmapSlider* m_pVolumeSlider = nullptr;
    QLabel* m_pSpeaker = nullptr;
    CTransStatic* m_pLogo = nullptr;
    std::array<CVxSkinButton*, 15> m_SkinButtons{};
    QPointer<CGSensor> m_pGSensorDlg;
    bool m_bInitDone = false;
    // The opening of the first card waits for the window to be shown (DoModal); a window
    // initialised alone opens it within OnInitDialog.
    bool m_bFirstCardAfterShow = false;
    bool m_bEndRequested = false;
    int m_nEndResult = 0;
    bool m_bDestroyed = false;
};
