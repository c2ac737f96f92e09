#pragma once
// The ToolBox. The main window also uses its card password tests on objects it never shows.

#include <QString>

class CFormatDlg {
public:
    CFormatDlg() = default;

    // Tests the card password of `drive` ("E:\") with the main window's first source control
    // object; true when the card takes it. Shows nothing.
    bool CheckCardPassword(const QString& drive, const QString& password);
    // The same test; a failure the user can act on is explained in a warning box.
    bool CheckCardPasswordMsg(const QString& drive, const QString& password);
};
