// The GPS panel of the real main window: what the user reads for each GPS record, the compass,
// the unit buttons, the texts painted over the window and its label in every language.

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGlyphRun>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextLayout>

#include <cmath>
#include <functional>
#include <limits>

#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/base/EngineMessages.h"
#include "engine/base/GpsData.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/ModalAnswer.h"
#include "ui/SkinBitmap.h"
#include "ui/ZTPLAYApp.h"
#include "ui/MainWindowRun.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/UiText.h"
#include "ui/lang/LangString.h"
#include "ui/lang/LanguageTable.h"

namespace gpspanel_test {
namespace {

constexpr COLORREF kOrange = 0x0080FF;
constexpr COLORREF kGrey = 0x404040;

// The real main window in a fresh program folder, with no card on the machine.
class GpsPanelTest : public test_ui::MainWindowFixture {
protected:
    void Run(const test_ui::MainWindowStep& whileOpen) {
        test_ui::ModalAnswer boxes;
        test_ui::RunMainWindow(whileOpen);
    }
};

_GpsValEntry Record(uint8_t valid, double lat, double lon, double speed, double direction = 0) {
    return _GpsValEntry{100, valid, lat, lon, speed, direction};
}

void Deliver(CZTPLAYDlg& dialog, const _GpsValEntry& r) {
    dialog.OnMessage(platform::Message{WM_ENGINE_GPS_FIX, 0, static_cast<intptr_t>(r.key), platform::MakePayload(r)});
}

// The panel shown afresh: the no-fix look.
void ShowAfresh(CZTPLAYDlg& dialog) {
    dialog.ShowGpsPanel(0);
    dialog.ShowGpsPanel(5);
}

TEST_F(GpsPanelTest, RecordsShowTheTextsColoursAndSatelliteOfTheirFix) {
    struct Case {
        const char* name;
        _GpsValEntry record;
        bool mph;
        const char* lon;
        const char* lat;
        const char* speed;
        COLORREF lonColour, latColour, speedColour;
        bool fixIcon;
    };
    const Case cases[] = {
        {"west and north, km/h", Record(1, 25.05, -121.5, 100), false, "-121.5000 W      ", "25.0500 N        ",
         "100.0                   ", kOrange, kOrange, kOrange, true},
        {"the same in mph", Record(1, 25.05, -121.5, 100), true, "-121.5000 W      ", "25.0500 N        ",
         "62.1                   ", kOrange, kOrange, kOrange, true},
        {"east and south", Record(1, -33.8688, 151.2093, 7.26), false, "151.2093 E      ", "-33.8688 S        ",
         "7.3                   ", kOrange, kOrange, kOrange, true},
        {"no fix: the values are not shown", Record(0, 25.05, -121.5, 100), false, "-", "-", "    -    ", kGrey,
         kGrey, kGrey, false},
        // The speed turns the fix look on, which colours all three texts.
        {"position 0 with speed 5", Record(1, 0, 0, 5), false, "-", "-", "5.0                   ", kOrange, kOrange,
         kOrange, true},
        {"all zero", Record(1, 0, 0, 0), false, "-", "-", "    -    ", kGrey, kGrey, kGrey, false},
    };
    Run([&](CZTPLAYDlg& dialog) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ShowAfresh(dialog);
            dialog.m_bMph = c.mph ? 1 : 0;
            Deliver(dialog, c.record);
            EXPECT_EQ(dialog.LonText().Text(), QString::fromLatin1(c.lon));
            EXPECT_EQ(dialog.LatText().Text(), QString::fromLatin1(c.lat));
            EXPECT_EQ(dialog.SpeedText().Text(), QString::fromLatin1(c.speed));
            EXPECT_EQ(dialog.LonText().Colour(), c.lonColour);
            EXPECT_EQ(dialog.LatText().Colour(), c.latColour);
            EXPECT_EQ(dialog.SpeedText().Colour(), c.speedColour);
            EXPECT_EQ(dialog.FixIcon()->isVisible(), c.fixIcon);
            EXPECT_EQ(dialog.NoFixIcon()->isVisible(), !c.fixIcon);
        }
        // A fix, then a record without one, then the fix again: the look follows.
        ShowAfresh(dialog);
        dialog.m_bMph = 0;
        Deliver(dialog, Record(1, 25.05, 121.5, 50));
        EXPECT_TRUE(dialog.FixIcon()->isVisible());
        Deliver(dialog, Record(0, 25.05, 121.5, 50));
        EXPECT_TRUE(dialog.NoFixIcon()->isVisible());
        EXPECT_EQ(dialog.SpeedText().Colour(), kGrey);
        Deliver(dialog, Record(1, 25.05, 121.5, 50));
        EXPECT_TRUE(dialog.FixIcon()->isVisible());
        EXPECT_EQ(dialog.LonText().Text(), QStringLiteral("121.5000 E      "));
    });
}

