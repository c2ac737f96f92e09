/*
 * Builds one GPS track from per-recording slots. SetSlot fills m_Slots. FilterJumps rebuilds
 * m_Filtered from them: it shifts keys onto one frame axis, then drops lone jumps and points
 * without a fix. MergeAll and PointsBefore read only that last result, so FilterJumps must run
 * after every slot is set. Neighbours are looked up across slot boundaries, so a point at the end
 * of one recording is judged against the start of the next.
 */
#include "ui/GoogleMapDlgGpsGroup.h"

#include <cmath>

void GpsGroup::SetSlot(size_t i, std::vector<_GpsValEntry> points, uint16_t position, uint32_t frames) {
    // An out-of-range index is ignored without any error.
    if (i >= m_Slots.size()) return;
    m_Slots[i] = Slot{std::move(points), position, frames};
}

bool GpsGroup::Objects(const _GpsValEntry& neighbour, const _GpsValEntry& point) {
    // Example: keys 1100 and 1000 are 100 frames apart, under 300, so they are compared; latitudes
    // 48.05 and 48.00 differ by 0.05 > 0.02, so the neighbour objects.
    const int64_t frames = static_cast<int64_t>(neighbour.key) - static_cast<int64_t>(point.key);
    if (std::llabs(frames) >= kJumpFrames) return false;
    return std::fabs(neighbour.latitude - point.latitude) > kJumpDegrees ||
           std::fabs(neighbour.longitude - point.longitude) > kJumpDegrees;
}

const _GpsValEntry* GpsGroup::PrevPoint(size_t slot, size_t index) const {
    // Earlier points have already been filtered by the time this runs, so the neighbour returned
    // is one that was kept.
    if (index > 0) return &m_Filtered[slot].points[index - 1];
    // Walks back to the nearest earlier slot that still has points, skipping empty ones.
    for (size_t s = slot; s-- > 0;)
        if (!m_Filtered[s].points.empty()) return &m_Filtered[s].points.back();
    return nullptr;
}

const _GpsValEntry* GpsGroup::NextPoint(size_t slot, size_t index) const {
    // Later points are not filtered yet, so this may return a point that is removed afterwards.
    if (index + 1 < m_Filtered[slot].points.size()) return &m_Filtered[slot].points[index + 1];
    for (size_t s = slot + 1; s < m_Filtered.size(); ++s)
        if (!m_Filtered[s].points.empty()) return &m_Filtered[s].points.front();
    return nullptr;
}

void GpsGroup::FilterJumps() {
    uint64_t offset = 0;
    for (size_t s = 0; s < m_Slots.size(); ++s) {
        m_Filtered[s] = m_Slots[s];
        // Example: slot 0 has 1800 frames, so a key of 10 in slot 1 becomes 1810.
        for (auto& p : m_Filtered[s].points) p.key = static_cast<uint32_t>(p.key + offset);
        offset += m_Slots[s].frames;
    }
    // Every point is judged, the very first one too: a missing neighbour never objects, so the
    // first point goes only when it has no fix.
    for (size_t s = 0; s < m_Filtered.size(); ++s) {
        auto& points = m_Filtered[s].points;
        for (size_t i = 0; i < points.size();) {
            const _GpsValEntry* prev = PrevPoint(s, i);
            const _GpsValEntry* next = NextPoint(s, i);
            // Both neighbours must exist and object, so only an isolated outlier goes, and a point
            // at either end of the whole track is removed only for lacking a fix.
            const bool jump = prev && next && Objects(*prev, points[i]) && Objects(*next, points[i]);
            // After an erase, i is not advanced, because the next point has moved into index i.
            if (jump || points[i].valid == 0) points.erase(points.begin() + static_cast<ptrdiff_t>(i));
            else ++i;
        }
    }
}

std::vector<_GpsValEntry> GpsGroup::MergeAll() const {
    std::vector<_GpsValEntry> track;
    for (const auto& slot : m_Filtered) track.insert(track.end(), slot.points.begin(), slot.points.end());
    return track;
}

size_t GpsGroup::PointsBefore(size_t n) const {
    size_t count = 0;
    // This equals the index in MergeAll's result of slot n's first point.
    for (size_t s = 0; s < n && s < m_Filtered.size(); ++s) count += m_Filtered[s].points.size();
    return count;
}
