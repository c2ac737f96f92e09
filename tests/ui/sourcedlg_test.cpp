// The source dialog on a fixture machine (a USB card reader, an SD card, a RAM disk, the fixed
// system disk and a card image on a loop device) read through the drive catalog: the drives it
// offers, what Apply, the pickers, the close box and Escape leave in the main window, and the
// physical drive numbers behind the drive letters.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "common/FakeMachine.h"
#include "common/QtApp.h"
#include "engine/ZTSeams.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "ui/CtrlId.h"
#include "ui/ModalAnswer.h"
#include "ui/Settings.h"
#include "ui/SourcegetDlg.h"
#include "ui/UiText.h"
#include "ui/lang/LangString.h"
#include "ui/lang/LanguageTable.h"

namespace sourcedlg_test {
namespace {

using Dlg = CSourcegetDlg;

// The main window as the dialog sees it.
class LinkWindow : public CMainWindowLink {
public:
    // Hands out the embedded widget, so anything that asks this link for the main window gets one
    // that lives exactly as long as the link object.
    QWidget* MainWidget() override { return &m_Widget; }
    QWidget m_Widget;
};

// Letters in kernel-name order: loop0 D: (drive 0, whole disk), mmcblk0p1 E: (1, partition 1),
// ram0 F: (2), sdb1 G: (3, partition 1); the fixed disk sda gets neither.
void BuildCardMachine(testutil::FakeMachine& m) {
    // A loop-attached image with no partitions is taken as a whole disk, so GetDeviceNumber
    // reports it as drive 0, partition 0.
    m.Add({.name = "loop0", .dev = "7:0", .sectors = 65536, .loopAttached = true});
    m.Add({.name = "mmcblk0", .dev = "179:0", .sectors = 31116288, .deviceType = "SD",
           .parts = {{"mmcblk0p1", "179:1"}}});
    m.Add({.name = "ram0", .dev = "1:0", .sectors = 131072});
    // Removable "0" and deviceType "0" make this the fixed disk, which gets no letter; the drive
    // lists checked against kCardDrives below prove it is left out.
    m.Add({.name = "sda", .dev = "8:0", .sectors = 500118192, .removable = "0", .deviceType = "0",
           .parts = {{"sda1", "8:1"}, {"sda2", "8:2"}}});
    // Removable "1" makes this a card reader; its only partition sdb1 becomes G:, drive 3,
    // partition 1.
    m.Add({.name = "sdb", .dev = "8:16", .sectors = 15523840, .removable = "1", .deviceType = "0",
           .parts = {{"sdb1", "8:17"}}});
}

// Finds a control by id and casts it; a missing control or one of another type records a non-fatal
// failure and yields null, so every caller checks the pointer.
template <class T>
T* Ctrl(const QWidget* dialog, int id) {
    auto* w = qobject_cast<T*>(FindCtrl(dialog, id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// A click where a person aims: on the radio's mark, inside the button.
void Click(QWidget* dialog, int id) {
    // Six pixels from the left at half height lands on a radio button's indicator and still lies
    // inside a push button; a null control was already reported by Ctrl, so it is skipped.
    QWidget* w = Ctrl<QWidget>(dialog, id);
    if (w) QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
}

void Type(QWidget* dialog, int id, const QString& text) {
    QWidget* w = Ctrl<QWidget>(dialog, id);
    if (!w) return;
    // The click gives the field focus first, so the typed keys go into it and not into whatever
    // had focus before.
    QTest::mouseClick(w, Qt::LeftButton);
    QTest::keyClicks(w, text);
}

// Steps through the drive combo box with the arrow keys until it shows `drive`.
void ChooseDrive(QWidget* dialog, const QString& drive) {
    auto* combo = Ctrl<QComboBox>(dialog, Dlg::kDriveCombo);
    if (!combo) return;
    combo->setFocus();
    // Home makes the search start at the first item whatever was selected; the loop stops after
    // count() presses, so a drive that is not listed ends in the EXPECT below instead of looping.
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < combo->count() && combo->currentText() != drive; ++i) QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), drive);
}

bool Checked(QWidget* dialog, int id) {
    auto* radio = Ctrl<QRadioButton>(dialog, id);
    return radio && radio->isChecked();
}

QString Text(QWidget* dialog, int id) {
    auto* edit = Ctrl<QLineEdit>(dialog, id);
    return edit ? edit->text() : QString();
}

// Types a path into a file dialog's name field and presses Enter.
void TypeIntoPicker(QFileDialog* picker, const QString& path) {
    // "fileNameEdit" is the object name of the name field in Qt's widget-based file dialog; if it
    // is not found, the ASSERT returns from this helper only, not from the test.
    auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->clear();
    QTest::keyClicks(name, path);
    QTest::keyClick(name, Qt::Key_Return);
}

// Goes through std::string, so the path keeps the platform's own separators.
QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

class SourceDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // English first, so every UiText compared in the tests is the English text; the language
        // test below sets it back to English when it is done.
        SetCurrentLanguageID(kLangIdEnglishUS);
        BuildCardMachine(m_Machine);
        UseMachine(m_Machine);
        // Points the program folder at a fresh temp dir, so settings written in a test land there
        // and never in a shared location.
        platform::SetProgramFolderOverride(m_Program.path());
        CMainWindowLink::s_pMainWindow = &m_Main;
    }
    void TearDown() override {
        // The dialog goes first, while s_pMainWindow still points at m_Main; then every slot
        // object a test left behind is destroyed and nulled, and the globals are cleared so the
        // next test starts with none.
        m_pDialog.reset();
        for (ZTCtrl*& ctrl : m_Main.m_pCtrl) {
            KMRL_DestroyCtrl(ctrl);
            ctrl = nullptr;
        }
        CMainWindowLink::s_pMainWindow = nullptr;
        platform::SetProgramFolderOverride({});
        platform::SetDefaultDriveCatalog(nullptr);
    }

