// The whole program as its user meets it: the real main window on the real engine, the SDL
// sound driver and the display, driven through its own buttons, sliders, lists and dialogs
// from the first start to Escape. One road over a recorder card (an image registered as a
// removable disk), one over a folder of AVI files. Under Xvfb each road saves screenshots of
// its main steps in <build>/screenshots/.

#include <gtest/gtest.h>

#include "common/TestFiles.h"
#include "ui/JobsWindow.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/AviFixtures.h"
#include "common/FixtureTool.h"
#include "common/QtApp.h"
#include "common/TempDir.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/base/EngineMessages.h"
#include "engine/ZTSeams.h"
#include "engine/source/ZTCtrl.h"
#include "engine/exportjob_cards.h"
#include "storage/CardLayout.h"
#include "storage/wdisksystem_cards.h"
#include "ui/BitmapSlider.h"
#include "ui/ColorCStatic.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/FormatDlg.h"
#include "ui/GSensor.h"
#include "ui/GoogleMapDlg.h"
#include "ui/GoogleMapDlgWeb.h"
#include "ui/GridCtrl.h"
#include "ui/LocalMapTiles.h"
#include "ui/MainWindowRun.h"
#include "ui/ModalAnswer.h"
#include "ui/ScreenShots.h"
#include "ui/SourcegetDlg.h"
#include "ui/UiText.h"
#include "ui/VxSkinButton.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LanguageTable.h"

namespace road_test {
namespace {

namespace fs = std::filesystem;

constexpr int kGuardMs = 30000;
constexpr int kJobGuardMs = 90000;

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

bool Settle(const std::function<bool()>& done, int guardMs = kGuardMs) {
    return testing_qt::ProcessUntil(done, guardMs);
}

bool OnRealDisplay() { return qEnvironmentVariableIsSet("KIV_UNDER_XVFB") && QGuiApplication::platformName() == "xcb"; }

// What the user sees of the window and the engine behind it.
struct Window {
    CZTPLAYDlg& d;

    MediaPlayCtrl* Player() const { return static_cast<MediaPlayCtrl*>(d.m_pPlayer); }
    bool Playing() const { return KMRL_IsPlaying(Player()); }
    QWidget* Ctrl(int id) const { return FindCtrl(&d, id); }
    bool Enabled(int id) const { return Ctrl(id) && Ctrl(id)->isEnabled(); }
    CVxSkinButton* Button(int id) const { return dynamic_cast<CVxSkinButton*>(Ctrl(id)); }
    CBitmapSlider* Position() const { return dynamic_cast<CBitmapSlider*>(Ctrl(ids::kPositionSlider)); }
    CColorListCtrl* List() const { return dynamic_cast<CColorListCtrl*>(Ctrl(ids::kList)); }
    CGridCtrl* Grid() const { return dynamic_cast<CGridCtrl*>(Ctrl(ids::kGrid)); }
    CColorCStatic* Display() const { return dynamic_cast<CColorCStatic*>(Ctrl(ids::kDisplay0)); }
    std::shared_ptr<const platform::DisplayPicture> Picture() const { return Display()->Picture(); }
    uint64_t PictureSerial() const { return Picture() ? Picture()->serial : 0; }
    DSoundPlayer* Sound() const { return KMRL_CurrentCtrl()->Sound(); }

    // A press as the user makes it: on a button that is shown and enabled.
    void Press(int id) const {
        CVxSkinButton* b = Button(id);
        ASSERT_NE(b, nullptr) << id;
        ASSERT_TRUE(b->isVisible() && b->isEnabled()) << "button " << id;
        QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }
    // A click on the slider's channel: the thumb goes there and the frame there is shown.
    bool ClickSliderAt(int position) const {
        // A hand is slower than the queue: what the player posted before is handled first.
        QCoreApplication::processEvents();
        const uint64_t before = PictureSerial();
        QTest::mouseClick(Position(), Qt::LeftButton, {}, QPoint(Position()->PixelOfPosition(position), 5));
        return Settle([&] { return Position()->value() == position && PictureSerial() > before; });
    }
    QPoint RowPoint(int row) const { return List()->visualItemRect(List()->topLevelItem(row)).center(); }
    void ClickRow(int row) const { QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, RowPoint(row)); }
    void DoubleClickRow(int row) const {
        ClickRow(row);
        QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, RowPoint(row));
        QTest::mouseRelease(List()->viewport(), Qt::LeftButton, {}, RowPoint(row));
    }
    void Tick(std::initializer_list<int> rows) const {
        for (int r : rows) List()->topLevelItem(r)->setCheckState(0, Qt::Checked);
    }
    QStringList RowIds() const {
        QStringList out;
        for (int r = 0; r < List()->topLevelItemCount(); ++r) out << List()->topLevelItem(r)->text(0);
        return out;
    }
    QStringList GridIds() const {
        QStringList out;
        for (int r = 0; r < Grid()->rowCount(); ++r)
            if (Grid()->item(r, 0) && !Grid()->item(r, 0)->text().isEmpty()) out << Grid()->item(r, 0)->text();
        return out;
    }
    bool NewPicture() const {
        const uint64_t before = PictureSerial();
        return Settle([&] { return PictureSerial() > before; });
    }
    // The sound device plays: its cursor moves through the queued sound.
    bool SoundMoves() const {
        platform::SoundDevice* device = Sound()->Device();
        uint32_t from = 0, now = 0;
        if (!device->GetCurrentPosition(&from)) return false;
        return Settle([&] { return device->IsPlaying() && device->GetCurrentPosition(&now) && now != from; });
    }
    bool JobEnded() const { return Settle([&] { return !d.IsJobBusy(); }, kJobGuardMs); }

    // Why the G-sensor strip does not stand where the slider stands, or nothing when it does:
    // the sample it has reached is the one of the frame shown (the frame lies from that
    // sample's key to the next one's), and its marker is on the strip by the thumb's middle
    // (the strip's columns start at the slider's, its marker a few pixels to the right).
    std::string StripOffSlider() const {
        CGSensor* strip = d.GSensorWindow();
        const CGSensorModel& m = strip->Model();
        const auto& samples = m.DrawnSamples();
        const int i = m.CurrentIndex();
        const int frame = Position()->value();
        std::ostringstream why;
        if (m.DrawnCount() < 2 || i < 0 || i + 1 >= m.DrawnCount()) {
            why << m.DrawnCount() << " samples drawn, at sample " << i;
        } else if (samples[i].wKey > frame || frame > samples[i + 1].wKey) {
            why << "frame " << frame << ", sample " << i << " of frames " << samples[i].wKey << " to "
                << samples[i + 1].wKey;
        } else {
            const int thumb = strip->mapFromGlobal(Position()->mapToGlobal(QPoint(Position()->ThumbPixel(), 0))).x();
            if (std::abs(m.MarkerX() - thumb) > 12 || m.MarkerX() >= strip->width())
                why << "marker at " << m.MarkerX() << ", thumb at " << thumb << ", strip " << strip->width() << " wide";
        }
        return why.str();
    }
    // The strip follows the slider: at once while playing, where both move with each frame
    // shown; after a seek its position comes after the picture.
    testing::AssertionResult StripAtSlider() const {
        std::string why;
        if (Settle([&] { return (why = StripOffSlider()).empty(); })) return testing::AssertionSuccess();
        return testing::AssertionFailure() << why;
    }
    // The yellow marker is drawn in the strip's picture at its place.
    bool StripMarkerDrawn() const {
        CGSensor* strip = d.GSensorWindow();
        return Settle([&] {
            const QImage& drawn = strip->BackBuffer();
            const int x = strip->Model().MarkerX();
            if (x <= 20 || x >= drawn.width()) return false;
            const QColor c = drawn.pixelColor(x, 25);
            return c.red() > 240 && c.green() > 240 && c.blue() < 100;
        });
    }

