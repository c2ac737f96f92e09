#pragma once
// The map window's track builder: the GPS points of the recordings of one list row, one slot
// per recording, turned into one track along the row's frames with jumps and points without a
// fix filtered out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/ZT.h"

class GpsGroup {
public:
    // Points closer than this many frames are compared.
    static constexpr uint32_t kJumpFrames = 300;
    // A neighbour this many degrees away in latitude or longitude objects.
    static constexpr double kJumpDegrees = 0.02;

    struct Slot {
        std::vector<_GpsValEntry> points;
        uint16_t position = 0;  // the recording's place within the row, 0 for the first
        uint32_t frames = 0;    // the recording's frame count
    };

    explicit GpsGroup(size_t slotCount) : m_Slots(slotCount), m_Filtered(slotCount) {}

    size_t SlotCount() const { return m_Slots.size(); }
    void SetSlot(size_t i, std::vector<_GpsValEntry> points, uint16_t position, uint32_t frames);
    // Frame keys become frame indexes along the row; then every point both of whose neighbours
    // object to it, and every point without a fix, is removed.
    void FilterJumps();
    // The filtered slots one after the other.
    std::vector<_GpsValEntry> MergeAll() const;
    // Number of filtered points in slots 0 .. n-1 (all slots when n is larger).
    size_t PointsBefore(size_t n) const;

    const std::vector<Slot>& Filtered() const { return m_Filtered; }

private:
    // The kept point before (slot, index), or null; only valid during FilterJumps.
    const _GpsValEntry* PrevPoint(size_t slot, size_t index) const;
    // The point after (slot, index), or null.
    const _GpsValEntry* NextPoint(size_t slot, size_t index) const;
    static bool Objects(const _GpsValEntry& neighbour, const _GpsValEntry& point);

    std::vector<Slot> m_Slots;
    std::vector<Slot> m_Filtered;
};
