/*
 * Checks message boxes in two ways: boxes from MakeEngineMessageBox, and plain warning boxes. The
 * first test sets the current language, builds a box for each message id and compares its text,
 * Information icon, lone Ok button and parent; ids 0 and -9 give empty text. The second sets the
 * application display name, shows a box for each title and requires it to be wide enough for the
 * frame title. Each test restores the global language or display name it changed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWidget>

#include "common/QtApp.h"
#include "ui/EngineMessageBox.h"
#include "ui/SkinBitmap.h"
#include "ui/lang/LangString.h"

namespace enginemessagebox_test {
namespace {

struct Case {
    uint16_t language;
    intptr_t id;
    const char* text;
};

TEST(EngineMessageBox, TextOfTheIdInTheCurrentLanguageWithTheInformationIcon) {
    testing_qt::App();
    QWidget owner;
    const Case cases[] = {
        {1033, 353, "Make sure the disk capacity is adequate !!"},
        {1033, 328, "Please make sure your SD Card is UNLocked !!"},
        {1031, 353, "Stellen Sie sicher, dass genügend Speicherplatz vorhanden ist !!"},
        {1033, 0, ""},
        {1033, -9, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The language is global state, so each case sets it before its box is built.
        SetCurrentLanguageID(c.language);
        const auto box = MakeEngineMessageBox(&owner, c.id);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->parentWidget(), &owner);
        EXPECT_EQ(box->text().toStdString(), c.text);
    }
    // Resets the language to 1033 so that later tests start from it.
    SetCurrentLanguageID(1033);
}

// The window manager writes "title — program" above a box: the box is at least that wide and
// has room for the frame's buttons beside it, so nothing of the title is cut.
TEST(MessageBoxTitle, EachBoxIsWideEnoughForItsTitleAndTheFramesButtons) {
    testing_qt::App();
    InitUiFoundation();
    // The display name is process-wide, so it is saved here and restored at the end.
    const QString before = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("KivPlayer"));
    const struct {
        const char* title;
        const char* text;
        const char* frameTitle;
    } cases[] = {
        {"Warning", "Disk not formatted !!", "Warning \u2014 KivPlayer"},
        {"KivPlayer", "OK", "KivPlayer"},
        {"", "!", "KivPlayer"},
        {"\u8b66\u544a", "!", "\u8b66\u544a \u2014 KivPlayer"},
    };
    QWidget owner;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameTitle);
        QMessageBox box(QMessageBox::Warning, QString::fromUtf8(c.title), QString::fromUtf8(c.text), QMessageBox::Ok,
                        &owner);
        box.show();
        // Lets the shown box lay itself out before its width is read.
        QCoreApplication::processEvents();
        QFont bold = box.font();
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(QString::fromUtf8(c.frameTitle));
        // The bold advance stands in for the frame's title width, and 100 pixels leave room for
        // the frame's buttons.
        EXPECT_GE(box.width(), title + 100) << box.width();
        box.hide();
    }
    QGuiApplication::setApplicationDisplayName(before);
}

}  // namespace
}  // namespace enginemessagebox_test
