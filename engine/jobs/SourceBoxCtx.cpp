#include "engine/jobs/SourceBoxCtx.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "engine/base/EngineMessages.h"
#include "engine/jobs/JobWalk.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/source/ZTCtrl.h"
#include "platform/DriveCatalog.h"
#include "platform/VolumeControl.h"
#include "storage/CDiskSystem.h"

// ---------------------------------------------------------------------------------------------
// CSourceCtx

CSourceCtx::~CSourceCtx() { StopAndJoin(); }

void CSourceCtx::StopAndJoin() {
    do {
        CMyThread::Stop(1000);
    } while (HasThread());
}

// ---------------------------------------------------------------------------------------------
// Lifetime and the request

CSourceBoxCtx::CSourceBoxCtx(ZTCtrl* owner, JobSources sources)
    : CSourceCtx(owner), m_sources(std::move(sources)) {}

CSourceBoxCtx::~CSourceBoxCtx() {
    Stop(kCloseTimeoutMs);
    // A job that outlived the time limit still uses the buffers: they go only after it.
    StopAndJoin();
    ClearRequest();
}

const char* CSourceBoxCtx::JobName(int32_t jobCode) {
    switch (jobCode) {
        case AVI_EVENT_RECORD_BY_GROUP: return "AVI_EVENT_RECORD_BY_GROUP";
        case AVI_EVENT_DELETE_BY_GROUP: return "AVI_EVENT_DELETE_BY_GROUP";
        case AVI_EVENT_UNLOCK_BY_GROUP: return "AVI_EVENT_UNLOCK_BY_GROUP";
        case AVI_EVENT_REPAIR_BY_GROUP: return "AVI_EVENT_REPAIR_BY_GROUP";
        case AVI_EVENT_KML_BY_GROUP: return "AVI_EVENT_KML_BY_GROUP";
        default: return "AVI_EVENT_NONE";
    }
}

bool CSourceBoxCtx::SetGroupRequest(GroupTaskEntry* tasks, int32_t count, int32_t jobCode) {
    if (HasThread()) return true;  // a job's thread is held: its request stays
    m_pRequest = tasks;
    m_nRequestCount = count;
    m_nJobCode = jobCode;
    return true;
}

void CSourceBoxCtx::SetVolumePath(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(m_volumeMutex);
    m_strVolumePath = path;
}

bool CSourceBoxCtx::Start() {
    if (HasThread()) return false;  // the earlier job's thread is still held
    // Every job but KML works on a fresh scan: the card may have changed since the last one.
    if (m_nJobCode != AVI_EVENT_KML_BY_GROUP && !ScanCard()) return false;
    if (!m_vecScanList.empty()) {
        m_vecJobEntries.clear();
        m_vecJobEntries.reserve(m_vecScanList.size());
        for (const FileEntry* e : m_vecScanList) m_vecJobEntries.push_back(*e);
        m_vecJobList.clear();
        for (FileEntry& e : m_vecJobEntries) m_vecJobList.push_back(&e);
    }
    m_bHandleStored.store(false);
    m_workerId.store(std::thread::id{});
    if (!CMyThread::Start()) return false;
    m_bHandleStored.store(true);
    WakeWait();
    return true;
}

void CSourceBoxCtx::Stop(unsigned ms) {
    if (OnWorkerThread()) {
        ClearRunning();
        return;
    }
    CMyThread::Stop(ms);
    if (HasThread()) {
        DebugTrace("CSourceBoxCtx::Stop - the job still runs; its state stays with it\n");
        return;
    }
    ClearRequest();
}

void CSourceBoxCtx::Close() {
    if (OnWorkerThread()) {
        // A job that met a failed device: it ends, and the device with it.
        ClearRunning();
        CStoReader::Close();
        return;
    }
    Stop(kCloseTimeoutMs);
    if (HasThread()) return;  // the job still uses the device
    CStoReader::Close();
}

void CSourceBoxCtx::ClearRequest() {
    m_nJobCode = 0;
    m_vecScanList.clear();
    m_pDirectory.reset();
    m_pCurEntry = nullptr;
    m_nVolumeDataOffset = 0;
    m_bHandleStored.store(false);
    m_workerId.store(std::thread::id{});
}

