// The KML job: one track file per job record, "<base path>.kml", or where anything stands under
// that name (a file of the user's, an earlier track, one of this request) "<base path>-<n>.kml"
// with the first n from 1 on that is free; no track replaces a file. It holds one placemark with one
// line string of the GPS fixes of the record's recordings. It finds the recordings in the
// player's list (a card or PC files alike), taking each one's name while it holds the player
// (so a destroy on the UI thread cannot pull the list away), and reads the recording through a
// codec of its own after letting go: no call of the window on the player waits for the card.
//
// The text is plain UTF-8: numbers are written in the C locale's form whatever the process's
// locale (map programs read "25.035390", never "25,035390"), and the placemark name is escaped
// for XML. A file that cannot be created or written is traced and left out (nothing half
// written stays behind); the other records are still written and the job then fails.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/base/EngineMessages.h"
#include "engine/base/GpsData.h"
#include "engine/jobs/JobWalk.h"
#include "engine/play/MediaPlayCtrl.h"
#include "engine/jobs/SourceBoxCtx.h"
#include "engine/source/ZTCtrl.h"
#include "platform/FileBeside.h"
#include "storage/Utf.h"
#include "storage/WDiskSystem.h"
#include "storage/ZTAVICodec.h"
#include "storage/ZTCardAVICodec.h"

