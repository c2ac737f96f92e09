#pragma once
// The card maintenance commands: format to the recorder's layout (with a copy of the player on
// the PC volume), remove format (one plain FAT32 volume over the card), password test and
// change, device settings, time zone, firmware upload and speed test. Each command is one
// call that finds the card by its drive letter, opens the physical drive, does its work on
// the caller's thread and closes what it opened; every write has reached the card before a
// command reports success.
//
// Where a command rewrites the PC volume's own file system (format, remove format, an upload
// into the PC volume) the card's volumes are unmounted first; the other commands write only
// outside that file system and just flush it, leaving it mounted.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/DriveCatalog.h"
#include "platform/RawDevice.h"
#include "storage/CardLayout.h"
#include "storage/StoReader.h"

class CDiskSystem : public CStoReader {
public:
    // Runs on the command's thread; percent 0 to 100.
    using ProgressCallback = void (*)(uint32_t nUser, uint32_t nPercent);
    // The speed test's result: kilobytes (1024 bytes) read per second, and bytes written per
    // millisecond (kilobytes of 1000 per second).
    struct SpeedFigures {
        int nReadSpeed = 0;
        int nWriteSpeed = 0;
    };

    // The drive letter of a drive text, upper case: a command's root text ("E", "e:", "E:\")
    // or a volume device text ("\\.\E:"); nullopt when it names none.
    static std::optional<char> DriveLetterOf(const std::string& strDrive);

    // Volumes FormatFAT32 writes.
    enum : int { kWholeCardVolume = 1, kRecorderVolume = 2 };

    // Status codes (their meaning depends on the command).
    enum : int {
        kStatusOk = 0,
        kStatusDriveFailed = -1,        // drive not found or not opened (every command)
        kStatusOldPasswordMissing = -2, // SetPassword: empty old password, card has one
        kStatusOldPasswordWrong = -3,   // SetPassword
        kStatusWrongPassword = -4,      // CheckPassword
        kStatusInvalidImage = -5,       // UploadFirmware
        kStatusNoMemory = -6,           // UploadFirmware
        kStatusNotRecorderCard = -7,    // UploadFirmware
        kStatusSmallCard = -8,          // 0x400000 sectors (2 GiB) or fewer
        kStatusSectorSize = -9,         // FormatCard: the reader's sectors are not of 512 bytes
        kStatusNoRights = -13,          // CheckPassword: access denied
    };

    CDiskSystem() = default;
    ~CDiskSystem() override;

    // Shared by every command: the card behind a drive letter. With the size check a card of
    // 2 GiB or less gives status -8 and false; any other failure status -1.
    bool GetDiskInfo(char cDrive, bool bSizeCheck, int& nDrive, int& nPartition,
                     uint64_t& nTotalSectors, int& nStatus);
    // The recorder volume's data start in bytes (relative to the volume) from its boot
    // sector, 0 on failure; with bWrite also its directory, size sector and slot chains.
    uint64_t BuildRecordFiles(uint64_t nTotalSectors, bool bWrite);
    // Writes the recorder volume (kRecorderVolume, at sector 0x100000) or the whole-card
    // volume (kWholeCardVolume, at sector 0; it reports progress).
    bool FormatFAT32(uint64_t nTotalSectors, int nType, ProgressCallback pfnProgress,
                     uint32_t nUser);

    // With `chosen` (the disk the user chose the drive by) a letter that names another disk by
    // now is refused before anything is written.
    bool FormatCard(const std::string& strDrive, const uint8_t* pTemplate, uint32_t nTemplateLen,
                    ProgressCallback pfnProgress, uint32_t nUser, int* pStatus,
                    const platform::CatalogDisk* chosen = nullptr);
    bool RemoveCardFormat(const std::string& strDrive, ProgressCallback pfnProgress,
                          uint32_t nUser, const platform::CatalogDisk* chosen = nullptr);

