// The ToolBox: the card commands, their workers and their result boxes.

#include "ui/FormatDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QSlider>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "engine/ZT.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/CtrlId.h"
#include "ui/DriveDescription.h"
#include "ui/EngineMessageBox.h"
#include "ui/MainWindowLink.h"
#include "ui/Settings.h"
#include "ui/SpeedTestText.h"
#include "ui/TextProgressCtrl.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"

namespace {

// The worker's messages to its dialog, besides the two end messages.
constexpr uint32_t kMsgWorkerProgress = 9030;
// The result-box message carries the icon in wParam and the string id in lParam; OnMessage reads
// them back in the same places.
constexpr uint32_t kMsgWorkerBox = 9031;
// Carries a CardSpeedFigures payload, which OnMessage turns into the speed test's own text box.
constexpr uint32_t kMsgSpeedResult = 9032;

constexpr unsigned kStrFormatQuestion = 308;
constexpr unsigned kStrUploadQuestion = 311;
constexpr unsigned kStrInvalidFile = 313;
constexpr unsigned kStrDriveFailed = 314;
// "The card reader does not show the card in sectors of 512 bytes, ..."
constexpr unsigned kStrReaderSectors = 358;
constexpr unsigned kStrPasswordsDiffer = 319;
constexpr unsigned kStrRemoveQuestion = 325;
constexpr unsigned kStrSelectBin = 334;
constexpr unsigned kStrSettingFailed = 310;

// Where the progress bar is set before format or remove format asks its question; the worker's
// first progress message then replaces it.
constexpr int kFormatStartPosition = 99;
// Used only to round the firmware buffer up to whole sectors.
constexpr size_t kSectorSize = 512;

using Icon = QMessageBox::Icon;

// The dialog the running worker reports its progress to: one worker runs at a time, and the
// engine's 32-bit context cannot carry a pointer.
struct ProgressLink {
    // Where FormatProgressCallback sends; it is empty while no worker runs, and the callback then
    // sends nothing.
    std::shared_ptr<platform::QtMessageTarget> target;
    // The worker's own token, so a send blocked on the UI thread gives up once the destructor
    // requests a stop.
    std::stop_token stop;
};
// Guards g_progress; the callback copies the link under the lock and sends only after releasing
// it.
std::mutex g_progressMutex;
ProgressLink g_progress;

// RunWorker sets the link before its card command and clears it before the result boxes.
void SetProgressLink(ProgressLink link) {
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_progress = std::move(link);
}

// Null when the control is missing or is not a T, so each caller checks the pointer before using
// it.
template <class T>
T* Ctrl(const QWidget* dialog, int id) {
    return qobject_cast<T*>(FindCtrl(dialog, id));
}

}  // namespace

// A pure mapping from a command's outcome to its boxes. For example, a failed format (result 0)
// with status kCardStatusSmall gives two critical boxes, 332 and then 328. Codes that are not
// listed get no box.
std::vector<ToolBoxMessage> CardResultMessages(CardCommand command, int result, int status) {
    switch (command) {
    case CardCommand::kFormat:
        if (result) return {{306, Icon::Information}};
        if (status == kCardStatusSmall) return {{332, Icon::Critical}, {328, Icon::Critical}};
        if (status == kCardStatusSectorSize) return {{kStrReaderSectors, Icon::Critical}};
        return {{328, Icon::Critical}};
    case CardCommand::kRemoveFormat:
        // Both outcomes get a warning icon; 323 is used for success and 324 for failure.
        return {{result ? 323u : 324u, Icon::Warning}};
    case CardCommand::kFirmware:
        switch (result) {
        case 0: return {{312, Icon::Information}};
        case -7: return {{301, Icon::Critical}};
        case -6: return {{315, Icon::Critical}};
        case -5: return {{313, Icon::Warning}};
        case -1: return {{kStrDriveFailed, Icon::Warning}};
        default: return {};
        }
    case CardCommand::kPassword:
        switch (result) {
        case 0: return {{316, Icon::Information}};
        case -3: return {{320, Icon::Information}};
        case -2: return {{318, Icon::Information}};
        case -1: return {{kStrDriveFailed, Icon::Warning}};
        default: return {};
        }
    case CardCommand::kDeviceSettings:
        if (result == 0) return {{309, Icon::Information}};
        return {{kStrDriveFailed, Icon::Warning}};
    case CardCommand::kTimeZone:
        // A written zone comes back as its byte (255 for GMT-1); only -1 is a failure.
        if (result == -1) return {{kStrDriveFailed, Icon::Warning}};
        return {{309, Icon::Information}};
    // A test that runs gets no box here; its figures arrive separately through kMsgSpeedResult.
    case CardCommand::kSpeedTest:
        if (result == -1) return {{kStrDriveFailed, Icon::Warning}};
        return {};
    }
    // Reached only for a value outside the enumeration.
    return {};
}

