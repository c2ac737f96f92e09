/*
 * Reads AVI files (a RIFF form of type AVI or AVIX, followed by any AVIX continuation forms) and
 * WAVE-form headers through a FileIOInstance, and hands out video frames, audio chunks or any
 * chunk in file order. Open with parseAll walks the header tree into one State, recording each
 * movie list and the idx1 entries, then builds the video and audio formats. Reads find chunks
 * through the index for the first movie list, or by scanning chunk headers, with separate cursors
 * for video, audio and any chunk. SeekVideo rewinds those cursors and walks the index to land on
 * the frame that opens a second, so frame times stay in step with the one-second audio chunks.
 * Buffers come from malloc and calloc and go back with free.
 */
#include "storage/AviDec.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Trace.h"

namespace {

// A seek waits this many frames past its target (at least a second's worth) for the audio
// chunk that closes the target's second; a file that has none there carries no audio rhythm.
constexpr uint32_t kSeekAudioWindow = 30;

// Turns avih's microseconds per frame into nanoseconds, e.g. 33333 us per frame gives 33,333,000
// ns.
constexpr uint64_t kNsPerUs = 1000;
constexpr uint64_t kNsPerAudioChunk = 1000000000;  // one audio chunk is one second

// Either of the two video ids counts as video; any id other than these and the audio id is
// neither.
bool IsVideoId(uint32_t id) { return id == avi::kChunkVideoDb || id == avi::kChunkVideoDc; }
bool IsAudioId(uint32_t id) { return id == avi::kChunkAudio; }

// The release function of every buffer NewVideoFrameBuf makes; its address is also the mark that
// IsOwnVideo tests.
void ReleaseOwnVideo(VideoFrameBuf* buf) {
    std::free(buf->pData);
    std::free(buf);
}

// Only a buffer that carries this release function may have its data reallocated by FillVideo.
bool IsOwnVideo(const VideoFrameBuf* buf) { return buf->pfnRelease == &ReleaseOwnVideo; }

// Our audio buffers keep their data right behind the struct in one block, so a realloc of the
// whole block resizes them; a buffer laid out any other way is never resized.
bool IsOwnAudio(AudioFrameBuf* buf) { return buf->pData == reinterpret_cast<uint8_t*>(buf + 1); }

// Chunk ids are four letters, digits or spaces; anything else is padding or damage.
bool IsPlausibleId(uint32_t id) {
    // Each of the four bytes is tested, so a zero byte fails and an all-zero word of padding is
    // never taken for a chunk.
    for (int k = 0; k < 4; ++k) {
        const char c = static_cast<char>(id >> (8 * k));
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == ' ')) return false;
    }
    return true;
}

// The recorder places every chunk at the start of a 512-byte sector.
constexpr int64_t kRecorderChunkAlign = 512;

// RIFF pads a chunk of odd size with one byte.
uint64_t Padded(uint32_t size) { return uint64_t{size} + (size & 1u); }

}  // namespace

// Everything one open file holds: the parsed headers, the movie lists, the idx1 entries and the
// reading cursors. IsOpen tests only that it exists, and Close drops it, discarding every cursor
// with it.
struct AVIDec::State {
    std::filesystem::path path;
    int64_t fileSize = 0;
    bool parsed = false;
    uint32_t formType = 0;
    uint32_t streamType = 0;
    avi::MainHeader avih{};
    avi::StreamHeader vidsHeader{};
    avi::StreamHeader audsHeader{};
    bool hasVids = false;
    bool hasAuds = false;
    avi::BitmapInfoHeader bitmap{};
    avi::WaveFormat wave{};
    uint32_t dmlhTotal = 0;
    // Left zero unless the strd chunk has exactly this size and reads in full.
    uint8_t strd[avi::kStreamDataSize] = {};
    std::vector<MovieList> lists;
    bool hasIndex = false;
    std::vector<avi::IndexEntry> index;
    MediaVideoFormat video{};
    MediaAudioFormat audio{};
    // Number of the next video frame to hand out; frames passed over or skipped count too.
    uint32_t curVideo = 0;
    uint32_t audioCount = 0;
    // Frames SeekVideo adds to each frame's time so that video time lines up with the audio
    // seconds.
    uint32_t dummyFrames = 0;
    uint64_t audioBytes = 0;
    // Scan cursor for each kind: which movie list, and the byte position of the next chunk header
    // in it.
    ReadPos readPos[3] = {};
    // Next idx1 entry for each kind; the three kinds move independently.
    uint32_t indexPos[3] = {};
};

// The decoder reads only through this file and closes it in Close; it never deletes it.
AVIDec::AVIDec(FileIOInstance* file) : m_pFile(file) {}

AVIDec::~AVIDec() { Close(); }

// ---------------------------------------------------------------------------------------------
// Buffers

VideoFrameBuf* AVIDec::NewVideoFrameBuf(uint32_t capacity) {
    // calloc leaves every field zero until FillVideo sets format, size and time.
    auto* buf = static_cast<VideoFrameBuf*>(std::calloc(1, sizeof(VideoFrameBuf)));
    if (!buf) return nullptr;
    // With capacity 0 pData stays null; a later realloc of a null pointer then allocates afresh.
    if (capacity) {
        buf->pData = static_cast<uint8_t*>(std::malloc(capacity));
        if (!buf->pData) {
            std::free(buf);
            return nullptr;
        }
    }
    buf->nDataCapacity = capacity;
    // One holder; FillVideo grows the data only while the count is still exactly one.
    buf->nRefCount = 1;
    buf->pfnRelease = &ReleaseOwnVideo;
    return buf;
}

