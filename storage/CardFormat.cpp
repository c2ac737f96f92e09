// The two commands that write a whole layout: the format to the recorder's layout, with a copy
// of the player on the PC volume, and the remove format back to one plain FAT32 volume.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

#include "platform/DriveCatalog.h"
#include "platform/ProgramFolder.h"
#include "platform/Trace.h"
#include "platform/VolumeControl.h"
#include "storage/CDiskSystem.h"
#include "storage/RecorderTime.h"

using platform::RawAccess;

namespace {

// The player copy goes to the card in pieces of this size.
constexpr size_t kPlayerChunk = 1 << 20;
// Progress of the format: the start, the share of the slot clearing, the end.
constexpr uint32_t kFormatStartPercent = 5;
constexpr double kSlotClearingPercent = 93.0;
constexpr uint32_t kDonePercent = 100;

// The running program's own file, or nothing when it cannot be read (the format then goes on
// without a player on the PC volume).
std::vector<uint8_t> ReadProgramFile() {
    const std::filesystem::path program = platform::ProgramFile();
    std::ifstream in(program, std::ios::binary | std::ios::ate);
    if (program.empty() || !in) return {};
    // In one read of its size: the program is megabytes, and a byte at a time is slow.
    const std::streamoff size = in.tellg();
    if (size < 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    if (in.gcount() != size) return {};
    return bytes;
}

card::FatDateTime LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

// After a new layout the kernel drops what it knew of the old partitions.
void ForgetOldPartitions(int nDrive) {
    platform::RereadPartitionTable(*platform::DefaultDriveCatalog(), nDrive);
}

}  // namespace

bool CDiskSystem::HasLayoutSectors() {
    uint32_t bytes = 0;
    if (const platform::RawError e = m_device.QueryLogicalSectorSize(bytes); e != platform::RawError::kNone) {
        KIV_TRACE("CDiskSystem - the drive's sector size is not known: %s\n", platform::RawErrorText(e));
        return false;
    }
    if (bytes == card::kSectorSize) return true;
    KIV_TRACE("CDiskSystem - the reader shows the card in sectors of %u bytes; the layout needs %u\n", bytes,
              card::kSectorSize);
    return false;
}

bool CDiskSystem::WritePlayerCopy(const std::vector<uint8_t>& player, const card::PlayerCopy& plan) {
    // The copy, its length rounded up to whole sectors with zeros.
    std::vector<uint8_t> chunk;
    for (uint64_t done = 0; done < plan.roundedLength; done += chunk.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kPlayerChunk, plan.roundedLength - done));
        chunk.assign(n, 0);
        if (done < player.size())
            std::memcpy(chunk.data(), player.data() + done, std::min<uint64_t>(n, player.size() - done));
        if (!WriteAt(card::kPlayerCopyAddress + done, chunk.data(), chunk.size())) return false;
    }
    // Its chain in both FATs: only the entries of its clusters change in each sector.
    const uint32_t lastCluster = card::kPlayerFirstCluster + plan.clusters - 1;
    constexpr uint32_t kEntriesPerSector = card::kSectorSize / 2;
    for (const card::PcFatSector& built : card::BuildPlayerFatSectors(plan)) {
        for (uint64_t address : {built.Fat1Address(), built.Fat2Address()}) {
            card::Sector sector{};
            if (!ReadAt(address, sector.data(), sector.size())) return false;
            for (uint32_t i = 0; i < kEntriesPerSector; ++i) {
                const uint32_t cluster = built.index * kEntriesPerSector + i;
                if (cluster >= card::kPlayerFirstCluster && cluster <= lastCluster)
                    std::memcpy(sector.data() + 2 * i, built.bytes.data() + 2 * i, 2);
            }
            if (!WriteAt(address, sector.data(), sector.size())) return false;
        }
    }
    // Its long-name and short entries, root directory entries 1 and 2.
    const uint64_t rootAddress = uint64_t{card::kPcRootDirSector} * card::kSectorSize;
    card::Sector root{};
    if (!ReadAt(rootAddress, root.data(), root.size())) return false;
    const auto entries = card::BuildPlayerEntries(plan, LocalNow());
    std::memcpy(root.data() + sizeof(DirFileEntry), entries.data(), entries.size());
    return WriteAt(rootAddress, root.data(), root.size());
}

