// The main window's recordings: the time to fill the list and the time grid for 256
// recordings (a folder of short recordings, through the window's own fill), against its limit
// of 20 ms; on a card image, the time from a click on a row to the first picture of its
// recording on the display, beside ffmpeg decoding the first picture of the same recording in
// a file, which it should stay within twice of; and playback of a 30-second 1280x720 recording
// from a card image through the window's own buttons at 1x, 4x and 5x (see BenchPlayback),
// beside ffplay showing the same recording as a file in a window of the display's size; and the
// growth of resident memory while 300 one-second recordings play through the window (see
// BenchMemory). Prints one line per measure:
//
//     NAME: ours=X anchor=Y unit=U ratio=R goal=G
//
// medians of the rounds; the ratio is ours/anchor where more is better and anchor/ours where
// less is better, so R >= G meets the goal. Ours and the anchor run alternately, so a change of
// the machine's load falls on both alike.
//
// The window is painted by a real X server: without a display the program runs itself again
// under xvfb-run; without xvfb-run either, it runs offscreen and the playback measures fail.
//
//     window_bench [--rounds=N] [--only=TEXT] [--recordings=N]
#include <unistd.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "bench/BenchTable.h"
#include "engine/output/DSoundPlayer.h"
#include "engine/play/PlayClock.h"
#include "engine/ZTSeams.h"
#include "engine/source/ZTCtrl.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "ui/ColorCStatic.h"
#include "ui/ColorListCtrl.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/ZTPLAYApp.h"
#include "ui/ZTPLAYDlg.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFillRecordings = 256;
constexpr double kFillLimitMs = 20;
constexpr double kClickGoal = 0.5;  // within twice the anchor
constexpr uint64_t k8GiBSectors = 16777216;
// The recording clicked on: what the recorder writes in HD.
const std::vector<std::string> kClickedRecording = {"--seconds", "4", "--fps", "30", "--size", "1280x720",
                                                    "--start", "24,5,17,8,0,0"};

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void PrintLine(const char* name, double ours, double anchor, const char* unit, double goal) {
    benchtable::PrintLine({name, unit, benchtable::Better::kLess, goal}, ours, anchor);
}

void PrintFailed(const char* name, const std::string& why) {
    benchtable::PrintFailed({name, "", benchtable::Better::kLess, 1.0}, why.c_str());
}

fs::path WorkFolder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "kivwindow-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()) ? pattern : "");
    }();
    return folder;
}

bool FixtureTool(std::vector<std::string> args) {
    args.insert(args.begin(), {"python3", KIV_FIXTURE_TOOL});
    const benchshell::Output out = benchshell::Run(args);
    if (out.exitCode != 0) std::fprintf(stderr, "%s\n", out.text.c_str());
    return out.exitCode == 0;
}