AudioFrameBuf* AVIDec::NewAudioFrameBuf(uint32_t capacity) {
    // Header and data in one zeroed block, which is what IsOwnAudio recognises.
    auto* buf = static_cast<AudioFrameBuf*>(std::calloc(1, sizeof(AudioFrameBuf) + capacity));
    if (!buf) return nullptr;
    buf->pData = reinterpret_cast<uint8_t*>(buf + 1);
    buf->nDataCapacity = capacity;
    return buf;
}

void AVIDec::ReleaseVideoBuf(VideoFrameBuf* buf) { ReleaseFrameBuf(buf); }

void AVIDec::FreeAudioBuf(AudioFrameBuf* buf) { std::free(buf); }

void AVIDec::FreeChunk(MediaChunk* chunk) {
    if (!chunk) return;
    std::free(chunk->pData);
    std::free(chunk);
}

// ---------------------------------------------------------------------------------------------
// Open and parse

int AVIDec::Open(const std::filesystem::path& path, int parseAll) { return avi_open_read(path, parseAll); }

bool AVIDec::IsOpen() { return m_s != nullptr; }

// The file is closed only when the decoder holds state, so closing a decoder that never opened
// leaves the file alone.
void AVIDec::Close() {
    if (!m_s) return;
    m_s.reset();
    if (m_pFile && m_pFile->IsOpen()) m_pFile->Close();
}

// Returns 0 on success and 1 on failure. With parseAll 0 only the RIFF header is checked: the
// state exists and IsOpen is true, but parsed stays false and every read returns nothing.
int AVIDec::avi_open_read(const std::filesystem::path& path, int parseAll) {
    Close();
    if (!m_pFile) return 1;
    m_s = std::make_unique<State>();
    m_s->path = path;
    errno = 0;
    if (!m_pFile->Open(path, "r+b")) {
        platform::DebuggerPrintf("open %s: %s\n", path.c_str(), platform::SystemErrorText(errno));
        m_s.reset();
        return 1;
    }
    // The file size bounds every parse and scan; a negative answer counts as 0.
    m_s->fileSize = std::max<int64_t>(m_pFile->Tell(2), 0);

    avi::ListHeader riff{};
    // A file whose first form is neither AVI nor AVIX is closed again.
    if (m_pFile->Seek(0, 0) != 0 || m_pFile->Read(&riff, sizeof riff) != sizeof riff || riff.id != avi::kRiff ||
        (riff.type != avi::kFormAvi && riff.type != avi::kFormAvix)) {
        Close();
        return 1;
    }
    m_s->formType = riff.type;
    if (!parseAll) return 0;

    // The first form is parsed as a tree; continuation forms begin right after it, at its header
    // plus its padded size, e.g. a form size of 1001 puts the next form 1002 bytes past the first
    // form's header.
    ParseChunk(0, 0, m_s->fileSize);
    ParseContinuations(static_cast<int64_t>(avi::kChunkHeaderSize + Padded(riff.size)));

    // Only traced: a file with no frame count or no index is still read, by scanning.
    if (m_s->avih.dwTotalFrames == 0 || m_s->index.empty())
        KIV_TRACE("AVIDec::avi_open_read - totoal frame == %d index count %d \n",
                  static_cast<int>(m_s->avih.dwTotalFrames), static_cast<int>(m_s->index.size()));
    // Without a movie list there is nothing to read, so the open fails.
    if (m_s->lists.empty()) {
        KIV_TRACE("AVIDec::avi_open_read - no movi chunk");
        Close();
        return 1;
    }
    ResetPositions();
    BuildFormats();
    // Set last: every read method checks this flag, so reads stay refused until parsing has
    // finished.
    m_s->parsed = true;
    return 0;
}

namespace {

// Reads n bytes at pos; false unless all were read.
bool ReadAt(FileIOInstance* file, int64_t pos, void* dst, int64_t n) {
    // The seek must report landing exactly on pos, and the read must return all n bytes.
    return file->Seek(pos, 0) == pos && file->Read(dst, n) == n;
}

// Reads a record of which the file holds `size` bytes: what is missing stays zero, what is
// more is not read.
template <class T>
bool ReadRecord(FileIOInstance* file, int64_t pos, uint32_t size, T* out) {
    *out = T{};
    // E.g. an avih chunk shorter than MainHeader leaves the rest zero; a size of 0 reads nothing
    // and succeeds.
    const int64_t n = std::min<int64_t>(size, sizeof(T));
    return n == 0 || ReadAt(file, pos, out, n);
}

}  // namespace

