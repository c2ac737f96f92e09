// Dialogs laid out from their layouts at 96 dpi: font sizes, dialog and control geometry
// independent of the desktop's dots per inch, the stop at a missing control, and the About box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QSaveFile>
#include <QScreen>

#include "common/QtApp.h"
#include "ui/AboutDlg.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/DialogScaler.h"
#include "ui/UiText.h"

namespace {

// Every test runs on a desktop of 144 dpi, which the scaler must ignore.
QApplication& HighDpiApp() {
    static const QByteArray config = [] {
        // Each test case is a process of its own and the cases run side by side: the file is
        // replaced whole, so no process reads it half written (the platform plugin aborts on a
        // config file it cannot parse).
        const QString path = QStringLiteral(KIV_BINARY_DIR "/offscreen-144dpi.json");
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,
                      "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.commit();
        }
        return "offscreen:configfile=" + path.toUtf8();
    }();
    if (!qApp) {
        qputenv("QT_QPA_PLATFORM", config);
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");  // the 144 dpi reach the fonts as they are
    }
    return testing_qt::App();
}

DialogTemplate NinePointTemplate() {
    auto t = ParseDialogTemplate(R"({
        "id": 4242, "width": 200, "height": 100,
        "font": {"size": 9, "weight": 400, "face": "MS Sans Serif"},
        "items": [
            {"id": 10, "kind": "static", "x": 7, "y": 7, "width": 100, "height": 8, "text": "Drive"},
            {"id": 11, "kind": "edit", "x": 7, "y": 20, "width": 120, "height": 14},
            {"id": 1, "kind": "defbutton", "x": 143, "y": 79, "width": 50, "height": 14, "text": "OK"}
        ]})");
    EXPECT_TRUE(t.has_value());
    return *t;
}

int Scale(int units, int base, double factor) { return static_cast<int>(units * base * factor + 0.5); }

}  // namespace

TEST(DialogScaler, NinePointsAtNinetySixDpiGiveTwelveAndThirteenPixelFonts) {
    HighDpiApp();
    ASSERT_NEAR(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 144, 1);
    QFont pointSized("Liberation Sans", 9);
    ASSERT_EQ(QFontInfo(pointSized).pixelSize(), 18) << "this desktop scales point sizes";
    const DialogTemplate t = NinePointTemplate();
    QWidget dialog;
    CreateTemplateControls(&dialog, t);
    DialogScaler scaler;
    ASSERT_TRUE(scaler.Attach(&dialog, t, 96.0));
    EXPECT_EQ(scaler.DialogFont().pixelSize(), 12);
    EXPECT_EQ(dialog.font().pixelSize(), 12);
    EXPECT_EQ(scaler.DialogFont().family(), "Liberation Sans");
    EXPECT_EQ(scaler.PlacedCount(), 3);

    // base units of a 12-pixel Liberation Sans, whatever the desktop's resolution
    QFont twelve("Liberation Sans");
    twelve.setPixelSize(12);
    const QFontMetrics fm(twelve);
    const int baseX = (fm.horizontalAdvance("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") / 26 + 1) / 2;
    const int baseY = fm.height();
    EXPECT_EQ(dialog.size(), QSize(Scale(200, baseX, 0.25), Scale(100, baseY, 0.125)));
    for (const auto& item : t.items) {
        SCOPED_TRACE(item.id);
        QWidget* w = FindCtrl(&dialog, item.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->font().pixelSize(), 13);
        EXPECT_EQ(w->geometry(), QRect(Scale(item.x, baseX, 0.25), Scale(item.y, baseY, 0.125),
                                       Scale(item.width, baseX, 0.25), Scale(item.height, baseY, 0.125)));
    }

    scaler.Restore();
    EXPECT_NE(dialog.font().pixelSize(), 12) << "the dialog gets its own font back";
    EXPECT_EQ(FindCtrl(&dialog, 11)->font().pixelSize(), 13) << "controls keep theirs";
}

TEST(DialogScaler, AMissingControlEndsTheReLayoutThere) {
    HighDpiApp();
    DialogTemplate t = NinePointTemplate();
    QWidget dialog;
    CreateTemplateControls(&dialog, t);
    delete FindCtrl(&dialog, 11);
    QWidget* ok = FindCtrl(&dialog, 1);
    ok->setGeometry(1, 2, 3, 4);
    DialogScaler scaler;
    scaler.Attach(&dialog, t, 96.0);
    EXPECT_EQ(scaler.PlacedCount(), 1);
    EXPECT_EQ(ok->geometry(), QRect(1, 2, 3, 4)) << "later controls keep their place";
}

TEST(DialogScaler, FontRulesAndUnknownLayouts) {
    HighDpiApp();
    struct Case {
        const char* font;
        int dialogPixels;
    } cases[] = {
        {R"("font": {"size": 9, "face": "Arial"},)", 12},
        {R"("font": {"size": -9, "face": "Arial"},)", 12},   // a negative size counts by its value
        {R"("font": {"size": 8, "face": "MS Sans Serif"},)", 11},
        {"", 11},                                            // no font: 8 points
        {R"("font": {"size": 12, "face": "Arial"},)", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font);
        auto t = ParseDialogTemplate(QByteArray("{\"id\": 1, \"width\": 10, \"height\": 10, ") + c.font +
                                     "\"items\": []}");
        ASSERT_TRUE(t.has_value());
        QWidget dialog;
        DialogScaler scaler;
        scaler.Attach(&dialog, *t, 96.0);
        EXPECT_EQ(scaler.DialogFont().pixelSize(), c.dialogPixels);
        EXPECT_EQ(scaler.ControlFont().pixelSize(), c.dialogPixels + 1);
        EXPECT_EQ(scaler.DialogFont().family(), "Liberation Sans");
    }
    QWidget dialog;
    DialogScaler scaler;
    EXPECT_FALSE(scaler.Attach(&dialog, 999, 96.0));
    EXPECT_FALSE(ParseDialogTemplate("{not json").has_value());
    EXPECT_TRUE(LoadDialogTemplate(102).has_value());
}

TEST(AboutBox, TitleWithoutAcceleratorAndItsTexts) {
    HighDpiApp();
    EXPECT_EQ(StripMenuAccelerator("&About KivPlayer"), "About KivPlayer");
    EXPECT_EQ(StripMenuAccelerator("Save && &Exit"), "Save & Exit");
    CAboutDlg about;
    EXPECT_FALSE(about.windowTitle().contains('&'));
    EXPECT_EQ(about.windowTitle(), StripMenuAccelerator(UiText(411)));
    EXPECT_TRUE(FindCtrl(&about, ids::kAboutLink)->isHidden());
    EXPECT_TRUE(FindCtrl(&about, ids::kAboutBitmap)->isHidden());
    EXPECT_EQ(qobject_cast<QLabel*>(FindCtrl(&about, ids::kAboutVersion))->text(), CAboutDlg::VersionLine());
    EXPECT_EQ(qobject_cast<QLabel*>(FindCtrl(&about, ids::kAboutRelease))->text(), CAboutDlg::ReleaseLine());
    auto* ok = qobject_cast<QAbstractButton*>(FindCtrl(&about, ids::kOk));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), UiText(128));
    EXPECT_EQ(ok->font().pixelSize(), 13);
    ok->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
}
