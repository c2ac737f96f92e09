#pragma once
// Runs outside programs from tests: the fixture generator (tests/fixtures/recorder.py, whose
// path the build passes as KIV_FIXTURE_TOOL) and checking tools such as mdir or fsck.fat.
// Arguments are quoted for the shell, so paths with blanks or quotes pass unchanged.

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "FixtureCache.h"  // beside this file

namespace testutil {

struct CommandResult {
    int exitCode = -1;   // -1 when the program could not be started or did not exit normally
    std::string output;  // standard output (standard error too when asked for)
};

inline std::string ShellQuote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

inline CommandResult RunCommand(const std::vector<std::string>& argv, bool withStderr = false) {
    std::string command;
    for (const std::string& a : argv) command += ShellQuote(a) + " ";
    command += withStderr ? "2>&1" : "2>/dev/null";
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

// Whether a program is on the PATH (exit code 127 from the shell means not found).
inline bool HaveProgram(const std::string& name) {
    return RunCommand({"sh", "-c", "command -v " + ShellQuote(name) + " >/dev/null"}).exitCode == 0;
}

#ifdef KIV_FIXTURE_TOOL
// recorder.py <subcommand> args...
inline CommandResult RunFixtureTool(const std::string& subcommand,
                                    const std::vector<std::string>& args,
                                    bool withStderr = false) {
    std::vector<std::string> argv{"python3", KIV_FIXTURE_TOOL, subcommand};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, withStderr);
}

// recorder.py avi OUT ARGS, with OUT a copy of a recording the generator made once per distinct
// ARGS (the tests make the same small recordings again and again). Arguments that name other
// files (a manifest, a card to write into) go to the generator each time.
inline bool MakeCachedRecording(const std::filesystem::path& out, const std::vector<std::string>& args) {
    const bool namesFiles = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a.rfind("--manifest", 0) == 0 || a.rfind("--into-card", 0) == 0;
    });
    if (namesFiles) {
        std::vector<std::string> all{out.string()};
        all.insert(all.end(), args.begin(), args.end());
        return RunFixtureTool("avi", all).exitCode == 0;
    }
    std::string request = "avi-copy";
    for (const std::string& a : args) request += '\0' + a;
    const auto files = CachedFixture(request, {".avi"}, [&](const std::vector<std::filesystem::path>& made) {
        std::vector<std::string> all{made[0].string()};
        all.insert(all.end(), args.begin(), args.end());
        return RunFixtureTool("avi", all).exitCode == 0;
    });
    std::error_code ec;
    return !files.empty() &&
           std::filesystem::copy_file(files[0], out, std::filesystem::copy_options::overwrite_existing, ec);
}
#endif

}  // namespace testutil
