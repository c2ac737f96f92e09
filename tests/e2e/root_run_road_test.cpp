// The program run as root under a user's home, as "sudo -E kivplayer" starts it: before anything
// else it becomes the home's owner, and only the card opener keeps root. The card opens at
// start-up through the opener, a trip is saved and the card formatted as the user; links the
// user planted in the home reach nothing of root's, and nothing in the home is root's afterwards.

#include <gtest/gtest.h>

// Before Qt: the export cards bring the repair cards, which use Qt's "slots" keyword as a name.
#include "engine/exportjob_cards.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/AsNobody.h"
#include "e2e/RoadSteps.h"
#include "common/FixtureTool.h"
#include "common/LoopDevice.h"
#include "common/QtApp.h"
#include "common/TestFiles.h"
#include "engine/ZT.h"
#include "platform/DriveCatalog.h"
#include "platform/HomeOwnerRun.h"
#include "platform/ProgramFolder.h"
#include "storage/wdisksystem_cards.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/FormatDlg.h"
#include "ui/MainWindowRun.h"
#include "ui/ModalAnswer.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace root_run_road_test {
namespace {

namespace fs = std::filesystem;

using road::Click;
using road::OneTrip;

constexpr uid_t kThirdUser = 4321;
constexpr const char* kCardVariable = "KIV_CHECK_CARD_LOOP";

std::string Text(const fs::path& file) { return testutil::ReadText(file); }

// The program folder of an installed program under `dir`, so that its settings live in the home.
fs::path InstalledProgram(const fs::path& dir) {
    const fs::path program = dir / "usr" / "bin";
    const fs::path mark = (program / platform::InstallLayoutMark()).lexically_normal();
    fs::create_directories(mark.parent_path());
    fs::create_directories(program);
    std::ofstream(mark) << "install layout\n";
    return program;
}

// The window's world for a run: the test's card alone, English, the installed program.
void PrepareRun(const fs::path& program, const std::vector<std::string>& devices) {
    platform::SetDefaultDriveCatalog(
        std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::SystemDevices(devices)));
    testing_qt::App();
    ::setenv("LANG", "C", 1);
    SetCurrentLanguageID(kLangIdEnglishUS);
    platform::SetProgramFolderOverride(program);
}

// The processes of this run that are root: this process and everything it started.
std::vector<pid_t> RootProcessesOfThisRun() {
    std::map<pid_t, std::pair<pid_t, uid_t>> all;  // pid: parent, real uid
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream status(entry.path() / "status");
        pid_t parent = 0;
        uid_t uid = 0;
        bool uidSeen = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("PPid:", 0) == 0) parent = std::stoi(line.substr(5));
            if (line.rfind("Uid:", 0) == 0) uid = static_cast<uid_t>(std::stoul(line.substr(4))), uidSeen = true;
        }
        if (uidSeen) all[std::stoi(name)] = {parent, uid};
    }
    std::vector<pid_t> roots;
    for (const auto& [pid, info] : all) {
        for (pid_t up = pid; up > 1 && all.count(up); up = all[up].first) {
            if (up != ::getpid()) continue;
            if (info.second == 0) roots.push_back(pid);
            break;
        }
    }
    return roots;
}

// Starts as root under `home` the way the program does, and runs `check` as whoever it became.
template <typename Check>
[[noreturn]] void RunAsRootUnder(const fs::path& home, std::optional<uid_t> sudoUid, const std::string& card,
                                 Check check) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("XDG_RUNTIME_DIR", "/root", 1);  // a place of root's, as sudo -E can pass on
    if (sudoUid) {
        ::setenv("SUDO_UID", std::to_string(*sudoUid).c_str(), 1);
        ::setenv("SUDO_GID", std::to_string(*sudoUid).c_str(), 1);
    }
    std::string failure;
    const platform::RunAs as = platform::BecomeHomeOwnerWhereRoot(platform::CatalogRoots::SystemDevices({card}), failure);
    if (as != platform::RunAs::kHomeOwner) {
        struct stat st {};
        const int found = ::stat(home.c_str(), &st);
        failure = "did not become the owner (" + std::to_string(found == 0 ? st.st_uid : ~0u) + ") of " + home.string() +
                  ": " + failure;
    }
    else if (::getuid() != testutil::kNobody || ::geteuid() != testutil::kNobody || ::getegid() != testutil::kNobody)
        failure = "runs as " + std::to_string(::geteuid());
    else if (std::getenv("XDG_RUNTIME_DIR"))
        failure = "root's runtime folder is still given";
    if (failure.empty()) failure = check();
    std::fprintf(stderr, "%s\n", failure.empty() ? "check passed" : failure.c_str());
    std::fflush(stderr);
    _exit(failure.empty() ? 0 : 1);
}

