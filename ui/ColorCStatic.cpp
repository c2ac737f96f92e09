/*
 * A video display area. It fills with a background colour when there is no picture, offers a
 * right-click menu whose commands go to the owner's OnMenuCommand, and toggles full screen by
 * re-parenting itself as a frameless top-level window. It keeps two menus: the windowed one, whose
 * items are enabled from the owner's UI state, and a short full-screen one. s_bFullScreen is
 * shared by every instance and set alongside the owner's m_bFullScreen. Size and visibility
 * changes queue one engine refresh for the next pass of the event loop.
 */
#include "ui/ColorCStatic.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "ui/CtrlIds.h"
#include "engine/ZT.h"
#include "ui/MainWindowLink.h"
#include "ui/ScreenSize.h"
#include "ui/UiText.h"

// Shared by every instance. PreparePopup, closeEvent and keyPressEvent read it to choose the
// full-screen behaviour.
uint8_t CColorCStatic::s_bFullScreen = 0;

namespace {

constexpr unsigned kStrPause = 107;
constexpr unsigned kStrPlay = 108;
constexpr unsigned kStrRatioKeep = 152;
constexpr unsigned kStrRatioStretch = 153;

struct MenuText {
    int command;
    unsigned stringId;
};
// Pairs of command id and string id. Fast and slow share their text with their full-screen twins.
// Pause and ratio are not listed, because PreparePopup sets their text from the owner's state.
constexpr MenuText kMenuTexts[] = {
    {ids::kMenuStop, 109},     {ids::kMenuOpen, 106},     {ids::kMenuSnapshot, 110},
    {ids::kMenuFast, 112},     {ids::kMenuFullFast, 112}, {ids::kMenuSlow, 113},
    {ids::kMenuFullSlow, 113}, {ids::kMenuToolBox, 114},  {ids::kMenuMap, 32793},
    {ids::kMenuGSensor, 32792},
};

}  // namespace

CColorCStatic::CColorCStatic(QWidget* parent) : platform::DisplayWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // Menu 259 without its CHANNEL entries, which are never offered.
    for (int id : {ids::kMenuPause, ids::kMenuStop, ids::kMenuOpen, ids::kMenuSnapshot,
                   ids::kMenuFast, ids::kMenuSlow, ids::kMenuToolBox, ids::kMenuMap,
                   ids::kMenuGSensor})
        AddItem(&m_Menu, id);
    for (int id : {ids::kMenuFullPause, ids::kMenuFullFast, ids::kMenuFullSlow, ids::kMenuRatio})
        AddItem(&m_FullMenu, id);
    LocalizeMenu();
}

QAction* CColorCStatic::AddItem(QMenu* menu, int commandId) {
    QAction* action = menu->addAction(QString());
    // The command id is stored in the action's data, so Item can find the action later.
    action->setData(commandId);
    QObject::connect(action, &QAction::triggered, this, [this, commandId] {
        // The owner is read when the item is triggered, so items added before the owner was set
        // still reach it.
        if (m_pOwner) m_pOwner->OnMenuCommand(commandId);
    });
    return action;
}

QAction* CColorCStatic::Item(QMenu* menu, int commandId) const {
    // Returns the first action with that id, or null. Every id that PreparePopup dereferences is
    // added to its menu in the constructor.
    for (QAction* a : menu->actions())
        if (a->data().toInt() == commandId) return a;
    return nullptr;
}

void CColorCStatic::SetBkColour(COLORREF colour) {
    m_crBackground = colour;
    update();
}

void CColorCStatic::LocalizeMenu() {
    for (const auto& t : kMenuTexts) {
        if (QAction* a = Item(&m_Menu, t.command)) a->setText(UiText(t.stringId));
        if (QAction* a = Item(&m_FullMenu, t.command)) a->setText(UiText(t.stringId));
    }
}

