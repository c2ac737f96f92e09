#pragma once
// The card file system: opens a recorder card by the drive letter of its volume, checks that
// it carries the recorder's layout, lists the recordings of the recorder volume's directory
// with their lock flags, opens recordings by name as WDiskFileIO extents for the AVI reader,
// and watches the card with a presence monitor that reports its removal once. The monitor
// waits on its thread's clock (SetClock), the real one unless a test hands it another.
//
// One process-wide instance serves the UI thread (open, close, reload) and the player's
// threads (opening card files) at the same time: the recordings and the open files are kept
// under one lock, never held across an open of the drive (that may wait on the desktop's
// password prompt), and the monitor shares only atomics and the callback with them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DriveCatalog.h"
#include "storage/CardLayout.h"
#include "storage/CardReader.h"
#include "storage/TamThread.h"
#include "storage/WDiskFileIO.h"

class WDiskSystem : public WDiskFileIO, public WDiskFileOwner, public TamThread<WDiskSystem> {
public:
    // Status codes of Init.
    enum : int {
        kInitOk = 0,
        kDriveNotFound = -1,      // the letter's volume, its drive number or size is unknown
        kDriveNotOpened = -2,     // the physical drive cannot be opened
        kMbrUnreadable = -3,      // partition table unreadable or without 55 AA
        kVbrUnreadable = -4,      // a boot sector unreadable, unsigned or of an unknown type
        kNotRecorderCard = -5,    // the card does not carry the recorder's layout
        kDirectoryUnreadable = -6,
        kAccessDenied = -8,       // as -2, and the system said the rights are missing
    };
    // Value the removal callback receives.
    static constexpr int32_t kCardRemoved = 1;

    using RemoveCallback = std::function<void(int32_t)>;

    // An open card file and the mode it was opened in ('r' or 'w').
    struct IO_LIST {
        WDiskFileIO* pFile;  // not owned
        char cMode;
    };

    WDiskSystem();
    // Closes the card and waits for the monitor, which must not outlive the object it reads.
    ~WDiskSystem() override;

    // Opens the card whose volume has this drive letter; a card already open is closed first.
    int Init(char16_t letter);
    // Closes the open card: its files are marked closed (their own Close releases their
    // handles), the drive number goes back to -1 and the monitor stops. 0.
    int Close() override;
    // A card is open (its drive number is set).
    bool IsOpen() override { return m_nPhysicalDrive.load() != platform::kNoDriveNumber; }

    // Called once, on the monitor thread, when the card disappears; set before Init. The
    // receiver may only post a message: closing the card is the engine's business.
    void SetRemoveCallback(RemoveCallback callback);

    // A copy of the recordings, in directory order.
    std::vector<DirFileEntry> GetFileEntries() const;
    // Reloads the directory and the lock map. 0 or -1.
    int LoadFileEntry();

    int OpenFile(const std::filesystem::path& name, WDiskFileIO* file, char mode) override;
    void RemoveOpenFile(WDiskFileIO* file) override;

    int PhysicalDrive() const { return m_nPhysicalDrive.load(); }
    int PartitionNumber() const { return m_nPartition; }
    char16_t DriveLetter() const { return m_cDriveLetter; }
    uint64_t RootAddress() const;
    uint64_t TotalSectors() const { return m_nTotalSectors; }
    size_t OpenFileCount() const;

protected:
    // The presence monitor.
    int Run(WDiskSystem* tag) override;

private:
    // The card reader over the system's own handle.
    card::CardReader Reader();
    bool LoadMBR();
    bool LoadVBR();
    bool IsZTDisk() const;
    int LoadFileEntryLocked();
    // The listed recording of that base name, if its extent lies on the card.
    const DirFileEntry* FindRecordingLocked(const std::u16string& wanted);
    // Gives `file`, which holds the recordings' handle, the extent of its recording and lists it.
    int AddOpenFileLocked(const std::u16string& wanted, WDiskFileIO* file, char mode);

    card::Sector m_mbr{};
    card::Sector m_bs_fat_1{};  // the PC volume's boot sector
    card::Sector m_bs_fat_2{};  // the recorder volume's boot sector (byte 0x20000000)
    card::VolumeType m_cPcVolumeType = card::VolumeType::Unknown;
    card::VolumeType m_cRecorderVolumeType = card::VolumeType::Unknown;

    mutable std::mutex m_mutex;  // guards everything below except the atomics
    std::vector<DirFileEntry> m_vecFileEntries;
    std::atomic<int> m_nPhysicalDrive{platform::kNoDriveNumber};
    // Counts the opens and closes of cards: a drive opened without the lock is for the card
    // still open only when it did not change meanwhile.
    uint64_t m_nOpening = 0;
    int m_nPartition = -1;
    char16_t m_cDriveLetter = 0;
    uint64_t m_nRootAddress = 0;
    uint64_t m_nTotalSectors = 0;
    std::vector<IO_LIST> m_vecOpenFiles;
    // The read handle the recordings share, opened by the first of them: one open of the
    // drive per card, not one per recording.
    platform::RawDevice m_recordingsDevice;
    RemoveCallback m_fnRemoveCallback;
    std::atomic<std::thread::id> m_monitorThread{};
};