    int CheckPassword(const std::string& strDrive, const std::string& strPassword);
    int SetPassword(const std::string& strDrive, const std::string& strOldPassword,
                    const std::string& strNewPassword);
    // Choices are list indices: resolution 0 "720P" / 1 "VGA", frame rate 0 "30" / 1 "15",
    // TV 0 "NTSC" / 1 "PAL", microphone 0 "On" / 1 "Off"; sensitivities 1 to 20.
    int WriteDeviceSettings(const std::string& strDrive, int nResolution, int nFrameRate, int nTv,
                            int nMicrophone, int nX, int nY, int nZ);
    // The hours as a byte value (0 to 255) on success, -1 on failure.
    int WriteTimeZone(const std::string& strDrive, int8_t nHours);
    // The time zone the card holds; nullopt when it holds none or cannot be read.
    std::optional<int8_t> ReadTimeZone(const std::string& strDrive);

    // nSum: 16-bit word sum of the whole image; nPartSum: that of 0x9F000 bytes from offset
    // 4096; nTargetMiB: 0 for the staging rule, else the position in MiB.
    int UploadFirmware(const std::string& strDrive, const uint8_t* pImage, uint32_t nSize,
                       uint32_t nSum, uint32_t nPartSum, uint32_t nTargetMiB);
    // Measures the card's read and write speed near its end, leaving its data as they were:
    // 0 with the figures, or -1. The read figure times the reads of 640 KiB; the write figure
    // the 2000 steps of reading 64 KiB and writing them back, the rewrite of sector 0 and the
    // flush that brings the writes onto the card.
    int SpeedTest(const std::string& strDrive, ProgressCallback pfnProgress, uint32_t nUser,
                  SpeedFigures& figures);
    // The clock the speed test measures by (the real one unless a test sets its own).
    void SetClock(platform::Clock& clock) { m_pClock = &clock; }

    uint32_t SlotCount() const { return m_nSlots; }
    card::DiskGeometry Geometry() const { return {m_nHeads, m_nSectorsPerTrack, m_nCylinders}; }

private:
    struct CardDrive {
        int number = -1;
        int partition = 0;
        uint64_t totalSectors = 0;
        platform::CatalogDisk disk;  // as the look that found it saw it: every open is of it
    };
    // GetDiskInfo for a command's drive text, from one look at the catalog. With `chosen` (the
    // disk the user chose) the letter must still name that very disk, else false and status -1.
    bool FindCard(const std::string& strDrive, bool bSizeCheck, CardDrive& drive, int& nStatus,
                  const platform::CatalogDisk* chosen = nullptr);
    // Whether the drive's number still names the disk the command found.
    static bool IsStillListed(const CardDrive& drive);
    // Before raw writes: unmount the card's volumes when the writes rewrite the PC volume's
    // file system, else only flush them. False when the volumes could not be let go of, or the
    // drive's number names another disk by now.
    bool ReleaseVolumes(const CardDrive& drive, bool bDismount);
    // Finds the card, opens its drive for writing (as `access` says), flushes its volumes and
    // reads the settings sector. -1 on any failure (the drive is closed again).
    int OpenSettingsSector(const std::string& strDrive, uint64_t& nAddress, card::SettingsSector& settings,
                           platform::RawAccess access = platform::RawAccess::kReadWrite);
    // Whether the open drive shows the card in sectors of 512 bytes, which every table and
    // volume of the layouts counts in: a reader of larger sectors would find the partition
    // and the volumes elsewhere than they lie, and could not mount them.
    bool HasLayoutSectors();
    // Reads the settings sector only, and closes the drive again: 0, -13 without the rights,
    // or FindCard's status or -1.
    int ReadSettingsSector(const std::string& strDrive, card::SettingsSector& settings);
    // Writes the settings sector back and closes the drive. 0 or -1.
    int WriteSettingsSector(uint64_t nAddress, const card::SettingsSector& settings);

protected:
    // Whole sectors at a card address through the open drive.
    virtual bool ReadAt(uint64_t nAddress, void* pBuffer, size_t n);
    virtual bool WriteAt(uint64_t nAddress, const void* pBuffer, size_t n);

private:
    bool WritePlayerCopy(const std::vector<uint8_t>& player, const card::PlayerCopy& plan);
    static void Report(ProgressCallback pfnProgress, uint32_t nUser, uint32_t nPercent);

    uint32_t m_nSlots = 0;
    uint8_t m_nHeads = 0;
    uint8_t m_nSectorsPerTrack = 0;
    uint16_t m_nCylinders = 0;
    platform::Clock* m_pClock = &platform::RealClock();
};