// Returns the bytes the chunk takes (header plus padded size), 0 when no header fits before end or
// it cannot be read, and -1 for an unknown chunk of size 0; a parent list stops at either of the
// last two. Recursion stops at kMaxListDepth.
int64_t AVIDec::ParseChunk(int64_t offset, int depth, int64_t end) {
    State& s = *m_s;
    avi::ChunkHeader head{};
    if (offset < 0 || offset + avi::kChunkHeaderSize > end || !ReadAt(m_pFile, offset, &head, sizeof head))
        return 0;
    const int64_t data = offset + avi::kChunkHeaderSize;
    const int64_t result = static_cast<int64_t>(avi::kChunkHeaderSize + Padded(head.size));

    switch (head.id) {
    case avi::kRiff:
    case avi::kList: {
        uint32_t type = 0;
        // A list too short to hold its type word still takes its whole size.
        if (head.size < 4 || !ReadAt(m_pFile, data, &type, 4)) return result;
        if (head.id == avi::kRiff) s.formType = type;
        // A movie list is not descended into: its start after the type word and its length without
        // it are kept for reading later.
        if (head.id == avi::kList && type == avi::kListMovi) {
            s.lists.push_back({data + 4, uint64_t{head.size} - 4});
            return result;
        }
        if (depth >= kMaxListDepth) {
            KIV_TRACE("AVIDec::ParseChunk - list nested deeper than %d passed over at %lld \n", kMaxListDepth,
                      static_cast<long long>(offset));
            return result;
        }
        // Children are bounded by both the list's own size and the enclosing end, so a list that
        // claims more than its parent holds stops at the parent.
        const int64_t listEnd = std::min<int64_t>(data + head.size, end);
        int64_t child = data + 4;
        while (child + static_cast<int64_t>(avi::kChunkHeaderSize) <= listEnd) {
            const int64_t taken = ParseChunk(child, depth + 1, listEnd);
            if (taken <= 0) break;
            child += taken;
        }
        return result;
    }
    case avi::kAvih:
        ReadRecord(m_pFile, data, head.size, &s.avih);
        break;
    case avi::kDmlh:
        ReadRecord(m_pFile, data, head.size, &s.dmlhTotal);
        break;
    case avi::kIdx1: {
        // hasIndex is set even when no entry can be kept; SeekVideo treats that as an index with
        // nothing in it (0) rather than no index (-1).
        s.hasIndex = true;
        s.index.clear();
        // A damaged file may announce more index than it holds: take the whole entries inside
        // the form that holds the index (in a slot the recorder's form ends before the zeros).
        const uint64_t present = std::min<uint64_t>(head.size, static_cast<uint64_t>(std::max<int64_t>(end - data, 0)));
        // A size that is not a whole number of entries loses its remainder, and the mismatch is
        // traced.
        const uint64_t count = std::min<uint64_t>(present / avi::kIndexEntrySize, UINT32_MAX);
        if (count * avi::kIndexEntrySize != head.size)
            KIV_TRACE("AVIDec::ParseChunk - index of %u bytes at %lld holds %llu entries \n", head.size,
                      static_cast<long long>(offset), static_cast<unsigned long long>(count));
        if (count == 0) break;
        try {
            // A count too large to allocate leaves the file without an index instead of throwing
            // out of Open.
            s.index.resize(count);
        } catch (const std::bad_alloc&) {
            KIV_TRACE("AVIDec::ParseChunk - no memory for %llu index entries \n", static_cast<unsigned long long>(count));
            s.index.clear();
            break;
        }
        // A short read drops every entry, so reading falls back to scanning.
        if (!ReadAt(m_pFile, data, s.index.data(), static_cast<int64_t>(count * avi::kIndexEntrySize)))
            s.index.clear();
        break;
    }
    case avi::kStrh: {
        avi::StreamHeader strh{};
        if (!ReadRecord(m_pFile, data, head.size, &strh)) break;
        // Remembered so the strf that follows this strh is read as a wave format or a bitmap
        // header.
        s.streamType = strh.fccType;
        if (strh.fccType == avi::kStreamAuds) {
            s.audsHeader = strh;
            s.hasAuds = true;
        } else if (strh.fccType == avi::kStreamVids) {
            s.vidsHeader = strh;
            s.hasVids = true;
        }
        break;
    }
    case avi::kStrf:
        if (s.streamType == avi::kStreamAuds)
            ReadRecord(m_pFile, data, head.size, &s.wave);
        else if (s.streamType == avi::kStreamVids)
            ReadRecord(m_pFile, data, head.size, &s.bitmap);
        break;
    case avi::kStrd:
        if (head.size == avi::kStreamDataSize && !ReadAt(m_pFile, data, s.strd, sizeof s.strd))
            std::memset(s.strd, 0, sizeof s.strd);
        break;
    case avi::kWaveFmt:
        // A fmt chunk counts only inside a WAVE form.
        if (s.formType == avi::kFormWave) ReadRecord(m_pFile, data, head.size, &s.wave);
        break;
    case avi::kWaveData:
        break;
    default:
        // An unknown chunk with nothing in it ends the walk of its list.
        if (head.size == 0) return -1;
        break;
    }
    return result;
}

// Continuation forms ("RIFF" "AVIX") follow the first form; only their movie lists matter.
void AVIDec::ParseContinuations(int64_t from) {
    // Forms are taken while each one reads as RIFF AVIX; the first other header ends the walk.
    // Each form's end is clipped to the file size.
    State& s = *m_s;
    int64_t pos = from;
    avi::ListHeader form{};
    while (pos + static_cast<int64_t>(sizeof form) <= s.fileSize && ReadAt(m_pFile, pos, &form, sizeof form) &&
           form.id == avi::kRiff && form.type == avi::kFormAvix) {
        const int64_t end = std::min<int64_t>(pos + avi::kChunkHeaderSize + form.size, s.fileSize);
        int64_t child = pos + sizeof form;
        avi::ListHeader list{};
        while (child + static_cast<int64_t>(sizeof list) <= end && ReadAt(m_pFile, child, &list, sizeof list)) {
            // Only movie lists directly inside the form count; one too small to hold its type word
            // is passed over.
            if (list.id == avi::kList && list.type == avi::kListMovi && list.size >= 4)
                s.lists.push_back({child + static_cast<int64_t>(sizeof list), uint64_t{list.size} - 4});
            // Every top-level child is stepped over by its padded size, whatever its kind.
            child += static_cast<int64_t>(avi::kChunkHeaderSize + Padded(list.size));
        }
        pos += static_cast<int64_t>(avi::kChunkHeaderSize + Padded(form.size));
    }
}

