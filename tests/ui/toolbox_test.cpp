// The ToolBox as a person meets it, on real card images standing as removable drives: the drive
// list, the firmware upload with its size limits and padding (the bytes on the card), the
// password change, the result boxes of every command, the language choice that turns the
// ToolBox and the main window at once, the backup folder, the close rule, and screenshots.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/FakeMachine.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/ZT.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "storage/CardLayout.h"
#include "storage/wdisksystem_cards.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/DriveDescription.h"
#include "ui/FormatDlg.h"
#include "ui/GoogleMapDlg.h"
#include "ui/GoogleMapDlgWeb.h"
#include "ui/LocalMapTiles.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenShots.h"
#include "ui/SourcegetDlg.h"
#include "ui/ToolBoxCard.h"
#include "ui/Settings.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYApp.h"
#include "ui/MainWindowRun.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"
#include "ui/lang/LanguageTable.h"

// Texts in failure messages as people read them.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace toolbox_test {
namespace {

namespace fs = std::filesystem;

using Dlg = CFormatDlg;
using Icon = QMessageBox::Icon;

// Looks the control up by its numeric id and records a non-fatal failure naming that id when it is
// absent, so the test goes on and the caller gets nullptr and must check it.
QWidget* Ctrl(QWidget* dialog, int id) {
    QWidget* w = FindCtrl(dialog, id);
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// A real left mouse click, so the control's clicked signal takes the same path as a person's
// click. A missing control is skipped here because Ctrl has already reported it.
void Click(QWidget* dialog, int id) {
    if (QWidget* w = Ctrl(dialog, id)) QTest::mouseClick(w, Qt::LeftButton);
}

// The click gives the edit focus, and then the text goes in key by key. The edit is not cleared
// first, so the tests only type into edits that are empty or have just been emptied.
void Type(QWidget* dialog, int id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(Ctrl(dialog, id));
    if (!edit) return;
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, text);
}

// Reads what the control shows, chosen by its kind: an edit's text, a group box's title, a combo
// box's current item, or otherwise the generic "text" property, as on labels and buttons. A
// missing control reads as an empty string.
QString Text(QWidget* dialog, int id) {
    QWidget* w = Ctrl(dialog, id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
    if (auto* group = qobject_cast<QGroupBox*>(w)) return group->title();
    if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
    return w ? w->property("text").toString() : QString();
}

// Steps through a combo box with the arrow keys until it shows `text`.
void Choose(QWidget* dialog, int id, const QString& text) {
    // Home goes to the first item, and then Down is pressed at most count() times. If `text` is
    // never reached, the combo box is left on its last item and the expectation below fails with
    // both texts shown.
    auto* combo = qobject_cast<QComboBox*>(Ctrl(dialog, id));
    if (!combo) return;
    combo->setFocus();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < combo->count() && combo->currentText() != text; ++i) QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentText(), text);
}

// All item texts in list order. The list is empty when the control is not a combo box.
QStringList Items(QWidget* dialog, int id) {
    QStringList items;
    if (auto* combo = qobject_cast<QComboBox*>(Ctrl(dialog, id)))
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    return items;
}

// A person's answers: Yes to a question (whose default must be No), the file typed into an
// open-file picker, OK (Escape) to everything else.
struct Person {
    // The path whose folder is opened in the picker and whose file name is typed into it.
    QString file;
    // Starts true and stays true only while every question seen so far had No as its default
    // button. A single question with another default makes it false for good.
    bool questionDefaultNo = true;
    // Counts the message boxes that offered a Yes button, all of them answered Yes.
    int questions = 0;
    // Called with each modal dialog as it opens; dialogs other than questions and file pickers are
    // left untouched here.
    void operator()(QDialog* d) {
        // A message box that has a Yes button counts as a question.
        if (auto* box = qobject_cast<QMessageBox*>(d); box && box->button(QMessageBox::Yes)) {
            ++questions;
            questionDefaultNo = questionDefaultNo && box->defaultButton() == box->button(QMessageBox::No);
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            return;
        }
        if (auto* picker = qobject_cast<QFileDialog*>(d)) {
            const QFileInfo info(file);
            picker->setDirectory(info.absolutePath());
            // The predicate is never true, so this only runs the event loop for about 100 ms.
            testing_qt::ProcessUntil([] { return false; }, 100);  // the folder is listed by now
            // This is the object name of the file name edit in Qt's widget-based file dialog. The
            // ASSERT leaves this handler at once if that edit is not found.
            auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            name->clear();
            QTest::keyClicks(name, info.fileName());
            // Return accepts the typed name, as Open would.
            QTest::keyClick(name, Qt::Key_Return);
        }
    }
};

// Deterministic bytes: byte i is the low 8 bits of i*7 + 3 + (i >> 9). The i >> 9 term moves the
// pattern by one at each 512-byte block, so blocks differ from each other. For example, i=0 gives
// 3, i=1 gives 10, and i=512 gives 3588, whose low byte is 4. Equal indexes always give equal
// bytes, so two images share every byte up to the shorter length.
std::vector<uint8_t> MakeImage(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3 + (i >> 9));
    return image;
}

// The plain word sum over [begin, end) with a zero high byte past the end.
uint32_t WordSum(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
    // Words are little-endian pairs and the sum wraps at 32 bits. For the bytes 01 02 03 over
    // [0,3) the sum is 0x0201 + 0x0003 = 0x0204.
    uint32_t sum = 0;
    for (size_t i = begin; i < end; i += 2) sum += bytes[i] + (i + 1 < end ? bytes[i + 1] << 8 : 0);
    return sum;
}

// A firmware image the card accepts: its part sum stands at 0xFFC.
std::vector<uint8_t> FirmwareFile(size_t size) {
    // The sum is only written into images of at least 0xA0000 bytes. It covers 0x1000 up to but
    // not including 0xA0000, which leaves out 0xFFC..0xFFF, so storing the sum there does not
    // change it. Smaller images stay as MakeImage made them.
    std::vector<uint8_t> image = MakeImage(size);
    if (size >= 0xA0000) {
        const uint32_t part = WordSum(image, 0x1000, 0xA0000);
        std::memcpy(image.data() + 0xFFC, &part, 4);
    }
    return image;
}

