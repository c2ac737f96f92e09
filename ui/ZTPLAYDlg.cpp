/*
 * Builds and runs the main window. It creates the controls, runs a numbered start-up sequence in
 * OnInitDialog, dispatches button and menu commands through OnCommand and OnSkinButton, and
 * handles engine and slider messages that arrive through a message target. DoModal drives the
 * lifetime: OnInitDialog, show, the first card opened from the event loop, exec, then OnDestroy,
 * which stops message delivery before the engine objects go. EndDialog may be called during
 * start-up before the window is shown; m_bEndRequested then cuts the sequence short, and DoModal
 * returns the stored result. The destructor calls OnDestroy again, which acts only once, and then
 * writes the settings file.
 */
#include "ui/ZTPLAYDlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "engine/ZT.h"
#include "platform/Trace.h"
#include "platform/qt/QtMessageTarget.h"
#include "ui/ColorCStatic.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/DialogScaler.h"
#include "ui/AboutDlg.h"
#include "ui/EngineMessageBox.h"
#include "ui/FormatDlg.h"
#include "ui/GSensor.h"
#include "ui/GridCtrl.h"
#include "ui/ScreenSize.h"
#include "ui/Settings.h"
#include "ui/SkinBitmap.h"
#include "ui/SourcegetDlg.h"
#include "ui/TextProgressCtrl.h"
#include "ui/TransStatic.h"
#include "ui/UiSet.h"
#include "ui/UiMessages.h"
#include "ui/UiText.h"
#include "ui/VxSkinButton.h"
#include "ui/ZTPLAYApp.h"
#include "ui/lang/LangString.h"
#include "ui/lang/UserDefaultLanguage.h"

namespace {

constexpr int kMainDialogId = 102;
constexpr unsigned kStrWarning = 147;
constexpr int kLogoCtrl = 0xFFFF;

// The list's columns: string id and width.
struct ListColumn {
    unsigned text;
    int width;
};
// String ids give the header texts and the widths are in pixels; SetupList applies them in this
// order.
constexpr ListColumn kListColumns[5] = {{102, 180}, {171, 80}, {103, 172}, {170, 120}, {169, 120}};

// What each UI state does to a control: 1 on, 0 off, -1 unchanged.
struct StateRow {
    int ids[3];
    int on[5];  // states 0, 2, 3, 7, 10
};
// SetButtonState walks every row, and a zero in ids is skipped. For example, state 7 uses the
// fourth column: Stop is enabled, Open, Play/Pause, Snapshot, Save, Slow, Fast, ToolBox, list,
// grid and the six card and map buttons are disabled, and nothing is left unchanged.
constexpr StateRow kStateRows[] = {
    {{ids::kOpen, 0, 0}, {1, -1, -1, 0, 1}},
    {{ids::kPlayPause, 0, 0}, {0, 0, 1, 0, 1}},
    {{ids::kStop, 0, 0}, {0, 0, 1, 1, 1}},
    {{ids::kSnapshot, 0, 0}, {0, 0, 1, 0, 1}},
    {{ids::kSave, 0, 0}, {0, 0, 1, 0, -1}},
    {{ids::kSlow, ids::kFast, 0}, {0, 0, 1, 0, 1}},
    {{ids::kToolBox, 0, 0}, {-1, -1, -1, 0, -1}},
    {{ids::kList, ids::kGrid, 0}, {-1, -1, -1, 0, -1}},
    {{ids::kDelete, ids::kUnlock, ids::kRepair}, {0, 0, 1, 0, -1}},
    {{ids::kKml, ids::kRotate, ids::kRepeat}, {0, 0, 1, 0, 1}},
};

// Gives a UI state's column in kStateRows. States without a column give -1, which SetButtonState
// ignores.
int StateColumn(int state) {
    switch (state) {
    case 0: return 0;
    case 2: return 1;
    case 3: return 2;
    case 7: return 3;
    case 10: return 4;
    default: return -1;
    }
}

// A settings text read as a signed decimal number: leading blanks and a sign allowed, reading
// stops at the first non-digit, no digits gives 0.
long ParseDecimal(const std::string& text) {
    // Text out of range clamps to LONG_MAX or LONG_MIN.
    return std::strtol(text.c_str(), nullptr, 10);
}

// Settings texts are read into buffers of 260 characters.
std::string ReadSetting(std::string_view section, std::string_view key, std::string_view def) {
    std::string value = settings::Read(section, key, def);
    // 259 characters plus the terminator fill 260; longer values are cut to that length.
    if (value.size() > 259) value.resize(259);
    return value;
}

}  // namespace

