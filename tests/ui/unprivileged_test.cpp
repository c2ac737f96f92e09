// The real main window as an ordinary user whose card only root may open: with the disk service
// refusing, with no service on the bus, and with no service at all, the start-up opens no card
// and says nothing (its silent password test gives -13), and OPEN with the card chosen in the
// source dialog shows message 357. While the desktop asks (its answer held back), the windows
// are drawn and what the user does to them does nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/AsNobody.h"
#include "common/HangGuard.h"
#include "common/LoopDevice.h"
#include "common/PaintCount.h"
#include "common/QtApp.h"
#include "common/StandInDiskService.h"
#include "common/TestFiles.h"
#include "engine/ZT.h"
#include "platform/DiskService.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/QtMessageTarget.h"
#include "platform/qt/WindowWait.h"
#include "platform/testing/SimulatedClock.h"
#include "platform/udisks/UDisksService.h"
#include "storage/wdisksystem_cards.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/FormatDlg.h"
#include "ui/MainWindowRun.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenShots.h"
#include "ui/SourcegetDlg.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace unprivileged_test {
namespace {

namespace fs = std::filesystem;

// A click in the middle of a control, as the user aims; false when it cannot be clicked.
bool Click(QWidget* w) {
    if (!w || !w->isVisible() || !w->isEnabled()) return false;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    return true;
}

// The window's set-up of these checks: an English window whose program folder is the check's.
void WindowInEnglish(const testutil::CheckFolder& dir) {
    testing_qt::App();
    ::setenv("LANG", "C", 1);
    SetCurrentLanguageID(kLangIdEnglishUS);
    platform::SetProgramFolderOverride(dir / "program");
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
    WindowInEnglish(dir);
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

std::string CallsOf(const testutil::StandInDiskService& service) {
    std::string all;
    for (const std::string& call : service.Calls()) all += " | " + call;
    return all;
}

bool AskedFor(const testutil::StandInDiskService& service, const fs::path& node) {
    for (const std::string& call : service.Calls())
        if (call.rfind("OpenDevice " + node.string() + " ", 0) == 0) return true;
    return false;
}

// Once `node` is asked for and its answer held: the window `shown()` gives is drawn anew, a click
// and a key on it (`act`) are made, and then the answer is let go. Polls on the window thread,
// from inside the wait as the desktop's own events would come.
class HeldAnswer {
public:
    HeldAnswer(const testutil::StandInDiskService& service, fs::path node, std::function<QWidget*()> shown,
               std::function<void(QWidget*)> act)
        : m_service(service), m_node(std::move(node)), m_shown(std::move(shown)), m_act(std::move(act)) {
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Step(); });
        m_poll.start(10);
    }
    // The window was drawn while the answer was held.
    bool PaintedWhileHeld() const { return m_bPainted; }
    bool Released() const { return m_nStep == 2; }

private:
    void Step() {
        if (m_nStep == 2) return;
        // The ask or the paint never came: let go, so the window goes on and the test says so.
        if (++m_nPolls > 6000) {
            m_service.Release();
            m_nStep = 2;
            return;
        }
        QWidget* window = m_shown();
        if (m_nStep == 0 && window && window->isVisible() && AskedFor(m_service, m_node)) {
            window->installEventFilter(&m_paints);
            window->update();
            m_act(window);
            m_nStep = 1;
        } else if (m_nStep == 1 && m_paints.n > 0) {
            m_bPainted = true;
            m_service.Release();
            m_nStep = 2;
        }
    }

    const testutil::StandInDiskService& m_service;
    fs::path m_node;
    std::function<QWidget*()> m_shown;
    std::function<void(QWidget*)> m_act;
    QTimer m_poll;
    testutil::PaintCount m_paints;
    int m_nStep = 0;
    int m_nPolls = 0;
    bool m_bPainted = false;
    // A window thread that blocks in the ask never polls: the answer is let go all the same, so
    // such a fault fails the check instead of hanging it.
    testutil::HangGuard m_guard{std::chrono::seconds(60), [this] { m_service.Release(); }};
};

// Two cards only root may open.
struct TwoCards {
    fs::path first, second;
};