// An MJPG handler gives MJPEG; no handler with 15 or 24 bits per pixel gives RGB; anything else
// leaves the format 0.
void AVIDec::BuildFormats() {
    State& s = *m_s;
    MediaVideoFormat& v = s.video;
    v = {};
    if (s.vidsHeader.fccHandler == avi::kHandlerMjpg)
        v.nFormat = avi::kVideoFormatMjpeg;
    else if (s.vidsHeader.fccHandler == 0 && s.bitmap.biBitCount == 15)
        v.nFormat = avi::kVideoFormatRgb555;
    else if (s.vidsHeader.fccHandler == 0 && s.bitmap.biBitCount == 24)
        v.nFormat = avi::kVideoFormatRgb24;
    v.nWidth = static_cast<uint32_t>(s.bitmap.biWidth);
    v.nHeight = static_cast<uint32_t>(s.bitmap.biHeight);
    // Multiplied in 64 bits before dividing, so a wide picture does not overflow before the
    // division.
    v.nBytesPerLine = static_cast<uint32_t>(uint64_t{v.nWidth} * avi::BitsPerPixel(v.nFormat) / 8);

    MediaAudioFormat& a = s.audio;
    a = {};
    if (s.hasAuds || s.formType == avi::kFormWave) {
        const avi::WaveFormat& w = s.wave;
        uint32_t code = 0;
        // E.g. 16-bit PCM in stereo gives 3 + 1 = 4, and 4-bit IMA ADPCM in mono gives 1; any
        // other tag or depth leaves the format 0, and AudioFormat then returns null.
        if (w.wFormatTag == avi::kWaveTagPcm || w.wFormatTag == avi::kWaveTagMsAdpcm)
            code = w.wBitsPerSample == 8 ? 1 : w.wBitsPerSample == 16 ? 3 : 0;
        else if (w.wFormatTag == avi::kWaveTagImaAdpcm)
            code = w.wBitsPerSample == 4 ? 1 : w.wBitsPerSample == 8 ? 3 : 0;
        if (code) {
            a.nFormat = code + (w.nChannels > 1 ? 1 : 0);
            a.nSampleRate = w.nSamplesPerSec;
        }
    }
}

void AVIDec::ResetPositions() {
    State& s = *m_s;
    // Every cursor goes back to the start of the first movie list, and every index cursor to entry
    // 0.
    const int64_t first = s.lists.empty() ? 0 : s.lists[0].start;
    for (int k = 0; k < 3; ++k) {
        s.readPos[k] = {0, first};
        s.indexPos[k] = 0;
    }
}

// The index is used only when it has entries and the header gives a frame count.
bool AVIDec::UseIndex() const { return !m_s->index.empty() && m_s->avih.dwTotalFrames != 0; }

// Width x height x 3, enough for any compressed frame of the picture size; 0 when the file
// gives no size, and never more than the largest chunk the decoder reads or the file holds.
uint32_t AVIDec::FrameBlockSize() const {
    // Worked in 64 bits, e.g. 1920 x 1080 x 3 = 6,220,800 bytes.
    const uint64_t bytes = uint64_t{m_s->video.nWidth} * m_s->video.nHeight * 3;
    return static_cast<uint32_t>(std::min<uint64_t>({bytes, kMaxChunkBytes, static_cast<uint64_t>(m_s->fileSize)}));
}

// ---------------------------------------------------------------------------------------------
// Finding chunks

bool AVIDec::TakeEntry(const avi::IndexEntry& entry, int64_t* size) {
    // An entry's offset counts from the list's type word (start - 4) to the chunk header, so the
    // data begins at start + offset + 4, past the chunk's id and size.
    const MovieList& list = m_s->lists[0];
    // The chunk's data must lie inside the first movie list (offsets count from "movi").
    if (uint64_t{entry.dwChunkOffset} + 4 + entry.dwChunkLength > list.length) {
        *size = 0;
        // An entry that points outside the list yields an empty chunk rather than an error; false
        // comes only from a failed seek.
        return true;
    }
    const int64_t data = list.start + entry.dwChunkOffset + 4;
    if (m_pFile->Seek(data, 0) != data) return false;
    *size = entry.dwChunkLength;
    return true;
}