// The stream is a temporary, so the file is truncated, written and closed within this one
// statement.
void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// The recorder's card goes in when a test asks for it; the ToolBox opens over a stand-in
// main window.
class ToolBox : public test_ui::ToolBoxCardTest {
protected:
    // The dialog goes first and then the card, so the dialog never outlives the drive it lists;
    // the base fixture tears down last.
    void TearDown() override {
        m_pDialog.reset();
        m_pCard.reset();
        ToolBoxCardTest::TearDown();
    }

    // A fresh copy of the recorder's card as the only removable drive; its "E:\" text.
    QString InsertCard() {
        // The old card is released before CopyPristineCard rewrites m_Image beneath it.
        m_pCard.reset();
        CopyPristineCard();
        m_pCard = std::make_unique<cardtest::ImageCard>(m_Image);
        // A card on letter 'E' gives "E:\".
        return QStringLiteral("%1:\\").arg(QChar::fromLatin1(m_pCard->Letter()));
    }
    CFormatDlg* Open() {
        m_pDialog = std::make_unique<CFormatDlg>(&m_Main.m_Widget);
        m_pDialog->show();
        return m_pDialog.get();
    }

    test_ui::LinkWindow m_Main;
    std::unique_ptr<cardtest::ImageCard> m_pCard;
    std::unique_ptr<CFormatDlg> m_pDialog;
};

// Each row lists the command, its result and its status, then the boxes expected in order as pairs
// of text id and icon. An empty list means nothing is shown. A failed format can show two boxes
// (status -8), a different single box (-9) or the general one. For the time zone, a positive
// result such as 8 counts as written, while for device settings 5 counts as a failure.
TEST(ToolBoxResults, EachCommandsResultGetsItsBoxes) {
    using C = CardCommand;
    const struct {
        C command;
        int result, status;
        std::vector<ToolBoxMessage> boxes;
    } cases[] = {
        {C::kFormat, 1, 0, {{306, Icon::Information}}},
        {C::kFormat, 0, -8, {{332, Icon::Critical}, {328, Icon::Critical}}},
        {C::kFormat, 0, -9, {{358, Icon::Critical}}},
        {C::kFormat, 0, -1, {{328, Icon::Critical}}},
        {C::kFormat, 0, 0, {{328, Icon::Critical}}},
        {C::kRemoveFormat, 1, 0, {{323, Icon::Warning}}},
        {C::kRemoveFormat, 0, 0, {{324, Icon::Warning}}},
        {C::kFirmware, 0, 0, {{312, Icon::Information}}},
        {C::kFirmware, -7, 0, {{301, Icon::Critical}}},
        {C::kFirmware, -6, 0, {{315, Icon::Critical}}},
        {C::kFirmware, -5, 0, {{313, Icon::Warning}}},
        {C::kFirmware, -1, 0, {{314, Icon::Warning}}},
        {C::kFirmware, -2, 0, {}},
        {C::kPassword, 0, 0, {{316, Icon::Information}}},
        {C::kPassword, -3, 0, {{320, Icon::Information}}},
        {C::kPassword, -2, 0, {{318, Icon::Information}}},
        {C::kPassword, -1, 0, {{314, Icon::Warning}}},
        {C::kPassword, -4, 0, {}},
        {C::kDeviceSettings, 0, 0, {{309, Icon::Information}}},
        {C::kDeviceSettings, -1, 0, {{314, Icon::Warning}}},
        {C::kDeviceSettings, 5, 0, {{314, Icon::Warning}}},
        {C::kTimeZone, -1, 0, {{314, Icon::Warning}}},
        {C::kTimeZone, 255, 0, {{309, Icon::Information}}},  // GMT-1 written, not a failure
        {C::kTimeZone, 8, 0, {{309, Icon::Information}}},
        {C::kSpeedTest, -1, 0, {{314, Icon::Warning}}},
        {C::kSpeedTest, 0, 0, {}},
    };
    for (const auto& c : cases) {
        // The command is printed as a number, so a failing row reads as three numbers.
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.command) << " " << c.result << " " << c.status);
        EXPECT_EQ(CardResultMessages(c.command, c.result, c.status), c.boxes);
    }
}

TEST(ToolBoxFirmwareSums, SizeLimitsOddLengthAndThePartRange) {
    // One image serves every size below, since each call only sees its first `size` bytes.
    const std::vector<uint8_t> big = MakeImage(0x7FFE01);
    auto sum = [&](size_t size, bool part) { return Dlg::SumFirmwareWords({big.data(), size}, part); };
    // One byte short of 0xA0000 is refused: the sum is 0 whether or not only the part is asked
    // for.
    EXPECT_EQ(sum(0x9FFFF, false), 0u);
    EXPECT_EQ(sum(0x9FFFF, true), 0u);
    // One byte past 0x7FFE00 is refused as well, so 0x7FFE00 is the largest size accepted.
    EXPECT_EQ(sum(0x7FFE01, false), 0u);
    EXPECT_EQ(sum(0xA0000, false), WordSum(big, 0, 0xA0000));
    EXPECT_EQ(sum(0x7FFE00, false), WordSum(big, 0, 0x7FFE00));
    // odd length: the last byte alone is the last word
    EXPECT_EQ(sum(0xA0001, false), WordSum(big, 0, 0xA0000) + big[0xA0000]);
    // the part covers bytes 4096..0x9FFFF, whatever the size
    const uint32_t part = WordSum(big, 0x1000, 0xA0000);
    // The part sum does not depend on the size, as long as the size is accepted.
    EXPECT_EQ(sum(0xA0000, true), part);
    EXPECT_EQ(sum(0x7FFE00, true), part);
    // MakeImage is deterministic, so this image matches `big` byte for byte, and `part` stays the
    // expected value.
    std::vector<uint8_t> edited = MakeImage(0xA0002);
    edited[0xFFF] ^= 0xFF;
    edited[0xA0000] ^= 0xFF;
    edited[0xA0001] ^= 0xFF;
    // Bytes 0xFFF, 0xA0000 and 0xA0001 lie just outside the part, so flipping them leaves its sum
    // unchanged.
    EXPECT_EQ(Dlg::SumFirmwareWords(edited, true), part);
    edited[0x1000] ^= 0x01;
    // Flipping bit 0 of byte 0x1000 moves the sum by +1 if the bit was 0 and by -1 if it was 1.
    // Here big[0x1000] = (28672 + 3 + 8) mod 256 = 11, which is odd, so the sum becomes part - 1.
    EXPECT_EQ(Dlg::SumFirmwareWords(edited, true), part + 1 - 2 * (big[0x1000] & 1));
    edited = MakeImage(0xA0000);
    edited[0x9FFFF] ^= 0x01;
    // Byte 0x9FFFF is inside the part, so the range runs up to and including it.
    EXPECT_NE(Dlg::SumFirmwareWords(edited, true), part);
}