    static void UseMachine(const testutil::FakeMachine& m) {
        // Replaces the process-wide default catalog, so both the dialog and GetDeviceNumber read
        // this machine's drives; TearDown sets it back to null.
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(m.Roots()));
    }

    // The dialog as the main window builds it, shown.
    CSourcegetDlg* Open() {
        // Assigning destroys any dialog from an earlier loop pass, so each case gets a fresh
        // dialog built from the m_Main fields set just before.
        m_pDialog = std::make_unique<CSourcegetDlg>(&m_Main.m_Source, &m_Main.m_Widget);
        m_pDialog->show();
        return m_pDialog.get();
    }
    // Apply counts as done only when the dialog is both hidden and accepted; a dialog that was
    // rejected or stayed open fails this.
    bool EndedWithOk() const { return !m_pDialog->isVisible() && m_pDialog->result() == QDialog::Accepted; }
    bool StillOpen() const { return m_pDialog->isVisible(); }

    QApplication& m_App = testing_qt::App();  // before the main window's widget
    testutil::FakeMachine m_Machine;
    // m_Program receives the settings file; m_Files holds the files and folders the pickers are
    // pointed at.
    testutil::TempDir m_Program;
    testutil::TempDir m_Files;
    LinkWindow m_Main;
    std::unique_ptr<CSourcegetDlg> m_pDialog;
};

// The four card drives as root paths, in kernel-name order: loop0, mmcblk0p1, ram0, sdb1.
const QStringList kCardDrives = {"D:\\", "E:\\", "F:\\", "G:\\"};

