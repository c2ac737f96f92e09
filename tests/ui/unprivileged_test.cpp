// The real main window as an ordinary user whose card only root may open: with the disk service
// refusing, with no service on the bus, and with no service at all, the start-up opens no card
// and says nothing (its silent password test gives -13), and OPEN with the card chosen in the
// source dialog shows message 357.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/AsNobody.h"
#include "common/QtApp.h"
#include "common/StandInDiskService.h"
#include "engine/ZT.h"
#include "platform/DiskService.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/WindowWait.h"
#include "platform/udisks/UDisksService.h"
#include "storage/wdisksystem_cards.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/FormatDlg.h"
#include "ui/MainWindowRun.h"
#include "ui/ModalAnswer.h"
#include "ui/SourcegetDlg.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace fs = std::filesystem;

namespace {

// A click in the middle of a control, as the user aims; false when it cannot be clicked.
bool Click(QWidget* w) {
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    return true;
}

// The start-up, then OPEN with the card chosen; what went wrong, "" when nothing.
std::string StartUpThenOpen(const QString& drive) {
    std::string failure;
    const auto fail = [&](const std::string& what) {
        if (failure.empty()) failure = what;
    };
    test_ui::ModalAnswer boxes;  // records every box and closes it
    test_ui::RunMainWindow(
        [&](CZTPLAYDlg& dialog) {
            if (!boxes.Shown().empty()) fail("start-up said: " + boxes.Texts().join(" | ").toStdString());
            if (dialog.m_nUIState != 0 || KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer)) ||
                !dialog.m_Drivers.isEmpty())
                fail("a card opened at start-up");
            if (int code = TestCardPassword(drive, QString()); code != -13)
                fail("the password test gave " + std::to_string(code));
            boxes.Clear();
            boxes.SetHandler([&](QDialog* shown) {
                if (qobject_cast<QMessageBox*>(shown)) return;
                if (!Click(FindCtrl(shown, CSourcegetDlg::kDiskRadio)) || !Click(FindCtrl(shown, CSourcegetDlg::kApply)))
                    fail("the source dialog could not be answered");
            });
            if (!Click(FindCtrl(&dialog, ids::kOpen))) fail("OPEN cannot be clicked");
            const auto& shown = boxes.Shown();
            if (shown.size() != 2 || shown[1].className != "QMessageBox" || shown[1].icon != QMessageBox::Warning ||
                shown[1].text != UiText(357))
                fail("OPEN showed: " + boxes.Texts().join(" | ").toStdString());
            if (dialog.m_nUIState != 2 || KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer)))
                fail("the window is not as before the opening");
        },
        test_ui::ForgetJob);
    return failure;
}

struct Refusal {
    const char* name;
    bool standIn;
    testutil::StandInDiskService::Options options;
    bool install;
};

TEST(UnprivilegedWindow, RefusedCardOpensNothingAtStartUpAndShows357FromTheDialog) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    if (dir.Fresh()) {
        fs::create_directory(dir / "program");
        ASSERT_FALSE(cardtest::MakeCard(dir / "card.img", cardtest::k8GiBSectors).isNull());
        // Root's alone, in folders anyone may use: the user cannot even read the card.
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "program", fs::perms::all);
        fs::permissions(dir / "card.img", fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path image = dir / "card.img";
    const Refusal cases[] = {
        {"the service refuses", true, {.disks = {image}, .refuse = true}, true},
        {"no service on the bus", true, {.absent = true}, true},
        {"no disk service", false, {}, false},
    };
    testing_qt::App();
    ::setenv("LANG", "C", 1);
    SetCurrentLanguageID(kLangIdEnglishUS);
    platform::SetProgramFolderOverride(dir / "program");
    cardtest::ImageCard card(image);
    const QString drive = QString::fromStdString(card.Drive()) + "\\";
    const testutil::FreshCopyDeathTests freshCopy;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<testutil::StandInDiskService> service;
        EXPECT_AS_NOBODY(
            [&]() -> std::string {
                if (!c.standIn) return "";
                service = testutil::StandInDiskService::Start(c.options);
                return service ? "" : "no stand-in";
            },
            [&] {
                if (c.install) platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
                return StartUpThenOpen(drive);
            });
    }
    platform::SetProgramFolderOverride({});
}

}  // namespace