TEST(ToolBoxLabels, TimeZoneLabelShowsTheSignedHours) {
    // Makes sure an application object exists, and English is selected so the texts can be
    // compared as written.
    testing_qt::App();
    SetCurrentLanguageID(kLangIdEnglishUS);
    // Zero hours gives no label at all, and other values show an explicit sign.
    EXPECT_EQ(Dlg::TimeZoneLabelText(0), QString());
    EXPECT_EQ(Dlg::TimeZoneLabelText(8), "The current time zone is GMT +8");
    EXPECT_EQ(Dlg::TimeZoneLabelText(-5), "The current time zone is GMT -5");
}

// The file sizes the recorder takes, and what reaches the card: a header with the whole sum
// and the padded size, then the image padded with zeros to the next 512 bytes.
TEST_F(ToolBox, FirmwareUploadRefusesWrongSizesAndSendsPaddedImages) {
    const struct {
        size_t size;
        bool sent;
    } cases[] = {{0x9FFFF, false}, {0xA0000, true}, {700000, true}, {0x7FFE00, true}, {0x7FFE01, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case gets a fresh card, so an upload in one case cannot change the fingerprint or
        // the staging area seen in the next.
        const QString drive = InsertCard();
        const std::vector<uint8_t> image = FirmwareFile(c.size);
        const fs::path file = m_Dir / "fw.bin";
        WriteFile(file, image);
        const cardtest::Fingerprint before = cardtest::FingerprintOf(m_Image);
        Person person{QString::fromStdString(file.string())};
        test_ui::ModalAnswer answer(std::ref(person));
        CFormatDlg* dlg = Open();
        Click(dlg, Dlg::kUpload);
        // The question comes even for a file of refused size, so it is asked before the size
        // check. Its default must be No.
        EXPECT_EQ(person.questions, 1);
        EXPECT_TRUE(person.questionDefaultNo);
        if (!c.sent) {
            // A refused size brings warning 313, keeps the dialog open and writes nothing to the
            // card.
            EXPECT_EQ(answer.Texts().back(), UiText(313));
            EXPECT_EQ(answer.Shown().back().icon, Icon::Warning);
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_EQ(cardtest::FingerprintOf(m_Image), before);
            continue;
        }
        // An accepted image brings 312 and closes the dialog.
        EXPECT_EQ(answer.Texts().back(), UiText(312));
        EXPECT_FALSE(dlg->isVisible());
        const size_t padded = (c.size + 511) / 512 * 512;
        // Area B is the default. Area A is chosen only when the file is long enough to hold the
        // 4-byte word at 0xA81F8 (0xA81F8 + 4 = 0xA81FC) and that word is non-zero. The 0xA0000
        // case is too short, so it always goes to area B.
        uint32_t area = card::kStagingAreaB;
        if (c.size >= 0xA81FC) {
            uint32_t word = 0;
            std::memcpy(&word, image.data() + 0xA81F8, 4);
            if (word != 0) area = card::kStagingAreaA;
        }
        std::vector<uint8_t> header(512, 0);
        // The whole unpadded file is summed, including the part sum that FirmwareFile stored at
        // 0xFFC. The zero padding would add nothing anyway.
        const uint32_t sum = WordSum(image, 0, image.size());
        const uint32_t size32 = static_cast<uint32_t>(padded);
        std::memcpy(header.data(), &sum, 4);
        std::memcpy(header.data() + 4, &size32, 4);
        // The 512-byte header block holds the sum and then the padded size, with zeros after them.
        EXPECT_EQ(cardtest::ReadBytes(m_Image, area, 512), header);
        std::vector<uint8_t> expected = image;
        expected.resize(padded, 0);
        // The image follows the header at once, zero-filled up to the padded length.
        EXPECT_TRUE(cardtest::ReadBytes(m_Image, area + 512, padded) == expected);
    }
}

TEST_F(ToolBox, FirmwareFileIsReadOnceWholeOrNotAtAll) {
    // Starting from 1 shows that a failed read sets the size back to 0.
    uint64_t size = 1;
    EXPECT_FALSE(Dlg::ReadFirmwareImage(m_Dir / "missing.bin", size));
    EXPECT_EQ(size, 0u);
    fs::create_directories(m_Dir / "folder.bin");
    EXPECT_FALSE(Dlg::ReadFirmwareImage(m_Dir / "folder.bin", size));
    WriteFile(m_Dir / "short.bin", MakeImage(0x9FFFF));
    // One byte under the minimum is refused when the file is read, not only when the sum is taken.
    EXPECT_FALSE(Dlg::ReadFirmwareImage(m_Dir / "short.bin", size));
    const std::vector<uint8_t> image = MakeImage(700001);
    WriteFile(m_Dir / "fw.bin", image);
    const auto read = Dlg::ReadFirmwareImage(m_Dir / "fw.bin", size);
    ASSERT_TRUE(read);
    // The size reports the file's own length, while the buffer is rounded up to whole 512-byte
    // blocks: 700001 needs 1368 blocks, which is 700416 bytes.
    EXPECT_EQ(size, 700001u);
    ASSERT_EQ(read->size(), 700416u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), read->begin()));
    EXPECT_TRUE(std::all_of(read->begin() + 700001, read->end(), [](uint8_t b) { return b == 0; }));
}