// ---------------------------------------------------------------------------------------------
// Card scan

bool CSourceBoxCtx::ReadCard(uint64_t address, void* buffer, size_t n) {
    return SetDevicePointer64(address, kFileBegin) && ReadDevice(buffer, n);
}

bool CSourceBoxCtx::WriteCard(uint64_t address, const void* buffer, size_t n) {
    return SetDevicePointer64(address, kFileBegin) && WriteDevice(buffer, n);
}

platform::RawAccess CSourceBoxCtx::DeviceAccess(int32_t jobCode) {
    switch (jobCode) {
        // These write the card. A write-protected one still opens for their reads, and their
        // first write meets the lock, so the job fails as a job that cannot write.
        case AVI_EVENT_DELETE_BY_GROUP:
        case AVI_EVENT_UNLOCK_BY_GROUP:
        case AVI_EVENT_REPAIR_BY_GROUP: return platform::RawAccess::kReadWriteOrRead;
        // The export reads only, as does a scan outside a job: a locked card gives up its
        // recordings.
        default: return platform::RawAccess::kRead;
    }
}

FileEntry* CSourceBoxCtx::ScanCard(int* status) {
    int dummy;
    int& st = status ? *status : dummy;
    const auto fail = [&](int code, bool close) -> FileEntry* {
        st = code;
        m_vecScanList.clear();  // its entries lay in the directory copy being read anew
        if (close) CStoReader::Close();
        return nullptr;
    };

    if (!m_pSectorBuffer) {
        m_pSectorBuffer.reset(new (std::nothrow) uint8_t[kSectorBufferSize]);
        if (!m_pSectorBuffer) return fail(kScanNoMemory, false);
    }
    if (!m_pDirectory) {
        m_pDirectory.reset(new (std::nothrow) std::array<FileEntry, card::kDirEntries>);
        if (!m_pDirectory) return fail(kScanNoMemory, false);
    }

    // The card's physical drive: the single digit behind "car2://".
    const std::string& path = m_pOwner ? m_pOwner->SourcePath() : std::string();
    if (!m_pOwner || !m_pOwner->IsCard() || path.size() != 1 || !std::isdigit(static_cast<unsigned char>(path[0])))
        return fail(kScanNoDevice, false);
    if (!OpenDevice(path[0] - '0', DeviceAccess(m_nJobCode))) return fail(kScanNoDevice, false);

    const card::SlotScan scan = card::ScanRecordingSlots(Reader(), *m_pDirectory);
    if (scan.rootAddress != 0) {
        m_nVolumeDataOffset = scan.volumeDataOffset;
        m_nRootAddress = scan.rootAddress;
    }
    // A device that failed or holds no recorder volume is closed; a card that is not the
    // recorder's, or holds no recording, stays open.
    switch (scan.error) {
        case card::SlotScanError::kNone: break;
        case card::SlotScanError::kReadFailed: return fail(kScanReadFailed, true);
        case card::SlotScanError::kNotRecorderPc: return fail(kScanNotRecorderPc, false);
        case card::SlotScanError::kBadVolume: return fail(kScanBadVolume, true);
        case card::SlotScanError::kBadEntry: return fail(kScanBadEntry, true);
        case card::SlotScanError::kNoRecordings: return fail(kScanNoRecordings, false);
    }
    const std::vector<FileEntry*>& list = scan.entries;

    // The play list's order. Its group key comes from the slot header, which has no high
    // byte, so the scan groups by the group byte alone as well.
    struct Keyed {
        FileEntry* entry;
        std::array<uint8_t, sizeof(FileEntry)> info;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(list.size());
    for (FileEntry* e : list) {
        Keyed k{e, {}};
        std::memcpy(k.info.data(), e, sizeof *e);
        k.info[ztinfo::kGroupKey + 1] = 0;
        keyed.push_back(k);
    }
    OrderRecordings(
        keyed, [](const Keyed& k) { return k.info.data(); },
        [](const Keyed& a, const Keyed& b) { return a.entry->nDirIndex < b.entry->nDirIndex; });
    m_vecScanList.clear();
    for (const Keyed& k : keyed) m_vecScanList.push_back(k.entry);
    st = kScanOk;
    return m_vecScanList.front();
}

// ---------------------------------------------------------------------------------------------
// The thread body and the shared pieces of the jobs

int CSourceBoxCtx::Process() {
    m_workerId.store(std::this_thread::get_id());
    const int32_t code = m_nJobCode;
    GroupTaskEntry* const tasks = m_pRequest;
    const int32_t count = m_nRequestCount;
    DebugTrace("CSourceBoxCtx: thread start...%s\n", JobName(code));
    bool ok = true;
    switch (code) {
        case AVI_EVENT_RECORD_BY_GROUP: ok = FATSaveByGroup(tasks, count); break;
        case AVI_EVENT_DELETE_BY_GROUP: ok = DeleteByGroup(tasks, count); break;
        case AVI_EVENT_UNLOCK_BY_GROUP: ok = UnlockByGroup(tasks, count); break;
        case AVI_EVENT_REPAIR_BY_GROUP: ok = RepairByGroup(tasks, count); break;
        case AVI_EVENT_KML_BY_GROUP: ok = KMLByGroup(tasks, count); break;
        default: break;
    }
    // A job that failed halfway: what it wrote still reaches the card.
    if (!ok) FlushWrites();
    // Every job ends with one end message: WM_ENGINE_JOB_DONE from a job that did its work,
    // WM_ENGINE_ERROR from here for one that failed. The window frees its records on either.
    if (!ok && m_pOwner) m_pOwner->PostToOwner(WM_ENGINE_ERROR, kEngineJobFailed);
    DebugTrace("CSourceBoxCtx: thread quit!\n");
    return 0;
}

void CSourceBoxCtx::OnProcessException() {
    m_pCurEntry = nullptr;
    if (m_pOwner) m_pOwner->PostToOwner(WM_ENGINE_ERROR, kEngineJobFailed);
}

void CSourceBoxCtx::WaitForHandle(const char* trace) {
    while (!m_bHandleStored.load() && IsRunning()) {
        DebugTrace("%s", trace);
        WaitWhileRunning(kHandleWaitMs, [this] { return m_bHandleStored.load(); });
    }
}

// Stands in for dismounting the card's PC volume: the jobs write only the recorder volume,
// which lies behind it, so the volume's file system only has to reach the card first.
bool CSourceBoxCtx::ReleasePcVolume() {
    std::string text;
    {
        std::lock_guard<std::mutex> lock(m_volumeMutex);
        text = m_strVolumePath.string();
    }
    const std::optional<char> letter = CDiskSystem::DriveLetterOf(text);
    auto catalog = platform::DefaultDriveCatalog();
    const std::optional<platform::CatalogVolume> volume =
        letter && catalog ? catalog->VolumeOfLetter(*letter) : std::nullopt;
    if (!volume) {
        DebugTrace("CSourceBoxCtx - volume %s cannot be opened\n", text.c_str());
        return false;
    }
    if (platform::RawError e = platform::FlushDisk(*catalog, volume->number); e != platform::RawError::kNone)
        DebugTrace("CSourceBoxCtx - flush of volume %s: %s\n", text.c_str(), platform::RawErrorText(e));
    return true;
}

void CSourceBoxCtx::EndJob(bool resetChannel) {
    m_nJobCode = 0;
    m_nRequestCount = 0;
    if (!m_pOwner) return;
    if (resetChannel) {
        ChannelBufferInfo info{};
        if (CBuffer2* b = m_pOwner->VideoBuffer(0)) b->OpenAndClear(&info);
        if (CBuffer2* b = m_pOwner->AudioBuffer(0)) b->OpenAndClear(&info);
    }
    m_pOwner->PostToOwner(WM_ENGINE_JOB_DONE, 0);
}

std::vector<FileEntry*> CSourceBoxCtx::EntriesOf(const GroupTaskEntry& task) const {
    std::vector<FileEntry*> out;
    int32_t first = task.nFirstIndex, count = task.nCount;
    jobwalk::WalkRecord(m_vecJobList, first, count, [&](FileEntry* e) {
        out.push_back(e);
        return jobwalk::Take::kNext;
    });
    return out;
}

bool CSourceBoxCtx::RecordStillNamesItsRecordings(const GroupTaskEntry& task) const {
    const std::vector<FileEntry*> entries = EntriesOf(task);
    return !entries.empty() && entries.front()->nDirIndex == task.nDirIndex;
}

bool CSourceBoxCtx::CheckRecords(const GroupTaskEntry* tasks, int32_t count, const char* job) const {
    if (!tasks || count < 1) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (RecordStillNamesItsRecordings(tasks[i])) continue;
        DebugTrace("CSourceBoxCtx::%s - record %d: list index %d does not name directory index %d\n", job, i,
                   tasks[i].nFirstIndex, tasks[i].nDirIndex);
        return false;
    }
    return true;
}