CFormatDlg::CFormatDlg(QWidget* parent) : QDialog(parent) {}

// Runs only while a worker thread is still joinable; otherwise there is nothing to release.
CFormatDlg::~CFormatDlg() {
    if (m_Worker.joinable()) {
        // Whatever it still waits for on this thread is answered with 0 at once.
        m_Worker.request_stop();
        m_pTarget->Close();
        m_Worker.join();
        KMRL_SetSpeedTestBox(nullptr);
    }
}

// The main window's first control object, which every card command is given; it is null when there
// is no main window.
ZTCtrl* CFormatDlg::CardCtrl() const {
    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    return main ? main->m_pCtrl[0] : nullptr;
}

// Before initialisation the boxes get no parent, so MakeEngineMessageBox makes them application
// modal.
QWidget* CFormatDlg::BoxParent() { return m_bInitDone ? this : nullptr; }

// Two ids get texts built at run time: 314 has the drive letter of m_strDrive filled in, and 310
// takes the settings' failure text. For this reason, each command sets m_strDrive before it can
// fail.
void CFormatDlg::ShowBox(const ToolBoxMessage& box) {
    auto message = MakeEngineMessageBox(BoxParent(), box.id);
    if (box.id == kStrDriveFailed) message->setText(CardPasswordMessageText(-1, m_strDrive));
    if (box.id == kStrSettingFailed) message->setText(settings::FailedText());
    message->setIcon(box.icon);
    message->exec();
}

void CFormatDlg::ShowResultBoxes(const std::vector<ToolBoxMessage>& boxes) {
    for (const ToolBoxMessage& box : boxes) ShowBox(box);
}

// No is the default button, so pressing Enter declines the command.
bool CFormatDlg::Ask(unsigned stringId, const QString& detail) {
    QString text = UiText(stringId);
    if (!detail.isEmpty()) text += QLatin1Char('\n') + detail;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text,
                    QMessageBox::Yes | QMessageBox::No, BoxParent());
    box.setTextFormat(Qt::PlainText);  // the detail is the disk's own text
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString CFormatDlg::CurrentDrive() const { return m_pDriveCombo ? m_pDriveCombo->currentText() : QString(); }

// Unlike CurrentDrive, this requires a selected row; the workers use it so that they never start
// on a drive text with no row behind it.
QString CFormatDlg::SelectedDrive() const {
    if (!m_pDriveCombo || m_pDriveCombo->currentIndex() < 0) return {};
    return m_pDriveCombo->currentText();
}

// Does nothing when there is no main dialog.
void CFormatDlg::ReleaseCard() {
    if (CZTPLAYDlg* main = theApp.m_pMainDlg) main->ReleaseCardForToolBox();
}

