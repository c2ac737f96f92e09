#pragma once
// One trace module for the whole program. Debugger lines go to standard error; the engine's
// log file is debug.txt in $XDG_STATE_HOME/kivplayer (default ~/.local/state/kivplayer; a
// relative value is ignored, and without $HOME the user's home is the passwd entry's), kept
// open from its creation on.
// Framework trace lines (with source file and line) are written in debug builds only.

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// Longest line a trace produces, in characters (the rest is cut).
inline constexpr size_t kTraceLineMax = 511;

// Writes one debugger line to standard error (and to the sink, if one is set). Lines from
// different threads are never interleaved.
void DebuggerOutput(std::string_view line);

// printf-style debugger line, cut to kTraceLineMax characters.
void DebuggerPrintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTraceLine(const char* fmt, va_list args);

// The system's text for an error number, or "no system error" for 0. For calls that need not
// set errno: clear it before the call and pass what it holds after.
const char* SystemErrorText(int err);

// The framework trace: "file(line): text". In release builds it reaches only the sink.
void FrameworkTrace(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Tests hand a sink that receives every debugger and framework line, in every build.
using TraceSink = std::function<void(std::string_view)>;
void SetTraceSink(TraceSink sink);

// The engine's log file: the one open, or where CreateLogFile would put it (empty when the
// environment names no state folder).
std::filesystem::path LogFilePath();
// Creates the log file empty (and its missing folders, 0700 as platform/UserFolders.h makes
// them) and keeps it open for the appends. False when that fails, or when the user has no home.
bool CreateLogFile();
bool LogFileOpen();
// Appends text as it stands to the open log file, from the calling thread; false when none is
// open or the write fails.
bool AppendLogFile(std::string_view text);

}  // namespace platform

#define KIV_TRACE(...) ::platform::FrameworkTrace(__FILE__, __LINE__, __VA_ARGS__)