void CSourceBoxCtx::ClearRunLocks(card::LockMap& locks, const std::vector<int>& pairs) {
    const auto inMap = [](int d) { return d >= 0 && d < static_cast<int>(card::kDirEntries); };
    if (pairs.empty() || !inMap(pairs.front()) || !card::IsProtected(locks.pairs[pairs.front()][1])) return;
    for (int d : pairs)
        if (inMap(d)) locks.pairs[d][1] = 0;
}

void CSourceBoxCtx::ClearLockFlags(card::LockMap& locks, const GroupTaskEntry* tasks, int32_t count) const {
    for (int32_t i = 0; i < count; ++i) {
        std::vector<int> pairs;
        for (const FileEntry* e : EntriesOf(tasks[i])) pairs.push_back(e->nDirIndex);
        ClearRunLocks(locks, pairs);
    }
}

// ---------------------------------------------------------------------------------------------
// Delete and unlock

bool CSourceBoxCtx::DeleteByGroup(GroupTaskEntry* tasks, int32_t count) {
    WaitForHandle(jobwalk::kHandleWaitTrace);
    if (!CheckRecords(tasks, count, "DeleteByGroup")) return false;
    if (!ReleasePcVolume()) return false;
    card::LockMap locks{};
    const uint64_t lockAddress = card::RootSectorAddress(m_nRootAddress, card::kLockMapRootSector);
    if (!ReadCard(lockAddress, &locks, sizeof locks)) return false;
    ClearLockFlags(locks, tasks, count);
    // A lock map that cannot be written (a write-protected card) fails the job before anything
    // changed: its one end message is the dispatcher's error.
    if (!WriteCard(lockAddress, &locks, sizeof locks)) return false;
    uint8_t* const blank = m_pSectorBuffer.get();
    std::memset(blank, 0, card::kSectorSize);
    for (int32_t i = 0; i < count; ++i) {
        if (m_vecJobList.empty()) return false;
        const jobwalk::Take t = jobwalk::WalkRecord(m_vecJobList, tasks[i].nFirstIndex, tasks[i].nCount, [&](FileEntry* e) {
            if (!IsRunning()) return jobwalk::Take::kStop;
            m_pCurEntry = e;
            if (!WriteCard(card::FileAddress(m_nRootAddress, e->FirstCluster()), blank, card::kSectorSize))
                return jobwalk::Take::kFail;
            if (m_pOwner) m_pOwner->PostToOwner(WM_ENGINE_JOB_PROGRESS, 0);
            return jobwalk::Take::kNext;
        });
        if (t == jobwalk::Take::kFail) return false;
        if (!IsRunning()) break;
    }
    m_pCurEntry = nullptr;
    if (!FlushWrites()) return false;
    EndJob(true);
    return true;
}

bool CSourceBoxCtx::UnlockByGroup(GroupTaskEntry* tasks, int32_t count) {
    WaitForHandle(jobwalk::kHandleWaitTrace);
    if (!CheckRecords(tasks, count, "UnlockByGroup")) return false;
    card::LockMap locks{};
    const uint64_t lockAddress = card::RootSectorAddress(m_nRootAddress, card::kLockMapRootSector);
    if (!ReadCard(lockAddress, &locks, sizeof locks)) return false;
    if (!ReleasePcVolume()) return false;
    ClearLockFlags(locks, tasks, count);
    if (!WriteCard(lockAddress, &locks, sizeof locks) || !FlushWrites()) return false;  // the error ends it, as above
    EndJob(true);
    return true;
}