TwoCards MakeTwoRootOnlyCards(const testutil::CheckFolder& dir) {
    TwoCards cards{dir / "card1.img", dir / "card2.img"};
    if (dir.Fresh()) {
        fs::create_directory(dir / "program");
        for (const fs::path& image : {cards.first, cards.second}) {
            EXPECT_FALSE(cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--recording", "0"}).isNull());
            fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "program", fs::perms::all);
    }
    return cards;
}

// The stand-in serving both cards, the answer about the second held; "" when it came up.
std::string StartWithTheSecondHeld(std::unique_ptr<testutil::StandInDiskService>& service, const TwoCards& cards) {
    service = testutil::StandInDiskService::Start({.disks = {cards.first, cards.second}, .held = {cards.second}});
    return service ? "" : "no stand-in";
}

// The start-up asks for the first card once the window is up: while the answer is held, the
// window is drawn and a click on OPEN opens no dialog; once it comes, the card is open.
TEST(UnprivilegedWindow, WindowIsDrawnAndTakesNoClickWhileTheStartUpAsks) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    const TwoCards cards = MakeTwoRootOnlyCards(dir);
    WindowInEnglish(dir);
    cardtest::ImageCard card(cards.first);
    const testutil::FreshCopyDeathTests freshCopy;
    std::unique_ptr<testutil::StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = testutil::StandInDiskService::Start({.disks = {cards.first}, .held = {cards.first}});
            return service ? "" : "no stand-in";
        },
        [&]() -> std::string {
            platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
            test_ui::ModalAnswer boxes;
            bool openClicked = false;
            HeldAnswer held(*service, cards.first, [&]() -> QWidget* { return theApp.m_pMainDlg; },
                            [&](QWidget* window) { openClicked = Click(FindCtrl(window, ids::kOpen)); });
            std::string failure;
            test_ui::RunMainWindow([&](CZTPLAYDlg& dialog) {
                if (!held.Released()) failure = "the start-up did not wait for the answer";
                else if (!held.PaintedWhileHeld()) failure = "the window was not drawn while the answer was held";
                else if (!openClicked) failure = "OPEN could not be clicked during the wait";
                else if (!boxes.Shown().empty())
                    failure = "the window opened " + boxes.Shown().front().className.toStdString();
                else if (!KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer)))
                    failure = "the card did not open once the answer came";
            });
            if (service->Count("OpenDevice") != 1)
                return "asked " + std::to_string(service->Count("OpenDevice")) + " times:" + CallsOf(*service);
            return failure;
        });
    platform::SetProgramFolderOverride({});
}

// A card chosen in the source dialog's list is asked for at once: while that answer is held,
// the dialog is drawn and Escape does not close it.
TEST(UnprivilegedWindow, SourceDialogIsDrawnAndTakesNoKeyWhileItAsks) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    const TwoCards cards = MakeTwoRootOnlyCards(dir);
    WindowInEnglish(dir);
    cardtest::ImageCard first(cards.first);
    cardtest::ImageCard second(cards.second);
    const testutil::FreshCopyDeathTests freshCopy;
    std::unique_ptr<testutil::StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&] { return StartWithTheSecondHeld(service, cards); },
        [&]() -> std::string {
            platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
            QPointer<CSourcegetDlg> sources;
            bool openAfterEscape = false;
            test_ui::ModalAnswer boxes([&](QDialog* shown) {
                auto* dialog = dynamic_cast<CSourcegetDlg*>(shown);
                if (!dialog) return;
                sources = dialog;
                // The user picks the second card.
                auto* combo = qobject_cast<QComboBox*>(FindCtrl(dialog, CSourcegetDlg::kDriveCombo));
                if (combo) combo->setCurrentIndex(combo->count() - 1);
                openAfterEscape = dialog->isVisible();
                dialog->reject();
            });
            HeldAnswer held(*service, cards.second, [&]() -> QWidget* { return sources.data(); },
                            [&](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); });
            std::string failure;
            test_ui::RunMainWindow([&](CZTPLAYDlg& dialog) {
                if (!KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer))) failure = "the first card did not open";
                if (!Click(FindCtrl(&dialog, ids::kOpen))) failure = "OPEN cannot be clicked";
            });
            if (!failure.empty()) return failure;
            if (!held.Released()) return "the dialog did not ask for the second card:" + CallsOf(*service);
            if (!held.PaintedWhileHeld()) return "the dialog was not drawn while the answer was held";
            if (!openAfterEscape) return "Escape during the wait closed the dialog";
            return "";
        });
    platform::SetProgramFolderOverride({});
}

