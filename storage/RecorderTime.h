#pragma once
// The recorder's clock. The recorder writes its own date and time and no zone, so a
// recording's time is kept as those fields read as if they were UTC and shown back the same
// way: it reads as written whatever the PC's zone, across a change to or from summer time too.
// The PC's zone only matters when the card's clock is set from it.

#include <cstdint>
#include <ctime>
#include <string>

// The six bytes year - 2000, month, day, hour, minute, second as a time value.
int64_t RecordingStartTime(const uint8_t* date);

// A recorder time value through strftime's format; empty when it cannot be formatted.
std::string FormatRecorderTime(int64_t t, const char* format);

// The PC's time zone at `when` (now without it): local time minus UTC in whole hours,
// truncated toward zero.
int GetUTCOffsetHours(std::time_t when);
int GetUTCOffsetHours();