// Advances this kind's index cursor and returns the chunk size with the file at its data, 0 for an
// entry outside the first list, and -1 at the end of the index or when a read fails.
int64_t AVIDec::FindInIndex(Kind kind, uint32_t* id) {
    State& s = *m_s;
    uint32_t& pos = s.indexPos[kind];
    while (pos < s.index.size()) {
        const avi::IndexEntry& entry = s.index[pos++];
        const bool video = IsVideoId(entry.ckid);
        const bool audio = IsAudioId(entry.ckid);
        // Video takes either video id, audio the audio id, any chunk both; every other entry is
        // passed over.
        if (kind == kVideo ? !video : kind == kAudio ? !audio : !(video || audio)) continue;
        if (kind != kAny) {
            int64_t size = 0;
            if (!TakeEntry(entry, &size)) return -1;
            *id = entry.ckid;
            return size;
        }
        // Any chunk: its id and size come from its own header.
        const MovieList& list = s.lists[0];
        avi::ChunkHeader head{};
        if (uint64_t{entry.dwChunkOffset} + 4 > list.length) {
            *id = entry.ckid;
            return 0;
        }
        if (!ReadAt(m_pFile, list.start + entry.dwChunkOffset - 4, &head, sizeof head)) return -1;
        // An entry whose own header holds neither a video nor an audio id is passed over.
        if (!IsVideoId(head.id) && !IsAudioId(head.id)) continue;
        *id = head.id;
        if (uint64_t{entry.dwChunkOffset} + 4 + head.size > list.length) return 0;
        return head.size;
    }
    return -1;
}

// Walks chunk headers from this kind's cursor, moving to the next movie list when one ends;
// returns the size of the next matching chunk with the file at its data, or -1 after the last
// list.
int64_t AVIDec::FindByScan(Kind kind, uint32_t* id) {
    State& s = *m_s;
    ReadPos& rp = s.readPos[kind];
    while (rp.list < s.lists.size()) {
        const MovieList& list = s.lists[rp.list];
        const int64_t end = std::min<int64_t>(list.start + static_cast<int64_t>(list.length), s.fileSize);
        avi::ChunkHeader head{};
        if (rp.pos < list.start || rp.pos + static_cast<int64_t>(sizeof head) > end ||
            !ReadAt(m_pFile, rp.pos, &head, sizeof head)) {
            if (++rp.list < s.lists.size()) rp.pos = s.lists[rp.list].start;
            continue;
        }
        if (!IsPlausibleId(head.id)) {
            // The zeros after a chunk that the recorder rounded up to whole sectors.
            rp.pos = (rp.pos / kRecorderChunkAlign + 1) * kRecorderChunkAlign;
            continue;
        }
        const int64_t data = rp.pos + static_cast<int64_t>(sizeof head);
        if (data + static_cast<int64_t>(head.size) > end) {
            // A chunk cut off by the end of the list or of the file: this list is done.
            rp.pos = end;
            continue;
        }
        int64_t next = data + static_cast<int64_t>(head.size);
        if (head.size & 1) {
            // RIFF pads an odd chunk with one byte, but not every writer does: without the pad a
            // chunk header starts right after the data.
            uint32_t after = 0;
            // E.g. 7 bytes of data at 100 end at 107; if the four bytes at 107 read as a plausible
            // id the next header is there, otherwise at the pad-aligned 108.
            if (!(next + 4 <= end && ReadAt(m_pFile, next, &after, 4) && IsPlausibleId(after))) ++next;
        }
        // The cursor moves past every chunk, matched or not, so this kind never sees the same
        // chunk twice.
        rp.pos = next;
        const bool video = IsVideoId(head.id);
        const bool audio = IsAudioId(head.id);
        if (kind == kVideo ? video : kind == kAudio ? audio : (video || audio)) {
            if (m_pFile->Seek(data, 0) != data) return -1;
            *id = head.id;
            return head.size;
        }
    }
    return -1;
}

int64_t AVIDec::FindNext(Kind kind, uint32_t* id) {
    State& s = *m_s;
    if (UseIndex()) {
        const int64_t found = FindInIndex(kind, id);
        // With a single movie list the end of the index is the end of the file.
        if (found != -1 || s.lists.size() < 2) return found;
        // The index covers the first form only; continuation forms are read by their chunks.
        if (s.readPos[kind].list == 0) s.readPos[kind] = {1, s.lists[1].start};
    }
    return FindByScan(kind, id);
}

bool AVIDec::ReadData(uint8_t* dst, uint64_t room, int64_t size) {
    // A size above the buffer's room is refused, and the caller then returns nothing.
    if (size < 0 || static_cast<uint64_t>(size) > room) return false;
    return size == 0 || m_pFile->Read(dst, size) == size;
}

// ---------------------------------------------------------------------------------------------
// Video