// The window as the program starts it, with a fresh program folder and only the registered
// card image as a drive.
class Window {
public:
    Window() {
        platform::SetProgramFolderOverride(m_program);
        theApp.m_pMainDlg = &m_dialog;
        m_ok = m_dialog.OnInitDialog();
        m_dialog.show();
        Settle();
    }
    ~Window() {
        m_dialog.OnDestroy();
        theApp.m_pMainDlg = nullptr;
        platform::SetProgramFolderOverride({});
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool Ok() const { return m_ok; }
    CZTPLAYDlg& Dialog() { return m_dialog; }
    MediaPlayCtrl* Player() { return static_cast<MediaPlayCtrl*>(m_dialog.m_pPlayer); }

    static void Settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

private:
    static fs::path MakeProgramFolder() {
        const fs::path p = WorkFolder() / ("program-" + std::to_string(++s_nWindows));
        fs::create_directories(p);
        return p;
    }
    static inline int s_nWindows = 0;
    fs::path m_program = MakeProgramFolder();
    CZTPLAYDlg m_dialog;
    bool m_ok = false;
};

// ---- List and grid for 256 recordings -------------------------------------------------------

void BenchFill(int rounds) {
    const char* name = "fill_list_grid_256";
    const fs::path folder = WorkFolder() / "folder";
    if (!FixtureTool({"folder", folder.string(), "--count", std::to_string(kFillRecordings), "--trip", "8"})) {
        PrintFailed(name, "fixture tool");
        return;
    }
    Window w;
    CZTPLAYDlg& d = w.Dialog();
    KMRL_SetSourceMode(w.Player(), 1);
    d.m_cSourceKind = 'L';
    if (!w.Ok() || KMRL_LoadList(w.Player(), {folder}) != kFillRecordings) {
        PrintFailed(name, "the folder did not load");
        return;
    }
    std::vector<double> ms;
    for (int r = 0; r < std::max(rounds, 15); ++r) {
        // What the window's opening does after the load: empty, fill, grid.
        const double t0 = NowMs();
        d.m_nLastEntry = -1;
        const int filled = d.FillFileList(QString());
        d.SetGridDate();
        const double t1 = NowMs();
        if (filled != 1 || d.m_nLastEntry != kFillRecordings - 1) {
            PrintFailed(name, "the fill failed");
            return;
        }
        ms.push_back(t1 - t0);
        Window::Settle();
    }
    PrintLine(name, benchtable::Median(ms), kFillLimitMs, "ms", 1.0);
}

// ---- Click on a row to its first picture, beside ffmpeg ------------------------------------

void BenchClick(int rounds) {
    const char* name = "click_to_first_picture_card";
    const fs::path image = WorkFolder() / "card.img";
    const fs::path file = WorkFolder() / "clicked.avi";
    std::vector<std::string> intoCard = {"avi", "-", "--into-card", image.string() + ":0"};
    intoCard.insert(intoCard.end(), kClickedRecording.begin(), kClickedRecording.end());
    // The same recording as a file: the generator writes the same chunks in both forms.
    std::vector<std::string> asFile = {"avi", file.string()};
    asFile.insert(asFile.end(), kClickedRecording.begin(), kClickedRecording.end());
    if (!FixtureTool({"card", image.string(), "--sectors", std::to_string(k8GiBSectors), "--recording", "0",
                      "--recording", "1"}) ||
        !FixtureTool(intoCard) || !FixtureTool(asFile)) {
        PrintFailed(name, "fixture tool");
        return;
    }
    intoCard[3] = image.string() + ":1";
    if (!FixtureTool(intoCard)) {
        PrintFailed(name, "fixture tool");
        return;
    }

    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    std::vector<double> ours, anchor;
    {
        platform::ScopedCardImage card(image);
        // The card is opened at start-up, its first recording standing ready.
        Window w;
        CZTPLAYDlg& d = w.Dialog();
        auto* list = dynamic_cast<CColorListCtrl*>(FindCtrl(&d, ids::kList));
        auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&d, ids::kDisplay0));
        if (!w.Ok() || d.m_cSourceKind != 'C' || !list || !display || list->topLevelItemCount() < 1) {
            PrintFailed(name, "the card did not open");
            platform::SetDefaultDriveCatalog(nullptr);
            return;
        }
        const QPoint row = list->visualItemRect(list->topLevelItem(0)).center();
        const auto serial = [&] {
            const auto p = display->Picture();
            return p ? p->serial : 0;
        };
        for (int r = 0; r < rounds; ++r) {
            Window::Settle();
            const uint64_t before = serial();
            const double t0 = NowMs();
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row);
            bool shown = false;
            while (!(shown = serial() != before) && NowMs() - t0 < 10000) QCoreApplication::processEvents();
            const double t1 = NowMs();
            if (!shown) {
                PrintFailed(name, "no picture after the click");
                break;
            }
            const double a0 = NowMs();
            const benchshell::Output ff =
                benchshell::Run({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-frames:v", "1", "-f",
                                 "null", "-"});
            const double a1 = NowMs();
            if (ff.exitCode != 0) {
                PrintFailed(name, "ffmpeg: " + ff.text);
                break;
            }
            ours.push_back(t1 - t0);
            anchor.push_back(a1 - a0);
        }
    }
    platform::SetDefaultDriveCatalog(nullptr);
    if (!ours.empty()) PrintLine(name, benchtable::Median(ours), benchtable::Median(anchor), "ms", kClickGoal);
}

