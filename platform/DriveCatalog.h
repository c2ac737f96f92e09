#pragma once
// The drive catalog: which disks may be cards, the letters of their volumes and their physical
// drive numbers. Built from /sys/block, /dev and /proc/self/mountinfo (roots given to the
// constructor, so tests hand it a fixture tree), plus card image files registered in this
// process, which stand as removable cards of their own.
//
// Listed are removable disks (USB card readers), SD/MMC cards, RAM disks and loop devices;
// read-only loop devices (package images; only one shaped like the card that nothing has
// mounted stays, as a write-protected card) and every fixed disk are left out, and so is any disk
// that the system itself uses, whatever its removable flag says: one that holds /, /boot,
// /boot/efi, /home, /usr or /var (itself or a partition), is swap, holds a file system with a
// swap file on it, or is part of another device (md, LVM, dm-crypt: its holders/ is not empty).
// So no number or letter can ever lead to a system disk.
// A card mounted anywhere else (/media, /run/media) stays a card. Disks get numbers 0..9 and
// their volumes (partitions, or a whole disk that carries none) letters from D: on: first the
// disks that can be the recorder's card by what the system shows (HasCardShape), then the
// others, each in kernel-name order with image files after the devices. A disk left without a
// number (all ten taken) gets no letter either: nothing is listed that cannot be opened.
// A disk or volume keeps its number or letter while the process runs, also while it is away:
// a card plugged in later takes one that no other disk ever had (only when none is left, the
// lowest free one), so a letter never names another disk than the one the user saw behind it.
// Only a disk that can be the card, coming when all ten numbers are held, takes the number of
// one that cannot, which is then no longer listed.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/RawDevice.h"

namespace platform {

inline constexpr char kFirstDriveLetter = 'D';
inline constexpr char kLastDriveLetter = 'Z';
inline constexpr int kMaxPhysicalDrives = 10;  // physical drive numbers 0..9
inline constexpr int kNoDriveNumber = -1;

enum class DriveType {
    kRemovable,  // card readers, SD/MMC cards, loop devices, card image files
    kRamDisk,
};

struct CatalogRoots {
    std::filesystem::path sysBlock;   // /sys/block
    std::filesystem::path dev;        // /dev
    std::filesystem::path mountInfo;  // /proc/self/mountinfo
    std::filesystem::path swaps;      // /proc/swaps
    // When not empty, only these kernel names ("loop3") are looked at; the rest of the machine
    // stays unseen.
    std::vector<std::string> onlyDevices;
    // The machine's disks. Only a process that called AllowSystemDisks() may build a catalog
    // over them; anywhere else the attempt stops the process with a message.
    static CatalogRoots System();
    // The machine's sysfs, /dev and mounts, but only the devices named (a test's own loop
    // device): allowed in every process.
    static CatalogRoots SystemDevices(std::vector<std::string> kernelNames);
    // No devices at all: only registered image files are listed.
    static CatalogRoots None();
};

// Lets this process read the machine's whole catalog: the program and benchmarks that ask for
// real disks call it first. Until then the default catalog lists registered image files only.
void AllowSystemDisks();

struct CatalogVolume {
    char letter = 0;
    DriveType type = DriveType::kRemovable;
    int number = kNoDriveNumber;  // physical drive number of its disk
    int partition = 0;            // 1.. for partitions, 0 for a whole disk without partitions
    std::string kernelName;       // "sdb1"; empty for image files
    std::filesystem::path node;   // /dev/sdb1, or the image file
    std::string label;            // file system label the system knows, if any
    // Where a partition lies on its disk, in 512-byte sectors, as the kernel shows it (0 when
    // it does not say, and for a whole disk).
    uint64_t startSector = 0, sectors = 0;
};

struct CatalogDisk {
    int number = kNoDriveNumber;  // kNoDriveNumber when 0..9 are all taken
    DriveType type = DriveType::kRemovable;
    std::string kernelName;        // "sdb"; empty for image files
    std::filesystem::path node;    // /dev/sdb, or the image file
    uint64_t sizeBytes = 0;
    bool isImage = false;
    unsigned major = 0, minor = 0;  // 0:0 for image files
    std::string model;              // vendor and model (or a loop device's backing file name)
    std::vector<CatalogVolume> volumes;
    // The kernel's number of the medium (sysfs diskseq): another medium behind the same node,
    // or the same loop device set up anew, has another one. 0 where the kernel has none.
    uint64_t diskSeq = 0;
    // The kernel reads the disk's partition table (a loop device set up without partition
    // scanning, and an image file, show none whatever they hold).
    bool partitionsScanned = false;
};

// Whether the disk can be the recorder's card by what the system shows without reading it:
// larger than 2 GiB, and where the kernel reads its partition table, a partition from sector 4
// to its end (a loop device without partition scanning and an image file show none either way).
bool HasCardShape(const CatalogDisk& disk);
// Whether the kernel shows the recorder's partition on the disk: one from sector 4 to its end.
bool ShowsRecorderPartition(const CatalogDisk& disk);

// What a person recognises a disk by: "sdb1, 15.9 GB, Generic SD/MMC, label RECORDER" (the
// volume's kernel name, the disk's size, its model, the volume label), for an image file its
// name and size.
std::string DescribeDisk(const CatalogDisk& disk, const CatalogVolume& volume);


// One line of /proc/self/mountinfo.
struct MountEntry {
    unsigned major = 0, minor = 0;
    std::string root;
    std::filesystem::path mountPoint;
    std::string fsType;
    std::string source;
};
// Parses mountinfo text; lines that do not have the form are skipped. Octal escapes in paths
// ("\040" for a space) are decoded.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

class DriveCatalog {
public:
    explicit DriveCatalog(CatalogRoots roots = CatalogRoots::System());