    // Recording ready at its first frame: open, not playing, Play shown.
    void ExpectReady(int state, int files) const {
        EXPECT_EQ(d.m_nUIState, state);
        EXPECT_TRUE(KMRL_IsOpen(Player()));
        EXPECT_FALSE(Playing());
        EXPECT_EQ(d.m_bPaused, 1);
        EXPECT_EQ(d.m_nFileCount, files);
        EXPECT_EQ(Button(ids::kPlayPause)->SkinId(), ids::kBmpPlay);
        EXPECT_TRUE(Position()->isEnabled());
    }
    // Plays from where it stands until the slider reached `frame`; picture and sound move.
    void PlayTo(int frame) const {
        if (!Playing()) Press(ids::kPlayPause);
        ASSERT_TRUE(Playing());
        EXPECT_EQ(Button(ids::kPlayPause)->SkinId(), ids::kBmpPause);
        ASSERT_TRUE(Settle([&] { return Position()->value() >= frame; }))
            << "at " << Position()->value() << " of " << Position()->maximum() << ", recording "
            << KMRL_CurrentPlayer()->GetCurrentIndex() << (Playing() ? ", playing" : ", not playing");
    }

    // The screenshot of a step, under Xvfb only.
    void Shot(const char* name) const {
        if (!OnRealDisplay()) return;
        QDir().mkpath(test_ui::ShotDir());
        const QImage shot = test_ui::GrabOnScreen(d);
        EXPECT_FALSE(shot.isNull()) << name;
        EXPECT_TRUE(shot.save(test_ui::ShotDir() + "/" + name + ".png")) << name;
    }
};

// The user's answers to the dialogs and boxes the window shows: the folder picker gets
// `folder`, a save dialog `saveAs`, the source dialog `source` (a folder typed into its
// field), questions and notes OK.
struct Answers {
    fs::path folder;
    fs::path saveAs;
    fs::path source;
    void operator()(QDialog* shown) const {
        if (auto* dialog = dynamic_cast<CSourcegetDlg*>(shown)) {
            QTest::mouseClick(FindCtrl(dialog, CSourcegetDlg::kPathRadio), Qt::LeftButton);
            auto* edit = qobject_cast<QLineEdit*>(FindCtrl(dialog, CSourcegetDlg::kFolderEdit));
            ASSERT_NE(edit, nullptr);
            edit->clear();
            QTest::keyClicks(edit, Q(source) + "/");
            QTest::mouseClick(FindCtrl(dialog, CSourcegetDlg::kApply), Qt::LeftButton);
            return;
        }
        if (auto* picker = qobject_cast<QFileDialog*>(shown)) {
            if (picker->acceptMode() == QFileDialog::AcceptSave) {
                picker->setDirectory(Q(saveAs.parent_path()));
                picker->selectFile(Q(saveAs));
            } else {
                picker->setDirectory(Q(folder));
            }
            static_cast<QDialog*>(picker)->accept();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(shown)) {
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        }
    }
};

// A drop of local files on the window, as the window manager delivers it; whether it was taken.
bool DropFiles(CZTPLAYDlg& d, const std::vector<fs::path>& files) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const fs::path& f : files) urls << QUrl::fromLocalFile(Q(f));
    mime.setUrls(urls);
    const QPoint at = d.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

// A number at the start of a panel text ("50.9   ").
double Leading(const QString& text) { return text.trimmed().section(' ', 0, 0).toDouble(); }

// Both roads: a program folder without a settings file, English, only registered images for
// drives. Under Xvfb the road runs in a second copy of the program, which takes the shots.
class Road : public test_ui::MainWindowFixture {
protected:
    // False when the road ran in the copy under Xvfb and this copy has nothing more to do.
    bool RunsHere(const char* filter) {
        bool ran = false;
        return test_ui::UnderXvfb(filter, &ran) || !ran;
    }
    fs::path Ini() const { return m_dir.path() / "Default_Folder.ini"; }
    // A card holding `recordings`, as an image in the program's temporary folder; empty when
    // it could not be made.
    fs::path CopyOfCard(const std::vector<exporttest::Recording>& recordings) const {
        const fs::path made = exporttest::CachedRecordedCard(recordings);
        if (made.empty()) return {};
        const fs::path image = m_dir.path() / "card.img";
        cardtest::CopyImage(made, image);
        return image;
    }

    std::vector<fs::path> Files(const fs::path& folder, const std::string& ext) const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ext) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The card: trip 1 of two gapless recordings (10 s at 640x480, then 2 s), trip 2 of one
// locked recording, trip 3 of one more; 30 frames a second as the recorder films, one GPS
// record a second and G-sensor data in each.
std::vector<exporttest::Recording> CardRecordings() {
    auto rec = [](int slot, const char* seconds, const char* start) {
        return exporttest::Recording{slot, {"--seconds", seconds, "--fps", "30", "--size", "640x480", "--start", start}};
    };
    return {rec(0, "10", "24,5,17,8,0,0"), rec(1, "2", "24,5,17,8,0,10"), rec(2, "2", "24,5,17,8,2,0"),
            rec(3, "2", "24,5,17,8,4,0")};
}

constexpr int kFirstFrames = 300;
const uint64_t kLockMap = card::RootSectorAddress(cardtest::k8GiBRootAddress, card::kLockMapRootSector);

