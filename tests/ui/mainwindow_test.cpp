// The main window on the real engine: start-up with every form of the settings file, the card
// that opens at start-up, the keys that end the program and the ordered shutdown.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QTest>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/QtApp.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "engine/base/EngineMessages.h"
#include "engine/base/GpsData.h"
#include "engine/ZT.h"
#include "engine/exportjob_cards.h"
#include "platform/DisplayPicture.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/QtMessageTarget.h"
#include "storage/wdisksystem_cards.h"
#include "ui/BitmapSlider.h"
#include "ui/ColorCStatic.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/GSensor.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"
#include "ui/MainWindowRun.h"
#include "ui/ModalAnswer.h"
#include "ui/SkinFiles.h"

namespace mainwindow_test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> ReadText(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteText(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class MainWindowTest : public test_ui::MainWindowFixture {
protected:
    fs::path Ini() const { return m_dir.path() / "Default_Folder.ini"; }
    int Run(const test_ui::MainWindowStep& whileOpen = {}) { return test_ui::RunMainWindow(whileOpen); }
};

struct SettingsCase {
    const char* name;
    std::optional<std::string> before;  // the file at start, or none
    // what the window shows while it runs
    uint16_t language;
    bool stripOpen;
    // the file after Escape
    std::string after;
};

std::string Crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST_F(MainWindowTest, SettingsFileIsReadAtStartAndWrittenAtExit) {
    const fs::path gone = m_dir.path() / "deleted-folder";
    const fs::path kept = m_dir.path() / "backup";
    fs::create_directories(kept);
    const SettingsCase cases[] = {
        {"no file", std::nullopt, kLangIdEnglishUS, true,
         Crlf("[GoogleMap]\nEnable=0\nSelect=0\n[GSensor]\nEnable=1\n[FolderPath]\nPath=\n[System]\nLanguageID=1033\n")},
        {"map enable yes, select 2", Crlf("[GoogleMap]\nEnable=yes\nSelect=2\n[GSensor]\nEnable=0\n"), kLangIdEnglishUS,
         false, Crlf("[GoogleMap]\nEnable=0\nSelect=0\n[GSensor]\nEnable=0\n[FolderPath]\nPath=\n[System]\nLanguageID=1033\n")},
        {"language abc", Crlf("[System]\nLanguageID=abc\n[GSensor]\nEnable=1\n"), 0, true,
         Crlf("[System]\nLanguageID=0\n[GSensor]\nEnable=1\n[GoogleMap]\nEnable=0\nSelect=0\n[FolderPath]\nPath=\n")},
        {"language NULL", Crlf("[System]\nLanguageID=NULL\n"), kLangIdEnglishUS, true,
         Crlf("[System]\nLanguageID=1033\n[GoogleMap]\nEnable=0\nSelect=0\n[GSensor]\nEnable=1\n[FolderPath]\nPath=\n")},
        {"language German, select 1", Crlf("[System]\nLanguageID=1031\n[GoogleMap]\nSelect=1\nEnable=0\n"), 1031, true,
         Crlf("[System]\nLanguageID=1031\n[GoogleMap]\nSelect=1\nEnable=0\n[GSensor]\nEnable=1\n[FolderPath]\nPath=\n")},
        {"folder that was deleted", Crlf("[FolderPath]\nPath=" + gone.string() + "/\n"), kLangIdEnglishUS, true,
         Crlf("[FolderPath]\nPath=\n[GoogleMap]\nEnable=0\nSelect=0\n[GSensor]\nEnable=1\n[System]\nLanguageID=1033\n")},
        {"folder kept", Crlf("[FolderPath]\nPath=" + kept.string() + "/\n"), kLangIdEnglishUS, true,
         Crlf("[FolderPath]\nPath=" + kept.string() + "/\n[GoogleMap]\nEnable=0\nSelect=0\n[GSensor]\nEnable=1\n"
              "[System]\nLanguageID=1033\n")},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Ini());
        if (c.before) WriteText(Ini(), *c.before);
        test_ui::ModalAnswer boxes;
        uint16_t language = 0xFFFF;
        bool stripOpen = false;
        const int result = Run([&](CZTPLAYDlg& dialog) {
            language = GetCurrentLanguageID();
            stripOpen = dialog.GSensorWindow() != nullptr && dialog.GSensorWindow()->isVisible();
        });
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(language, c.language);
        EXPECT_EQ(stripOpen, c.stripOpen);
        EXPECT_EQ(ReadText(Ini()).value_or("(none)"), c.after);
        EXPECT_TRUE(boxes.Shown().empty());
    }
}

TEST_F(MainWindowTest, SettingsFileThatCannotBeWrittenEndsTheProgramWithAWarning) {
    const std::string before = Crlf("[GoogleMap]\nEnable=yes\n");
    WriteText(Ini(), before);
    ASSERT_EQ(::chmod(Ini().c_str(), 0444), 0);
    test_ui::ModalAnswer boxes;
    bool ran = false;
    Run([&](CZTPLAYDlg&) { ran = true; });
    EXPECT_FALSE(ran) << "the window must not open";
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, UiText(310));
    EXPECT_EQ(boxes.Shown()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(ReadText(Ini()), before);
    ::chmod(Ini().c_str(), 0644);
}

// The installed program keeps its settings in the user's folder: its warning names that folder
// and the system's reason below the message's own text.
TEST_F(MainWindowTest, InstalledProgramsSettingsFailureNamesTheFolderAndTheReason) {
    test_ui::ScratchProgramFolder folder(test_ui::ScratchProgramFolder::Layout::kInstalled);
    WriteText(folder.Root() / "config", "a file where the folder belongs");
    test_ui::ModalAnswer boxes;
    bool ran = false;
    Run([&](CZTPLAYDlg&) { ran = true; });
    EXPECT_FALSE(ran) << "the window must not open";
    ASSERT_EQ(boxes.Shown().size(), 1u);
    EXPECT_EQ(boxes.Shown()[0].text, UiText(310) + "\n\n" + QString::fromStdString(folder.Settings().string()) +
                                         "\nNot a directory");
    EXPECT_EQ(boxes.Shown()[0].icon, QMessageBox::Warning);
}

TEST_F(MainWindowTest, KeysThatEndTheProgramAreRefusedWhileACardJobWrites) {
    bool stayedForEscape = false, stayedForExit = false, stayedForEnter = false;
    Run([&](CZTPLAYDlg& dialog) {
        QTest::keyClick(&dialog, Qt::Key_Return);
        stayedForEnter = dialog.isVisible();
        dialog.m_bJobRunning = 1;
        QTest::keyClick(&dialog, Qt::Key_Escape);
        stayedForEscape = dialog.isVisible();
        auto* exitButton = dynamic_cast<QAbstractButton*>(FindCtrl(&dialog, ids::kExit));
        ASSERT_NE(exitButton, nullptr);
        exitButton->click();
        stayedForExit = dialog.isVisible();
        dialog.m_bJobRunning = 0;
    });
    EXPECT_TRUE(stayedForEnter);
    EXPECT_TRUE(stayedForEscape);
    EXPECT_TRUE(stayedForExit);
}

TEST_F(MainWindowTest, ExitButtonEndsTheProgramAndWritesTheSettings) {
    const int result = Run([&](CZTPLAYDlg& dialog) {
        auto* exitButton = dynamic_cast<QAbstractButton*>(FindCtrl(&dialog, ids::kExit));
        ASSERT_NE(exitButton, nullptr);
        exitButton->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_NE(ReadText(Ini()).value_or("").find("LanguageID=1033"), std::string::npos);
}

TEST_F(MainWindowTest, GSensorStripClosedByItsOwnCloseBoxGoesAndIsStoredOff) {
    bool goneAfterClose = false;
    Run([&](CZTPLAYDlg& dialog) {
        ASSERT_NE(dialog.GSensorWindow(), nullptr);
        QPointer<CGSensor> strip = dialog.GSensorWindow();
        strip->close();
        // The close box only asks; the main window takes the strip away when the ask arrives.
        testing_qt::ProcessUntil([&] { return strip.isNull(); });
        goneAfterClose = strip.isNull() && dialog.GSensorWindow() == nullptr;
    });
    EXPECT_TRUE(goneAfterClose);
    EXPECT_NE(ReadText(Ini()).value_or("").find(Crlf("[GSensor]\nEnable=0\n")), std::string::npos);
}

// The first card that takes an empty password is opened at start-up and its first recording
// stands ready; a card with a password is left alone.
TEST_F(MainWindowTest, CardWithoutPasswordOpensAtStartUp) {
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path cached = exporttest::CachedRecordedCard({{0, {"--seconds", "1", "--fps", "10", "--size", "640x480"}},
                                                         {1, {"--seconds", "1", "--fps", "10", "--size", "640x480"}}});
    ASSERT_FALSE(cached.empty());
    const fs::path image = m_dir.path() / "card.img";
    cardtest::CopyImage(cached, image);
    cardtest::ImageCard card(image);
    const std::string drive = std::string(1, card.Letter()) + ":\\";

    int state = -1;
    bool open = false;
    QStringList drivers;
    QString volume;
    Run([&](CZTPLAYDlg& dialog) {
        state = dialog.m_nUIState;
        open = KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer));
        drivers = dialog.m_Drivers;
        volume = dialog.m_strCardVolume;
        // The first recording is drawn paused at its first frame, and the position slider
        // spans its ten frames, as after an opening from the OPEN button.
        auto* slider = dynamic_cast<CBitmapSlider*>(FindCtrl(&dialog, ids::kPositionSlider));
        auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&dialog, ids::kDisplay0));
        ASSERT_TRUE(slider && display);
        EXPECT_TRUE(testing_qt::ProcessUntil([&] { return slider->maximum() == 9; }, 20000)) << slider->maximum();
        EXPECT_EQ(slider->value(), 0);
        // A frame, not a black fill: the picture holds more than one colour.
        const auto drawn = [&] {
            auto picture = display->Picture();
            if (!picture || picture->pixels.IsEmpty()) return false;
            const platform::PixelBuffer& p = picture->pixels;
            for (int y = 0; y < p.Height(); y += 5)
                for (int x = 0; x < p.Width(); x += 5)
                    if (p.Pixel(x, y) != p.Pixel(0, 0)) return true;
            return false;
        };
        EXPECT_TRUE(testing_qt::ProcessUntil(drawn, 20000));
        EXPECT_EQ(dialog.m_bPaused, 1);
        EXPECT_FALSE(KMRL_IsPlaying(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer)));
    });
    EXPECT_EQ(state, 3);
    EXPECT_TRUE(open);
    EXPECT_EQ(drivers, QStringList{QString::fromStdString(drive)});
    EXPECT_EQ(volume, QStringLiteral("\\\\.\\%1:").arg(card.Letter()));
}

