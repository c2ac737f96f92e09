#pragma once
// The video display area of the main window: the engine presents the video into it (it is
// the display window of its channel); before the first picture it shows its background colour, offers the context menu and switches to full screen
// and back on a double-click (or Escape while full screen).

#include <QMenu>
#include <QRect>
#include <QWidget>

#include <cstdint>

#include "platform/qt/DisplayWidget.h"
#include "ui/Colour.h"

class CMainWindowLink;

class CColorCStatic : public platform::DisplayWidget {
public:
    explicit CColorCStatic(QWidget* parent = nullptr);

    void SetOwnerDialog(CMainWindowLink* owner) { m_pOwner = owner; }
    void SetBkColour(COLORREF colour);
    COLORREF BkColour() const { return m_crBackground; }
    // Texts of both popups in the current language.
    void LocalizeMenu();

    // Full screen on, or back into the main window; nothing without an owner.
    void ToggleFullScreen();
    static bool IsFullScreen() { return s_bFullScreen != 0; }

    // The popup as it opens now: full-screen popup while full screen, else the normal one,
    // its texts and enabling set from the owner's state.
    QMenu* PreparePopup();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QAction* AddItem(QMenu* menu, int commandId);
    QAction* Item(QMenu* menu, int commandId) const;
    void RequestRefresh();

    COLORREF m_crBackground = 0x000000;
    COLORREF m_crText = 0;
    CMainWindowLink* m_pOwner = nullptr;
    QMenu m_Menu;      // normal display
    QMenu m_FullMenu;  // full screen
    QRect m_rcSaved;   // place in the main window before full screen
    bool m_bRefreshPending = false;

    static uint8_t s_bFullScreen;
};