TEST_F(Road, CardFromFirstStartToExit) {
    if (!RunsHere("Road.CardFromFirstStartToExit")) return;
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path image = CopyOfCard(CardRecordings());
    ASSERT_FALSE(image.empty());
    // The recorder locked the third recording (the lock flags of entry 2 in the lock map).
    const uint8_t locked = 0x0A;
    cardtest::WriteBytes(image, kLockMap + 2 * 2 + 1, &locked, 1);
    const fs::path backup = m_dir.path() / "backup";
    fs::create_directories(backup);
    const fs::path snapshot = m_dir.path() / "snap.jpg";
    ASSERT_FALSE(fs::exists(Ini()));

    auto card = std::make_unique<cardtest::ImageCard>(image);
    SetMapNetCheck([](MapNet) { return false; });
    test_ui::ModalAnswer modal(Answers{backup, snapshot, backup});
    test_ui::RunMainWindow(
        [&](CZTPLAYDlg& dialog) {
            const Window w{dialog};
            // 1. The card was found at start-up: three trips listed, four recordings in the
            //    grid, the first one ready at its first frame with its picture shown.
            EXPECT_TRUE(modal.Shown().empty()) << modal.Texts().join(" | ").toStdString();
            EXPECT_EQ(dialog.m_cSourceKind, 'C');
            w.ExpectReady(3, 4);
            EXPECT_EQ(dialog.m_Drivers, QStringList{QStringLiteral("%1:\\").arg(card->Letter())});
            EXPECT_EQ(w.RowIds(), (QStringList{"001", "002" + UiText(174), "003"}));
            EXPECT_EQ(w.GridIds(), (QStringList{"G1-1", "G1-2", "G2-1", "G3-1"}));
            EXPECT_EQ(w.List()->topLevelItem(0)->text(2), "2024/05/17 08:00:00");
            EXPECT_EQ(w.List()->topLevelItem(0)->text(3), "00:00:12");
            // The offscreen platform has no screen for the display before the window comes
            // up, so the frame readied at start-up is neither drawn nor counted there; on a
            // real display it is.
            if (OnRealDisplay()) {
                ASSERT_TRUE(Settle([&] { return w.Position()->maximum() == kFirstFrames - 1 && w.Picture(); }));
                EXPECT_EQ(w.Picture()->pixels.Width(), w.Display()->width());
            }
            ASSERT_NE(dialog.GSensorWindow(), nullptr);
            EXPECT_TRUE(dialog.GSensorWindow()->isVisible());
            for (int id : {ids::kPlayPause, ids::kStop, ids::kFast, ids::kSlow, ids::kSnapshot, ids::kSave,
                           ids::kToolBox, ids::kOpen, ids::kDelete, ids::kUnlock, ids::kRotate, ids::kRepeat})
                EXPECT_TRUE(w.Enabled(id)) << id;
            w.Shot("e2e-card-1-opened");

            // 2. Play: the picture changes, the slider moves, sound reaches the driver and the
            //    GPS panel shows the fixes; then pause.
            // Repeat first, so that the first recording plays on in a loop however slow the
            // machine: a paused recording stays paused.
            w.Press(ids::kRepeat);
            EXPECT_EQ(dialog.m_bRepeat, 1);
            EXPECT_EQ(w.Button(ids::kRepeat)->SkinId(), ids::kBmpRepeatOn);
            EXPECT_TRUE(KMRL_CurrentPlayer()->IsRangeSet());
            EXPECT_FALSE(w.Playing());
            w.PlayTo(12);  // the first fix of its own comes at frame 30
            EXPECT_TRUE(w.NewPicture());
            EXPECT_TRUE(w.SoundMoves());
            // The G-sensor strip holds the first recording's samples, ten a second, and its
            // marker goes along with the slider's thumb.
            CGSensor* strip = dialog.GSensorWindow();
            EXPECT_EQ(strip->Model().DrawnCount(), 100);
            EXPECT_TRUE(w.StripAtSlider());
            const int markerAt = strip->Model().MarkerX();
            const int frameAt = w.Position()->value();
            // The GPS panel comes with the map button; the map itself needs the network, which
            // this machine is taken not to have.
            EXPECT_FALSE(dialog.SpeedLabel()->isVisible());
            modal.Clear();
            w.Press(ids::kMapButton);
            EXPECT_EQ(modal.Texts(), QStringList{UiText(329)});
            EXPECT_TRUE(dialog.SpeedLabel()->isVisible());
            ASSERT_TRUE(Settle([&] { return dialog.FixIcon()->isVisible(); }));
            EXPECT_TRUE(dialog.LatText().Text().startsWith("25.03")) << dialog.LatText().Text().toStdString();
            EXPECT_TRUE(dialog.LonText().Text().startsWith("121.55")) << dialog.LonText().Text().toStdString();
            EXPECT_TRUE(dialog.LonText().Text().contains(" E"));
            // 27.5 to 31.5 knots.
            const double kmh = Leading(dialog.SpeedText().Text());
            EXPECT_GE(kmh, 50.9);
            EXPECT_LE(kmh, 58.4);
            // The unit button shows the unit in use; the next fix is shown in the other one.
            w.Press(ids::kSpeedUnitKmh);
            EXPECT_EQ(dialog.m_bMph, 1);
            EXPECT_TRUE(w.Button(ids::kSpeedUnitMph)->isVisible());
            EXPECT_FALSE(w.Button(ids::kSpeedUnitKmh)->isVisible());
            EXPECT_TRUE(Settle([&] {
                const double mph = Leading(dialog.SpeedText().Text());
                return mph >= 31.6 && mph <= 36.3;
            })) << dialog.SpeedText().Text().toStdString();
            w.Shot("e2e-card-2-playing-mph");
            w.Press(ids::kSpeedUnitMph);
            EXPECT_EQ(dialog.m_bMph, 0);
            EXPECT_TRUE(Settle([&] { return Leading(dialog.SpeedText().Text()) > 50; }))
                << dialog.SpeedText().Text().toStdString();
            w.Press(ids::kPlayPause);
            EXPECT_FALSE(w.Playing());
            EXPECT_EQ(w.Button(ids::kPlayPause)->SkinId(), ids::kBmpPlay);
            EXPECT_EQ(dialog.m_bPaused, 1);
            QCoreApplication::processEvents();
            EXPECT_TRUE(w.StripAtSlider());
            // The marker went the way the thumb went: on a slow machine the looped recording
            // may have come round to its start again since.
            const int moved = w.Position()->value() - frameAt;
            if (moved == 0) EXPECT_EQ(strip->Model().MarkerX(), markerAt);
            else EXPECT_GT((strip->Model().MarkerX() - markerAt) * moved, 0) << "moved " << moved << " frames";

            // 3. A click on the slider's channel seeks there and stays paused; the G-sensor
            //    strip's marker and sample go there too, up to the last second of the
            //    recording (a seek shows the first frame of its second). The whole slider
            //    shows, none of it under the grid.
            EXPECT_FALSE(w.Position()->geometry().intersects(w.Grid()->geometry()));
            EXPECT_TRUE(w.ClickSliderAt(kFirstFrames - 30)) << w.Position()->value();
            EXPECT_TRUE(w.StripAtSlider());
            EXPECT_TRUE(w.StripMarkerDrawn());
            EXPECT_TRUE(w.ClickSliderAt(90)) << w.Position()->value();
            EXPECT_FALSE(w.Playing());
            EXPECT_TRUE(w.StripAtSlider());
            EXPECT_TRUE(w.StripMarkerDrawn());
            w.Shot("e2e-card-2-strip-at-90");

            // 4. Every speed: FAST up to 5x, SLOW down to 1/5x; the snapshot only at 1x.
            w.PlayTo(91);
            const int fastest[] = {5, 6, 7, 8, 8};
            for (int speed : fastest) {
                w.Press(ids::kFast);
                EXPECT_EQ(dialog.m_nSpeed, speed);
                EXPECT_EQ(static_cast<int>(KMRL_CurrentPlayer()->GetSpeed()), speed);
                EXPECT_FALSE(w.Enabled(ids::kSnapshot)) << speed;
            }
            for (int speed = 7; speed >= 0; --speed) {
                w.Press(ids::kSlow);
                EXPECT_EQ(dialog.m_nSpeed, speed);
                EXPECT_EQ(static_cast<int>(KMRL_CurrentPlayer()->GetSpeed()), speed);
                EXPECT_EQ(w.Enabled(ids::kSnapshot), speed == 4) << speed;
            }
            EXPECT_TRUE(w.NewPicture()) << "pictures go on at 1/5x";
            w.Shot("e2e-card-3-slowest");
            for (int speed = 1; speed <= 4; ++speed) w.Press(ids::kFast);
            EXPECT_EQ(dialog.m_nSpeed, 4);
            EXPECT_TRUE(w.Enabled(ids::kSnapshot));
            EXPECT_TRUE(w.NewPicture());

            // 5. Still the first recording, looped.
            EXPECT_EQ(KMRL_CurrentPlayer()->GetCurrentIndex(), 0u);
            w.Press(ids::kPlayPause);
            ASSERT_FALSE(w.Playing());

            // 6. The turn shows at once while paused: the same frame, other pixels.
            ASSERT_TRUE(Settle([&] { return w.Picture() != nullptr; }));
            const auto upright = w.Picture();
            w.Press(ids::kRotate);
            EXPECT_EQ(dialog.m_bRotate, 1);
            ASSERT_TRUE(Settle([&] { return w.Picture()->serial > upright->serial; }));
            const auto turned = w.Picture();
            ASSERT_EQ(turned->pixels.Width(), upright->pixels.Width());
            int differ = 0;
            for (int y = 0; y < upright->pixels.Height(); y += 9)
                for (int x = 0; x < upright->pixels.Width(); x += 9) differ += upright->pixels.Pixel(x, y) != turned->pixels.Pixel(x, y);
            EXPECT_GT(differ, 0);
            w.Shot("e2e-card-4-turned");
            w.Press(ids::kRotate);
            EXPECT_EQ(dialog.m_bRotate, 0);

            // 7. A snapshot of a frame past the first fix, with the car's position in its EXIF
            //    data.
            EXPECT_TRUE(w.ClickSliderAt(150)) << w.Position()->value();
            EXPECT_TRUE(w.StripAtSlider());
            modal.Clear();
            w.Press(ids::kSnapshot);
            EXPECT_EQ(modal.Shown().size(), 1u) << "the save dialog";
            ASSERT_TRUE(Settle([&] { return testutil::ReadText(snapshot).rfind("\xFF\xD8", 0) == 0; })) << snapshot;
            if (testutil::HaveProgram("exiftool")) {
                const auto tags = testutil::RunCommand(
                    {"exiftool", "-n", "-s", "-s", "-s", "-GPSLatitude", "-GPSLongitude", snapshot.string()});
                std::istringstream lines(tags.output);
                double lat = 0, lon = 0;
                lines >> lat >> lon;
                // A fix of the first recording, in whole seconds of arc: 25 degrees 2.12 to
                // 2.24 minutes north, 121 degrees 33.56 to 33.65 minutes east.
                EXPECT_NEAR(lat, 25.0363, 0.0012) << tags.output;
                EXPECT_NEAR(lon, 121.5601, 0.0009) << tags.output;
            }
            // Repeat off leaves the paused recording paused.
            w.Press(ids::kRepeat);
            EXPECT_EQ(dialog.m_bRepeat, 0);
            EXPECT_EQ(w.Button(ids::kRepeat)->SkinId(), ids::kBmpRepeatOff);
            EXPECT_FALSE(KMRL_CurrentPlayer()->IsRangeSet());
            EXPECT_FALSE(w.Playing());

            // 8. Two ticked trips saved: one AVI file each, whole for ffprobe and ffmpeg.
            modal.Clear();
            w.Tick({0, 2});
            w.Press(ids::kSave);
            ASSERT_TRUE(dialog.IsJobBusy()) << modal.Texts().join(" | ").toStdString();
            EXPECT_EQ(dialog.m_nUIState, 7);
            EXPECT_FALSE(w.Enabled(ids::kOpen));
            ASSERT_TRUE(w.JobEnded());
            EXPECT_EQ(dialog.m_nUIState, 3);
            EXPECT_TRUE(w.Enabled(ids::kOpen));
            const std::vector<fs::path> saved = Files(backup, ".avi");
            ASSERT_EQ(saved.size(), 2u);
            EXPECT_EQ(saved[0].filename().string().rfind("G2024-05-17-08-00-00", 0), 0u) << saved[0];
            EXPECT_EQ(saved[1].filename().string().rfind("G2024-05-17-08-04-00", 0), 0u) << saved[1];
            const int64_t savedFrames[] = {360, 60};
            for (size_t i = 0; i < saved.size(); ++i) {
                EXPECT_EQ(exporttest::DecodeComplaints(saved[i]), "") << saved[i];
                const exporttest::Probe p = exporttest::ProbeFile(saved[i]);
                EXPECT_EQ(p.video, "mjpeg");
                EXPECT_EQ(p.audio, "pcm_s16le");
                EXPECT_EQ(p.frames, savedFrames[i]) << saved[i];
            }
            w.Shot("e2e-card-5-saved");

            // 9. The first trip's route as KML.
            w.Tick({0});
            w.Press(ids::kKml);
            ASSERT_TRUE(dialog.IsJobBusy());
            ASSERT_TRUE(w.JobEnded());
            const std::vector<fs::path> kml = Files(backup, ".kml");
            ASSERT_EQ(kml.size(), 1u);
            EXPECT_NE(testutil::ReadText(kml[0]).find("121.5"), std::string::npos);
            if (testutil::HaveProgram("xmllint")) {
                EXPECT_EQ(testutil::RunCommand({"xmllint", "--noout", kml[0].string()}, true).exitCode, 0);
            }

            // 10. Unlock the locked trip: asked once; only the lock map changes on the card.
            const auto mapBefore = cardtest::ReadBytes(image, kLockMap, 512);
            const cardtest::Fingerprint before = cardtest::FingerprintOf(image);
            modal.Clear();
            w.Tick({1});
            w.Press(ids::kUnlock);
            EXPECT_EQ(modal.Texts(), QStringList{UiText(352)});
            ASSERT_TRUE(w.JobEnded());
            EXPECT_EQ(w.RowIds(), (QStringList{"001", "002", "003"}));
            const auto mapAfter = cardtest::ReadBytes(image, kLockMap, 512);
            EXPECT_EQ(mapAfter[2 * 2 + 1] & 0x0A, 0);
            std::vector<uint8_t> expected = mapBefore;
            expected[2 * 2 + 1] = mapAfter[2 * 2 + 1];
            EXPECT_EQ(mapAfter, expected) << "other entries of the lock map changed";
            cardtest::WriteBytes(image, kLockMap, mapBefore.data(), mapBefore.size());
            EXPECT_EQ(cardtest::FingerprintOf(image).hash, before.hash) << "more than the lock map changed";
            cardtest::WriteBytes(image, kLockMap, mapAfter.data(), mapAfter.size());

            // 11. Delete the last trip: asked once; the other recordings keep their bytes.
            std::vector<std::vector<uint8_t>> kept;
            for (int slot : {0, 1, 2}) kept.push_back(cardtest::ReadBytes(image, exporttest::SlotAt(slot), 65536));
            modal.Clear();
            w.Tick({2});
            w.Press(ids::kDelete);
            EXPECT_EQ(modal.Texts(), QStringList{UiText(351)});
            ASSERT_TRUE(w.JobEnded());
            EXPECT_EQ(w.RowIds(), (QStringList{"001", "002"}));
            EXPECT_EQ(w.GridIds(), (QStringList{"G1-1", "G1-2", "G2-1"}));
            for (int slot : {0, 1, 2})
                EXPECT_EQ(cardtest::ReadBytes(image, exporttest::SlotAt(slot), 65536), kept[slot]) << slot;

            // 12. The card pulled out while it plays: the window closes the source, says so by
            //     its empty list and a GPS panel without values, and takes the next source.
            w.DoubleClickRow(0);
            ASSERT_TRUE(Settle([&] { return w.Playing() && w.Position()->value() > 2; }));
            fs::remove(image);
            ASSERT_TRUE(Settle([&] { return dialog.m_nUIState == 2; })) << "the removal was not noticed";
            // What the stopped player had posted before is handled too.
            QCoreApplication::processEvents();
            EXPECT_FALSE(KMRL_IsOpen(w.Player()));
            EXPECT_EQ(w.List()->topLevelItemCount(), 0);
            EXPECT_TRUE(w.GridIds().isEmpty());
            EXPECT_FALSE(w.Position()->isEnabled());
            EXPECT_EQ(dialog.SpeedText().Text(), "    -    ") << "the panel shows no recording";
            EXPECT_TRUE(Settle([&] { return !w.Picture(); })) << "the pulled card's picture stays on show";
            EXPECT_TRUE(w.Enabled(ids::kOpen));
            EXPECT_FALSE(w.Enabled(ids::kPlayPause));
            w.Shot("e2e-card-6-pulled");

            // 13. The saved folder, opened from the source dialog, plays in the program.
            modal.Clear();
            w.Press(ids::kOpen);
            EXPECT_EQ(modal.Shown().size(), 1u) << modal.Texts().join(" | ").toStdString();
            EXPECT_EQ(dialog.m_cSourceKind, 'L');
            w.ExpectReady(10, 2);
            EXPECT_EQ(w.RowIds(), (QStringList{"001", "002"}));
            w.PlayTo(20);
            EXPECT_TRUE(w.NewPicture());
            w.Shot("e2e-card-7-saved-folder");
            w.Press(ids::kPlayPause);
            card.reset();
        },
        test_ui::ForgetJob);
    SetMapNetCheck({});
    // 14. Escape ended the program, and the settings file is written.
    EXPECT_EQ(testutil::ReadText(Ini()), "[GoogleMap]\r\nEnable=0\r\nSelect=0\r\n[GSensor]\r\nEnable=1\r\n[FolderPath]\r\nPath=" +
                                   backup.string() + "/\r\n[System]\r\nLanguageID=1033\r\n");
}