// With the service refusing, a stick beside the recorder's card: the start-up asks once, for the
// card; opening the dialog, walking its drive list and opening it again ask nothing more; the
// user's Open on the card asks at once after that silent refusal, and after the user's own
// refusal only once its few seconds are over.
TEST(UnprivilegedLoopWindow, SilentTestsAskOnceForTheCardAndEachOpenAsksOnce) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    const fs::path cardImage = dir / "card.img", stickImage = dir / "stick.img";
    if (dir.Fresh()) {
        fs::create_directory(dir / "program");
        ASSERT_FALSE(cardtest::MakeCard(cardImage, cardtest::k8GiBSectors, {"--recording", "0"}).isNull());
        cardtest::MakeStick(stickImage, cardtest::k8GiBSectors);
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "program", fs::perms::all);
    }
    // The loop devices are this copy's; the fresh copy that runs the check only names them.
    std::unique_ptr<testutil::LoopDevice> cardLoop, stickLoop;
    if (dir.Fresh()) {
        cardLoop = testutil::LoopDevice::Attach(cardImage, {.partitions = true});
        if (!cardLoop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        stickLoop = testutil::LoopDevice::Attach(stickImage, {.partitions = true});
        if (!stickLoop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        ::setenv("KIV_CHECK_CARD_LOOP", cardLoop->Node().c_str(), 1);
        ::setenv("KIV_CHECK_STICK_LOOP", stickLoop->Node().c_str(), 1);
    }
    const char* cardVariable = std::getenv("KIV_CHECK_CARD_LOOP");
    const char* stickVariable = std::getenv("KIV_CHECK_STICK_LOOP");
    ASSERT_TRUE(cardVariable && stickVariable);
    const fs::path cardNode = cardVariable, stickNode = stickVariable;
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(
        platform::CatalogRoots::SystemDevices({cardNode.filename().string(), stickNode.filename().string()})));
    QString cardDrive;
    for (const auto& d : platform::DefaultDriveCatalog()->Disks())
        if (d.node == cardNode && !d.volumes.empty()) cardDrive = QString(QChar::fromLatin1(d.volumes.front().letter));
    ASSERT_FALSE(cardDrive.isEmpty());
    WindowInEnglish(dir);
    const testutil::FreshCopyDeathTests freshCopy;
    std::unique_ptr<testutil::StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = testutil::StandInDiskService::Start(
                {.disks = {cardNode, stickNode}, .refuse = true});
            return service ? "" : "no stand-in";
        },
        [&]() -> std::string {
            platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
            platform::SimulatedClock clock;
            platform::SetDiskService(platform::CurrentDiskService(), clock);
            const auto asks = [&] { return service->Count("OpenDevice"); };
            std::string failure;
            const auto fail = [&](const std::string& what) {
                if (failure.empty()) failure = what + ":" + CallsOf(*service);
            };
            bool pressOpen = false;
            QStringList walked;
            test_ui::ModalAnswer boxes([&](QDialog* shown) {
                auto* combo = qobject_cast<QComboBox*>(FindCtrl(shown, CSourcegetDlg::kDriveCombo));
                if (!combo) return;  // a message box, closed
                for (int i = 0; i < combo->count(); ++i) {
                    combo->setCurrentIndex(i);
                    walked << combo->itemText(i);
                }
                if (!pressOpen) return;  // the dialog is left unanswered
                for (int i = 0; i < combo->count(); ++i)
                    if (combo->itemText(i).startsWith(cardDrive)) combo->setCurrentIndex(i);
                if (!Click(FindCtrl(shown, CSourcegetDlg::kDiskRadio)) || !Click(FindCtrl(shown, CSourcegetDlg::kApply)))
                    fail("the source dialog could not be answered");
            });
            test_ui::RunMainWindow(
                [&](CZTPLAYDlg& dialog) {
                    if (asks() != 1) fail("the start-up asked " + std::to_string(asks()) + " times");
                    if (!AskedFor(*service, cardNode)) fail("the start-up did not ask for the card");
                    for (int round = 0; round < 2; ++round)
                        if (!Click(FindCtrl(&dialog, ids::kOpen))) fail("OPEN cannot be clicked");
                    if (walked.size() < 4) fail("the drive list held " + std::to_string(walked.size() / 2) + " drives");
                    if (asks() != 1) fail("OPEN and the drive list asked " + std::to_string(asks() - 1) + " times");
                    pressOpen = true;
                    // The start-up's refusal was of an ask the user did not make: the first Open
                    // asks at once; the user's own refusal stands a few seconds, then Open asks.
                    const struct {
                        int64_t afterNs;
                        int asks;
                    } presses[] = {{0, 2}, {0, 2}, {11'000'000'000, 3}};
                    for (const auto& press : presses) {
                        clock.SleepNs(press.afterNs);
                        boxes.Clear();
                        if (!Click(FindCtrl(&dialog, ids::kOpen))) fail("OPEN cannot be clicked");
                        if (asks() != press.asks)
                            fail("after Open the service was asked " + std::to_string(asks()) + " times, not " +
                                 std::to_string(press.asks));
                        if (!boxes.Texts().contains(UiText(357))) fail("Open did not say 357");
                    }
                },
                test_ui::ForgetJob);
            if (AskedFor(*service, stickNode)) fail("the stick was asked for");
            return failure;
        });
    platform::SetProgramFolderOverride({});
    platform::SetDefaultDriveCatalog(nullptr);
    ::unsetenv("KIV_CHECK_CARD_LOOP");
    ::unsetenv("KIV_CHECK_STICK_LOOP");
}

