#pragma once
// The main window: the skinned dialog that holds the video displays, the group list, the time
// grid, the buttons and the job progress bar, owns the engine's source control object and
// player, and keeps the settings file. Engine news arrives as messages on its message target
// and is dispatched by one table; buttons and menu commands go through OnCommand.

#include <QPointer>

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/MessageTarget.h"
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

    // Opening and closing a source.
    void OpenCardSource();
    void OnSourceClosed(uintptr_t wParam, intptr_t lParam);
    // Fills the group table, the list and the grid from the player's list; the number of
    // recordings listed.
    int FillFileList(const QString& status);

    // The G-sensor window: 5 creates it, anything else destroys it.
    void ShowGSensorWindow(int command, int unused);
    void OnGSensor();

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
    void StopAndClear();
    void WriteCardTimeZone(const QString& drive);
    // Ends the dialog as OK does, also from inside the start-up sequence.
    void EndDialog(int result);
    // A settings write that failed: message 310.
    void WarnSettingsFailed();
    void SaveEnable(std::string_view section, int on);
    void OnGSensorCount(const platform::Message& msg);
    void OnGSensorData(const platform::Message& msg);
    void OnPlayReset();
    void OnPlayPosition(intptr_t frame);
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
