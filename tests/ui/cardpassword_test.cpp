// The card password tests on real card images through KMRL_CheckCardPassword:
// the result and the warning box of each status code, silently and with the message, the
// drive letter in message 314, and a password that never reaches the trace.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "common/AsNobody.h"
#include "common/Privileges.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "common/TraceCapture.h"
#include "engine/ZT.h"
#include "platform/DriveCatalog.h"
#include "storage/Md5Capi.h"
#include "storage/wdisksystem_cards.h"
#include "ui/CtrlId.h"
#include "ui/DriveDescription.h"
#include "ui/FormatDlg.h"
#include "ui/LinkWindow.h"
#include "ui/MainWindowLink.h"
#include "ui/ModalAnswer.h"
#include "ui/SourcegetDlg.h"
#include "ui/UiText.h"
#include "ui/lang/LangString.h"

namespace cardpassword_test {
namespace {

constexpr const char* kPassword = "Zq7-Kennwort-\xC3\xA4";  // "...ä": UTF-8 on the way in

using MainWindow = test_ui::LinkWindow;

// Three cards standing as removable drives at once: one without a password, one with one, and
// one of 2 GiB.
class CardPassword : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new testutil::TempDir;
        cardtest::MakeCard(*s_dir / "open.img", cardtest::k8GiBSectors);
        cardtest::MakeCard(*s_dir / "locked.img", cardtest::k8GiBSectors,
                           {"--password", "\xC3\xA4" "bc"});  // "äbc"
        cardtest::MakeCard(*s_dir / "small.img", 0x400000, {"--password", "x"});
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override {
        testing_qt::App();
        SetCurrentLanguageID(kLangIdEnglishUS);
        for (const char* name : {"open.img", "locked.img", "small.img"})
            m_cards.push_back(std::make_unique<platform::ScopedCardImage>(*s_dir / name));
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        m_open = DriveOf("open.img");
        m_locked = DriveOf("locked.img");
        m_small = DriveOf("small.img");
        ASSERT_FALSE(m_open.isEmpty());
        ASSERT_FALSE(m_locked.isEmpty());
        ASSERT_FALSE(m_small.isEmpty());
        m_main = std::make_unique<MainWindow>();
        ASSERT_NE(m_main->m_pCtrl[0], nullptr);
    }
    void TearDown() override {
        m_main.reset();
        platform::SetDefaultDriveCatalog(nullptr);
        m_cards.clear();
    }

    // "E:\" as the source dialog's combo shows it.
    static QString DriveOf(const char* image) {
        auto disk = platform::DefaultDriveCatalog()->DiskOfImage(*s_dir / image);
        if (!disk || disk->volumes.empty()) return {};
        return QString(QChar::fromLatin1(disk->volumes.front().letter)) + ":\\";
    }
    // A drive letter no card stands at.
    QString MissingDrive() const {
        for (char c = 'Z'; c > 'C'; --c) {
            const QString d = QString(QChar::fromLatin1(c)) + ":\\";
            if (d != m_open && d != m_locked && d != m_small) return d;
        }
        return {};
    }