bool CDiskSystem::FormatCard(const std::string& strDrive, const uint8_t* pTemplate,
                             uint32_t nTemplateLen, ProgressCallback pfnProgress, uint32_t nUser,
                             int* pStatus, const platform::CatalogDisk* chosen) {
    int status = kStatusDriveFailed;
    const auto finish = [&](bool result) {
        if (pStatus) *pStatus = status;
        return result;
    };
    CardDrive drive;
    if (!FindCard(strDrive, true, drive, status, chosen)) return finish(false);
    status = kStatusOk;

    // Everything the card's size and the template decide is checked before the card is let
    // go of and before the first write, so a card that cannot be formatted keeps its data.
    const auto layout = card::ComputeRecorderGeometry(drive.totalSectors);
    if (!layout.ok()) {
        KIV_TRACE("CDiskSystem::FormatCard - %s\n", card::LayoutErrorText(layout.error));
        return finish(false);
    }
    if (drive.totalSectors - card::kPcBootSector > UINT32_MAX || !pTemplate ||
        nTemplateLen < card::kPartitionCountOffset + 4 || nTemplateLen % card::kSectorSize != 0 ||
        nTemplateLen > card::kTemplateSize) {
        KIV_TRACE("CDiskSystem::FormatCard - template of %u bytes refused\n", nTemplateLen);
        return finish(false);
    }
    std::vector<uint8_t> head(pTemplate, pTemplate + nTemplateLen);
    const uint32_t partitionSectors = static_cast<uint32_t>(drive.totalSectors - card::kPcBootSector);
    std::memcpy(head.data() + card::kPartitionCountOffset, &partitionSectors, 4);

    if (!OpenDevice(drive.disk, RawAccess::kReadWrite)) return finish(false);
    if (!HasLayoutSectors()) {
        Close();
        status = kStatusSectorSize;
        return finish(false);
    }

    const std::vector<uint8_t> player = ReadProgramFile();
    std::optional<card::PlayerCopy> plan;
    if (!player.empty()) {
        if (const auto planned = card::PlanPlayerCopy(player.size()); planned.ok())
            plan = planned.value;
        else
            KIV_TRACE("CDiskSystem::FormatCard - no player copy: %s\n", card::LayoutErrorText(planned.error));
    }

    Report(pfnProgress, nUser, kFormatStartPercent);
    const auto fail = [&] {
        Close();
        return finish(false);
    };
    if (!ReleaseVolumes(drive, true)) return fail();
    if (!WriteAt(0, head.data(), head.size())) return fail();
    if (!FormatFAT32(drive.totalSectors, kRecorderVolume, nullptr, 0)) return fail();
    const uint64_t dataStart = BuildRecordFiles(drive.totalSectors, true);
    if (dataStart == 0) return fail();
    const uint64_t root = card::kRecorderVolumeStart + dataStart;

    // Clear every slot, so none holds an old recording.
    std::vector<uint8_t> directory(card::kDirectoryBytes);
    if (!ReadAt(root, directory.data(), directory.size())) return fail();
    const card::Sector zero{};
    const uint64_t cardBytes = drive.totalSectors * card::kSectorSize;
    double progress = kFormatStartPercent;
    for (uint32_t i = 0; i < card::kDirEntries; ++i) {
        DirFileEntry e;
        std::memcpy(&e, directory.data() + size_t{i} * sizeof e, sizeof e);
        const uint8_t first = static_cast<uint8_t>(e.name[0]);
        const card::DirEntryUse use = card::EntryUse(first);
        if (use == card::DirEntryUse::kEnd) break;
        if (use == card::DirEntryUse::kDeleted || first == 'D') continue;
        if (first != 'P' || e.FirstCluster() < card::kRootCluster) return fail();
        const uint64_t slot = card::FileAddress(root, e.FirstCluster());
        if (slot >= cardBytes || !WriteAt(slot, zero.data(), zero.size())) return fail();
        Report(pfnProgress, nUser, static_cast<uint32_t>(progress));
        progress += kSlotClearingPercent / m_nSlots;
    }

    // The PC's time zone for the recorder's clock.
    const uint64_t settingsAddress = card::RootSectorAddress(root, card::kSettingsRootSector);
    card::Sector settingsBytes{};
    if (!ReadAt(settingsAddress, settingsBytes.data(), settingsBytes.size())) return fail();
    auto settings = card::FromSector<card::SettingsSector>(settingsBytes);
    card::SetTimeZone(settings, static_cast<int8_t>(GetUTCOffsetHours()));
    settingsBytes = card::ToSector(settings);
    if (!WriteAt(settingsAddress, settingsBytes.data(), settingsBytes.size())) return fail();

    const card::Sector marker = card::BuildStagingMarker();
    if (!WriteAt(card::kStagingAreaA, marker.data(), marker.size()) ||
        !WriteAt(card::kStagingAreaB, marker.data(), marker.size()))
        return fail();

    if (plan && !WritePlayerCopy(player, *plan)) return fail();
    if (!FlushWrites()) return fail();

    Report(pfnProgress, nUser, kDonePercent);
    Close();
    // What took the drive's number meanwhile is left alone.
    if (IsStillListed(drive)) {
        ForgetOldPartitions(drive.number);
        platform::EjectDisk(*platform::DefaultDriveCatalog(), drive.number);
    }
    status = kStatusOk;
    return finish(true);
}

bool CDiskSystem::RemoveCardFormat(const std::string& strDrive, ProgressCallback pfnProgress,
                                   uint32_t nUser, const platform::CatalogDisk* chosen) {
    CardDrive drive;
    int status = kStatusDriveFailed;
    if (!FindCard(strDrive, false, drive, status, chosen)) return false;
    // A card the whole-card volume cannot cover is refused before anything is let go of.
    if (const auto layout = card::ComputeWholeCardGeometry(drive.totalSectors); !layout.ok()) {
        KIV_TRACE("CDiskSystem::RemoveCardFormat - %s\n", card::LayoutErrorText(layout.error));
        return false;
    }
    if (!OpenDevice(drive.disk, RawAccess::kReadWrite)) return false;
    if (!HasLayoutSectors() || !ReleaseVolumes(drive, true) ||
        !FormatFAT32(drive.totalSectors, kWholeCardVolume, pfnProgress, nUser) || !FlushWrites()) {
        Close();
        return false;
    }
    Report(pfnProgress, nUser, kDonePercent);
    Close();
    if (IsStillListed(drive)) ForgetOldPartitions(drive.number);
    return true;
}