// A short trip, and a minute later a trip the recorder never finished (the power went in its
// third second, before the index was written).
std::vector<exporttest::Recording> TripThenCutShortTrip() {
    return {{0, {"--seconds", "1", "--fps", "10", "--size", "640x480", "--start", "24,5,18,9,0,0"}},
            {1, {"--damaged", "--per-second", "10,10,6", "--unfinished", "--fps", "10", "--size", "640x480", "--start",
                 "24,5,18,9,1,0"}}};
}

// A card with a damaged recording: repaired from the window, after which it plays; then both
// trips saved while the card is pulled out under the save: the program says so once, lets go
// of the card and plays the trip it saved whole.
TEST_F(Road, RepairThenTheCardPulledUnderASave) {
    if (!RunsHere("Road.RepairThenTheCardPulledUnderASave")) return;
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path image = CopyOfCard(TripThenCutShortTrip());
    ASSERT_FALSE(image.empty());
    const fs::path backup = m_dir.path() / "backup";
    fs::create_directories(backup);
    auto card = std::make_unique<cardtest::ImageCard>(image);
    SetMapNetCheck([](MapNet) { return false; });
    test_ui::ModalAnswer modal(Answers{backup, {}, backup});
    test_ui::RunMainWindow(
        [&](CZTPLAYDlg& dialog) {
            const Window w{dialog};
            // 1. The card at start-up: two trips, the second marked damaged.
            EXPECT_TRUE(modal.Shown().empty()) << modal.Texts().join(" | ").toStdString();
            w.ExpectReady(3, 2);
            EXPECT_EQ(w.RowIds(), (QStringList{"001", "002" + UiText(175)}));
            w.Shot("e2e-repair-1-damaged");

            // 2. The damaged trip ticked and repaired in place, with no backup folder asked for:
            //    said complete, the card read again, the trip whole.
            modal.Clear();
            w.Tick({1});
            w.Press(ids::kRepair);
            ASSERT_TRUE(dialog.IsJobBusy()) << modal.Texts().join(" | ").toStdString();
            ASSERT_TRUE(w.JobEnded());
            EXPECT_EQ(modal.Texts(), QStringList{UiText(336)});
            EXPECT_EQ(w.RowIds(), (QStringList{"001", "002"}));
            w.ExpectReady(3, 2);

            // 3. It plays: picture and sound.
            w.DoubleClickRow(1);
            ASSERT_TRUE(Settle([&] { return w.Playing() && KMRL_CurrentPlayer()->GetCurrentIndex() == 1; }));
            w.PlayTo(3);
            const uint64_t shown = w.PictureSerial();
            EXPECT_TRUE(w.SoundMoves());
            w.PlayTo(8);
            EXPECT_GT(w.PictureSerial(), shown);
            // The repair clears the recording's G-sensor and GPS areas: the strip draws no
            // samples, none of the other trip's either.
            EXPECT_EQ(dialog.GSensorWindow()->Model().DrawnCount(), 0);
            w.Shot("e2e-repair-2-plays");
            if (w.Playing()) w.Press(ids::kPlayPause);

            // 4. Both trips saved, and the card pulled out at the first second of the second
            //    trip, the first trip's file complete: on the job's own thread the card stops
            //    giving data and its node goes, as a card out of its reader does.
            auto seconds = std::make_shared<std::atomic<int>>(0);
            const auto watched = jobs_ui::WatchedTarget::Install(dialog, [seconds, image](const platform::Message& m) {
                if (m.message != WM_ENGINE_JOB_PROGRESS || ++*seconds != 2) return;
                ASSERT_EQ(::truncate(image.c_str(), 0), 0);
                fs::remove(image);
            });
            modal.Clear();
            w.Tick({0, 1});
            w.Press(ids::kSave);
            ASSERT_TRUE(dialog.IsJobBusy()) << modal.Texts().join(" | ").toStdString();
            ASSERT_TRUE(Settle([&] { return !dialog.IsJobBusy() && dialog.m_nUIState == 2 && !modal.Texts().isEmpty(); },
                               kJobGuardMs))
                << "state " << dialog.m_nUIState << ": " << modal.Texts().join(" | ").toStdString();
            QCoreApplication::processEvents();
            EXPECT_EQ(modal.Texts(), QStringList{UiText(328)});
            EXPECT_GE(seconds->load(), 2);
            EXPECT_FALSE(KMRL_IsOpen(w.Player()));
            EXPECT_EQ(w.List()->topLevelItemCount(), 0);
            EXPECT_TRUE(w.Enabled(ids::kOpen));
            for (int id : {ids::kSave, ids::kPlayPause, ids::kDelete, ids::kRepair})
                EXPECT_FALSE(w.Enabled(id)) << id;
            w.Shot("e2e-repair-3-pulled");

            // 5. The first trip's file is whole; opened from the source dialog, it plays.
            const std::vector<fs::path> saved = Files(backup, ".avi");
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].filename(), "G2024-05-18-09-00-00-0.avi");
            EXPECT_EQ(exporttest::DecodeComplaints(saved[0]), "");
            EXPECT_EQ(exporttest::ProbeFile(saved[0]).frames, 10);
            modal.Clear();
            w.Press(ids::kOpen);
            EXPECT_EQ(modal.Shown().size(), 1u) << modal.Texts().join(" | ").toStdString();
            EXPECT_EQ(dialog.m_cSourceKind, 'L');
            w.ExpectReady(10, 1);
            const uint64_t ready = w.PictureSerial();
            w.PlayTo(4);
            EXPECT_GT(w.PictureSerial(), ready);
            w.Shot("e2e-repair-4-saved-file");
            if (w.Playing()) w.Press(ids::kPlayPause);
        },
        test_ui::ForgetJob);
    SetMapNetCheck({});
    card.reset();
}