VideoFrameBuf* AVIDec::FillVideo(VideoFrameBuf* buf, uint32_t skip, VideoFrameBuf** grow) {
    // buf may be null only when grow points somewhere (ReadVideo); the new buffer is then handed
    // back through grow. ReadVideoAt passes a buffer and no grow, so it never allocates.
    if (!m_s || !m_s->parsed) return nullptr;
    State& s = *m_s;
    // A file without a frame count yields its first frame only.
    if (s.avih.dwTotalFrames == 0 && s.curVideo > 0) return nullptr;
    uint32_t id = 0;
    // Skipped frames are found and counted but not read.
    for (uint32_t k = 0; k < skip; ++k) {
        if (FindNext(kVideo, &id) < 0) return nullptr;
        ++s.curVideo;
    }
    for (;;) {
        const int64_t size = FindNext(kVideo, &id);
        if (size < 0) return nullptr;
        if (!buf) {
            buf = NewVideoFrameBuf(FrameBlockSize());
            if (!buf) return nullptr;
            *grow = buf;
        }
        // Only MJPEG frames have their bytes read into the buffer; for other formats the frame's
        // size, format and time are set.
        if (s.video.nFormat == avi::kVideoFormatMjpeg) {
            if (static_cast<uint64_t>(size) > buf->nDataCapacity) {
                void* more = nullptr;
                // Growing needs a place to hand the buffer back, a buffer of ours held once only,
                // and a size within kMaxChunkBytes; otherwise the frame is counted and passed
                // over, and the next one is tried.
                if (grow && IsOwnVideo(buf) && std::atomic_ref<uint32_t>(buf->nRefCount).load() == 1 && size <= kMaxChunkBytes)
                    more = std::realloc(buf->pData, static_cast<size_t>(size));
                if (!more) {
                    KIV_TRACE("AVIDec::ReadVideo - frame %u of %lld bytes does not fit %u, passed over \n", s.curVideo,
                              static_cast<long long>(size), buf->nDataCapacity);
                    ++s.curVideo;
                    continue;
                }
                buf->pData = static_cast<uint8_t*>(more);
                buf->nDataCapacity = static_cast<uint32_t>(size);
            }
            if (!ReadData(buf->pData, buf->nDataCapacity, size)) return nullptr;
        }
        buf->nFormat = s.video.nFormat;
        buf->nWidth = s.video.nWidth;
        buf->nHeight = s.video.nHeight;
        buf->nBytesPerLine = s.video.nBytesPerLine;
        buf->nDataSize = static_cast<uint32_t>(size);
        buf->nFrameNum = s.curVideo;
        // E.g. 10 dummy frames, frame 20 and 33333 us per frame give 30 x 33333 x 1000 =
        // 999,990,000 ns.
        buf->nTimeNs = static_cast<int64_t>((uint64_t{s.dummyFrames} + s.curVideo) * s.avih.dwMicroSecPerFrame * kNsPerUs);
        ++s.curVideo;
        return buf;
    }
}

VideoFrameBuf* AVIDec::ReadVideoAt(VideoFrameBuf* buf, uint32_t skip) {
    if (!buf) return nullptr;
    return FillVideo(buf, skip, nullptr);
}

VideoFrameBuf* AVIDec::ReadVideo(VideoFrameBuf** buf, uint32_t skip) {
    if (!buf) return nullptr;
    return FillVideo(*buf, skip, buf);
}

VideoFrameBuf* AVIDec::ReadVideoFrame(VideoFrameBuf** buf) { return ReadVideo(buf, 0); }

// Returns how many frames were passed, fewer than count when the file ends first.
int AVIDec::SkipVideo(uint32_t count) {
    if (!m_s || !m_s->parsed) return 0;
    uint32_t id = 0;
    int skipped = 0;
    while (static_cast<uint32_t>(skipped) < count && FindNext(kVideo, &id) >= 0) {
        ++m_s->curVideo;
        ++skipped;
    }
    return skipped;
}

// ---------------------------------------------------------------------------------------------
// Audio

AudioFrameBuf* AVIDec::FillAudio(AudioFrameBuf* buf, AudioFrameBuf** grow) {
    if (!m_s || !m_s->parsed) return nullptr;
    State& s = *m_s;
    // Audio is read only from a file whose header gives a frame count.
    if (s.avih.dwTotalFrames == 0) return nullptr;
    uint32_t id = 0;
    for (;;) {
        // The recorder writes one audio chunk after each second of frames; looking for it from
        // the audio position (not jumping a second ahead) never skips one after a short second.
        const int64_t size = FindNext(kAudio, &id);
        if (size < 0) return nullptr;
        const bool fits = buf && static_cast<uint64_t>(size) <= buf->nDataCapacity;
        if (!fits) {
            // Only a buffer of ours is resized, or a new one made when there is none, since
            // realloc of null allocates.
            const bool canMake = grow && (!buf || IsOwnAudio(buf)) && size <= kMaxChunkBytes;
            void* block = nullptr;
            if (canMake) block = std::realloc(buf, sizeof(AudioFrameBuf) + static_cast<size_t>(size));
            if (!block) {
                KIV_TRACE("AVIDec::ReadAudio - chunk %u of %lld bytes does not fit, passed over \n", s.audioCount,
                          static_cast<long long>(size));
                ++s.audioCount;
                continue;
            }
            const bool fresh = !buf;
            buf = static_cast<AudioFrameBuf*>(block);
            // A new block has its header zeroed; its data is left as realloc gives it, and the
            // read below fills it.
            if (fresh) std::memset(buf, 0, sizeof *buf);
            buf->pData = reinterpret_cast<uint8_t*>(buf + 1);
            buf->nDataCapacity = static_cast<uint32_t>(size);
            *grow = buf;
        }
        if (!ReadData(buf->pData, buf->nDataCapacity, size)) return nullptr;
        buf->nFormat = s.audio.nFormat;
        buf->nSampleRate = s.audio.nSampleRate;
        buf->nDataSize = static_cast<uint32_t>(size);
        // Chunk n starts at n seconds, e.g. the third chunk (count 2) at 2,000,000,000 ns.
        buf->nTimeNs = static_cast<int64_t>(uint64_t{s.audioCount} * kNsPerAudioChunk);
        s.audioBytes += static_cast<uint64_t>(size);
        ++s.audioCount;
        return buf;
    }
}