QMenu* CColorCStatic::PreparePopup() {
    // The texts are reloaded for each popup, so a language change shows in the next menu.
    LocalizeMenu();
    const bool paused = m_pOwner && m_pOwner->m_bPaused;
    if (s_bFullScreen) {
        Item(&m_FullMenu, ids::kMenuFullPause)->setText(UiText(paused ? kStrPlay : kStrPause));
        const bool ratio = m_pOwner && m_pOwner->m_bRatio;
        Item(&m_FullMenu, ids::kMenuRatio)->setText(UiText(ratio ? kStrRatioKeep : kStrRatioStretch));
        return &m_FullMenu;
    }
    Item(&m_Menu, ids::kMenuPause)->setText(UiText(paused ? kStrPlay : kStrPause));
    const int state = m_pOwner ? m_pOwner->m_nUIState : 0;
    auto enable = [this](std::initializer_list<int> commands, bool on) {
        for (int id : commands) Item(&m_Menu, id)->setEnabled(on);
    };
    const auto playback = {ids::kMenuPause, ids::kMenuStop, ids::kMenuSnapshot, ids::kMenuFast,
                           ids::kMenuSlow};
    // State 0 enables Open and disables the playback items and the toolbox. State 2 disables only
    // playback. States 3 and 10 enable playback, Open and the toolbox.
    switch (state) {
    case 0:
        enable({ids::kMenuOpen}, true);
        enable(playback, false);
        enable({ids::kMenuToolBox}, false);
        break;
    case 2:
        enable(playback, false);
        break;
    case 3:
    case 10:
        enable(playback, true);
        enable({ids::kMenuOpen, ids::kMenuToolBox}, true);
        break;
    case 7:  // a card job writes to the card
        enable({ids::kMenuToolBox}, false);
        break;
    default:  // the items stay as the last popup left them
        break;
    }
    // Snapshot is offered only at speed 4, which overrides the switch above. With no owner,
    // snapshot is always disabled.
    if (!m_pOwner || m_pOwner->m_nSpeed != 4) enable({ids::kMenuSnapshot}, false);
    return &m_Menu;
}

void CColorCStatic::paintEvent(QPaintEvent* e) {
    // With a picture, the base class paints. Otherwise the opaque-paint attribute means this fill
    // is the only background drawn.
    if (Picture()) {
        platform::DisplayWidget::paintEvent(e);
        return;
    }
    QPainter p(this);
    p.fillRect(e->rect(), ToQColor(m_crBackground));
}

// The engine redraws its current frame after the area changed size or came back on screen.
// It is asked from the event loop, never from inside a paint.
void CColorCStatic::RequestRefresh() {
    if (!m_pOwner || m_bRefreshPending) return;
    // The pending flag folds every resize and show that arrives before the timer fires into a
    // single refresh.
    m_bRefreshPending = true;
    QTimer::singleShot(0, this, [this] {
        m_bRefreshPending = false;
        if (m_pOwner && m_pOwner->m_pPlayer) KMRL_Refresh(m_pOwner->m_pPlayer);
    });
}

void CColorCStatic::resizeEvent(QResizeEvent* e) {
    platform::DisplayWidget::resizeEvent(e);
    RequestRefresh();
}

void CColorCStatic::showEvent(QShowEvent* e) {
    platform::DisplayWidget::showEvent(e);
    RequestRefresh();
}

void CColorCStatic::ToggleFullScreen() {
    if (!m_pOwner) return;
    QWidget* main = m_pOwner->MainWidget();
    // Being parented to the main widget means the display is in full screen's opposite state,
    // windowed, so the else branch enters full screen. Otherwise this branch goes back to
    // windowed.
    if (parentWidget() != main) {
        setParent(main, Qt::Widget);
        setGeometry(m_rcSaved);
        // Back under its siblings, as it was: the job progress bar lies over its bottom edge.
        lower();
        show();
        main->activateWindow();
        // The window's own floating windows (G-sensor, map) stay above it, as before.
        for (QObject* child : main->children())
            if (auto* w = qobject_cast<QWidget*>(child); w && w->isWindow() && w->isVisible()) w->raise();
        s_bFullScreen = 0;
        m_pOwner->m_bFullScreen = 0;
    } else {
        // The windowed geometry is kept in m_rcSaved for the way back.
        m_rcSaved = geometry();
        const QSize screen = GetScreenSize();
        // With a null parent it becomes a frameless, always-on-top window at the origin, sized to
        // the screen.
        setParent(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        setGeometry(0, 0, screen.width(), screen.height());
        show();
        activateWindow();
        setFocus();
        s_bFullScreen = 1;
        m_pOwner->m_bFullScreen = 1;
    }
}

void CColorCStatic::closeEvent(QCloseEvent* e) {
    // Closing the full-screen window (the window manager's close key) leaves full screen; the
    // display itself is never closed.
    if (s_bFullScreen && parentWidget() == nullptr) {
        // The close is ignored so the display is not closed or hidden. It only returns to its
        // windowed place.
        e->ignore();
        ToggleFullScreen();
        return;
    }
    platform::DisplayWidget::closeEvent(e);
}

void CColorCStatic::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) ToggleFullScreen();
    else platform::DisplayWidget::mouseDoubleClickEvent(e);
}

void CColorCStatic::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        // The menu is prepared for the current mode and state on every right click, then shown at
        // the cursor.
        PreparePopup()->popup(e->globalPosition().toPoint());
        return;
    }
    platform::DisplayWidget::mousePressEvent(e);
}

void CColorCStatic::keyPressEvent(QKeyEvent* e) {
    // A full-screen display is a window of its own: Escape reaches it, not the main window.
    if (e->key() == Qt::Key_Escape && s_bFullScreen && parentWidget() == nullptr) {
        ToggleFullScreen();
        return;
    }
    platform::DisplayWidget::keyPressEvent(e);
}