template <class T>
T* CZTPLAYDlg::AddCtrl(int id) {
    // The dialog is the parent, so Qt deletes the control with the dialog.
    auto* w = new T(this);
    SetCtrlId(w, id);
    return w;
}

CZTPLAYDlg::CZTPLAYDlg(QWidget* parent)
    : CVxSkinDialog(kMainDialogId, parent), m_Windows(this), m_Layout(&g_uiSet, this) {
    InitUiFoundation();
    // Frameless: the window draws its own background and rounded corners, and CVxSkinDialog's drag
    // moves it.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("KivPlayer"));
    setWindowIcon(LoadBuiltInIcon(ids::kIconProgram));
    setAcceptDrops(true);
    // Engine notifications reach OnMessage through this target. OnDestroy closes it before the
    // engine objects are destroyed.
    m_pTarget = std::make_shared<platform::QtMessageTarget>(
        this, [this](const platform::Message& msg) { return OnMessage(msg); });
    CreateControls();
    // Set last, once the controls exist. CVxSkinDialog's double-click handler reaches the main
    // window through it.
    CMainWindowLink::s_pMainWindow = this;
}

CZTPLAYDlg::~CZTPLAYDlg() {
    // On the normal path DoModal has already run OnDestroy; its m_bDestroyed guard makes this
    // second call do nothing.
    OnDestroy();
    WriteSettingsAtExit();
    if (CMainWindowLink::s_pMainWindow == this) CMainWindowLink::s_pMainWindow = nullptr;
}

void CZTPLAYDlg::CreateControls() {
    m_pDisplay0 = AddCtrl<CColorCStatic>(ids::kDisplay0);
    m_pDisplay1 = AddCtrl<CColorCStatic>(ids::kDisplay1);
    m_pPositionSlider = AddCtrl<CBitmapSlider>(ids::kPositionSlider);
    m_pList = AddCtrl<CColorListCtrl>(ids::kList);
    m_pGrid = AddCtrl<CGridCtrl>(ids::kGrid);
    m_pProgress = AddCtrl<CTextProgressCtrl>(ids::kProgress);
    for (int id : {ids::kOpen, ids::kSnapshot, ids::kSave, ids::kToolBox, ids::kSlow, ids::kStop,
                   ids::kPlayPause, ids::kFast}) {
        auto* b = AddCtrl<CVxSkinButton>(id);
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
    m_pVolumeSlider = AddCtrl<CBitmapSlider>(ids::kVolumeSlider);
    AddCtrl<QLabel>(ids::kLinkLabel);
    for (int id : {ids::kMinimise, ids::kExit}) {
        auto* b = AddCtrl<CVxSkinButton>(id);
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    }
    // The second display, the position slider and the link label start hidden.
    m_pDisplay1->hide();
    m_pPositionSlider->hide();
    if (QWidget* link = FindCtrl(this, ids::kLinkLabel)) link->hide();
}

int CZTPLAYDlg::DoModal() {
    int result = QDialog::Rejected;
    // The first card may bring up the desktop's password prompt: the window is on screen first.
    m_bFirstCardAfterShow = true;
    // OnInitDialog returns true even after a failed settings write has called EndDialog.
    // m_bEndRequested then keeps the window from being shown.
    if (OnInitDialog() && !m_bEndRequested) {
        show();
        // Queued, so the first card opens only once the event loop runs with the window on screen.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_bEndRequested) OpenFirstCard();
                m_bStartUpDone = true;
            },
            Qt::QueuedConnection);
        result = exec();
    } else {
        result = m_nEndResult;
    }
    // Message delivery and the engine objects are torn down here, before the destructor writes the
    // settings.
    OnDestroy();
    return result;
}