    static testutil::TempDir* s_dir;
    std::vector<std::unique_ptr<platform::ScopedCardImage>> m_cards;
    std::unique_ptr<MainWindow> m_main;
    QString m_open, m_locked, m_small;
};

testutil::TempDir* CardPassword::s_dir = nullptr;

struct Answer {
    bool result;
    std::vector<test_ui::ShownModal> shown;
    QWidget* parent = nullptr;
};

// Both tests on one drive and password: the silent one first, then the one with the message.
std::pair<Answer, Answer> RunBoth(const QString& drive, const QString& password) {
    std::pair<Answer, Answer> out;
    QWidget* parent = nullptr;
    test_ui::ModalAnswer modal([&](QDialog* d) { parent = d->parentWidget(); });
    CFormatDlg dlg;
    out.first.result = dlg.CheckCardPassword(drive, password);
    out.first.shown = modal.Shown();
    modal.Clear();
    out.second.result = dlg.CheckCardPasswordMsg(drive, password);
    out.second.shown = modal.Shown();
    out.second.parent = parent;
    return out;
}

// The code's warning as the user sees it: one box, warning icon, program's name as caption.
void ExpectWarning(const Answer& a, const QString& text, QWidget* parent) {
    ASSERT_EQ(a.shown.size(), 1u);
    EXPECT_EQ(a.shown[0].className, "QMessageBox");
    EXPECT_EQ(a.shown[0].icon, QMessageBox::Warning);
    EXPECT_EQ(a.shown[0].title, QApplication::applicationDisplayName());
    EXPECT_EQ(a.shown[0].text, text);
    EXPECT_EQ(a.parent, parent);
}

TEST_F(CardPassword, CodesOfRealCardsGiveTheResultAndTheMessage) {
    const QString pw = QString::fromUtf8("\xC3\xA4" "bc");
    struct Case {
        const char* name;
        QString drive;
        QString password;
        int code;
        QString message;  // empty: no box
    } cases[] = {
        {"no password, empty text", m_open, "", 0, ""},
        {"no password, any text", m_open, "whatever", 0, ""},
        {"password, right text (UTF-8)", m_locked, pw, 0, ""},
        {"password, empty text", m_locked, "", -4, "Wrong password !!"},
        {"password, wrong text", m_locked, "abc", -4, "Wrong password !!"},
        {"card of 2 GiB", m_small, "x", -8, "The card capacity can't be less than 2G !!"},
        {"no such drive", MissingDrive(), "", -1,
         "Please make sure your disk is " + MissingDrive().left(1) + ":\\ ."},
        {"lower-case letter", m_open.toLower(), "", 0, ""},
        {"empty drive text", "", "", -1, "Please make sure your disk is :\\ ."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TestCardPassword(c.drive, c.password), c.code);
        const auto [silent, withMessage] = RunBoth(c.drive, c.password);
        EXPECT_EQ(silent.result, c.code == 0);
        EXPECT_TRUE(silent.shown.empty()) << "the silent test showed a box";
        EXPECT_EQ(withMessage.result, c.code == 0);
        if (c.message.isEmpty())
            EXPECT_TRUE(withMessage.shown.empty());
        else
            ExpectWarning(withMessage, c.message, &m_main->m_Widget);
    }
}

TEST_F(CardPassword, TheMainWindowsSlotZeroObjectIsTheOneUsed) {
    ZTCtrl* ctrl = m_main->m_pCtrl[0];
    m_main->m_pCtrl[0] = nullptr;
    m_main->m_pCtrl[1] = ctrl;  // another slot does not count
    auto [silent, withMessage] = RunBoth(m_open, "");
    m_main->m_pCtrl[1] = nullptr;
    m_main->m_pCtrl[0] = ctrl;
    EXPECT_FALSE(silent.result);
    EXPECT_FALSE(withMessage.result);
    ExpectWarning(withMessage, "Please make sure your disk is " + m_open.left(1) + ":\\ .", &m_main->m_Widget);
}

TEST_F(CardPassword, WithoutAMainWindowTheEngineAnswersForANullObject) {
    m_main.reset();
    ASSERT_EQ(CMainWindowLink::s_pMainWindow, nullptr);
    auto [silent, withMessage] = RunBoth(m_open, "");
    EXPECT_FALSE(silent.result);
    EXPECT_TRUE(silent.shown.empty());
    EXPECT_FALSE(withMessage.result);
    ExpectWarning(withMessage, "Please make sure your disk is " + m_open.left(1) + ":\\ .", nullptr);
}

TEST_F(CardPassword, MessagesFollowTheUiLanguage) {
    SetCurrentLanguageID(0x0407);  // German
    const QString missing = MissingDrive();
    auto [silent, withMessage] = RunBoth(missing, "");
    EXPECT_FALSE(withMessage.result);
    ExpectWarning(withMessage, "Bitte prüfen Sie, ob Ihr Datenträger " + missing.left(1) + ":\\ ist.",
                  &m_main->m_Widget);
    auto [silent2, wrong] = RunBoth(m_locked, "");
    ExpectWarning(wrong, UiText(321), &m_main->m_Widget);
    EXPECT_EQ(UiText(321), "Falsches Kennwort !!");
}

// Every code of the table, including those no card can be made to give here (-13 without
// root, and the unknown codes): the message a code gets, through the box the Msg test shows.
TEST_F(CardPassword, CodeTableGivesTheMessage) {
    struct Row {
        int code;
        unsigned id;
        QString text;
    } rows[] = {
        {0, 0, ""},
        {-4, 321, "Wrong password !!"},
        {-8, 332, "The card capacity can't be less than 2G !!"},
        {-13, 357, "No Privilege, Request Administrator Privilege!!!"},
        {-1, 314, "Please make sure your disk is E:\\ ."},
        {-99, 0, ""},
        {-5, 0, ""},
        {-2, 0, ""},
        {1, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(CardPasswordMessageId(r.code), r.id);
        EXPECT_EQ(CardPasswordMessageText(r.code, "E:\\"), r.text);
        QWidget* parent = nullptr;
        test_ui::ModalAnswer modal([&](QDialog* d) { parent = d->parentWidget(); });
        EXPECT_EQ(ShowCardPasswordMessage(r.code, "E:\\"), r.id != 0);
        Answer a{false, modal.Shown(), parent};
        if (r.id == 0)
            EXPECT_TRUE(a.shown.empty());
        else
            ExpectWarning(a, r.text, &m_main->m_Widget);
    }
}

// What the -13 check below expects, run as an ordinary user.
bool NoRightsAnswered(const QString& drive, QWidget* mainWidget) {
    const std::pair<Answer, Answer> both = RunBoth(drive, "pw");
    const Answer& silent = both.first;
    const Answer& withMessage = both.second;
    const int code = TestCardPassword(drive, "pw");
    if (code != -13) std::fprintf(stderr, "code %d\n", code);
    return code == -13 && !silent.result && silent.shown.empty() && !withMessage.result &&
           withMessage.shown.size() == 1 && withMessage.shown[0].icon == QMessageBox::Warning &&
           withMessage.shown[0].text == "No Privilege, Request Administrator Privilege!!!" &&
           withMessage.parent == mainWidget;
}

// Without the rights to open the card for writing, a real card gives -13 and message 357.
TEST_F(CardPassword, NoRightsGiveMessage357) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::FreshCopyDeathTests freshCopy;
    testutil::TempDir dir;
    const auto image = dir / "card.img";
    cardtest::MakeCard(image, cardtest::k8GiBSectors, {"--password", "pw"});
    cardtest::MakeReadOnlyForOthers(dir.path(), image);
    platform::ScopedCardImage registration(image);
    auto disk = platform::DefaultDriveCatalog()->DiskOfImage(image);
    ASSERT_TRUE(disk && !disk->volumes.empty());
    const QString drive = QString(QChar::fromLatin1(disk->volumes.front().letter)) + ":\\";
    EXPECT_EXIT(
        {
            if (!testutil::BecomeNobody()) _exit(2);
            _exit(NoRightsAnswered(drive, &m_main->m_Widget) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(CardPassword, ThePasswordNeverReachesTheTrace) {
    const QString password = QString::fromUtf8(kPassword);
    Cmd5Capi md5;
    const std::string digest = md5.Digest(kPassword);
    testutil::TraceCapture trace;
    platform::DebuggerOutput("trace capture works\n");
    for (const QString& drive : {m_open, m_locked, m_small, MissingDrive(), QString()}) {
        RunBoth(drive, password);
        TestCardPassword(drive, password);
    }
    // Also the password the card holds, right and wrong.
    RunBoth(m_locked, QString::fromUtf8("\xC3\xA4" "bc"));
    EXPECT_TRUE(trace.Contains("trace capture works"));
    EXPECT_FALSE(trace.Contains(kPassword));
    EXPECT_FALSE(trace.Contains("Zq7-Kennwort"));
    EXPECT_FALSE(trace.Contains("\xC3\xA4" "bc"));
    EXPECT_FALSE(trace.Contains(digest));
    for (const std::string& line : trace.Lines()) std::printf("trace: %s", line.c_str());
}

// With a plain card and a protected one, the source dialog's password field is for the card
// chosen (the start-up test stopped at the plain one, so the main window asks for none), and
// beside each letter the dialog shows which card it is.
TEST_F(CardPassword, TheSourceDialogsPasswordFieldFollowsTheCardChosen) {
    using Dlg = CSourcegetDlg;
    m_main->m_bAskPassword = 0;
    STRUCT_SOURCE source{};
    CSourcegetDlg dlg(&source, nullptr);
    dlg.show();
    auto* combo = qobject_cast<QComboBox*>(FindCtrl(&dlg, Dlg::kDriveCombo));
    auto* password = qobject_cast<QLineEdit*>(FindCtrl(&dlg, Dlg::kPasswordEdit));
    ASSERT_TRUE(combo && password);
    QLabel* described = DriveDescriptionLabel(combo);
    ASSERT_NE(described, nullptr);
    const struct {
        QString drive;
        bool enabled;
        QString description;
    } steps[] = {{m_locked, true, "locked.img, 8.6 GB"},
                 {m_open, false, "open.img, 8.6 GB"},
                 {m_small, false, "small.img, 2.1 GB"},  // too small to test: as the start-up left it
                 {m_locked, true, "locked.img, 8.6 GB"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.drive.toStdString());
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < combo->count() && combo->currentText() != s.drive; ++i) QTest::keyClick(combo, Qt::Key_Down);
        ASSERT_EQ(combo->currentText(), s.drive);
        EXPECT_EQ(password->isEnabled(), s.enabled);
        EXPECT_EQ(described->toolTip(), s.description);
    }
    QTest::mouseClick(password, Qt::LeftButton);
    QTest::keyClicks(password, "abc");
    EXPECT_EQ(password->text(), "abc");
    dlg.reject();
}

}  // namespace
}  // namespace cardpassword_test