TEST_F(SourceDialog, OffersTheCardDrivesByRootPathAndSelectsTheRememberedOne) {
    // Built without show so RefreshSources can be called directly; on this machine it returns 1
    // and fills m_SourceList with one kind-1 entry per card drive, with m_DriverList kept the same
    // length.
    CSourcegetDlg lister(&m_Main.m_Source);
    EXPECT_EQ(lister.RefreshSources(), 1);
    QStringList listed;
    for (const auto& s : lister.m_SourceList) {
        EXPECT_EQ(s.kind, 1);
        listed << s.name;
    }
    EXPECT_EQ(listed, kCardDrives) << "never the fixed disk";
    EXPECT_EQ(lister.m_DriverList.size(), lister.m_SourceList.size());

    const struct {
        QStringList remembered;
        QString selected;
    } cases[] = {
        {{}, "D:\\"},
        {{"F:\\"}, "F:\\"},
        {{"G:\\", "D:\\"}, "G:\\"},  // the first remembered name counts
        {{"Q:\\"}, "D:\\"},          // a drive that is gone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered.join(",").toStdString());
        // Set before Open because the dialog picks its selection when it is built; a remembered
        // name not in the list falls back to the first drive, D:.
        m_Main.m_Drivers = c.remembered;
        CSourcegetDlg* dlg = Open();
        auto* combo = Ctrl<QComboBox>(dlg, Dlg::kDriveCombo);
        ASSERT_TRUE(combo);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
        EXPECT_EQ(shown, kCardDrives);
        EXPECT_EQ(combo->currentText(), c.selected);
        EXPECT_TRUE(Checked(dlg, Dlg::kDiskRadio));
        EXPECT_EQ(dlg->m_cMode, 'C');
    }
}

TEST_F(SourceDialog, ThePasswordFieldIsOpenOnlyWhenTheMainWindowAsksForIt) {
    for (uint8_t ask : {0, 1}) {
        // Only the value 1 enables the field; the echo mode is Password in both cases.
        m_Main.m_bAskPassword = ask;
        CSourcegetDlg* dlg = Open();
        EXPECT_EQ(Ctrl<QLineEdit>(dlg, Dlg::kPasswordEdit)->isEnabled(), ask == 1);
        EXPECT_EQ(Ctrl<QLineEdit>(dlg, Dlg::kPasswordEdit)->echoMode(), QLineEdit::Password);
    }
}

TEST_F(SourceDialog, EveryLanguageFitsItsTextsIntoTheControls) {
    // For each language, the title and the five control texts must equal that language's UiText,
    // and each must fit the control's width.
    for (const STRUCT_LANGUAGE& language : g_languageTable) {
        SCOPED_TRACE(language.name);
        SetCurrentLanguageID(language.langId);
        CSourcegetDlg* dlg = Open();
        EXPECT_EQ(dlg->windowTitle(), UiText(401));
        const struct {
            int id;
            unsigned text;
        } controls[] = {{Dlg::kDiskRadio, 402}, {Dlg::kFileRadio, 32798}, {Dlg::kPathRadio, 126},
                        {Dlg::kPasswordLabel, 403}, {Dlg::kApply, 401}};
        for (const auto& c : controls) {
            SCOPED_TRACE(c.id);
            QWidget* w = FindCtrl(dlg, c.id);
            ASSERT_TRUE(w);
            const QString shown = w->property("text").toString();
            EXPECT_EQ(shown, UiText(c.text));
            // a push button's size hint has a floor of its own: its text is what must fit
            const int needed = qobject_cast<QPushButton*>(w)
                                   ? w->fontMetrics().horizontalAdvance(shown) + 6
                                   : w->sizeHint().width();
            EXPECT_LE(needed, w->width()) << shown.toStdString();
        }
    }
    // Restores English so later tests in this binary compare against English texts.
    SetCurrentLanguageID(kLangIdEnglishUS);
}

