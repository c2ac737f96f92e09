#pragma once
// The card job worker: it opens the card's physical drive itself, has storage's card reader
// scan the recording slots (boot sectors, root directory, lock map, slot headers), lists the
// card's recordings in the play list's order, and runs one job per start on a thread of
// its own (delete and unlock by group here; export, repair and KML in their own files). It
// reports to the owner window of its source control object.
//
// Threads: SetGroupRequest, Start (with the card scan), Stop and Close run on the caller's
// thread; Process and the job on the worker's. Nothing the job uses is freed or closed while
// the worker's thread lives: a stop that times out leaves the state to the job, which polls
// the running flag between recordings and ends by itself.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/source/JobHandOver.h"
#include "engine/base/CMyThread.h"
#include "storage/CardLayout.h"
#include "storage/CardReader.h"
#include "storage/StoReader.h"

class PlayerHold;
class WDiskSystem;
class ZTCtrl;

// What the card jobs read besides the card: the play list, through a hold on the one player
// (empty, or a hold that names none: there is no player), and the card file system its
// recordings are read through. The maker of the worker hands them in.
struct JobSources {
    std::function<PlayerHold()> holdPlayer;
    WDiskSystem* cardFileSystem = nullptr;
};

// The thread base of the job workers: the owning source control object gets every message.
class CSourceCtx : public CMyThread {
public:
    explicit CSourceCtx(ZTCtrl* owner) : m_pOwner(owner) {}
    ~CSourceCtx() override;

protected:
    // Waits for the body without a time limit (the body polls the running flag).
    void StopAndJoin();

    ZTCtrl* m_pOwner;
};

class CSourceBoxCtx : public CSourceCtx, public CStoReader, public CSourceCtxHandOver {
public:
    static constexpr size_t kSectorBufferSize = 0x240000;
    static constexpr uint64_t kLockMapOffset = uint64_t{card::kLockMapRootSector} * card::kSectorSize;
    static constexpr unsigned kCloseTimeoutMs = 10000;
    static constexpr unsigned kHandleWaitMs = 100;
    static constexpr char kCardScheme[] = "car2";

    // Scan failures (the status ScanCard reports).
    enum ScanStatus : int {
        kScanOk = 0,
        kScanNoMemory = -1,
        kScanNoDevice = -2,       // not a card source, or its drive does not open
        kScanReadFailed = -3,
        kScanNotRecorderPc = -4,  // PC volume without the boot signature or "DUZIZ"
        kScanBadVolume = -5,      // recorder volume boot sector not of a known kind
        kScanBadEntry = -6,       // a directory entry with an unknown first byte
        kScanNoRecordings = -7,
    };

    explicit CSourceBoxCtx(ZTCtrl* owner, JobSources sources = {});
    ~CSourceBoxCtx() override;

    // CSourceCtxHandOver
    bool SetGroupRequest(GroupTaskEntry* tasks, int32_t count, int32_t jobCode) override;
    // Scans the card (all jobs but KML by group, unless the device is open) and starts the
    // thread; true only when the thread was created.
    bool Start() override;
    bool IsBusy() const override { return HasThread(); }
    void Close() override;
    void SetVolumePath(const std::filesystem::path& path) override;

    // Running flag := 0, waits at most ms for the thread, then clears the request. While the
    // thread still lives nothing it uses is touched.
    void Stop(unsigned ms) override;
    int Process() override;

    // The first entry of the new scan list, or null (status in *status). The drive is opened
    // for writing only for a job that writes (DeviceAccess).
    FileEntry* ScanCard(int* status = nullptr);
    // Stops the job and waits for its thread however long it takes.
    void WaitForJobEnd() { StopAndJoin(); }

    // Delete and unlock by group: true when the job did its work.
    bool DeleteByGroup(GroupTaskEntry* tasks, int32_t count);
    bool UnlockByGroup(GroupTaskEntry* tasks, int32_t count);

