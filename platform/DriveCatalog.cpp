#include "platform/DriveCatalog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

#include "platform/DiskService.h"
#include "platform/RecorderCardShape.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The sysfs "size" attribute counts 512-byte units whatever the device's sector size.
constexpr uint64_t kSysfsSizeUnit = 512;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string ReadAttribute(const fs::path& path) {
    std::string text = ReadText(path);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

std::optional<uint64_t> ReadNumber(const fs::path& path) {
    std::string text = ReadAttribute(path);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    try {
        return std::stoull(text);
    } catch (...) {
        return std::nullopt;
    }
}

bool ReadDevNumbers(const fs::path& path, unsigned& major, unsigned& minor) {
    std::string text = ReadAttribute(path);
    return std::sscanf(text.c_str(), "%u:%u", &major, &minor) == 2;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "loop10" after "loop9": kernel names compare with their digit runs taken as numbers.
bool KernelNameLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            std::string_view na(a.data() + i, ie - i), nb(b.data() + j, je - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// The /dev name of a sysfs block name ("cciss!c0d0" is /dev/cciss/c0d0).
fs::path DevNode(const fs::path& devRoot, std::string name) {
    std::replace(name.begin(), name.end(), '!', '/');
    return devRoot / name;
}

// Whether the kernel reads the disk's partition table: the disk's partscan attribute, where the
// kernel has it; before it, loop devices said so themselves and other disks were always read.
bool PartitionsScanned(const fs::path& dir, const std::string& name) {
    for (const fs::path& attribute : {dir / "partscan", dir / "loop" / "partscan"})
        if (std::optional<uint64_t> scanned = ReadNumber(attribute)) return *scanned != 0;
    return !StartsWith(name, "loop");
}

bool IsLoopName(const std::string& name) { return StartsWith(name, "loop") && AllDigits(std::string_view(name).substr(4)); }

// Which kind of card a /sys/block entry is, or nothing for disks that are never listed.
std::optional<DriveType> Classify(const fs::path& sysBlock, const std::string& name) {
    fs::path dir = sysBlock / name;
    if (ReadAttribute(dir / "hidden") == "1") return std::nullopt;
    if (IsLoopName(name)) {
        // Unattached loop devices have no backing file. Read-only ones are mostly package
        // images; ScanDevices keeps only those that can be a write-protected card.
        std::error_code ec;
        if (!fs::exists(dir / "loop" / "backing_file", ec)) return std::nullopt;
        return DriveType::kRemovable;
    }
    if (StartsWith(name, "ram") && AllDigits(std::string_view(name).substr(3))) return DriveType::kRamDisk;
    if (StartsWith(name, "mmcblk")) {
        // mmcblk0boot0 and mmcblk0rpmb are parts of a soldered eMMC; a disk that has them is
        // one too, and fixed.
        if (!AllDigits(std::string_view(name).substr(6))) return std::nullopt;
        std::error_code ec;
        if (fs::exists(sysBlock / (name + "boot0"), ec)) return std::nullopt;
        std::string kind = ReadAttribute(dir / "device" / "type");
        if (kind == "SD" || kind == "MMC") return DriveType::kRemovable;
        return std::nullopt;
    }
    if (ReadAttribute(dir / "removable") != "1") return std::nullopt;
    // Optical drives are removable too, but hold no card.
    if (StartsWith(name, "sr")) return std::nullopt;
    std::string scsiType = ReadAttribute(dir / "device" / "type");
    if (!scsiType.empty() && AllDigits(scsiType) && scsiType != "0" && scsiType != "14") return std::nullopt;
    return DriveType::kRemovable;
}

struct ImageRegistry {
    std::mutex mutex;
    int next = 1;
    std::vector<std::pair<int, fs::path>> images;
};

ImageRegistry& Images() {
    static ImageRegistry registry;
    return registry;
}

fs::path NormalImagePath(const fs::path& image) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(image, ec);
    return ec ? fs::absolute(image, ec).lexically_normal() : p;
}

std::string DiskIdentity(const CatalogDisk& d) {
    if (d.isImage) return "img:" + d.node.string();
    // Another medium in the same reader, or another file behind the same loop device, is seen
    // by its size.
    return "blk:" + d.kernelName + ":" + std::to_string(d.major) + ":" + std::to_string(d.minor) + ":" +
           std::to_string(d.sizeBytes);
}

std::string VolumeIdentity(const CatalogDisk& d, const CatalogVolume& v) {
    return DiskIdentity(d) + "/" + std::to_string(v.partition) + ":" + v.kernelName;
}

std::string UnescapeMountField(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        auto octal = [&](size_t k, char top) { return s[k] >= '0' && s[k] <= top; };
        if (s[i] == '\\' && s.size() - i >= 4 && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7')) {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Mount points whose file systems the system itself lives on (and boots from: the EFI system
// partition).
bool IsSystemMountPoint(const fs::path& point) {
    static const fs::path kPoints[] = {"/", "/boot", "/boot/efi", "/home", "/usr", "/var"};
    std::string text = point.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const fs::path normal = text;
    return std::find(std::begin(kPoints), std::end(kPoints), normal) != std::end(kPoints);
}

bool HasHolders(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir / "holders", ec);
    return !ec && it != fs::directory_iterator();
}

// One line of /proc/swaps: its first column, and whether it names a file rather than a device.
struct SwapEntry {
    fs::path path;
    bool isFile = false;
};

// The entries of /proc/swaps (the header line is not a path).
std::vector<SwapEntry> ParseSwaps(std::string_view text) {
    std::vector<SwapEntry> swaps;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        size_t end = line.find_first_of(" \t");
        std::string_view first = line.substr(0, end);
        if (first.empty() || first.front() != '/') continue;
        std::string_view rest = end == std::string_view::npos ? std::string_view() : line.substr(end);
        rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
        swaps.push_back({UnescapeMountField(first), StartsWith(rest, "file")});
    }
    return swaps;
}

// True when `prefix` is `path` itself or a folder above it, compared by whole components.
bool IsPathPrefix(const fs::path& prefix, const fs::path& path) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q) {
        if (q->empty()) continue;  // the empty last component of "/media/card/"
        if (p == path.end() || *p != *q) return false;
        ++p;
    }
    return true;
}

