#pragma once
// The ToolBox (dialog 207): the user prepares the recorder's card (format, remove format,
// firmware upload, password, device settings, time zone, speed test) and chooses the map page,
// the UI language and the backup folder. The main window also uses its card password tests and
// its folder picker on objects it never shows: those are cheap, the controls are made only
// when the dialog is first shown.
//
// Format, remove format and the speed test run on a worker thread of their own, one at a time;
// the worker never touches a widget: its progress and result boxes reach the UI thread by
// blocking sends on the dialog's message target, and its end message (9024 or 9026) is posted
// after them. The dialog cannot be closed while a worker runs, and it joins the worker before
// it goes.

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/DriveCatalog.h"
#include "ui/lang/LanguageTable.h"

class CTextProgressCtrl;
class ZTCtrl;
class QComboBox;
class QLineEdit;

namespace platform {
struct Message;
class QtMessageTarget;
}  // namespace platform

// End messages of the ToolBox's workers.
inline constexpr uint32_t WM_TOOLBOX_CARD_DONE = 9024;
inline constexpr uint32_t WM_TOOLBOX_SPEED_DONE = 9026;

// The card commands whose results the ToolBox explains.
enum class CardCommand { kFormat, kRemoveFormat, kFirmware, kPassword, kDeviceSettings, kTimeZone, kSpeedTest };

// One result box: its string id and icon.
struct ToolBoxMessage {
    unsigned id = 0;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool operator==(const ToolBoxMessage&) const = default;
};

// The boxes a command's result gets, in order (none for results without a box). `result` is
// the command's return value (for format and remove format 1 true, 0 false), `status` the
// format's out code.
std::vector<ToolBoxMessage> CardResultMessages(CardCommand command, int result, int status = 0);

class CFormatDlg : public QDialog {
public:
    // control ids of the layout
    static constexpr int kDriveCombo = 1049;
    static constexpr int kFormat = 1029;
    static constexpr int kRemoveFormat = 1030;
    static constexpr int kUpload = 1103;
    static constexpr int kUpload120 = 1124;
    static constexpr int kUpload125 = 1125;
    static constexpr int kUploadGroup = 1123;
    static constexpr int kProgress = 1061;
    static constexpr int kOldPassword = 1024;
    static constexpr int kNewPassword = 1025;
    static constexpr int kConfirmPassword = 1033;
    static constexpr int kSetPassword = 1000;
    static constexpr int kSetDevice = 1001;
    static constexpr int kResolution = 1097;
    static constexpr int kFrameRate = 1098;
    static constexpr int kTvOut = 1026;
    static constexpr int kMicrophone = 1107;
    static constexpr int kSliderX = 1109;
    static constexpr int kSliderY = 1110;
    static constexpr int kSliderZ = 1111;
    static constexpr int kTimeZoneList = 1117;
    static constexpr int kSetTimeZone = 1118;
    static constexpr int kSpeedTest = 1133;
    static constexpr int kMapList = 1126;
    static constexpr int kMapApply = 1127;
    static constexpr int kLanguageList = 1138;
    static constexpr int kLanguageApply = 1139;
    static constexpr int kTimeZoneLabel = 1134;
    static constexpr int kAbout = 1013;
    static constexpr int kFolderEdit = 1010;
    static constexpr int kSelectFolder = 1104;
    static constexpr int kRepair = 1004;
    static constexpr int kDefaultVisible = 1032;
    static constexpr int kShowGpsInfo = 1034;
    static constexpr int kAutoPlayList = 1135;

    // Firmware image sizes the recorder takes.
    static constexpr uint64_t kFirmwareMinSize = 0xA0000;
    static constexpr uint64_t kFirmwareMaxSize = 0x7FFE00;
    static constexpr uint32_t kFirmwarePartOffset = 0x1000;
    static constexpr uint32_t kFirmwarePartSize = 0x9F000;

    explicit CFormatDlg(QWidget* parent = nullptr);
    // Joins a worker that still runs (its waits on the UI thread are released first).
    ~CFormatDlg() override;
    CFormatDlg(const CFormatDlg&) = delete;
    CFormatDlg& operator=(const CFormatDlg&) = delete;

    // Tests the card password of `drive` ("E:\") with the main window's first source control
    // object; true when the card takes it. Shows nothing.
    bool CheckCardPassword(const QString& drive, const QString& password);
    // The same test; a failure the user can act on is explained in a warning box.
    bool CheckCardPasswordMsg(const QString& drive, const QString& password);

    bool OnInitDialog();
    void SetLanguageTexts();
    // The removable card volumes as "E:\"; the main window's remembered drive is selected.
    void FillDriveCombo();
    // Writes [GoogleMap] Enable from box 1032: the test that the settings file (and so the
    // program's folder) can be written. False after message 310.
    bool SaveDefaultVisible();

    void OnBnClickedFormat();
    void OnBnClickedRemoveFormat();
    // targetMiB: 0 for button 1103, 504 and 125 for the staging uploads.
    void OnBnClickedUpload(uint32_t targetMiB);
    void OnBnClickedPassword();
    void OnBnClickedDeviceSetting();
    void OnBnClickedTimeZone();
    void OnBnClickedSpeedTest();

