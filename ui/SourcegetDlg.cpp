#include "ui/SourcegetDlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include "engine/ZT.h"
#include "platform/DiskService.h"
#include "platform/DriveCatalog.h"
#include "ui/CtrlId.h"
#include "ui/DialogScaler.h"
#include "ui/DialogTemplate.h"
#include "ui/DriveDescription.h"
#include "ui/DriveListRows.h"
#include "ui/EngineMessageBox.h"
#include "ui/FormatDlg.h"
#include "ui/Settings.h"
#include "ui/SkinBitmap.h"
#include "ui/UiText.h"

namespace {

constexpr int kSourceDialogId = 210;

constexpr unsigned kStrOpen = 401;
constexpr unsigned kStrDisk = 402;
constexpr unsigned kStrPassword = 403;
constexpr unsigned kStrPath = 126;
constexpr unsigned kStrFile = 32798;
constexpr unsigned kStrSelectBackupFolder = 335;
constexpr unsigned kStrSelectDisk = 304;
constexpr unsigned kStrSettingFailed = 310;

constexpr int32_t kDriveKind = 1;
// Every name stored in m_Drivers is cut to this many characters.
constexpr qsizetype kDriveNameMax = 255;  // the main window keeps drive names this long

// FindCtrl looks up a template control by id; qobject_cast gives null when the control is missing
// or of another type, and the callers check for that.
template <class T>
T* Ctrl(const QWidget* dialog, int id) {
    return qobject_cast<T*>(FindCtrl(dialog, id));
}

// For message 310, the text is replaced by settings::FailedText, which adds the settings folder
// and the system's reason for the installed program.
void ShowBox(QWidget* parent, unsigned stringId, QMessageBox::Icon icon) {
    auto box = MakeEngineMessageBox(parent, stringId);
    if (stringId == kStrSettingFailed) box->setText(settings::FailedText());
    box->setIcon(icon);
    box->exec();
}

}  // namespace

bool GetDeviceNumber(QChar letter, int32_t* pDevice, int32_t* pPartition) {
    // toLatin1 gives 0 for a null QChar (which Apply passes for an empty name) and for characters
    // outside Latin-1; both are rejected below.
    const char c = letter.toLatin1();
    auto catalog = platform::DefaultDriveCatalog();
    if (c == 0 || !catalog) return false;
    const std::optional<platform::CatalogVolume> volume = catalog->VolumeOfLetter(c);
    // The card worker reads a single digit behind "car2://".
    if (!volume || volume->number < 0 || volume->number >= platform::kMaxPhysicalDrives) return false;
    // Either out pointer may be null to skip that value.
    if (pDevice) *pDevice = volume->number;
    if (pPartition) *pPartition = volume->partition;
    return true;
}

void AddCardSource(int32_t& slot, const QString& source) {
    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    // A missing main window or an out-of-range slot leaves slot unchanged, so the caller can see
    // that nothing was opened.
    if (!main || slot < 0 || slot >= kMaxSourceCtrls) return;
    ZTCtrl*& ctrl = main->m_pCtrl[slot];
    // An empty slot gets a new control object and an occupied one is reused; slot advances only
    // once a control exists.
    if (!ctrl) ctrl = KMRL_CreateCtrl();
    if (!ctrl) return;
    ++slot;
    KMRL_OpenSource(ctrl, source.toStdString());
    // Apply resets the count to 0 first, so after one card source it is 1.
    ++main->m_nCtrlCount;
}