struct RunSeen {
    std::string failure;
    QStringList boxes;
    int saved = 0;
};

// The start-up (the card opens), a save of the trip into `exportTo` where asked, then the
// window closes as the user closes it.
RunSeen StartUpAndSave(const fs::path& exportTo, bool save) {
    RunSeen seen;
    const auto fail = [&](const std::string& what) {
        if (seen.failure.empty()) seen.failure = what;
    };
    test_ui::ModalAnswer boxes([&](QDialog* shown) {
        if (auto* picker = qobject_cast<QFileDialog*>(shown)) {
            picker->setDirectory(QString::fromStdString(exportTo.string()));
            static_cast<QDialog*>(picker)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(shown)) {
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        }
    });
    test_ui::RunMainWindow(
        [&](CZTPLAYDlg& dialog) {
            if (dialog.m_cSourceKind != 'C' || !KMRL_IsOpen(static_cast<MediaPlayCtrl*>(dialog.m_pPlayer)))
                return fail("the card did not open at start-up: " + boxes.Texts().join(" | ").toStdString());
            if (!save) return;
            auto* list = qobject_cast<QTreeWidget*>(FindCtrl(&dialog, ids::kList));
            if (!list || list->topLevelItemCount() != 1) return fail("the trip is not listed");
            list->topLevelItem(0)->setCheckState(0, Qt::Checked);
            if (!Click(FindCtrl(&dialog, ids::kSave))) return fail("Save cannot be pressed");
            if (!testing_qt::ProcessUntil([&] { return !dialog.IsJobBusy(); }, 120000)) fail("the save did not end");
        },
        test_ui::ForgetJob);
    seen.boxes = boxes.Texts();
    std::error_code ec;
    for (fs::directory_iterator it(exportTo, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".avi") ++seen.saved;
    return seen;
}

// Everything below `home` (links not followed) that is root's, but for what the test planted.
std::vector<std::string> RootsIn(const fs::path& home, const fs::path& planted = {}) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        struct stat st {};
        if (it->path() == planted) continue;
        if (::lstat(it->path().c_str(), &st) == 0 && (st.st_uid == 0 || st.st_gid == 0))
            found.push_back(it->path().lexically_relative(home).string());
    }
    return found;
}

// Takes a mount of the test's away at the end, where the run left it.
struct MountGuard {
    fs::path point;
    ~MountGuard() {
        if (!point.empty() && Text("/proc/self/mountinfo").find(" " + point.string() + " ") != std::string::npos)
            ::umount2(point.c_str(), MNT_DETACH);
    }
};

struct Kept {
    uid_t uid;
    unsigned mode;
    std::string content;  // a file's bytes, a folder's names
};

Kept KeptOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    Kept k{st.st_uid, static_cast<unsigned>(st.st_mode & 07777), {}};
    if (S_ISDIR(st.st_mode)) {
        for (const auto& e : fs::directory_iterator(p)) k.content += e.path().filename().string() + "=" + Text(e.path()) + ";";
    } else {
        k.content = Text(p);
    }
    return k;
}

bool operator==(const Kept& a, const Kept& b) { return a.uid == b.uid && a.mode == b.mode && a.content == b.content; }