    // What tests and the jobs read.
    const std::vector<FileEntry*>& ScanList() const { return m_vecScanList; }
    const std::vector<FileEntry*>& JobList() const { return m_vecJobList; }
    uint64_t RootAddress() const { return m_nRootAddress; }
    int32_t JobCode() const { return m_nJobCode; }
    static const char* JobName(int32_t jobCode);
    // How the scan opens the drive for the job of jobCode.
    static platform::RawAccess DeviceAccess(int32_t jobCode);
    // Clears the lock flags of a run's recordings (their lock pairs, in run order) when its
    // first is protected; pairs outside 0..255 are not touched.
    static void ClearRunLocks(card::LockMap& locks, const std::vector<int>& pairs);

protected:
    // Seek and transfer of whole sectors on the device; the jobs write through WriteCard.
    bool ReadCard(uint64_t address, void* buffer, size_t n);
    card::CardReader Reader() {
        return card::CardReader([this](uint64_t a, void* b, size_t n) { return ReadCard(a, b, n); },
                                m_device.KnownSize());
    }
    virtual bool WriteCard(uint64_t address, const void* buffer, size_t n);

    // The export (ExportJob.cpp), repair (RepairJob.cpp) and KML (KmlJob.cpp) jobs: true when
    // the job did its work.
    bool FATSaveByGroup(GroupTaskEntry* tasks, int32_t count);
    bool RepairByGroup(GroupTaskEntry* tasks, int32_t count);
    bool KMLByGroup(GroupTaskEntry* tasks, int32_t count);
    // Appends the data of one tail area of the slot at slotAddress ('g' GPS, 'r' G-sensor,
    // 'q' image quality) to block, which holds length bytes, adding keyOffset to every
    // record's key; the new length (length unchanged when the area holds nothing, 0 after a
    // failed read, which closes the device).
    uint32_t ReadExtraArea(uint64_t slotAddress, std::vector<uint8_t>& block, uint32_t length, char kind,
                           uint32_t keyOffset);

    // The jobs' own working state and steps live in their files.
    friend class ExportJob;
    friend class RepairJob;
    friend class KmlJob;

    // A job that ended by an exception has failed: the owner window gets the error message.
    void OnProcessException() override;
    // On the worker's thread as the KML job begins to read one recording, when it holds no
    // lock of the player; a test stands in the read here.
    virtual void OnKmlRecordingRead() {}
    // On the worker's thread when the export has created a file under its temporary name and
    // written nothing to it yet; a test stands in here.
    virtual void OnExportFileCreated(const std::filesystem::path& temp) { (void)temp; }

    bool OnWorkerThread() const { return m_workerId.load() == std::this_thread::get_id(); }
    void ClearRequest();
    // The shared pieces of the jobs.
    void WaitForHandle(const char* trace);
    bool ReleasePcVolume();
    void EndJob(bool resetChannel);
    // The entries a record's walk takes, from the start of the job list, without changing it.
    std::vector<FileEntry*> EntriesOf(const GroupTaskEntry& task) const;
    // Whether the first recording a record names is the one its directory index names.
    bool RecordStillNamesItsRecordings(const GroupTaskEntry& task) const;
    bool CheckRecords(const GroupTaskEntry* tasks, int32_t count, const char* job) const;
    // The lock pairs of the recordings the records name: numbers may skip deleted entries.
    void ClearLockFlags(card::LockMap& locks, const GroupTaskEntry* tasks, int32_t count) const;

private:
    std::unique_ptr<uint8_t[]> m_pSectorBuffer;
    int32_t m_nJobCode = 0;
    uint64_t m_nVolumeDataOffset = 0;
    uint64_t m_nRootAddress = 0;
    std::unique_ptr<std::array<FileEntry, card::kDirEntries>> m_pDirectory;
    FileEntry* m_pCurEntry = nullptr;
    std::vector<FileEntry*> m_vecScanList;
    // The job walks its own copy of the directory, so a stop that clears the scan cannot pull
    // entries from under it.
    std::vector<FileEntry> m_vecJobEntries;
    std::vector<FileEntry*> m_vecJobList;
    int32_t m_nRequestCount = 0;
    GroupTaskEntry* m_pRequest = nullptr;
    std::mutex m_volumeMutex;
    std::filesystem::path m_strVolumePath;
    std::atomic<bool> m_bHandleStored{false};
    std::atomic<std::thread::id> m_workerId{};
    JobSources m_sources;
};
