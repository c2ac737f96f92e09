// The recorder's clock: a recording's start time reads back as the recorder wrote it, whatever
// the PC's zone, on the days the PC's clock changes to and from summer time as on any other.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/TimeZone.h"
#include "storage/RecorderTime.h"

namespace recordertime_test {
namespace {

struct Written {
    std::array<uint8_t, 6> date;  // year - 2000, month, day, hour, minute, second
    int64_t value;                // the same fields as a UTC calendar time
    const char* text;
};

// In Central Europe 2024-03-31 02:00 to 03:00 does not exist and 2024-10-27 02:00 to 03:00
// happens twice; the recorder's clock knows neither.
const Written kWritten[] = {
    {{24, 3, 31, 1, 59, 59}, 1711850399, "2024/03/31 01:59:59"},
    {{24, 3, 31, 2, 30, 0}, 1711852200, "2024/03/31 02:30:00"},
    {{24, 3, 31, 3, 0, 0}, 1711854000, "2024/03/31 03:00:00"},
    {{24, 10, 27, 2, 30, 0}, 1729996200, "2024/10/27 02:30:00"},
    {{24, 10, 27, 3, 0, 0}, 1729998000, "2024/10/27 03:00:00"},
};

TEST(RecorderTime, StartTimesReadAsWrittenInAZoneWithSummerTime) {
    for (const char* zone : {"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", "UTC0"}) {
        testutil::ScopedTimeZone tz(zone);
        for (const Written& w : kWritten) {
            SCOPED_TRACE(std::string(zone) + " " + w.text);
            const int64_t t = RecordingStartTime(w.date.data());
            EXPECT_EQ(t, w.value);
            EXPECT_EQ(FormatRecorderTime(t, "%Y/%m/%d %H:%M:%S"), w.text);
        }
    }
}

TEST(RecorderTime, OffsetFromUtcFollowsSummerTime) {
    testutil::ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    // The clocks go forward at 2024-03-31 01:00 UTC and back at 2024-10-27 01:00 UTC.
    EXPECT_EQ(GetUTCOffsetHours(1711846799), 1);
    EXPECT_EQ(GetUTCOffsetHours(1711846800), 2);
    EXPECT_EQ(GetUTCOffsetHours(1729990799), 2);
    EXPECT_EQ(GetUTCOffsetHours(1729990800), 1);
}

}  // namespace
}  // namespace recordertime_test