// A result of 0 from TestCardPassword means the card accepts that password. Before any change, the
// empty password is accepted.
TEST_F(ToolBox, PasswordMismatchKeepsTheEditsAndAChangeIsThenRequired) {
    const QString drive = InsertCard();
    const cardtest::Fingerprint before = cardtest::FingerprintOf(m_Image);
    test_ui::ModalAnswer answer;
    CFormatDlg* dlg = Open();
    Type(dlg, Dlg::kNewPassword, "abc");
    Type(dlg, Dlg::kConfirmPassword, "abd");
    Click(dlg, Dlg::kSetPassword);
    // A mismatch shows 319 and nothing else, and the edits keep what was typed so it can be
    // corrected.
    ASSERT_EQ(answer.Texts(), QStringList{UiText(319)});
    EXPECT_EQ(answer.Shown().back().icon, Icon::Information);
    EXPECT_EQ(Text(dlg, Dlg::kNewPassword), "abc");
    EXPECT_EQ(Text(dlg, Dlg::kConfirmPassword), "abd");
    EXPECT_EQ(cardtest::FingerprintOf(m_Image), before);
    EXPECT_EQ(TestCardPassword(drive, ""), 0);

    // Removes the trailing "d", so the confirmation reads "abc" after the next line.
    QTest::keyClick(Ctrl(dlg, Dlg::kConfirmPassword), Qt::Key_Backspace);
    QTest::keyClicks(Ctrl(dlg, Dlg::kConfirmPassword), "c");
    answer.Clear();
    // The old-password edit is empty, which matches the card's empty password, so the change goes
    // through.
    Click(dlg, Dlg::kSetPassword);
    EXPECT_EQ(answer.Texts(), QStringList{UiText(316)});
    for (int id : {Dlg::kOldPassword, Dlg::kNewPassword, Dlg::kConfirmPassword}) EXPECT_EQ(Text(dlg, id), "");
    EXPECT_EQ(TestCardPassword(drive, "abc"), 0);
    // The old empty password no longer works once "abc" is set.
    EXPECT_NE(TestCardPassword(drive, ""), 0);

    // the wrong old password: the card keeps the new one, the edits are emptied all the same
    Type(dlg, Dlg::kOldPassword, "zzz");
    Type(dlg, Dlg::kNewPassword, "q");
    Type(dlg, Dlg::kConfirmPassword, "q");
    answer.Clear();
    Click(dlg, Dlg::kSetPassword);
    // A wrong old password brings 320, and "abc" stays on the card.
    EXPECT_EQ(answer.Texts(), QStringList{UiText(320)});
    for (int id : {Dlg::kOldPassword, Dlg::kNewPassword, Dlg::kConfirmPassword}) EXPECT_EQ(Text(dlg, id), "");
    EXPECT_EQ(TestCardPassword(drive, "abc"), 0);
}

TEST_F(ToolBox, CardCommandsOnADriveThatIsNoLongerThereNameItsLetter) {
    InsertCard();
    test_ui::ModalAnswer answer;
    CFormatDlg* dlg = Open();
    // The letter is read from the list while the card is still inserted.
    const QString drive = Text(dlg, Dlg::kDriveCombo);
    m_pCard.reset();  // the card is pulled
    Click(dlg, Dlg::kSetPassword);
    const QString expected = QString("Please make sure your disk is %1:\\ .").arg(drive.left(1));
    EXPECT_EQ(answer.Texts(), QStringList{expected});
}

