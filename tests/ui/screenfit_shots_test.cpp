// Screenshots of the whole screen under Xvfb with a window manager (openbox), at 1280x720,
// 1366x768 and 1920x1080, in English, Russian and Chinese: the window playing recordings after
// a press on the large view, in full screen, after Escape, and with a message box over it. The
// geometry is also checked: the window and its buttons lie on the screen. The PNG files land in
// <build>/screenshots/ for people to look at.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "common/AviFixtures.h"
#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/ZT.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "ui/ColorCStatic.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GSensor.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenShots.h"
#include "ui/UiSet.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

static void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << "x" << r.height();
}

namespace screenfit_shots_test {
namespace {

using test_ui::ShotDir;

constexpr const char* kScreens[] = {"1280x720", "1366x768", "1920x1080"};
constexpr struct {
    uint16_t id;
    const char* tag;
} kLanguages[] = {{1033, "en"}, {1049, "ru"}, {2052, "zh"}};

// The whole screen as the X server shows it, once the window system has drawn it.
QImage GrabScreen() {
    for (int i = 0; i < 30; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage();
}

void Save(const QImage& shot, const QString& name) {
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(ShotDir() + QLatin1Char('/') + name)) << name.toStdString();
}

// Every button the user needs lies on the screen.
void ExpectControlsOnScreen(CZTPLAYDlg& dialog) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (int id : {ids::kOpen, ids::kPlayPause, ids::kStop, ids::kToolBox, ids::kExit}) {
        QWidget* w = FindCtrl(&dialog, id);
        ASSERT_NE(w, nullptr) << id;
        EXPECT_TRUE(screen.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()))) << id;
    }
}

