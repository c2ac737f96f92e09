#include <gtest/gtest.h>

#include <QWidget>

#include "common/QtApp.h"
#include "ui/EngineMessageBox.h"
#include "ui/lang/LangString.h"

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
        SetCurrentLanguageID(c.language);
        const auto box = MakeEngineMessageBox(&owner, c.id);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
        EXPECT_EQ(box->parentWidget(), &owner);
        EXPECT_EQ(box->text().toStdString(), c.text);
    }
    SetCurrentLanguageID(1033);
}

}  // namespace