// The mount that holds `path`: the longest mount point above it, the later of two at the same
// point (a mount over another hides it).
const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, const fs::path& path) {
    const MountEntry* holder = nullptr;
    size_t depth = 0;
    for (const MountEntry& e : mounts) {
        const fs::path point = e.mountPoint.lexically_normal();
        if (!IsPathPrefix(point, path.lexically_normal())) continue;
        const size_t d = static_cast<size_t>(std::distance(point.begin(), point.end()));
        if (!holder || d >= depth) {
            holder = &e;
            depth = d;
        }
    }
    return holder;
}

// What the system itself runs on, read once per scan.
struct SystemUse {
    std::vector<MountEntry> mounts;
    std::vector<SwapEntry> swaps;
};

// True when the disk, or a partition of it, is one the system uses: it holds a file system the
// system lives on, is swap or holds a swap file, or is part of another device. `names` are the kernel names of the
// disk and its partitions, `devs` their device numbers.
bool IsSystemDisk(const fs::path& sysBlock, const fs::path& devRoot, const std::vector<std::string>& names,
                  const std::set<std::pair<unsigned, unsigned>>& devs, const SystemUse& use) {
    auto named = [&](const fs::path& node) {
        const std::string name = node.filename().string();
        const fs::path parent = node.parent_path();
        return (parent == "/dev" || parent == devRoot) && std::find(names.begin(), names.end(), name) != names.end();
    };
    for (size_t i = 0; i < names.size(); ++i)
        if (HasHolders(i == 0 ? sysBlock / names[0] : sysBlock / names[0] / names[i])) return true;
    // Btrfs and others show an anonymous device number; their source names the device.
    auto onDisk = [&](const MountEntry& e) { return devs.count({e.major, e.minor}) || named(e.source); };
    for (const MountEntry& e : use.mounts)
        if (IsSystemMountPoint(e.mountPoint) && onDisk(e)) return true;
    for (const SwapEntry& swap : use.swaps) {
        if (!swap.isFile) {
            if (named(swap.path)) return true;
            continue;
        }
        // A swap file is as live as a swap partition: the disk of the file system holding it.
        const MountEntry* holder = MountHolding(use.mounts, swap.path);
        if (holder && onDisk(*holder)) return true;
    }
    return false;
}

