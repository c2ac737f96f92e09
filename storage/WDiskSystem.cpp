#include "storage/WDiskSystem.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/DiskService.h"
#include "platform/DriveCatalog.h"
#include "platform/Trace.h"

using platform::RawAccess;
using platform::RawError;

namespace {

// The monitor probes every kProbePeriodNs; a stop wakes it at once.
constexpr int64_t kProbePeriodNs = 1600000000;

// Compared characters of a recording's name: the 8-character base name, not the extension.
constexpr size_t kNameChars = 8;

// Up to kNameChars characters, cut at the first NUL as a wide-text compare would stop there.
std::u16string NamePrefix(std::u16string text) {
    if (size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
    if (text.size() > kNameChars) text.resize(kNameChars);
    return text;
}

// Whether the 8.3 base name as the card stores it, one byte per character and cut as
// NamePrefix cuts, is `wanted`.
bool HasBaseName(const DirFileEntry& e, const std::u16string& wanted) {
    size_t n = 0;
    while (n < sizeof e.name && n < kNameChars && e.name[n] != '\0') ++n;
    if (n != wanted.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(e.name[i]) != wanted[i]) return false;
    return true;
}

}  // namespace

WDiskSystem::WDiskSystem() = default;

WDiskSystem::~WDiskSystem() { Close(); }

void WDiskSystem::SetRemoveCallback(RemoveCallback callback) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fnRemoveCallback = std::move(callback);
}

std::vector<DirFileEntry> WDiskSystem::GetFileEntries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecFileEntries;
}

uint64_t WDiskSystem::RootAddress() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nRootAddress;
}

size_t WDiskSystem::OpenFileCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecOpenFiles.size();
}

int WDiskSystem::Init(char16_t letter) {
    Close();

    const char drive = letter < 0x80 ? static_cast<char>(letter) : '?';
    std::shared_ptr<platform::DriveCatalog> catalog = platform::DefaultDriveCatalog();
    std::optional<platform::CatalogVolume> volume = catalog->VolumeOfLetter(drive);
    std::optional<platform::CatalogDisk> disk;
    if (volume && volume->number != platform::kNoDriveNumber) {
        // A volume the kernel keeps from this user is there all the same: the drive open below
        // goes through the disk service.
        platform::RawDevice handle;
        const RawError e = handle.Open(volume->node, RawAccess::kRead);
        if (e == RawError::kNone || e == RawError::kAccessDenied) disk = catalog->DiskOfNumber(volume->number);
    }
    if (!disk || disk->sizeBytes < platform::kSectorSize) {
        KIV_TRACE("WDiskSystem::Init() - Open drive %c failed \n", drive);
        return kDriveNotFound;
    }
    const int number = volume->number;
    KIV_TRACE("WDiskSystem::Init() - Open drive %c , Physical ID %d , Partition ID %d \n", drive,
              number, volume->partition);

    // Read and write as a drive handle is opened, so missing rights show; a write-protected
    // card still opens for reading. Opened before the lock is taken: the open may wait on the
    // desktop's password prompt, and nothing of the card may wait with it.
    platform::RawDevice physical;
    const RawError opened = platform::OpenPhysicalDrive(physical, number, RawAccess::kReadWriteOrRead);
    if (opened != RawError::kNone)
        KIV_TRACE("WDiskFileIO::OpenDevice - CreateFile GetLastError= %x\n", physical.LastErrno());
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecFileEntries.clear();
        m_cDriveLetter = letter;
        m_nPartition = volume->partition;
        m_nTotalSectors = disk->sizeBytes / platform::kSectorSize;
        CloseDevice();

        if (opened != RawError::kNone || !ShareDevice(physical)) {
            KIV_TRACE("WDiskSystem::Init() - Open Physical ID %d failed \n", number);
            return opened == RawError::kAccessDenied ? kAccessDenied : kDriveNotOpened;
        }
        int status = kInitOk;
        if (!LoadMBR()) {
            KIV_TRACE("WDiskSystem::Init() - Load MBR failed \n");
            status = kMbrUnreadable;
        } else if (!LoadVBR()) {
            KIV_TRACE("WDiskSystem::Init() - Load VBR failed \n");
            status = kVbrUnreadable;
        } else if (!IsZTDisk()) {
            KIV_TRACE("WDiskSystem::Init() - Not ZT Disk Format \n");
            status = kNotRecorderCard;
        } else if (LoadFileEntryLocked() != 0) {
            KIV_TRACE("WDiskSystem::Init() - Load file entry failed \n");
            status = kDirectoryUnreadable;
        }
        if (status != kInitOk) {
            CloseDevice();
            return status;
        }
        m_nPhysicalDrive.store(number);
        ++m_nOpening;
    }
    StartAndWait();
    return kInitOk;
}

