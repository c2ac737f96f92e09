// The ToolBox: its controls when it opens, its texts, the map page, the UI language, the backup
// folder, the map check boxes, About and the close rule.

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <algorithm>

#include "platform/DriveCatalog.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/AboutDlg.h"
#include "ui/CtrlId.h"
#include "ui/DialogScaler.h"
#include "ui/DialogTemplate.h"
#include "ui/DriveDescription.h"
#include "ui/DriveListRows.h"
#include "ui/FormatDlg.h"
#include "ui/MainWindowLink.h"
#include "ui/Settings.h"
#include "ui/SkinBitmap.h"
#include "ui/TextProgressCtrl.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"
#include "ui/lang/UserDefaultLanguage.h"

namespace {

constexpr int kToolBoxDialogId = 207;
// The fixed size is set last in OnInitDialog, and FitLanguageList uses this width to keep the
// About button inside the dialog.
constexpr int kToolBoxWidth = 705;
constexpr int kToolBoxHeight = 290;
constexpr COLORREF kBarColour = 0xFF0000;
// The range given to each slider in kSliderEdits, so the echoing edits show values from 1 to 20.
constexpr int kSliderMin = 1;
constexpr int kSliderMax = 20;
// This must stay a valid row index into kTimeZoneRows.
constexpr int kTimeZoneAtOpen = 20;  // GMT+8

constexpr unsigned kStrTitle = 431;
constexpr unsigned kStrGoogleMap = 446;
constexpr unsigned kStrChinaMap = 118;
constexpr unsigned kStrAutoPlayOpen = 106;
constexpr unsigned kStrAutoPlayOff = 145;
constexpr unsigned kStrCurrentTimeZone = 134;
constexpr unsigned kStrSelectBackupFolder = 335;
constexpr unsigned kStrSettingFailed = 310;

// Twenty-five whole-hour zones from GMT-12 to GMT+12, where row i is offset i-12; for example, row
// 20 is GMT+8.
constexpr const char* kTimeZoneRows[25] = {
    "(GMT-12) International Date Line West", "(GMT-11) American Samoa Time",
    "(GMT-10) Hawaii Standard Time",         "(GMT-9) Yukon Standard Time",
    "(GMT-8) Pacific Standard Time",         "(GMT-7) Mountain Standard Time",
    "(GMT-6) Central Standard Time",         "(GMT-5) Eastern Standard Time ",
    "(GMT-4) Atlantic Standard Time",        "(GMT-3) Newfoundland Time",
    "(GMT-2) Azores Time",                   "(GMT-1) West Africa Time",
    "(GMT+0) Greenwich Mean Time",           "(GMT+1) Central European Time",
    "(GMT+2) Eastern European Time",         "(GMT+3) Baghdad Time",
    "(GMT+4) Caucasus Standard Time",        "(GMT+5) Islamabad Standard Time",
    "(GMT+6) Novosibirsk Standard Time",     "(GMT+7) Christmas Island Time",
    "(GMT+8) China Coast Time",              "(GMT+9) Japan Standard Time",
    "(GMT+10) East Australian Standard Time", "(GMT+11) Solomon Islands Time",
    "(GMT+12) Wellington Standard Time"};

// Captions: control id and string id.
constexpr std::pair<int, unsigned> kCaptions[] = {
    {1037, 432}, {1029, 433}, {1030, 435}, {1103, 434}, {1038, 436}, {1104, 437}, {1039, 438},
    {1044, 439}, {1043, 440}, {1001, 441}, {1040, 442}, {1045, 443}, {1046, 444}, {1047, 445},
    {1000, 441}, {1041, 446}, {1031, 447}, {1032, 448}, {1034, 449}, {1013, 452}, {1101, 125},
    {1099, 171}, {1100, 124}, {1106, 127}, {1119, 32792}, {1122, 131}, {1129, 131}, {1130, 131},
    {1120, 115}, {1118, 441}, {1127, 129}, {1128, 117}, {1132, 122}, {1133, 123}, {1136, 129},
    {1131, 144}, {1139, 129}, {1137, 155}, {1042, 450}, {1004, 451}};

// Controls the ToolBox keeps hidden, and disabled so that no key reaches them either.
constexpr int kHiddenControls[] = {
    1031, 1041, 1032, 1034, 1038, 1010, 1104, 1042, 1004, 1043, 1039, 1101, 1099, 1100, 1044, 1097,
    1098, 1026, 1001, 1106, 1108, 1107, 1119, 1112, 1113, 1114, 1122, 1129, 1130, 1109, 1110, 1111,
    1115, 1036, 1116, 1120, 1117, 1118, 1131, 1135, 1136, 1030, 1123, 1124, 1125};

// Each slider's position is echoed into its edit.
constexpr std::pair<int, int> kSliderEdits[] = {{1109, 1115}, {1110, 1036}, {1111, 1116}};

// Looks up a control by its template id and casts it. The result is null when the id is missing or
// the widget is of another class, so every caller checks it.
template <class T>
T* Ctrl(const QWidget* dialog, int id) {
    return qobject_cast<T*>(FindCtrl(dialog, id));
}

// Replaces all rows and then selects one; a missing combo box is skipped silently.
void FillList(QWidget* dialog, int id, const QStringList& rows, int selection) {
    auto* list = Ctrl<QComboBox>(dialog, id);
    if (!list) return;
    list->clear();
    list->addItems(rows);
    list->setCurrentIndex(selection);
}

}  // namespace

