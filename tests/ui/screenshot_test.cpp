// Screenshots of the skinned main window under a real X server (Xvfb): the skin, all 25 skin
// buttons placed by the layout, lists, G-sensor strip and map, in each view size, the About
// box, and the source dialog in English and in Russian. The PNG files land in <build>/screenshots/ for people to look at.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>

#include "common/QtApp.h"
#include "ui/AboutDlg.h"
#include "ui/SourcegetDlg.h"
#include "ui/lang/LangString.h"
#include "ui/TestMainWindow.h"

namespace {

QString ShotDir() { return QStringLiteral(KIV_BINARY_DIR "/screenshots"); }

QImage GrabOnScreen(QWidget& w) {
    w.show();
    w.raise();
    testing_qt::ProcessUntil([&] { return w.isVisible(); });
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    QScreen* screen = w.screen();
    const QRect r = w.frameGeometry();
    return screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
}

}  // namespace

TEST(Screenshots, MainWindowInEachViewSizeAndTheAboutBox) {
    if (!qEnvironmentVariableIsSet("KIV_UNDER_XVFB")) {
        if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "xvfb-run missing";
        // The X client libraries keep blocks until exit that carry no stack we could name for
        // a suppression; leaks of our own are checked by the offscreen tests.
        const std::string cmd =
            "xvfb-run -a -s '-screen 0 1920x1080x24' env QT_QPA_PLATFORM=xcb KIV_UNDER_XVFB=1 "
            "ASAN_OPTIONS=detect_leaks=0 "
            "/proc/" + std::to_string(getpid()) + "/exe --gtest_filter=Screenshots.*";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (const char* name : {"main-large.png", "main-medium.png", "main-small.png", "about.png",
                                 "source-en.png", "source-ru.png"})
            EXPECT_TRUE(QFile::exists(ShotDir() + "/" + name)) << name;
        return;
    }
    testing_qt::App();
    QDir().mkpath(ShotDir());
    g_uiSet = kBuiltInUiSet;
    // the GPS panel moves the speed-unit buttons into the title band and shows one of them
    g_uiSet.m_ptSkinButtons[ids::kSpeedUnitKmh - ids::kFirstSkinButton].x = 516;
    test_ui::TestMainWindow window;
    window.move(0, 0);
    window.FillSampleRows();
    window.m_Layout.Build(&window, &window.m_Windows);
    window.OpenGSensor(false);
    window.OpenMap();
    FindCtrl(&window, ids::kSpeedUnitKmh)->show();
    const char* names[] = {"main-large.png", "main-medium.png", "main-small.png"};
    for (int view : {kViewMedium, kViewSmall, kViewLarge}) {
        window.SetView(view);
        window.m_Layout.Relayout(true);
        const QImage shot = GrabOnScreen(window);
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.size(), window.size());
        ASSERT_TRUE(shot.save(ShotDir() + "/" + names[view]));
        int shown = 0;
        for (CVxSkinButton* b : window.m_Buttons) shown += b->isVisible();
        EXPECT_GE(shown, 22) << "view " << view;
    }
    CAboutDlg about(&window);
    ASSERT_TRUE(GrabOnScreen(about).save(ShotDir() + "/about.png"));

    // the source dialog as it opens with a card in and a password asked for
    window.m_bAskPassword = 1;
    for (const auto& [language, name] : {std::pair<uint16_t, const char*>{kLangIdEnglishUS, "source-en.png"},
                                         {uint16_t{1049}, "source-ru.png"}}) {
        SetCurrentLanguageID(language);
        CSourcegetDlg source(&window.m_Source, &window);
        source.show();
        if (auto* drives = qobject_cast<QComboBox*>(FindCtrl(&source, 1049)); drives && drives->count() == 0)
            drives->addItem(QStringLiteral("E:\\"));
        if (auto* file = qobject_cast<QLineEdit*>(FindCtrl(&source, 1093)))
            file->setText(QStringLiteral("/home/driver/Videos/2024_0514_081205_001.AVI"));
        ASSERT_TRUE(GrabOnScreen(source).save(ShotDir() + "/" + name));
    }
    SetCurrentLanguageID(kLangIdEnglishUS);
    g_uiSet = kBuiltInUiSet;
}
