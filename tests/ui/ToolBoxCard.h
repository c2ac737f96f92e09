#pragma once
// What the ToolBox's tests stand on: a recorder card of 8 GiB with no recordings, made once for
// a suite and copied fresh for each test, and a program folder of the test's own; the main
// window without the real one is the LinkWindow.

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>

#include "common/QtApp.h"
#include "common/TempDir.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "storage/wdisksystem_cards.h"
#include "ui/LinkWindow.h"
#include "ui/MainWindowLink.h"
#include "ui/lang/LangString.h"

namespace test_ui {

// English, a program folder under the test's own temporary folder, and the place of the test's
// card image; the pristine card to copy it from is made once for the suite.
class ToolBoxCardTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_cards = new testutil::TempDir;
        cardtest::MakeCard(*s_cards / "pristine.img", cardtest::k8GiBSectors);
    }
    static void TearDownTestSuite() {
        delete s_cards;
        s_cards = nullptr;
    }
    void SetUp() override {
        testing_qt::App();
        SetCurrentLanguageID(kLangIdEnglishUS);
        std::filesystem::create_directories(m_Program);
        platform::SetProgramFolderOverride(m_Program);
    }
    void TearDown() override {
        CMainWindowLink::s_pMainWindow = nullptr;
        platform::SetProgramFolderOverride({});
        platform::SetDefaultDriveCatalog(nullptr);
        SetCurrentLanguageID(kLangIdEnglishUS);
    }

    // A fresh copy of the pristine card at the test's image.
    void CopyPristineCard() { cardtest::CopyImage(*s_cards / "pristine.img", m_Image); }

    inline static testutil::TempDir* s_cards = nullptr;
    QApplication& m_App = testing_qt::App();  // before any widget of a fixture
    testutil::TempDir m_Dir;
    std::filesystem::path m_Program = m_Dir / "program";
    std::filesystem::path m_Image = m_Dir / "card.img";
};

}  // namespace test_ui