// A missing box counts as unchecked and writes "0". Each command that calls this stops on false,
// after the box has been shown.
bool CFormatDlg::SaveDefaultVisible() {
    auto* box = Ctrl<QAbstractButton>(this, kDefaultVisible);
    const bool on = box && box->isChecked();
    if (settings::Write(settings::kGoogleMap, settings::kEnable, on ? "1" : "0")) return true;
    ShowBox({kStrSettingFailed, Icon::Warning});
    return false;
}

// A hidden button stays disabled even when on is true.
void CFormatDlg::EnableCardButtons(bool on) {
    for (int id : {kFormat, kRemoveFormat, kSelectFolder, kUpload, kSetPassword, kSetDevice})
        if (QWidget* w = FindCtrl(this, id)) w->setEnabled(on && w->isVisible());
}

// Order: the settings write comes first, then the question, and only a Yes disables the buttons,
// shows the progress and starts the worker. A refusal leaves the dialog usable as it was.
void CFormatDlg::OnBnClickedFormat() {
    if (IsWorkerRunning() || !m_pProgress) return;
    if (!SaveDefaultVisible()) return;
    m_pProgress->SetPos(kFormatStartPosition);
    const QString drive = SelectedDrive();
    if (drive.isEmpty()) return;
    // The question names the disk that would be erased, not only its letter; that disk is the
    // one written, or none (a letter that named no disk names none later either).
    ChosenDrive chosen = ChooseDrive(drive);
    if (!Ask(kStrFormatQuestion, chosen.description)) return;
    EnableCardButtons(false);
    m_pProgress->show();
    StartWorker(Worker::kFormat, drive, chosen.disk.value_or(platform::CatalogDisk{}));
}

// Follows the same steps as format, with the remove-format question and worker.
void CFormatDlg::OnBnClickedRemoveFormat() {
    if (IsWorkerRunning() || !m_pProgress) return;
    if (!SaveDefaultVisible()) return;
    m_pProgress->SetPos(kFormatStartPosition);
    const QString drive = SelectedDrive();
    if (drive.isEmpty()) return;
    ChosenDrive chosen = ChooseDrive(drive);
    if (!Ask(kStrRemoveQuestion, chosen.description)) return;
    EnableCardButtons(false);
    m_pProgress->show();
    StartWorker(Worker::kRemoveFormat, drive, chosen.disk.value_or(platform::CatalogDisk{}));
}

// Asks nothing and writes no settings, since the card's data stay as they were. The whole dialog
// is disabled instead of the card buttons, and OnSpeedTestDone enables it again.
void CFormatDlg::OnBnClickedSpeedTest() {
    if (IsWorkerRunning() || !m_pProgress) return;
    const QString drive = SelectedDrive();
    if (drive.isEmpty()) return;
    setEnabled(false);
    m_pProgress->SetPos(0);
    m_pProgress->show();
    StartWorker(Worker::kSpeedTest, drive);
}

// m_strDrive is set before the thread starts, so box 314 names this drive. The control object is
// read on the UI thread, and the drive is copied into a std::string, so the worker reads neither
// from the dialog.
void CFormatDlg::StartWorker(Worker kind, const QString& drive, std::optional<platform::CatalogDisk> chosen) {
    m_strDrive = drive;
    // The speed test leaves the card's data as they were and lets go of its PC volume only:
    // the main window plays on, as through a password change.
    if (kind != Worker::kSpeedTest) ReleaseCard();
    ZTCtrl* ctrl = CardCtrl();
    m_Worker = std::jthread([this, kind, ctrl, d = drive.toStdString(), c = std::move(chosen)](std::stop_token stop) {
        RunWorker(kind, d, c, ctrl, stop);
    });
}