void CFormatDlg::setVisible(bool visible) {
    // The controls are built on the first show only. The flag is set before OnInitDialog runs, so
    // a show triggered during the build does not start it again.
    if (visible && !m_bInitDone) {
        m_bInitDone = true;
        OnInitDialog();
    }
    QDialog::setVisible(visible);
}

// Controls are built from template 207 before any lookup. Scaling comes before FitLanguageList, so
// the fit measures scaled widths. The language list is filled before it is fitted, because the
// combo's size hint depends on its rows. Handlers are connected only after every control is
// filled. The fixed size set last overrides whatever size the scaler gave.
bool CFormatDlg::OnInitDialog() {
    InitUiFoundation();
    const auto tmpl = LoadDialogTemplate(kToolBoxDialogId);
    // Without the template, no controls exist and every later step is skipped.
    if (!tmpl) return false;
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    CreateTemplateControls(this, *tmpl);
    m_pDriveCombo = Ctrl<QComboBox>(this, kDriveCombo);
    m_pProgress = dynamic_cast<CTextProgressCtrl*>(FindCtrl(this, kProgress));
    // Messages posted to this target are handed to OnMessage on this dialog.
    m_pTarget = std::make_shared<platform::QtMessageTarget>(
        this, [this](const platform::Message& msg) { return OnMessage(msg); });
    {
        DialogScaler scaler;
        scaler.Attach(this, *tmpl, 96.0);
    }
    // The progress bar is hidden when the dialog opens.
    if (m_pProgress) {
        m_pProgress->hide();
        m_pProgress->SetBarColour(kBarColour);
    }
    FillDriveCombo();
    FillLists();
    FillLanguageList();
    FitLanguageList();
    SetLanguageTexts();
    LoadBackupFolder();
    LoadMapCheckBoxes();
    HideUnusedControls();
    SetTimeZoneLabel();
    ConnectControls();
    setFixedSize(kToolBoxWidth, kToolBoxHeight);
    return true;
}

// Lists each removable volume except A as "E:\\"-style text. The selection is the main window's
// first remembered drive, otherwise the first row, otherwise none.
void CFormatDlg::FillDriveCombo() {
    if (!m_pDriveCombo) return;
    m_pDriveCombo->clear();
    if (auto catalog = platform::DefaultDriveCatalog()) {
        for (const platform::CatalogVolume& volume : catalog->Volumes()) {
            if (volume.type != platform::DriveType::kRemovable || volume.letter == 'A') continue;
            m_pDriveCombo->addItem(QStringLiteral("%1:\\").arg(QChar::fromLatin1(volume.letter)));
        }
    }
    ShowDriveDescriptions(m_pDriveCombo);
    SizeDriveListRows(m_pDriveCombo);
    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    if (!main || main->m_Drivers.isEmpty()) {
        m_pDriveCombo->setCurrentIndex(m_pDriveCombo->count() > 0 ? 0 : -1);
        return;
    }
    // findText returns -1 when the remembered drive is not listed now, which leaves no row
    // selected. For example, a remembered "F:\\" with rows "E:\\" and "F:\\" selects row 1.
    m_pDriveCombo->setCurrentIndex(m_pDriveCombo->findText(main->m_Drivers.first(), Qt::MatchExactly));
}

