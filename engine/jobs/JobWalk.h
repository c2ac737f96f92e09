#pragma once
// The walk of a job record over the worker's job list, shared by the card jobs.

#include <cstdint>
#include <filesystem>
#include <set>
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

// The names the files of one request (the records handed to the worker at once) have taken: a
// later record never takes a name an earlier one wrote, while a file of an earlier request is
// replaced.
class RequestNames {
public:
    // nameOf(n) for the first n from `number` on whose name the request has not taken, now
    // taken; that n is left in `number`.
    template <class NameOf>
    std::filesystem::path Take(int& number, NameOf nameOf) {
        std::filesystem::path name = nameOf(number);
        while (!m_taken.insert(name.lexically_normal()).second) name = nameOf(++number);
        return name;
    }

private:
    std::set<std::filesystem::path> m_taken;
};

}  // namespace jobwalk