// A card chosen opens slot 0 with its physical drive; an object already in the slot is used,
// one made for an empty slot stays in it.
TEST_F(SourceDialog, ApplyOnACardOpensSlotZeroWithItsPhysicalDrive) {
    // The number of the physical drive behind each letter, given as text: G: is 3, E: is 1 and D:
    // is 0, as BuildCardMachine lays them out.
    const struct {
        QString drive;
        bool slotHoldsObject;
        const char* drivePath;
    } cases[] = {
        {"G:\\", false, "3"},
        {"E:\\", true, "1"},
        {"D:\\", false, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drive.toStdString());
        // Only for E: does slot 0 already hold an object, to prove the dialog reuses it instead of
        // making another.
        ZTCtrl* before = c.slotHoldsObject ? KMRL_CreateCtrl() : nullptr;
        m_Main.m_pCtrl[0] = before;
        // The count starts at 5 and must end at 1, with slot 1 empty: Apply leaves a single card
        // object.
        m_Main.m_nCtrlCount = 5;
        // F: is remembered, so ChooseDrive has to move off it; after Apply only the chosen drive
        // is remembered.
        m_Main.m_Drivers = {"F:\\"};
        m_Main.m_bAskPassword = 1;
        // Starting from 'L' shows that Apply set 'C' and did not just keep it.
        m_Main.m_cSourceKind = 'L';
        CSourcegetDlg* dlg = Open();
        ChooseDrive(dlg, c.drive);
        Type(dlg, Dlg::kPasswordEdit, "abc123");
        Click(dlg, Dlg::kApply);

        ASSERT_TRUE(EndedWithOk());
        EXPECT_EQ(m_Main.m_cSourceKind, 'C');
        EXPECT_EQ(m_Main.m_Source.kind, 1);
        EXPECT_EQ(m_Main.m_Source.name, c.drive);
        EXPECT_EQ(m_Main.m_Drivers, QStringList{c.drive});
        EXPECT_EQ(m_Main.m_strCardVolume, QStringLiteral("\\\\.\\%1:").arg(c.drive.at(0)));
        EXPECT_EQ(m_Main.m_strPassword, "abc123");
        EXPECT_EQ(m_Main.m_nCtrlCount, 1);
        ZTCtrl* ctrl = m_Main.m_pCtrl[0];
        ASSERT_NE(ctrl, nullptr);
        if (before) {
            EXPECT_EQ(ctrl, before);
        }
        EXPECT_TRUE(ctrl->IsCard());
        EXPECT_EQ(ctrl->SourcePath(), c.drivePath);
        EXPECT_EQ(m_Main.m_pCtrl[1], nullptr);
        // Each pass destroys its object and empties the slot, so the next case starts clean and
        // TearDown does not destroy it twice.
        KMRL_DestroyCtrl(ctrl);
        m_Main.m_pCtrl[0] = nullptr;
    }
}

TEST_F(SourceDialog, ApplyOnDiskWithoutADriveAsksForOneAndStaysOpen) {
    testutil::FakeMachine noCards;
    // The only disk here is not offered, so the drive box is empty.
    noCards.Add({.name = "sda", .dev = "8:0", .sectors = 500118192, .parts = {{"sda1", "8:1"}}});
    UseMachine(noCards);
    m_Main.m_cSourceKind = 'L';
    // Made before Open so it records the message box that Apply brings up.
    test_ui::ModalAnswer answer;
    CSourcegetDlg* dlg = Open();
    EXPECT_EQ(Ctrl<QComboBox>(dlg, Dlg::kDriveCombo)->count(), 0);
    Click(dlg, Dlg::kApply);

    ASSERT_EQ(answer.Shown().size(), 1u);
    EXPECT_EQ(answer.Shown()[0].text, UiText(304));
    EXPECT_EQ(answer.Shown()[0].icon, QMessageBox::Information);
    EXPECT_TRUE(StillOpen());
    // The source kind stays 'L': nothing was applied.
    EXPECT_EQ(m_Main.m_cSourceKind, 'L');
}

// The recorder worker takes one digit behind "car2://": a disk past the tenth has no number,
// so it is not offered; every drive the box offers has its number.
TEST_F(SourceDialog, OnlyDrivesWithASingleDigitNumberAreOffered) {
    testutil::FakeMachine many;
    // Twelve RAM disks give more drives than there are single-digit drive numbers.
    for (int i = 0; i < 12; ++i)
        many.Add({.name = "ram" + std::to_string(i), .dev = "1:" + std::to_string(i), .sectors = 2048});
    UseMachine(many);
    // -7 shows whether the outputs were written; the GetDeviceNumber test below proves they stay
    // -7 on failure.
    int32_t device = -7, partition = -7;
    ASSERT_TRUE(GetDeviceNumber('M', &device, &partition));  // ram9
    EXPECT_EQ(device, 9);
    // N and O, the letters past M, have no single-digit number, so the lookup fails.
    for (char letter : {'N', 'O'}) EXPECT_FALSE(GetDeviceNumber(letter, &device, &partition)) << letter;

    CSourcegetDlg* dlg = Open();
    auto* combo = Ctrl<QComboBox>(dlg, Dlg::kDriveCombo);
    ASSERT_EQ(combo->count(), 10);
    for (int i = 0; i < combo->count(); ++i) {
        const QString drive = combo->itemText(i);
        EXPECT_EQ(drive, QStringLiteral("%1:\\").arg(QChar('D' + i)));
        EXPECT_TRUE(GetDeviceNumber(drive.at(0), &device, &partition)) << drive.toStdString();
    }
}

