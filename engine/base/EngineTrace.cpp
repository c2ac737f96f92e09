/*
 * Formats a trace line once and sends the same text to the debugger output and the log file.
 */
#include "engine/base/EngineTrace.h"

#include <cstdarg>
#include <mutex>
#include <string>

#include "platform/Trace.h"

void DebugTrace(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = platform::FormatTraceLine(fmt, args);
    va_end(args);
    platform::DebuggerOutput(line);
    platform::AppendLogFile(line);
}

void OpenTraceLog() {
    static std::mutex opening;  // two objects made at once open it once
    std::lock_guard<std::mutex> lock(opening);
    // Checked and created under one lock, so callers at once create the log only once.
    if (!platform::LogFileOpen()) platform::CreateLogFile();
}
