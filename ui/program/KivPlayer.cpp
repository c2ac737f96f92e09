// The program: one process, one user-interface thread, the main window run to its end.

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/DriveCatalog.h"
#include "platform/HomeOwnerRun.h"
#include "platform/ProgramFolder.h"
#include "platform/Trace.h"
#include "platform/qt/WindowWait.h"
#include "platform/udisks/UDisksService.h"
#include "ui/ZTPLAYApp.h"

// The desktop id the build gives the program (its menu entry, icon and metainfo carry it too).
#ifndef KIV_APP_ID
#error "KIV_APP_ID comes from ui/CMakeLists.txt"
#endif

namespace {

// An install whose own folder this user may not read (installed under a strict umask, or made
// private since): the program cannot tell whether it is the installed one, so it says which
// folder keeps it out and ends rather than keep its settings in the wrong place.
bool InstallIsReadable() {
    const platform::InstallMarkAccess mark = platform::CheckInstallLayoutMark(platform::ProgramFolder());
    if (!mark.unreadable) return true;
    const QString text =
        QStringLiteral("KivPlayer cannot read its install folder %1: %2.\n"
                       "Ask the administrator to make the install readable for every user, or to "
                       "install KivPlayer again.")
            .arg(QString::fromStdString(mark.folder.string()), QString::fromLocal8Bit(platform::SystemErrorText(mark.error)));
    std::fprintf(stderr, "kivplayer: %s\n", text.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QStringLiteral("KivPlayer"), text, QMessageBox::Ok);
    box.exec();
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform && std::string_view(platform) == "offscreen";
    if (!offscreen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "kivplayer: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                     "is set). Start it from a desktop session, or under Xvfb: xvfb-run kivplayer\n");
        return 1;
    }
    // The program is the one process that offers the machine's own disks as cards.
    platform::AllowSystemDisks();
    // Root under a user's home runs as that user, before anything is made there; only the
    // card opener keeps root.
    std::string failure;
    const platform::RunAs runAs = platform::BecomeHomeOwnerWhereRoot(platform::CatalogRoots::System(), failure);
    if (runAs == platform::RunAs::kFailed) {
        std::fprintf(stderr, "kivplayer: run as root under another user's home, and %s; start it as that user\n",
                     failure.c_str());
        return 1;
    }
    // The map window's browser engine refuses to start as root unless its sandbox is off.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // A card the kernel keeps from this user is asked of the desktop's disk service, and the
    // windows wait for its answer as behind a modal dialog.
    if (runAs == platform::RunAs::kStarted) platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
    QApplication app(argc, argv);
    // The desktop id ties the window to its menu entry: Wayland's app_id is the desktop file
    // name, and X11's window class is the application's name (the entry's StartupWMClass).
    QApplication::setApplicationName(QStringLiteral(KIV_APP_ID));
    QGuiApplication::setDesktopFileName(QStringLiteral(KIV_APP_ID));
    QApplication::setApplicationDisplayName(QStringLiteral("KivPlayer"));
    if (!InstallIsReadable()) return 1;
    theApp.InitInstance();
    return theApp.ExitInstance();
}