// Runs on the worker thread. The progress link is cleared before the result boxes are sent, and
// the end message follows them; format and remove format end with WM_TOOLBOX_CARD_DONE.
void CFormatDlg::RunWorker(Worker kind, std::string drive, std::optional<platform::CatalogDisk> chosen, ZTCtrl* ctrl,
                           std::stop_token stop) {
    const platform::CatalogDisk* disk = chosen ? &*chosen : nullptr;
    SetProgressLink({m_pTarget, stop});
    std::vector<ToolBoxMessage> boxes;
    uint32_t done = WM_TOOLBOX_CARD_DONE;
    switch (kind) {
    case Worker::kFormat: {
        // The engine's format template; its size goes to the engine as a 32-bit count.
        const std::vector<uint8_t> templ = KMRL_CardTemplate();
        int status = 0;
        const bool ok = KMRL_FormatCard(ctrl, drive, templ.data(), static_cast<uint32_t>(templ.size()),
                                        &FormatProgressCallback, 0, &status, disk);
        boxes = CardResultMessages(CardCommand::kFormat, ok ? 1 : 0, status);
        break;
    }
    case Worker::kRemoveFormat: {
        const bool ok = KMRL_RemoveCardFormat(ctrl, drive, &FormatProgressCallback, 0, disk);
        boxes = CardResultMessages(CardCommand::kRemoveFormat, ok ? 1 : 0);
        break;
    }
    case Worker::kSpeedTest: {
        std::shared_ptr<platform::QtMessageTarget> target = m_pTarget;
        // The hook holds its own reference to the target, so its sends do not depend on the
        // dialog's member. Each send blocks until the UI thread has shown the figures, or until a
        // stop is requested.
        KMRL_SetSpeedTestBox([target, stop](const CardSpeedFigures& figures) {
            target->Send({kMsgSpeedResult, 0, 0, platform::MakePayload(figures)}, stop);
        });
        const int result = KMRL_SpeedTest(ctrl, drive, &FormatProgressCallback, 0);
        // Cleared as soon as the test returns, so the hook cannot fire after the worker has moved
        // on.
        KMRL_SetSpeedTestBox(nullptr);
        boxes = CardResultMessages(CardCommand::kSpeedTest, result);
        // This end message keeps the dialog open: OnSpeedTestDone only hides the progress and
        // enables the dialog again.
        done = WM_TOOLBOX_SPEED_DONE;
        break;
    }
    }
    SetProgressLink({});
    SendResultBoxes(boxes, stop);
    // Posted, not sent. OnWorkerDone joins this thread, so a blocking send here would leave the
    // worker waiting on the UI thread while that thread waits for the worker.
    m_pTarget->Post({done, 0, 0, nullptr});
}

// Each send waits until the UI thread has handled it, so the boxes appear one at a time, in order.
void CFormatDlg::SendResultBoxes(const std::vector<ToolBoxMessage>& boxes, std::stop_token stop) {
    for (const ToolBoxMessage& box : boxes)
        m_pTarget->Send({kMsgWorkerBox, static_cast<uintptr_t>(box.icon), static_cast<intptr_t>(box.id), nullptr}, stop);
}

// The context is ignored; the running worker is found through g_progress, and nothing is sent when
// no link is set.
void CFormatDlg::FormatProgressCallback(uint32_t, uint32_t percent) {
    ProgressLink link;
    {
        std::lock_guard<std::mutex> lock(g_progressMutex);
        link = g_progress;
    }
    if (link.target) link.target->Send({kMsgWorkerProgress, percent, 0, nullptr}, link.stop);
}

// After the join, IsWorkerRunning is false again, so a new command can start.
void CFormatDlg::FinishWorker() {
    if (m_Worker.joinable()) m_Worker.join();
}

// Both format and remove format end here: the card is marked rewritten, the dialog closes, and
// then the main window exits.
void CFormatDlg::OnWorkerDone() {
    FinishWorker();
    m_bCardRewritten = 1;
    OnClose();
    if (CZTPLAYDlg* main = theApp.m_pMainDlg) main->OnExit();
}

void CFormatDlg::OnSpeedTestDone() {
    FinishWorker();
    m_pProgress->hide();
    setEnabled(true);
}

