/*
 * Builds the inputs of the AVI and slot tests: recordings from the Python fixture tool (made once
 * and cached), shell helpers, and manifest parsing. TinyAvi assembles a small RIFF/AVI in memory
 * and records the offset of each piece so a test can patch fields afterwards. MemFileIO and
 * WindowFileIO implement FileIOInstance over a byte vector and over a byte range of a file.
 * ExerciseDecoder opens a MediaDecoderInstance and calls each reading and seeking method, with
 * loops capped by a limit so a hanging reader shows up as large counts.
 */
#pragma once
// Helpers of the AVI and recorder-data tests: the fixture tool, outside tools, file bytes, and
// two file objects of test standing (one over memory, one over a byte range of a file).

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FixtureCache.h"  // beside this file: the benchmarks include it too
#include "TestFiles.h"
#include "storage/FileIOInstance.h"
#include "storage/LittleEndian.h"
#include "storage/MediaDecoderInstance.h"

namespace avifix {

using Bytes = std::vector<uint8_t>;
using testutil::ReadAll;
using testutil::ReadBytes;

// A fresh folder for one test program's files.
inline std::filesystem::path TempDir(const std::string& name) {
#ifdef KIV_BINARY_DIR
    // Inside the build tree when the build defines KIV_BINARY_DIR, so leftovers stay out of the
    // system temp folder.
    std::filesystem::path base = std::filesystem::path(KIV_BINARY_DIR) / "test-tmp";
#else
    std::filesystem::path base = std::filesystem::temp_directory_path();
#endif
    // The process id in the name keeps parallel test programs apart. remove_all clears anything
    // left from an earlier process with the same id.
    std::filesystem::path dir = base / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Single-quotes a path for the shell; an embedded quote becomes '\'' so that it's turns into
// 'it'\''s'.
inline std::string Quote(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; its standard output, and the exit status through *status.
inline std::string Capture(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    // A failed popen reports status -1 and empty output.
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    int rc = ::pclose(pipe);
    // A command ended by a signal, not by exit, also reports -1.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// Uses the shell's command -v, so a tool counts as present only when it is on PATH.
inline bool HaveTool(const char* tool) {
    int status = 0;
    Capture(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

// recorder.py avi OUT ARGS; true when the generator succeeded.
inline bool MakeRecording(const std::filesystem::path& out, const std::string& args) {
    std::string cmd = std::string("python3 ") + Quote(KIV_FIXTURE_TOOL) + " avi " + Quote(out) + " " + args;
    return std::system(cmd.c_str()) == 0;
}

// A recording made by the generator once per distinct argument text and kept (with its
// manifest) in the build tree, so that the many test processes share it.
struct CachedFile {
    std::filesystem::path file;
    std::filesystem::path manifest;
};

// made[0] and made[1] are the paths for the two suffixes in the order given, the recording and
// then its manifest.
inline CachedFile CachedRecording(const std::string& args) {
    const auto files = testutil::CachedFixture("avi\0" + args, {".avi", ".man"}, [&](const auto& made) {
        return MakeRecording(made[0], args + " --manifest " + Quote(made[1]));
    });
    // Returns empty paths when the cache yields no files, which a test can check before use.
    if (files.empty()) return {};
    return {files[0], files[1]};
}

struct ManifestLine {
    std::string kind;  // "video" or "audio"
    uint32_t number = 0;
    uint64_t offset = 0;  // of the chunk's data in the file (or slot)
    uint32_t size = 0;
};

// Reading stops at the first line that does not parse as kind, number, offset and size.
inline std::vector<ManifestLine> ReadManifest(const std::filesystem::path& path) {
    std::vector<ManifestLine> lines;
    std::ifstream in(path);
    ManifestLine l;
    while (in >> l.kind >> l.number >> l.offset >> l.size) lines.push_back(l);
    return lines;
}

// Keeps the manifest's order, so the n-th result is the n-th chunk of that kind.
inline std::vector<ManifestLine> OfKind(const std::vector<ManifestLine>& all, const std::string& kind) {
    std::vector<ManifestLine> out;
    for (const auto& l : all)
        if (l.kind == kind) out.push_back(l);
    return out;
}

// Truncates any existing file before writing.
inline void WriteAll(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Writes v little-endian into four existing bytes; at + 4 must not exceed data.size().
inline void PatchU32(Bytes& data, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) data[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// A file held in memory. Open succeeds for any path while `openable`; a "w" mode empties it.
// Writes fail once `writeLimit` bytes would be passed.
class MemFileIO : public FileIOInstance {
public:
    MemFileIO() = default;
    explicit MemFileIO(Bytes data) : m_data(std::move(data)) {}
    ~MemFileIO() = default;

    // The path is ignored; reopening always moves the position back to 0.
    bool Open(const std::filesystem::path&, const char* mode) override {
        if (!openable) return false;
        if (mode && mode[0] == 'w') m_data.clear();
        m_open = true;
        m_pos = 0;
        return true;
    }
    int64_t Read(void* buffer, int64_t n) override {
        // All or nothing: with 10 bytes held and the position at 8, a read of 4 returns 0 and
        // moves nothing. Only successful reads add to `reads`.
        if (!m_open || n <= 0 || m_pos > m_data.size() || static_cast<uint64_t>(n) > m_data.size() - m_pos) return 0;
        std::memcpy(buffer, m_data.data() + m_pos, static_cast<size_t>(n));
        m_pos += static_cast<uint64_t>(n);
        ++reads;
        return n;
    }
    int64_t Write(const void* buffer, int64_t n) override {
        if (!m_open || n < 0) return -1;
        // With writeLimit 100 and the position at 98, writing 4 bytes returns -1 and changes
        // nothing.
        if (m_pos + static_cast<uint64_t>(n) > writeLimit) return -1;
        // A write past the end after a seek fills the gap with zero bytes.
        if (m_data.size() < m_pos + static_cast<uint64_t>(n)) m_data.resize(m_pos + static_cast<uint64_t>(n));
        std::memcpy(m_data.data() + m_pos, buffer, static_cast<size_t>(n));
        m_pos += static_cast<uint64_t>(n);
        return n;
    }
    int64_t Seek(int64_t offset, int whence) override {
        if (!m_open) return -1;
        // whence 0, 1 and 2 count from the start, the position and the end. The position may pass
        // the end, and later reads then return 0.
        int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m_pos) : static_cast<int64_t>(m_data.size());
        if (whence < 0 || whence > 2 || base + offset < 0) return -1;
        m_pos = static_cast<uint64_t>(base + offset);
        return static_cast<int64_t>(m_pos);
    }
    int64_t Tell(int whence) override {
        if (!m_open) return -1;
        // Tell(2) reports the size; any other whence reports the position.
        return whence == 2 ? static_cast<int64_t>(m_data.size()) : static_cast<int64_t>(m_pos);
    }
    // Closing keeps the data, so a test can read back what a writer produced.
    int Close() override {
        m_open = false;
        return 0;
    }
    bool IsOpen() override { return m_open; }

    Bytes& data() { return m_data; }

    bool openable = true;
    uint64_t writeLimit = UINT64_MAX;
    int reads = 0;

private:
    Bytes m_data;
    uint64_t m_pos = 0;
    bool m_open = false;
};

// The byte range [base, base + size) of a file, read-only: a slot inside a card image, as the
// card file system hands it to the readers.
class WindowFileIO : public FileIOInstance {
public:
    WindowFileIO(uint64_t base, uint64_t size) : m_base(base), m_size(size) {}
    // Closes the file on destruction.
    ~WindowFileIO() { Close(); }

    bool Open(const std::filesystem::path& path, const char*) override {
        Close();
        m_file = std::fopen(path.c_str(), "rb");
        m_pos = 0;
        return m_file != nullptr;
    }
    int64_t Read(void* buffer, int64_t n) override {
        // Bounds are checked against the window, not the file, so reads never go outside [base,
        // base + size).
        if (!m_file || n <= 0 || m_pos > m_size || static_cast<uint64_t>(n) > m_size - m_pos) return 0;
        // Seeking on every read keeps the file's own position out of play; only m_pos counts.
        if (fseeko(m_file, static_cast<off_t>(m_base + m_pos), SEEK_SET) != 0) return 0;
        // One item of n bytes, so a short read returns 0 and leaves the position where it was.
        if (std::fread(buffer, static_cast<size_t>(n), 1, m_file) != 1) return 0;
        m_pos += static_cast<uint64_t>(n);
        return n;
    }
    int64_t Write(const void*, int64_t) override { return -1; }
    int64_t Seek(int64_t offset, int whence) override {
        if (!m_file) return -1;
        // whence 2 counts from the window's end, matching Tell(2) below.
        int64_t base = whence == 0 ? 0 : whence == 1 ? static_cast<int64_t>(m_pos) : static_cast<int64_t>(m_size);
        if (whence < 0 || whence > 2 || base + offset < 0) return -1;
        m_pos = static_cast<uint64_t>(base + offset);
        return static_cast<int64_t>(m_pos);
    }
    int64_t Tell(int whence) override {
        if (!m_file) return -1;
        return whence == 2 ? static_cast<int64_t>(m_size) : static_cast<int64_t>(m_pos);
    }
    int Close() override {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
        return 0;
    }
    bool IsOpen() override { return m_file != nullptr; }

private:
    uint64_t m_base;
    uint64_t m_size;
    uint64_t m_pos = 0;
    std::FILE* m_file = nullptr;
};

// Small AVI files built in memory, for hostile variations of the format: every field the
// reader trusts can be set, and the offsets of the pieces are known for patching afterwards.

class TinyAvi {
public:

    // usPerFrame goes into avih; scale and rate set the video stream's rate (30 / 1 = 30 frames a
    // second).
    uint32_t usPerFrame = 33333;
    uint32_t scale = 1;
    uint32_t rate = 30;
    int32_t width = 64;
    int32_t height = 48;
    uint32_t framesPerSecond = 30;  // frames between two audio chunks
    uint32_t seconds = 2;
    uint32_t frameBytes = 40;
    bool withStrf = true;
    bool withAudio = true;
    bool withIndex = true;

    // Offsets in the built file.
    size_t avih = 0, vidsStrh = 0, vidsStrf = 0, audsStrf = 0, movi = 0, firstChunk = 0, idx1 = 0;

    // Sizes that are only known once the contents are built are written as 0 and patched
    // afterwards, each covering the bytes after its own size field.
    Bytes Build() {
        Bytes f;
        auto u32 = [&](uint32_t v) {
            for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(v >> (8 * k)));
        };
        auto u16 = [&](uint16_t v) {
            f.push_back(static_cast<uint8_t>(v));
            f.push_back(static_cast<uint8_t>(v >> 8));
        };
        auto id = [&](const char* s) {
            for (int k = 0; k < 4; ++k) f.push_back(static_cast<uint8_t>(s[k]));
        };
        auto patch = [&](size_t at, uint32_t v) {
            for (int k = 0; k < 4; ++k) f[at + k] = static_cast<uint8_t>(v >> (8 * k));
        };
        const uint32_t totalFrames = framesPerSecond * seconds;

        id("RIFF"), u32(0), id("AVI ");
        const size_t hdrl = f.size();
        id("LIST"), u32(0), id("hdrl");
        avih = f.size();
        id("avih"), u32(56);
        // Flag 0x10 declares an index only when one is appended, so withIndex = false also clears
        // the flag.
        u32(usPerFrame), u32(0), u32(0), u32(withIndex ? 0x10 : 0), u32(totalFrames), u32(0);
        u32(withAudio ? 2 : 1), u32(0), u32(static_cast<uint32_t>(width)), u32(static_cast<uint32_t>(height));
        // 40 bytes of fields plus 16 zero bytes make the declared 56.
        f.resize(f.size() + 16);
        const size_t vstrl = f.size();
        id("LIST"), u32(0), id("strl");
        vidsStrh = f.size();
        // Twenty bytes of type, handler, flags, priority, language and initial frames, then seven
        // words, make the declared 48.
        id("strh"), u32(48), id("vids"), id("MJPG"), u32(0), u16(0), u16(0), u32(0);
        u32(scale), u32(rate), u32(0), u32(totalFrames), u32(0), u32(0), u32(0);
        if (withStrf) {
            vidsStrf = f.size();
            // A 40-byte bitmap header whose last 16 bytes stay zero.
            id("strf"), u32(40), u32(40), u32(static_cast<uint32_t>(width)), u32(static_cast<uint32_t>(height));
            u16(1), u16(24), id("MJPG"), u32(0);
            f.resize(f.size() + 16);
        }
        patch(vstrl + 4, static_cast<uint32_t>(f.size() - vstrl - 8));
        if (withAudio) {
            const size_t astrl = f.size();
            id("LIST"), u32(0), id("strl");
            id("strh"), u32(48), id("auds"), u32(0), u32(0), u16(0), u16(0), u32(0);
            // Rate 8192 over scale 256 gives 32 blocks a second, hence seconds * 32 as the length.
            u32(256), u32(8192), u32(0), u32(seconds * 32), u32(0), u32(0), u32(256);
            audsStrf = f.size();
            // The 16-byte wave format's block alignment of 256 matches each audio chunk's size.
            id("strf"), u32(16), u16(17), u16(1), u32(16160), u32(8192), u16(256), u16(4);
            patch(astrl + 4, static_cast<uint32_t>(f.size() - astrl - 8));
        }
        patch(hdrl + 4, static_cast<uint32_t>(f.size() - hdrl - 8));

        movi = f.size();
        id("LIST"), u32(0), id("movi");
        firstChunk = f.size();
        Bytes index;
        auto entry = [&](const char* ckid, uint32_t flags, uint32_t offset, uint32_t size) {
            const uint32_t v[4] = {0, flags, offset, size};
            index.insert(index.end(), ckid, ckid + 4);
            for (int w = 1; w < 4; ++w)
                for (int k = 0; k < 4; ++k) index.push_back(static_cast<uint8_t>(v[w] >> (8 * k)));
        };
        uint32_t frame = 0;
        for (uint32_t s = 0; s < seconds; ++s) {
            for (uint32_t i = 0; i < framesPerSecond; ++i, ++frame) {
                // Offsets count from the movi list's type field, so the first frame, 4 bytes after
                // it, gets offset 4.
                entry("00dc", 0x10, static_cast<uint32_t>(f.size() - movi - 8), frameBytes);
                id("00dc"), u32(frameBytes);
                // Each frame's bytes start at its own number (mod 256), so frames differ from one
                // another.
                for (uint32_t b = 0; b < frameBytes; ++b) f.push_back(static_cast<uint8_t>(frame + b));
            }
            // One 256-byte audio chunk follows each second's frames and is filled with the
            // second's number.
            if (withAudio) {
                entry("01wb", 0x10, static_cast<uint32_t>(f.size() - movi - 8), 256);
                id("01wb"), u32(256);
                f.resize(f.size() + 256, static_cast<uint8_t>(s));
            }
        }
        patch(movi + 4, static_cast<uint32_t>(f.size() - movi - 8));
        // Sixteen bytes per entry: the defaults give 2 * (30 + 1) = 62 entries, 992 bytes.
        if (withIndex) {
            idx1 = f.size();
            id("idx1"), u32(static_cast<uint32_t>(index.size()));
            f.insert(f.end(), index.begin(), index.end());
        }
        // The RIFF size is patched last, after every list and the index are in place.
        patch(4, static_cast<uint32_t>(f.size() - 8));
        return f;
    }
};

// Drives every reading operation of a decoder over whatever it opened, as the player, the
// export job and a user's seeks would, and counts what came out. A reader that loops forever
// on a damaged file shows as counts above `limit`.
struct Exercised {
    int open = -1;
    uint64_t frames = 0, audio = 0, chunks = 0;
};

inline Exercised ExerciseDecoder(MediaDecoderInstance& dec, int parseAll, uint64_t limit) {
    Exercised out;
    out.open = dec.Open("input.avi", parseAll);
    // On a failed open every count stays 0 and no other method is called.
    if (out.open != 0) return out;
    dec.VideoFormat();
    dec.AudioFormat();
    dec.AudioWaveFormat();
    dec.FramesPerSecond();
    dec.FrameDurationNs();
    VideoFrameBuf* video = nullptr;
    while (out.frames <= limit && dec.ReadVideoFrame(&video)) ++out.frames;
    AudioFrameBuf* audio = nullptr;
    while (out.audio <= limit && dec.ReadAudio(&audio)) ++out.audio;
    // Rewinds before the chunk pass so chunks are read from the start.
    dec.Seek(0);
    MediaChunk* chunk = nullptr;
    while (out.chunks <= limit && dec.ReadChunk(&chunk)) ++out.chunks;
    // The targets include positions far beyond any file and the largest 32-bit value.
    for (uint32_t target : {3u, 31u, 0u, 1000000u, 0xFFFFFFFFu}) {
        dec.SeekVideo(target);
        dec.ReadVideo(&video, 2);
        // ReadVideoAt is called only when an earlier read supplied a buffer to reuse.
        if (video) dec.ReadVideoAt(video, 1);
        dec.ReadAudio(&audio);
        if (audio) dec.ReadAudioAt(audio);
        dec.SkipVideo(3);
        dec.SkipAudio();
        dec.PositionNs();
        dec.CurrentVideoFrame();
    }
    // The last buffers are released once, after all passes have finished with them.
    dec.ReleaseVideoBuf(video);
    dec.FreeAudioBuf(audio);
    dec.FreeChunk(chunk);
    dec.Close();
    return out;
}

}  // namespace avifix
