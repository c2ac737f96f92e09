// The ToolBox's workers on real cards: a format started from the main window's ToolBox runs on
// its own thread with the progress bar moving, cannot be closed or joined by a second command
// while it runs, shows its result before the program ends, and leaves a card that the program
// and mtools read as the recorder's; the speed test gives its figures and leaves the card's data
// as they were; the other results of the format workers.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/ZT.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "storage/CardLayout.h"
#include "storage/WDiskFileIO.h"
#include "storage/WDiskSystem.h"
#include "storage/wdisksystem_cards.h"
#include "ui/CtrlId.h"
#include "ui/FormatDlg.h"
#include "ui/TextProgressCtrl.h"
#include "ui/ToolBoxCard.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace toolbox_mt_test {
namespace {

namespace fs = std::filesystem;

using Dlg = CFormatDlg;

// The positions the progress bar showed, in the order it painted them.
class PaintedPositions : public QObject {
public:
    // Filters the bar's events and records GetPos at each paint; Distinct folds runs of the same
    // value, so 99, 99, 1, 1, 2 gives 99, 1, 2, while values that repeat after a gap stay.
    explicit PaintedPositions(CTextProgressCtrl* bar) : m_bar(bar) { bar->installEventFilter(this); }
    std::vector<int> Distinct() const {
        std::vector<int> out;
        for (int p : m_positions)
            if (out.empty() || out.back() != p) out.push_back(p);
        return out;
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) m_positions.push_back(m_bar->GetPos());
        // Returning false lets the bar paint as usual.
        return false;
    }

private:
    CTextProgressCtrl* m_bar;
    std::vector<int> m_positions;
};

// A drive not in the box gives index -1 and an empty current text, so the ASSERT fails.
void ChooseDrive(QWidget* dialog, const QString& drive) {
    auto* combo = qobject_cast<QComboBox*>(FindCtrl(dialog, Dlg::kDriveCombo));
    ASSERT_TRUE(combo);
    combo->setCurrentIndex(combo->findText(drive));
    ASSERT_EQ(combo->currentText(), drive);
}

void Click(QWidget* dialog, int id) {
    QWidget* w = FindCtrl(dialog, id);
    ASSERT_TRUE(w) << id;
    QTest::mouseClick(w, Qt::LeftButton);
}