std::string FormatSize(uint64_t bytes) {
    char text[32];
    if (bytes >= 1000000000ull)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// Vendor and model as sysfs shows them (USB readers pad them with spaces), an SD card's name,
// or for a loop device the file behind it.
std::string ReadModel(const fs::path& dir) {
    std::string backing = ReadAttribute(dir / "loop" / "backing_file");
    if (!backing.empty()) return fs::path(backing).filename().string();
    std::string vendor = ReadAttribute(dir / "device" / "vendor");
    std::string model = ReadAttribute(dir / "device" / "model");
    if (model.empty()) model = ReadAttribute(dir / "device" / "name");
    auto trim = [](std::string t) {
        while (!t.empty() && t.front() == ' ') t.erase(t.begin());
        return t;
    };
    vendor = trim(vendor);
    model = trim(model);
    if (vendor.empty()) return model;
    if (model.empty()) return vendor;
    return vendor + " " + model;
}

// udev writes characters it cannot keep in a link name as "\\x20".
std::string UnescapeUdevName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

// Volume labels as udev publishes them: /dev/disk/by-label/<label> links to the volume node.
std::unordered_map<std::string, std::string> ReadLabels(const fs::path& devRoot) {
    std::unordered_map<std::string, std::string> labels;
    std::error_code ec;
    for (fs::directory_iterator it(devRoot / "disk" / "by-label", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code lec;
        fs::path target = fs::read_symlink(it->path(), lec);
        if (lec) continue;
        labels[target.filename().string()] = UnescapeUdevName(it->path().filename().string());
    }
    return labels;
}

std::shared_ptr<DriveCatalog>& DefaultSlot() {
    static std::shared_ptr<DriveCatalog> slot;
    return slot;
}

std::mutex& DefaultMutex() {
    static std::mutex m;
    return m;
}

std::atomic<bool> g_systemDisksAllowed{false};

bool IsSystemSysBlock(const fs::path& sysBlock) {
    if (sysBlock.empty()) return false;
    std::error_code ec;
    if (fs::equivalent(sysBlock, "/sys/block", ec)) return true;
    return sysBlock.lexically_normal() == fs::path("/sys/block");
}

// A catalog over every disk of the machine, built where nobody allowed it (a test): stop now,
// before any card command can reach a disk that is not the test's own.
void RefuseSystemDisks() {
    std::fprintf(stderr,
                 "DriveCatalog: this process reads the machine's own disks, which only the program may "
                 "do. Register card images (platform::ScopedCardImage), hand in fixture roots, or list "
                 "only your own devices with CatalogRoots::SystemDevices.\n");
    std::fflush(stderr);
    std::abort();
}

}  // namespace

CatalogRoots CatalogRoots::System() { return {"/sys/block", "/dev", "/proc/self/mountinfo", "/proc/swaps", {}}; }

CatalogRoots CatalogRoots::SystemDevices(std::vector<std::string> kernelNames) {
    CatalogRoots roots = System();
    roots.onlyDevices = std::move(kernelNames);
    // An empty list would mean every device.
    if (roots.onlyDevices.empty()) roots.onlyDevices.push_back("/");
    return roots;
}

CatalogRoots CatalogRoots::None() { return {}; }

void AllowSystemDisks() { g_systemDisksAllowed = true; }

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

        std::vector<std::string_view> fields;
        size_t pos = 0;
        while (pos < line.size()) {
            size_t end = line.find(' ', pos);
            if (end == std::string_view::npos) end = line.size();
            if (end > pos) fields.push_back(line.substr(pos, end - pos));
            pos = end + 1;
        }
        // id parent major:minor root mount-point options [optional...] - fstype source super
        auto sep = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 6 || sep == fields.end() || sep - fields.begin() < 6 || fields.end() - sep < 3)
            continue;
        MountEntry e;
        std::string dev(fields[2]);
        if (std::sscanf(dev.c_str(), "%u:%u", &e.major, &e.minor) != 2) continue;
        e.root = UnescapeMountField(fields[3]);
        e.mountPoint = UnescapeMountField(fields[4]);
        e.fsType = UnescapeMountField(sep[1]);
        e.source = UnescapeMountField(sep[2]);
        entries.push_back(std::move(e));
    }
    return entries;
}

