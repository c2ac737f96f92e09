#pragma once
// What the skinned dialogs, the shared controls and the layout use of the program's main
// window. The main window derives from this; its members keep the names the rest of the
// program knows them by.

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

class QWidget;
class ZTCtrl;

// A source the user chose: kind 1 is a drive, named by its root path ("E:\").
struct STRUCT_DRIVER {
    int32_t kind = 0;
    QString name;
};
using STRUCT_SOURCE = STRUCT_DRIVER;

inline constexpr int kMaxSourceCtrls = 1024;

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

    // What the source dialog, the password tests and the card routines read and write.
    char m_cSourceKind = 'C';  // 'C' card, 'L' files and folders
    STRUCT_SOURCE m_Source;
    QStringList m_FileList;      // the file or folder to open
    QString m_strPassword;       // card password typed in the source dialog
    QStringList m_Drivers;       // drive of the card chosen or found ("E:\")
    QString m_strCardVolume;     // "\\.\X:" of the open card
    QString m_strStatus;
    std::array<ZTCtrl*, kMaxSourceCtrls> m_pCtrl{};  // source control objects; slot 0 is used
    int32_t m_nCtrlCount = 0;
    uint8_t m_bFolderChosen = 0;  // the last folder picker ended with a folder
    uint8_t m_bAskPassword = 0;   // the source dialog enables its password field

    // The program's main window, which a double-click on any skinned dialog acts on.
    static CMainWindowLink* s_pMainWindow;
};