void CZTPLAYDlg::EndDialog(int result) {
    m_bEndRequested = true;
    m_nEndResult = result;
    // Before the window is shown, only the flags are set. DoModal then skips exec and returns
    // m_nEndResult.
    if (isVisible()) done(result);
}

bool CZTPLAYDlg::OnInitDialog() {
    // 1-3: the skinned dialog, the program icon. Linux has no system menu: the About box is
    // reached from the display's context menu until the ToolBox offers its button.
    // 4: the language of the settings file.
    LoadLanguageId();
    // 5: the controls placed from the layout at 96 dpi, for the whole start-up.
    DialogScaler scaler;
    scaler.Attach(this, kMainDialogId, 96.0);
    // 6: no Windows version checks on Linux.
    m_bWindows60 = 0;
    CreateSkinButtons();
    CreateSourceCtrl();
    SetupListAndGrid();
    // State 0 enables Open and disables the play, save and card buttons; ToolBox, list and grid
    // keep their state.
    SetButtonState(0);
    DressWindow();
    BuildLayout();
    ResetModes();
    // A failed settings write inside OpenStartWindows ends start-up here, still returning true.
    // Sliders, player and first card are skipped, and m_bInitDone stays false.
    if (!OpenStartWindows()) return true;
    InitSliders();
    CreatePlayer();
    // 22: the first card that needs no password opens at once (once shown, from DoModal).
    if (!m_bFirstCardAfterShow) {
        OpenFirstCard();
        m_bStartUpDone = true;
    }
    // 23
    m_pList->setFocus();
    // From here on, WriteSettingsAtExit writes the settings file.
    m_bInitDone = true;
    return true;
}

// Start-up step 7: the skin buttons the layout places and shows.
void CZTPLAYDlg::CreateSkinButtons() {
    for (int i = 0; i < ids::kSkinButtonCount; ++i) {
        const int id = ids::kFirstSkinButton + i;
        auto* b = AddCtrl<CVxSkinButton>(id);
        // A 10 x 10 placeholder. The layout later places and shows the buttons it uses.
        b->setGeometry(0, 0, 10, 10);
        b->hide();
        connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        m_SkinButtons[i] = b;
    }
}

// Start-up step 8: the source control object and its windows.
void CZTPLAYDlg::CreateSourceCtrl() {
    // Only slot 0 of m_pCtrl is created here; OnDestroy destroys every slot that is not null.
    m_pCtrl[0] = KMRL_CreateCtrl();
    // Both notify targets are the same message target, so every engine message reaches OnMessage.
    KMRL_SetNotifyWindows(m_pCtrl[0], m_pTarget, m_pTarget);
    KMRL_SetVideoWindows(m_pCtrl[0], m_pDisplay0->Window(), m_pDisplay1->Window());
    m_pDisplay0->SetOwnerDialog(this);
    m_pDisplay0->SetBkColour(g_uiSet.m_crDisplayBk);
    m_pDisplay1->SetBkColour(g_uiSet.m_crDisplayBk);
}

// Start-up steps 9-11: grid and list.
void CZTPLAYDlg::SetupListAndGrid() {
    m_pGrid->SetHeaderGradient(0x806060, 0x202020);
    m_pGrid->SetHeaderEdgeColours(0x606060, 0x000000);
    SetupList();
    InitListAndGrid();
}

