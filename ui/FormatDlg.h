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

// The pieces of the password tests, for the tests and the windows that explain
// the same codes. The password never reaches a trace line; its UTF-8 copy is wiped after use.

// The code of KMRL_CheckCardPassword for the drive and password, with the main window's
// slot-0 source control object (null, and so the engine's answer -1, without a main window).
int TestCardPassword(const QString& drive, const QString& password);
// The string id of the warning a test's code gets: -13 357, -8 332, -4 321, -1 314; 0 (no
// box) for 0 and every other code.
unsigned CardPasswordMessageId(int code);
// That warning's text in the current UI language, the drive letter (the first character of
// the drive text) filled into the "%c" of 314; empty when the code gets no box.
QString CardPasswordMessageText(int code, const QString& drive);
// Shows the code's warning box (caption: the program's display name; warning icon; OK),
// modal to the main window's widget when there is one; false when the code gets no box.
bool ShowCardPasswordMessage(int code, const QString& drive);