DriveCatalog::DriveCatalog(CatalogRoots roots) : m_roots(std::move(roots)) {
    if (m_roots.onlyDevices.empty() && IsSystemSysBlock(m_roots.sysBlock) && !g_systemDisksAllowed) RefuseSystemDisks();
}

std::vector<CatalogDisk> DriveCatalog::ScanDevices() const {
    std::vector<CatalogDisk> disks;
    if (m_roots.sysBlock.empty()) return disks;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(m_roots.sysBlock, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        const auto& only = m_roots.onlyDevices;
        if (only.empty() || std::find(only.begin(), only.end(), name) != only.end()) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), KernelNameLess);

    SystemUse use;
    if (!m_roots.mountInfo.empty()) use.mounts = ParseMountInfo(ReadText(m_roots.mountInfo));
    if (!m_roots.swaps.empty()) use.swaps = ParseSwaps(ReadText(m_roots.swaps));
    const auto labels = ReadLabels(m_roots.dev);

    for (const std::string& name : names) {
        std::optional<DriveType> type = Classify(m_roots.sysBlock, name);
        if (!type) continue;
        fs::path dir = m_roots.sysBlock / name;
        std::optional<uint64_t> sectors = ReadNumber(dir / "size");
        // A reader with no card in it has size 0: nothing to open.
        if (!sectors || *sectors == 0) continue;

        CatalogDisk disk;
        disk.type = *type;
        disk.kernelName = name;
        disk.node = DevNode(m_roots.dev, name);
        disk.sizeBytes = *sectors * kSysfsSizeUnit;
        if (!ReadDevNumbers(dir / "dev", disk.major, disk.minor)) continue;
        disk.model = ReadModel(dir);
        disk.diskSeq = ReadNumber(dir / "diskseq").value_or(0);
        disk.partitionsScanned = PartitionsScanned(dir, name);

        std::vector<std::pair<uint64_t, std::string>> parts;
        std::error_code pec;
        for (fs::directory_iterator it(dir, pec), end; !pec && it != end; it.increment(pec)) {
            std::string part = it->path().filename().string();
            if (!StartsWith(part, name)) continue;
            std::optional<uint64_t> number = ReadNumber(it->path() / "partition");
            if (number && *number > 0) parts.emplace_back(*number, part);
        }
        std::sort(parts.begin(), parts.end());
        std::vector<std::string> kernelNames{name};
        std::set<std::pair<unsigned, unsigned>> devs{{disk.major, disk.minor}};
        for (const auto& entry : parts) {
            kernelNames.push_back(entry.second);
            unsigned major = 0, minor = 0;
            if (ReadDevNumbers(dir / entry.second / "dev", major, minor)) devs.insert({major, minor});
        }
        if (IsSystemDisk(m_roots.sysBlock, m_roots.dev, kernelNames, devs, use)) continue;
        for (const auto& [number, part] : parts) {
            CatalogVolume v;
            v.type = disk.type;
            v.partition = static_cast<int>(number);
            v.kernelName = part;
            v.node = DevNode(m_roots.dev, part);
            v.startSector = ReadNumber(dir / part / "start").value_or(0);
            v.sectors = ReadNumber(dir / part / "size").value_or(0);
            if (auto it = labels.find(part); it != labels.end()) v.label = it->second;
            disk.volumes.push_back(std::move(v));
        }
        // A read-only loop device is a package image that serves from its mount, unless it is
        // shaped like the card and nothing on it is mounted: a write-protected card's image.
        if (IsLoopName(name) && ReadAttribute(dir / "ro") == "1" &&
            (!HasCardShape(disk) || std::any_of(use.mounts.begin(), use.mounts.end(), [&](const MountEntry& e) {
                 return devs.count({e.major, e.minor}) != 0;
             })))
            continue;
        if (disk.volumes.empty()) {
            CatalogVolume v;
            v.type = disk.type;
            v.kernelName = name;
            v.node = disk.node;
            if (auto it = labels.find(name); it != labels.end()) v.label = it->second;
            disk.volumes.push_back(std::move(v));
        }
        disks.push_back(std::move(disk));
    }
    return disks;
}

