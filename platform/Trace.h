#pragma once
// One trace module for the whole program. Debugger lines go to standard error; the engine's
// log file is debug.txt in $XDG_STATE_HOME/kivplayer (default ~/.local/state/kivplayer).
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

// The framework trace: "file(line): text". In release builds it reaches only the sink.
void FrameworkTrace(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Tests hand a sink that receives every debugger and framework line, in every build.
using TraceSink = std::function<void(std::string_view)>;
void SetTraceSink(TraceSink sink);

// The engine's log file.
std::filesystem::path LogFilePath();
// Creates the log file empty (and its folder); false when that fails.
bool CreateLogFile();
// Appends text as it stands; false when the file cannot be written.
bool AppendLogFile(std::string_view text);

}  // namespace platform

#define KIV_TRACE(...) ::platform::FrameworkTrace(__FILE__, __LINE__, __VA_ARGS__)
