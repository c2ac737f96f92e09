// The program as an ordinary user meets it on a desktop, against the desktop's own disk service:
// udisks2 with udev and polkit on a system bus of the test's own, polkit granting the user the
// opening of the test's disks. The recorder's card (a loop device with its partition) opens at
// start-up and a trip is saved from it; the 3 GiB ext4 volume beside it (a whole loop device
// without partition scanning, as a container's storage pool is), listed before the card, is
// asked for neither at start-up nor while the user moves through the OPEN dialog's drive list;
// the bus carries one OpenDevice, for the card.

#include <gtest/gtest.h>

#include "engine/exportjob_cards.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/AsNobody.h"
#include "e2e/RoadSteps.h"
#include "common/FixtureTool.h"
#include "common/LoopDevice.h"
#include "common/QtApp.h"
#include "common/RealDiskService.h"
#include "engine/ZT.h"
#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/qt/WindowWait.h"
#include "platform/udisks/UDisksService.h"
#include "storage/wdisksystem_cards.h"
#include "ui/CtrlId.h"
#include "ui/CtrlIds.h"
#include "ui/MainWindowRun.h"
#include "ui/ModalAnswer.h"
#include "ui/SourcegetDlg.h"
#include "ui/UiText.h"
#include "ui/ZTPLAYDlg.h"
#include "ui/lang/LangString.h"

