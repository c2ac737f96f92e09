#pragma once
// The walk of a job record over the worker's job list, shared by the card jobs.

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

struct FileEntry;

namespace jobwalk {

inline constexpr char kHandleWaitTrace[] = "FATSaveByGroup Thread is not IsActive\n";
inline constexpr char kKmlHandleWaitTrace[] = "CSourceBoxCtx::KMLByGroup - Thread is not IsActive\n";

// What a walk does with the entry it takes.
enum class Take { kNext, kStop, kFail };

// The walk of a job record over the job list, from its start: the first list index counts
// down over passed entries, then the count over taken ones; both change in the record. A
// record with both at 0 takes exactly the first entry.
template <class Fn>
Take WalkRecord(const std::vector<FileEntry*>& list, int32_t& first, int32_t& count, Fn take) {
    const bool firstOnly = first == 0 && count == 0;
    size_t i = 0;
    while (first > 0) {
        if (i >= list.size()) return Take::kNext;
        --first;
        ++i;
    }
    if (firstOnly) return i < list.size() ? take(list[i]) : Take::kNext;
    while (count > 0) {
        if (i >= list.size()) return Take::kNext;
        --count;
        const Take t = take(list[i++]);
        if (t != Take::kNext) return t;
    }
    return Take::kNext;
}

// The first name nameOf(n), n from `number` on, where nothing stands (no file, folder or link,
// whoever made it: the user, an earlier request or this one); that n is left in `number`. The
// commit that gives a file its name goes on from there past names taken meanwhile.
template <class NameOf>
std::filesystem::path FreeName(int& number, NameOf nameOf) {
    std::filesystem::path name = nameOf(number);
    std::error_code ec;
    while (std::filesystem::exists(std::filesystem::symlink_status(name, ec))) name = nameOf(++number);
    return name;
}

}  // namespace jobwalk
