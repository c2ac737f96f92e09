// The main window moved by a real mouse under Xvfb with a window manager (openbox), at
// 1366x768 and 1920x1080: xdotool presses, moves and releases the X server's pointer as a hand
// on a touchpad does. A zero-length click followed by a move without a button leaves the
// window where it was; a drag moves it; a double-click at zero interval reaches full screen on
// the display and the view size on the background. Screenshots land in <build>/screenshots/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/QtApp.h"
#include "common/TempDir.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "ui/ColorCStatic.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/ScreenShots.h"
#include "ui/UiSet.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"

namespace windowmove_shots_test {
namespace {

using test_ui::ShotDir;

constexpr const char* kScreens[] = {"1366x768", "1920x1080"};
constexpr int kGuardMs = 20000;

// xdotool with these arguments; true when it worked.
bool Xdo(const QStringList& args) { return QProcess::execute(QStringLiteral("xdotool"), args) == 0; }
QStringList At(QPoint p) { return {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()), QString::number(p.y())}; }

// A double-click at zero interval at `p`, until `reached` holds: on a loaded machine the X server
// may take the two clicks too far apart to make one double-click, so up to three are sent. A
// press that a window swallows never lets `reached` hold, however many are sent. The pointer is
// moved there once: a synced move to where it already stands waits for a motion that never comes.
bool DoubleClickUntil(QPoint p, const std::function<bool()>& reached) {
    // Two clicks chained in one call: "click --repeat 2 --delay 0" at times gives the server one.
    const QStringList click = {QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mouseup"),
                               QStringLiteral("1"),         QStringLiteral("mousedown"), QStringLiteral("1"),
                               QStringLiteral("mouseup"),   QStringLiteral("1")};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!Xdo(attempt == 0 ? At(p) << click : click)) return false;
        if (testing_qt::ProcessUntil(reached, attempt < 2 ? 5000 : 20000)) return true;
    }
    return false;
}

// Where the X server has the window now, frame and all: the window manager moves it there
// during a move, before the program hears of it.
QPoint ServerPosition(WId window) {
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
    if (!info.waitForFinished()) return {};
    QPoint p;
    for (const QByteArray& line : info.readAllStandardOutput().split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.startsWith("Absolute upper-left X:")) p.setX(t.mid(22).trimmed().toInt());
        if (t.startsWith("Absolute upper-left Y:")) p.setY(t.mid(22).trimmed().toInt());
    }
    return p;
}

// The window manager has taken the screen: it names its check window on the root window.
bool WindowManagerRuns() {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    return xprop.waitForFinished() && xprop.readAllStandardOutput().contains("window id");
}

// Every position the window takes, and the double-clicks that reach it.
class WindowWatch : public QObject {
public:
    explicit WindowWatch(QWidget* w) : m_w(w) { w->installEventFilter(this); }
    std::vector<QPoint> moves;
    int doubleClicks = 0;
    int leftMoves = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == m_w && e->type() == QEvent::Move) moves.push_back(m_w->pos());
        if (e->type() == QEvent::MouseButtonDblClick) ++doubleClicks;
        if (e->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(e)->buttons() & Qt::LeftButton)) ++leftMoves;
        return false;
    }

private:
    QWidget* m_w;
};

// A point of the main window's own background, in screen coordinates.
QPoint Background(CZTPLAYDlg& dialog) {
    for (int x = dialog.width() / 2; x < dialog.width(); x += 7)
        if (!dialog.childAt(QPoint(x, 20))) return dialog.mapToGlobal(QPoint(x, 20));
    return {};
}

void SaveScreen(const QString& name) {
    QCoreApplication::processEvents();
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(ShotDir() + QLatin1Char('/') + name)) << name.toStdString();
}

