#pragma once
// The job record: one run of consecutive recordings of a job request, as the windows fill it
// and the card jobs read it.

#include <cstdint>

#pragma pack(push, 1)
struct GroupTaskEntry {
    int32_t nDirIndex;     // card directory index (lock-map slot) of the run's first recording
    int32_t nSecondIndex;  // set by the repair builders only; no job reads it
    int32_t nFirstIndex;   // play-list position of the run's first recording
    int32_t nCount;        // recordings in the run
    char16_t szBasePath[254];  // output base path, zero-terminated
    char szName[100];          // KML placemark name, zero-terminated
};
#pragma pack(pop)
static_assert(sizeof(GroupTaskEntry) == 624, "job record layout");