// Start-up steps 13-14: rounded corners, background, the body rectangle, the logo.
void CZTPLAYDlg::DressWindow() {
    // SetRoundRect comes before setGeometry, because the mask is applied only at a size change.
    SetRoundRect(11, 11);
    SetBackground(ids::kBmpBackground);
    m_bGridVertical = 0;
    // This resize sets the rounded mask for the body rectangle.
    setGeometry(g_uiSet.m_rcBody.x, g_uiSet.m_rcBody.y, g_uiSet.m_rcBody.width, g_uiSet.m_rcBody.height);
    m_pLogo = new CTransStatic(this);
    SetCtrlId(m_pLogo, kLogoCtrl);
    const QImage logo = LoadBuiltInBitmap(ids::kBmpLogo);
    m_pLogo->SetBitmap(logo);
    // The logo sits at 6, 3 at its bitmap's own size.
    m_pLogo->setGeometry(6, 3, logo.width(), logo.height());
    m_pLogo->show();
}

// Start-up step 15: the layout.
void CZTPLAYDlg::BuildLayout() {
    m_pSpeaker = new QLabel(this);
    m_pSpeaker->setPixmap(LoadBuiltInIcon(ids::kIconSpeaker));
    // The speaker icon has no control id to be found by, so it is registered before Build looks
    // for it.
    m_Windows.Register(ids::kSpeakerIcon, m_pSpeaker);
    m_Layout.Build(this, &m_Windows);
    m_Layout.Relayout(true);
}

// Start-up step 16: nothing plays yet, so the Play/Pause button shows Play.
void CZTPLAYDlg::ResetModes() {
    m_bPaused = 1;
    m_bResizing = 0;
    m_bDeleteMode = m_bUnlockMode = m_bKmlMode = m_bRepairMode = 0;
    m_bRepeat = 0;
    m_nMapSelect = 0;
}

// Start-up steps 17-18: the settings of the GPS panel, the map and the G-sensor strip, and the
// windows they open; the panel and the map window come with the map room. False when the
// settings file cannot be written and the window ends.
bool CZTPLAYDlg::OpenStartWindows() {
    // Without the GPS panel in the UI record, the map and the G-sensor stay off whatever the
    // settings file says.
    if (g_uiSet.m_bGpsMap == 1) {
        CreateGpsLabels();
        CreateHeadingIcon();
        LoadIniSettings();
        // LoadIniSettings calls EndDialog after a failed write, and start-up stops here.
        if (m_bEndRequested) return false;
        if (m_bMapEnable != 0) {
            ShowGoogleMap(kShowCreate, 1);
            ShowGpsPanel(m_bShowInfo != 0 ? kShowCreate : 0);
        }
    } else {
        m_bMapEnable = 0;
        m_bGSensorEnable = 0;
    }
    // Earlier G-sensor samples are dropped before the strip may open.
    m_pGSensorSamples.reset();
    // The strip opens only when both the UI record's default and the setting allow it.
    if (g_uiSet.m_bGsensorDef == 1 && m_bGSensorEnable != 0) ShowGSensorWindow(kShowCreate, 1);
    return true;
}

// Start-up step 19: the sliders, laid out again, and the screen the window fits.
void CZTPLAYDlg::InitSliders() {
    m_nCardTimeZone = 0;
    InitPositionSlider();
    InitVolumeSlider();
    // Laid out again, now that the sliders are set up.
    m_Layout.Relayout(true);
    WatchScreen(QGuiApplication::primaryScreen());
    // The window follows the primary screen each time it changes.
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) { WatchScreen(screen); });
}

// Start-up steps 20-21: the player, and the focus on OPEN.
void CZTPLAYDlg::CreatePlayer() {
    m_bFullScreen = 0;
    m_pPlayer = KMRL_CreatePlayer(m_pCtrl[0]);
    // A nonzero source kind makes OnDestroy stop play and close the source before destroying the
    // player.
    m_cSourceKind = 'C';
    m_bRotate = 0;
    KMRL_SetFlip(m_pCtrl[0], 0);
    if (QWidget* open = FindCtrl(this, ids::kOpen)) open->setFocus();
    m_bRatio = 1;
    KMRL_SetRatio(m_pCtrl[0], m_bRatio);
}