namespace desktop_service_road_test {
namespace {

namespace fs = std::filesystem;

using road::Click;
using road::OneTrip;

constexpr uint64_t k3GiB = 3ull << 30;

std::string Listed(const std::vector<testutil::RealDiskService::OpenDeviceCall>& calls) {
    std::string all;
    for (const auto& call : calls) all += " | " + call.object + " " + call.mode;
    return all;
}

// The start-up, the trip saved, then OPEN with every drive of its list chosen in turn and the
// dialog cancelled; what went wrong, "" when nothing.
std::string StartUpSaveThenWalkTheDriveList(const fs::path& backup) {
    std::string failure;
    const auto fail = [&](const std::string& what) {
        if (failure.empty()) failure = what;
    };
    int walked = 0;
    test_ui::ModalAnswer boxes([&](QDialog* shown) {
        if (auto* picker = qobject_cast<QFileDialog*>(shown)) {
            picker->setDirectory(QString::fromStdString(backup.string()));
            static_cast<QDialog*>(picker)->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(shown)) {
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        } else if (auto* combo = qobject_cast<QComboBox*>(FindCtrl(shown, CSourcegetDlg::kDriveCombo))) {
            for (int i = 0; i < combo->count(); ++i, ++walked) combo->setCurrentIndex(i);
            shown->reject();
        }
    });
    test_ui::RunMainWindow(
        [&](CZTPLAYDlg& dialog) {
            auto* player = static_cast<MediaPlayCtrl*>(dialog.m_pPlayer);
            if (!boxes.Shown().empty()) fail("the start-up said: " + boxes.Texts().join(" | ").toStdString());
            if (dialog.m_cSourceKind != 'C' || !KMRL_IsOpen(player) || dialog.m_nFileCount != 1)
                return fail("the card did not open at start-up");
            auto* list = qobject_cast<QTreeWidget*>(FindCtrl(&dialog, ids::kList));
            if (!list || list->topLevelItemCount() != 1) return fail("the trip is not listed");
            list->topLevelItem(0)->setCheckState(0, Qt::Checked);
            if (!Click(FindCtrl(&dialog, ids::kSave))) return fail("Save cannot be pressed");
            if (!dialog.IsJobBusy()) return fail("the save did not start: " + boxes.Texts().join(" | ").toStdString());
            if (!testing_qt::ProcessUntil([&] { return !dialog.IsJobBusy(); }, 120000)) return fail("the save did not end");
            if (!Click(FindCtrl(&dialog, ids::kOpen))) return fail("OPEN cannot be pressed");
            if (walked < 2) fail("the drive list held " + std::to_string(walked) + " drives");
        },
        test_ui::ForgetJob);
    if (!failure.empty()) return failure;
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(backup))
        if (e.path().extension() == ".avi") saved.push_back(e.path());
    if (saved.size() != 1) return std::to_string(saved.size()) + " files saved";
    const exporttest::Probe p = exporttest::ProbeFile(saved[0]);
    if (p.video != "mjpeg" || p.audio != "pcm_s16le" || p.frames != 60)
        return "the saved file is not the trip: " + p.video + ", " + p.audio + ", " + std::to_string(p.frames) + " frames";
    if (const std::string complaints = exporttest::DecodeComplaints(saved[0]); !complaints.empty())
        return "ffmpeg: " + complaints;
    return "";
}

TEST(DesktopDiskService, CardOpensAtStartUpAndIsSavedFromWhileTheExt4DiskBesideItIsNeverAsked) {
    if (!testutil::CanSwitchUser()) GTEST_SKIP() << testutil::kSwitchUserNeedsRoot;
    const testutil::CheckFolder dir;
    const fs::path cardImage = dir / "card.img", diskImage = dir / "ext4.img";
    // The service and the loop devices are this copy's; the fresh copy that runs the check only
    // names them. The service outlives the loop devices, so udev sees them go.
    testutil::RealDiskService desktop;
    std::unique_ptr<testutil::LoopDevice> diskLoop, cardLoop;
    if (dir.Fresh()) {
        ASSERT_TRUE(testutil::HaveProgram("ffprobe")) << "ffmpeg is not installed";
        for (const char* folder : {"program", "backup"}) {
            fs::create_directory(dir / folder);
            fs::permissions(dir / folder, fs::perms::all);
        }
        fs::permissions(dir.path(), fs::perms::all);
        const fs::path made = exporttest::CachedRecordedCard(OneTrip());
        ASSERT_FALSE(made.empty());
        cardtest::CopyImage(made, cardImage);
        {
            std::ofstream(diskImage).close();
            fs::resize_file(diskImage, k3GiB);
        }
        ASSERT_EQ(testutil::RunCommand({"mkfs.ext4", "-q", "-F", diskImage.string()}, true).exitCode, 0);
        // The disk first: the start-up meets it before the card.
        diskLoop = testutil::LoopDevice::Attach(diskImage, {});
        ASSERT_NE(diskLoop, nullptr) << testutil::LoopDevice::LastFailure();
        cardLoop = testutil::LoopDevice::Attach(cardImage, {.partitions = true});
        ASSERT_NE(cardLoop, nullptr) << testutil::LoopDevice::LastFailure();
        // Root's alone: the user opens neither but through the service.
        for (const fs::path& image : {cardImage, diskImage})
            fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
        ::setenv("KIV_CHECK_CARD_LOOP", cardLoop->Node().c_str(), 1);
        ::setenv("KIV_CHECK_DISK_LOOP", diskLoop->Node().c_str(), 1);
        const std::string why = desktop.Start({cardLoop->Node(), diskLoop->Node()}, "nobody");
        ASSERT_EQ(why, "");
    }
    const char* cardVariable = std::getenv("KIV_CHECK_CARD_LOOP");
    const char* diskVariable = std::getenv("KIV_CHECK_DISK_LOOP");
    ASSERT_TRUE(cardVariable && diskVariable);
    const fs::path cardNode = cardVariable, diskNode = diskVariable;
    // The program sees the test's two disks and none of the machine's.
    platform::SetDefaultDriveCatalog(std::make_shared<platform::DriveCatalog>(
        platform::CatalogRoots::SystemDevices({cardNode.filename().string(), diskNode.filename().string()})));
    testing_qt::App();
    ::setenv("LANG", "C", 1);
    SetCurrentLanguageID(kLangIdEnglishUS);
    platform::SetProgramFolderOverride(dir / "program");
    {
        const testutil::FreshCopyDeathTests freshCopy;
        EXPECT_AS_NOBODY([] { return std::string(); },
                         [&] {
                             platform::InstallUDisksService(&platform::WaitAsBehindModalDialog);
                             return StartUpSaveThenWalkTheDriveList(dir / "backup");
                         });
    }
    platform::SetProgramFolderOverride({});
    platform::SetDefaultDriveCatalog(nullptr);
    ::unsetenv("KIV_CHECK_CARD_LOOP");
    ::unsetenv("KIV_CHECK_DISK_LOOP");

    const auto calls = desktop.OpenDeviceCalls();
    int card = 0, disk = 0, other = 0;
    for (const auto& call : calls) {
        if (call.object == testutil::RealDiskService::ObjectOf(cardNode)) ++card;
        else if (call.object == testutil::RealDiskService::ObjectOf(diskNode)) ++disk;
        else ++other;
    }
    EXPECT_EQ(card, 1) << "asks for the card:" << Listed(calls);
    EXPECT_EQ(disk, 0) << "the ext4 disk was asked for:" << Listed(calls);
    EXPECT_EQ(other, 0) << "a disk not the test's was asked for:" << Listed(calls);
}

}  // namespace
}  // namespace desktop_service_road_test