TEST_F(MainWindowTest, CardWithPasswordStaysClosedAtStartUp) {
    const fs::path image = m_dir.path() / "card.img";
    ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--password", "secret"}).isNull());
    cardtest::ImageCard card(image);
    int state = -1;
    bool open = true;
    Run([&](CZTPLAYDlg& dialog) {
        state = dialog.m_nUIState;
        open = KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer));
        EXPECT_TRUE(dialog.m_Drivers.isEmpty());
    });
    EXPECT_EQ(state, 0);
    EXPECT_FALSE(open);
}

// Disks before the card that take the empty password but hold no recorder volume (a blank disk,
// a stick as it comes) are not the card: the start-up goes on to the card after them, and
// writes nothing to them.
TEST_F(MainWindowTest, DisksWithoutARecorderVolumeBeforeTheCardAreSkippedAtStartUp) {
    const fs::path blank = m_dir.path() / "blank.img", stick = m_dir.path() / "stick.img";
    const fs::path image = m_dir.path() / "card.img";
    ASSERT_TRUE(testutil::MakeSparseFile(blank, uint64_t{3} << 30));
    cardtest::MakeStick(stick, cardtest::k8GiBSectors);
    ASSERT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--recording", "0"}).isNull());
    const cardtest::Fingerprint blankBefore = cardtest::FingerprintOf(blank), stickBefore = cardtest::FingerprintOf(stick);
    const platform::ScopedCardImage blankDisk(blank), stickDisk(stick);
    cardtest::ImageCard card(image);
    for (const auto& [file, letter] : {std::pair{blank, 'D'}, {stick, 'E'}, {image, 'F'}})
        ASSERT_EQ(platform::DefaultDriveCatalog()->DiskOfImage(file)->volumes.at(0).letter, letter) << file;

    int state = -1;
    QStringList drivers;
    QString volume;
    Run([&](CZTPLAYDlg& dialog) {
        state = dialog.m_nUIState;
        drivers = dialog.m_Drivers;
        volume = dialog.m_strCardVolume;
    });
    EXPECT_EQ(state, 3);
    EXPECT_EQ(drivers, QStringList{QStringLiteral("F:\\")});
    EXPECT_EQ(volume, QStringLiteral("\\\\.\\F:"));
    EXPECT_TRUE(cardtest::FingerprintOf(blank) == blankBefore) << "the blank disk was written";
    EXPECT_TRUE(cardtest::FingerprintOf(stick) == stickBefore) << "the stick was written";
}