TEST_F(ToolBox, ASettingsFileThatCannotBeWrittenStopsTheCommandsBeforeTheCard) {
    const QString drive = InsertCard();
    testutil::WriteTextFile(m_Dir / "plain-file", "");
    // The program folder would lie beneath an ordinary file, so it can never be created and the
    // settings cannot be written.
    platform::SetProgramFolderOverride(m_Dir / "plain-file" / "program");
    const cardtest::Fingerprint before = cardtest::FingerprintOf(m_Image);
    // Questions are answered Yes, so the only thing that can stop a command is the settings check.
    test_ui::ModalAnswer answer([](QDialog* d) {
        if (auto* box = qobject_cast<QMessageBox*>(d); box && box->button(QMessageBox::Yes))
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    CFormatDlg* dlg = Open();
    for (int id : {Dlg::kFormat, Dlg::kUpload, Dlg::kSetPassword}) {
        SCOPED_TRACE(id);
        answer.Clear();
        Click(dlg, id);
        // Each of the three commands shows only warning 310.
        EXPECT_EQ(answer.Texts(), QStringList{UiText(310)});
        EXPECT_EQ(answer.Shown().back().icon, Icon::Warning);
    }
    EXPECT_FALSE(dlg->IsWorkerRunning());
    EXPECT_TRUE(dlg->isVisible());
    // No worker ran, the dialog stayed open and the card is byte for byte unchanged.
    EXPECT_EQ(cardtest::FingerprintOf(m_Image), before);
}

// Letters in kernel-name order: loop0 D:, mmcblk0p1 E:, ram0 F: (a RAM disk), sdb1 G:.
TEST_F(ToolBox, DriveListShowsRemovableVolumesAndTheRememberedOne) {
    testutil::FakeMachine machine;
    machine.Add({.name = "loop0", .dev = "7:0", .sectors = 65536, .loopAttached = true});
    machine.Add({.name = "mmcblk0", .dev = "179:0", .sectors = 31116288, .deviceType = "SD",
                 .parts = {{"mmcblk0p1", "179:1"}}});
    machine.Add({.name = "ram0", .dev = "1:0", .sectors = 131072});
    machine.Add({.name = "sda", .dev = "8:0", .sectors = 500118192, .removable = "0", .deviceType = "0",
                 .parts = {{"sda1", "8:1"}}});
    machine.Add({.name = "sdb", .dev = "8:16", .sectors = 15523840, .removable = "1", .deviceType = "0",
                 .parts = {{"sdb1", "8:17"}}});
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(machine.Roots()));
    // sda is marked not removable and ram0 is a RAM disk, so neither is listed. The two letters
    // they take still leave gaps in the list.
    const QStringList drives = {"D:\\", "E:\\", "G:\\"};
    const struct {
        QStringList remembered;
        QString selected;
        QString description;  // beside the list and in the question, on a line of its own
    } cases[] = {{{}, "D:\\", "loop0, 33.6 MB, loop0.img"},
                 {{"G:\\"}, "G:\\", "sdb1, 7.9 GB"},
                 {{"g:\\"}, "", ""},
                 {{"Q:\\"}, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remembered.join(",").toStdString());
        m_Main.m_Drivers = c.remembered;
        test_ui::ModalAnswer answer;
        // Each case opens a new dialog, so the remembered list is read again at open.
        CFormatDlg* dlg = Open();
        EXPECT_EQ(Items(dlg, Dlg::kDriveCombo), drives);
        EXPECT_EQ(qobject_cast<QComboBox*>(Ctrl(dlg, Dlg::kDriveCombo))->currentText(), c.selected);
        // without a selection the format asks nothing and starts nothing; with one it asks,
        // and Escape answers No
        auto* combo = qobject_cast<QComboBox*>(Ctrl(dlg, Dlg::kDriveCombo));
        ASSERT_NE(DriveDescriptionLabel(combo), nullptr);
        EXPECT_EQ(DriveDescriptionLabel(combo)->toolTip(), c.description);
        Click(dlg, Dlg::kFormat);
        EXPECT_EQ(answer.Texts(),
                  c.selected.isEmpty() ? QStringList{} : QStringList{UiText(308) + "\n" + c.description});
        EXPECT_FALSE(dlg->IsWorkerRunning());
        // the close box remembers a real selection only
        dlg->close();
        EXPECT_FALSE(dlg->isVisible());
        // Closing with nothing selected leaves the remembered list as it was. Otherwise the list
        // becomes just the selection.
        EXPECT_EQ(m_Main.m_Drivers, c.selected.isEmpty() ? c.remembered : QStringList{c.selected});
    }
}

// What a person sees of a tooltip: Qt takes a text that looks like markup as rich text.
QString ToolTipAsShown(QWidget* w) {
    // Sends the tooltip request at a point inside the widget, so Qt shows the tip through QToolTip
    // as it would under the mouse.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(w, &help);
    QLabel* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) tip = qobject_cast<QLabel*>(top);
    // A marker text that no description can equal, so a missing tooltip fails the comparison.
    if (!tip) return QStringLiteral("(no tooltip)");
    const QString text = tip->text();
    QToolTip::hideText();
    // This is the test Qt uses to render a tip: either explicit rich text, or automatic text that
    // looks like markup. In that case the tip is reduced to the plain text a person sees.
    const bool rich = tip->textFormat() == Qt::RichText ||
                      (tip->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// A model and a card label written like markup are the disk's own text: the label beside the
// list, its tooltip and the format question show them as written, in the ToolBox and in the
// source dialog.
TEST_F(ToolBox, DiskTextThatLooksLikeMarkupShowsAsWritten) {
    testutil::FakeMachine machine;
    machine.Add({.name = "sdb", .dev = "8:16", .sectors = 15523840, .removable = "1", .deviceType = "0",
                 .parts = {{"sdb1", "8:17"}}, .model = "<h1>X</h1>"});
    fs::create_directories(machine.Dev("disk/by-label"));
    // The link name spells its slash as the escape `\x2f`, and the description below expects it
    // read back as "/".
    fs::create_symlink("../../sdb1", machine.Dev("disk/by-label/<b>CAR<\\x2fb>"));
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(machine.Roots()));
    const QString description = "sdb1, 7.9 GB, <h1>X</h1>, label <b>CAR</b>";
    auto expectAsWritten = [&](QComboBox* combo) {
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->currentText(), "D:\\");
        QLabel* label = DriveDescriptionLabel(combo);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        // The label may be elided with "…", so only a prefix of the description is compared after
        // that character is removed.
        EXPECT_TRUE(description.startsWith(label->text().remove(QChar(0x2026)))) << label->text().toStdString();
        // If the tip were taken as markup, the tags would vanish from what is seen and this
        // comparison would fail.
        EXPECT_EQ(ToolTipAsShown(label), description);
    };

    test_ui::ModalAnswer answer;
    // Holds the text format of the last message box, so the format question can be checked for
    // plain text.
    Qt::TextFormat question = Qt::AutoText;
    answer.SetHandler([&](QDialog* d) {
        if (auto* box = qobject_cast<QMessageBox*>(d)) question = box->textFormat();
    });
    CFormatDlg* dlg = Open();
    expectAsWritten(qobject_cast<QComboBox*>(Ctrl(dlg, Dlg::kDriveCombo)));
    Click(dlg, Dlg::kFormat);
    EXPECT_EQ(answer.Texts(), QStringList{UiText(308) + "\n" + description});
    EXPECT_EQ(question, Qt::PlainText);
    EXPECT_FALSE(dlg->IsWorkerRunning());
    dlg->close();

    STRUCT_SOURCE source{};
    // The source dialog lists the same drives and must show the same text as written.
    CSourcegetDlg sources(&source, &m_Main.m_Widget);
    sources.show();
    expectAsWritten(qobject_cast<QComboBox*>(FindCtrl(&sources, CSourcegetDlg::kDriveCombo)));
    sources.reject();
}