// ---- Playback through the window at three speeds, beside ffplay ----------------------------
//
// The card's one recording is played from its start through the window's own buttons: Play,
// then Fast so many times. Speeds are indices of the speed table (0 slowest .. 8 fastest, 4
// normal); by its factors index 4 is 1x, 7 is 4x and 8 is 5x, the fastest there is (the table
// has no 8x). While it plays, each paint of the display is noted on the UI thread with the
// picture it shows and the sound output's play position at that moment, and every position the
// window takes from the player. A round gives, per speed:
//   - frames decoded per second: pictures the video path put on the display (each is one
//     decoded frame) from the first one painted after the press on Play to the end, against the
//     recording's 30 a second (a full picture rate, at every speed); the time from the press to
//     that first picture is printed at 1x;
//   - frames painted per second: of those pictures, the ones the display widget painted;
//   - painted per decoded: the goal is every frame painted;
//   - at 1x, sound chunks delivered per second: how fast the sound output's play position moved
//     from the first moment it was seen playing to the last, in chunks (one chunk is one second
//     of sound), against one a second (the player sounds nothing at the other speeds, as the
//     recorder's player never did); the time from the press on Play to the first sound is
//     printed beside it;
//   - at 1x, the largest A/V offset: for each second of the recording, the moment its chunk
//     starts to sound (where the output's play position reaches the chunk) against the moment
//     the display first paints a frame of that second (less the frames it is past the second's
//     first), against the 20 ms limit. A painted picture is matched to its frame by order: the
//     window takes each frame's position just before its picture is presented, one for one;
//   - CPU seconds of the whole process per second of video played.
// The anchor is ffplay showing the same recording as a file in a window of the display's size,
// with SDL's software renderer as the window's raster painting is, without sound, sped up by
// setpts; its start-up (ffplay -t 0.1) is taken off its CPU time.

constexpr int kPlayFps = 30;
constexpr double kAvLimitMs = 20;
const std::vector<std::string> kPlayedRecording = {"--seconds", "30", "--fps", "30", "--size", "1280x720",
                                                   "--start", "24,5,17,9,0,0"};

struct PlaySpeed {
    int index;
    const char* tag;  // in the measure names
    int fastPresses;  // from normal speed
    double wallSeconds;
};
const PlaySpeed kPlaySpeeds[] = {{playclock::kNormalSpeed, "1x", 0, 6.0}, {7, "4x", 3, 2.5}, {8, "5x", 4, 2.5}};

// Seconds of video per second played.
double SpeedUp(const PlaySpeed& s) { return 1.0 / playclock::SpeedFactor(s.index); }

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs the event loop for `ms`, waiting for events rather than spinning.
void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool WaitFor(const std::function<bool()>& done, int guardMs) {
    const double t0 = NowMs();
    while (!done()) {
        if (NowMs() - t0 > guardMs) return false;
        RunFor(10);
    }
    return true;
}

// What the window shows and sounds while it plays, noted on the UI thread.
class PlayWatch : public QObject {
public:
    struct Paint {
        int64_t ns = 0;
        uint64_t serial = 0;   // of the picture painted (0: none)
        bool sounding = false;
        uint32_t cursor = 0;   // the sound output's play position then
    };

    PlayWatch(CColorCStatic* display, QAbstractSlider* position, platform::SoundDevice* sound)
        : m_display(display), m_sound(sound) {
        display->installEventFilter(this);
        connect(position, &QAbstractSlider::valueChanged, this, [this](int frame) { positions.push_back(frame); });
    }
    ~PlayWatch() override { m_display->removeEventFilter(this); }
    PlayWatch(const PlayWatch&) = delete;
    PlayWatch& operator=(const PlayWatch&) = delete;