CSourcegetDlg::CSourcegetDlg(STRUCT_SOURCE* pSource, QWidget* parent) : QDialog(parent), m_pSource(pSource) {
    InitUiFoundation();
    setLayoutDirection(Qt::LeftToRight);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

int CSourcegetDlg::RefreshSources() {
    // The drives are read first because BuildSourceList filters that list; the result is always 1.
    GetDriveList(m_DriverList);
    BuildSourceList(m_DriverList, m_SourceList);
    return 1;
}

bool CSourcegetDlg::GetDriveList(std::vector<STRUCT_DRIVER>& drivers) {
    drivers.clear();
    auto catalog = platform::DefaultDriveCatalog();
    // Without a catalog the list stays empty, yet success is still reported.
    if (!catalog) return true;
    // The catalog lists removable disks, cards, RAM disks and loop devices only.
    for (const platform::CatalogVolume& volume : catalog->Volumes()) {
        if (volume.letter == 'A') continue;
        // A volume with letter 'E' becomes {1, "E:\"}, for example; volumes lettered 'A' are
        // skipped above.
        drivers.push_back({kDriveKind, QStringLiteral("%1:\\").arg(QChar::fromLatin1(volume.letter))});
    }
    return true;
}

void CSourcegetDlg::BuildSourceList(const std::vector<STRUCT_DRIVER>& drivers, std::vector<STRUCT_SOURCE>& sources) {
    sources.clear();
    // Only entries of kind 1 become sources, and GetDriveList gives every entry that kind.
    for (const STRUCT_DRIVER& d : drivers)
        if (d.kind == kDriveKind) sources.push_back(d);
}

void CSourcegetDlg::setVisible(bool visible) {
    // The controls are built the first time the dialog becomes visible, before QDialog shows it,
    // so exec and show both find them. m_bInitDone stops later shows from building them again.
    if (visible && !m_bInitDone) {
        m_bInitDone = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

bool CSourcegetDlg::OnInitDialog() {
    const auto tmpl = LoadDialogTemplate(kSourceDialogId);
    // When the template or a control is missing, initialisation stops here and nothing is
    // connected.
    if (!tmpl) return false;
    CreateTemplateControls(this, *tmpl);
    m_pDiskRadio = Ctrl<QRadioButton>(this, kDiskRadio);
    m_pFileRadio = Ctrl<QRadioButton>(this, kFileRadio);
    m_pPathRadio = Ctrl<QRadioButton>(this, kPathRadio);
    m_pDriveCombo = Ctrl<QComboBox>(this, kDriveCombo);
    m_pPasswordEdit = Ctrl<QLineEdit>(this, kPasswordEdit);
    m_pFileEdit = Ctrl<QLineEdit>(this, kFileEdit);
    m_pFolderEdit = Ctrl<QLineEdit>(this, kFolderEdit);
    auto* apply = Ctrl<QPushButton>(this, kApply);
    auto* fileBrowse = Ctrl<QPushButton>(this, kFileBrowse);
    auto* folderBrowse = Ctrl<QPushButton>(this, kFolderBrowse);
    if (!m_pDiskRadio || !m_pFileRadio || !m_pPathRadio || !m_pDriveCombo || !m_pPasswordEdit || !m_pFileEdit ||
        !m_pFolderEdit || !apply || !fileBrowse || !folderBrowse)
        return false;
    {
        // The scaler is used only inside this block; setFixedSize then freezes whatever size it
        // left the dialog at.
        DialogScaler scaler;
        scaler.Attach(this, *tmpl, 96.0);
    }
    setFixedSize(size());
    SetLanguageTexts();

    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    // Without a main window, or when it asks for no password, the password field stays disabled.
    if (!main || !main->m_bAskPassword) m_pPasswordEdit->setEnabled(false);
    m_pDiskRadio->setChecked(true);
    RefreshSources();

    // The first remembered drive name is selected again if it is still listed, otherwise the first
    // drive stays selected. With "F:\" remembered and the list {"E:\", "F:\"}, index 1 is
    // selected.
    const QString remembered = main && !main->m_Drivers.isEmpty() ? main->m_Drivers.first() : QString();
    for (const STRUCT_SOURCE& s : m_SourceList) m_pDriveCombo->addItem(s.name);
    ShowDriveDescriptions(m_pDriveCombo);
    SizeDriveListRows(m_pDriveCombo);
    if (!m_SourceList.empty()) m_pDriveCombo->setCurrentIndex(0);
    for (size_t i = 0; i < m_SourceList.size(); ++i)
        if (m_SourceList[i].name == remembered) m_pDriveCombo->setCurrentIndex(static_cast<int>(i));
    // The start-up test stops at the first card that takes the empty password, so with a plain
    // card and a protected one the field is for the card selected, tested as the start-up does.
    if (main && m_SourceList.size() > 1) {
        // It runs once now to match the initial selection, and again on each index change.
        FollowSelectedCardPassword();
        connect(m_pDriveCombo, &QComboBox::currentIndexChanged, this, [this] { FollowSelectedCardPassword(); });
    }
    // Disk mode matches the disk radio checked above.
    m_cMode = 'C';
    // Linux paths are longer than Windows ones: the folder is taken whole, not cut at 259.
    m_pFolderEdit->setText(QString::fromStdString(settings::Read(settings::kFolderPath, settings::kPath, "")));

    connect(m_pDiskRadio, &QRadioButton::clicked, this, [this] { m_cMode = 'C'; });
    connect(m_pFileRadio, &QRadioButton::clicked, this, [this] { m_cMode = 'F'; });
    connect(m_pPathRadio, &QRadioButton::clicked, this, [this] { m_cMode = 'L'; });
    // activated fires only when the user picks a drive, and picking one also selects the disk
    // radio.
    connect(m_pDriveCombo, &QComboBox::activated, this, [this] { OnCbnSelchangeDrive(); });
    connect(fileBrowse, &QPushButton::clicked, this, [this] { OnBnClickedFileBrowse(); });
    connect(folderBrowse, &QPushButton::clicked, this, [this] { OnBnClickedFolderBrowse(); });
    connect(apply, &QPushButton::clicked, this, [this] { OnBnClickedApply(); });
    return true;
}

void CSourcegetDlg::SetLanguageTexts() {
    setWindowTitle(UiText(kStrOpen));
    const std::pair<int, unsigned> texts[] = {{kApply, kStrOpen},         {kDiskRadio, kStrDisk},
                                              {kPathRadio, kStrPath},     {kFileRadio, kStrFile}};
    for (const auto& [id, stringId] : texts)
        if (auto* b = Ctrl<QAbstractButton>(this, id)) b->setText(UiText(stringId));
    if (auto* label = Ctrl<QLabel>(this, kPasswordLabel)) label->setText(UiText(kStrPassword));
}

void CSourcegetDlg::FollowSelectedCardPassword() {
    // An empty combo box gives index -1 and changes nothing.
    const int index = m_pDriveCombo->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_SourceList.size()) return;
    // A card that takes the empty password needs none, a protected one needs it; anything else
    // (no card, one too small) keeps what the start-up test decided.
    constexpr int kWrongPassword = -4;
    // Moving through the list brings up no prompt for a disk that cannot be the recorder's.
    const platform::SilentDiskAsks silent;
    // The card is tested with an empty password: 0 means it opens without one, and -4 means it
    // needs one.
    const int code = TestCardPassword(m_SourceList[index].name, QString());
    // Any other result falls back to the main window's m_bAskPassword. s_pMainWindow is set
    // whenever this runs, because the method is called and connected only when a main window
    // exists.
    if (code == 0 || code == kWrongPassword) m_pPasswordEdit->setEnabled(code == kWrongPassword);
    else m_pPasswordEdit->setEnabled(CMainWindowLink::s_pMainWindow->m_bAskPassword != 0);
}

void CSourcegetDlg::OnCbnSelchangeDrive() {
    // The three radios are one exclusive group: checking one clears the others.
    if (!m_pDiskRadio->isChecked()) m_pDiskRadio->setChecked(true);
}

void CSourcegetDlg::OnBnClickedFileBrowse() {
    QFileDialog picker(this);
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    picker.setFileMode(QFileDialog::ExistingFile);
    picker.setNameFilter(QStringLiteral("Files(*.avi *.AVI)"));
    // Cancelling keeps the previous file text; the file radio and file mode are still selected
    // below.
    if (picker.exec() == QDialog::Accepted && !picker.selectedFiles().isEmpty())
        m_pFileEdit->setText(picker.selectedFiles().first());
    m_pFileRadio->setChecked(true);
    m_cMode = 'F';
}

void CSourcegetDlg::OnBnClickedFolderBrowse() {
    // Qt's own folder browser, so that it can be shown without a way to make a new folder.
    QFileDialog picker(this, UiText(kStrSelectBackupFolder));
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    // findChild gives null when Qt's dialog has no child of that name, and then the control stays
    // visible.
    if (auto* button = picker.findChild<QToolButton*>(QStringLiteral("newFolderButton"))) button->hide();
    if (auto* action = picker.findChild<QAction*>(QStringLiteral("qt_new_folder_action"))) action->setVisible(false);
    // Cancel changes nothing: no setting is written and the mode stays the same.
    if (picker.exec() != QDialog::Accepted) return;

    // The main window is marked as having a chosen folder, even when storing the folder fails
    // below.
    if (CMainWindowLink* main = CMainWindowLink::s_pMainWindow) main->m_bFolderChosen = 1;
    QString path = picker.selectedFiles().value(0);
    // Folder paths end in '/', so "/media/rec" becomes "/media/rec/" both in the settings and in
    // the field.
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    if (!settings::Write(settings::kFolderPath, settings::kPath, path.toStdString()))
        ShowBox(this, kStrSettingFailed, QMessageBox::Warning);
    // Shown even when it could not be stored: Apply opens the folder the user sees.
    m_pFolderEdit->setText(path);
    m_pPathRadio->setChecked(true);
    m_cMode = 'L';
}

void CSourcegetDlg::OnBnClickedApply() {
    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    if (m_cMode == 'F') {
        const QString file = m_pFileEdit->text();
        // An empty file field leaves the dialog open and the main window unchanged; the same holds
        // for an empty folder field.
        if (file.isEmpty()) return;
        // A single file opens as a list of one file.
        m_cMode = 'L';
        if (main) main->m_FileList = QStringList{file};
    } else if (m_cMode == 'L') {
        const QString folder = m_pFolderEdit->text();
        if (folder.isEmpty()) return;
        if (main) main->m_FileList = QStringList{folder};
    } else if (m_cMode == 'C') {
        // If the disk radio is not checked in card mode, *m_pSource keeps its earlier value and
        // that value is used.
        if (m_pDiskRadio->isChecked()) {
            const int index = m_pDriveCombo->currentIndex();
            if (index < 0 || static_cast<size_t>(index) >= m_SourceList.size()) {
                ShowBox(this, kStrSelectDisk, QMessageBox::Information);
                return;
            }
            if (m_pSource) *m_pSource = m_SourceList[index];
        }
        if (main) {
            // Slot 0 is stopped and the source count and remembered drives are cleared before a
            // new card is opened, so the main window starts with no sources.
            KMRL_StopCtrl(main->m_pCtrl[0]);
            main->m_nCtrlCount = 0;
            main->m_Drivers.clear();
            main->m_strPassword = m_pPasswordEdit->text();
            // Without m_pSource the record is default-constructed.
            const STRUCT_SOURCE record = m_pSource ? *m_pSource : STRUCT_SOURCE{};
            int32_t device = 0, partition = 0;
            // For a record that is not a card, only the status text is cleared and nothing is
            // opened.
            if (record.kind != kDriveKind) {
                main->m_strStatus.clear();
            } else if (GetDeviceNumber(record.name.isEmpty() ? QChar() : record.name.at(0), &device, &partition)) {
                main->m_strCardVolume = QStringLiteral("\\\\.\\%1:").arg(record.name.at(0));
                int32_t slot = 0;
                AddCardSource(slot, QStringLiteral("car2://%1").arg(device));
                // A card is remembered only when its letter resolved to a drive number.
                main->m_Drivers.append(record.name.left(kDriveNameMax));
            }
        }
    }
    // The mode is reported on every path that gets this far; a single file is reported as 'L'
    // because the mode was rewritten above.
    if (main) main->m_cSourceKind = m_cMode;
    accept();
}

void CSourcegetDlg::OnClose() {
    // Only a drive actually selected is remembered, never an empty name.
    if (CMainWindowLink* main = CMainWindowLink::s_pMainWindow) {
        // The list is cleared first, so closing with no selection forgets the earlier drive.
        main->m_Drivers.clear();
        if (m_pDriveCombo && m_pDriveCombo->currentIndex() >= 0 && !m_pDriveCombo->currentText().isEmpty())
            main->m_Drivers.append(m_pDriveCombo->currentText().left(kDriveNameMax));
    }
    // reject ends the dialog without Apply's writes to the main window.
    reject();
}

void CSourcegetDlg::closeEvent(QCloseEvent* event) {
    // Escape and the end of the dialog close it without a close event; this is the close box.
    if (isVisible()) OnClose();
    event->accept();
}