// A copy of the trip's card at `image`, root's alone, attached with its partitions; its kernel
// name goes to the fresh copies that run the checks.
std::unique_ptr<testutil::LoopDevice> AttachTripCard(const fs::path& image) {
    const fs::path made = exporttest::CachedRecordedCard(OneTrip());
    if (made.empty()) {
        ADD_FAILURE() << "the trip's card could not be made";
        return nullptr;
    }
    cardtest::CopyImage(made, image);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    std::unique_ptr<testutil::LoopDevice> loop = testutil::LoopDevice::Attach(image, {.partitions = true});
    if (loop) ::setenv(kCardVariable, loop->KernelName().c_str(), 1);
    return loop;
}

enum class Planted { kNone, kLinkToFile, kLinkToFolder, kHardLink };

void GiveToNobody(const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), testutil::kNobody, testutil::kNobody), 0) << p; }

// Each way a user may plant a link in the home to turn root's hand, and a SUDO_UID that names a
// third user: the root-only file and folder stay as they were, the home holds nothing of root's,
// and once the links are gone the owner's own next start is clean.
TEST(RootRunUnderAUsersHome, LinksPlantedInTheHomeReachNothingOfRootsAndTheHomeStaysTheOwners) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    const fs::path secretFile = dir / "root-only.txt", secretFolder = dir / "root-only";
    const struct {
        const char* what;
        const char* planted;  // below the home; empty for none
        Planted how;
        std::optional<uid_t> sudoUid;
        bool save;
    } cases[] = {
        {"the settings file a link to a root-only file", ".config/KivPlayer/Default_Folder.ini", Planted::kLinkToFile,
         std::nullopt, false},
        {"the settings folder a link to a root-only folder", ".config/KivPlayer", Planted::kLinkToFolder, std::nullopt,
         false},
        {"~/.config a link to a root-only folder", ".config", Planted::kLinkToFolder, std::nullopt, false},
        {"the log folder a link to a root-only folder", ".local/state/kivplayer", Planted::kLinkToFolder, std::nullopt,
         false},
        {"~/.local a link to a root-only folder", ".local", Planted::kLinkToFolder, std::nullopt, false},
        {"the log file a hard link of a root-only file", ".local/state/kivplayer/debug.txt", Planted::kHardLink,
         std::nullopt, false},
        {"the settings file a hard link of a root-only file", ".config/KivPlayer/Default_Folder.ini",
         Planted::kHardLink, std::nullopt, false},
        {"the export folder a link to a root-only folder", "Videos", Planted::kLinkToFolder, std::nullopt, true},
        {"SUDO_UID of a third user, nothing planted", "", Planted::kNone, kThirdUser, true},
    };
    std::unique_ptr<testutil::LoopDevice> cardLoop;
    if (dir.Fresh()) {
        fs::permissions(dir.path(), fs::perms::all);
        cardLoop = AttachTripCard(dir / "card.img");
        if (!cardLoop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        InstalledProgram(dir.path());
        std::ofstream(secretFile) << "root's own line\n";
        fs::permissions(secretFile, fs::perms::owner_read | fs::perms::owner_write);
        fs::create_directory(secretFolder);
        std::ofstream(secretFolder / "debug.txt") << "root's log\n";
        std::ofstream(secretFolder / "Default_Folder.ini") << "[System]\nLanguageID=1031\n";
        fs::permissions(secretFolder, fs::perms::owner_all);
        for (const auto& e : fs::directory_iterator(secretFolder))
            fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
    }
    const char* card = std::getenv(kCardVariable);
    ASSERT_NE(card, nullptr);
    const Kept fileBefore = KeptOf(secretFile), folderBefore = KeptOf(secretFolder);
    const testutil::FreshCopyDeathTests freshCopy;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = dir / ("home-" + std::to_string(index++));
        if (dir.Fresh()) {
            for (const char* folder : {"", ".config/KivPlayer", ".local/state/kivplayer", "Videos"}) {
                fs::create_directories(home / folder);
                for (fs::path p = home / folder; p != dir.path(); p = p.parent_path()) GiveToNobody(p);
            }
            const fs::path planted = home / c.planted;
            if (c.how != Planted::kNone) fs::remove_all(planted);
            if (c.how == Planted::kLinkToFile) fs::create_symlink(secretFile, planted);
            if (c.how == Planted::kLinkToFolder) fs::create_directory_symlink(secretFolder, planted);
            if (c.how == Planted::kHardLink) fs::create_hard_link(secretFile, planted);
            if (c.how == Planted::kLinkToFile || c.how == Planted::kLinkToFolder) GiveToNobody(planted);
        }
        const fs::path exportTo = home / "Videos";
        const bool save = c.save;
        // Where a link keeps the settings or the log from the user, the run may end at its start.
        const bool mustOpen = c.how == Planted::kNone || c.save;
        EXPECT_EXIT(RunAsRootUnder(home, c.sudoUid, card,
                                   [&] {
                                       PrepareRun(dir / "usr" / "bin", {card});
                                       const RunSeen seen = StartUpAndSave(exportTo, save);
                                       return mustOpen ? seen.failure : std::string();
                                   }),
                    testing::ExitedWithCode(0), "check passed");
        // The fresh copy that runs a check meets every death test of the loop, so none is skipped here.
        if (dir.Fresh()) {
            EXPECT_TRUE(KeptOf(secretFile) == fileBefore) << "the root-only file changed";
            EXPECT_TRUE(KeptOf(secretFolder) == folderBefore) << "the root-only folder changed";
            EXPECT_EQ(RootsIn(home, c.how == Planted::kNone ? fs::path() : home / c.planted), std::vector<std::string>{})
                << "root's in the home";
            if (c.how == Planted::kNone) {
                EXPECT_EQ(testutil::RunCommand({"find", home.string(), "-not", "-user", "nobody"}).output, "")
                    << "the run made something for another user than the home's owner";
                EXPECT_GE(std::distance(fs::directory_iterator(exportTo), fs::directory_iterator()), 1) << "nothing saved";
            }
            // The owner takes the links away; the next start of the owner's own is clean.
            if (c.how == Planted::kLinkToFile || c.how == Planted::kLinkToFolder) fs::remove(home / c.planted);
            if (c.how == Planted::kHardLink) fs::remove(home / c.planted);
        }
        EXPECT_AS_NOBODY([] { return std::string(); },
                         [&] {
                             ::setenv("HOME", home.c_str(), 1);
                             ::unsetenv("XDG_CONFIG_HOME");
                             ::unsetenv("XDG_STATE_HOME");
                             PrepareRun(dir / "usr" / "bin", {});
                             const RunSeen seen = StartUpAndSave(exportTo, false);
                             if (!seen.boxes.isEmpty()) return "the start said: " + seen.boxes.join(" | ").toStdString();
                             if (!fs::is_regular_file(home / ".config/KivPlayer/Default_Folder.ini"))
                                 return std::string("no settings file after the start");
                             if (!fs::is_regular_file(home / ".local/state/kivplayer/debug.txt"))
                                 return std::string("no log after the start");
                             return std::string();
                         });
    }
    if (dir.Fresh()) ::unsetenv(kCardVariable);
}