    void Clear() {
        paints.clear();
        positions.clear();
    }
    uint64_t Serial() const {
        const auto p = m_display->Picture();
        return p ? p->serial : 0;
    }

    std::vector<Paint> paints;
    // The positions the window took, in order: one per frame the video path draws.
    std::vector<int> positions;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == m_display && e->type() == QEvent::Paint) {
            Paint p;
            p.ns = SteadyNs();
            p.serial = Serial();
            p.sounding = m_sound->IsPlaying() && m_sound->GetCurrentPosition(&p.cursor);
            paints.push_back(p);
        }
        return false;
    }

private:
    CColorCStatic* m_display;
    platform::SoundDevice* m_sound;
};

struct PlayFigures {
    double decodedPerS = 0;
    double paintedPerS = 0;
    double paintedPerDecoded = 0;
    double chunksPerS = 0;
    double avOffsetMs = 0;
    double cpuPerVideoS = 0;
    int soundRestarts = 0;
    double soundStartMs = 0;    // from the press on Play to the first sound
    double firstPictureMs = 0;  // from the press on Play to the first new picture painted
};

// The largest A/V offset of one play at normal speed from the recording's start, in ms;
// nullopt when the pictures cannot be matched to frames or too few seconds were seen. `base`:
// the serial of the picture shown before Play. Only the sound up to a restart of the output
// counts: after one, which chunk lies where in the output is not known.
std::optional<double> LargestAvOffset(const PlayWatch& watch, uint64_t base, uint32_t chunkBytes) {
    const auto frameOf = [&](uint64_t serial) -> int {
        if (serial <= base || serial - base > watch.positions.size()) return -1;
        return watch.positions[serial - base - 1];
    };
    const double frameNs = 1e9 / kPlayFps;
    std::map<int, double> videoAt, soundAt;  // second -> ns
    uint32_t last = 0;
    bool restarted = false;
    for (const PlayWatch::Paint& p : watch.paints) {
        const int frame = frameOf(p.serial);
        if (frame >= 0) videoAt.emplace(frame / kPlayFps, double(p.ns) - (frame % kPlayFps) * frameNs);
        if (!p.sounding || restarted) continue;
        if (p.cursor + chunkBytes / 2 < last) {
            restarted = true;
            continue;
        }
        last = p.cursor;
        const uint32_t second = p.cursor / chunkBytes;
        // The output reached this chunk's start that long before the paint.
        soundAt.emplace(second, double(p.ns) - double(p.cursor % chunkBytes) * 1e9 / chunkBytes);
    }
    double worst = 0;
    int seconds = 0;
    for (const auto& [second, sound] : soundAt) {
        const auto video = videoAt.find(second);
        // Second 0 is shown before Play; its sound starts with it.
        if (second == 0 || video == videoAt.end()) continue;
        worst = std::max(worst, std::abs(sound - video->second) / 1e6);
        ++seconds;
    }
    if (seconds < 3) return std::nullopt;
    return worst;
}

class PlaybackBench {
public:
    PlaybackBench(Window& w, PlayWatch& watch) : m_w(w), m_watch(watch) {}