// Where a full-screen picture lies across a screenshot: the first and last columns and rows
// that are not black anywhere. The recordings' test pattern runs a coloured band across the
// whole picture, so the picture's edges show even where its own content is dark.
QRect PictureExtent(const QImage& shot) {
    auto lit = [](QRgb p) { return qRed(p) + qGreen(p) + qBlue(p) > 60; };
    int left = shot.width(), right = -1, top = shot.height(), bottom = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (lit(shot.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The full-screen display shows pictures made after this moment.
void AwaitFreshFrames(CColorCStatic* display) {
    const auto now = display->Picture();
    EXPECT_TRUE(testing_qt::ProcessUntil(
        [&] { return now && display->Picture() && display->Picture()->serial >= now->serial + 2; }, 20000));
}

// The floating G-sensor window as the screen shows it: its scale's dark band and the red "X :"
// of its header, not a blank or what lies under it. Gives the window's client area.
QRect ExpectStripOnScreen(CZTPLAYDlg& dialog, const QImage& shot, const char* when) {
    CGSensor* strip = dialog.GSensorWindow();
    if (!strip) {
        ADD_FAILURE() << when << ": no G-sensor window";
        return {};
    }
    EXPECT_TRUE(strip->isWindow()) << when;
    EXPECT_TRUE(strip->isVisible()) << when;
    const QRect client(strip->mapToGlobal(QPoint(0, 0)), strip->size());
    const QRect band = QRect(client.left() + 20, client.top() + 15, client.width() - 20, 35) & shot.rect();
    int dark = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) dark += (shot.pixel(x, y) & 0xffffff) == 0x141428 ? 1 : 0;
    EXPECT_GT(dark, band.width() * band.height() / 2) << when << ": the scale's band is not on the screen";
    bool red = false;
    for (int y = client.top(); y < client.top() + 15 && !red; ++y)
        for (int x = client.left() + 20; x < client.left() + 40 && !red; ++x)
            red = shot.rect().contains(x, y) && qRed(shot.pixel(x, y)) > 160 && qGreen(shot.pixel(x, y)) < 80 &&
                  qBlue(shot.pixel(x, y)) < 80;
    EXPECT_TRUE(red) << when << ": the header's X label is not on the screen";
    return client;
}

TEST(ScreenFitShots, WindowAtThreeScreenSizesInThreeLanguagesWithAWindowManager) {
    const bool underXvfb = qEnvironmentVariableIsSet("KIV_UNDER_XVFB");
    if (!underXvfb) {
        if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty())
            GTEST_SKIP() << "xvfb-run or openbox missing";
        for (const char* size : kScreens) {
            SCOPED_TRACE(size);
            const std::string cmd = std::string("xvfb-run -a -s '-screen 0 ") + size +
                                    "x24' sh -c 'openbox & sleep 1; env QT_QPA_PLATFORM=xcb KIV_UNDER_XVFB=1 "
                                    "SDL_AUDIODRIVER=dummy KIV_SHOT_SCREEN=" + size +
                                    " ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 /proc/" +
                                    std::to_string(getpid()) +
                                    "/exe --gtest_filter=ScreenFitShots.*; status=$?; kill %1; exit $status'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
            for (const auto& l : kLanguages)
                EXPECT_TRUE(QFile::exists(ShotDir() + QStringLiteral("/fit-%1-%2-playing.png").arg(size, l.tag)));
        }
        return;
    }
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testing_qt::App();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("KivPlayer"));
    QDir().mkpath(ShotDir());
    const QString size = qEnvironmentVariable("KIV_SHOT_SCREEN");
    QStringList files;
    for (const char* start : {"24,5,17,8,0,0", "24,5,17,8,0,20", "24,5,17,9,0,0"}) {
        const avifix::CachedFile f =
            avifix::CachedRecording(std::string("--seconds 20 --fps 10 --size 640x480 --start ") + start);
        ASSERT_FALSE(f.file.empty());
        files << QString::fromStdString(f.file.string());
    }
    for (const auto& l : kLanguages) {
        SCOPED_TRACE(l.tag);
        const QString tag = QStringLiteral("fit-%1-%2").arg(size, QString::fromLatin1(l.tag));
        testutil::TempDir folder;
        platform::SetProgramFolderOverride(folder.path());
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        {
            std::FILE* f = std::fopen((folder.path() / "Default_Folder.ini").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "[System]\r\nLanguageID=%u\r\n[GSensor]\r\nEnable=1\r\n", l.id);
            std::fclose(f);
        }
        g_uiSet = kBuiltInUiSet;
        {
            CZTPLAYDlg dialog;
            theApp.m_pMainDlg = &dialog;
            ASSERT_TRUE(dialog.OnInitDialog());
            dialog.show();
            testing_qt::ProcessUntil([&] { return dialog.isVisible(); });
            dialog.OnDropFiles(files);
            ASSERT_EQ(dialog.m_nFileCount, 3);
            QTest::mouseClick(FindCtrl(&dialog, ids::kPlayPause), Qt::LeftButton);
            auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&dialog, ids::kDisplay0));
            ASSERT_NE(display, nullptr);
            const auto first = display->Picture();
            ASSERT_TRUE(testing_qt::ProcessUntil(
                [&] { return first && display->Picture() && display->Picture()->serial >= first->serial + 10; },
                20000));
            // The large view where the screen holds it.
            if (QWidget* large = FindCtrl(&dialog, ids::kViewLarge); large && large->isVisible())
                QTest::mouseClick(large, Qt::LeftButton);
            else
                dialog.OnCommand(ids::kMenuChannel2);
            ExpectControlsOnScreen(dialog);
            const QImage playing = GrabScreen();
            Save(playing, tag + QStringLiteral("-playing.png"));
            // In the large view the G-sensor window floats over the window's bottom.
            const bool large = dialog.m_nViewSize == kViewLarge;
            QRect stripPlace;
            if (large) stripPlace = ExpectStripOnScreen(dialog, playing, "large view");

            QTest::mouseDClick(display, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
            EXPECT_EQ(dialog.m_bFullScreen, 1);
            AwaitFreshFrames(display);
            const QImage full = GrabScreen();
            Save(full, tag + QStringLiteral("-fullscreen.png"));
            // The 4:3 picture fills the screen, then, with the aspect kept, stands in its
            // middle between equal bars.
            const QSize screen = full.size();
            EXPECT_EQ(PictureExtent(full), QRect(QPoint(0, 0), screen));
            dialog.OnCommand(ids::kMenuRatio);
            ASSERT_EQ(dialog.m_bRatio, 0);
            AwaitFreshFrames(display);
            const QImage aspect = GrabScreen();
            Save(aspect, tag + QStringLiteral("-fullscreen-aspect.png"));
            const QRect kept = PictureExtent(aspect);
            const int bar = (screen.width() - screen.height() / 3 * 4) / 2;
            EXPECT_NEAR(kept.left(), bar, 1);
            EXPECT_NEAR(screen.width() - 1 - kept.right(), bar, 1);
            EXPECT_EQ(kept.top(), 0);
            EXPECT_EQ(kept.bottom(), screen.height() - 1);
            dialog.OnCommand(ids::kMenuRatio);
            QTest::keyClick(display, Qt::Key_Escape);
            EXPECT_EQ(dialog.m_bFullScreen, 0);
            ExpectControlsOnScreen(dialog);
            const QImage back = GrabScreen();
            Save(back, tag + QStringLiteral("-after-escape.png"));
            // Back where it was, drawn.
            if (large) {
                EXPECT_EQ(ExpectStripOnScreen(dialog, back, "after full screen"), stripPlace);
            }

            // A warning box over the window, as the G-sensor window's screen check shows one.
            {
                test_ui::ModalAnswer answer([&](QDialog* box) {
                    Save(GrabScreen(), tag + QStringLiteral("-messagebox.png"));
                    box->reject();
                });
                QMessageBox box(QMessageBox::Warning, UiText(147), UiText(302), QMessageBox::Ok, &dialog);
                box.exec();
            }
            dialog.OnDestroy();
            theApp.m_pMainDlg = nullptr;
        }
        platform::SetDefaultDriveCatalog(nullptr);
        platform::SetProgramFolderOverride({});
    }
    SetCurrentLanguageID(kLangIdEnglishUS);
    g_uiSet = kBuiltInUiSet;
}

}  // namespace
}  // namespace screenfit_shots_test
