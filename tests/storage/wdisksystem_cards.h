#pragma once

#include <algorithm>
#include <ostream>
// Card images for the card file system and the card commands: made by the recorder fixture
// (sparse files), registered as the only card of the process (drive letter D:, physical drive
// 0), patched in place, and fingerprinted so a test can tell that not one byte changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/FixtureCache.h"
#include "common/FixtureTool.h"
#include "common/Json.h"
#include "common/LoopDevice.h"
#include "common/TempDir.h"
#include "common/TestFiles.h"
#include "platform/DriveCatalog.h"
#include "storage/CardLayout.h"

namespace cardtest {

using testutil::ReadBytes;

inline constexpr uint64_t k8GiBSectors = 16777216;
// The 8 GiB card's recorder volume: root cluster at volume sector 1984, 59 slots.
inline constexpr uint64_t k8GiBRootAddress = 0x200F8000;
inline constexpr uint32_t k8GiBSlots = 59;

// A sparse copy of an image (cheaper than making the card again).
inline void CopyImage(const std::filesystem::path& from, const std::filesystem::path& to) {
    ASSERT_EQ(testutil::RunCommand({"cp", "--sparse=always", from.string(), to.string()}).exitCode, 0);
}

// recorder.py card IMAGE --sectors N args... --describe; a null value when it failed. Each
// distinct card is made once per build and copied sparsely to the image (its description names
// the image); a card made from a player file is made afresh.
inline testutil::Json MakeCard(const std::filesystem::path& image, uint64_t sectors,
                               std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--sectors", std::to_string(sectors), "--describe"});
    std::string request = "card";
    for (const std::string& a : args) request += '\0' + a;
    std::string output;
    auto make = [&](const std::filesystem::path& to) {
        std::vector<std::string> argv{to.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        testutil::CommandResult made = testutil::RunFixtureTool("card", argv, true);
        EXPECT_EQ(made.exitCode, 0) << made.output;
        output = std::move(made.output);
        return made.exitCode == 0;
    };
    if (std::find(args.begin(), args.end(), "--player") != args.end()) {
        make(image);
    } else {
        const auto files = testutil::CachedFixture(request, {".img", ".json"}, [&](const auto& to) {
            if (!make(to[0])) return false;
            std::ofstream(to[1], std::ios::binary) << output;
            return true;
        });
        if (files.empty()) return {};
        CopyImage(files[0], image);
        output = testutil::ReadText(files[1]);
        // The description names the image it was made as: name the test's image instead.
        const std::string field = "\"image\": \"";
        const size_t from = output.find(field);
        if (from != std::string::npos) {
            size_t to = from + field.size();
            while (to < output.size() && output[to] != '"') to += output[to] == '\\' ? 2 : 1;
            std::string quoted;
            for (char c : image.string()) quoted += c == '"' || c == '\\' ? std::string{'\\', c} : std::string(1, c);
            output.replace(from + field.size(), to - from - field.size(), quoted);
        }
    }
    bool ok = false;
    testutil::Json description = testutil::Json::Parse(output, &ok);
    EXPECT_TRUE(ok) << output;
    return description;
}

inline card::Sector ReadSector(const std::filesystem::path& p, uint64_t offset) {
    card::Sector s{};
    const auto bytes = ReadBytes(p, offset, s.size());
    if (bytes.size() == s.size()) std::memcpy(s.data(), bytes.data(), s.size());
    return s;
}

inline void WriteBytes(const std::filesystem::path& p, uint64_t offset, const void* data, size_t n) {
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    ASSERT_TRUE(f.good()) << "patch at " << offset;
}

inline void WriteText(const std::filesystem::path& p, uint64_t offset, const std::string& text) {
    WriteBytes(p, offset, text.data(), text.size());
}

template <typename T>
void WriteValue(const std::filesystem::path& p, uint64_t offset, T value) {
    WriteBytes(p, offset, &value, sizeof value);
}

// What a file holds: its size, its allocated blocks and a hash of its content (a sparse file's
// holes read as zeros and are not read). Any write, even of zeros into a hole, changes the
// blocks, and an 8 or 64 GiB image is fingerprinted in the time its few data extents take.
struct Fingerprint {
    uint64_t size = 0;
    uint64_t blocks = 0;
    uint64_t hash = 0;
    bool operator==(const Fingerprint&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Fingerprint& f) {
    return os << "{size " << f.size << ", blocks " << f.blocks << ", hash " << std::hex << f.hash << std::dec << "}";
}

inline Fingerprint FingerprintOf(const std::filesystem::path& p) {
    Fingerprint fp;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fp;
    // ext4 allocates delayed writes, and the extent blocks they need, at writeback: flush
    // first, or the block count can still grow under a test that wrote nothing.
    ::fsync(fd);
    struct stat st {};
    ::fstat(fd, &st);
    fp.size = static_cast<uint64_t>(st.st_size);
    fp.blocks = static_cast<uint64_t>(st.st_blocks);
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    auto mix = [&h](const void* data, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    };
    // The hash covers every non-zero 4 KiB block with its offset, so it tells content apart
    // and not the file's allocation (a zero block reads the same as a hole).
    constexpr size_t kBlock = 4096;
    std::vector<uint8_t> buffer(1 << 20);
    off_t pos = 0;
    while (true) {
        const off_t data = ::lseek(fd, pos, SEEK_DATA);
        if (data < 0) break;
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        for (off_t at = data; at < hole;) {
            const ssize_t n = ::pread(fd, buffer.data(), std::min<off_t>(buffer.size(), hole - at), at);
            if (n <= 0) break;
            for (size_t b = 0; b < static_cast<size_t>(n); b += kBlock) {
                const size_t len = std::min(kBlock, static_cast<size_t>(n) - b);
                const uint8_t* block = buffer.data() + b;
                if (std::all_of(block, block + len, [](uint8_t v) { return v == 0; })) continue;
                const uint64_t offset = static_cast<uint64_t>(at) + b;
                mix(&offset, sizeof offset);
                mix(block, len);
            }
            at += n;
        }
        pos = hole;
    }
    ::close(fd);
    fp.hash = h;
    return fp;
}

// The lines of an fsck.fat -n report other than its banner, its summary and the complaints
// about what the whole-card volume carries on purpose: "NO NAME" with zero bytes as the boot
// sector's label, and a free cluster count that is not maintained.
inline std::vector<std::string> UnexpectedFsckLines(const std::string& report) {
    static const char* const kLayoutQuirks[] = {
        "Label 'NO NAME' stored in boot sector is not valid.", "Auto-removing label from boot sector.",
        "Free cluster summary uninitialized"};
    std::vector<std::string> rest;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line == "Leaving filesystem unchanged." ||
            line.find(" clusters") != std::string::npos)
            continue;
        bool known = false;
        for (const char* quirk : kLayoutQuirks) known = known || line.find(quirk) != std::string::npos;
        if (!known) rest.push_back(line);
    }
    return rest;
}

// Lets every user read the image but only its owner (root) write it, so an ordinary user
// meets "access denied" where a command opens the card for writing.
inline void MakeReadOnlyForOthers(const std::filesystem::path& folder, const std::filesystem::path& image) {
    namespace fs = std::filesystem;
    fs::permissions(folder, fs::perms::all);
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
}

// An image file standing as the only card of the process, with its drive letter.
class ImageCard {
public:
    explicit ImageCard(const std::filesystem::path& image)
        : m_image(image), m_registration(std::make_unique<platform::ScopedCardImage>(image)) {
        platform::SetDefaultDriveCatalog(
            std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::None()));
    }
    ~ImageCard() { platform::SetDefaultDriveCatalog(nullptr); }
    ImageCard(const ImageCard&) = delete;
    ImageCard& operator=(const ImageCard&) = delete;