TEST_F(ToolBox, HiddenControlsStayHiddenAndDisabled) {
    InsertCard();
    CFormatDlg* dlg = Open();
    // These controls exist but are hidden. All of them except 1061 must also be disabled.
    for (int id : {1030, 1123, 1124, 1125, 1104, 1010, 1001, 1118, 1117, 1004, 1031, 1032, 1034, 1061}) {
        SCOPED_TRACE(id);
        QWidget* w = Ctrl(dlg, id);
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->isVisible());
        if (id != 1061) {
            EXPECT_FALSE(w->isEnabled());
        }
    }
    for (int id : {1037, 1049, 1029, 1103, 1040, 1024, 1025, 1033, 1000, 1128, 1126, 1127, 1132, 1133, 1137, 1138,
                   1139, 1134, 1013}) {
        SCOPED_TRACE(id);
        QWidget* w = Ctrl(dlg, id);
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->isVisible());
        // Every visible control must lie wholly inside the dialog.
        EXPECT_TRUE(dlg->rect().contains(w->geometry())) << w->geometry().x() << "," << w->geometry().y();
    }
    EXPECT_EQ(dlg->size(), QSize(705, 290));
    // 25 time-zone entries, with the GMT+8 entry selected at open.
    EXPECT_EQ(Items(dlg, Dlg::kTimeZoneList).size(), 25);
    EXPECT_EQ(qobject_cast<QComboBox*>(Ctrl(dlg, Dlg::kTimeZoneList))->currentText(), "(GMT+8) China Coast Time");
}