// Plain test without the fixture, so it installs the catalog itself and clears it at the end.
TEST(GetDeviceNumber, GivesTheDiskAndPartitionOfACardVolume) {
    testutil::FakeMachine m;
    BuildCardMachine(m);
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(m.Roots()));
    const struct {
        QChar letter;
        bool found;
        int32_t device, partition;
    } cases[] = {
        {'D', true, 0, 0}, {'E', true, 1, 1}, {'f', true, 2, 0}, {'G', true, 3, 1},
        {'A', false, 0, 0}, {'C', false, 0, 0}, {'H', false, 0, 0}, {QChar(0x0416), false, 0, 0}, {QChar(), false, 0, 0},
    };
    // Lowercase f finds the same drive as F; A and C have no card, H is past the last card, and a
    // character outside A–Z or a null QChar finds nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.letter.unicode()));
        int32_t device = -7, partition = -7;
        EXPECT_EQ(GetDeviceNumber(c.letter, &device, &partition), c.found);
        // On failure both outputs keep their -7, so the function writes nothing unless it finds
        // the drive.
        EXPECT_EQ(device, c.found ? c.device : -7);
        EXPECT_EQ(partition, c.found ? c.partition : -7);
    }
    platform::SetDefaultDriveCatalog(nullptr);
}

TEST_F(SourceDialog, FileModeWaitsForAPathAndOpensItAsAListOfOne) {
    // Starting from 'C' makes a change to 'L' visible.
    m_Main.m_cSourceKind = 'C';
    CSourcegetDlg* dlg = Open();
    Click(dlg, Dlg::kFileRadio);
    EXPECT_EQ(dlg->m_cMode, 'F');
    Click(dlg, Dlg::kApply);
    // Apply with an empty file field keeps the dialog open and the main window's source kind as it
    // was.
    EXPECT_TRUE(StillOpen()) << "an empty file field opens nothing";
    EXPECT_EQ(m_Main.m_cSourceKind, 'C');

    Type(dlg, Dlg::kFileEdit, "/media/rec/0001.AVI");
    Click(dlg, Dlg::kApply);
    ASSERT_TRUE(EndedWithOk());
    EXPECT_EQ(m_Main.m_cSourceKind, 'L');
    // The single typed path becomes the whole file list.
    EXPECT_EQ(m_Main.m_FileList, QStringList{"/media/rec/0001.AVI"});
}