card::CardReader WDiskSystem::Reader() {
    return card::CardReader(
        [this](uint64_t address, void* buffer, size_t n) {
            return SeekDevice(static_cast<int64_t>(address), kFileBegin) && ReadDevice(buffer, n);
        },
        m_nTotalSectors * platform::kSectorSize);
}

bool WDiskSystem::LoadMBR() { return Reader().PartitionTable(m_mbr) == card::BootRead::kOk; }

bool WDiskSystem::LoadVBR() {
    m_cPcVolumeType = m_cRecorderVolumeType = card::VolumeType::Unknown;
    const card::CardReader reader = Reader();
    if (reader.PcBootSector(m_bs_fat_1) != card::BootRead::kOk) return false;
    m_cPcVolumeType = card::PcVolumeType(m_bs_fat_1);
    if (m_cPcVolumeType == card::VolumeType::Unknown) return false;

    if (reader.RecorderBootSector(m_bs_fat_2) != card::BootRead::kOk) return false;
    m_cRecorderVolumeType = card::RecorderVolumeType(m_bs_fat_2);
    return true;
}

bool WDiskSystem::IsZTDisk() const { return card::IsRecorderCard(m_bs_fat_1, m_cPcVolumeType); }

int WDiskSystem::LoadFileEntry() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return LoadFileEntryLocked();
}

int WDiskSystem::LoadFileEntryLocked() {
    m_vecFileEntries.clear();
    const auto boot = card::ParseVolumeBootSector(m_bs_fat_2);
    if (!boot.ok()) {
        KIV_TRACE("WDiskSystem::LoadFileEntry() - Get VBR Size 0 \n");
        return -1;
    }
    const uint64_t root = card::RecorderRootAddress(boot.value);
    m_nRootAddress = root;

    const card::CardReader reader = Reader();
    std::array<uint8_t, card::kDirectoryBytes> directory;
    if (!reader.Directory(root, directory)) {
        KIV_TRACE("WDiskSystem::LoadFileEntry() - Read File Entry Failed \n");
        CloseDevice();
        return -1;
    }
    for (const card::DirRecording& r : card::RecordingEntries(directory, root, reader.CardBytes())) {
        DirFileEntry e;
        std::memcpy(&e, directory.data() + size_t{r.position} * sizeof e, sizeof e);
        e.reserved = static_cast<uint8_t>(r.number);
        m_vecFileEntries.push_back(e);
    }

    // Without a readable lock map every recording counts as unprotected.
    card::LockMap locks{};
    if (!reader.LockMapOf(root, locks)) {
        KIV_TRACE("WDiskSystem::LoadFileEntry() - Read Lock Map Failed \n");
        locks = card::LockMap{};
    }
    for (DirFileEntry& e : m_vecFileEntries) {
        e.attribute = locks.pairs[e.reserved][1];
        e.writeDate = locks.pairs[e.reserved][0];
    }
    SeekDevice(0, kFileBegin);
    return 0;
}

int WDiskSystem::OpenFile(const std::filesystem::path& name, WDiskFileIO* file, char mode) {
    if (!file) return -1;
    std::u16string wanted;
    try {
        wanted = NamePrefix(name.u16string());
    } catch (const std::exception&) {
        return -1;  // not a text that converts
    }

    int drive = platform::kNoDriveNumber;
    uint64_t opening = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!FindRecordingLocked(wanted)) return -1;
        if (m_recordingsDevice.IsOpen() && file->ShareDevice(m_recordingsDevice))
            return AddOpenFileLocked(wanted, file, mode);
        drive = m_nPhysicalDrive.load();
        opening = m_nOpening;
    }
    // None open yet, or its node names another medium now: the drive the number names today is
    // opened, which may ask the desktop's disk service and so wait on a person: not under the
    // lock, which the other recordings' opens, the close and the monitor's report take meanwhile.
    // Recordings are only read here, and a reader handle leaves udev's probing alone.
    platform::RawDevice device;
    if (platform::OpenPhysicalDrive(device, drive, RawAccess::kRead) != RawError::kNone) {
        KIV_TRACE("WDiskFileIO::OpenDevice - CreateFile GetLastError= %x\n", device.LastErrno());
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Closed, or another card opened, meanwhile: the handle is of no card open now.
    if (m_nOpening != opening || !IsOpen()) return -1;
    // Another recording's open may have brought a handle meanwhile: one for all, whichever serves.
    if (!(m_recordingsDevice.IsOpen() && file->ShareDevice(m_recordingsDevice))) {
        m_recordingsDevice = std::move(device);
        if (!file->ShareDevice(m_recordingsDevice)) return -1;
    }
    // The directory may have been loaded anew meanwhile: the extent is the one listed now.
    return AddOpenFileLocked(wanted, file, mode);
}