namespace {

namespace fs = std::filesystem;

// The document around the placemark.
constexpr std::string_view kDocumentStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kml xmlns='http://www.opengis.net/kml/2.2'>\n"
    "<Document>\n"
    "<Folder>\n";
constexpr std::string_view kDocumentEnd = "</Folder>\n</Document>\n</kml>\n";
// The placemark: its head up to the name, between name and description, and after it up to the
// first point.
constexpr std::string_view kPlacemarkStart = "<Placemark>\n<visibility>1</visibility>\n<name>";
constexpr std::string_view kPlacemarkDescription = "</name>\n<description>";
constexpr std::string_view kPlacemarkStyle =
    "</description>\n"
    "<Style>\n<IconStyle>\n<Icon>\n"
    "<href>http://maps.google.com/mapfiles/kml/paddle/red-circle.png</href>\n"
    "<w>48</w>\n"
    "<h>48</h>\n"
    "</Icon>\n</IconStyle>\n<geomScale>10</geomScale>\n<geomColor>ff0045ff</geomColor>\n"
    "</Style>\n"
    "<LineString>\n"
    "<coordinates>\n";
constexpr std::string_view kPlacemarkEnd = "</coordinates>\n</LineString>\n</Placemark>\n";
// Every point lies at this altitude (metres).
constexpr std::string_view kAltitude = ",30\n";
constexpr int kDecimals = 6;
constexpr char kExtension[] = ".kml";

// "%f" of the C locale: six decimals, a dot.
void AppendNumber(std::string& out, double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, kDecimals);
    out.append(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

// One line "longitude,latitude,30" per fix of kind 'A' or 'B' of a block of GPS records; the
// other kinds ('V' no fix, 'C') and positions off the globe give no point.
void AppendPoints(std::string& out, const uint8_t* data, uint32_t length) {
    if (!data) return;
    for (uint32_t at = 0; at + recdata::kGpsRecordSize <= length; at += recdata::kGpsRecordSize) {
        recdata::GpsRecord r;
        std::memcpy(&r, data + at, sizeof r);
        if (r.cKind != 'A' && r.cKind != 'B') continue;
        const _GpsValEntry e = gps::ConvertRecord(r);
        if (!e.valid) continue;
        AppendNumber(out, e.longitude);
        out += ',';
        AppendNumber(out, e.latitude);
        out += kAltitude;
    }
}

// The length of the next UTF-8 sequence at text[i] that stands for a character XML admits, or 0.
size_t XmlCharLength(std::string_view text, size_t i) {
    char32_t c = 0;
    const size_t n = utf::DecodeUtf8(text, i, c);
    if (n == 0) return 0;
    if (c < 0x20) return c == '\t' || c == '\n' || c == '\r' ? 1 : 0;
    return c == 0xFFFE || c == 0xFFFF ? 0 : n;
}

// The name field as XML character data: markup characters escaped, control characters XML
// does not admit left out, and bytes that are no UTF-8 character shown as U+FFFD.
std::string XmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char ch = text[i];
        switch (ch) {
            case '&': out += "&amp;"; ++i; continue;
            case '<': out += "&lt;"; ++i; continue;
            case '>': out += "&gt;"; ++i; continue;
            case '"': out += "&quot;"; ++i; continue;
            case '\'': out += "&apos;"; ++i; continue;
            default: break;
        }
        const size_t n = XmlCharLength(text, i);
        if (n > 0) {
            out.append(text, i, n);
            i += n;
        } else {
            if (static_cast<uint8_t>(ch) >= 0x80) out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// The record's placemark name up to its zero (a field without its zero is taken whole).
std::string_view NameOf(const GroupTaskEntry& task) {
    const size_t n = strnlen(task.szName, sizeof task.szName);
    return std::string_view(task.szName, n);
}

// The track file: written beside its first name and given the first free name of its row once
// whole (or cut short by a stop or a failure), so it never replaces a file and a failure leaves
// nothing behind.
// The row of track names of a base: "<base>.kml" for 0, "<base>-<n>.kml" after it.
fs::path TrackName(const fs::path& base, int n) {
    fs::path name = base;
    if (n > 0) name += "-" + std::to_string(n);
    return name += kExtension;
}

class TrackFile {
public:
    explicit TrackFile(fs::path base)
        : m_base(std::move(base)),
          m_file(jobwalk::FreeName(m_number, [this](int n) { return TrackName(m_base, n); }),
                 platform::WholeFile::AsNew{}) {}
    bool IsOpen() const { return m_file.IsOpen(); }
    void Write(std::string_view text) { m_file.Write(text.data(), text.size()); }
    // False (and no file left) when anything failed.
    bool Finish() { return m_file.CommitAsNew([this](int n) { return TrackName(m_base, n); }, m_number); }
    const fs::path& Path() const { return m_file.FinalPath(); }
    const char* ErrorText() const { return std::strerror(m_file.Error()); }

private:
    fs::path m_base;
    int m_number = 0;
    platform::WholeFile m_file;
};

}  // namespace

// The job's steps on the worker.
class KmlJob {
public:
    explicit KmlJob(CSourceBoxCtx& worker) : m_worker(worker) {}

    bool Run(GroupTaskEntry* tasks, int32_t count) {
        m_worker.WaitForHandle(jobwalk::kKmlHandleWaitTrace);
        if (!m_worker.m_sources.holdPlayer || !m_worker.m_sources.holdPlayer().Player()) {
            DebugTrace("CSourceBoxCtx::KMLByGroup - player_inst==NULL\n");
            return false;
        }
        Post(WM_ENGINE_JOB_PROGRESS);
        bool allWritten = true;
        for (int32_t i = 0; tasks && i < count; ++i) {
            allWritten = WriteRecord(tasks[i]) && allWritten;
            Post(WM_ENGINE_JOB_PROGRESS);
            if (m_bPlayerGone || !m_worker.IsRunning()) break;
        }
        if (m_bPlayerGone) {
            DebugTrace("CSourceBoxCtx::KMLByGroup - player_inst==NULL\n");
            allWritten = false;
        }
        if (!allWritten) {
            // The window hears of it through the error message alone.
            m_worker.m_nJobCode = 0;
            m_worker.m_nRequestCount = 0;
            return false;
        }
        m_worker.EndJob(false);
        return true;
    }

private:
    // The record's file; false when it could not be created or written.
    bool WriteRecord(const GroupTaskEntry& task) {
        std::optional<fs::path> base = BasePathOf(task);
        if (!base) {
            DebugTrace("CSourceBoxCtx::KMLByGroup - no output base path, or no valid text\n");
            return false;
        }
        TrackFile file(*base);
        if (!file.IsOpen()) {
            DebugTrace("CSourceBoxCtx::KMLByGroup - %s cannot be created: %s\n", file.Path().c_str(), file.ErrorText());
            return false;
        }
        const std::string name = XmlText(NameOf(task));
        std::string head;
        head.append(kDocumentStart).append(kPlacemarkStart).append(name);
        head.append(kPlacemarkDescription).append(name).append(kPlacemarkStyle);
        file.Write(head);
        // The record's fields are only read: the window's record keeps its first index and count.
        const int64_t first = task.nFirstIndex;
        for (int64_t j = 0; j < task.nCount; ++j) {
            std::string points;
            if (!ReadPoints(first + j, points)) break;
            file.Write(points);
            if (!m_worker.IsRunning()) break;
        }
        file.Write(kPlacemarkEnd);
        file.Write(kDocumentEnd);
        const fs::path tried = file.Path();
        if (!file.Finish()) {
            DebugTrace("CSourceBoxCtx::KMLByGroup - %s cannot be written: %s\n", tried.c_str(), file.ErrorText());
            return false;
        }
        return true;
    }

    // The points of the recording at list position `position`; false when the record's walk
    // ends here (the player has gone, or the position and all after it lie beyond the list).
    bool ReadPoints(int64_t position, std::string& out) {
        std::optional<fs::path> path;
        int32_t sourceType = MediaPlayCtrl::kSourceFiles;
        size_t listed = 0;
        {
            // Only the recording's name is taken under the player's hold: the window's calls on
            // the player and its destroy never wait for the card.
            const PlayerHold hold = m_worker.m_sources.holdPlayer();
            MediaPlayCtrl* player = hold.Player();
            if (!player) {
                m_bPlayerGone = true;
                return false;
            }
            auto lookup = player->LockLookup();
            const std::vector<ZTFileInfo>& list = player->FileList();
            listed = list.size();
            sourceType = player->GetSourceType();
            if (position >= 0 && static_cast<uint64_t>(position) < listed)
                path = list[static_cast<size_t>(position)].fileInfo.path;
        }
        m_worker.OnKmlRecordingRead();
        ZTAVICodecInstance* codec = path ? Open(sourceType, *path) : nullptr;
        if (!codec) {
            DebugTrace("CSourceBoxCtx::KMLByGroup - codec==NULL , index = %lld \n", static_cast<long long>(position));
            return position < 0 || static_cast<uint64_t>(position) < listed;
        }
        uint32_t length = 0;
        uint8_t* data = codec->ReadGpsData(&length);
        AppendPoints(out, data, length);
        codec->FreeData(data);
        m_pOpen->Close();
        m_pOpen = nullptr;
        return true;
    }

    // The job's own codec of the source's kind, opened on the recording; null when it does not
    // open.
    ZTAVICodecInstance* Open(int32_t sourceType, const fs::path& path) {
        MediaDecoderInstance* decoder;
        ZTAVICodecInstance* codec;
        if (sourceType == MediaPlayCtrl::kSourceCard) {
            if (!m_worker.m_sources.cardFileSystem) return nullptr;
            if (!m_pCardCodec) m_pCardCodec = std::make_unique<ZTCardAVICodec>(m_worker.m_sources.cardFileSystem);
            decoder = m_pCardCodec.get();
            codec = m_pCardCodec.get();
        } else {
            if (!m_pFileCodec) m_pFileCodec = std::make_unique<ZTAVICodec>();
            decoder = m_pFileCodec.get();
            codec = m_pFileCodec.get();
        }
        if (decoder->Open(path, 1) != 0) {
            decoder->Close();
            return nullptr;
        }
        m_pOpen = decoder;
        return codec;
    }

    void Post(uint32_t message) {
        if (m_worker.m_pOwner) m_worker.m_pOwner->PostToOwner(message, 0);
    }

    CSourceBoxCtx& m_worker;
    bool m_bPlayerGone = false;
    std::unique_ptr<ZTAVICodec> m_pFileCodec;
    std::unique_ptr<ZTCardAVICodec> m_pCardCodec;
    MediaDecoderInstance* m_pOpen = nullptr;
};

bool CSourceBoxCtx::KMLByGroup(GroupTaskEntry* tasks, int32_t count) { return KmlJob(*this).Run(tasks, count); }