// Every message is answered with 0.
intptr_t CFormatDlg::OnMessage(const platform::Message& msg) {
    switch (msg.message) {
    case kMsgWorkerProgress:
        if (m_pProgress) m_pProgress->SetPos(static_cast<int>(msg.wParam));
        break;
    case kMsgWorkerBox:
        // Icon from wParam, string id from lParam, matching SendResultBoxes.
        ShowBox({static_cast<unsigned>(msg.lParam), static_cast<Icon>(msg.wParam)});
        break;
    case kMsgSpeedResult:
        if (const auto* figures = msg.Payload<CardSpeedFigures>()) {
            // String id 0 gives an empty text, which the figures' text then replaces.
            auto box = MakeEngineMessageBox(this, 0);
            box->setText(SpeedTestResultText(*figures));
            box->exec();
        }
        break;
    case WM_TOOLBOX_CARD_DONE: OnWorkerDone(); break;
    case WM_TOOLBOX_SPEED_DONE: OnSpeedTestDone(); break;
    default: break;
    }
    return 0;
}

// Words are little-endian, so bytes 0x34, 0x12 add 0x1234, and the sum wraps modulo 2^32. The part
// range ends at 0x1000 + 0x9F000 = 0xA0000, the minimum size, so it always lies inside an accepted
// image.
uint32_t CFormatDlg::SumFirmwareWords(std::span<const uint8_t> image, bool part) {
    if (image.size() < kFirmwareMinSize || image.size() > kFirmwareMaxSize) return 0;
    size_t begin = 0, end = image.size();
    if (part) {
        begin = kFirmwarePartOffset;
        end = begin + kFirmwarePartSize;
    }
    uint32_t sum = 0;
    for (size_t i = begin; i < end; i += 2) {
        const uint32_t high = i + 1 < end ? image[i + 1] : 0;
        sum += image[i] | (high << 8);
    }
    return sum;
}

// Only a regular file within the size limits is read. The pread loop continues over short reads,
// and an error or early end leaves got below size, so nothing is returned. The descriptor is
// closed on every path after a successful open.
std::optional<std::vector<uint8_t>> CFormatDlg::ReadFirmwareImage(const std::filesystem::path& file,
                                                                   uint64_t& fileSize) {
    fileSize = 0;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<uint8_t>> out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        if (size >= kFirmwareMinSize && size <= kFirmwareMaxSize) {
            // Rounded up to whole sectors with zeros: for example, 0xA0001 bytes get a buffer of
            // 0xA0200.
            std::vector<uint8_t> buffer((size + kSectorSize - 1) / kSectorSize * kSectorSize, 0);
            uint64_t got = 0;
            while (got < size) {
                const ssize_t n = ::pread(fd, buffer.data() + got, size - got, static_cast<off_t>(got));
                if (n <= 0) break;
                got += static_cast<uint64_t>(n);
            }
            if (got == size) {
                fileSize = size;
                out = std::move(buffer);
            }
        }
    }
    ::close(fd);
    return out;
}