void CFormatDlg::FillLists() {
    FillList(this, kTvOut, {"NTSC", "PAL"}, 0);
    FillList(this, kResolution, {"720P", "VGA"}, 0);
    FillList(this, kFrameRate, {"30", "15"}, 0);
    FillList(this, kMicrophone, {"On", "Off"}, 0);
    for (const auto& [sliderId, editId] : kSliderEdits) {
        auto* slider = Ctrl<QSlider>(this, sliderId);
        auto* edit = Ctrl<QLineEdit>(this, editId);
        if (!slider || !edit) continue;
        slider->setRange(kSliderMin, kSliderMax);
        // The edit shows the slider's current value before the connection keeps it in step.
        edit->setText(QString::number(slider->value()));
        connect(slider, &QSlider::valueChanged, edit, [edit](int v) { edit->setText(QString::number(v)); });
    }
    QStringList zones;
    for (const char* row : kTimeZoneRows) zones << QString::fromLatin1(row);
    FillList(this, kTimeZoneList, zones, kTimeZoneAtOpen);
    CZTPLAYDlg* main = theApp.m_pMainDlg;
    // The map row follows the main dialog's saved choice, or row 0 when there is no main dialog.
    FillList(this, kMapList, {UiText(kStrGoogleMap), UiText(kStrChinaMap)}, main ? main->m_nMapSelect : 0);
    FillList(this, kAutoPlayList, {UiText(kStrAutoPlayOpen), UiText(kStrAutoPlayOff)}, 0);
}

// langId is read and written. 0 is replaced by the user's default, and an id with no enabled row
// falls back to English (US). The function returns -1 if English is missing too, with langId left
// as English.
int CFormatDlg::LanguageRowAtOpen(uint16_t& langId, const std::vector<STRUCT_LANGUAGE>& rows) {
    if (langId == 0) langId = GetUserDefaultLangID();
    auto find = [&rows](uint16_t id) {
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].langId == id) return static_cast<int>(i);
        return -1;
    };
    int row = find(langId);
    if (row < 0) {
        langId = kLangIdEnglishUS;
        row = find(langId);
    }
    return row;
}

void CFormatDlg::FillLanguageList() {
    auto* list = Ctrl<QComboBox>(this, kLanguageList);
    if (!list) return;
    // m_Languages holds only the enabled entries, in list order, so a list row is also an index
    // into m_Languages.
    m_Languages.clear();
    list->clear();
    for (const STRUCT_LANGUAGE& row : g_languageTable) {
        if (!row.enabled) continue;
        m_Languages.push_back(row);
        list->addItem(QString::fromUtf8(row.name));
    }
    uint16_t langId = theApp.m_wLanguageID;
    const int row = LanguageRowAtOpen(langId, m_Languages);
    // The resolved id is written back, so the app's language matches the row shown.
    theApp.m_wLanguageID = langId;
    list->setCurrentIndex(row);
}

// The languages go by their own names, some longer than the list the template draws: the list
// and its group grow to the right to show the longest whole, Apply stays centred under the
// list, and the About button moves aside when the group comes near it.
void CFormatDlg::FitLanguageList() {
    constexpr int kLanguageGroup = 1137;
    constexpr int kGap = 10;
    auto* list = Ctrl<QComboBox>(this, kLanguageList);
    QWidget* group = FindCtrl(this, kLanguageGroup);
    QWidget* apply = FindCtrl(this, kLanguageApply);
    QWidget* about = FindCtrl(this, kAbout);
    if (!list || !group || !apply || !about) return;
    // Example: a size hint of 180 and a width of 150 give grow = 30. The list and group widen by
    // 30, and Apply moves right by 15, staying centred under the list.
    const int grow = list->sizeHint().width() - list->width();
    if (grow <= 0) return;
    list->resize(list->width() + grow, list->height());
    group->resize(group->width() + grow, group->height());
    apply->move(apply->x() + grow / 2, apply->y());
    // About sits at least 10 px past the group's right edge and never moves left of where it is.
    // It is then held 5 px inside the 705 px width, so with a width of 80 its x is at most 620.
    const int aboutX = std::max(about->x(), group->geometry().right() + 1 + kGap);
    about->move(std::min(aboutX, kToolBoxWidth - about->width() - kGap / 2), about->y());
}