const DirFileEntry* WDiskSystem::FindRecordingLocked(const std::u16string& wanted) {
    if (!IsOpen() || m_vecFileEntries.empty()) return nullptr;
    auto it = std::find_if(m_vecFileEntries.begin(), m_vecFileEntries.end(),
                           [&](const DirFileEntry& e) { return HasBaseName(e, wanted); });
    if (it == m_vecFileEntries.end()) return nullptr;
    // The directory comes from the card: its extent must lie inside the recorder volume.
    if (!card::FileLiesOnCard(*it, m_nRootAddress, m_nTotalSectors * platform::kSectorSize)) {
        KIV_TRACE("WDiskSystem::OpenFile() - %s lies outside the card \n", card::EntryFileName(*it).c_str());
        return nullptr;
    }
    return &*it;
}

int WDiskSystem::AddOpenFileLocked(const std::u16string& wanted, WDiskFileIO* file, char mode) {
    const DirFileEntry* entry = FindRecordingLocked(wanted);
    if (!entry) {
        file->CloseDevice();
        return -1;
    }
    file->SetExtent(card::FileAddress(m_nRootAddress, entry->FirstCluster()), entry->fileSize);
    std::erase_if(m_vecOpenFiles, [file](const IO_LIST& io) { return io.pFile == file; });
    m_vecOpenFiles.push_back({file, mode});
    return 0;
}

void WDiskSystem::RemoveOpenFile(WDiskFileIO* file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_vecOpenFiles.begin(), m_vecOpenFiles.end(),
                           [file](const IO_LIST& io) { return io.pFile == file; });
    if (it != m_vecOpenFiles.end()) m_vecOpenFiles.erase(it);
}

int WDiskSystem::Close() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!IsOpen()) return 0;
        for (const IO_LIST& io : m_vecOpenFiles) io.pFile->MarkClosed();
        m_vecOpenFiles.clear();
        m_recordingsDevice.Close();
        m_nPhysicalDrive.store(platform::kNoDriveNumber);
        ++m_nOpening;
    }
    // The removal callback may close the card on the monitor thread itself, which must not
    // wait for its own end.
    if (std::this_thread::get_id() == m_monitorThread.load())
        m_bStop.store(true);
    else
        Stop();
    return 0;
}

int WDiskSystem::Run(WDiskSystem*) {
    m_monitorThread.store(std::this_thread::get_id());
    // Aligned, so the direct read needs no bounce buffer.
    alignas(4096) unsigned char sector[platform::kSectorSize];
    for (;;) {
        if (WaitForStopNs(kProbePeriodNs)) return 0;
        const int drive = m_nPhysicalDrive.load();
        if (drive == platform::kNoDriveNumber) continue;

        // A fresh read-only handle each time, past the cache: only the medium can answer. It
        // never asks the disk service anew: a card that lost its grant is another card.
        platform::RawDevice probe;
        const std::optional<platform::CatalogDisk> disk = platform::DefaultDriveCatalog()->DiskOfNumber(drive);
        const bool present =
            disk &&
            platform::OpenDisk(*disk, probe, RawAccess::kRead, platform::RawCaching::kDirect,
                               platform::DiskAsk::kGrantedOnly) == RawError::kNone &&
            probe.Seek(0, 0) == RawError::kNone && probe.Read(sector, sizeof sector) == RawError::kNone;
        probe.Close();
        if (present) continue;
        // Closed meanwhile: nothing was removed from under an open card.
        if (IsStopping() || m_nPhysicalDrive.load() != drive) continue;

        KIV_TRACE("WDiskSystem::MonitorThread() - Physical ID %d removed \n", drive);
        RemoveCallback callback;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            callback = m_fnRemoveCallback;
            // Nothing of ours may hold the pulled disk: the recordings' shared handle (and with
            // it every open file's) and the card's own handle let go now, not at the next open.
            m_recordingsDevice.Revoke();
            RevokeDevice();
        }
        if (callback) callback(kCardRemoved);
        return 0;
    }
}
