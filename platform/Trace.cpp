#include "platform/Trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/UserFolders.h"

namespace platform {
namespace {

std::mutex& TraceMutex() {
    static std::mutex m;
    return m;
}

TraceSink& Sink() {
    static TraceSink sink;
    return sink;
}

void Emit(std::string_view line, bool toStderr) {
    std::lock_guard<std::mutex> lock(TraceMutex());
    if (toStderr) {
        fwrite(line.data(), 1, line.size(), stderr);
        if (line.empty() || line.back() != '\n') fputc('\n', stderr);
        fflush(stderr);
    }
    if (Sink()) Sink()(line);
}

}  // namespace

std::string FormatTraceLine(const char* fmt, va_list args) {
    char buf[kTraceLineMax + 1];
    int n = vsnprintf(buf, sizeof buf, fmt, args);
    if (n < 0) return {};
    return std::string(buf, std::min<size_t>(static_cast<size_t>(n), kTraceLineMax));
}

const char* SystemErrorText(int err) { return err ? std::strerror(err) : "no system error"; }

void DebuggerOutput(std::string_view line) { Emit(line, true); }

void DebuggerPrintf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string line = FormatTraceLine(fmt, args);
    va_end(args);
    Emit(line, true);
}

void FrameworkTrace(const char* file, int line, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = FormatTraceLine(fmt, args);
    va_end(args);
    char head[300];
    snprintf(head, sizeof head, "%s(%d): ", file, line);
    std::string full = head + text;
    if (full.size() > kTraceLineMax) full.resize(kTraceLineMax);
#ifdef NDEBUG
    Emit(full, false);
#else
    Emit(full, true);
#endif
}

void SetTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> lock(TraceMutex());
    Sink() = std::move(sink);
}

namespace {

// The open log file. Every text goes down in one write to a file opened for appending, so the
// lines of several threads arrive whole and no lock is held while the disk works.
class LogFile {
public:
    LogFile(int fd, std::filesystem::path path) : m_fd(fd), m_path(std::move(path)) {}
    ~LogFile() { ::close(m_fd); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    bool Append(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t n = ::write(m_fd, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            text.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    int m_fd;
    std::filesystem::path m_path;
};

std::mutex& LogMutex() {  // guards the pointer only, never a write
    static std::mutex m;
    return m;
}

std::shared_ptr<const LogFile>& CurrentLogSlot() {
    static std::shared_ptr<const LogFile> log;
    return log;
}

std::shared_ptr<const LogFile> CurrentLog() {
    std::lock_guard<std::mutex> lock(LogMutex());
    return CurrentLogSlot();
}

// The state folder the log file belongs in, by the same rules as the settings folder; empty
// when the user has no home.
std::filesystem::path StateFolder() {
    const std::filesystem::path state = BaseFolder("XDG_STATE_HOME", std::filesystem::path(".local") / "state");
    return state.empty() ? state : state / "kivplayer";
}

// Opens the log file empty: made new, or a plain file of that name cut to nothing. A link, or
// a file with another name as well, is not written through.
int OpenEmptyLog(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    const bool made = fd >= 0;
    if (!made && errno == EEXIST)
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || (!made && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path LogFilePath() {
    if (auto log = CurrentLog()) return log->Path();
    const std::filesystem::path folder = StateFolder();
    return folder.empty() ? folder : folder / "debug.txt";
}

bool CreateLogFile() {
    const std::filesystem::path folder = StateFolder();
    if (folder.empty() || !MakePrivateFolders(folder)) return false;
    std::filesystem::path path = folder / "debug.txt";
    const int fd = OpenEmptyLog(path);
    if (fd < 0) return false;
    auto log = std::make_shared<const LogFile>(fd, std::move(path));
    std::shared_ptr<const LogFile> old;  // closed outside the lock, once its last writer is done
    {
        std::lock_guard<std::mutex> lock(LogMutex());
        old = std::exchange(CurrentLogSlot(), std::move(log));
    }
    return true;
}

bool LogFileOpen() { return CurrentLog() != nullptr; }

bool AppendLogFile(std::string_view text) {
    const auto log = CurrentLog();
    return log && log->Append(text);
}

}  // namespace platform