// This also runs after a language change. The map list is refilled because its rows are translated
// texts, and its selection is reset to the main dialog's saved choice, dropping any row picked but
// not applied.
void CFormatDlg::SetLanguageTexts() {
    setWindowTitle(UiText(kStrTitle));
    for (const auto& [id, stringId] : kCaptions) {
        QWidget* w = FindCtrl(this, id);
        // The widget's class decides which setter is used; missing ids, and controls of any other
        // class, keep their text.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(UiText(stringId));
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(UiText(stringId));
        else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(UiText(stringId));
    }
    CZTPLAYDlg* main = theApp.m_pMainDlg;
    FillList(this, kMapList, {UiText(kStrGoogleMap), UiText(kStrChinaMap)}, main ? main->m_nMapSelect : 0);
    SetTimeZoneLabel();
}

QString CFormatDlg::TimeZoneLabelText(int hours) {
    // Zero gives an empty label, which covers both GMT+0 and the case of no main dialog. Otherwise
    // -5 gives "<text> GMT -5" and 8 gives "<text> GMT +8".
    if (hours == 0) return {};
    return hours < 0 ? QStringLiteral("%1 GMT %2").arg(UiText(kStrCurrentTimeZone)).arg(hours)
                     : QStringLiteral("%1 GMT +%2").arg(UiText(kStrCurrentTimeZone)).arg(hours);
}

void CFormatDlg::SetTimeZoneLabel() {
    auto* label = Ctrl<QLabel>(this, kTimeZoneLabel);
    if (!label) return;
    CZTPLAYDlg* main = theApp.m_pMainDlg;
    label->setWordWrap(true);
    label->setText(TimeZoneLabelText(main ? main->m_nCardTimeZone : 0));
}

void CFormatDlg::LoadBackupFolder() {
    if (auto* edit = Ctrl<QLineEdit>(this, kFolderEdit))
        edit->setText(QString::fromStdString(settings::Read(settings::kFolderPath, settings::kPath, "")));
}

void CFormatDlg::LoadMapCheckBoxes() {
    // Checked only when the stored value is exactly "1"; a missing value leaves the box unchecked.
    if (auto* box = Ctrl<QCheckBox>(this, kDefaultVisible))
        box->setChecked(settings::Read(settings::kGoogleMap, settings::kEnable, "") == "1");
    if (auto* box = Ctrl<QCheckBox>(this, kShowGpsInfo))
        box->setChecked(settings::Read(settings::kGoogleMap, settings::kShowInfo, "") == "1");
}

void CFormatDlg::HideUnusedControls() {
    for (int id : kHiddenControls) {
        if (QWidget* w = FindCtrl(this, id)) {
            w->hide();
            w->setEnabled(false);
        }
    }
}

void CFormatDlg::ConnectControls() {
    // Buttons that are missing from the template are skipped without error.
    auto onClick = [this](int id, auto handler) {
        if (auto* b = Ctrl<QAbstractButton>(this, id)) connect(b, &QAbstractButton::clicked, this, handler);
    };
    onClick(kFormat, [this] { OnBnClickedFormat(); });
    onClick(kRemoveFormat, [this] { OnBnClickedRemoveFormat(); });
    // The three upload buttons share one handler and are told apart only by the argument.
    onClick(kUpload, [this] { OnBnClickedUpload(0); });
    onClick(kUpload120, [this] { OnBnClickedUpload(504); });
    onClick(kUpload125, [this] { OnBnClickedUpload(125); });
    onClick(kSetPassword, [this] { OnBnClickedPassword(); });
    onClick(kSetDevice, [this] { OnBnClickedDeviceSetting(); });
    onClick(kSetTimeZone, [this] { OnBnClickedTimeZone(); });
    onClick(kSpeedTest, [this] { OnBnClickedSpeedTest(); });
    onClick(kMapApply, [this] { OnBnClickedMapSetting(); });
    onClick(kLanguageApply, [this] { OnBnClickedLanguage(); });
    onClick(kAbout, [this] { OnBnClickedAbout(); });
    onClick(kSelectFolder, [this] { OnBnClickedSelectFolder(); });
    onClick(kRepair, [this] { OnBnClickedRepair(); });
    onClick(kDefaultVisible, [this] { OnBnClickedDefaultVisible(); });
    // The GPS-info box saves on each click, while the default-visible box has its own handler.
    onClick(kShowGpsInfo, [this] { SaveShowInfo(); });
}

void CFormatDlg::OnBnClickedMapSetting() {
    auto* list = Ctrl<QComboBox>(this, kMapList);
    CZTPLAYDlg* main = theApp.m_pMainDlg;
    if (list && main) main->SetMapSelect(list->currentIndex());
}