    std::optional<PlayFigures> Play(const PlaySpeed& s, std::string* why) {
        CZTPLAYDlg& d = m_w.Dialog();
        MediaPlayCtrl* player = m_w.Player();
        auto* position = dynamic_cast<QAbstractSlider*>(FindCtrl(&d, ids::kPositionSlider));
        // From the recording's start, stopped, with what the stop posted handled and painted.
        // A stop leaves the recording's first frame or the one after it on the display.
        Press(ids::kStop);
        if (!WaitFor([&] { return !KMRL_IsPlaying(player) && position->value() <= 1; }, 5000)) {
            *why = "the stop did not return to the start (at frame " + std::to_string(position->value()) + ")";
            return std::nullopt;
        }
        RunFor(200);
        m_watch.Clear();
        const uint64_t base = m_watch.Serial();
        const int64_t tPress = SteadyNs();
        Press(ids::kPlayPause);
        for (int i = 0; i < s.fastPresses; ++i) Press(ids::kFast);
        if (!KMRL_IsPlaying(player) || d.m_nSpeed != s.index) {
            *why = "the speed was not reached";
            return std::nullopt;
        }
        const int64_t t0 = SteadyNs();
        const double cpu0 = benchtable::CpuSeconds();
        const uint64_t serial0 = m_watch.Serial();
        RunFor(static_cast<int>(s.wallSeconds * 1000));
        const int64_t t1 = SteadyNs();
        const double cpu1 = benchtable::CpuSeconds();
        const uint64_t serial1 = m_watch.Serial();
        const size_t soundSamples = std::count_if(m_watch.paints.begin(), m_watch.paints.end(),
                                                  [&](const PlayWatch::Paint& p) { return p.ns <= t1; });
        const bool normal = s.index == playclock::kNormalSpeed;
        // Paused at normal speed nothing more is drawn; a picture presented before the end
        // may still be painted meanwhile.
        if (normal) Press(ids::kPlayPause);
        RunFor(200);
        const bool matched = m_watch.Serial() - base == m_watch.positions.size();
        if (!normal) Press(ids::kPlayPause);

        const double wall = double(t1 - t0) / 1e9;
        PlayFigures f;
        // The rates are those of playing: from the first picture after the press to the end.
        const auto firstNew = std::find_if(m_watch.paints.begin(), m_watch.paints.end(),
                                           [&](const PlayWatch::Paint& p) { return p.serial > serial0; });
        if (firstNew == m_watch.paints.end() || firstNew->ns >= t1 || firstNew->serial > serial1) {
            *why = "no picture while playing";
            return std::nullopt;
        }
        const double playing = double(t1 - firstNew->ns) / 1e9;
        const uint64_t decoded = serial1 - firstNew->serial + 1;
        std::set<uint64_t> painted;
        for (const PlayWatch::Paint& p : m_watch.paints)
            if (p.serial >= firstNew->serial && p.serial <= serial1) painted.insert(p.serial);
        f.decodedPerS = double(decoded) / playing;
        f.paintedPerS = double(painted.size()) / playing;
        f.firstPictureMs = double(firstNew->ns - tPress) / 1e6;
        f.paintedPerDecoded = decoded ? double(painted.size()) / double(decoded) : 0;
        f.cpuPerVideoS = (cpu1 - cpu0) / (wall * SpeedUp(s));

        platform::SoundDevice* sound = KMRL_CurrentCtrl()->Sound()->Device();
        const uint32_t chunkBytes = sound->BufferSize() / DSoundPlayer::kBlockCount;
        // The pace of the sound between the first and the last moment it was seen playing, and
        // when it started: the first position seen, taken back to the output's start.
        uint64_t moved = 0;
        const PlayWatch::Paint* first = nullptr;
        const PlayWatch::Paint* last = nullptr;
        for (size_t i = 0; i < soundSamples; ++i) {
            const PlayWatch::Paint& p = m_watch.paints[i];
            if (!p.sounding) continue;
            if (!first) {
                first = &p;
            } else if (p.cursor + chunkBytes / 2 < last->cursor) {
                ++f.soundRestarts;
                moved += p.cursor;
            } else if (p.cursor > last->cursor) {
                moved += p.cursor - last->cursor;
            }
            last = &p;
        }
        if (first && chunkBytes) {
            const double soundStartNs = double(first->ns) - double(first->cursor) * 1e9 / chunkBytes;
            f.soundStartMs = (soundStartNs - double(tPress)) / 1e6;
        }
        if (first != last && chunkBytes)
            f.chunksPerS = double(moved) / chunkBytes / (double(last->ns - first->ns) / 1e9);
        if (normal) {
            if (!matched) {
                *why = "the pictures could not be matched to frames";
                return std::nullopt;
            }
            const std::optional<double> av = LargestAvOffset(m_watch, base, chunkBytes);
            if (!av) {
                *why = "too few seconds both sounded and painted";
                return std::nullopt;
            }
            f.avOffsetMs = *av;
        }
        return f;
    }

private:
    void Press(int id) {
        QWidget* b = FindCtrl(&m_w.Dialog(), id);
        if (b) QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    }