TEST_F(GpsPanelTest, TheCompassPointsToTheSectorOfTheDirection) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double direction;
        int bitmap;  // 248 N, 249 NE, 250 E, 251 SE, 252 S, 253 SW, 254 W, 255 NW
    } const cases[] = {{0, 248},   {10, 248},  {22.4, 248}, {22.5, 249}, {30, 249}, {90, 250},  {135, 251},
                       {180, 252}, {225, 253}, {270, 254},  {315, 255},  {337.4, 255}, {337.5, 248}, {359, 248},
                       {360, 248}, {-10, 248}, {-100, 254}, {725, 248},  {nan, 248}, {std::numeric_limits<double>::infinity(), 248}};
    Run([&](CZTPLAYDlg& dialog) {
        ShowAfresh(dialog);
        ASSERT_TRUE(dialog.HeadingIcon()->isVisible());
        // Before any record the compass points south.
        EXPECT_EQ(dialog.HeadingIcon()->pixmap().toImage(), QPixmap::fromImage(LoadBuiltInBitmap(252)).toImage());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.direction);
            // The heading is shown from records without a fix too.
            Deliver(dialog, Record(0, 0, 0, 0, c.direction));
            EXPECT_EQ(dialog.HeadingIcon()->pixmap().toImage(),
                      QPixmap::fromImage(LoadBuiltInBitmap(c.bitmap)).toImage());
        }
    });
}

TEST_F(GpsPanelTest, UnitButtonsConvertTheShownSpeedAtOnce) {
    Run([&](CZTPLAYDlg& dialog) {
        ShowAfresh(dialog);
        QWidget* kmh = FindCtrl(&dialog, ids::kSpeedUnitKmh);
        QWidget* mph = FindCtrl(&dialog, ids::kSpeedUnitMph);
        ASSERT_TRUE(kmh && mph);
        EXPECT_TRUE(kmh->isVisible());
        EXPECT_FALSE(mph->isVisible());
        EXPECT_EQ(kmh->pos(), QPoint(516, 19));
        EXPECT_EQ(mph->pos(), QPoint(516, 19));
        // Paused: no record follows the press, the figure shown changes with the unit.
        Deliver(dialog, Record(1, 25.05, 121.5, 100));
        QTest::mouseClick(kmh, Qt::LeftButton);  // its picture reads km/h: it switches to mph
        EXPECT_EQ(dialog.m_bMph, 1);
        EXPECT_FALSE(kmh->isVisible());
        EXPECT_TRUE(mph->isVisible());
        EXPECT_EQ(dialog.SpeedText().Text(), QStringLiteral("62.1                   "));
        Deliver(dialog, Record(1, 25.05, 121.5, 50));
        EXPECT_EQ(dialog.SpeedText().Text(), QStringLiteral("31.1                   "));
        dialog.OnSpeedMph();  // already in mph: nothing changes
        EXPECT_TRUE(mph->isVisible());
        EXPECT_EQ(dialog.SpeedText().Text(), QStringLiteral("31.1                   "));
        QTest::mouseClick(mph, Qt::LeftButton);
        EXPECT_EQ(dialog.m_bMph, 0);
        EXPECT_TRUE(kmh->isVisible());
        EXPECT_EQ(dialog.SpeedText().Text(), QStringLiteral("50.0                   "));
        dialog.OnSpeedKmh();  // already in km/h
        EXPECT_EQ(dialog.m_bMph, 0);
        EXPECT_TRUE(kmh->isVisible());
        EXPECT_FALSE(mph->isVisible());
        // Without a figure there is nothing to convert.
        Deliver(dialog, Record(0, 0, 0, 0));
        QTest::mouseClick(kmh, Qt::LeftButton);
        EXPECT_EQ(dialog.SpeedText().Text(), QStringLiteral("    -    "));
        QTest::mouseClick(mph, Qt::LeftButton);
        // Hidden, the panel hides both buttons and its texts and ignores the records' values.
        dialog.ShowGpsPanel(0);
        EXPECT_FALSE(kmh->isVisible());
        EXPECT_FALSE(mph->isVisible());
        EXPECT_FALSE(dialog.SpeedLabel()->isVisible());
        EXPECT_FALSE(dialog.LonText().IsVisible());
        Deliver(dialog, Record(1, 1.5, 2.5, 3));
        EXPECT_EQ(dialog.LonText().Text(), QStringLiteral("-"));
    });
}