TEST_F(Road, AviFolderFromTheDialogAndByDropping) {
    if (!RunsHere("Road.AviFolderFromTheDialogAndByDropping")) return;
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path folder = m_dir.path() / "trip";
    fs::create_directories(folder);
    const char* starts[] = {"24,5,17,9,0,0", "24,5,17,9,0,3", "24,5,17,9,5,0"};
    for (int i = 0; i < 3; ++i) {
        const avifix::CachedFile f =
            avifix::CachedRecording(std::string("--seconds 3 --fps 10 --size 640x480 --start ") + starts[i]);
        ASSERT_FALSE(f.file.empty());
        fs::copy_file(f.file, folder / ("rec" + std::to_string(i) + ".avi"));
    }
    test_ui::ModalAnswer modal(Answers{{}, {}, folder});
    test_ui::RunMainWindow([&](CZTPLAYDlg& dialog) {
        const Window w{dialog};
        // No card: nothing open, the start state.
        EXPECT_EQ(dialog.m_nUIState, 0);
        EXPECT_EQ(w.List()->topLevelItemCount(), 0);
        EXPECT_TRUE(w.Enabled(ids::kOpen));

        // The folder from the source dialog: two trips (a gapless pair, then one more).
        w.Press(ids::kOpen);
        EXPECT_EQ(modal.Shown().size(), 1u) << modal.Texts().join(" | ").toStdString();
        EXPECT_EQ(dialog.m_cSourceKind, 'L');
        w.ExpectReady(10, 3);
        EXPECT_EQ(w.RowIds(), (QStringList{"001", "002"}));
        EXPECT_EQ(w.GridIds(), (QStringList{"G1-1", "G1-2", "G2-1"}));
        EXPECT_EQ(w.List()->topLevelItem(1)->text(2), "2024/05/17 09:05:00");
        // The card jobs stay off for files.
        EXPECT_FALSE(w.Enabled(ids::kDelete));
        w.PlayTo(5);
        EXPECT_TRUE(w.NewPicture());
        w.Shot("e2e-folder-1-dialog");

        // The second trip by a click and a double-click on its row.
        w.Press(ids::kPlayPause);
        w.ClickRow(1);
        EXPECT_FALSE(w.Playing());
        EXPECT_EQ(dialog.m_nCurEntry, 3);
        w.DoubleClickRow(1);
        EXPECT_TRUE(Settle([&] { return w.Playing(); }));
        // It plays to the end of the list: Play is shown again.
        EXPECT_TRUE(Settle([&] { return dialog.m_bPaused == 1; }));
        EXPECT_EQ(w.Button(ids::kPlayPause)->SkinId(), ids::kBmpPlay);

        // Two files dropped on the window replace the folder, in recording order.
        modal.Clear();
        ASSERT_TRUE(DropFiles(dialog, {folder / "rec2.avi", folder / "rec0.avi"}));
        EXPECT_TRUE(modal.Shown().empty()) << modal.Texts().join(" | ").toStdString();
        w.ExpectReady(10, 2);
        EXPECT_EQ(w.GridIds(), (QStringList{"G1-1", "G2-1"}));
        EXPECT_EQ(w.List()->topLevelItem(0)->text(2), "2024/05/17 09:00:00");
        w.PlayTo(3);
        EXPECT_TRUE(w.SoundMoves());
        w.Shot("e2e-folder-2-dropped");
        w.Press(ids::kStop);
        EXPECT_FALSE(w.Playing());
    });
    // A settings file after the first exit.
    EXPECT_NE(testutil::ReadText(Ini()).find("[System]\r\nLanguageID=1033\r\n"), std::string::npos);
}

