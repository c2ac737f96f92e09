#pragma once
// The About box (dialog 100): program title, version and release lines, and OK.

#include <QDialog>

class CAboutDlg : public QDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // Builds the controls from the dialog's layout, lays them out at 96 dpi and sets the texts.
    bool OnInitDialog();
    void SetVersionTexts();

    static QString VersionLine();
    static QString ReleaseLine();
};

// A menu text without its accelerator marks ("&About" -> "About", "&&" -> "&").
QString StripMenuAccelerator(const QString& text);
