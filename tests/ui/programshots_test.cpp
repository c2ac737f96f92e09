// Screenshots of the program's own windows under a real X server (Xvfb), in English and in a
// language of another script: the main window as it starts with no card, with its G-sensor
// strip. The PNG files land in <build>/screenshots/ for people to look at.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <string>

#include "common/QtApp.h"
#include "ui/ScreenShots.h"
#include "common/TempDir.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "ui/GSensor.h"
#include "ui/UiSet.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace {

using test_ui::GrabOnScreen;
using test_ui::ShotDir;

struct ShotLanguage {
    uint16_t id;
    const char* tag;
};
constexpr ShotLanguage kShotLanguages[] = {{1033, "en"}, {2052, "zh"}};

}  // namespace

TEST(ProgramScreenshots, MainWindowAtStartInEnglishAndChinese) {
    bool ran = false;
    if (!test_ui::UnderXvfb("ProgramScreenshots.*", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        for (const auto& l : kShotLanguages)
            EXPECT_TRUE(QFile::exists(ShotDir() + QStringLiteral("/program-main-%1.png").arg(l.tag))) << l.tag;
        return;
    }
    testing_qt::App();
    QDir().mkpath(ShotDir());
    for (const auto& l : kShotLanguages) {
        SCOPED_TRACE(l.tag);
        testutil::TempDir folder;
        platform::SetProgramFolderOverride(folder.path());
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        {
            std::FILE* f = std::fopen((folder.path() / "Default_Folder.ini").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fprintf(f, "[System]\r\nLanguageID=%u\r\n", l.id);
            std::fclose(f);
        }
        g_uiSet = kBuiltInUiSet;
        {
            CZTPLAYDlg dialog;
            ASSERT_TRUE(dialog.OnInitDialog());
            EXPECT_EQ(GetCurrentLanguageID(), l.id);
            const QImage shot = GrabOnScreen(dialog);
            ASSERT_FALSE(shot.isNull());
            ASSERT_TRUE(shot.save(ShotDir() + QStringLiteral("/program-main-%1.png").arg(l.tag)));
            ASSERT_NE(dialog.GSensorWindow(), nullptr);
            dialog.OnDestroy();
        }
        platform::SetDefaultDriveCatalog(nullptr);
        platform::SetProgramFolderOverride({});
    }
    SetCurrentLanguageID(kLangIdEnglishUS);
    g_uiSet = kBuiltInUiSet;
}
