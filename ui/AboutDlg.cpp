/*
 * Builds the About box from dialog layout 100, scales it once at 96 dpi and fixes that size, then
 * fills in the caption, the version and release lines and the OK text. The layout's link and
 * bitmap controls are hidden. The constructor runs the whole set-up itself. When the layout cannot
 * be loaded, OnInitDialog returns false and the dialog is left without controls.
 */
#include "ui/AboutDlg.h"

#include <QAbstractButton>
#include <QLabel>

#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/DialogScaler.h"
#include "ui/SkinBitmap.h"
#include "ui/UiText.h"

namespace {
constexpr int kAboutDialogId = 100;
constexpr unsigned kStrAboutTitle = 411;
constexpr unsigned kStrOk = 128;
constexpr int kProgramIconCtrl = 65535;
}  // namespace

// A lone '&' is dropped, and a '&&' pair keeps its second '&' by stepping i past it. A trailing
// '&' is dropped too. So "Save && &Quit" becomes "Save & Quit".
QString StripMenuAccelerator(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) out += text[++i];
            continue;
        }
        out += text[i];
    }
    return out;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    InitUiFoundation();
    // The direction is fixed to left-to-right whatever the application's setting, so the layout's
    // controls keep their given order.
    setLayoutDirection(Qt::LeftToRight);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    OnInitDialog();
}

QString CAboutDlg::VersionLine() { return QStringLiteral("KivPlayer Version 1.0"); }
QString CAboutDlg::ReleaseLine() { return QStringLiteral("Release 1.0 for Linux (Qt %1)").arg(QT_VERSION_STR); }

bool CAboutDlg::OnInitDialog() {
    const auto tmpl = LoadDialogTemplate(kAboutDialogId);
    if (!tmpl) return false;
    CreateTemplateControls(this, *tmpl);
    // The program icon is set only when the layout made that control a QLabel.
    if (auto* icon = qobject_cast<QLabel*>(FindCtrl(this, kProgramIconCtrl)))
        icon->setPixmap(LoadBuiltInIcon(ids::kIconProgram));
    {
        // The scaler is used only for Attach and is destroyed at the end of the block, before
        // setFixedSize reads the scaled size.
        DialogScaler scaler;
        scaler.Attach(this, *tmpl, 96.0);
    }
    // Fixing the scaled size keeps the user from resizing the box.
    setFixedSize(size());
    SetVersionTexts();
    if (QWidget* link = FindCtrl(this, ids::kAboutLink)) link->hide();
    if (QWidget* bitmap = FindCtrl(this, ids::kAboutBitmap)) bitmap->hide();
    if (auto* ok = qobject_cast<QAbstractButton*>(FindCtrl(this, ids::kOk)))
        connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
    return true;
}

void CAboutDlg::SetVersionTexts() {
    // The title is the system menu's text; its accelerator mark is not shown in a caption.
    setWindowTitle(StripMenuAccelerator(UiText(kStrAboutTitle)));
    if (auto* v = qobject_cast<QLabel*>(FindCtrl(this, ids::kAboutVersion))) v->setText(VersionLine());
    if (auto* r = qobject_cast<QLabel*>(FindCtrl(this, ids::kAboutRelease))) r->setText(ReleaseLine());
    if (auto* ok = qobject_cast<QAbstractButton*>(FindCtrl(this, ids::kOk))) ok->setText(UiText(kStrOk));
}
