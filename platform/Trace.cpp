#include "platform/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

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

std::filesystem::path LogFilePath() {
    std::filesystem::path state;
    if (const char* xdg = getenv("XDG_STATE_HOME"); xdg && *xdg) {
        state = xdg;
    } else if (const char* home = getenv("HOME"); home && *home) {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        state = "/tmp";
    }
    return state / "kivplayer" / "debug.txt";
}

bool CreateLogFile() {
    std::lock_guard<std::mutex> lock(TraceMutex());
    std::error_code ec;
    auto path = LogFilePath();
    std::filesystem::create_directories(path.parent_path(), ec);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    return fclose(f) == 0;
}

bool AppendLogFile(std::string_view text) {
    std::lock_guard<std::mutex> lock(TraceMutex());
    auto path = LogFilePath();
    FILE* f = fopen(path.c_str(), "ab");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

}  // namespace platform
