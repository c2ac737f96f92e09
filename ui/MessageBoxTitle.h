#pragma once
// Message boxes are as wide as their text needs, but the window manager writes the title, with
// the program's name after it, into the frame above: a narrow box has that title cut short.
// Every message box of the program is widened to hold its whole title.

class QMessageBox;

// Installed once on the application: each message box is fitted as it is shown.
void FitMessageBoxesToTitles();
// The width a box needs for its title and the frame's buttons beside it.
int MessageBoxTitleWidth(const QMessageBox& box);