void CZTPLAYDlg::SetupList() {
    m_pList->setColumnCount(5);
    QStringList headers;
    for (const auto& c : kListColumns) headers << UiText(c.text);
    m_pList->setHeaderLabels(headers);
    for (int i = 0; i < 5; ++i) m_pList->SetColumnWidth(i, kListColumns[i].width);
    m_pList->SetTextColour(0x000080);
    m_pList->SetHeaderGradient(0xACA0A0, 0x646060);
    m_pList->SetHeaderOwnerDraw();
}

void CZTPLAYDlg::OpenFirstCard() {
    // Drives are tried in the order RefreshSources lists them. A drive that fails the password
    // check is skipped, and the first that passes is taken. The search goes on only when that
    // drive's source fails to open. A passing drive without a device number still ends the search.
    CSourcegetDlg sources(&m_Source, nullptr);
    sources.RefreshSources();
    CFormatDlg toolbox;
    for (const auto& drive : sources.m_SourceList) {
        // Holds the last drive's result, so it is 0 when no drive passes.
        m_bPasswordOk = toolbox.CheckCardPassword(drive.name, m_strPassword) ? 1 : 0;
        if (!m_bPasswordOk) continue;
        m_strCardDrive = drive.name;
        m_cSourceKind = 'C';
        const QChar letter = drive.name.isEmpty() ? QChar() : drive.name.at(0);
        int device = 0, partition = 0;
        if (!letter.isNull() && GetDeviceNumber(letter, &device, &partition)) {
            int slot = 0;
            AddCardSource(slot, QStringLiteral("car2://%1").arg(device));
            m_Drivers.append(drive.name);
            m_strCardVolume = QStringLiteral("\\\\.\\%1:").arg(letter);
            // A disk without the recorder's volume (a blank one, a stick) is not the card: the
            // search goes on to the next drive.
            if (!OpenCardSource()) {
                // The entry appended above is removed again, along with the drive and volume
                // names.
                m_Drivers.removeLast();
                m_strCardDrive.clear();
                m_strCardVolume.clear();
                continue;
            }
        }
        break;
    }
}

void CZTPLAYDlg::OnDestroy() {
    // Runs once, though both DoModal and the destructor call it.
    if (m_bDestroyed) return;
    m_bDestroyed = true;
    // A full-screen display has no parent: it comes back so that it goes with the window.
    if (m_bFullScreen) m_pDisplay0->ToggleFullScreen();
    // Messages stop first: a worker blocked in a send is released and nothing is handled
    // after this point. Then the engine objects go, each joining its threads.
    m_pTarget->Close();
    if (m_pPlayer) {
        auto* player = static_cast<MediaPlayCtrl*>(m_pPlayer);
        // Play is stopped and the source closed only when a source kind is set.
        if (m_cSourceKind != 0) {
            KMRL_StopPlay(player);
            KMRL_Close(player);
        }
        KMRL_DestroyPlayer(player);
        m_pPlayer = nullptr;
    }
    // The first control is stopped before any control is destroyed.
    if (m_pCtrl[0]) KMRL_StopCtrl(m_pCtrl[0]);
    for (auto& ctrl : m_pCtrl) {
        if (!ctrl) continue;
        KMRL_DestroyCtrl(ctrl);
        ctrl = nullptr;
    }
    m_pGSensorSamples.reset();
    m_pGSensorHeader.reset();
}