std::vector<CatalogDisk> DriveCatalog::ScanImages() const {
    std::vector<fs::path> paths;
    {
        ImageRegistry& reg = Images();
        std::lock_guard<std::mutex> lock(reg.mutex);
        for (const auto& entry : reg.images) paths.push_back(entry.second);
    }
    std::vector<CatalogDisk> disks;
    std::set<fs::path> seen;
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) continue;
        uint64_t size = fs::file_size(path, ec);
        if (ec || size == 0 || !seen.insert(path).second) continue;
        CatalogDisk disk;
        disk.isImage = true;
        disk.node = path;
        disk.sizeBytes = size;
        CatalogVolume v;
        v.node = path;
        disk.volumes.push_back(std::move(v));
        disks.push_back(std::move(disk));
    }
    return disks;
}

std::vector<CatalogDisk> DriveCatalog::Scan() {
    std::vector<CatalogDisk> disks = ScanDevices();
    for (CatalogDisk& image : ScanImages()) disks.push_back(std::move(image));

    // Present disks and volumes keep what they had, also after having been away. The rest take
    // one that was never handed out, and only when none is left the lowest free one, which the
    // disk that had it loses.
    std::set<int> usedNumbers;
    std::set<char> usedLetters;
    for (CatalogDisk& d : disks) {
        if (auto it = m_numbers.find(DiskIdentity(d)); it != m_numbers.end()) {
            d.number = it->second;
            usedNumbers.insert(d.number);
        }
        for (CatalogVolume& v : d.volumes) {
            if (auto it = m_letters.find(VolumeIdentity(d, v)); it != m_letters.end()) {
                v.letter = it->second;
                usedLetters.insert(v.letter);
            }
        }
    }
    auto handOut = [](auto& given, auto& used, auto first, auto last, const std::string& id) {
        using Value = decltype(first);
        std::set<Value> ever;
        for (const auto& entry : given) ever.insert(entry.second);
        std::optional<Value> pick;
        for (Value n = first; n <= last && !pick; ++n)
            if (!used.count(n) && !ever.count(n)) pick = n;
        for (Value n = first; n <= last && !pick; ++n)
            if (!used.count(n)) pick = n;
        if (!pick) return std::optional<Value>();
        std::erase_if(given, [&](const auto& entry) { return entry.second == *pick; });
        given.emplace(id, *pick);
        used.insert(*pick);
        return pick;
    };
    // Disks that can be the card take the numbers first: with many other disks attached, the
    // card is not the one left without. One that comes when all ten are held takes the highest
    // held by a disk that cannot be the card, which goes unlisted (nothing the user saw behind
    // a letter changes: the letters go with the numbers and are never handed on at once).
    std::vector<std::pair<CatalogDisk*, bool>> order;  // the disk, and whether it can be the card
    for (CatalogDisk& d : disks) order.emplace_back(&d, HasCardShape(d));
    std::stable_partition(order.begin(), order.end(), [](const auto& entry) { return entry.second; });
    const auto takeFromOther = [&](CatalogDisk& card) {
        CatalogDisk* other = nullptr;
        for (auto& [d, shaped] : order)
            if (!shaped && d->number != kNoDriveNumber && (!other || d->number > other->number)) other = d;
        if (!other) return;
        card.number = std::exchange(other->number, kNoDriveNumber);
        m_numbers.erase(DiskIdentity(*other));
        m_numbers.emplace(DiskIdentity(card), card.number);
    };
    for (auto& [d, shaped] : order) {
        if (d->number == kNoDriveNumber) {
            if (auto n = handOut(m_numbers, usedNumbers, 0, kMaxPhysicalDrives - 1, DiskIdentity(*d))) d->number = *n;
            else if (shaped) takeFromOther(*d);
        }
        for (CatalogVolume& v : d->volumes) {
            v.number = d->number;
            // No drive opens without a number: its volumes get no letter, and keep the one they
            // had for when the disk gets a number back.
            // Its letter is handed to no other volume in this scan: the user saw it behind
            // this disk until now.
            if (d->number == kNoDriveNumber) {
                v.letter = 0;
                continue;
            }
            if (v.letter) continue;
            if (auto l = handOut(m_letters, usedLetters, kFirstDriveLetter, kLastDriveLetter, VolumeIdentity(*d, v)))
                v.letter = *l;
        }
    }

    std::stable_sort(disks.begin(), disks.end(), [](const CatalogDisk& a, const CatalogDisk& b) {
        unsigned na = static_cast<unsigned>(a.number), nb = static_cast<unsigned>(b.number);
        return na < nb;  // kNoDriveNumber becomes the largest
    });
    // A grant the disk service gave for a disk that is gone holds it open no longer.
    LetGoOfUnlistedDisks(m_roots, disks);
    return disks;
}

