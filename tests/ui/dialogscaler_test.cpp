// Dialogs laid out from their layouts at 96 dpi: font sizes, dialog and control geometry
// independent of the desktop's dots per inch, the stop at a missing control, and the About box.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryFile>
#include <QScreen>
#include <QSlider>

#include "common/QtApp.h"
#include "ui/AboutDlg.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/DialogScaler.h"
#include "ui/UiText.h"

namespace dialogscaler_test {
namespace {

// Every test runs on a desktop of 144 dpi, which the scaler must ignore.
QApplication& HighDpiApp() {
    // The lambda runs once per process, so every test in a process shares one config string. The
    // static QTemporaryFile keeps the file on disk until the process ends.
    static const QByteArray config = [] {
        // Each test case is a process of its own and the cases run side by side: each writes a
        // file of its own, kept until it ends, so none reads a file another is replacing (the
        // platform plugin aborts on a config file it cannot find or parse).
        static QTemporaryFile file(QDir::tempPath() + QStringLiteral("/offscreen-144dpi-XXXXXX.json"));
        if (file.open()) {
            // One 1920x1080 screen at 144 logical dpi, device pixel ratio 1.
            file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,
                      "logicalDpi": 144, "logicalBaseDpi": 96, "dpr": 1}]})");
            file.flush();
        }
        return "offscreen:configfile=" + file.fileName().toUtf8();
    }();
    // The platform is chosen when the application object is created, so these variables only
    // matter before the first App() call.
    if (!qApp) {
        qputenv("QT_QPA_PLATFORM", config);
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");  // the 144 dpi reach the fonts as they are
    }
    return testing_qt::App();
}

// A 200x100 dialog at 9 points with three items in the order 10, 11, 1. The test of the missing
// control relies on that order.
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

// This converts dialog units to pixels as units * base * factor, rounded half up. Horizontal units
// are a quarter of the base width and vertical units an eighth of the base height. If baseX were
// 6, width 200 would give 200 * 6 * 0.25 = 300 pixels.
int Scale(int units, int base, double factor) { return static_cast<int>(units * base * factor + 0.5); }

TEST(DialogScaler, NinePointsAtNinetySixDpiGiveTwelveAndThirteenPixelFonts) {
    HighDpiApp();
    ASSERT_NEAR(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 144, 1);
    QFont pointSized("Liberation Sans", 9);
    // 9 points at 144 dpi is 9 * 144 / 72 = 18 pixels. So the 12 expected below (9 * 96 / 72)
    // proves the scaler used 96 dpi and not the desktop's resolution.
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
    // The letter string's width divided by 26 is twice the average letter width. Adding 1 and
    // halving rounds that average to the nearest pixel.
    const int baseX = (fm.horizontalAdvance("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") / 26 + 1) / 2;
    const int baseY = fm.height();
    EXPECT_EQ(dialog.size(), QSize(Scale(200, baseX, 0.25), Scale(100, baseY, 0.125)));
    for (const auto& item : t.items) {
        SCOPED_TRACE(item.id);
        QWidget* w = FindCtrl(&dialog, item.id);
        ASSERT_NE(w, nullptr);
        // Controls get the control font, one pixel larger than the dialog font.
        EXPECT_EQ(w->font().pixelSize(), 13);
        EXPECT_EQ(w->geometry(), QRect(Scale(item.x, baseX, 0.25), Scale(item.y, baseY, 0.125),
                                       Scale(item.width, baseX, 0.25), Scale(item.height, baseY, 0.125)));
    }

    // Restore gives the dialog back only its own font, so the controls stay at 13 pixels.
    scaler.Restore();
    EXPECT_NE(dialog.font().pixelSize(), 12) << "the dialog gets its own font back";
    EXPECT_EQ(FindCtrl(&dialog, 11)->font().pixelSize(), 13) << "controls keep theirs";
}

TEST(DialogScaler, AMissingControlEndsTheReLayoutThere) {
    HighDpiApp();
    DialogTemplate t = NinePointTemplate();
    QWidget dialog;
    CreateTemplateControls(&dialog, t);
    // With control 11 gone, placement stops at it. Only control 10, placed before it, counts, and
    // the OK button after it is never moved.
    delete FindCtrl(&dialog, 11);
    QWidget* ok = FindCtrl(&dialog, 1);
    ok->setGeometry(1, 2, 3, 4);
    DialogScaler scaler;
    scaler.Attach(&dialog, t, 96.0);
    EXPECT_EQ(scaler.PlacedCount(), 1);
    EXPECT_EQ(ok->geometry(), QRect(1, 2, 3, 4)) << "later controls keep their place";
}

