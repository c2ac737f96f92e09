// The program: one process, one user-interface thread, the main window run to its end.

#include <QApplication>
#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/DriveCatalog.h"
#include "platform/qt/WindowWait.h"
#include "platform/udisks/UDisksService.h"
#include "ui/ZTPLAYApp.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform && std::string_view(platform) == "offscreen";
    if (!offscreen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "kivplayer: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                     "is set). Start it from a desktop session, or under Xvfb: xvfb-run kivplayer\n");
        return 1;
    }
    // The map window's browser engine refuses to start as root unless its sandbox is off.
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // The program is the one process that offers the machine's own disks as cards.
    platform::AllowSystemDisks();
    // A card the kernel keeps from this user is asked of the desktop's disk service, and the
    // windows wait for its answer as behind a modal dialog.
    platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KivPlayer"));
    QApplication::setApplicationDisplayName(QStringLiteral("KivPlayer"));
    theApp.InitInstance();
    return theApp.ExitInstance();
}
