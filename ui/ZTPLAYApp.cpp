/*
 * Runs the main window as a modal dialog from InitInstance, keeping theApp's pointer to it only
 * while it exists, then returns false so the process ends.
 */
#include "ui/ZTPLAYApp.h"

#include "ui/SkinBitmap.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"
#include "ui/lang/UserDefaultLanguage.h"

CZTPLAYApp theApp;

CZTPLAYApp::CZTPLAYApp() : m_wLanguageID(CurrentLanguageID()) {}

bool CZTPLAYApp::InitInstance() {
    InitUiFoundation();
    m_wLanguageID = GetUserDefaultLangID();
    {
        CZTPLAYDlg dialog;
        m_pMainDlg = &dialog;
        dialog.DoModal();
        // The dialog's destructor writes the settings file.
    }
    m_pMainDlg = nullptr;
    return false;
}
