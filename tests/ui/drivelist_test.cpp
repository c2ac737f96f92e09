// The drive lists of the ToolBox and the source dialog, open, with a card whose image is
// "card_2g.img": each row is taller than the font's height, and the highlighted row draws the
// underscore whole, above the row's edge. Under Xvfb with a window manager, screenshots of the
// open lists for people to look at.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "storage/wdisksystem_cards.h"
#include "ui/CtrlId.h"
#include "ui/FormatDlg.h"
#include "ui/ScreenShots.h"
#include "ui/SourcegetDlg.h"
#include "ui/ToolBoxCard.h"

namespace drivelist_test {
namespace {

constexpr char kCardName[] = "card_2g.img";

// The two dialogs with a drive list, each opened on the test's card.
struct DriveListDialog {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> open;
    int comboId;
};
const DriveListDialog kDialogs[] = {
    {"toolbox", [] { return std::unique_ptr<QWidget>(new CFormatDlg); }, CFormatDlg::kDriveCombo},
    {"source", [] {
         static STRUCT_SOURCE source{};
         return std::unique_ptr<QWidget>(new CSourcegetDlg(&source, nullptr));
     }, CSourcegetDlg::kDriveCombo},
};

// The list opened, its first row (the card) highlighted.
QAbstractItemView* OpenList(QWidget& dialog, int comboId) {
    auto* combo = qobject_cast<QComboBox*>(FindCtrl(&dialog, comboId));
    if (!combo || combo->count() < 1) return nullptr;
    combo->setCurrentIndex(0);
    combo->showPopup();
    testing_qt::ProcessUntil([&] { return combo->view()->isVisible(); });
    return combo->view();
}

bool Ink(QRgb p, QRgb background) {
    return std::abs(qRed(p) - qRed(background)) + std::abs(qGreen(p) - qGreen(background)) +
               std::abs(qBlue(p) - qBlue(background)) > 120;
}

class DriveListRows : public test_ui::ToolBoxCardTest {};

TEST_F(DriveListRows, RowsAreTallerThanTheFontAndTheUnderscoreShowsWhole) {
    cardtest::MakeCard(m_Dir / kCardName, 0x420000, {"--recording", "0"});
    platform::ScopedCardImage card(m_Dir / kCardName);
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    for (const DriveListDialog& d : kDialogs) {
        SCOPED_TRACE(d.name);
        std::unique_ptr<QWidget> dialog = d.open();
        dialog->show();
        QAbstractItemView* view = OpenList(*dialog, d.comboId);
        ASSERT_NE(view, nullptr);
        const QModelIndex row = view->model()->index(0, 0);
        const QFontMetrics fm(view->font());
        const QRect rect = view->visualRect(row);
        EXPECT_GE(rect.height(), fm.ascent() + fm.descent() + fm.leading() + 2) << "font height " << fm.height();

        // The row as drawn: "D:\   card_2g.img, 2.2 GB" on the highlight.
        const QImage image = view->viewport()->grab(rect).toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        const QRgb background = image.pixel(1, 1);
        int textLeft = -1;
        for (int x = 0; x < image.width() && textLeft < 0; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (Ink(image.pixel(x, y), background)) {
                    textLeft = x;
                    break;
                }
        ASSERT_GE(textLeft, 0) << "nothing drawn";
        const QString before = QStringLiteral("D:\\   card");
        ASSERT_TRUE(view->model()->data(row).toString().startsWith(QStringLiteral("D:\\")));
        // The underscore's columns, less a pixel at each side for the letters' bearings.
        const int x0 = textLeft + fm.horizontalAdvance(before) + 1;
        const int x1 = textLeft + fm.horizontalAdvance(before + QLatin1Char('_')) - 2;
        int lowest = -1;
        for (int x = x0; x <= x1; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (Ink(image.pixel(x, y), background)) lowest = std::max(lowest, y);
        EXPECT_GE(lowest, 0) << "no underscore drawn";
        EXPECT_LT(lowest, image.height() - 1) << "the underscore is cut at the row's edge";
        view->hide();
    }
}

// Under a real X server with openbox at 1366x768: the ToolBox's and the source dialog's drive
// list open on the card, its row highlighted, with the row enlarged six times beside it.
TEST(DriveListShots, HighlightedRowAt1366x768) {
    if (!qEnvironmentVariableIsSet("KIV_UNDER_XVFB")) {
        if (QStandardPaths::findExecutable("xvfb-run").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty())
            GTEST_SKIP() << "xvfb-run or openbox missing";
        const std::string cmd =
            "xvfb-run -a -s '-screen 0 1366x768x24' sh -c 'openbox & sleep 1; env QT_QPA_PLATFORM=xcb "
            "KIV_UNDER_XVFB=1 ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0 /proc/" +
            std::to_string(getpid()) + "/exe --gtest_filter=DriveListShots.*; status=$?; kill %1; exit $status'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        for (const DriveListDialog& d : kDialogs)
            EXPECT_TRUE(QFile::exists(test_ui::ShotDir() + QStringLiteral("/drive-list-%1.png").arg(QLatin1String(d.name))));
        return;
    }
    testing_qt::App();
    QDir().mkpath(test_ui::ShotDir());
    testutil::TempDir dir;
    platform::SetProgramFolderOverride(dir.path());
    cardtest::MakeCard(dir / kCardName, 0x420000, {"--recording", "0"});
    {
        platform::ScopedCardImage card(dir / kCardName);
        platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
        for (const DriveListDialog& d : kDialogs) {
            std::unique_ptr<QWidget> dialog = d.open();
            dialog->move(60, 40);
            test_ui::GrabOnScreen(*dialog);
            QAbstractItemView* view = OpenList(*dialog, d.comboId);
            ASSERT_NE(view, nullptr);
            for (int i = 0; i < 30; ++i) {
                QCoreApplication::processEvents();
                QThread::msleep(10);
            }
            QScreen* screen = QGuiApplication::primaryScreen();
            const QImage shot = screen->grabWindow(0).toImage();
            const QRect row(view->viewport()->mapToGlobal(view->visualRect(view->model()->index(0, 0)).topLeft()),
                            view->visualRect(view->model()->index(0, 0)).size());
            const QImage zoom = shot.copy(row.adjusted(-2, -2, 2, 2));
            const QString name = QLatin1String(d.name);
            EXPECT_TRUE(shot.save(test_ui::ShotDir() + QStringLiteral("/drive-list-%1.png").arg(name)));
            EXPECT_TRUE(zoom.scaled(zoom.size() * 6).save(test_ui::ShotDir() + QStringLiteral("/drive-row-%1-x6.png").arg(name)));
            view->hide();
        }
    }
    platform::SetDefaultDriveCatalog(nullptr);
    platform::SetProgramFolderOverride({});
}

}  // namespace
}  // namespace drivelist_test