// A blank 3 GiB disk before the card (a loop device whose table nobody read, the service showing
// no table and no file system on it) shows nothing of a card: the start-up asks nothing for it
// and opens the card after it, asking once.
TEST(UnprivilegedLoopWindow, BlankDiskBeforeTheCardIsNotAskedForAndTheCardOpensAtStartUp) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    const fs::path cardImage = dir / "card.img", blankImage = dir / "blank.img";
    // The loop devices are this copy's; the fresh copy that runs the check only names them.
    std::unique_ptr<testutil::LoopDevice> blankLoop, cardLoop;
    if (dir.Fresh()) {
        fs::create_directory(dir / "program");
        ASSERT_FALSE(cardtest::MakeCard(cardImage, cardtest::k8GiBSectors, {"--recording", "0"}).isNull());
        ASSERT_TRUE(testutil::MakeSparseFile(blankImage, uint64_t{3} << 30));
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(dir / "program", fs::perms::all);
        // The blank disk sorts first: attached first, unless another process took a lower loop
        // device between the two.
        const auto number = [](const testutil::LoopDevice& loop) { return std::stoi(loop.KernelName().substr(4)); };
        for (int attempt = 0; attempt < 3 && !(blankLoop && cardLoop && number(*blankLoop) < number(*cardLoop));
             ++attempt) {
            cardLoop.reset();
            blankLoop.reset();
            blankLoop = testutil::LoopDevice::Attach(blankImage, {});
            if (!blankLoop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
            cardLoop = testutil::LoopDevice::Attach(cardImage, {});
            if (!cardLoop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        }
        ASSERT_LT(number(*blankLoop), number(*cardLoop));
        ::setenv("KIV_CHECK_CARD_LOOP", cardLoop->Node().c_str(), 1);
        ::setenv("KIV_CHECK_BLANK_LOOP", blankLoop->Node().c_str(), 1);
    }
    const char* cardVariable = std::getenv("KIV_CHECK_CARD_LOOP");
    const char* blankVariable = std::getenv("KIV_CHECK_BLANK_LOOP");
    ASSERT_TRUE(cardVariable && blankVariable);
    const fs::path cardNode = cardVariable, blankNode = blankVariable;
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(
        platform::CatalogRoots::SystemDevices({cardNode.filename().string(), blankNode.filename().string()})));
    char cardLetter = 0, blankLetter = 0;
    for (const auto& d : platform::DefaultDriveCatalog()->Disks()) {
        if (d.volumes.empty()) continue;
        if (d.node == cardNode) cardLetter = d.volumes.front().letter;
        if (d.node == blankNode) blankLetter = d.volumes.front().letter;
    }
    ASSERT_TRUE(cardLetter && blankLetter);
    ASSERT_LT(blankLetter, cardLetter) << "the blank disk is not before the card";
    const QString cardDrive = QStringLiteral("%1:\\").arg(QChar::fromLatin1(cardLetter));
    WindowInEnglish(dir);
    const testutil::FreshCopyDeathTests freshCopy;
    std::unique_ptr<testutil::StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&]() -> std::string {
            service = testutil::StandInDiskService::Start({.disks = {blankNode, cardNode}});
            return service ? "" : "no stand-in";
        },
        [&]() -> std::string {
            platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
            test_ui::ModalAnswer boxes;
            std::string failure;
            test_ui::RunMainWindow(
                [&](CZTPLAYDlg& dialog) {
                    if (!boxes.Shown().empty()) failure = "start-up said: " + boxes.Texts().join(" | ").toStdString();
                    else if (dialog.m_Drivers != QStringList{cardDrive})
                        failure = "start-up took " + dialog.m_Drivers.join(", ").toStdString();
                    else if (dialog.m_nUIState != 3 || !KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer)))
                        failure = "the card did not open";
                },
                test_ui::ForgetJob);
            if (AskedFor(*service, blankNode)) return "the blank disk was asked for:" + CallsOf(*service);
            if (service->Count("OpenDevice") != 1 || !AskedFor(*service, cardNode))
                return "the card was not asked for once:" + CallsOf(*service);
            return failure;
        });
    platform::SetProgramFolderOverride({});
    platform::SetDefaultDriveCatalog(nullptr);
    ::unsetenv("KIV_CHECK_CARD_LOOP");
    ::unsetenv("KIV_CHECK_BLANK_LOOP");
}

