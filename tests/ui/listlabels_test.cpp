// The recording list's labels in each of the 13 languages, at the screen sizes of a laptop
// (1366x768) and a small screen (1280x720): the ID column takes the width its labels need
// ("002 -Verrouillé") from the columns whose texts need less, so every text shows whole where
// the list's width can hold them all; where it cannot, a text is drawn cut with "…" and its
// tooltip holds it whole. The list is filled from a card with a locked and a damaged trip;
// what is drawn is caught from the list's own painting. Under Xvfb with a window manager, one
// screenshot per language and screen for people to look at.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTest>
#include <QThread>
#include <QToolTip>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/QtApp.h"
#include "storage/wdisksystem_cards.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/ListCellOption.h"
#include "ui/MainWindowRun.h"
#include "ui/ScreenShots.h"
#include "ui/ScreenSize.h"
#include "ui/UiSet.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"
#include "ui/lang/LanguageTable.h"

namespace listlabels_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLanguageTags[kLanguageCount] = {"ar", "zh-cn", "zh-tw", "cs", "en", "fr", "de",
                                                       "ja", "ko", "pt-br", "ru", "es", "tr"};
constexpr QChar kEllipsis(0x2026);

// A card whose list shows a plain trip, a locked one, another plain one and a damaged one.
fs::path LabelCard(const fs::path& dir) {
    const auto rec = [](int slot, const char* start) {
        return std::vector<std::string>{"--recording", std::to_string(slot) +
                                                           ":frames=10,fps=10,width=640,height=480,start=" + start};
    };
    std::vector<std::string> args;
    for (const auto& r : {rec(0, "24-5-17-8-0-0"), rec(1, "24-5-17-8-0-1"), rec(2, "24-5-17-8-5-0"),
                          rec(3, "24-5-17-8-9-0")})
        args.insert(args.end(), r.begin(), r.end());
    args.insert(args.end(), {"--locked", "1=2", "--damaged", "3"});
    const fs::path image = dir / "labels.img";
    if (cardtest::MakeCard(image, cardtest::k8GiBSectors, args).isNull()) return {};
    return image;
}

// A paint device that keeps every text drawn on it with the place it was drawn at.
class TextCatcher : public QPaintDevice {
public:
    struct Drawn {
        QString text;
        QPointF at;  // in the painted widget's coordinates
    };
    explicit TextCatcher(QSize size) : m_size(size), m_engine(this) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const std::vector<Drawn>& Texts() const { return m_texts; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
        case PdmDepth: return 32;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
        default: return 1;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(TextCatcher* owner) : QPaintEngine(AllFeatures), m_owner(owner) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& s) override {
            if (s.state() & DirtyTransform) m_transform = s.transform();
        }
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            m_owner->m_texts.push_back({item.text(), m_transform.map(p)});
        }
        Type type() const override { return User; }

    private:
        TextCatcher* m_owner;
        QTransform m_transform;
    };

    QSize m_size;
    mutable Engine m_engine;
    std::vector<Drawn> m_texts;
};

CColorListCtrl* ListOf(CZTPLAYDlg& d) { return dynamic_cast<CColorListCtrl*>(FindCtrl(&d, ids::kList)); }

// What the list draws in each cell, by row and column.
std::vector<std::vector<QString>> DrawnCells(CColorListCtrl* list) {
    QWidget* viewport = list->viewport();
    TextCatcher catcher(viewport->size());
    viewport->render(&catcher, QPoint(), QRegion(), QWidget::DrawChildren);
    std::vector<std::vector<QString>> cells(list->topLevelItemCount(), std::vector<QString>(5));
    for (const auto& t : catcher.Texts()) {
        const QModelIndex index = list->indexAt(t.at.toPoint() - QPoint(0, 2));
        if (!index.isValid()) continue;
        cells[index.row()][index.column()] += t.text;
    }
    return cells;
}

