#pragma once
// The application object: it runs the main window as a modal dialog, and the process ends
// when that dialog has ended.

#include <atomic>
#include <cstdint>

class CZTPLAYDlg;

class CZTPLAYApp {
public:
    CZTPLAYApp();

    // Runs the main window; false once it has closed (the process then ends).
    bool InitInstance();
    int ExitInstance() { return 0; }

    CZTPLAYDlg* m_pMainDlg = nullptr;
    // The UI language; the texts of every window follow it.
    std::atomic<uint16_t>& m_wLanguageID;
};

extern CZTPLAYApp theApp;