TEST(WindowMoveShots, AClickStaysADragMovesAndDoubleClicksReachTheirViewsUnderAWindowManager) {
    if (!qEnvironmentVariableIsSet("KIV_UNDER_XVFB")) {
        for (const char* tool : {"xvfb-run", "openbox", "xdotool", "xprop", "xwininfo"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed: the move needs a real X server and window manager";
        for (const char* size : kScreens) {
            SCOPED_TRACE(size);
            const std::string cmd = std::string("xvfb-run -a -s '-screen 0 ") + size +
                                    "x24' sh -c 'openbox & env QT_QPA_PLATFORM=xcb KIV_UNDER_XVFB=1 "
                                    "SDL_AUDIODRIVER=dummy KIV_SHOT_SCREEN=" + size +
                                    " ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 /proc/" +
                                    std::to_string(getpid()) +
                                    "/exe --gtest_filter=WindowMoveShots.*; status=$?; kill %1; exit $status'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
        return;
    }
    testing_qt::App();
    QDir().mkpath(ShotDir());
    const QString size = qEnvironmentVariable("KIV_SHOT_SCREEN");
    ASSERT_TRUE(testing_qt::ProcessUntil(WindowManagerRuns, kGuardMs)) << "openbox did not start";
    testutil::TempDir folder;
    platform::SetProgramFolderOverride(folder.path());
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    g_uiSet = kBuiltInUiSet;
    {
        CZTPLAYDlg dialog;
        theApp.m_pMainDlg = &dialog;
        ASSERT_TRUE(dialog.OnInitDialog());
        dialog.show();
        ASSERT_TRUE(testing_qt::ProcessUntil(
            [&] { return dialog.windowHandle() && dialog.windowHandle()->isExposed(); }, kGuardMs));
        WindowWatch watch(&dialog);
        const QPoint start = dialog.pos();

        // A zero-length click on the background, then the pointer moves with no button held.
        const QPoint spot = Background(dialog);
        ASSERT_FALSE(spot.isNull());
        ASSERT_TRUE(Xdo(At(spot) << QStringLiteral("click") << QStringLiteral("1")));
        ASSERT_TRUE(Xdo(At(spot + QPoint(0, 150))));
        SaveScreen(QStringLiteral("move-%1-after-click.png").arg(size));

        // A drag to the right: the window follows once the pointer has gone past the drag
        // distance, and stays where the button comes up.
        const WId id = dialog.winId();
        const QPoint before = ServerPosition(id);
        const QPoint grab = Background(dialog);
        ASSERT_TRUE(Xdo(At(grab) << QStringLiteral("mousedown") << QStringLiteral("1")));
        for (int step = 1; step <= 20 && ServerPosition(id) == before; ++step) {
            const int seen = watch.leftMoves;
            ASSERT_TRUE(Xdo(At(grab + QPoint(10 * step, 0))));
            // The program has the motion, or the window manager has taken the move over.
            testing_qt::ProcessUntil([&] { return watch.leftMoves > seen || ServerPosition(id) != before; }, 2000);
        }
        ASSERT_TRUE(Xdo(At(grab + QPoint(200, 0))));
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return ServerPosition(id).x() >= before.x() + 170; }, kGuardMs))
            << ServerPosition(id).x() << " from " << before.x();
        ASSERT_TRUE(Xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        const QPoint dropped = ServerPosition(id);
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return dialog.pos().x() >= start.x() + 170; }, kGuardMs))
            << dialog.pos().x() << " from " << start.x();
        ASSERT_TRUE(Xdo(At(grab + QPoint(200, 120))));

        // A double-click at zero interval on the display: full screen, and back by Escape.
        auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&dialog, ids::kDisplay0));
        ASSERT_NE(display, nullptr);
        const QPoint centre = display->mapToGlobal(display->rect().center());
        EXPECT_TRUE(DoubleClickUntil(centre, [&] { return dialog.m_bFullScreen == 1; }))
            << "double-clicks " << watch.doubleClicks << " at " << centre.x() << "," << centre.y() << " window "
            << ServerPosition(id).x() << " visible " << dialog.isVisible() << " minimised " << dialog.isMinimized();
        QTest::keyClick(display, Qt::Key_Escape);
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return dialog.m_bFullScreen == 0; }, kGuardMs));
        SaveScreen(QStringLiteral("move-%1-after-drag.png").arg(size));
        EXPECT_EQ(ServerPosition(id), dropped) << "the released window stays";
        for (const QPoint& p : watch.moves) EXPECT_EQ(p.y(), start.y()) << "the window left its row at " << p.x();

        // The same on the background: the large view where the screen holds it, else nothing.
        const int clicks = watch.doubleClicks;
        const bool fits = size == QLatin1String("1920x1080");
        EXPECT_EQ(FindCtrl(&dialog, ids::kViewLarge)->isEnabled(), fits);
        if (fits) {
            EXPECT_TRUE(DoubleClickUntil(Background(dialog), [&] { return dialog.m_nViewSize == kViewLarge; }));
        } else {
            EXPECT_TRUE(DoubleClickUntil(Background(dialog), [&] { return watch.doubleClicks > clicks; }));
            EXPECT_EQ(dialog.m_nViewSize, kViewSmall);
        }
        SaveScreen(QStringLiteral("move-%1-after-double-click.png").arg(size));
        dialog.OnDestroy();
        theApp.m_pMainDlg = nullptr;
    }
    platform::SetDefaultDriveCatalog(nullptr);
    platform::SetProgramFolderOverride({});
    g_uiSet = kBuiltInUiSet;
}

}  // namespace
}  // namespace windowmove_shots_test