    // Every lookup looks at the system anew, so cards that come and go are seen at once.
    std::vector<CatalogVolume> Volumes();  // in letter order
    std::vector<CatalogDisk> Disks();      // in number order, disks without a number last
    std::optional<CatalogVolume> VolumeOfLetter(char letter);
    std::optional<CatalogDisk> DiskOfNumber(int number);
    std::optional<CatalogDisk> DiskOfLetter(char letter);
    std::optional<CatalogDisk> DiskOfImage(const std::filesystem::path& image);
    // Mount points of the disk and of its partitions, in mountinfo order.
    std::vector<std::filesystem::path> MountPointsOfDisk(int number);

    const CatalogRoots& Roots() const { return m_roots; }

private:
    std::vector<CatalogDisk> Scan();
    std::vector<CatalogDisk> ScanDevices() const;
    std::vector<CatalogDisk> ScanImages() const;

    CatalogRoots m_roots;
    std::mutex m_mutex;
    // Numbers and letters handed out, by the identity of the disk or volume they went to.
    std::unordered_map<std::string, int> m_numbers;
    std::unordered_map<std::string, char> m_letters;
};

// The description of the volume of `letter`, or an empty text when the letter names none.
std::string DescribeLetter(DriveCatalog& catalog, char letter);

// Card image files that stand as removable cards in every catalog of this process.
int RegisterCardImage(const std::filesystem::path& image);
void UnregisterCardImage(int registration);

class ScopedCardImage {
public:
    explicit ScopedCardImage(const std::filesystem::path& image)
        : m_nRegistration(RegisterCardImage(image)) {}
    ~ScopedCardImage() { UnregisterCardImage(m_nRegistration); }
    ScopedCardImage(const ScopedCardImage&) = delete;
    ScopedCardImage& operator=(const ScopedCardImage&) = delete;

private:
    int m_nRegistration;
};

// The catalog the program uses; tests replace it. nullptr restores the first one: the system's
// where AllowSystemDisks() was called, one without devices anywhere else.
std::shared_ptr<DriveCatalog> DefaultDriveCatalog();
void SetDefaultDriveCatalog(std::shared_ptr<DriveCatalog> catalog);

// Whether two looks at the system saw the same disk: the same node, device number, size and
// medium (the kernel's diskseq), or the same image file of the same size.
bool IsSameDisk(const CatalogDisk& a, const CatalogDisk& b);

// Opens the disk a card command was given (as a look at the catalog found it, when the user
// chose it): the default catalog must still list that very disk under its number, and the node
// opened must be that disk; otherwise kNotFound and nothing is open. What took its number or its
// node meanwhile is never opened in its place.
RawError OpenChosenDisk(RawDevice& device, const CatalogDisk& chosen, RawAccess access,
                        RawCaching caching = RawCaching::kBuffered);

// Opens physical drive `number` of the default catalog: the stand-in for \\.\PhysicalDriveN.
// An open for writing looks at the disk once more at this moment: it must still be listed (not
// have become a system disk) and the node opened must be the device the catalog lists, of the
// size it lists; otherwise kNotFound and nothing is open.
RawError OpenPhysicalDrive(RawDevice& device, int number, RawAccess access,
                           RawCaching caching = RawCaching::kBuffered);

}  // namespace platform