// The card's owner at the ToolBox: what the user does in it (`toolbox`), the password typed
// into the source dialog when it asks for one, Yes to the ToolBox's questions and OK to notes.
struct CardOwner {
    std::function<void(CFormatDlg&)> toolbox;
    QString password;
    void operator()(QDialog* shown) const {
        if (auto* dialog = dynamic_cast<CFormatDlg*>(shown)) {
            if (toolbox) toolbox(*dialog);
            if (dialog->isVisible()) dialog->close();
            return;
        }
        if (auto* dialog = dynamic_cast<CSourcegetDlg*>(shown)) {
            auto* edit = qobject_cast<QLineEdit*>(FindCtrl(dialog, CSourcegetDlg::kPasswordEdit));
            ASSERT_NE(edit, nullptr);
            if (edit->isEnabled()) {
                QTest::mouseClick(edit, Qt::LeftButton);
                QTest::keyClicks(edit, password);
            }
            QTest::mouseClick(FindCtrl(dialog, CSourcegetDlg::kApply), Qt::LeftButton);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(shown)) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
            else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        }
    }
};

void TypeInto(QWidget* dialog, int id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(FindCtrl(dialog, id));
    ASSERT_NE(edit, nullptr) << id;
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, text);
}

// The captions of a window that do not fit their controls, as "text (needs/has)".
QStringList ClippedCaptions(QWidget& window) {
    QStringList out;
    auto check = [&](const QString& text, int needs, int has) {
        if (!text.isEmpty() && needs > has) out << QStringLiteral("%1 (%2/%3)").arg(text).arg(needs).arg(has);
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window)) continue;
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            check(b->text(), b->fontMetrics().horizontalAdvance(b->text()) + 6, b->width());
        } else if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && l->pixmap().isNull()) {
            check(l->text(), l->sizeHint().width(), l->width());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            check(g->title(), g->fontMetrics().horizontalAdvance(g->title()) + 16, g->width());
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox option;
            option.initFrom(c);
            option.editable = c->isEditable();
            const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, c);
            check(c->currentText(), c->fontMetrics().horizontalAdvance(c->currentText()), field.width());
        } else if (auto* a = qobject_cast<QAbstractButton*>(w); a && !dynamic_cast<CVxSkinButton*>(w)) {
            check(a->text(), a->sizeHint().width(), a->width());
        }
    }
    return out;
}