void CZTPLAYDlg::WriteSettingsAtExit() {
    // Nothing is written when start-up did not finish, for example when a failed write ended it.
    if (!m_bInitDone) return;
    bool ok = true;
    // Whether the map window exists at exit is saved, not the value read at start.
    ok = settings::Write(settings::kGoogleMap, settings::kEnable, MapWindow() ? "1" : "0");
    if (!ok) WarnSettingsFailed();
    // Only a select value of 0 or 1 is written back; any other value leaves the file as it is.
    if (m_nMapSelect == 0 || m_nMapSelect == 1) {
        if (!settings::Write(settings::kGoogleMap, settings::kSelect, m_nMapSelect == 0 ? "0" : "1"))
            WarnSettingsFailed();
    }
    const bool strip = !m_pGSensorDlg.isNull();
    if (!settings::Write(settings::kGSensor, settings::kEnable, strip ? "1" : "0")) WarnSettingsFailed();
    // Deleted after its state is saved. A null pointer makes the delete do nothing.
    delete m_pGSensorDlg.data();
    const unsigned language = GetCurrentLanguageID();
    if (!settings::Write(settings::kSystem, settings::kLanguageId, std::to_string(language)))
        WarnSettingsFailed();
}

void CZTPLAYDlg::WarnSettingsFailed() {
    QMessageBox box(QMessageBox::Warning, UiText(kStrWarning), settings::FailedText(), QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.exec();
}

void CZTPLAYDlg::LoadLanguageId() {
    const std::string text = ReadSetting(settings::kSystem, settings::kLanguageId, "NULL");
    uint16_t language = 0;
    // The default "NULL" stands for a missing key and takes the desktop's language. Any other text
    // is parsed and cut to 16 bits, so 66561 gives 1025.
    if (text == "NULL") language = GetUserDefaultLangID();
    else language = static_cast<uint16_t>(ParseDecimal(text));
    theApp.m_wLanguageID = language;
}

void CZTPLAYDlg::LoadIniSettings() {
    const std::string enable = ReadSetting(settings::kGoogleMap, settings::kEnable, "");
    const std::string select = ReadSetting(settings::kGoogleMap, settings::kSelect, "");
    m_bShowInfo = settings::ReadInt(settings::kGoogleMap, settings::kShowInfo, 0);
    // An empty or missing value takes the UI record's default and writes it back. Any value other
    // than "1" counts as off and is rewritten as "0".
    if (enable.empty()) {
        m_bMapEnable = g_uiSet.m_bMapDefault == 1 ? 1 : 0;
        SaveGoogleMapEnable(m_bMapEnable);
    } else if (enable == "1") {
        m_bMapEnable = 1;
    } else {
        m_bMapEnable = 0;
        SaveGoogleMapEnable(0);
    }
    // A failed write has requested the end, so nothing more is read.
    if (m_bEndRequested) return;
    // Any other select value leaves m_nMapSelect at the 0 that ResetModes set.
    if (select == "0") m_nMapSelect = 0;
    else if (select == "1") m_nMapSelect = 1;

    const std::string strip = ReadSetting(settings::kGSensor, settings::kEnable, "");
    if (strip.empty()) {
        m_bGSensorEnable = g_uiSet.m_bGsensorDef == 1 ? 1 : 0;
        SaveGSensorEnable(m_bGSensorEnable);
    } else if (strip == "1") {
        m_bGSensorEnable = 1;
    } else {
        m_bGSensorEnable = 0;
        SaveGSensorEnable(0);
    }
    if (m_bEndRequested) return;

    const std::string folder = ReadSetting(settings::kFolderPath, settings::kPath, "");
    std::error_code ec;
    // u8path reads the setting as UTF-8, and the error_code form keeps exists from throwing. An
    // unreadable path counts as missing.
    if (folder.empty() || !std::filesystem::exists(std::filesystem::u8path(folder), ec)) {
        m_strBackupFolder.clear();
        settings::Write(settings::kFolderPath, settings::kPath, "");
    } else {
        m_strBackupFolder = QString::fromStdString(folder);
    }
}

void CZTPLAYDlg::SaveGoogleMapEnable(int on) { SaveEnable(settings::kGoogleMap, on); }

void CZTPLAYDlg::SaveGSensorEnable(int on) { SaveEnable(settings::kGSensor, on); }

// A settings file that cannot be written ends the program at once: the user is asked to
// unlock the card it runs from.
void CZTPLAYDlg::SaveEnable(std::string_view section, int on) {
    if (settings::Write(section, settings::kEnable, on ? "1" : "0")) return;
    WarnSettingsFailed();
    // Accepted is stored as the end result, and DoModal returns it.
    EndDialog(QDialog::Accepted);
}

void CZTPLAYDlg::SetButtonState(int state, int) {
    const int column = StateColumn(state);
    // Unknown states are ignored, and m_nUIState keeps its old value.
    if (column < 0) return;
    m_nUIState = state;
    for (const auto& row : kStateRows) {
        const int on = row.on[column];
        if (on < 0) continue;
        for (int id : row.ids)
            if (id)
                if (QWidget* w = FindCtrl(this, id)) w->setEnabled(on == 1);
    }
}

// Buttons and menu items that do the same job share a case.
void CZTPLAYDlg::OnCommand(int id) {
    switch (id) {
    case ids::kMinimise: OnMinimize(); return;
    case ids::kExit: OnExit(); return;
    case ids::kOpen:
    case ids::kMenuOpen: OnOpen(); return;
    case ids::kStop:
    case ids::kMenuStop: OnStop(); return;
    case ids::kPlayPause:
    case ids::kMenuPause:
    case ids::kMenuFullPause: OnPlayPause(); return;
    case ids::kSave: OnSave(); return;
    case ids::kSnapshot:
    case ids::kMenuSnapshot: OnSnapshot(); return;
    case ids::kFast:
    case ids::kMenuFast:
    case ids::kMenuFullFast: OnFastPlay(); return;
    case ids::kSlow:
    case ids::kMenuSlow:
    case ids::kMenuFullSlow: OnSlowPlay(); return;
    case ids::kToolBox:
    case ids::kMenuToolBox: OnToolBox(); return;
    case ids::kMenuMap: OnGoogleMap(); return;
    case ids::kMenuGSensor: OnGSensor(); return;
    case ids::kMenuRatio: OnRatio(); return;
    case ids::kMenuChannel1:
    case ids::kMenuFullChannel1: OnViewMedium(); return;
    case ids::kMenuChannel2:
    case ids::kMenuFullChannel2: OnViewLarge(); return;
    case ids::kMenuChannel12:
    case ids::kMenuFullChannel12: OnViewSmall(); return;
    default: break;
    }
    // An id in the skin-button range goes on to OnSkinButton; any other id is ignored.
    if (id >= ids::kFirstSkinButton && id <= ids::kFirstSkinButton + ids::kSkinButtonCount) OnSkinButton(id);
}

void CZTPLAYDlg::OnSkinButton(int id) {
    switch (id) {
    case ids::kDelete: OnDelete(); return;
    case ids::kUnlock: OnUnlock(); return;
    case ids::kGSensorButton: OnGSensor(); return;
    case ids::kMapButton: OnGoogleMap(); return;
    case ids::kViewLarge: OnViewLarge(); return;
    case ids::kViewMedium: OnViewMedium(); return;
    case ids::kViewSmall: OnViewSmall(); return;
    case ids::kSpeedUnitKmh: OnSpeedMph(); return;
    case ids::kSpeedUnitMph: OnSpeedKmh(); return;
    case ids::kRepair: OnRepairVideo(); return;
    case ids::kMapDock: OnDockToggle(ids::kMapDialog); return;
    case ids::kGSensorDock: OnDockToggle(ids::kGSensorDialog); return;
    case ids::kKml: OnExportKml(); return;
    case ids::kRotate: OnRotate180(); return;
    case ids::kRepeat: OnRepeat(); return;
    default: return;  // 1127 and anything else
    }
}

void CZTPLAYDlg::OnMinimize() { showMinimized(); }

void CZTPLAYDlg::OnExit() {
    // A card job writes to the card: the program does not end under it.
    if (m_bJobRunning) {
        QApplication::beep();
        return;
    }
    done(QDialog::Accepted);
}

// Escape reaches reject when the display is not full screen. Like Exit, it is refused with a beep
// while a card job runs.
void CZTPLAYDlg::reject() {
    if (m_bJobRunning) {
        QApplication::beep();
        return;
    }
    QDialog::reject();
}

void CZTPLAYDlg::closeEvent(QCloseEvent* e) {
    // Closing from the window manager is refused the same way while a card job runs.
    if (m_bJobRunning) {
        e->ignore();
        QApplication::beep();
        return;
    }
    QDialog::closeEvent(e);
}

void CZTPLAYDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CZTPLAYDlg::keyPressEvent(QKeyEvent* e) {
    // In full screen, Escape only leaves full screen and never reaches reject.
    if (e->key() == Qt::Key_Escape && m_bFullScreen) {
        m_pDisplay0->ToggleFullScreen();
        e->accept();
        return;
    }
    // Enter never presses a button or closes the window.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    CVxSkinDialog::keyPressEvent(e);
}

void CZTPLAYDlg::paintEvent(QPaintEvent* e) {
    CVxSkinDialog::paintEvent(e);
    // The GPS texts are drawn over the background once it is painted.
    DrawGpsTexts();
}

void CZTPLAYDlg::changeEvent(QEvent* e) { CVxSkinDialog::changeEvent(e); }

CGSensor* CZTPLAYDlg::GSensorWindow() const { return m_pGSensorDlg.data(); }
intptr_t CZTPLAYDlg::OnMessage(const platform::Message& msg) {
    if (m_bDestroyed) return 0;
    switch (msg.message) {
    case WM_ENGINE_LIST_END: OnPlayListEnd(); break;
    case WM_ENGINE_JOB_DONE: OnJobFinished(msg.wParam, msg.lParam); break;
    // Only job progress returns its handler's result to the sender. Every other message gives 0.
    case WM_ENGINE_JOB_PROGRESS: return OnProgressStep(msg.wParam, msg.lParam);
    case WM_ENGINE_INDEX: OnPlayNext(msg.lParam); break;
    case WM_ENGINE_GPS_FIX: OnGpsData(msg); break;
    case WM_ENGINE_ERROR: OnPlayError(msg.wParam, msg.lParam); break;
    case WM_ENGINE_REPAIR_DONE: OnRepairComplete(msg.wParam, msg.lParam); break;
    case WM_ENGINE_GSENSOR_DATA: OnGSensorData(msg); break;
    case WM_ENGINE_GSENSOR_COUNT: OnGSensorCount(msg); break;
    case WM_ENGINE_POSITION: OnPlayPosition(msg.lParam); break;
    case WM_ENGINE_DURATION: OnPlayDuration(msg.lParam); break;
    case WM_ENGINE_RESET: OnPlayReset(); break;
    // Closing the G-sensor window reuses OnGSensor, the same toggle the menu item and button use.
    case WM_UI_GSENSOR_CLOSE: OnGSensor(); break;
    case WM_UI_MAP_CLOSE: OnMapClosed(); break;
    case WM_UI_DOCK_TOGGLE: OnDockToggle(msg.wParam); break;
    case WM_ENGINE_CARD_REMOVED: OnSourceClosed(msg.wParam, msg.lParam); break;
    case WM_ENGINE_EXPORT_START: OnMapRefresh(); break;
    case WM_ENGINE_MESSAGE_BOX: ShowEngineMessageBox(this, msg.lParam); break;
    case WM_SLIDER_MOVING: OnSliderPosChanging(msg.wParam, msg.lParam); break;
    case WM_SLIDER_MOVED: OnSliderPosChanged(msg.wParam, msg.lParam); break;
    default: break;
    }
    return 0;
}