AudioFrameBuf* AVIDec::ReadAudioAt(AudioFrameBuf* buf) {
    if (!buf) return nullptr;
    return FillAudio(buf, nullptr);
}

AudioFrameBuf* AVIDec::ReadAudio(AudioFrameBuf** buf) {
    if (!buf) return nullptr;
    return FillAudio(*buf, buf);
}

// Passes over one audio chunk; returns 1 when one was found, 0 otherwise.
int AVIDec::SkipAudio() {
    if (!m_s || !m_s->parsed || m_s->avih.dwTotalFrames == 0) return 0;
    uint32_t id = 0;
    if (FindNext(kAudio, &id) < 0) return 0;
    ++m_s->audioCount;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Any chunk in file order

MediaChunk* AVIDec::ReadChunk(MediaChunk** chunk) {
    // Hands out video and audio chunks in the order the index or the scan meets them, advancing
    // the frame or audio count by the chunk's kind.
    if (!chunk || !m_s || !m_s->parsed) return nullptr;
    State& s = *m_s;
    for (;;) {
        uint32_t id = 0;
        const int64_t size = FindNext(kAny, &id);
        if (size < 0) return nullptr;
        const bool video = IsVideoId(id);
        // An oversized chunk is still counted, so frame and audio numbers stay in step with the
        // file.
        if (size > kMaxChunkBytes) {
            KIV_TRACE("AVIDec::ReadChunk - chunk of %lld bytes passed over \n", static_cast<long long>(size));
            ++(video ? s.curVideo : s.audioCount);
            continue;
        }
        MediaChunk* c = *chunk;
        if (!c) {
            c = static_cast<MediaChunk*>(std::calloc(1, sizeof(MediaChunk)));
            if (!c) return nullptr;
            *chunk = c;
            const uint32_t block = FrameBlockSize();
            // The first buffer is sized for a frame; if that malloc fails the capacity stays 0 and
            // the realloc below allocates.
            if (block && (c->pData = static_cast<uint8_t*>(std::malloc(block)))) c->nDataCapacity = block;
        }
        if (static_cast<uint64_t>(size) > c->nDataCapacity) {
            void* more = std::realloc(c->pData, static_cast<size_t>(size));
            if (!more) return nullptr;
            c->pData = static_cast<uint8_t*>(more);
            c->nDataCapacity = static_cast<uint32_t>(size);
        }
        if (!ReadData(c->pData, c->nDataCapacity, size)) return nullptr;
        c->nId = id;
        c->nSize = static_cast<uint32_t>(size);
        ++(video ? s.curVideo : s.audioCount);
        return c;
    }
}

// ---------------------------------------------------------------------------------------------
// Seeking

int AVIDec::SeekVideo(uint32_t frame) {
    // Returns the frame landed on; -1 without an index or a frame count (cursors then stand at the
    // start), 0 for an index with no entries.
    if (!m_s || !m_s->parsed) return -1;
    State& s = *m_s;
    s.curVideo = 0;
    s.audioCount = 0;
    s.dummyFrames = 0;
    s.audioBytes = 0;
    ResetPositions();
    if (!s.hasIndex || s.avih.dwTotalFrames == 0) return -1;
    if (s.index.empty()) return 0;

    // The window is at least kSeekAudioWindow frames, e.g. 30 at 25 fps and 60 at 60 fps.
    const uint32_t fps = FramesPerSecond();
    const uint64_t window = std::max<uint64_t>(kSeekAudioWindow, fps);
    const uint64_t target = frame;
    struct Point {
        bool set = false;
        uint32_t entry = 0;
        uint32_t frame = 0;
    };
    Point candidate, atTarget, point;
    bool audioSeen = false;
    bool anyAudio = false;
    bool reached = false;
    bool exact = false;  // no audio chunk marks the target's second: land on the target itself
    uint32_t i = 0;
    uint32_t unknown = 0, firstUnknown = 0;  // entries of other ids, traced once
    const uint32_t count = static_cast<uint32_t>(s.index.size());
    // i counts video entries. The candidate is the first frame after the latest audio chunk, i.e.
    // the first frame of a second. The search stops at the first audio chunk after the target,
    // landing on that second's first frame, or once video runs more than a window past the target
    // with no audio, landing on the target itself.
    for (uint32_t e = 0; e < count && !point.set; ++e) {
        const avi::IndexEntry& entry = s.index[e];
        if (IsVideoId(entry.ckid)) {
            if (!candidate.set) candidate = {true, e, i};
            if (audioSeen) {
                candidate = {true, e, i};
                audioSeen = false;
                s.indexPos[kVideo] = e;
            }
            if (i == target) atTarget = {true, e, i};
            if (i >= target) {
                reached = true;
                if (i > target + window) {
                    point = atTarget;
                    exact = true;
                }
            }
            ++i;
        } else if (IsAudioId(entry.ckid)) {
            // Audio before the landing point is counted and summed, so the next audio read is the
            // chunk that closes the landed second.
            s.audioBytes += entry.dwChunkLength;
            s.readPos[kAudio].pos = s.lists[0].start - 4 + entry.dwChunkOffset;
            s.indexPos[kAudio] = e;
            audioSeen = anyAudio = true;
            // This chunk is not counted: it is read next, after the frames of the landed second.
            if (reached) {
                point = candidate;
                break;
            }
            ++s.audioCount;
        } else if (unknown++ == 0) {
            firstUnknown = e;
        }
    }
    if (unknown)
        KIV_TRACE("AVIDec::SeekVideo data error index %u and %u more \n", firstUnknown, unknown - 1);
    if (!point.set) {
        point = candidate;
        // A file without audio, or one whose audio stops long before the target.
        if (reached && atTarget.set && (!anyAudio || atTarget.frame - candidate.frame > window)) {
            point = atTarget;
            exact = true;
        }
    }
    // No video entry at all: the cursors stay at the start and frame 0 is returned.
    if (!point.set) return static_cast<int>(s.curVideo);

    s.curVideo = point.frame;
    if (exact) s.indexPos[kVideo] = point.entry;
    // Audio and any-chunk reading resume from the landed frame's entry, so the audio chunk after
    // that second's frames comes next.
    s.indexPos[kAudio] = s.indexPos[kAny] = s.indexPos[kVideo];
    const int64_t header = s.lists[0].start - 4 + s.index[point.entry].dwChunkOffset;
    s.readPos[kVideo] = s.readPos[kAny] = {0, header};
    const uint32_t c = s.curVideo;
    if (exact || fps == 0) return static_cast<int>(c);

    // E.g. at 25 fps, landing on 50 with 2 audio chunks counted matches exactly. Landing on 60
    // adds 25 - 10 = 15 dummy frames and rounds the second up to 3.
    uint32_t m = c / fps;
    if (m == s.audioCount && c % fps == 0) return static_cast<int>(c);
    if (c % fps != 0) {
        s.dummyFrames = fps - c % fps;
        KIV_TRACE("AVIDec::SeekVideo - Add dummy frames %d \n", static_cast<int>(s.dummyFrames));
        ++m;
    }
    if (m != s.audioCount) {
        KIV_TRACE("AVIDec::SeekVideo - audio data does not match video data, video frames %d, time %d , audio count %d \n",
                  static_cast<int>(c), static_cast<int>(m), static_cast<int>(s.audioCount));
        if (s.audioCount < m) {
            KIV_TRACE("AVIDec::SeekVideo - update audio from %d to %d \n", static_cast<int>(s.audioCount),
                      static_cast<int>(m));
            s.audioCount = m;
        } else {
            // Audio ahead of video: each extra chunk adds a second of dummy frames, e.g. 4 chunks
            // against second 3 at 25 fps adds 25.
            const uint64_t more = uint64_t{s.audioCount - m} * fps;
            s.dummyFrames = static_cast<uint32_t>(std::min<uint64_t>(s.dummyFrames + more, UINT32_MAX));
            KIV_TRACE("AVIDec::SeekVideo - Add dummy frames %d again \n", static_cast<int>(s.dummyFrames));
        }
    }
    return static_cast<int>(c);
}

int AVIDec::Seek(uint32_t frame) { return SeekVideo(frame); }

// ---------------------------------------------------------------------------------------------
// Values

const MediaVideoFormat* AVIDec::VideoFormat() { return m_s ? &m_s->video : nullptr; }

const MediaAudioFormat* AVIDec::AudioFormat() { return m_s && m_s->audio.nFormat ? &m_s->audio : nullptr; }

const avi::WaveFormat* AVIDec::AudioWaveFormat() { return m_s ? &m_s->wave : nullptr; }

uint64_t AVIDec::FrameDurationNs() { return m_s ? uint64_t{m_s->avih.dwMicroSecPerFrame} * kNsPerUs : 0; }

uint32_t AVIDec::FramesPerSecond() {
    if (!m_s || m_s->vidsHeader.dwScale == 0) return 0;
    // Whole frames per second only, e.g. a rate of 30000 over a scale of 1001 gives 29.
    return m_s->vidsHeader.dwRate / m_s->vidsHeader.dwScale;
}

uint32_t AVIDec::TotalFrames() { return m_s ? m_s->avih.dwTotalFrames : 0; }

uint64_t AVIDec::PositionNs() {
    // Unlike the frame times FillVideo gives, this position leaves out the dummy frames.
    return m_s ? uint64_t{m_s->curVideo} * m_s->avih.dwMicroSecPerFrame * kNsPerUs : 0;
}

uint32_t AVIDec::CurrentVideoFrame() { return m_s ? m_s->curVideo : 0; }

uint32_t AVIDec::FormType() const { return m_s ? m_s->formType : 0; }
const avi::MainHeader* AVIDec::MainHeader() const { return m_s ? &m_s->avih : nullptr; }
const avi::StreamHeader* AVIDec::VideoStreamHeader() const { return m_s ? &m_s->vidsHeader : nullptr; }
const avi::StreamHeader* AVIDec::AudioStreamHeader() const { return m_s ? &m_s->audsHeader : nullptr; }
const uint8_t* AVIDec::StreamData() const { return m_s ? m_s->strd : nullptr; }
uint32_t AVIDec::IndexEntryCount() const { return m_s ? static_cast<uint32_t>(m_s->index.size()) : 0; }
uint32_t AVIDec::MovieListCount() const { return m_s ? static_cast<uint32_t>(m_s->lists.size()) : 0; }
uint32_t AVIDec::DummyFrames() const { return m_s ? m_s->dummyFrames : 0; }
uint32_t AVIDec::AudioChunkCount() const { return m_s ? m_s->audioCount : 0; }
uint64_t AVIDec::TotalAudioBytes() const { return m_s ? m_s->audioBytes : 0; }
