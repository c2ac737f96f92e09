/*
 * Checks and changes the card password through the engine, and turns the engine's result codes
 * into warning texts. The password strings are handed to the engine as UTF-8 copies inside
 * WipedString, which clears its buffer on destruction. TestCardPassword and ChangeCardPassword
 * read the engine controller from the main window link, and pass a null controller when there is
 * no main window. CardPasswordMessageId decides which codes get a message, and the text and box
 * functions build on it.
 */
#include "ui/FormatDlg.h"

#include <QApplication>
#include <QMessageBox>

#include <string.h>

#include <string>

#include "engine/ZT.h"
#include "platform/DiskService.h"
#include "ui/MainWindowLink.h"
#include "ui/UiText.h"

namespace {

// A UTF-8 copy of the password that is wiped when it goes.
class WipedString {
public:
    // Neither copyable nor movable, so the buffer that is cleared is the only one this object
    // holds.
    explicit WipedString(const QString& text) : m_text(text.toUtf8().toStdString()) {}
    // Clears the buffer's bytes before the string frees it.
    ~WipedString() { ::explicit_bzero(m_text.data(), m_text.size()); }
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    const std::string& str() const { return m_text; }

private:
    std::string m_text;
};

// A printf-style fill of the one "%c" (and "%%") of a text, as the Windows program formats it.
QString FillDriveLetter(const QString& format, const QString& letter) {
    QString out;
    out.reserve(format.size() + 1);
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format[i] == u'%' && i + 1 < format.size()) {
            if (format[i + 1] == u'c') {
                out += letter;
                ++i;
                continue;
            }
            if (format[i + 1] == u'%') {
                out += u'%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

}  // namespace

int TestCardPassword(const QString& drive, const QString& password) {
    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    ZTCtrl* ctrl = main ? main->m_pCtrl[0] : nullptr;
    const std::string driveText = drive.toUtf8().toStdString();
    // The secret lives until the function returns, so it is cleared only after the engine call has
    // finished.
    const WipedString secret(password);
    return KMRL_CheckCardPassword(ctrl, driveText, secret.str());
}

int ChangeCardPassword(const QString& drive, const QString& oldPassword, const QString& newPassword) {
    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    ZTCtrl* ctrl = main ? main->m_pCtrl[0] : nullptr;
    // Both copies are cleared together when the function returns.
    const WipedString oldSecret(oldPassword);
    const WipedString newSecret(newPassword);
    return KMRL_SetCardPassword(ctrl, drive.toUtf8().toStdString(), oldSecret.str(), newSecret.str());
}

unsigned CardPasswordMessageId(int code) {
    // Only these four codes get a message; every other code, success included, maps to 0, which
    // callers read as "nothing to show".
    switch (code) {
        case -13: return 357;
        case -8: return 332;
        case -4: return 321;
        case -1: return 314;
        default: return 0;
    }
}

QString CardPasswordMessageText(int code, const QString& drive) {
    const unsigned id = CardPasswordMessageId(code);
    if (id == 0) return {};
    const QString text = UiText(id);
    // Only message 314 gets the drive filled in, and it takes just the first character: for a
    // drive of "E:\\" the letter is "E".
    return id == 314 ? FillDriveLetter(text, drive.left(1)) : text;
}

bool ShowCardPasswordMessage(int code, const QString& drive) {
    // Returns false without showing anything for codes that have no message.
    if (CardPasswordMessageId(code) == 0) return false;
    CMainWindowLink* main = CMainWindowLink::s_pMainWindow;
    QWidget* parent = main ? main->MainWidget() : nullptr;
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(),
                    CardPasswordMessageText(code, drive), QMessageBox::Ok, parent);
    // Window-modal over the main widget when there is one, otherwise modal for the whole
    // application.
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
    return true;
}

bool CFormatDlg::CheckCardPassword(const QString& drive, const QString& password) {
    // A test that says nothing brings up no prompt for a disk that cannot be the recorder's.
    const platform::SilentDiskAsks silent;
    return TestCardPassword(drive, password) == 0;
}

bool CFormatDlg::CheckCardPasswordMsg(const QString& drive, const QString& password) {
    const int code = TestCardPassword(drive, password);
    ShowCardPasswordMessage(code, drive);
    // The message is shown before returning, so the caller sees the result only after the user has
    // dismissed the box.
    return code == 0;
}