// Sizes convert as points * 96 / 72, rounded, so 8 points gives 10.67, which rounds to 11. A
// negative size counts by its absolute value, and both face names come out as Liberation Sans.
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
    // Attaching by a layout id that has no template fails.
    EXPECT_FALSE(scaler.Attach(&dialog, 999, 96.0));
    EXPECT_FALSE(ParseDialogTemplate("{not json").has_value());
    // Layout 102 is one that must load.
    EXPECT_TRUE(LoadDialogTemplate(102).has_value());
}

TEST(AboutBox, TitleWithoutAcceleratorAndItsTexts) {
    HighDpiApp();
    // A single '&' is dropped and "&&" becomes one '&'.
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
    // The OK button gets the 13-pixel control font, the same as template controls do.
    EXPECT_EQ(ok->font().pixelSize(), 13);
    ok->click();
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

// Each kind gets its widget class: group, radio, password, edit and slider. All six items are
// placed.
TEST(DialogTemplate, RadiosPasswordsGroupsAndSlidersAreMadeFromTheirKinds) {
    HighDpiApp();
    auto t = ParseDialogTemplate(R"({
        "id": 4243, "width": 200, "height": 100,
        "items": [
            {"id": 20, "kind": "group", "x": 2, "y": 2, "width": 190, "height": 60, "text": "Source"},
            {"id": 21, "kind": "radio", "x": 7, "y": 12, "width": 60, "height": 10, "text": "DISK"},
            {"id": 22, "kind": "radio", "x": 7, "y": 26, "width": 60, "height": 10, "text": "FILE"},
            {"id": 23, "kind": "password", "x": 70, "y": 12, "width": 80, "height": 14, "text": "secret"},
            {"id": 24, "kind": "edit", "x": 70, "y": 30, "width": 80, "height": 14},
            {"id": 25, "kind": "slider", "x": 7, "y": 70, "width": 180, "height": 14}
        ]})");
    ASSERT_TRUE(t.has_value());
    QWidget dialog;
    CreateTemplateControls(&dialog, *t);
    DialogScaler scaler;
    scaler.Attach(&dialog, *t, 96.0);
    EXPECT_EQ(scaler.PlacedCount(), 6);

    auto* group = qobject_cast<QGroupBox*>(FindCtrl(&dialog, 20));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->title(), "Source");
    // The radios lie inside the group's rectangle but stay children of the dialog itself.
    EXPECT_EQ(FindCtrl(&dialog, 21)->parentWidget(), &dialog) << "a group box frames, it does not hold";
    auto* disk = qobject_cast<QRadioButton*>(FindCtrl(&dialog, 21));
    auto* file = qobject_cast<QRadioButton*>(FindCtrl(&dialog, 22));
    ASSERT_TRUE(disk && file);
    // Checking the second radio must uncheck the first, because all radios of the dialog share one
    // exclusive group.
    disk->setChecked(true);
    file->setChecked(true);
    EXPECT_FALSE(disk->isChecked()) << "the radios of a dialog are one exclusive group";
    auto* password = qobject_cast<QLineEdit*>(FindCtrl(&dialog, 23));
    ASSERT_TRUE(password);
    // The "password" kind is a line edit with password echo that keeps its text. A plain edit
    // keeps normal echo.
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->text(), "secret");
    EXPECT_EQ(qobject_cast<QLineEdit*>(FindCtrl(&dialog, 24))->echoMode(), QLineEdit::Normal);
    auto* slider = qobject_cast<QSlider*>(FindCtrl(&dialog, 25));
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->orientation(), Qt::Horizontal);
}

// The source dialog's layout: every control placed, inside the dialog, none over another.
TEST(DialogTemplate, TheSourceDialogLayoutPlacesEveryControlApart) {
    HighDpiApp();
    // The source dialog's layout must produce 11 placed controls, and the dialog must hold exactly
    // 11 child widgets.
    const auto t = LoadDialogTemplate(210);
    ASSERT_TRUE(t.has_value());
    QWidget dialog;
    CreateTemplateControls(&dialog, *t);
    DialogScaler scaler;
    scaler.Attach(&dialog, *t, 96.0);
    EXPECT_EQ(scaler.PlacedCount(), 11);
    std::vector<QWidget*> controls;
    for (QObject* o : dialog.children())
        if (auto* w = qobject_cast<QWidget*>(o)) controls.push_back(w);
    ASSERT_EQ(controls.size(), 11u);
    // Each control must lie wholly inside the dialog, and no pair of controls may overlap.
    for (size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(GetCtrlId(controls[i]));
        EXPECT_TRUE(dialog.rect().contains(controls[i]->geometry()));
        for (size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry())) << GetCtrlId(controls[j]);
    }
}

}  // namespace
}  // namespace dialogscaler_test
