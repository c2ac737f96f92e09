// The main window's recordings: the time to fill the list and the time grid for 256
// recordings (a folder of short recordings, through the window's own fill), against its limit
// of 20 ms; and on a card image, the time from a click on a row to the first picture of its
// recording on the display, beside ffmpeg decoding the first picture of the same recording in
// a file, which it should stay within twice of. Prints one line per measure:
//
//     NAME: ours=X anchor=Y unit=U ratio=R goal=G
//
// medians of the rounds; the ratio is anchor/ours (less is better), so R >= G meets the goal.
// Ours and the anchor run alternately, so a change of the machine's load falls on both alike.
//
//     window_bench [--rounds=N]        (QT_QPA_PLATFORM=offscreen without a display)
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchShell.h"
#include "engine/ZT.h"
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

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintLine(const char* name, double ours, double anchor, const char* unit, double goal) {
    const double ratio = ours > 0 ? anchor / ours : 0;
    std::printf("%s: ours=%.4g anchor=%.4g unit=%s ratio=%.3f goal=%.2f\n", name, ours, anchor, unit, ratio, goal);
    std::fflush(stdout);
}

void PrintFailed(const char* name, const std::string& why) {
    std::printf("%s: failed (%s)\n", name, why.c_str());
    std::fflush(stdout);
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
    PrintLine(name, Median(ms), kFillLimitMs, "ms", 1.0);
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
    if (!ours.empty()) PrintLine(name, Median(ours), Median(anchor), "ms", kClickGoal);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(5, std::atoi(argv[i] + 9));
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    int qtArgc = 1;
    char arg0[] = "window_bench";
    char* qtArgv[] = {arg0, nullptr};
    QApplication app(qtArgc, qtArgv);
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    BenchFill(rounds);
    platform::SetDefaultDriveCatalog(nullptr);
    BenchClick(rounds);
    fs::remove_all(WorkFolder());
    return 0;
}