std::vector<CatalogVolume> DriveCatalog::Volumes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<CatalogVolume> volumes;
    for (const CatalogDisk& d : Scan())
        for (const CatalogVolume& v : d.volumes)
            if (v.letter) volumes.push_back(v);
    std::sort(volumes.begin(), volumes.end(),
              [](const CatalogVolume& a, const CatalogVolume& b) { return a.letter < b.letter; });
    return volumes;
}

std::vector<CatalogDisk> DriveCatalog::Disks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Scan();
}

std::optional<CatalogVolume> DriveCatalog::VolumeOfLetter(char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const CatalogVolume& v : Volumes())
        if (v.letter == letter) return v;
    return std::nullopt;
}

std::optional<CatalogDisk> DriveCatalog::DiskOfNumber(int number) {
    if (number < 0 || number >= kMaxPhysicalDrives) return std::nullopt;
    for (CatalogDisk& d : Disks())
        if (d.number == number) return std::move(d);
    return std::nullopt;
}

std::optional<CatalogDisk> DriveCatalog::DiskOfLetter(char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (CatalogDisk& d : Disks())
        for (const CatalogVolume& v : d.volumes)
            if (v.letter == letter) return std::move(d);
    return std::nullopt;
}

std::optional<CatalogDisk> DriveCatalog::DiskOfImage(const fs::path& image) {
    fs::path wanted = NormalImagePath(image);
    for (CatalogDisk& d : Disks())
        if (d.isImage && d.node == wanted) return std::move(d);
    return std::nullopt;
}

std::vector<fs::path> DriveCatalog::MountPointsOfDisk(int number) {
    std::vector<fs::path> points;
    std::optional<CatalogDisk> disk = DiskOfNumber(number);
    if (!disk || disk->isImage || m_roots.mountInfo.empty()) return points;

    std::set<std::pair<unsigned, unsigned>> devs{{disk->major, disk->minor}};
    fs::path dir = m_roots.sysBlock / disk->kernelName;
    for (const CatalogVolume& v : disk->volumes) {
        unsigned major = 0, minor = 0;
        if (v.partition > 0 && ReadDevNumbers(dir / v.kernelName / "dev", major, minor)) devs.insert({major, minor});
    }
    for (const MountEntry& e : ParseMountInfo(ReadText(m_roots.mountInfo)))
        if (devs.count({e.major, e.minor})) points.push_back(e.mountPoint);
    return points;
}