// Engine threads keep posting GPS fixes and positions while the window goes: the shutdown
// closes the message target first, so nothing is handled after the window is gone and nothing
// posted is leaked (the sanitizer builds check both).
TEST_F(MainWindowTest, ShutdownWhileEngineThreadsKeepPosting) {
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::atomic<int> posted{0};
    std::shared_ptr<platform::QtMessageTarget> target;
    std::vector<std::thread> posters;
    Run([&](CZTPLAYDlg& dialog) {
        target = dialog.MessageTarget();
        for (int t = 0; t < 2; ++t)
            posters.emplace_back([&, t] {
                for (uint32_t i = 0; !stop.load(); ++i) {
                    platform::Message m;
                    if (t == 0) {
                        m.message = WM_ENGINE_GPS_FIX;
                        m.payload = platform::MakePayload(_GpsValEntry{});
                    } else {
                        m.message = WM_ENGINE_POSITION;
                        m.lParam = static_cast<intptr_t>(i % 500);
                    }
                    if (target->Post(std::move(m))) {
                        posted.fetch_add(1);
                    } else {
                        refused.fetch_add(1);
                        std::this_thread::yield();
                    }
                }
            });
        // The window takes a good many of them before it goes.
        testing_qt::ProcessUntil([&] { return posted.load() > 2000; });
    });
    // The window is gone: its target refuses what the threads still post.
    testing_qt::ProcessUntil([&] { return refused.load() > 0; });
    stop = true;
    for (auto& t : posters) t.join();
    EXPECT_GT(refused.load(), 0);
    EXPECT_FALSE(target->IsOpen());
}

}  // namespace
}  // namespace mainwindow_test
