/*
 * Converts the recorder's six date bytes to a time value and back to text, treating the fields as
 * UTC throughout, and reports the PC's offset from UTC.
 */
#include "storage/RecorderTime.h"

int64_t RecordingStartTime(const uint8_t* date) {
    std::tm tm{};
    // tm_year counts from 1900 and the byte from 2000, hence the +100; tm_mon counts from 0.
    tm.tm_year = date[0] + 100;
    tm.tm_mon = date[1] - 1;
    tm.tm_mday = date[2];
    tm.tm_hour = date[3];
    tm.tm_min = date[4];
    tm.tm_sec = date[5];
    tm.tm_isdst = 0;
    return static_cast<int64_t>(timegm(&tm));
}

std::string FormatRecorderTime(int64_t t, const char* format) {
    const time_t value = static_cast<time_t>(t);
    std::tm tm{};
    if (!gmtime_r(&value, &tm)) return {};
    char text[64];
    // strftime returns 0 when the text would not fit in 64 bytes, so that case gives an empty
    // string.
    return std::string(text, std::strftime(text, sizeof text, format, &tm));
}

int GetUTCOffsetHours(std::time_t when) {
    std::tm local{};
    if (!localtime_r(&when, &local)) return 0;
    return static_cast<int>(local.tm_gmtoff / 3600);
}

int GetUTCOffsetHours() { return GetUTCOffsetHours(std::time(nullptr)); }