int RegisterCardImage(const fs::path& image) {
    ImageRegistry& reg = Images();
    std::lock_guard<std::mutex> lock(reg.mutex);
    int id = reg.next++;
    reg.images.emplace_back(id, NormalImagePath(image));
    return id;
}

void UnregisterCardImage(int registration) {
    ImageRegistry& reg = Images();
    std::lock_guard<std::mutex> lock(reg.mutex);
    std::erase_if(reg.images, [&](const auto& entry) { return entry.first == registration; });
}

std::shared_ptr<DriveCatalog> DefaultDriveCatalog() {
    std::lock_guard<std::mutex> lock(DefaultMutex());
    if (!DefaultSlot())
        DefaultSlot() = std::make_shared<DriveCatalog>(g_systemDisksAllowed ? CatalogRoots::System() : CatalogRoots::None());
    return DefaultSlot();
}

void SetDefaultDriveCatalog(std::shared_ptr<DriveCatalog> catalog) {
    std::lock_guard<std::mutex> lock(DefaultMutex());
    DefaultSlot() = std::move(catalog);
}

bool HasCardShape(const CatalogDisk& disk) {
    if (disk.sizeBytes <= kSmallCardSectors * kSectorSize) return false;
    return disk.isImage || !disk.partitionsScanned || ShowsRecorderPartition(disk);
}

bool ShowsRecorderPartition(const CatalogDisk& disk) {
    const uint64_t sectors = disk.sizeBytes / kSectorSize;
    return std::any_of(disk.volumes.begin(), disk.volumes.end(), [&](const CatalogVolume& v) {
        return v.partition > 0 && v.startSector == kRecorderPartitionSector && v.startSector + v.sectors == sectors;
    });
}

std::string DescribeDisk(const CatalogDisk& disk, const CatalogVolume& volume) {
    std::vector<std::string> parts;
    parts.push_back(disk.isImage ? disk.node.filename().string() : volume.kernelName);
    parts.push_back(FormatSize(disk.sizeBytes));
    if (!disk.model.empty()) parts.push_back(disk.model);
    if (!volume.label.empty()) parts.push_back("label " + volume.label);
    std::string text;
    for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
    return text;
}

std::string DescribeLetter(DriveCatalog& catalog, char letter) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const CatalogDisk& d : catalog.Disks())
        for (const CatalogVolume& v : d.volumes)
            if (v.letter == letter) return DescribeDisk(d, v);
    return {};
}

bool IsSameDisk(const CatalogDisk& a, const CatalogDisk& b) {
    return a.node == b.node && a.isImage == b.isImage && a.major == b.major && a.minor == b.minor &&
           a.sizeBytes == b.sizeBytes && a.diskSeq == b.diskSeq;
}

RawError OpenChosenDisk(RawDevice& device, const CatalogDisk& chosen, RawAccess access, RawCaching caching) {
    device.Close();
    std::optional<CatalogDisk> disk = DefaultDriveCatalog()->DiskOfNumber(chosen.number);
    if (!disk || !IsSameDisk(*disk, chosen)) return RawError::kNotFound;
    return OpenDisk(*disk, device, access, caching);
}

RawError OpenPhysicalDrive(RawDevice& device, int number, RawAccess access, RawCaching caching) {
    device.Close();
    std::optional<CatalogDisk> disk = DefaultDriveCatalog()->DiskOfNumber(number);
    // No such drive opens like a node that does not exist.
    if (!disk) return device.Open(fs::path(), access, caching);
    return OpenDisk(*disk, device, access, caching);
}

}  // namespace platform
