#pragma once
// Outside programs a benchmark runs beside the code it measures (dd, losetup, the fixture
// tool): each argument quoted for the shell, standard error joined to the output; and dd's
// own time of its transfer.

#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace benchshell {

struct Output {
    int exitCode = -1;
    std::string text;
};

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline Output Run(const std::vector<std::string>& argv) {
    std::string command;
    for (const std::string& a : argv) command += Quote(a) + " ";
    command += "2>&1";
    Output out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
        const int status = ::pclose(pipe);
        out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return out;
}

// The seconds of dd's "copied, X s" line, the transfer without starting the process; nullopt
// when dd failed.
inline std::optional<double> DdSeconds(const Output& out) {
    std::smatch m;
    if (out.exitCode == 0 && std::regex_search(out.text, m, std::regex("copied, ([0-9.e+-]+) s")))
        return std::stod(m[1]);
    return std::nullopt;
}

}  // namespace benchshell