    Window& m_w;
    PlayWatch& m_watch;
};

// CPU seconds of one ffplay run, start-up included; nullopt when it failed.
std::optional<double> FfplayCpu(const fs::path& file, int width, int height, double speedUp, double videoSeconds) {
    std::vector<std::string> argv = {"env", "SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=software", "ffplay",
                                     "-hide_banner", "-loglevel", "error", "-nostats", "-autoexit", "-an",
                                     "-x", std::to_string(width), "-y", std::to_string(height)};
    if (speedUp != 1.0) argv.insert(argv.end(), {"-vf", "setpts=PTS/" + std::to_string(speedUp)});
    argv.insert(argv.end(), {"-t", std::to_string(videoSeconds), file.string()});
    const double cpu0 = benchtable::CpuSeconds(RUSAGE_CHILDREN);
    const benchshell::Output out = benchshell::Run(argv);
    if (out.exitCode != 0) {
        std::fprintf(stderr, "ffplay: %s\n", out.text.c_str());
        return std::nullopt;
    }
    return benchtable::CpuSeconds(RUSAGE_CHILDREN) - cpu0;
}

// The card image and the file of the played recording, kept between runs: making them takes
// longer than the measures.
bool PlayFixtures(fs::path* image, fs::path* file) {
    const fs::path dir = fs::temp_directory_path() / "kiv-window-bench";
    *image = dir / "play-card.img";
    *file = dir / "play.avi";
    const fs::path made = dir / "made";
    if (fs::exists(made)) return true;
    fs::create_directories(dir);
    std::vector<std::string> intoCard = {"avi", "-", "--into-card", image->string() + ":0"};
    intoCard.insert(intoCard.end(), kPlayedRecording.begin(), kPlayedRecording.end());
    std::vector<std::string> asFile = {"avi", file->string()};
    asFile.insert(asFile.end(), kPlayedRecording.begin(), kPlayedRecording.end());
    if (!FixtureTool({"card", image->string(), "--sectors", std::to_string(k8GiBSectors), "--recording", "0"}) ||
        !FixtureTool(intoCard) || !FixtureTool(asFile))
        return false;
    std::FILE* f = std::fopen(made.c_str(), "w");
    if (f) std::fclose(f);
    return f != nullptr;
}