// The tooltip a pause of the pointer over a cell brings up; empty when the list shows none
// (a tooltip on its way out keeps its text a moment, so one of the test's own stands first).
QString TooltipAt(CColorListCtrl* list, int row, int column) {
    const QRect cell = list->visualRect(list->model()->index(row, column));
    const QPoint at = cell.center();
    const QString before = QStringLiteral("no tooltip of the list");
    QToolTip::showText(list->viewport()->mapToGlobal(at), before);
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(list->viewport(), &help);
    return QToolTip::isVisible() && QToolTip::text() != before ? QToolTip::text() : QString();
}

// The width a column needs to show its title and each of its texts whole, measured with the
// list's own font: the widest text, with the style's margins on both sides and what the style
// puts left of it (the check box, the image).
int ColumnNeed(CColorListCtrl* list, int column) {
    const test_ui::CellOption option;
    const QFontMetrics fm(list->font());
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    int need = list->header()->sectionSizeHint(column);
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        const QString text = list->topLevelItem(r)->text(column);
        if (text.isEmpty()) continue;
        const QModelIndex index = list->model()->index(r, column);
        const QStyleOptionViewItem o = option.Of(list, index);
        const int left = list->style()->subElementRect(QStyle::SE_ItemViewItemText, &o, list).left() - o.rect.left();
        need = std::max(need, left + 2 * margin + fm.horizontalAdvance(text));
    }
    return need;
}

class ListLabelsTest : public test_ui::MainWindowFixture {
protected:
    void TearDown() override {
        SetScreenSizeFunction({});
        test_ui::MainWindowFixture::TearDown();
    }
};

// At both screen sizes, in every language, and with the list squeezed narrower than its texts
// need: the columns fill the width in view without a horizontal scroll bar; where that width
// holds every text, each shows whole (the ID column's "Locked" and "Damaged" labels too) and no
// tooltip comes up; where it does not, only the ID column gives up room first, a cut text is
// its beginning with "…" within its column, and its tooltip holds it whole.
TEST_F(ListLabelsTest, TheIdColumnTakesTheRoomItsLabelsNeedAndOnlyATooNarrowListCutsThem) {
    const fs::path image = LabelCard(m_dir.path());
    ASSERT_FALSE(image.empty());
    const struct {
        const char* name;
        QSize screen;
        int squeeze;  // pixels the list is made narrower than its texts need; 0 as laid out
    } sizes[] = {{"1366x768", {1366, 768}, 0}, {"1280x720", {1280, 720}, 0}, {"1280x720 squeezed", {1280, 720}, 40}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.name);
        SetScreenSizeFunction([screen = size.screen] { return screen; });
        g_uiSet = kBuiltInUiSet;
        cardtest::ImageCard card(image);
        test_ui::RunMainWindow([&](CZTPLAYDlg& d) {
            CColorListCtrl* list = ListOf(d);
            ASSERT_NE(list, nullptr);
            for (size_t l = 0; l < kLanguageCount; ++l) {
                SCOPED_TRACE(kLanguageTags[l]);
                SetCurrentLanguageID(g_languageTable[l].langId);
                d.ReloadListTexts();
                ASSERT_EQ(list->topLevelItemCount(), 4);
                ASSERT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("002") + UiText(174));
                ASSERT_EQ(list->topLevelItem(3)->text(0), QStringLiteral("004") + UiText(175));
                int needed = 0;
                for (int c = 0; c < 5; ++c) needed += ColumnNeed(list, c);
                if (size.squeeze) list->resize(needed - size.squeeze + list->width() - list->viewport()->width(), list->height());
                const auto columns = [list] {
                    int w = 0;
                    for (int c = 0; c < 5; ++c) w += list->columnWidth(c);
                    return w;
                };
                // The columns are fitted once the list has laid itself out.
                EXPECT_TRUE(testing_qt::ProcessUntil([&] {
                    return columns() <= list->viewport()->width() && !list->horizontalScrollBar()->isVisible();
                })) << columns() << " in " << list->viewport()->width();
                testing_qt::ProcessUntil([] { return false; }, 20);
                const bool holds = needed <= list->viewport()->width();
                const auto drawn = DrawnCells(list);
                const QFontMetrics fm(list->font());
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 5; ++c) {
                        const QString whole = list->topLevelItem(r)->text(c);
                        const QString shown = drawn[r][c];
                        const std::string where = "row " + std::to_string(r) + " column " + std::to_string(c) + " \"" +
                                                  whole.toStdString() + "\" drawn \"" + shown.toStdString() + "\" in " +
                                                  std::to_string(list->columnWidth(c));
                        const QRect cell = list->visualRect(list->model()->index(r, c));
                        EXPECT_LE(fm.horizontalAdvance(shown), cell.width()) << where;
                        if (shown == whole) {
                            EXPECT_EQ(TooltipAt(list, r, c), QString()) << where;
                            continue;
                        }
                        EXPECT_FALSE(holds) << where;
                        EXPECT_EQ(c, 0) << "the ID column gives up room first: " << where;
                        ASSERT_TRUE(shown.endsWith(kEllipsis)) << where;
                        EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << where;
                        EXPECT_EQ(TooltipAt(list, r, c), whole) << where;
                    }
                if (!holds) {
                    EXPECT_TRUE(drawn[1][0].endsWith(kEllipsis)) << drawn[1][0].toStdString();
                }
            }
            SetCurrentLanguageID(kLangIdEnglishUS);
        });
    }
}