void CFormatDlg::OnBnClickedLanguage() {
    auto* list = Ctrl<QComboBox>(this, kLanguageList);
    if (!list) return;
    const int row = list->currentIndex();
    // Guards against no selection and against a row outside m_Languages.
    if (row < 0 || row >= static_cast<int>(m_Languages.size())) return;
    theApp.m_wLanguageID = m_Languages[row].langId;
    // The app's language id is set before the dialog and the main window reload their texts.
    SetLanguageTexts();
    if (CZTPLAYDlg* main = theApp.m_pMainDlg) {
        main->ReloadListTexts();
        main->Layout().ReloadTooltips();
        main->SetGridDate();
    }
}

void CFormatDlg::OnBnClickedAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CFormatDlg::OnBnClickedSelectFolder() {
    const QString current = QString::fromStdString(settings::Read(settings::kFolderPath, settings::kPath, ""));
    QFileDialog picker(BoxParent(), UiText(kStrSelectBackupFolder), current);
    picker.setOption(QFileDialog::DontUseNativeDialog);
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    CMainWindowLink* link = CMainWindowLink::s_pMainWindow;
    // A cancelled picker, or one that returns no path, clears the main window's chosen flag. A
    // pick sets it even if saving the path fails below.
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) {
        if (link) link->m_bFolderChosen = 0;
        return;
    }
    if (link) link->m_bFolderChosen = 1;
    QString path = picker.selectedFiles().first();
    // A trailing '/' is added, so "/home/u/backup" is saved as "/home/u/backup/".
    if (!path.isEmpty() && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    // If the write fails, the edit and the main dialog's folder keep their old values.
    if (!settings::Write(settings::kFolderPath, settings::kPath, path.toStdString())) {
        ShowBox({kStrSettingFailed, QMessageBox::Warning});
        return;
    }
    // The edit is touched only once the controls exist, since this can run before the first show.
    if (m_bInitDone)
        if (auto* edit = Ctrl<QLineEdit>(this, kFolderEdit)) edit->setText(path);
    if (CZTPLAYDlg* main = theApp.m_pMainDlg) main->m_strBackupFolder = path;
}

void CFormatDlg::OnBnClickedRepair() {
    CZTPLAYDlg* main = theApp.m_pMainDlg;
    if (!main) return;
    // The repair flag is set only for the duration of the OnSave call and is cleared as soon as it
    // returns.
    main->m_bRepairMode = 1;
    main->OnSave();
    main->m_bRepairMode = 0;
}

void CFormatDlg::SaveShowInfo() {
    auto* box = Ctrl<QCheckBox>(this, kShowGpsInfo);
    // A missing box counts as off.
    const bool on = box && box->isChecked();
    if (!settings::Write(settings::kGoogleMap, settings::kShowInfo, on ? "1" : "0")) {
        ShowBox({kStrSettingFailed, QMessageBox::Warning});
        return;
    }
    // The GPS panel is changed only after the setting has been saved.
    if (CZTPLAYDlg* main = theApp.m_pMainDlg) main->ShowGpsPanel(on ? CZTPLAYDlg::kShowCreate : 0);
}

void CFormatDlg::OnClose() {
    // While the worker runs, closing does nothing.
    if (IsWorkerRunning()) return;
    // An empty list leaves the main window's remembered drive as it was.
    const QString drive = CurrentDrive();
    if (CMainWindowLink* main = CMainWindowLink::s_pMainWindow; main && !drive.isEmpty())
        main->m_Drivers = QStringList{drive};
    // This calls the base accept directly, because the worker check above has already been made.
    QDialog::accept();
}

void CFormatDlg::accept() {
    // Blocked while the worker runs, which also covers the default buttons and Escape.
    if (!IsWorkerRunning()) QDialog::accept();
}

void CFormatDlg::reject() {
    if (!IsWorkerRunning()) QDialog::reject();
}

void CFormatDlg::closeEvent(QCloseEvent* e) {
    // The close is ignored here; OnClose accepts the dialog itself, so closing from the title bar
    // passes the same worker check and remembers the drive.
    e->ignore();
    OnClose();
}

void CFormatDlg::keyPressEvent(QKeyEvent* e) {
    // Swallows Escape, Return and Enter while the worker runs, so they reach no default button.
    if (IsWorkerRunning() && (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}
