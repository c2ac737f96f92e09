#include "engine/base/GpsData.h"

#include <cmath>
#include <cstring>

#include "engine/base/DisplayFrame.h"

namespace gps {
namespace {

double Decimal(uint32_t whole, uint32_t fraction, uint8_t digits) {
    return whole + fraction / std::pow(10.0, digits);
}

// NMEA form: degrees followed by two digits of whole minutes and the minute fraction.
double NmeaDegrees(uint16_t whole, uint16_t fraction, uint8_t digits, char hemisphere) {
    const double v = whole / 100 + ((whole % 100) + fraction / std::pow(10.0, digits)) / 60.0;
    return hemisphere == 'N' || hemisphere == 'E' ? v : -v;
}

}  // namespace

_GpsValEntry ConvertRecord(const recdata::GpsRecord& r) {
    _GpsValEntry e{};
    e.key = r.wKey;
    switch (r.cKind) {
        case 'A':
        case 'C':
            e.latitude = NmeaDegrees(r.wLatWhole, r.wLatFrac, r.cLatDigits, r.cLatHemi);
            e.longitude = NmeaDegrees(r.wLonWhole, r.wLonFrac, r.cLonDigits, r.cLonHemi);
            e.speed = Decimal(r.wSpeedWhole, r.cSpeedFrac, r.cSpeedDigits);
            if (r.cKind == 'A') e.speed *= kKnotsToKmh;
            e.direction = r.wCourse;
            e.valid = 1;
            break;
        case 'B':
            e.latitude = Decimal(r.wLatWhole, r.wLatFrac, r.cLatDigits);
            e.longitude = Decimal(r.wLonWhole, r.wLonFrac, r.cLonDigits);
            e.speed = Decimal(r.wSpeedWhole, r.cSpeedFrac, r.cSpeedDigits);
            e.direction = r.wCourse;
            e.valid = 1;
            break;
        default:  // 'V' and anything unknown: no fix
            break;
    }
    // A position off the globe is no fix, whatever its kind says: every reader takes it so.
    if (e.valid && (!(std::fabs(e.latitude) <= kMaxLatitude) || !(std::fabs(e.longitude) <= kMaxLongitude))) {
        e = _GpsValEntry{};
        e.key = r.wKey;
    }
    return e;
}

std::vector<_GpsValEntry> ConvertRecords(const uint8_t* data, size_t size) {
    std::vector<_GpsValEntry> out;
    if (!data) return out;
    const size_t count = size / recdata::kGpsRecordSize;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        recdata::GpsRecord r;
        std::memcpy(&r, data + i * sizeof r, sizeof r);
        out.push_back(ConvertRecord(r));
    }
    return out;
}

void FrameMatcher::Reset(std::vector<_GpsValEntry> entries) {
    m_entries = std::move(entries);
    m_cursor = 0;
    m_carried = {};
}

void FrameMatcher::Carry(const _GpsValEntry& e) {
    m_carried = {e.latitude, e.longitude, e.speed, e.direction, true};
}

int32_t FrameMatcher::OnFrame(uint32_t n) {
    if (m_entries.empty()) return kGpsNoFix;
    const _GpsValEntry& e = m_entries[m_cursor];
    if (n < e.key) {
        // A frame within the window before the next record keeps what it carries; counted
        // from the record down, so that a key below the window's width does not wrap.
        return e.key - n > kFrameWindow ? kGpsNoFix : kGpsUnchanged;
    }
    int32_t status = kGpsNoFix;
    if (e.valid) {
        Carry(e);
        status = kGpsFix;
    }
    if (m_cursor + 1 < m_entries.size())
        ++m_cursor;
    else if (n - e.key > kFrameWindow)
        status = kGpsNoFix;
    return status;
}

int32_t FrameMatcher::AfterSeek(uint32_t n) {
    if (m_entries.empty()) return kGpsNoFix;
    m_cursor = 0;
    while (m_entries[m_cursor].key < n && m_cursor + 1 < m_entries.size()) ++m_cursor;

    // The last record at or before n decides; a fix further ahead must not be carried back.
    const _GpsValEntry* last = nullptr;
    const _GpsValEntry* lastFix = nullptr;
    for (const _GpsValEntry& e : m_entries) {
        if (e.key > n) break;
        last = &e;
        if (e.valid) lastFix = &e;
    }
    if (lastFix)
        Carry(*lastFix);
    else
        m_carried = {};
    if (last && last == lastFix && n - last->key <= kFrameWindow) return kGpsFix;
    return kGpsNoFix;
}

}  // namespace gps

namespace gsensor {

int16_t Scale(int16_t v, uint8_t sensitivity) {
    const double scaled = std::trunc((1.0 + 0.05 * sensitivity) * v);
    if (scaled > kLimit) return kLimit;
    if (scaled < -kLimit) return -kLimit;
    return static_cast<int16_t>(scaled);
}

}  // namespace gsensor

std::shared_ptr<const GSensorData> GSensorData::FromRecorder(const uint8_t* data, uint32_t size,
                                                             const recdata::GSensorHead& head) {
    auto out = std::make_shared<GSensorData>();
    out->head = head;
    const uint32_t count = data ? size / recdata::kGSensorSampleSize : 0;
    out->samples.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        recdata::GSensorSample s;
        std::memcpy(&s, data + size_t{i} * sizeof s, sizeof s);
        s.x = gsensor::Scale(s.x, head.cSensX);
        s.y = gsensor::Scale(s.y, head.cSensY);
        s.z = gsensor::Scale(s.z, head.cSensZ);
        out->samples[i] = s;
    }
    // Only whole samples travel; the count says how many bytes of them there are.
    out->head.dwLength = count * recdata::kGSensorSampleSize;
    return out;
}

std::shared_ptr<const GSensorData> GSensorData::Empty() { return std::make_shared<const GSensorData>(); }