// A ToolBox of the real main window on a card: a password set there is asked for at the next
// open; the speed test; the program in each of its languages; and a format, after which the
// program has ended and at its next start finds the card empty.
TEST_F(Road, ToolBoxOnACard) {
    if (!RunsHere("Road.ToolBoxOnACard")) return;
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    const fs::path image = CopyOfCard(CardRecordings());
    ASSERT_FALSE(image.empty());
    auto card = std::make_unique<cardtest::ImageCard>(image);
    const QString drive = QStringLiteral("%1:\\").arg(QChar::fromLatin1(card->Letter()));
    const QString password = QStringLiteral("Road-7");
    CardOwner owner;
    test_ui::ModalAnswer modal(std::ref(owner));
    std::vector<QStringList> clipped;
    SetMapNetCheck([](MapNet) { return false; });
    test_ui::RunMainWindow(
        [&](CZTPLAYDlg& dialog) {
            const Window w{dialog};
            w.ExpectReady(3, 4);

            // 1. A password set in the ToolBox: the card takes it at once.
            modal.Clear();
            owner.toolbox = [&](CFormatDlg& toolbox) {
                EXPECT_EQ(qobject_cast<QComboBox*>(FindCtrl(&toolbox, CFormatDlg::kDriveCombo))->currentText(), drive);
                TypeInto(&toolbox, CFormatDlg::kNewPassword, password);
                TypeInto(&toolbox, CFormatDlg::kConfirmPassword, password);
                QTest::mouseClick(FindCtrl(&toolbox, CFormatDlg::kSetPassword), Qt::LeftButton);
            };
            w.Press(ids::kToolBox);
            EXPECT_EQ(modal.Texts(), QStringList{UiText(316)});
            EXPECT_EQ(TestCardPassword(drive, password), 0);
            EXPECT_NE(TestCardPassword(drive, ""), 0);

            // 2. The next open asks for it: without it the card stays shut, with it the
            //    recordings are back.
            modal.Clear();
            owner.password.clear();
            w.Press(ids::kOpen);
            EXPECT_EQ(modal.Texts(), QStringList{UiText(321)}) << modal.Texts().join(" | ").toStdString();
            EXPECT_FALSE(KMRL_IsOpen(w.Player()));
            EXPECT_EQ(w.List()->topLevelItemCount(), 0);
            modal.Clear();
            owner.password = password;
            w.Press(ids::kOpen);
            EXPECT_TRUE(modal.Texts().isEmpty()) << modal.Texts().join(" | ").toStdString();
            EXPECT_EQ(dialog.m_cSourceKind, 'C');
            w.ExpectReady(3, 4);
            EXPECT_EQ(w.GridIds(), (QStringList{"G1-1", "G1-2", "G2-1", "G3-1"}));
            w.PlayTo(5);
            w.Press(ids::kPlayPause);

            // 3. Each language from the ToolBox's list: the ToolBox and the main window turn at
            //    once; a screenshot of both.
            for (size_t i = 0; i < g_languageTable.size(); ++i) {
                const STRUCT_LANGUAGE& language = g_languageTable[i];
                SCOPED_TRACE(language.langId);
                const std::string tag = std::to_string(language.langId);
                owner.toolbox = [&](CFormatDlg& toolbox) {
                    auto* list = qobject_cast<QComboBox*>(FindCtrl(&toolbox, CFormatDlg::kLanguageList));
                    ASSERT_NE(list, nullptr);
                    list->setFocus();
                    QTest::keyClick(list, Qt::Key_Home);
                    for (int k = 0; k < list->count() && list->currentText() != QString::fromUtf8(language.name); ++k)
                        QTest::keyClick(list, Qt::Key_Down);
                    ASSERT_EQ(list->currentText(), QString::fromUtf8(language.name));
                    QTest::mouseClick(FindCtrl(&toolbox, CFormatDlg::kLanguageApply), Qt::LeftButton);
                    EXPECT_EQ(toolbox.windowTitle(), UiText(431));
                    QStringList bad = ClippedCaptions(toolbox);
                    if (OnRealDisplay()) {
                        QDir().mkpath(test_ui::ShotDir());
                        toolbox.move(dialog.geometry().topLeft() + QPoint(40, 40));
                        const QImage shot = test_ui::GrabOnScreen(toolbox);
                        EXPECT_TRUE(shot.save(test_ui::ShotDir() + "/e2e-toolbox-" + QString::fromStdString(tag) + ".png"));
                    }
                    for (QString& b : bad) b.prepend("ToolBox: ");
                    clipped.push_back(bad);
                };
                w.Press(ids::kToolBox);
                EXPECT_EQ(theApp.m_wLanguageID.load(), language.langId);
                EXPECT_EQ(w.Ctrl(ids::kToolBox)->toolTip(), UiText(114));
                QStringList bad = ClippedCaptions(dialog);
                for (QString& b : bad) b.prepend("main window: ");
                clipped.back() << bad;
                w.Shot(("e2e-main-" + tag).c_str());
            }
            for (size_t i = 0; i < clipped.size(); ++i)
                EXPECT_TRUE(clipped[i].isEmpty()) << g_languageTable[i].langId << ": "
                                                  << clipped[i].join(" | ").toStdString();
            owner.toolbox = [&](CFormatDlg& toolbox) {
                auto* list = qobject_cast<QComboBox*>(FindCtrl(&toolbox, CFormatDlg::kLanguageList));
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Home);
                for (int k = 0; k < list->count() && list->currentText() != "English"; ++k)
                    QTest::keyClick(list, Qt::Key_Down);
                QTest::mouseClick(FindCtrl(&toolbox, CFormatDlg::kLanguageApply), Qt::LeftButton);
            };
            w.Press(ids::kToolBox);
            EXPECT_EQ(theApp.m_wLanguageID.load(), kLangIdEnglishUS);

            // 4. The speed test: its figures in one box, the card's bytes as they were. The window
            //    keeps its card through it, as through a password change.
            const cardtest::Fingerprint before = cardtest::FingerprintOf(image);
            const int rows = w.List()->topLevelItemCount();
            modal.Clear();
            owner.toolbox = [&](CFormatDlg& toolbox) {
                QTest::mouseClick(FindCtrl(&toolbox, CFormatDlg::kSpeedTest), Qt::LeftButton);
                EXPECT_TRUE(Settle([&] { return !toolbox.IsWorkerRunning(); }, 300000));
            };
            w.Press(ids::kToolBox);
            ASSERT_EQ(modal.Texts().size(), 1u);
            EXPECT_TRUE(modal.Texts()[0].contains("kB/sec")) << modal.Texts()[0].toStdString();
            EXPECT_EQ(cardtest::FingerprintOf(image).hash, before.hash);
            EXPECT_TRUE(KMRL_IsOpen(w.Player()));
            EXPECT_GT(rows, 0);
            EXPECT_EQ(w.List()->topLevelItemCount(), rows);
            EXPECT_TRUE(w.Enabled(ids::kOpen));

            // 5. A format: asked once, said done, and the program ends with it.
            modal.Clear();
            owner.toolbox = [&](CFormatDlg& toolbox) {
                QTest::mouseClick(FindCtrl(&toolbox, CFormatDlg::kFormat), Qt::LeftButton);
                EXPECT_TRUE(Settle([&] { return !toolbox.isVisible(); }, kJobGuardMs));
            };
            w.Press(ids::kToolBox);
            // The question names the card below its own text: the image, and its size.
            ASSERT_EQ(modal.Texts().size(), 2u);
            EXPECT_TRUE(modal.Texts()[0].startsWith(UiText(308) + "\n" + QString::fromStdString(image.filename().string()) + ", "))
                << modal.Texts()[0].toStdString();
            EXPECT_EQ(modal.Texts()[1], UiText(306));
            EXPECT_TRUE(Settle([&] { return !dialog.isVisible(); })) << "the program goes on after the format";
        },
        test_ui::ForgetJob);
    EXPECT_EQ(testutil::ReadText(Ini()).find("LanguageID=1033"), testutil::ReadText(Ini()).find("LanguageID=")) << testutil::ReadText(Ini());

    // 6. The next start lists nothing, as an empty card at start-up does without a word; the
    //    card opened from the source dialog says it holds no recordings.
    modal.Clear();
    owner.toolbox = {};
    test_ui::RunMainWindow([&](CZTPLAYDlg& dialog) {
        const Window w{dialog};
        EXPECT_TRUE(modal.Texts().isEmpty()) << modal.Texts().join(" | ").toStdString();
        EXPECT_EQ(w.List()->topLevelItemCount(), 0);
        EXPECT_TRUE(w.GridIds().isEmpty());
        EXPECT_FALSE(w.Enabled(ids::kPlayPause));
        w.Press(ids::kOpen);
        EXPECT_EQ(modal.Texts(), QStringList{UiText(302)}) << modal.Texts().join(" | ").toStdString();
        EXPECT_EQ(w.List()->topLevelItemCount(), 0);
        EXPECT_FALSE(KMRL_IsOpen(w.Player()));
        EXPECT_FALSE(w.Enabled(ids::kPlayPause));
        EXPECT_TRUE(w.Enabled(ids::kOpen));
        w.Shot("e2e-toolbox-formatted");
    });
    SetMapNetCheck({});
    card.reset();
}