// While the ToolBox's password change waits for the desktop's answer about the second card, the
// first card, open in the main window, is pulled: the main window shows it at once, the prompt
// still up, while a message to the ToolBox, whose command waits, stays queued until the answer.
TEST(UnprivilegedWindow, ACardPulledDuringTheToolBoxsPromptShowsWhileThePromptIsUp) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    const TwoCards cards = MakeTwoRootOnlyCards(dir);
    WindowInEnglish(dir);
    cardtest::ImageCard first(cards.first);
    cardtest::ImageCard second(cards.second);
    const QString secondDrive = QString::fromStdString(second.Drive());
    const testutil::FreshCopyDeathTests freshCopy;
    std::unique_ptr<testutil::StandInDiskService> service;
    EXPECT_AS_NOBODY(
        [&] { return StartWithTheSecondHeld(service, cards); },
        [&]() -> std::string {
            platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
            std::string failure;
            const auto fail = [&](const std::string& what) {
                if (failure.empty()) failure = what + ":" + CallsOf(*service);
            };
            // A window thread stuck in the ask never polls: the answer is let go all the same.
            testutil::HangGuard guard(std::chrono::seconds(90), [&] { service->Release(); });
            bool shownWhileHeld = false, toolBoxMessageWaited = false;
            test_ui::ModalAnswer boxes([&](QDialog* shown) {
                auto* toolbox = dynamic_cast<CFormatDlg*>(shown);
                if (!toolbox) return;  // a message box, closed
                auto* combo = qobject_cast<QComboBox*>(FindCtrl(toolbox, CFormatDlg::kDriveCombo));
                if (combo)
                    for (int i = 0; i < combo->count(); ++i)
                        if (combo->itemText(i).startsWith(secondDrive)) combo->setCurrentIndex(i);
                for (int id : {CFormatDlg::kNewPassword, CFormatDlg::kConfirmPassword})
                    if (auto* edit = FindCtrl(toolbox, id)) QTest::keyClicks(edit, "pw");
                // From inside the wait, as the desktop's own events come: the pull once the second
                // card is asked for, then the answer once the main window shows the pull.
                int step = 0, polls = 0;
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    CZTPLAYDlg* main = theApp.m_pMainDlg;
                    if (step == 2 || !main) return;
                    if (++polls > 9000) {
                        service->Release();
                        step = 2;
                    } else if (step == 0 && AskedFor(*service, cards.second)) {
                        fs::remove(cards.first);
                        // The end of a worker the ToolBox would handle inside its own command.
                        toolbox->setEnabled(false);
                        toolbox->MessageTarget()->Post({WM_TOOLBOX_SPEED_DONE, 0, 0, nullptr});
                        step = 1;
                    } else if (step == 1 && main->m_nUIState == 2 &&
                               !KMRL_IsOpen(static_cast<MediaPlayCtrl*>(main->m_pPlayer))) {
                        shownWhileHeld = !guard.Fired();
                        toolBoxMessageWaited = !toolbox->isEnabled();
                        main->repaint();
                        test_ui::SaveScreenUnderX("held_prompt_card_pulled");
                        service->Release();
                        step = 2;
                    }
                });
                poll.start(10);
                if (!Click(FindCtrl(toolbox, CFormatDlg::kSetPassword))) fail("the password change cannot be clicked");
                if (step != 2) fail("the password change did not wait for the answer");
                if (!toolbox->isEnabled()) fail("the ToolBox's message was not handled after the answer");
            });
            test_ui::RunMainWindow(
                [&](CZTPLAYDlg& dialog) {
                    if (!KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer))) fail("the first card did not open");
                    if (!Click(FindCtrl(&dialog, ids::kToolBox))) fail("TOOLBOX cannot be clicked");
                    if (!shownWhileHeld) fail("the pulled card was not shown while the prompt was up");
                    if (!toolBoxMessageWaited) fail("the ToolBox's message was handled inside its waiting command");
                    if (!boxes.Texts().contains(UiText(316)))
                        fail("the password change said: " + boxes.Texts().join(" | ").toStdString());
                },
                test_ui::ForgetJob);
            guard.End();
            return failure;
        });
    platform::SetProgramFolderOverride({});
}

}  // namespace
}  // namespace unprivileged_test
