// Screenshots of the skinned main window under a real X server (Xvfb): the skin, all 25 skin
// buttons placed by the layout, lists, the G-sensor window with a recording's curves, and the
// map, in each view size, the About box, and the source dialog in English and in Russian. The
// PNG files land in <build>/screenshots/ for people to look at.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <cstdlib>

#include "common/QtApp.h"
#include "ui/ScreenShots.h"
#include "ui/AboutDlg.h"
#include "ui/SourcegetDlg.h"
#include "ui/lang/LangString.h"
#include "ui/TestMainWindow.h"

namespace screenshot_test {
namespace {

using test_ui::GrabOnScreen;
using test_ui::ShotDir;

// Nine seconds of a drive at 30 frames a second, a sample a second frame: gravity on Z, a
// gentle sway, and a hard braking near the middle.
std::vector<recdata::GSensorSample> DriveSamples() {
    std::vector<recdata::GSensorSample> samples(135);
    for (int j = 0; j < 135; ++j) {
        const double brake = 850.0 * std::exp(-std::pow((j - 80) / 4.0, 2));
        samples[j] = {static_cast<uint16_t>(2 * j), static_cast<int16_t>(160 * std::sin(j / 6.0) - brake),
                      static_cast<int16_t>(220 * std::sin(j / 11.0)),
                      static_cast<int16_t>(504 + 90 * std::sin(j / 3.0) + brake / 3)};
    }
    return samples;
}

// What the main window does for each view size: the view mode, a new preparation, and the
// play position at the braking (the second message at that frame shows its values).
void ShowPosition(test_ui::TestMainWindow& window, int view) {
    CGSensor* g = window.m_pGSensor.get();
    g->SetViewMode(view);
    g->PrepareSamples();
    const double x = 84 * g->Model().PixelsPerSample();
    g->OnPosition(x, 2 * 84);
    g->OnPosition(x, 2 * 84);
}

TEST(Screenshots, MainWindowInEachViewSizeAndTheAboutBox) {
    bool ran = false;
    if (!test_ui::UnderXvfb("Screenshots.*", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        for (const char* name : {"main-large.png", "main-medium.png", "main-small.png", "gsensor.png",
                                 "about.png", "source-en.png", "source-ru.png"})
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
    const auto samples = DriveSamples();
    const recdata::GSensorHead head{static_cast<uint32_t>(samples.size() * sizeof samples[0]), 10, 10, 10};
    window.m_pGSensor->SetData(&head);
    window.m_pGSensor->LoadSamples(samples);
    window.OpenMap();
    FindCtrl(&window, ids::kSpeedUnitKmh)->show();
    const char* names[] = {"main-large.png", "main-medium.png", "main-small.png"};
    for (int view : {kViewMedium, kViewSmall, kViewLarge}) {
        window.SetView(view);
        window.m_Layout.Relayout(true);
        GrabOnScreen(window);  // the strip's first paint clears its header
        ShowPosition(window, view);
        const QImage shot = GrabOnScreen(window);
        ASSERT_FALSE(shot.isNull());
        EXPECT_EQ(shot.size(), window.size());
        ASSERT_TRUE(shot.save(ShotDir() + "/" + names[view]));
        if (view == kViewMedium) {
            const QRect strip = window.m_pGSensor->geometry();
            ASSERT_TRUE(shot.copy(strip).save(ShotDir() + "/gsensor.png"));
        }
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

}  // namespace
}  // namespace screenshot_test
