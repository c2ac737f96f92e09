#pragma once
// The table the benchmarks print: one line per measure,
//
//     NAME: ours=X anchor=Y unit=U ratio=R goal=G
//
// with the medians of the rounds. The ratio is ours/anchor where more is better and
// anchor/ours where less is better, so R >= G means the goal is met. A measure and its anchor
// run alternately in one run (ours, anchor, ours, anchor, ...), so a change of the machine's
// load falls on both alike. A measure without an outside program to compare with has its
// limit as the anchor.
//
// Each round of ours can run in a child process of its own: then its peak memory and CPU time
// are the round's alone.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace benchtable {

enum class Better { kMore, kLess };

struct Measure {
    std::string name;
    std::string unit;
    Better better = Better::kMore;
    double goal = 1.0;
};

// Figures of one round, one per measure; nullopt when the round failed.
using Figures = std::optional<std::vector<double>>;

struct Options {
    int rounds = 5;
    // Only measures whose name contains this text.
    std::string only;
    // Benchmark-specific switches (e.g. --loop), as given.
    std::vector<std::string> flags;

    bool Has(const std::string& flag) const {
        return std::find(flags.begin(), flags.end(), flag) != flags.end();
    }
    bool Wants(const std::string& name) const { return only.empty() || name.find(only) != std::string::npos; }
};

// --rounds=N (at least 5), --only=TEXT; anything else starting with -- is kept as a flag.
inline Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--rounds=", 0) == 0)
            o.rounds = std::max(5, std::atoi(a.c_str() + 9));
        else if (a.rfind("--only=", 0) == 0)
            o.only = a.substr(7);
        else
            o.flags.push_back(a);
    }
    return o;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline void PrintLine(const Measure& m, double ours, double anchor) {
    double ratio = 0;
    if (m.better == Better::kMore)
        ratio = anchor > 0 ? ours / anchor : 0;
    else
        ratio = ours > 0 ? anchor / ours : 0;
    std::printf("%s: ours=%.4g anchor=%.4g unit=%s ratio=%.3f goal=%.2f\n", m.name.c_str(), ours, anchor,
                m.unit.c_str(), ratio, m.goal);
    std::fflush(stdout);
}

inline void PrintFailed(const Measure& m, const char* why) {
    std::printf("%s: failed (%s)\n", m.name.c_str(), why);
    std::fflush(stdout);
}

// Runs `ours` and `anchor` alternately for the rounds and prints each measure's medians.
// A round whose either side fails is not counted; with no counted round the measures fail.
inline void Pair(const Options& o, const std::vector<Measure>& measures, const std::function<Figures()>& ours,
                 const std::function<Figures()>& anchor) {
    std::vector<std::vector<double>> a(measures.size()), b(measures.size());
    for (int r = 0; r < o.rounds; ++r) {
        const Figures x = ours();
        const Figures y = anchor();
        if (!x || !y || x->size() != measures.size() || y->size() != measures.size()) continue;
        for (size_t i = 0; i < measures.size(); ++i) {
            a[i].push_back((*x)[i]);
            b[i].push_back((*y)[i]);
        }
    }
    for (size_t i = 0; i < measures.size(); ++i) {
        if (a[i].empty())
            PrintFailed(measures[i], "no round finished");
        else
            PrintLine(measures[i], Median(a[i]), Median(b[i]));
    }
}

// As Pair, for measures held to fixed limits (the anchors).
inline void AgainstLimits(const Options& o, const std::vector<Measure>& measures, const std::vector<double>& limits,
                          const std::function<Figures()>& ours) {
    std::vector<std::vector<double>> a(measures.size());
    for (int r = 0; r < o.rounds; ++r) {
        const Figures x = ours();
        if (!x || x->size() != measures.size()) continue;
        for (size_t i = 0; i < measures.size(); ++i) a[i].push_back((*x)[i]);
    }
    for (size_t i = 0; i < measures.size(); ++i) {
        if (a[i].empty())
            PrintFailed(measures[i], "no round finished");
        else
            PrintLine(measures[i], Median(a[i]), limits[i]);
    }
}

// What a child round reports besides its figures.
struct ChildUsage {
    double cpuSeconds = 0;
    double peakRssMiB = 0;
};

// Runs `body` in a child process and hands back its figures (through a pipe) with the child's
// CPU time and peak resident memory. Call it before this process has started threads of its
// own, so the child starts clean.
inline Figures InChild(const std::function<Figures()>& body, ChildUsage* usage = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const Figures f = body();
        if (f) {
            const uint32_t n = static_cast<uint32_t>(f->size());
            if (::write(fds[1], &n, sizeof n) != sizeof n) ::_exit(3);
            const auto bytes = static_cast<ssize_t>(n * sizeof(double));
            if (::write(fds[1], f->data(), static_cast<size_t>(bytes)) != bytes) ::_exit(3);
        }
        ::close(fds[1]);
        std::fflush(stdout);
        ::_exit(f ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<double> out;
    uint32_t n = 0;
    if (::read(fds[0], &n, sizeof n) == sizeof n && n < 1024) {
        out.resize(n);
        size_t got = 0;
        auto* p = reinterpret_cast<char*>(out.data());
        while (got < n * sizeof(double)) {
            const ssize_t r = ::read(fds[0], p + got, n * sizeof(double) - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        if (got != n * sizeof(double)) out.clear();
    }
    ::close(fds[0]);
    int status = 0;
    rusage ru{};
    if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    if (usage) {
        usage->cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        usage->peakRssMiB = double(ru.ru_maxrss) / 1024.0;  // Linux counts it in KiB
    }
    if (out.size() != n) return std::nullopt;
    return out;
}

// CPU seconds of this process, or of the children it has waited for.
inline double CpuSeconds(int who = RUSAGE_SELF) {
    rusage u{};
    ::getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace benchtable