// Under a real X server with openbox at 1366x768 and 1280x720: the window with the card's list
// in each language, the whole screen saved as list-<screen>-<language>.png.
TEST(ListLabelsShots, ListInEachLanguageAtTwoScreenSizes) {
    const char* const screens[] = {"1366x768", "1280x720"};
    if (!qEnvironmentVariableIsSet("KIV_UNDER_XVFB")) {
        if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty())
            GTEST_SKIP() << "xvfb-run or openbox missing";
        for (const char* screen : screens) {
            SCOPED_TRACE(screen);
            const std::string cmd =
                std::string("xvfb-run -a -s '-screen 0 ") + screen +
                "x24' sh -c 'openbox & sleep 1; env QT_QPA_PLATFORM=xcb KIV_UNDER_XVFB=1 KIV_SHOT_SCREEN=" + screen +
                " SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 /proc/" +
                std::to_string(getpid()) + "/exe --gtest_filter=ListLabelsShots.*; status=$?; kill %1; exit $status'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
            for (const char* tag : kLanguageTags)
                EXPECT_TRUE(QFile::exists(
                    test_ui::ShotDir() + QStringLiteral("/list-%1-%2.png").arg(QLatin1String(screen), QLatin1String(tag))));
        }
        return;
    }
    testing_qt::App();
    QDir().mkpath(test_ui::ShotDir());
    const QString screen = qEnvironmentVariable("KIV_SHOT_SCREEN");
    testutil::TempDir dir;
    platform::SetProgramFolderOverride(dir.path());
    const fs::path image = LabelCard(dir.path());
    ASSERT_FALSE(image.empty());
    g_uiSet = kBuiltInUiSet;
    {
        cardtest::ImageCard card(image);
        test_ui::RunMainWindow([&](CZTPLAYDlg& d) {
            CColorListCtrl* list = ListOf(d);
            ASSERT_NE(list, nullptr);
            for (size_t l = 0; l < kLanguageCount; ++l) {
                SetCurrentLanguageID(g_languageTable[l].langId);
                d.ReloadListTexts();
                d.SetGridDate();
                // The pointer rests on the locked row's label; a tooltip shows only for a cut text.
                const QRect cell = list->visualRect(list->model()->index(1, 0));
                QTest::mouseMove(list->viewport(), cell.center());
                QToolTip::hideText();
                const QPoint at = list->viewport()->mapToGlobal(cell.center());
                QHelpEvent help(QEvent::ToolTip, cell.center(), at);
                QCoreApplication::sendEvent(list->viewport(), &help);
                for (int i = 0; i < 40; ++i) {
                    QCoreApplication::processEvents();
                    QThread::msleep(10);
                }
                const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
                ASSERT_FALSE(shot.isNull());
                EXPECT_TRUE(shot.save(test_ui::ShotDir() +
                                      QStringLiteral("/list-%1-%2.png").arg(screen, QLatin1String(kLanguageTags[l]))));
            }
            SetCurrentLanguageID(kLangIdEnglishUS);
        });
    }
    platform::SetProgramFolderOverride({});
}

}  // namespace
}  // namespace listlabels_test
