// Screenshots of the program's own windows under a real X server (Xvfb), in English and in a
// language of another script: the main window as it starts with no card, with its G-sensor
// strip, and the window playing a card's recording with its list and grid filled. The PNG
// files land in <build>/screenshots/ for people to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <string>

#include <QTest>

#include "common/QtApp.h"
#include "ui/ScreenShots.h"
#include "common/TempDir.h"
#include "engine/ZT.h"
#include "engine/exportjob_cards.h"
#include "storage/wdisksystem_cards.h"
#include "ui/ColorCStatic.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "ui/GSensor.h"
#include "ui/UiSet.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace programshots_test {
namespace {

namespace fs = std::filesystem;

using test_ui::GrabOnScreen;
using test_ui::ShotDir;

// One language the window is shot in: the ID written into the program folder's ini as LanguageID,
// and the tag that names its PNG.
struct ShotLanguage {
    uint16_t id;
    const char* tag;
};
// Each entry gives one file, program-main-<tag>.png, and the test checks that
// GetCurrentLanguageID() reads that entry's id back.
constexpr ShotLanguage kShotLanguages[] = {{1033, "en"}, {2052, "zh"}};

TEST(ProgramScreenshots, MainWindowAtStartInEnglishAndChinese) {
    bool ran = false;
    // When UnderXvfb returns false, the shots were left to a run under xvfb-run; ran false means
    // that run could not start, otherwise this branch only checks the PNGs it should have written.
    if (!test_ui::UnderXvfb("ProgramScreenshots.MainWindowAtStartInEnglishAndChinese", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        for (const auto& l : kShotLanguages)
            EXPECT_TRUE(QFile::exists(ShotDir() + QStringLiteral("/program-main-%1.png").arg(l.tag))) << l.tag;
        return;
    }
    // The Qt application must exist before any widget is made.
    testing_qt::App();
    QDir().mkpath(ShotDir());
    for (const auto& l : kShotLanguages) {
        SCOPED_TRACE(l.tag);
        // Each language gets a fresh program folder, so the ini written below is the only one the
        // window finds there.
        testutil::TempDir folder;
        platform::SetProgramFolderOverride(folder.path());
        // A catalog with no roots, so no drive of the machine is taken for a card and the window
        // starts with none.
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        {
            // Written before the dialog is built, since the language check after OnInitDialog
            // depends on it.
            std::FILE* f = std::fopen((folder.path() / "Default_Folder.ini").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "[System]\r\nLanguageID=%u\r\n", l.id);
            std::fclose(f);
        }
        // Resets the UI set, which is process-wide, so a set left by another test does not change
        // the shot.
        g_uiSet = kBuiltInUiSet;
        {
            // Scoped so the dialog is gone before the program folder and drive catalog overrides
            // are cleared.
            CZTPLAYDlg dialog;
            ASSERT_TRUE(dialog.OnInitDialog());
            EXPECT_EQ(GetCurrentLanguageID(), l.id);
            const QImage shot = GrabOnScreen(dialog);
            ASSERT_FALSE(shot.isNull());
            ASSERT_TRUE(shot.save(ShotDir() + QStringLiteral("/program-main-%1.png").arg(l.tag)));
            ASSERT_NE(dialog.GSensorWindow(), nullptr);
            dialog.OnDestroy();
        }
        // Clears the process-wide overrides so later tests see the real program folder and drives.
        platform::SetDefaultDriveCatalog(nullptr);
        platform::SetProgramFolderOverride({});
    }
    // Language and UI set are process-wide; they go back to English and the built-in set for the
    // tests that follow.
    SetCurrentLanguageID(kLangIdEnglishUS);
    g_uiSet = kBuiltInUiSet;
}

// The window with a card opened at start-up: three trips in the list, a recording of the
// second one playing after a click and a double-click on its row.
TEST(ProgramScreenshots, MainWindowPlayingACardRecording) {
    bool ran = false;
    if (!test_ui::UnderXvfb("ProgramScreenshots.MainWindowPlayingACardRecording", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        EXPECT_TRUE(QFile::exists(ShotDir() + QStringLiteral("/program-card-playing.png")));
        return;
    }
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    testing_qt::App();
    QDir().mkpath(ShotDir());
    // Every recording is 4 s at 10 fps and 640x480; only the slot and the start time differ.
    const auto rec = [](int slot, const char* start) {
        return exporttest::Recording{slot, {"--seconds", "4", "--fps", "10", "--size", "640x480", "--start", start}};
    };
    // Slots 0–2 start 4 s apart and each lasts 4 s, so each follows the last straight on, as do
    // slots 3–4; slot 5 stands alone, which gives the three list rows checked below.
    const fs::path cached = exporttest::CachedRecordedCard({rec(0, "24,5,17,8,0,0"), rec(1, "24,5,17,8,0,4"),
                                                            rec(2, "24,5,17,8,0,8"), rec(3, "24,5,17,8,20,0"),
                                                            rec(4, "24,5,17,8,20,4"), rec(5, "24,5,17,9,5,30")});
    ASSERT_FALSE(cached.empty());
    testutil::TempDir folder;
    const fs::path image = folder.path() / "card.img";
    // The test works on its own copy of the image, so the cached one is left as it was.
    cardtest::CopyImage(cached, image);
    platform::SetProgramFolderOverride(folder.path());
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    g_uiSet = kBuiltInUiSet;
    {
        // The image is presented as a card before the dialog starts, so OnInitDialog opens it;
        // source kind 'C' confirms that.
        cardtest::ImageCard card(image);
        CZTPLAYDlg dialog;
        ASSERT_TRUE(dialog.OnInitDialog());
        ASSERT_EQ(dialog.m_cSourceKind, 'C');
        auto* list = dynamic_cast<CColorListCtrl*>(FindCtrl(&dialog, ids::kList));
        auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&dialog, ids::kDisplay0));
        ASSERT_TRUE(list && display);
        ASSERT_EQ(list->topLevelItemCount(), 3);
        // Shown and laid out first, since the row rectangle and the mouse events need a visible
        // viewport.
        dialog.show();
        testing_qt::ProcessUntil([&] { return dialog.isVisible(); });
        // Row 1 is the second trip.
        const QPoint row = list->visualItemRect(list->topLevelItem(1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row);
        ASSERT_TRUE(KMRL_IsPlaying(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer)));
        // A second into the recording.
        const auto first = display->Picture();
        // Waits up to 20 s until the picture serial is ten past the first one, a second of
        // playback at 10 fps, so the shot shows the recording under way rather than its first
        // picture.
        ASSERT_TRUE(testing_qt::ProcessUntil(
            [&] {
                const auto now = display->Picture();
                return first && now && now->serial >= first->serial + 10;
            },
            20000));
        const QImage shot = GrabOnScreen(dialog);
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(ShotDir() + QStringLiteral("/program-card-playing.png")));
        dialog.OnDestroy();
    }
    platform::SetDefaultDriveCatalog(nullptr);
    platform::SetProgramFolderOverride({});
    g_uiSet = kBuiltInUiSet;
}

}  // namespace
}  // namespace programshots_test
