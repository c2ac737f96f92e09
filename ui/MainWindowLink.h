#pragma once
// What the skinned dialogs, the shared controls and the layout use of the program's main
// window. The main window derives from this; its members keep the names the rest of the
// program knows them by.

#include <cstdint>

class QWidget;

class CMainWindowLink {
public:
    virtual ~CMainWindowLink() = default;

    // The main window's own widget (a CVxSkinDialog).
    virtual QWidget* MainWidget() = 0;
    // A command of the display's context menu.
    virtual void OnMenuCommand(int commandId) {}
    virtual void OnViewSmall() {}
    virtual void OnViewLarge() {}
    virtual void SetGridDate() {}
    virtual void UpdatePlayButton() {}
    // The position slider shows the channel bitmaps for the current view width.
    virtual void SetPositionSliderChannel(int normalBitmapId, int activeBitmapId) {}

    int m_nViewSize = 2;  // 0 large, 1 medium, 2 small
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    uint8_t m_bSmallScreen = 0;
    uint8_t m_bFullScreen = 0;
    int m_bPaused = 0;
    int m_nUIState = 0;
    int m_nSpeed = 4;
    uint8_t m_bRatio = 1;
    int m_nLastEntry = -1;
    uint8_t m_bGridVertical = 0;  // the grid's orientation flag
    void* m_pPlayer = nullptr;
    uint32_t m_crGridText = 0;  // COLORREF of ordinary grid cells

    // The program's main window, which a double-click on any skinned dialog acts on.
    static CMainWindowLink* s_pMainWindow;
};