    void OnBnClickedMapSetting();
    void OnBnClickedLanguage();
    void OnBnClickedAbout();
    // Also run by the main window on an object that is never shown.
    void OnBnClickedSelectFolder();
    void OnBnClickedRepair();
    void OnBnClickedDefaultVisible() { SaveDefaultVisible(); }
    void SaveShowInfo();
    // The close rule: refused while a worker runs; otherwise the drive shown is remembered by
    // the main window and the dialog ends with OK.
    void OnClose();

    void OnWorkerDone();
    void OnSpeedTestDone();
    bool IsWorkerRunning() const { return m_Worker.joinable(); }
    // Where the workers' messages to the dialog go.
    std::shared_ptr<platform::QtMessageTarget> MessageTarget() const { return m_pTarget; }

    // The progress of the running worker's card command; the context is not used: one worker
    // runs at a time, and the dialog it reports to is kept in a static while it runs.
    static void FormatProgressCallback(uint32_t context, uint32_t percent);

    // The unsigned 32-bit wrapping sum of the little-endian 16-bit words of an image (an odd
    // last byte forms a word with a zero high byte); with `part`, only bytes 4096 to
    // 4096 + 0x9F000 - 1 count. 0 for an image shorter than 0xA0000 or longer than 0x7FFE00.
    static uint32_t SumFirmwareWords(std::span<const uint8_t> image, bool part);
    // The firmware file read once, in a buffer rounded up to the next 512 bytes with zeros;
    // `fileSize` is the file's own size. Nothing when it cannot be read whole or its size is
    // outside the limits (it is then not read at all).
    static std::optional<std::vector<uint8_t>> ReadFirmwareImage(const std::filesystem::path& file,
                                                                 uint64_t& fileSize);
    // Label 1134 for the card's time zone in hours: empty for 0.
    static QString TimeZoneLabelText(int hours);
    // The UI language the ToolBox selects when it opens for `langId` (0: the user's default):
    // the id itself when the list offers it, else English; writes it back into langId.
    static int LanguageRowAtOpen(uint16_t& langId, const std::vector<STRUCT_LANGUAGE>& rows);

    // 1 once a format or remove-format worker has run; the main window reads it afterwards.
    int32_t m_bCardRewritten = 0;

    void setVisible(bool visible) override;
    void reject() override;
    void accept() override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    enum class Worker { kFormat, kRemoveFormat, kSpeedTest };

    intptr_t OnMessage(const platform::Message& msg);
    void ConnectControls();
    void LoadBackupFolder();
    void LoadMapCheckBoxes();
    void HideUnusedControls();
    void FillLists();
    void FillLanguageList();
    void FitLanguageList();
    void SetTimeZoneLabel();
    // The drive chosen for a worker: the selected text; empty without a selection.
    QString SelectedDrive() const;
    QString CurrentDrive() const;
    // `chosen`: the disk the user was asked about, which format and remove format write only.
    void StartWorker(Worker kind, const QString& drive, std::optional<platform::CatalogDisk> chosen = std::nullopt);
    // On the worker thread.
    void RunWorker(Worker kind, std::string drive, std::optional<platform::CatalogDisk> chosen, ZTCtrl* ctrl,
                   std::stop_token stop);
    void SendResultBoxes(const std::vector<ToolBoxMessage>& boxes, std::stop_token stop);
    void FinishWorker();
    // Lets go of the card the main window plays from before a command rewrites it.
    void ReleaseCard();
    ZTCtrl* CardCtrl() const;
    QWidget* BoxParent();
    void ShowBox(const ToolBoxMessage& box);
    // A Yes/No question; `detail` goes on a line of its own below the text.
    bool Ask(unsigned stringId, const QString& detail = {});
    void ShowResultBoxes(const std::vector<ToolBoxMessage>& boxes);
    void EnableCardButtons(bool on);

    bool m_bInitDone = false;
    QString m_strDrive;          // the drive of the running or last command
    std::vector<STRUCT_LANGUAGE> m_Languages;  // the enabled rows, in list order
    std::shared_ptr<platform::QtMessageTarget> m_pTarget;
    std::jthread m_Worker;
    QComboBox* m_pDriveCombo = nullptr;
    CTextProgressCtrl* m_pProgress = nullptr;
};

// The pieces of the password tests, for the tests and the windows that explain
// the same codes. The password never reaches a trace line; its UTF-8 copy is wiped after use.

// The code of KMRL_CheckCardPassword for the drive and password, with the main window's
// slot-0 source control object (null, and so the engine's answer -1, without a main window).
int TestCardPassword(const QString& drive, const QString& password);
// KMRL_SetCardPassword for the drive with the main window's slot-0 object, the passwords
// passed as they are (empty ones too).
int ChangeCardPassword(const QString& drive, const QString& oldPassword, const QString& newPassword);
// The string id of the warning a test's code gets: -13 357, -8 332, -4 321, -1 314; 0 (no
// box) for 0 and every other code.
unsigned CardPasswordMessageId(int code);
// That warning's text in the current UI language, the drive letter (the first character of
// the drive text) filled into the "%c" of 314; empty when the code gets no box.
QString CardPasswordMessageText(int code, const QString& drive);
// Shows the code's warning box (caption: the program's display name; warning icon; OK),
// modal to the main window's widget when there is one; false when the code gets no box.
bool ShowCardPasswordMessage(int code, const QString& drive);