    char Letter() const {
        auto disk = platform::DefaultDriveCatalog()->DiskOfImage(m_image);
        return disk && !disk->volumes.empty() ? disk->volumes.front().letter : 0;
    }
    std::string Drive() const { return std::string(1, Letter()) + ":"; }

private:
    std::filesystem::path m_image;
    std::unique_ptr<platform::ScopedCardImage> m_registration;
};

// A loop device over an image, the only device of the catalog. Skips the test where the
// machine allows no loop devices.
class LoopCard {
public:
    static std::unique_ptr<LoopCard> Attach(const std::filesystem::path& image, bool readOnly = false) {
        auto loop = testutil::LoopDevice::Attach(image, {.partitions = false, .readOnly = readOnly});
        if (!loop) return nullptr;
        platform::SetDefaultDriveCatalog(
            std::make_shared<platform::DriveCatalog>(platform::CatalogRoots::SystemDevices({loop->KernelName()})));
        std::unique_ptr<LoopCard> card(new LoopCard(std::move(loop)));
        for (const platform::CatalogDisk& d : platform::DefaultDriveCatalog()->Disks()) {
            if (d.node != card->m_loop->Node() || d.volumes.empty()) continue;
            card->m_letter = d.volumes.front().letter;
            card->m_number = d.number;
        }
        return card;
    }
    ~LoopCard() {
        m_loop.reset();
        platform::SetDefaultDriveCatalog(nullptr);
    }

    char Letter() const { return m_letter; }
    int Number() const { return m_number; }
    std::string Drive() const { return std::string(1, m_letter) + ":"; }
    const std::filesystem::path& Node() const { return m_loop->Node(); }
    // Detaches the loop device now (the card is pulled).
    void Detach() { m_loop.reset(); }

private:
    explicit LoopCard(std::unique_ptr<testutil::LoopDevice> loop) : m_loop(std::move(loop)) {}
    std::unique_ptr<testutil::LoopDevice> m_loop;
    char m_letter = 0;
    int m_number = -1;
};

// A USB stick as it comes: one FAT32 partition from sector 2048 to the end, nothing of the
// recorder's.
inline void MakeStick(const std::filesystem::path& image, uint64_t sectors) {
    std::ofstream(image, std::ios::binary) << "stick";
    std::filesystem::resize_file(image, sectors * 512);
    card::Sector mbr{};
    uint8_t* entry = mbr.data() + 446;
    entry[4] = 0x0C;  // FAT32 (LBA)
    const uint32_t start = 2048, count = static_cast<uint32_t>(sectors - 2048);
    std::memcpy(entry + 8, &start, 4);
    std::memcpy(entry + 12, &count, 4);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    WriteBytes(image, 0, mbr.data(), mbr.size());
}

}  // namespace cardtest