TEST_F(GpsPanelTest, TextsArePaintedOverTheWindowWhileThePanelIsShown) {
    Run([&](CZTPLAYDlg& dialog) {
        ShowAfresh(dialog);
        Deliver(dialog, Record(1, 25.05, -121.5, 100));
        // Pixels of the orange text (edges of glyphs are blended into the black).
        const auto orangeIn = [&](const QRect& r) {
            const QImage shot = dialog.grab(r).toImage();
            int n = 0;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    if (const QColor c = shot.pixelColor(x, y);
                        c.red() > 160 && c.green() > 60 && c.green() < 150 && c.blue() < 60)
                        ++n;
            return n;
        };
        EXPECT_EQ(dialog.LonText().Rect(), QRect(246, 20, 70, 16));
        EXPECT_EQ(dialog.LatText().Rect(), QRect(326, 20, 70, 16));
        EXPECT_EQ(dialog.SpeedText().Rect(), QRect(466, 20, 70, 16));
        EXPECT_GT(orangeIn(dialog.LonText().Rect()), 0);
        EXPECT_GT(orangeIn(dialog.LatText().Rect()), 0);
        EXPECT_GT(orangeIn(dialog.SpeedText().Rect()), 0);
        EXPECT_EQ(dialog.SpeedLabel()->text(), QStringLiteral("Speed : "));
        dialog.ShowGpsPanel(0);
        EXPECT_EQ(orangeIn(dialog.LonText().Rect()), 0);
    });
}

// The columns of a widget's own painting that hold ink: first and last, -1 -1 for none.
static std::pair<int, int> InkColumns(QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    int first = -1, last = -1;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qAlpha(image.pixel(x, y)) > 0) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

// In every language, left to right and right to left, the speed label shows its whole text in
// the label's font, every glyph of it found, within its box and a space's width clear of the
// speed value's box beside it; the box itself stays clear of the latitude's and the value's.
TEST_F(GpsPanelTest, TheSpeedLabelShowsWholeAndClearOfItsValueInEveryLanguage) {
    Run([&](CZTPLAYDlg& dialog) {
        ShowAfresh(dialog);
        QLabel* label = dialog.SpeedLabel();
        ASSERT_TRUE(label->isVisible());
        for (const STRUCT_LANGUAGE& language : g_languageTable) {
            SCOPED_TRACE(language.name);
            SetCurrentLanguageID(language.langId);
            dialog.ReloadListTexts();
            const QRect box = label->geometry();
            EXPECT_LT(dialog.LatText().Rect().right(), box.left());
            EXPECT_LT(box.right(), dialog.SpeedText().GetLeft());
            const QString text = UiText(339);
            ASSERT_FALSE(text.trimmed().isEmpty());
            EXPECT_EQ(label->text(), text);
            const QFontMetrics fm(label->font());
            EXPECT_LE(fm.horizontalAdvance(text.trimmed()), box.width()) << fm.horizontalAdvance(text.trimmed());

            QTextLayout layout(text, label->font());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            for (const QGlyphRun& run : layout.glyphRuns())
                for (quint32 glyph : run.glyphIndexes()) EXPECT_NE(glyph, 0u) << "a glyph the fonts lack";

            const auto [first, last] = InkColumns(label);
            ASSERT_GE(first, 0) << "nothing drawn";
            EXPECT_LT(box.left() + last + fm.horizontalAdvance(QLatin1Char(' ')), dialog.SpeedText().GetLeft())
                << "ink from " << first << " to " << last << " of " << box.width();
        }
        SetCurrentLanguageID(kLangIdEnglishUS);
    });
}

}  // namespace
}  // namespace gpspanel_test
