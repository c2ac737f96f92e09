// Recorder GPS records and G-sensor samples in the engine's forms, and GPS fixes matched to
// video frames while playing and after a seek.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/DisplayFrame.h"
#include "engine/base/GpsData.h"

namespace gps_test {
namespace {

// Tests the engine's conversion of recorder GPS records and G-sensor samples, and the matching of
// GPS fixes to video frames. gps::ConvertRecord turns one record into a _GpsValEntry, and
// ConvertRecords does the same for each whole record in a byte block. gps::FrameMatcher is first
// given entries by Reset. Each OnFrame then returns a status and updates the fix carried forward,
// while AfterSeek sets the cursor and the carried fix from a seek target alone. gsensor::Scale and
// GSensorData::FromRecorder scale each axis by its sensitivity and hold it within ±1024.
recdata::GpsRecord Record(uint16_t key, char kind, uint16_t latW, uint16_t latF, uint8_t latD, char latH,
                          uint16_t lonW, uint16_t lonF, uint8_t lonD, char lonH, uint16_t speedW,
                          uint8_t speedF, uint8_t speedD, uint16_t course) {
    recdata::GpsRecord r{};
    r.wKey = key;
    r.cKind = kind;
    r.wLatWhole = latW;
    r.wLatFrac = latF;
    r.cLatDigits = latD;
    r.cLatHemi = latH;
    r.wLonWhole = lonW;
    r.wLonFrac = lonF;
    r.cLonDigits = lonD;
    r.cLonHemi = lonH;
    r.wSpeedWhole = speedW;
    r.cSpeedFrac = speedF;
    r.cSpeedDigits = speedD;
    r.wCourse = course;
    return r;
}

struct ConversionCase {
    const char* name;
    recdata::GpsRecord record;
    uint8_t valid;
    double latitude, longitude, speed, direction;
};

TEST(GpsConversion, RecordKindsGiveSignedDegreesAndKmh) {
    // Expected values are written as the sum they stand for: in the first case, latitude 4807 with
    // fraction 38 over 10^2 is 48 degrees 7.38 minutes, made negative by 'S', and 10 knots becomes
    // 18.52 km/h. Kind 'B' ignores its hemisphere letters, and kind 'C' takes its speed
    // unconverted.
    const ConversionCase cases[] = {
        {"A south and west, knots", Record(7, 'A', 4807, 38, 2, 'S', 1131, 0, 0, 'W', 10, 0, 0, 84), 1,
         -(48 + 7.38 / 60), -(11 + 31.0 / 60), 18.52, 84},
        {"A north and east", Record(30, 'A', 2502, 1234, 4, 'N', 12133, 5678, 4, 'E', 27, 5, 1, 90), 1,
         25 + 2.1234 / 60, 121 + 33.5678 / 60, 27.5 * 1.852, 90},
        {"C is already km/h", Record(0, 'C', 4807, 38, 2, 'N', 1131, 0, 0, 'E', 10, 0, 0, 5), 1,
         48 + 7.38 / 60, 11 + 31.0 / 60, 10, 5},
        {"B decimal degrees, never negative", Record(0, 'B', 22, 5432, 4, 'S', 114, 1, 1, 'W', 60, 25, 2, 270), 1,
         22.5432, 114.1, 60.25, 270},
        {"V has no fix", Record(99, 'V', 4807, 38, 2, 'N', 1131, 0, 0, 'E', 10, 0, 0, 5), 0, 0, 0, 0, 0},
        {"unknown kind has no fix", Record(1, 'X', 4807, 38, 2, 'N', 1131, 0, 0, 'E', 10, 0, 0, 5), 0, 0, 0, 0, 0},
        {"B at the poles and the date line", Record(2, 'B', 90, 0, 0, 'N', 180, 0, 0, 'E', 1, 0, 0, 0), 1, 90, 180, 1,
         0},
        {"B latitude beyond 90 has no fix", Record(3, 'B', 65535, 65535, 5, 'N', 114, 1, 1, 'E', 65535, 255, 0, 5), 0,
         0, 0, 0, 0},
        {"A latitude beyond 90 has no fix", Record(4, 'A', 9001, 0, 0, 'S', 1131, 0, 0, 'E', 10, 0, 0, 5), 0, 0, 0, 0,
         0},
        {"A longitude beyond 180 has no fix", Record(5, 'A', 4807, 0, 0, 'N', 18001, 0, 0, 'W', 10, 0, 0, 5), 0, 0, 0,
         0, 0},
        {"C longitude beyond 180 has no fix", Record(6, 'C', 4807, 0, 0, 'N', 65535, 0, 0, 'E', 10, 0, 0, 5), 0, 0, 0,
         0, 0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const _GpsValEntry e = gps::ConvertRecord(c.record);
        // The unary plus promotes byte-sized fields to int, so gtest prints them as numbers rather
        // than characters.
        EXPECT_EQ(+e.key, c.record.wKey);
        EXPECT_EQ(+e.valid, c.valid);
        EXPECT_NEAR(+e.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(+e.longitude, c.longitude, 1e-9);
        EXPECT_NEAR(+e.speed, c.speed, 1e-9);
        EXPECT_DOUBLE_EQ(+e.direction, c.direction);
    }
    // This checks the first case against a literal, so a slip in the table's own arithmetic cannot
    // hide a wrong conversion.
    EXPECT_NEAR(gps::ConvertRecord(cases[0].record).latitude, -48.1230, 1e-9);
}

TEST(GpsConversion, BlockGivesOneEntryPerWholeRecord) {
    // Three whole records are followed by 31 extra bytes, which must yield no fourth entry.
    std::vector<uint8_t> block(3 * sizeof(recdata::GpsRecord) + 31);
    for (uint16_t i = 0; i < 3; ++i) {
        const recdata::GpsRecord r = Record(static_cast<uint16_t>(i * 30), 'A', 2502, 0, 0, 'N', 12133, 0, 0, 'E', 1, 0, 0, 0);
        std::memcpy(block.data() + i * sizeof r, &r, sizeof r);
    }
    const auto entries = gps::ConvertRecords(block.data(), block.size());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(+entries[2].key, 60u);
    EXPECT_TRUE(gps::ConvertRecords(nullptr, 64).empty());
    // With 31 bytes the test expects no whole record, so the result is empty rather than a partial
    // entry.
    EXPECT_TRUE(gps::ConvertRecords(block.data(), 31).empty());
}

_GpsValEntry Fix(uint32_t key, double latitude, uint8_t valid = 1) {
    // Longitude is latitude plus 100, which keeps the two apart in any check that mixes them up.
    return {key, valid, latitude, latitude + 100, 50, 10};
}

TEST(GpsFrameMatcher, StatusOfEveryFrameAroundTwoRecords) {
    gps::FrameMatcher m;
    m.Reset({Fix(100, 1), Fix(200, 2)});
    struct Span {
        uint32_t first, last;
        int32_t status;
        double carried;  // latitude carried by the frames of the span
    };
    // The spans show a window of 60 frames before each key. Frames 0–39 lie more than 60 before
    // key 100 and report no fix, while 40–99 are unchanged. Frames 200–260 stay fixed up to 60
    // past the last key. The carried latitude keeps the last fix even while no fix is reported.
    const Span spans[] = {
        {0, 39, kGpsNoFix, 0},      {40, 99, kGpsUnchanged, 0}, {100, 100, kGpsFix, 1},
        {101, 139, kGpsNoFix, 1},   {140, 199, kGpsUnchanged, 1}, {200, 260, kGpsFix, 2},
        {261, 400, kGpsNoFix, 2},
    };
    for (const Span& s : spans) {
        for (uint32_t n = s.first; n <= s.last; ++n) {
            SCOPED_TRACE(n);
            ASSERT_EQ(m.OnFrame(n), s.status);
            ASSERT_DOUBLE_EQ(m.Carried().latitude, s.carried);
        }
    }
    EXPECT_TRUE(m.Carried().known);
}

TEST(GpsFrameMatcher, KeysBelowTheWindowAndRecordsWithoutFix) {
    gps::FrameMatcher none;
    none.Reset({});
    EXPECT_EQ(+none.OnFrame(0), kGpsNoFix);

    // A first key below 60: the frames before it lie within its window and are left as they
    // are, as they are before a later key.
    gps::FrameMatcher early;
    // With key 30, the window reaches below frame 0, so frame 0 is already inside it.
    early.Reset({Fix(30, 5)});
    EXPECT_EQ(early.OnFrame(0), kGpsUnchanged);
    EXPECT_EQ(early.OnFrame(29), kGpsUnchanged);
    EXPECT_FALSE(early.Carried().known);
    EXPECT_EQ(early.OnFrame(30), kGpsFix);

    // Records every 30 frames from frame 0: the frames between the first records carry the
    // fix of frame 0, none of them reports no fix.
    gps::FrameMatcher steady;
    steady.Reset({Fix(0, 1), Fix(30, 2), Fix(60, 3), Fix(90, 4)});
    for (uint32_t n = 0; n <= 90; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(steady.OnFrame(n), n % 30 == 0 ? kGpsFix : kGpsUnchanged);
        // Integer division gives the carried fix: frame 45 gives 1 + 1 = 2, the record at 30.
        ASSERT_DOUBLE_EQ(steady.Carried().latitude, 1 + n / 30);
    }

    gps::FrameMatcher v;
    // The record at frame 0 has valid 0, so nothing is carried until the fix at 30.
    v.Reset({Fix(0, 5, 0), Fix(30, 6)});
    EXPECT_EQ(v.OnFrame(0), kGpsNoFix);
    EXPECT_FALSE(v.Carried().known);
    EXPECT_EQ(v.OnFrame(1), kGpsUnchanged);
    EXPECT_FALSE(v.Carried().known);
    EXPECT_EQ(v.OnFrame(30), kGpsFix);
    EXPECT_DOUBLE_EQ(v.Carried().latitude, 6);
}

TEST(GpsFrameMatcher, SeekCarriesTheLastFixBeforeTheFrameNeverOneAhead) {
    gps::FrameMatcher m;
    m.Reset({Fix(0, 1), Fix(30, 2), Fix(60, 3, 0), Fix(90, 4)});
    struct SeekCase {
        uint32_t frame;
        size_t cursor;        // entry the next frames are matched against
        bool known;
        double carried;
        int32_t status;
    };
    // The cases run in this order, including backward seeks to 30 and 0, so each expects the state
    // given by its own target. Seeking to 75 passes the record at 60, which has no fix, so the
    // latitude of 30 stays. At 500 the cursor stops at the last index, 3.
    const SeekCase cases[] = {
        {45, 2, true, 2, kGpsFix},    // between 30 and 60: the fix of 30, not the record of 60
        {30, 1, true, 2, kGpsFix},    // on a record
        {75, 3, true, 2, kGpsNoFix},  // the record before it has no fix: keep 30's values
        {500, 3, true, 4, kGpsNoFix}, // far past the last record
        {0, 0, true, 1, kGpsFix},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(m.AfterSeek(c.frame), c.status);
        EXPECT_EQ(m.Cursor(), c.cursor);
        EXPECT_EQ(m.Carried().known, c.known);
        EXPECT_DOUBLE_EQ(m.Carried().latitude, c.carried);
    }
    // Frames shown after a seek to 45 carry 30's fix until 60 is reached.
    m.AfterSeek(45);
    // Frame 45 lies within 60 frames of key 60, so it is unchanged rather than a fresh fix.
    EXPECT_EQ(m.OnFrame(45), kGpsUnchanged);
    EXPECT_DOUBLE_EQ(m.Carried().latitude, 2);

    gps::FrameMatcher late;
    late.Reset({Fix(100, 7)});
    // Before the first record nothing is known, and the latitude stays 0.
    late.AfterSeek(50);
    EXPECT_FALSE(late.Carried().known);
    EXPECT_DOUBLE_EQ(late.Carried().latitude, 0);
}

TEST(GSensorScaling, ScaledBySensitivityAndLimited) {
    struct Case {
        int16_t v;
        uint8_t s;
        int16_t out;
    };
    // At sensitivity 10, 100 becomes 150 and 682 becomes 1023, just under the limit. -101 gives
    // -151, so the half is dropped toward zero. 900 and -700 pass the limit and are held at ±1024,
    // and sensitivity 0 leaves a value as it is.
    const Case cases[] = {
        {900, 10, 1024}, {-700, 20, -1024}, {100, 0, 100},  {100, 10, 150},
        {-101, 10, -151}, {682, 10, 1023},  {32767, 255, 1024}, {-32768, 255, -1024}, {0, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " at " << int{c.s});
        EXPECT_EQ(gsensor::Scale(c.v, c.s), c.out);
    }
}

TEST(GSensorScaling, BlockKeepsWholeSamplesWithTheirAxesScaled) {
    const recdata::GSensorSample samples[2] = {{7, 900, -700, 100}, {8, 10, 20, 30}};
    // The five extra bytes after the two samples must be dropped, so Bytes() counts only the two
    // whole samples, 16.
    std::vector<uint8_t> block(sizeof samples + 5);
    std::memcpy(block.data(), samples, sizeof samples);
    // The head's sensitivities are 10 and 20 for x and y, and 0 for the third. So sample 1 gives x
    // 10 → 15 and y 20 → 40, and z 100 passes unchanged.
    recdata::GSensorHead head{static_cast<uint32_t>(block.size()), 10, 20, 0};
    const auto data = GSensorData::FromRecorder(block.data(), static_cast<uint32_t>(block.size()), head);
    ASSERT_EQ(data->samples.size(), 2u);
    EXPECT_EQ(data->Bytes(), 16u);
    EXPECT_EQ(+data->head.cSensY, 20);
    EXPECT_EQ(+data->samples[0].wKey, 7);
    EXPECT_EQ(+data->samples[0].x, 1024);
    EXPECT_EQ(+data->samples[0].y, -1024);
    EXPECT_EQ(+data->samples[0].z, 100);
    EXPECT_EQ(+data->samples[1].x, 15);
    EXPECT_EQ(+data->samples[1].y, 40);
    EXPECT_EQ(GSensorData::Empty()->Bytes(), 0u);
}

}  // namespace
}  // namespace gps_test