TEST_F(SourceDialog, TheFilePickerShowsAviFilesInEitherCaseAndAlwaysEndsInFileMode) {
    const auto folder = m_Files.path();
    // Two .avi files in different cases and a text file; the filter must show the first two only.
    for (const char* name : {"a.avi", "B.AVI", "notes.txt"}) testutil::WriteTextFile(folder / name, "x");
    const QString chosen = Q(folder / "B.AVI");

    // Without a choice the picker is cancelled: the file field stays empty and Apply keeps the
    // dialog open, but the dialog is in file mode either way.
    for (bool choose : {false, true}) {
        SCOPED_TRACE(choose);
        QStringList listed;
        test_ui::ModalAnswer answer([&](QDialog* d) {
            auto* picker = qobject_cast<QFileDialog*>(d);
            // The handler sees every modal dialog; anything but the file picker is left alone.
            if (!picker) return;
            picker->setDirectory(Q(folder));
            auto* view = picker->findChild<QListView*>(QStringLiteral("listView"));
            ASSERT_TRUE(view);
            // Waits until the model has loaded two rows; the always-false wait then just keeps
            // events flowing for its full timeout, so a wrongly shown third file would have
            // appeared.
            testing_qt::ProcessUntil([&] { return view->model()->rowCount(view->rootIndex()) >= 2; });
            testing_qt::ProcessUntil([] { return false; }, 100);  // a third file would show by now
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
                listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
            // Returning without a choice leaves the picker to be dismissed as with Escape.
            if (!choose) return;  // Escape
            TypeIntoPicker(picker, chosen);
        });
        CSourcegetDlg* dlg = Open();
        Click(dlg, Dlg::kFileBrowse);

        ASSERT_EQ(answer.Shown().size(), 1u);
        // Sorted because the view's order is the model's; default sort is case-sensitive, so
        // "B.AVI" (B = 66) comes before "a.avi" (a = 97).
        listed.sort();
        EXPECT_EQ(listed, (QStringList{"B.AVI", "a.avi"}));
        EXPECT_TRUE(Checked(dlg, Dlg::kFileRadio));
        EXPECT_FALSE(Checked(dlg, Dlg::kDiskRadio));
        EXPECT_EQ(dlg->m_cMode, 'F');
        EXPECT_EQ(Text(dlg, Dlg::kFileEdit), choose ? chosen : QString());
        Click(dlg, Dlg::kApply);
        // Only a chosen file lets Apply end the dialog.
        EXPECT_EQ(EndedWithOk(), choose);
        if (choose) {
            EXPECT_EQ(m_Main.m_FileList, QStringList{chosen});
        }
    }
}

// The folder is stored with a trailing "/" and shown; when the settings file cannot be written
// the user is told, and the folder shown is still the one opened.
TEST_F(SourceDialog, TheFolderPickerStoresShowsAndOpensTheFolder) {
    // The folder has a subfolder so the picker has something to list; plain-file is an ordinary
    // file used below.
    const auto folder = m_Files.path() / "Data";
    std::filesystem::create_directories(folder / "sub");
    testutil::WriteTextFile(m_Files.path() / "plain-file", "");
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable);
        // A program folder under an ordinary file cannot be created, so writing the settings file
        // fails.
        if (!writable) platform::SetProgramFolderOverride(m_Files.path() / "plain-file" / "program");
        // Reset on each pass so the second pass cannot pass on the first one's results.
        m_Main.m_bFolderChosen = 0;
        m_Main.m_FileList.clear();
        bool noNewFolder = false;
        test_ui::ModalAnswer answer([&](QDialog* d) {
            auto* picker = qobject_cast<QFileDialog*>(d);
            if (!picker) return;
            EXPECT_EQ(picker->windowTitle(), UiText(335));
            EXPECT_TRUE(picker->testOption(QFileDialog::ShowDirsOnly));
            // neither the tool button nor the list's context menu can make a folder
            auto* newFolder = picker->findChild<QToolButton*>(QStringLiteral("newFolderButton"));
            auto* newFolderItem = picker->findChild<QAction*>(QStringLiteral("qt_new_folder_action"));
            // True only if both the tool button and the context-menu action exist and are hidden.
            noNewFolder = newFolder && !newFolder->isVisible() && newFolderItem && !newFolderItem->isVisible();
            // into the folder, then the dialog's Choose button
            picker->setDirectory(Q(folder));
            auto* buttons = picker->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            // In this folder-choosing picker the Open-role button is the one that chooses the
            // folder.
            ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Open));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        CSourcegetDlg* dlg = Open();
        Click(dlg, Dlg::kFolderBrowse);

        // The stored and shown folder is the chosen path with "/" appended.
        const QString expected = Q(folder) + "/";
        EXPECT_TRUE(noNewFolder);
        EXPECT_EQ(m_Main.m_bFolderChosen, 1);
        EXPECT_EQ(Text(dlg, Dlg::kFolderEdit), expected);
        EXPECT_TRUE(Checked(dlg, Dlg::kPathRadio));
        EXPECT_EQ(dlg->m_cMode, 'L');
        if (writable) {
            // Reads the folder back from the settings file in the temp program folder.
            EXPECT_EQ(settings::Read(settings::kFolderPath, settings::kPath), expected.toStdString());
            EXPECT_EQ(answer.Texts(), QStringList{});
        } else {
            // The failed write brings up exactly one box, UiText(310), as a warning.
            ASSERT_EQ(answer.Texts(), QStringList{UiText(310)});
            EXPECT_EQ(answer.Shown().back().icon, QMessageBox::Warning);
        }
        Click(dlg, Dlg::kApply);
        ASSERT_TRUE(EndedWithOk());
        EXPECT_EQ(m_Main.m_cSourceKind, 'L');
        EXPECT_EQ(m_Main.m_FileList, QStringList{expected});
    }
}