// The road as the user meets it: the card opens at start-up through the opener, the trip is
// saved into the user's folder as the user's, only the opener is root meanwhile, and the
// ToolBox's format takes the card's mounted volume away, formats and has the table read anew.
TEST(RootRunUnderAUsersHome, CardOpensIsSavedAsTheUserAndFormatsThroughTheOpener) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    const fs::path home = dir / "home", mountPoint = dir / "mounted";
    std::unique_ptr<testutil::LoopDevice> cardLoop;
    MountGuard mounted;  // goes before the loop device
    if (dir.Fresh()) {
        ASSERT_TRUE(testutil::HaveProgram("ffprobe")) << "ffmpeg is not installed";
        fs::permissions(dir.path(), fs::perms::all);
        fs::create_directories(home / "Videos");
        GiveToNobody(home);
        GiveToNobody(home / "Videos");
        InstalledProgram(dir.path());
        cardLoop = AttachTripCard(dir / "card.img");
        if (!cardLoop) GTEST_SKIP() << testutil::LoopDevice::LastFailure();
        // The card's own volume mounted, as a desktop mounts it when the card goes in, where this
        // kernel has the file system.
        fs::create_directory(mountPoint);
        const std::string volume = cardLoop->PartitionNode(1).string();
        if (::mount(volume.c_str(), mountPoint.c_str(), "vfat", MS_RDONLY, nullptr) == 0) mounted.point = mountPoint;
        else ASSERT_EQ(errno, ENODEV) << std::strerror(errno);
    }
    const char* card = std::getenv(kCardVariable);
    ASSERT_NE(card, nullptr);
    {
        const testutil::FreshCopyDeathTests freshCopy;
        EXPECT_EXIT(RunAsRootUnder(home, std::nullopt, card, [&] {
            PrepareRun(dir / "usr" / "bin", {card});
            const std::vector<pid_t> roots = RootProcessesOfThisRun();
            if (roots.size() != 1 || roots.front() == ::getpid())
                return "root processes of the run: " + std::to_string(roots.size());
            const RunSeen seen = StartUpAndSave(home / "Videos", true);
            if (!seen.failure.empty()) return seen.failure;
            if (seen.saved != 1) return "saved " + std::to_string(seen.saved) + ": " + seen.boxes.join(" | ").toStdString();
            if (RootProcessesOfThisRun().size() != 1) return std::string("more root processes after the save");
            // The format, from the ToolBox, as the user gives it; it ends the program.
            QStringList said;
            test_ui::ModalAnswer answer([&](QDialog* d) {
                if (auto* toolbox = dynamic_cast<CFormatDlg*>(d)) {
                    auto* combo = qobject_cast<QComboBox*>(FindCtrl(toolbox, CFormatDlg::kDriveCombo));
                    if (combo && combo->count() > 0) combo->setCurrentIndex(0);
                    Click(FindCtrl(toolbox, CFormatDlg::kFormat));
                    return;
                }
                if (auto* box = qobject_cast<QMessageBox*>(d)) {
                    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
                    else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
                }
            });
            const int result = test_ui::RunMainWindow(
                [&](CZTPLAYDlg& dialog) { Click(FindCtrl(&dialog, ids::kToolBox)); }, test_ui::ForgetJob);
            said = answer.Texts();
            if (result != QDialog::Accepted) return "the format did not end the program: " + said.join(" | ").toStdString();
            if (!said.contains(UiText(306))) return "the format said: " + said.join(" | ").toStdString();
            return std::string();
        }),
                    testing::ExitedWithCode(0), "check passed");
    }
    if (!dir.Fresh()) return;
    ::unsetenv(kCardVariable);
    EXPECT_EQ(RootsIn(home), std::vector<std::string>{});
    const fs::path saved = fs::directory_iterator(home / "Videos")->path();
    struct stat st {};
    ASSERT_EQ(::stat(saved.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testutil::kNobody) << "the saved file is not the user's";
    const exporttest::Probe p = exporttest::ProbeFile(saved);
    EXPECT_EQ(p.frames, 60) << "the saved file is not the trip";
    const std::string mounts = Text("/proc/self/mountinfo");
    EXPECT_EQ(mounts.find(" " + mountPoint.string() + " "), std::string::npos) << "the card's volume is still mounted";
    // Formatted: the card's own volume stands where the recorder keeps it and is sound.
    cardLoop.reset();
    if (testutil::HaveProgram("mdir")) {
        const testutil::CommandResult listing = testutil::RunCommand(
            {"env", "MTOOLS_SKIP_CHECK=1", "mdir", "-i", (dir / "card.img").string() + "@@2048", "::/"}, true);
        EXPECT_EQ(listing.exitCode, 0) << listing.output;
    }
}

}  // namespace
}  // namespace root_run_road_test