TEST_F(ToolBox, LanguageAtOpenIsTheCurrentOneOrEnglish) {
    const char* oldLang = std::getenv("LANG");
    const std::string saved = oldLang ? oldLang : "";
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    const struct {
        uint16_t before;
        const char* locale;
        uint16_t after;
        const char* shown;
    } cases[] = {{2057, "C", 1033, "English"},
                 {0, "ja_JP.UTF-8", 1041, "日本語"},
                 {0, "sv_SE.UTF-8", 1033, "English"},
                 {1034, "C", 1034, "español"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ::setenv("LANG", c.locale, 1);
        // Opening the dialog rewrites the global id, so each case sets it first.
        theApp.m_wLanguageID = c.before;
        CFormatDlg* dlg = Open();
        EXPECT_EQ(theApp.m_wLanguageID.load(), c.after);
        EXPECT_EQ(qobject_cast<QComboBox*>(Ctrl(dlg, Dlg::kLanguageList))->currentText(), QString::fromUtf8(c.shown));
    }
    ::setenv("LANG", saved.c_str(), 1);
}

TEST_F(ToolBox, FolderPickerStoresTheFolderWithATrailingSlash) {
    const fs::path folder = m_Dir / "Data";
    fs::create_directories(folder);
    const struct {
        QString chosen;
        std::string stored;
    } cases[] = {{QString::fromStdString(folder.string()), folder.string() + "/"}, {"/", "/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The flag is cleared first, so the 1 after the pick comes from this pick.
        m_Main.m_bFolderChosen = 0;
        test_ui::ModalAnswer answer([&](QDialog* d) {
            auto* picker = qobject_cast<QFileDialog*>(d);
            if (!picker) return;
            EXPECT_EQ(picker->windowTitle(), UiText(335));
            picker->setDirectory(c.chosen);
            auto* buttons = picker->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            ASSERT_TRUE(buttons && buttons->button(QDialogButtonBox::Open));
            QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        // the main window runs the picker on an object it never shows
        CFormatDlg never;
        never.OnBnClickedSelectFolder();
        EXPECT_EQ(m_Main.m_bFolderChosen, 1);
        EXPECT_EQ(settings::Read(settings::kFolderPath, settings::kPath), c.stored);
        // A successful pick shows no message box.
        EXPECT_EQ(answer.Texts(), QStringList{});
    }
    // cancelled: only the flag changes
    test_ui::ModalAnswer escape;
    CFormatDlg never;
    never.OnBnClickedSelectFolder();
    // Cancelling sets the flag back to 0, and the stored path remains "/" from the last case.
    EXPECT_EQ(m_Main.m_bFolderChosen, 0);
    EXPECT_EQ(settings::Read(settings::kFolderPath, settings::kPath), "/");
}

TEST_F(ToolBox, MapCheckBoxesMirrorTheSettingsAndTheWriteTestWritesTheBox) {
    const struct {
        const char* enable;
        bool ticked;
        const char* written;
    } cases[] = {{"1", true, "1"}, {"yes", false, "0"}, {"", false, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enable);
        settings::Write(settings::kGoogleMap, settings::kEnable, c.enable);
        CFormatDlg* dlg = Open();
        EXPECT_EQ(qobject_cast<QAbstractButton*>(Ctrl(dlg, Dlg::kDefaultVisible))->isChecked(), c.ticked);
        EXPECT_TRUE(dlg->SaveDefaultVisible());
        EXPECT_EQ(settings::Read(settings::kGoogleMap, settings::kEnable), c.written);
    }
}

// The real main window with its engine, run as the program runs it; `whileOpen` runs once it
// is up, then Escape ends it.
class ToolBoxInMainWindow : public ToolBox {
protected:
    // The static pointer is cleared so that no earlier main window is found, and an empty drive
    // catalog keeps real drives out of the list. The return value is the main window's dialog
    // result.
    int Run(const std::function<void(CZTPLAYDlg&)>& whileOpen) {
        CMainWindowLink::s_pMainWindow = nullptr;
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        return test_ui::RunMainWindow(whileOpen);
    }
};

TEST_F(ToolBoxInMainWindow, LanguageChoiceTurnsTheToolBoxAndTheMainWindowAtOnce) {
    ::setenv("LANG", "C", 1);
    // The main window starts in English, because the stored id is 1033 and the locale is C.
    settings::Write(settings::kSystem, settings::kLanguageId, "1033");
    const uint16_t spanish = 1034;
    auto spanishText = [&](unsigned id) { return QString::fromUtf8(LookupLangString(spanish, id).data()); };
    std::string storedMeanwhile;
    QString title, format, tooltip, mapItem;
    Run([&](CZTPLAYDlg& main) {
        CFormatDlg toolbox(&main);
        toolbox.show();
        Choose(&toolbox, Dlg::kLanguageList, QString::fromUtf8("español"));
        Click(&toolbox, Dlg::kLanguageApply);
        // Everything is read while the ToolBox is still open, so the main window's tooltip shows
        // that the change reached it at once.
        title = toolbox.windowTitle();
        format = Text(&toolbox, Dlg::kFormat);
        mapItem = Items(&toolbox, Dlg::kMapList).value(0);
        tooltip = FindCtrl(&main, ids::kToolBox)->toolTip();
        storedMeanwhile = settings::Read(settings::kSystem, settings::kLanguageId);
        toolbox.close();
    });
    EXPECT_EQ(title, spanishText(431));
    EXPECT_EQ(format, spanishText(433));
    EXPECT_EQ(mapItem, spanishText(446));
    EXPECT_EQ(tooltip, spanishText(114));
    EXPECT_NE(title, "ToolBox");
    // While the ToolBox is open the stored id is still 1033, and after the run it is 1034, so the
    // choice is saved later than it is shown.
    EXPECT_EQ(storedMeanwhile, "1033");
    EXPECT_EQ(settings::Read(settings::kSystem, settings::kLanguageId), "1034");
}

TEST_F(ToolBoxInMainWindow, MapChoiceAndTimeZoneLabelComeFromTheMainWindow) {
    int select = -1;
    QString label;
    Run([&](CZTPLAYDlg& main) {
        // Set before the ToolBox opens, because the label is read from the main window when the
        // dialog opens.
        main.m_nCardTimeZone = -5;
        CFormatDlg toolbox(&main);
        toolbox.show();
        label = Text(&toolbox, Dlg::kTimeZoneLabel);
        Choose(&toolbox, Dlg::kMapList, "China Map");
        Click(&toolbox, Dlg::kMapApply);
        select = main.m_nMapSelect;
        toolbox.close();
    });
    EXPECT_EQ(label, "The current time zone is GMT -5");
    // Choosing "China Map" and applying it sets the main window's selection to 1 and stores "1".
    EXPECT_EQ(select, 1);
    EXPECT_EQ(settings::Read(settings::kGoogleMap, settings::kSelect), "1");
}

// A format from the main window's ToolBox ends the program, whatever its result (a card of
// 2 GiB is refused); on its way the open map window's page is told the map stands ready.
TEST_F(ToolBoxInMainWindow, AFormatSetsTheOpenMapWindowsPageReady) {
    test_ui::PrepareWebEngine();
    // Every map network check passes and no local tiles are offered, so the map page loads on its
    // own.
    SetMapNetCheck([](MapNet) { return true; });
    SetMapTilesForTests({});
    // 0x400000 sectors of 512 bytes is 2 GiB, the size of card the format refuses.
    ASSERT_FALSE(cardtest::MakeCard(m_Dir / "small.img", 0x400000).isNull());
    m_pCard = std::make_unique<cardtest::ImageCard>(m_Dir / "small.img");
    const QString drive = QStringLiteral("%1:\\").arg(QChar::fromLatin1(m_pCard->Letter()));
    QString before, after, onPage;
    test_ui::ModalAnswer answer([&](QDialog* d) {
        // The ToolBox itself comes up as a modal dialog from the main window. The card is chosen
        // and formatted inside it.
        if (auto* toolbox = dynamic_cast<CFormatDlg*>(d)) {
            Choose(toolbox, Dlg::kDriveCombo, drive);
            Click(toolbox, Dlg::kFormat);
            return;  // the worker's end closes it
        }
        if (auto* box = qobject_cast<QMessageBox*>(d); box && box->button(QMessageBox::Yes))
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    const int result = Run([&](CZTPLAYDlg& main) {
        QWidget* mapButton = FindCtrl(&main, ids::kMapButton);
        ASSERT_TRUE(mapButton && mapButton->isVisible());
        QTest::mouseClick(mapButton, Qt::LeftButton);
        QPointer<CGoogleMapDlg> map = main.MapWindow();
        ASSERT_FALSE(map.isNull());
        // Waits up to 30 seconds for the map page to finish loading before the status is changed.
        ASSERT_TRUE(testing_qt::ProcessUntil([&] { return map->PageLoaded(); }, 30000));
        // Playback paused, as the ToolBox finds it.
        map->SetStatusPause();
        before = map->Values().map_status;
        QWidget* toolBoxButton = FindCtrl(&main, ids::kToolBox);
        ASSERT_TRUE(toolBoxButton && toolBoxButton->isEnabled());
        // The click returns only after the modal ToolBox has ended, so `after` reads the status
        // that the format left behind.
        QTest::mouseClick(toolBoxButton, Qt::LeftButton);
        ASSERT_FALSE(map.isNull());
        after = map->Values().map_status;
        // The page is updated from the window's values asynchronously, so the script waits for it.
        test_ui::WaitJs(map->Page(), "document.getElementById('map_status').value === 'ready'");
        onPage = test_ui::Js(map->Page(), "document.getElementById('map_status').value").toString();
    });
    // Deletes the windows still waiting for deferred deletion before the map globals are restored.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetMapNetCheck({});
    SetMapTilesForTests(test_ui::DefaultMapTiles());
    EXPECT_EQ(result, QDialog::Accepted) << "the format ends the program";
    // The first text is the format question. The refusal shows the same two boxes that the results
    // table gives for a format with status -8.
    EXPECT_EQ(answer.Texts().mid(1), (QStringList{UiText(332), UiText(328)}));
    EXPECT_EQ(before, QStringLiteral("pause"));
    EXPECT_EQ(after, QStringLiteral("ready"));
    EXPECT_EQ(onPage, QStringLiteral("ready"));
}

// Two cards, one of them protected: the ToolBox's drive list open, with what each card is,
// and the format question naming the card it would erase (answered No).
TEST(ToolBoxScreenshots, TwoCardsTheDriveListAndTheFormatQuestion) {
    const char* names[] = {"toolbox-two-cards.png", "toolbox-drive-list.png", "toolbox-format-question.png",
                           "source-two-cards.png"};
    bool ran = false;
    // When this process does not run under xvfb, it starts the matching tests under it and only
    // checks that their pictures exist. If that could not run at all, the test is skipped.
    if (!test_ui::UnderXvfb("ToolBoxScreenshots.*", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        for (const char* n : names) EXPECT_TRUE(QFile::exists(test_ui::ShotDir() + "/" + n)) << n;
        return;
    }
    testing_qt::App();
    QDir().mkpath(test_ui::ShotDir());
    testutil::TempDir program;
    platform::SetProgramFolderOverride(program.path());
    testutil::TempDir cards;
    // The plain card is 8 GiB. The protected one has the password "abc" set.
    cardtest::MakeCard(cards / "plain.img", cardtest::k8GiBSectors, {"--recording", "0"});
    cardtest::MakeCard(cards / "protected.img", 0x1000000, {"--recording", "0", "--password", "abc"});
    {
        platform::ScopedCardImage plain(cards / "plain.img");
        platform::ScopedCardImage locked(cards / "protected.img");
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        // Grabs the whole screen, so the open list and the message box appear in the picture along
        // with the dialog.
        const auto screen = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
        CFormatDlg dlg;
        dlg.move(60, 40);
        EXPECT_TRUE(test_ui::GrabOnScreen(dlg).save(test_ui::ShotDir() + "/" + names[0]));
        auto* combo = qobject_cast<QComboBox*>(FindCtrl(&dlg, Dlg::kDriveCombo));
        ASSERT_NE(combo, nullptr);
        // Both card images show up as drives. The second one is selected before the list is
        // opened.
        ASSERT_EQ(combo->count(), 2);
        combo->setCurrentIndex(1);
        combo->showPopup();
        testing_qt::ProcessUntil([&] { return combo->view()->isVisible(); });
        // About 200 ms of event processing lets the open list finish drawing before the grab.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(10);
        }
        EXPECT_TRUE(screen().save(test_ui::ShotDir() + "/" + names[1]));
        combo->hidePopup();
        test_ui::ModalAnswer answer([&](QDialog* box) {
            for (int i = 0; i < 20; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(10);
            }
            EXPECT_TRUE(screen().save(test_ui::ShotDir() + "/" + names[2]));
            // Rejecting the question answers No, so no format starts.
            box->reject();
        });
        QTest::mouseClick(FindCtrl(&dlg, Dlg::kFormat), Qt::LeftButton);
        EXPECT_EQ(answer.Texts().size(), 1);
        EXPECT_FALSE(dlg.IsWorkerRunning());
        dlg.close();
        STRUCT_SOURCE source{};
        CSourcegetDlg sources(&source, nullptr);
        sources.move(60, 40);
        EXPECT_TRUE(test_ui::GrabOnScreen(sources).save(test_ui::ShotDir() + "/" + names[3]));
    }
    // Resets the global catalog and the program folder that this test changed, so later tests see
    // neither.
    platform::SetDefaultDriveCatalog(nullptr);
    platform::SetProgramFolderOverride({});
}

TEST(ToolBoxScreenshots, ToolBoxInSeveralLanguages) {
    const struct {
        uint16_t langId;
        const char* name;
    } shots[] = {{1033, "toolbox-en.png"}, {2052, "toolbox-zh.png"}, {1034, "toolbox-es.png"},
                 {1041, "toolbox-ja.png"}, {14337, "toolbox-ar.png"}};
    bool ran = false;
    if (!test_ui::UnderXvfb("ToolBoxScreenshots.*", &ran)) {
        if (!ran) GTEST_SKIP() << "xvfb-run missing";
        for (const auto& s : shots) EXPECT_TRUE(QFile::exists(test_ui::ShotDir() + "/" + s.name)) << s.name;
        return;
    }
    testing_qt::App();
    QDir().mkpath(test_ui::ShotDir());
    testutil::TempDir program;
    platform::SetProgramFolderOverride(program.path());
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    for (const auto& s : shots) {
        // Set before the dialog is built, so every caption is created in that language.
        SetCurrentLanguageID(s.langId);
        CFormatDlg dlg;
        dlg.move(40, 40);
        const QImage shot = test_ui::GrabOnScreen(dlg);
        EXPECT_TRUE(shot.save(test_ui::ShotDir() + "/" + s.name)) << s.name;
        // every visible caption fits its control
        for (QWidget* w : dlg.findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            const QString text = w->property("text").toString();
            if (auto* b = qobject_cast<QPushButton*>(w)) {
                // A button needs its text width plus 6 pixels of margin, a label that does not
                // wrap needs its size hint, and a group box needs its title width plus 16.
                EXPECT_LE(b->fontMetrics().horizontalAdvance(text) + 6, b->width()) << text.toStdString();
            } else if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap()) {
                EXPECT_LE(l->sizeHint().width(), l->width()) << text.toStdString();
            } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
                EXPECT_LE(g->fontMetrics().horizontalAdvance(g->title()) + 16, g->width()) << g->title().toStdString();
            }
        }
    }
    // Sets English back and resets the globals, so later tests see neither the last language nor
    // these settings.
    SetCurrentLanguageID(kLangIdEnglishUS);
    platform::SetDefaultDriveCatalog(nullptr);
    platform::SetProgramFolderOverride({});
}

}  // namespace
}  // namespace toolbox_test
