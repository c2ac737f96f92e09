#pragma once
// KML tracks as a map program reads them, and the points the recorder's GPS records stand for,
// computed here from the records (a card slot's GPS tail area or a file's chunk), never by the
// program's own converter.

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/FixtureTool.h"
#include "engine/sourcebox_cards.h"
#include "storage/LittleEndian.h"
#include "storage/wdisksystem_cards.h"

namespace kmltest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A point as a map program reads it.
struct Point {
    double lon, lat;
};

// The points the recorder's 32-byte GPS records stand for: kind 'A' is NMEA degrees and
// minutes (dddmm.mmmm) signed by its hemisphere, 'B' decimal degrees; other kinds give none.
inline std::vector<Point> PointsOfRecords(const Bytes& records) {
    std::vector<Point> out;
    for (size_t at = 0; at + 32 <= records.size(); at += 32) {
        const uint8_t* r = records.data() + at;
        const char kind = static_cast<char>(r[2]);
        const auto value = [&](size_t whole, size_t frac, size_t digits, size_t hemi) {
            const uint16_t w = Le16(r + whole);
            const double f = Le16(r + frac) / std::pow(10.0, r[digits]);
            if (kind == 'B') return w + f;
            const double v = w / 100 + (w % 100 + f) / 60.0;
            return r[hemi] == 'N' || r[hemi] == 'E' ? v : -v;
        };
        if (kind == 'A' || kind == 'B') out.push_back({value(9, 11, 13, 14), value(3, 5, 7, 8)});
    }
    return out;
}

inline std::string TextOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The GPS tail area of a card slot: mark "ZTGI", length, then the records.
constexpr uint64_t kGpsArea = 0x7FF8000;
inline Bytes GpsAreaOfSlot(const fs::path& image, uint32_t slot) {
    const Bytes head = cardtest::ReadBytes(image, jobtest::SlotAddress(slot) + kGpsArea, 8);
    if (head.size() != 8 || std::memcmp(head.data(), "ZTGI", 4) != 0) return {};
    return cardtest::ReadBytes(image, jobtest::SlotAddress(slot) + kGpsArea + 8, Le32(head.data() + 4));
}

// The lines between the coordinates tags, each "lon,lat,30" with six decimals and a dot,
// parsed without regard to the process's locale; nullopt when a line has another form.
inline std::optional<std::vector<Point>> PointsOfKml(const std::string& kml) {
    const size_t open = kml.find("<coordinates>\n");
    const size_t close = kml.find("</coordinates>");
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::vector<Point> out;
    std::istringstream lines(kml.substr(open + 14, close - open - 14));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t c1 = line.find(','), c2 = line.rfind(',');
        if (c1 == std::string::npos || c1 == c2 || line.substr(c2) != ",30") return std::nullopt;
        for (const std::string& part : {line.substr(0, c1), line.substr(c1 + 1, c2 - c1 - 1)}) {
            const size_t dot = part.find('.');
            if (dot == std::string::npos || part.size() - dot - 1 != 6) return std::nullopt;
        }
        Point p{};
        const auto a = std::from_chars(line.data(), line.data() + c1, p.lon);
        const auto b = std::from_chars(line.data() + c1 + 1, line.data() + c2, p.lat);
        if (a.ptr != line.data() + c1 || b.ptr != line.data() + c2) return std::nullopt;
        out.push_back(p);
    }
    return out;
}

inline void ExpectPoints(const fs::path& kml, const std::vector<Point>& expected) {
    SCOPED_TRACE(kml.string());
    ASSERT_TRUE(fs::exists(kml));
    const auto xmllint = testutil::RunCommand({"xmllint", "--noout", kml.string()}, true);
    EXPECT_EQ(xmllint.exitCode, 0) << xmllint.output;
    const auto points = PointsOfKml(TextOf(kml));
    ASSERT_TRUE(points) << TextOf(kml);
    ASSERT_EQ(points->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR((*points)[i].lon, expected[i].lon, 5e-7) << "point " << i;
        EXPECT_NEAR((*points)[i].lat, expected[i].lat, 5e-7) << "point " << i;
    }
}

inline std::vector<Point> Joined(std::initializer_list<std::vector<Point>> parts) {
    std::vector<Point> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace kmltest