// The map page on tiles served on this machine: opened from its button on a card with GPS,
// it draws the whole track and moves the car along it as the recording plays; it floats and
// docks again, and the picture goes full screen and back.
TEST_F(Road, MapDrawsTheTrackAndFollowsTheCar) {
    if (!RunsHere("Road.MapDrawsTheTrackAndFollowsTheCar")) return;
    if (!testutil::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    test_ui::PrepareWebEngine();
    const fs::path image = CopyOfCard(CardRecordings());
    ASSERT_FALSE(image.empty());
    auto card = std::make_unique<cardtest::ImageCard>(image);
    test_ui::LocalTiles tiles;
    SetMapTilesForTests(tiles.Source());
    SetMapNetCheck([](MapNet) { return true; });
    test_ui::ModalAnswer modal(Answers{});
    test_ui::RunMainWindow([&](CZTPLAYDlg& dialog) {
        const Window w{dialog};
        w.ExpectReady(3, 4);
        w.Press(ids::kMapButton);
        EXPECT_TRUE(modal.Shown().empty()) << modal.Texts().join(" | ").toStdString();
        CGoogleMapDlg* map = dialog.MapWindow();
        ASSERT_NE(map, nullptr);
        EXPECT_TRUE(map->isVisible());
        ASSERT_TRUE(Settle([&] { return map->PageLoaded(); }));
        QWebEnginePage* page = map->Page();
        ASSERT_TRUE(test_ui::WaitJs(page, QStringLiteral("map !== null")));
        EXPECT_TRUE(Settle([&] { return tiles.Served() > 0; })) << "no tile was asked for";
        // Past the first fix of the first recording, the track and the car are on the map. The
        // car stands while the page is read: on a loaded machine the page may take longer
        // than the whole list takes to play.
        w.PlayTo(75);
        w.Press(ids::kPlayPause);
        ASSERT_FALSE(w.Playing());
        ASSERT_TRUE(test_ui::WaitJs(page, QStringLiteral("wholeLine !== null && wholeLine.getLatLngs().length > 5 "
                                                         "&& marker !== null")));
        const double firstLat = test_ui::Js(page, "marker.getLatLng().lat").toDouble();
        EXPECT_NEAR(firstLat, 25.036, 0.01);
        EXPECT_NEAR(test_ui::Js(page, "marker.getLatLng().lng").toDouble(), 121.56, 0.01);
        // It drives on with the picture.
        w.PlayTo(200);
        EXPECT_TRUE(test_ui::WaitJs(page, QStringLiteral("Math.abs(marker.getLatLng().lat - %1) > 1e-7")
                                              .arg(firstLat, 0, 'g', 17)));
        w.Press(ids::kPlayPause);
        if (OnRealDisplay()) {
            // The browser composes through OpenGL, which the X server's copy does not show: the
            // window draws itself for the picture.
            QDir().mkpath(test_ui::ShotDir());
            EXPECT_TRUE(map->grab().save(test_ui::ShotDir() + "/e2e-map-track.png"));
            w.Shot("e2e-map-main");
        }

        // A double-click on the map floats it in a window of its own; another docks it back in
        // its place.
        const QRect docked = map->geometry();
        EXPECT_FALSE(map->isWindow());
        auto doubleClickMap = [&] {
            QWidget* surface = map->View()->focusProxy();
            ASSERT_NE(surface, nullptr);
            QTest::mouseDClick(surface, Qt::LeftButton, {}, surface->rect().center());
        };
        doubleClickMap();
        ASSERT_TRUE(Settle([&] { return map->isWindow(); }));
        ASSERT_EQ(dialog.MapWindow(), map);
        EXPECT_TRUE(Settle([&] { return map->isVisible(); }));
        doubleClickMap();
        ASSERT_TRUE(Settle([&] { return !map->isWindow(); }));
        EXPECT_EQ(map->geometry(), docked);
        EXPECT_TRUE(map->isVisible());

        // Full screen by a double-click on the picture, back by Escape in it; the picture is
        // drawn again at each size.
        CColorCStatic* display = w.Display();
        ASSERT_NE(display, nullptr);
        const QRect inWindow = display->geometry();
        // Full screen, the display is a window of its own, outside the main window's children.
        auto drawnAt = [&](uint64_t after, int width) {
            return Settle([&] {
                const auto picture = display->Picture();
                return picture && picture->serial > after && picture->pixels.Width() == width;
            });
        };
        uint64_t before = w.PictureSerial();
        QTest::mouseDClick(display, Qt::LeftButton, {}, display->rect().center());
        EXPECT_EQ(dialog.m_bFullScreen, 1);
        EXPECT_TRUE(display->isWindow());
        EXPECT_EQ(display->size(), display->screen()->size());
        EXPECT_TRUE(drawnAt(before, display->width()));
        if (OnRealDisplay()) {
            QDir().mkpath(test_ui::ShotDir());
            EXPECT_TRUE(test_ui::GrabOnScreen(*display).save(test_ui::ShotDir() + "/e2e-map-fullscreen.png"));
        }
        before = display->Picture() ? display->Picture()->serial : 0;
        QTest::keyClick(display, Qt::Key_Escape);
        EXPECT_EQ(dialog.m_bFullScreen, 0);
        EXPECT_FALSE(display->isWindow());
        EXPECT_EQ(display->geometry(), inWindow);
        EXPECT_TRUE(dialog.isVisible()) << "Escape in the full-screen picture ended the program";
        EXPECT_TRUE(drawnAt(before, inWindow.width()));

        w.Press(ids::kMapButton);
        EXPECT_EQ(dialog.MapWindow(), nullptr);
    });
    SetMapNetCheck({});
    SetMapTilesForTests(test_ui::DefaultMapTiles());
}

}  // namespace
}  // namespace road_test