void BenchPlayback(const benchtable::Options& o) {
    using benchtable::Better;
    std::vector<benchtable::Measure> measures;
    for (const PlaySpeed& s : kPlaySpeeds) {
        const std::string p = std::string("play_") + s.tag + "_";
        measures.push_back({p + "decoded_per_s", "frames/s", Better::kMore, 0.95});
        measures.push_back({p + "painted_per_s", "frames/s", Better::kMore, 0.95});
        measures.push_back({p + "painted_per_decoded", "ratio", Better::kMore, 1.0});
        if (s.index == playclock::kNormalSpeed) {
            measures.push_back({p + "sound_chunks_per_s", "chunks/s", Better::kMore, 0.95});
            measures.push_back({p + "av_offset_max", "ms", Better::kLess, 1.0});
        }
        measures.push_back({p + "cpu_per_video_s", "s", Better::kLess, 1.0});
    }
    bool wanted = false;
    for (const auto& m : measures) wanted = wanted || o.Wants(m.name);
    if (!wanted) return;
    const auto failAll = [&](const char* why) {
        for (const auto& m : measures) benchtable::PrintFailed(m, why);
    };
    if (QGuiApplication::platformName() != "xcb") {
        failAll("no X server: run it with a display or install xvfb-run");
        return;
    }
    if (QStandardPaths::findExecutable("ffplay").isEmpty()) {
        failAll("ffplay is not installed");
        return;
    }
    fs::path image, file;
    if (!PlayFixtures(&image, &file)) {
        failAll("fixture tool");
        return;
    }
    std::printf("  speeds played: index 4 = 1x, index 7 = 4x, index 8 = 5x (the table's fastest; it has no 8x)\n");

    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    {
        platform::ScopedCardImage card(image);
        Window w;
        CZTPLAYDlg& d = w.Dialog();
        auto* display = dynamic_cast<CColorCStatic*>(FindCtrl(&d, ids::kDisplay0));
        auto* position = dynamic_cast<QAbstractSlider*>(FindCtrl(&d, ids::kPositionSlider));
        if (!w.Ok() || d.m_cSourceKind != 'C' || !display || !position || !KMRL_IsOpen(w.Player())) {
            failAll("the card did not open");
        } else {
            PlayWatch watch(display, position, KMRL_CurrentCtrl()->Sound()->Device());
            PlaybackBench bench(w, watch);
            const int width = display->width(), height = display->height();
            std::map<std::string, std::vector<double>> info;
            const auto ours = [&]() -> benchtable::Figures {
                std::vector<double> out;
                for (const PlaySpeed& s : kPlaySpeeds) {
                    std::string why;
                    const std::optional<PlayFigures> f = bench.Play(s, &why);
                    if (!f) {
                        std::printf("  play at %s: %s\n", s.tag, why.c_str());
                        return std::nullopt;
                    }
                    out.insert(out.end(), {f->decodedPerS, f->paintedPerS, f->paintedPerDecoded});
                    if (s.index == playclock::kNormalSpeed) out.insert(out.end(), {f->chunksPerS, f->avOffsetMs});
                    else info[std::string(s.tag) + " sound_chunks_per_s"].push_back(f->chunksPerS);
                    out.push_back(f->cpuPerVideoS);
                    if (s.index == playclock::kNormalSpeed) {
                        info[std::string(s.tag) + " first_picture_ms"].push_back(f->firstPictureMs);
                        info[std::string(s.tag) + " sound_restarts"].push_back(f->soundRestarts);
                        info[std::string(s.tag) + " sound_start_ms"].push_back(f->soundStartMs);
                    }
                }
                return out;
            };
            const auto anchor = [&]() -> benchtable::Figures {
                const std::optional<double> startUp = FfplayCpu(file, width, height, 1.0, 0.1);
                if (!startUp) return std::nullopt;
                std::vector<double> out;
                for (const PlaySpeed& s : kPlaySpeeds) {
                    const double video = s.wallSeconds * SpeedUp(s);
                    const std::optional<double> cpu = FfplayCpu(file, width, height, SpeedUp(s), video);
                    if (!cpu) return std::nullopt;
                    out.insert(out.end(), {double(kPlayFps), double(kPlayFps), 1.0});
                    if (s.index == playclock::kNormalSpeed) out.insert(out.end(), {1.0, kAvLimitMs});
                    out.push_back(std::max(0.0, *cpu - *startUp) / video);
                }
                return out;
            };
            std::printf("  display %dx%d; ffplay in a window of that size\n", width, height);
            benchtable::Pair(o, measures, ours, anchor);
            for (const auto& [what, values] : info)
                std::printf("  play %s: median %.3g, most %.3g\n", what.c_str(), benchtable::Median(values),
                            values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
        }
    }
    platform::SetDefaultDriveCatalog(nullptr);
}

// ---- Resident memory over a long playback ---------------------------------------------------
//
// A folder of one-second recordings dropped on the window and played through from the first by
// its Play button at normal speed: the process's resident memory once the 30th recording has
// been played against the figure once the last (the 300th) has, in MB; the goal is no more than
// 5 MB of growth. One round: the figure is a growth over minutes, not a time. --recordings=N
// plays N instead (at least 60), with the resident memory printed every 30 recordings.

constexpr int kMemoryRecordings = 300;
constexpr int kMemoryBaseRecordings = 30;
constexpr double kMemoryGrowthLimitMB = 5;

double ResidentMB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

void BenchMemory(const benchtable::Options& o) {
    const benchtable::Measure m{"playback_300_rss_growth", "MB", benchtable::Better::kLess, 1.0};
    if (!o.Wants(m.name)) return;
    int count = kMemoryRecordings;
    for (const std::string& f : o.flags)
        if (f.rfind("--recordings=", 0) == 0) count = std::max(2 * kMemoryBaseRecordings, std::atoi(f.c_str() + 13));
    const fs::path folder = WorkFolder() / "memory";
    if (!FixtureTool({"folder", folder.string(), "--count", std::to_string(count), "--seconds", "1", "--fps", "30",
                      "--size", "640x480"})) {
        benchtable::PrintFailed(m, "fixture tool");
        return;
    }
    Window w;
    CZTPLAYDlg& d = w.Dialog();
    if (!w.Ok()) {
        benchtable::PrintFailed(m, "the window did not start");
        return;
    }
    d.OnDropFiles({QString::fromStdString(folder.string())});
    auto* play = FindCtrl(&d, ids::kPlayPause);
    if (d.m_nFileCount != count || !play) {
        benchtable::PrintFailed(m, "the folder did not open");
        return;
    }
    QTest::mouseClick(play, Qt::LeftButton);
    // The recording after `n` is current once `n` have been played.
    const auto played = [&](int n) { return n >= count ? d.m_bPaused == 1 && !KMRL_IsPlaying(w.Player())
                                                       : d.m_nCurEntry > n; };
    const int guardMs = 4000 * count;
    double base = 0;
    for (int n = kMemoryBaseRecordings; n <= count; n += kMemoryBaseRecordings) {
        if (!WaitFor([&] { return played(n); }, guardMs)) {
            benchtable::PrintFailed(m, "playback stopped before the last recording");
            return;
        }
        const double rss = ResidentMB();
        if (n == kMemoryBaseRecordings) base = rss;
        std::printf("  resident after %d recordings: %.1f MB\n", n, rss);
        std::fflush(stdout);
    }
    if (count % kMemoryBaseRecordings != 0 && !WaitFor([&] { return played(count); }, guardMs)) {
        benchtable::PrintFailed(m, "playback stopped before the last recording");
        return;
    }
    const double growth = std::max(0.0, ResidentMB() - base);
    // A growth within the limit meets the goal; none at all counts as the limit's hundredth.
    benchtable::PrintLine(m, std::max(growth, kMemoryGrowthLimitMB / 100), kMemoryGrowthLimitMB);
}

}  // namespace

