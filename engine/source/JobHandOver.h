#pragma once
// What the source control object hands a card job to: the job record, the job codes, and the
// interface of the job worker that runs one job per start on a thread of its own. Whoever makes
// a source control object hands it the maker of its worker (the flat interface: CSourceBoxCtx).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "engine/base/GroupTaskEntry.h"

class ZTCtrl;

// The record's output base path as a file path: the field up to its zero (the whole field when
// it has none); nullopt when that is empty or no valid UTF-16.
std::optional<std::filesystem::path> BasePathOf(const GroupTaskEntry& task);

// Job codes that start a job.
enum JobCode : int32_t {
    AVI_EVENT_RECORD_BY_GROUP = 4,
    AVI_EVENT_DELETE_BY_GROUP = 6,
    AVI_EVENT_UNLOCK_BY_GROUP = 7,
    AVI_EVENT_REPAIR_BY_GROUP = 8,
    AVI_EVENT_KML_BY_GROUP = 9,
};

// The job worker as the source control object drives it, on the caller's (UI) thread.
class CSourceCtxHandOver {
public:
    virtual ~CSourceCtxHandOver() = default;
    // Stores the request unless a job thread is held; true in every case. The records stay
    // the caller's until the job's end message.
    virtual bool SetGroupRequest(GroupTaskEntry* tasks, int32_t count, int32_t jobCode) = 0;
    // Scans the card where the job needs it and starts the thread; false when either fails.
    virtual bool Start() = 0;
    // Whether the thread of an earlier job is still held (a new request is refused then, and
    // the running job is left alone).
    virtual bool IsBusy() const = 0;
    // Stops the job (10 s limit) and closes the card device.
    virtual void Close() = 0;
    // The card's PC volume, which jobs that write dismount first.
    virtual void SetVolumePath(const std::filesystem::path& path) = 0;
};

// Makes the job worker of a source control object (empty: that object runs no jobs).
using JobWorkerMaker = std::function<std::unique_ptr<CSourceCtxHandOver>(ZTCtrl& owner)>;