// Runs on the UI thread, not on a worker. The steps are: question, file picker, one read, both
// sums, releasing the card, the upload, its result boxes, and then closing the dialog.
void CFormatDlg::OnBnClickedUpload(uint32_t targetMiB) {
    if (IsWorkerRunning()) return;
    const QString drive = CurrentDrive();
    if (!SaveDefaultVisible()) return;
    if (drive.isEmpty() || !Ask(kStrUploadQuestion)) return;

    QFileDialog picker(BoxParent(), UiText(kStrSelectBin));
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    picker.setFileMode(QFileDialog::ExistingFile);
    // Only the plain upload offers the .bin filter; the staging uploads show every file.
    if (targetMiB == 0)
        picker.setNameFilters({QStringLiteral("BIN files(*.bin *.BIN)"), QStringLiteral("*.*(*)")});
    else
        picker.setNameFilter(QStringLiteral("*.*(*)"));
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return;
    const std::filesystem::path file = picker.selectedFiles().first().toStdString();

    // Read once: the sums and the card get the same bytes.
    uint64_t fileSize = 0;
    const std::optional<std::vector<uint8_t>> image = ReadFirmwareImage(file, fileSize);
    // The span covers the file's own size, so the padding does not count in the sums, while the
    // card receives the whole padded buffer.
    const std::span<const uint8_t> bytes = image ? std::span<const uint8_t>(image->data(), fileSize)
                                                 : std::span<const uint8_t>();
    const uint32_t partSum = SumFirmwareWords(bytes, true);
    // An unreadable file or one of the wrong size gives an empty span, and so a sum of 0.
    if (partSum == 0) {
        ShowBox({kStrInvalidFile, Icon::Warning});
        return;
    }
    const uint32_t sum = SumFirmwareWords(bytes, false);

    m_strDrive = drive;
    ReleaseCard();
    // The image is present here, because an empty span would have given a part sum of 0.
    const int result = KMRL_UploadFirmware(CardCtrl(), drive.toStdString(), image->data(),
                                           static_cast<uint32_t>(image->size()), sum, partSum, targetMiB);
    ShowResultBoxes(CardResultMessages(CardCommand::kFirmware, result));
    OnClose();
}

// The new and confirmed passwords are compared before anything else is done. All three fields are
// cleared after the attempt, whatever its result.
void CFormatDlg::OnBnClickedPassword() {
    if (IsWorkerRunning()) return;
    auto* oldEdit = Ctrl<QLineEdit>(this, kOldPassword);
    auto* newEdit = Ctrl<QLineEdit>(this, kNewPassword);
    auto* confirmEdit = Ctrl<QLineEdit>(this, kConfirmPassword);
    if (!oldEdit || !newEdit || !confirmEdit) return;
    if (newEdit->text() != confirmEdit->text()) {
        ShowBox({kStrPasswordsDiffer, Icon::Information});
        return;
    }
    const QString drive = CurrentDrive();
    if (!SaveDefaultVisible()) return;
    m_strDrive = drive;
    const int result = ChangeCardPassword(drive, oldEdit->text(), newEdit->text());
    oldEdit->clear();
    newEdit->clear();
    confirmEdit->clear();
    ShowResultBoxes(CardResultMessages(CardCommand::kPassword, result));
}

void CFormatDlg::OnBnClickedDeviceSetting() {
    if (IsWorkerRunning()) return;
    auto index = [this](int id) {
        auto* list = Ctrl<QComboBox>(this, id);
        // A list with no selection has index -1, which becomes 255 as a uint8_t.
        return list ? static_cast<uint8_t>(list->currentIndex()) : uint8_t{0};
    };
    auto position = [this](int id) {
        auto* slider = Ctrl<QSlider>(this, id);
        return slider ? static_cast<uint8_t>(slider->value()) : uint8_t{0};
    };
    const QString drive = CurrentDrive();
    if (!SaveDefaultVisible()) return;
    m_strDrive = drive;
    const int result = KMRL_WriteDeviceSettings(CardCtrl(), drive.toStdString(), index(kResolution), index(kFrameRate),
                                                index(kTvOut), index(kMicrophone), position(kSliderX),
                                                position(kSliderY), position(kSliderZ));
    ShowResultBoxes(CardResultMessages(CardCommand::kDeviceSettings, result));
}

void CFormatDlg::OnBnClickedTimeZone() {
    if (IsWorkerRunning()) return;
    auto* list = Ctrl<QComboBox>(this, kTimeZoneList);
    if (!list) return;
    m_strDrive = CurrentDrive();
    // Rows run from 12 hours behind upward: row 0 gives -12, row 12 gives 0 and row 13 gives +1.
    const int hours = static_cast<int8_t>(list->currentIndex() - 12);
    const int result = KMRL_SetCardTimeZone(CardCtrl(), m_strDrive.toStdString(), hours);
    ShowResultBoxes(CardResultMessages(CardCommand::kTimeZone, result));
}
