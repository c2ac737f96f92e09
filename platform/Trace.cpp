#include "platform/Trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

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

// The state folder the log file belongs in; empty when the environment names none.
std::filesystem::path StateFolder() {
    if (const char* xdg = getenv("XDG_STATE_HOME"); xdg && *xdg) return std::filesystem::path(xdg) / "kivplayer";
    if (const char* home = getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "state" / "kivplayer";
    return {};
}

// Without a state folder the log goes to a folder of this process's own, made 0700 under a
// fresh name, so nobody can have placed a link where it is written.
std::filesystem::path MakePrivateFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "kivplayer-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

}  // namespace

std::filesystem::path LogFilePath() {
    if (auto log = CurrentLog()) return log->Path();
    const std::filesystem::path folder = StateFolder();
    return folder.empty() ? folder : folder / "debug.txt";
}

bool CreateLogFile() {
    std::filesystem::path folder = StateFolder();
    if (folder.empty()) {
        folder = MakePrivateFolder();
        if (folder.empty()) return false;
    } else {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    std::filesystem::path path = folder / "debug.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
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