int main(int argc, char** argv) {
    const benchtable::Options o = benchtable::ParseOptions(argc, argv);
    // The display must be painted by an X server: without one, the program runs itself again
    // under xvfb-run.
    if (!std::getenv("DISPLAY") && !std::getenv("KIV_UNDER_XVFB") &&
        !QStandardPaths::findExecutable("xvfb-run").isEmpty()) {
        std::vector<std::string> args = {"xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "env",
                                         "QT_QPA_PLATFORM=xcb", "KIV_UNDER_XVFB=1",
                                         fs::read_symlink("/proc/self/exe").string()};
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        std::vector<char*> cargs;
        for (std::string& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::fflush(stdout);
        ::execvp("xvfb-run", cargs.data());
        std::perror("xvfb-run");
        return 1;
    }
    if (!std::getenv("DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    int qtArgc = 1;
    char arg0[] = "window_bench";
    char* qtArgv[] = {arg0, nullptr};
    QApplication app(qtArgc, qtArgv);
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    if (o.Wants("fill_list_grid_256")) BenchFill(o.rounds);
    platform::SetDefaultDriveCatalog(nullptr);
    if (o.Wants("click_to_first_picture_card")) BenchClick(o.rounds);
    BenchPlayback(o);
    BenchMemory(o);
    fs::remove_all(WorkFolder());
    return 0;
}