TEST_F(SourceDialog, ACancelledFolderPickerChangesNothing) {
    // With a folder already stored, the dialog shows it as soon as it opens.
    settings::Write(settings::kFolderPath, settings::kPath, "/srv/recordings/");
    test_ui::ModalAnswer answer;  // Escape
    CSourcegetDlg* dlg = Open();
    EXPECT_EQ(Text(dlg, Dlg::kFolderEdit), "/srv/recordings/");
    Click(dlg, Dlg::kFolderBrowse);
    ASSERT_EQ(answer.Shown().size(), 1u);
    EXPECT_EQ(m_Main.m_bFolderChosen, 0);
    EXPECT_EQ(Text(dlg, Dlg::kFolderEdit), "/srv/recordings/");
    // A cancelled picker does not change the mode; the dialog stays on disk, 'C'.
    EXPECT_TRUE(Checked(dlg, Dlg::kDiskRadio));
    EXPECT_EQ(dlg->m_cMode, 'C');

    // The path radio alone makes Apply use the stored folder.
    Click(dlg, Dlg::kPathRadio);
    Click(dlg, Dlg::kApply);
    ASSERT_TRUE(EndedWithOk());
    EXPECT_EQ(m_Main.m_FileList, QStringList{"/srv/recordings/"});
}

TEST_F(SourceDialog, AnEmptyFolderFieldOpensNothing) {
    // With no folder stored in this test's fresh program folder, the field starts empty.
    CSourcegetDlg* dlg = Open();
    Click(dlg, Dlg::kPathRadio);
    Click(dlg, Dlg::kApply);
    EXPECT_TRUE(StillOpen());
}

// Run modally as the main window runs it: the close box remembers the drive shown (and only a
// real one), Escape leaves the main window as it was.
TEST_F(SourceDialog, TheCloseBoxRemembersTheShownDriveAndEscapeNothing) {
    testutil::FakeMachine noCards;
    const struct {
        bool cards;
        bool closeBox;
        QStringList drivers;
    } cases[] = {
        {true, true, {"F:\\"}},
        {true, false, {"D:\\", "E:\\"}},
        {false, true, {}},
        {false, false, {"D:\\", "E:\\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cards << c.closeBox);
        UseMachine(c.cards ? m_Machine : noCards);
        m_Main.m_Drivers = {"D:\\", "E:\\"};
        m_Main.m_cSourceKind = 'L';
        test_ui::ModalAnswer answer([&](QDialog* d) {
            // Only the source dialog is answered here; other modal boxes get the helper's default.
            if (!dynamic_cast<CSourcegetDlg*>(d)) return;
            if (c.cards) ChooseDrive(d, "F:\\");
            if (c.closeBox) d->close();
            else QTest::keyClick(d, Qt::Key_Escape);
        });
        // Built on the stack and run through exec, as the main window runs it, not through Open.
        CSourcegetDlg dlg(&m_Main.m_Source, &m_Main.m_Widget);
        // The close box and Escape both end the dialog as Rejected.
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
        ASSERT_EQ(answer.Shown().size(), 1u);
        EXPECT_EQ(m_Main.m_Drivers, c.drivers);
        EXPECT_EQ(m_Main.m_cSourceKind, 'L');
        // Neither ending changes the source kind or puts an object in slot 0.
        EXPECT_EQ(m_Main.m_pCtrl[0], nullptr);
    }
}

}  // namespace
}  // namespace sourcedlg_test