// Answers the modal dialogs as DialogAnswer does, but looks at the receiver before the
// event: the workers' wake-up events belong to the message target until its own lock is taken,
// and an application-wide filter must not read them.
class DialogAnswer : public QObject {
public:
    using Handler = std::function<void(QDialog*)>;
    // The filter is application-wide from construction until destruction, so an instance must not
    // outlive the dialogs of its own test.
    explicit DialogAnswer(Handler answer = {}) : m_answer(std::move(answer)) { qApp->installEventFilter(this); }
    ~DialogAnswer() override { qApp->removeEventFilter(this); }
    // Texts of the message boxes shown, in order, and their icons.
    QStringList Texts() const { return m_texts; }
    const std::vector<QMessageBox::Icon>& Icons() const { return m_icons; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(object);
        // The receiver is cast first and the event's type is read only for dialogs; the property
        // keeps a dialog that is shown again from being answered twice.
        if (!dialog || event->type() != QEvent::Show || !dialog->isModal() || dialog->property("kivAnswered").toBool())
            return false;
        dialog->setProperty("kivAnswered", true);
        if (auto* box = qobject_cast<QMessageBox*>(dialog); box && !box->text().isEmpty()) {
            m_texts << box->text();
            m_icons.push_back(box->icon());
        }
        QPointer<QDialog> guard(dialog);
        // Queued, so the dialog's own event loop is running when it is answered; a dialog still
        // visible after the handler is rejected, so a handler that does nothing amounts to Cancel.
        QMetaObject::invokeMethod(
            this,
            [this, guard] {
                // The guard is null if the handler or the dialog's own code deleted the dialog.
                if (guard && m_answer) m_answer(guard.data());
                if (guard && guard->isVisible()) guard->reject();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    Handler m_answer;
    QStringList m_texts;
    std::vector<QMessageBox::Icon> m_icons;
};

// A message box counts as a question when it has a Yes button.
bool IsQuestion(QDialog* d) {
    auto* box = qobject_cast<QMessageBox*>(d);
    return box && box->button(QMessageBox::Yes);
}

// A fresh recorder card of 8 GiB and no recordings at the test's image.
class ToolBoxWorkers : public test_ui::ToolBoxCardTest {
protected:
    void SetUp() override {
        ::setenv("LANG", "C", 1);
        ToolBoxCardTest::SetUp();
        // Each test starts from an unformatted copy of the card image.
        CopyPristineCard();
    }

    // The card file system opens the card with its 59 slots, none holding a recording.
    static void ExpectEmptyRecorderCard(char letter) {
        WDiskSystem disk;
        // The card file system must accept the letter; each slot's first 512-byte sector is then
        // read and must hold no recording.
        ASSERT_EQ(disk.Init(static_cast<char16_t>(letter)), WDiskSystem::kInitOk);
        const std::vector<DirFileEntry> entries = disk.GetFileEntries();
        EXPECT_EQ(entries.size(), cardtest::k8GiBSlots);
        for (const DirFileEntry& e : entries) {
            WDiskFileIO file(&disk);
            ASSERT_TRUE(file.Open(card::EntryFileName(e), "rb"));
            card::Sector first{};
            ASSERT_EQ(file.Read(first.data(), first.size()), 512);
            EXPECT_FALSE(card::SlotHoldsRecording(first)) << card::EntryFileName(e);
        }
        disk.Close();
    }
};

using test_ui::LinkWindow;

TEST_F(ToolBoxWorkers, FormatFromTheMainWindowsToolBoxEndsTheProgramWithARecorderCard) {
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop device" : "image file");
        // A fresh copy for each pass, because the first pass has formatted the image.
        CopyPristineCard();
        std::unique_ptr<cardtest::ImageCard> imageCard;
        std::unique_ptr<cardtest::LoopCard> loopCard;
        char letter = 0;
        if (loop) {
            loopCard = cardtest::LoopCard::Attach(m_Image);
            // Where no loop device can be attached, the pass prints why and is skipped, so the
            // image-file pass still runs.
            if (!loopCard) {
                std::cout << "no loop device here: " << testutil::LoopDevice::LastFailure() << "\n";
                continue;
            }
            letter = loopCard->Letter();
        } else {
            imageCard = std::make_unique<cardtest::ImageCard>(m_Image);
            letter = imageCard->Letter();
        }
        ASSERT_NE(letter, 0);
        const QString drive = QStringLiteral("%1:\\").arg(QChar::fromLatin1(letter));

        CFormatDlg* toolbox = nullptr;
        std::unique_ptr<PaintedPositions> painted;
        bool defaultNo = false;
        QStringList results;
        bool openDuringResult = false, closeRefused = false, secondCommandRefused = false;
        int positionAtResult = -1;
        int result = -1;
        {
            // The main window and the answerer live in this block, so both are gone before the
            // results they captured are checked.
            CZTPLAYDlg main;
            theApp.m_pMainDlg = &main;
            // The ToolBox is given the drive and Format; the question gets Yes after its default
            // button is noted; the result box then records what the ToolBox does while the worker
            // still runs.
            DialogAnswer answer([&](QDialog* d) {
                if (auto* t = dynamic_cast<CFormatDlg*>(d)) {
                    toolbox = t;
                    painted = std::make_unique<PaintedPositions>(
                        dynamic_cast<CTextProgressCtrl*>(FindCtrl(t, Dlg::kProgress)));
                    ChooseDrive(t, drive);
                    Click(t, Dlg::kFormat);
                    // the answer's own Escape to the ToolBox follows, while the worker runs
                    return;
                }
                if (IsQuestion(d)) {
                    auto* box = qobject_cast<QMessageBox*>(d);
                    defaultNo = box->defaultButton() == box->button(QMessageBox::No);
                    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
                    return;
                }
                auto* box = qobject_cast<QMessageBox*>(d);
                if (!box || !toolbox) return;
                results << box->text();
                // the result box comes while the worker still waits for it, before the exit
                openDuringResult = toolbox->isVisible() && main.isVisible() && toolbox->IsWorkerRunning();
                positionAtResult = dynamic_cast<CTextProgressCtrl*>(FindCtrl(toolbox, Dlg::kProgress))->GetPos();
                // Close, Escape and reject are tried in turn; the ToolBox must still be visible
                // after all three.
                toolbox->close();
                QTest::keyClick(toolbox, Qt::Key_Escape);
                toolbox->reject();
                closeRefused = toolbox->isVisible();
                // Both second commands are sent while the format runs; afterwards the ToolBox must
                // still be enabled with the same worker running.
                toolbox->OnBnClickedSpeedTest();
                toolbox->OnBnClickedRemoveFormat();
                secondCommandRefused = toolbox->isEnabled() && toolbox->IsWorkerRunning();
            });
            // Re-queues itself until the main window is shown and its startup is done, then opens
            // the ToolBox; Escape goes to the main window only if the format has not already ended
            // it.
            std::function<void()> whenOpen = [&] {
                if (!main.isVisible() || !main.m_bStartUpDone) {
                    QMetaObject::invokeMethod(&main, whenOpen, Qt::QueuedConnection);
                    return;
                }
                main.OnToolBox();
                if (main.isVisible()) QTest::keyClick(&main, Qt::Key_Escape);
            };
            QMetaObject::invokeMethod(&main, whenOpen, Qt::QueuedConnection);
            // Everything above happens inside this modal loop; Accepted means the format ended the
            // main window.
            result = main.DoModal();
            // Cleared before the main window is destroyed at the end of the block.
            theApp.m_pMainDlg = nullptr;
        }
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_TRUE(defaultNo);
        EXPECT_EQ(results, QStringList{UiText(306)});
        EXPECT_TRUE(openDuringResult);
        EXPECT_TRUE(closeRefused);
        EXPECT_TRUE(secondCommandRefused);
        // The bar must be at 100 by the time the result box appears.
        EXPECT_EQ(positionAtResult, 100);
        ASSERT_TRUE(painted);
        // the bar opens at 99 and then follows the format from its first step
        std::vector<int> positions = painted->Distinct();
        ASSERT_FALSE(positions.empty());
        // The first painted value is 99; the rest must rise, take more than three steps and end at
        // 100.
        EXPECT_EQ(positions.front(), 99);
        positions.erase(positions.begin());
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
        EXPECT_GT(positions.size(), 3u);
        EXPECT_EQ(positions.back(), 100);

        ExpectEmptyRecorderCard(letter);
        // The loop device is detached before mdir reads the image file directly.
        loopCard.reset();
        if (testutil::HaveProgram("mdir")) {
            // MTOOLS_SKIP_CHECK=1 tells mtools to skip its sanity checks; the listing of the root
            // at the offset given after @@ must name the program file.
            const testutil::CommandResult listing =
                testutil::RunCommand({"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", m_Image.string() + "@@2048", "::/"},
                                     true);
            EXPECT_EQ(listing.exitCode, 0) << listing.output;
            EXPECT_NE(listing.output.find("KivPlayer.exe"), std::string::npos) << listing.output;
        }
    }
}

TEST_F(ToolBoxWorkers, SpeedTestShowsItsFiguresAndLeavesTheDataAsTheyWere) {
    cardtest::ImageCard card(m_Image);
    const QString drive = QStringLiteral("%1:\\").arg(QChar::fromLatin1(card.Letter()));
    // The image's fingerprint before the test, compared with the one after.
    const cardtest::Fingerprint before = cardtest::FingerprintOf(m_Image);
    LinkWindow main;
    DialogAnswer answer;
    CFormatDlg toolbox(&main.m_Widget);
    toolbox.show();
    auto* bar = dynamic_cast<CTextProgressCtrl*>(FindCtrl(&toolbox, Dlg::kProgress));
    ASSERT_TRUE(bar);
    PaintedPositions painted(bar);
    ChooseDrive(&toolbox, drive);
    Click(&toolbox, Dlg::kSpeedTest);
    // While the worker runs, the ToolBox is disabled and the bar is shown.
    EXPECT_FALSE(toolbox.isEnabled());
    EXPECT_TRUE(bar->isVisible());
    // Waits for the worker's end for up to the 300000 timeout given.
    ASSERT_TRUE(testing_qt::ProcessUntil([&] { return !toolbox.IsWorkerRunning(); }, 300000));

    ASSERT_EQ(answer.Texts().size(), 1);
    // The whole English result text, two spaces between the parts, digits only.
    const QRegularExpression figures(QStringLiteral("^Read speed :\\d+ kB/sec  Write speed :\\d+ kB/sec$"));
    EXPECT_TRUE(figures.match(answer.Texts().front()).hasMatch()) << answer.Texts().front().toStdString();
    EXPECT_EQ(answer.Icons().front(), QMessageBox::Information);
    std::vector<int> steps = painted.Distinct();
    // Zeros are dropped first, so painting 0, 1, 1, 2, …, 100, 0 leaves exactly 1 to 100, each
    // once.
    steps.erase(std::remove(steps.begin(), steps.end(), 0), steps.end());
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i + 1;
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(toolbox.isEnabled());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(toolbox.isVisible());
    // The speed test must neither mark the card as rewritten nor change a byte of the image.
    EXPECT_EQ(toolbox.m_bCardRewritten, 0);
    EXPECT_EQ(cardtest::FingerprintOf(m_Image).hash, before.hash);
}

// The speed test lets go of the card's PC volume only: the main window's card stays open
// with its list, as through a password change.
TEST_F(ToolBoxWorkers, SpeedTestLeavesTheMainWindowsCardOpen) {
    // Two recordings, so the main window opens the card with a list to keep.
    ASSERT_FALSE(cardtest::MakeCard(m_Image, cardtest::k8GiBSectors, {"--recording", "0", "--recording", "1"}).isNull());
    cardtest::ImageCard card(m_Image);
    const QString drive = QStringLiteral("%1:\\").arg(QChar::fromLatin1(card.Letter()));
    bool openBefore = false, openAfter = false, speedShown = false;
    int stateBefore = -1, stateAfter = -1;
    {
        CZTPLAYDlg main;
        theApp.m_pMainDlg = &main;
        DialogAnswer answer;
        std::function<void()> whenOpen = [&] {
            if (!main.isVisible() || !main.m_bStartUpDone) {
                QMetaObject::invokeMethod(&main, whenOpen, Qt::QueuedConnection);
                return;
            }
            auto* player = static_cast<MediaPlayCtrl*>(main.m_pPlayer);
            openBefore = KMRL_IsOpen(player);
            stateBefore = main.m_nUIState;
            {
                // The ToolBox lives in this inner block, so it is gone before the main window's
                // state is read again.
                CFormatDlg toolbox(&main);
                toolbox.show();
                ChooseDrive(&toolbox, drive);
                Click(&toolbox, Dlg::kSpeedTest);
                // Waits until the worker is done and the ToolBox is enabled again.
                testing_qt::ProcessUntil([&] { return !toolbox.IsWorkerRunning() && toolbox.isEnabled(); }, 300000);
            }
            speedShown = answer.Texts().size() == 1 && answer.Texts().front().startsWith(QStringLiteral("Read speed :"));
            openAfter = KMRL_IsOpen(player);
            stateAfter = main.m_nUIState;
            QTest::keyClick(&main, Qt::Key_Escape);
        };
        QMetaObject::invokeMethod(&main, whenOpen, Qt::QueuedConnection);
        main.DoModal();
        theApp.m_pMainDlg = nullptr;
    }
    EXPECT_TRUE(openBefore);
    // The main window's UI state must be the same, 3, before and after the speed test.
    EXPECT_EQ(stateBefore, 3);
    EXPECT_TRUE(speedShown);
    EXPECT_TRUE(openAfter);
    EXPECT_EQ(stateAfter, 3);
}

// The format workers' other endings: the ToolBox closes after its boxes and the card counts as
// rewritten whatever the result.
TEST_F(ToolBoxWorkers, FormatOfASmallCardAndRemoveFormatEndWithTheirBoxes) {
    // A second image of 0x400000 sectors, the card the cases call 2 GiB.
    cardtest::MakeCard(m_Dir / "small.img", 0x400000);
    const struct {
        const char* name;
        fs::path image;
        bool remove;
        QStringList boxes;
    } cases[] = {{"2 GiB card", m_Dir / "small.img", false, {UiText(332), UiText(328)}},
                 {"remove format", m_Image, true, {UiText(323)}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cardtest::ImageCard card(c.image);
        LinkWindow main;
        // Every question is answered Yes; every other box is dismissed.
        DialogAnswer answer([](QDialog* d) {
            if (IsQuestion(d))
                QTest::mouseClick(qobject_cast<QMessageBox*>(d)->button(QMessageBox::Yes), Qt::LeftButton);
        });
        CFormatDlg toolbox(&main.m_Widget);
        toolbox.show();
        ChooseDrive(&toolbox, QStringLiteral("%1:\\").arg(QChar::fromLatin1(card.Letter())));
        // Remove-format is started by calling the handler directly, not by a click.
        if (c.remove) toolbox.OnBnClickedRemoveFormat();
        else Click(&toolbox, Dlg::kFormat);
        // Both workers end with the ToolBox closing itself; the wait gives up after the 120000
        // timeout.
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return !toolbox.isVisible(); }, 120000));
        EXPECT_FALSE(toolbox.IsWorkerRunning());
        // The first recorded box text is skipped; the boxes after it must be exactly the case's
        // list.
        EXPECT_EQ(answer.Texts().mid(1), c.boxes);
        EXPECT_EQ(toolbox.m_bCardRewritten, 1);
        if (c.remove && testutil::HaveProgram("fsck.fat")) {
            // fsck.fat -n only checks and changes nothing; only the lines UnexpectedFsckLines
            // picks out count as failures.
            const testutil::CommandResult fsck = testutil::RunCommand({"fsck.fat", "-n", c.image.string()}, true);
            EXPECT_TRUE(cardtest::UnexpectedFsckLines(fsck.output).empty()) << fsck.output;
        }
    }
}

// A ToolBox that goes while its worker still waits for the UI thread lets it finish first.
TEST_F(ToolBoxWorkers, ToolBoxDestroyedDuringASpeedTestJoinsItsWorker) {
    cardtest::ImageCard card(m_Image);
    LinkWindow main;
    DialogAnswer answer;
    auto toolbox = std::make_unique<CFormatDlg>(&main.m_Widget);
    toolbox->show();
    ChooseDrive(toolbox.get(), QStringLiteral("%1:\\").arg(QChar::fromLatin1(card.Letter())));
    Click(toolbox.get(), Dlg::kSpeedTest);
    // The speed test must still be running when the ToolBox is destroyed.
    ASSERT_TRUE(toolbox->IsWorkerRunning());
    // The reset must return with the worker finished; the test passes when it does.
    toolbox.reset();
    SUCCEED();
}

}  // namespace
}  // namespace toolbox_mt_test
