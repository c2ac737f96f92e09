#pragma once
// The engine's trace: one printf-style line (cut to 511 characters) to the debugger output
// and, once a source control object has opened it, to the log file. Any engine thread may
// call it; the play thread never waits on the disk for another thread's line.

// One line of the engine's trace.
void DebugTrace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens the log file, created empty, unless it is open already (the first source control
// object of the process does so).
void OpenTraceLog();
