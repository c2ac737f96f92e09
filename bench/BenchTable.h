#pragma once
// The table the benchmarks print: one line per measure,
//
//     NAME: ours=X anchor=Y unit=U ratio=R spread=S% goal=G
//
// with the medians of the rounds. The ratio is ours/anchor where more is better and
// anchor/ours where less is better, so R >= G means the goal is met; where a measure and its
// anchor run in pairs it is the median of the pairs' own ratios. A measure and its anchor run
// alternately in one run (ours, anchor, anchor, ours, ...), so a change of the machine's load
// falls on both alike. S is half the distance between the quartiles of the rounds' ratios (of
// ours' figures against a limit), relative to their median: how far one round strays. A measure
// without an outside program to compare with has its limit as the anchor.
//
// Each round of ours can run in a child process of its own: then its peak memory and CPU time
// are the round's alone.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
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

// The ratio of one pair of figures: ours/anchor where more is better, anchor/ours where less is.
inline double RatioOf(const Measure& m, double ours, double anchor) {
    if (m.better == Better::kMore) return anchor > 0 ? ours / anchor : 0;
    return ours > 0 ? anchor / ours : 0;
}

// How far the rounds stray: half the distance between the quartiles, relative to the median
// (0 with fewer than four values).
inline double Spread(std::vector<double> v) {
    if (v.size() < 4) return 0;
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        const double pos = q * double(v.size() - 1);
        const size_t i = static_cast<size_t>(pos);
        const double frac = pos - double(i);
        return i + 1 < v.size() ? v[i] + (v[i + 1] - v[i]) * frac : v[i];
    };
    const double median = Median(v);
    return median != 0 ? (at(0.75) - at(0.25)) / 2 / std::abs(median) : 0;
}

// One line of the table. `ratio` is the median of the rounds' own ratios where the rounds came
// in pairs (a slow moment of the machine then falls on both figures of its round), else the
// ratio of the medians; `spread` how far the rounds strayed from it.
inline void PrintLine(const Measure& m, double ours, double anchor, double ratio, double spread) {
    std::printf("%s: ours=%.4g anchor=%.4g unit=%s ratio=%.3f spread=%.1f%% goal=%.2f\n", m.name.c_str(), ours,
                anchor, m.unit.c_str(), ratio, spread * 100, m.goal);
    std::fflush(stdout);
}

inline void PrintLine(const Measure& m, double ours, double anchor) {
    PrintLine(m, ours, anchor, RatioOf(m, ours, anchor), 0);
}

inline void PrintFailed(const Measure& m, const char* why) {
    std::printf("%s: failed (%s)\n", m.name.c_str(), why);
    std::fflush(stdout);
}

// Whether the median of these ratios is known to within 2.5% (its standard error), so that
// the medians of separate runs stay within 10% of each other: the standard error of a median
// is about 1.25 standard deviations over the root of the count, and a standard deviation about
// 1.48 spreads. Fewer than 15 rounds tell too little of the spread to trust.
inline bool MedianHolds(const std::vector<double>& ratios) {
    const double error = 1.25 * 1.48 * Spread(ratios) / std::sqrt(double(std::max<size_t>(ratios.size(), 1)));
    return ratios.size() >= 15 && error <= 0.025;
}

// The figures of one round: ours and the anchor's.
struct RoundFigures {
    Figures ours, anchor;
};

// Runs `round` (given the round's number) for the rounds and prints each measure's medians, the
// median of the rounds' ratios and its spread. With `mostRounds` above the rounds asked for,
// rounds go on, up to that many, until every measure's median ratio holds (MedianHolds): for
// measures whose rounds are so short that a few do not hold from run to run. A round whose
// either side fails is not counted; with no counted round the measures fail.
inline void PairedRounds(const Options& o, const std::vector<Measure>& measures,
                         const std::function<RoundFigures(int)>& round, int mostRounds = 0) {
    std::vector<std::vector<double>> a(measures.size()), b(measures.size()), ratios(measures.size());
    const auto holds = [&] {
        return std::all_of(ratios.begin(), ratios.end(), [](const std::vector<double>& r) { return MedianHolds(r); });
    };
    int r = 0;
    for (; r < o.rounds || (r < mostRounds && !holds()); ++r) {
        const RoundFigures f = round(r);
        const Figures& x = f.ours;
        const Figures& y = f.anchor;
        if (!x || !y || x->size() != measures.size() || y->size() != measures.size()) continue;
        for (size_t i = 0; i < measures.size(); ++i) {
            a[i].push_back((*x)[i]);
            b[i].push_back((*y)[i]);
            ratios[i].push_back(RatioOf(measures[i], (*x)[i], (*y)[i]));
        }
    }
    if (mostRounds > o.rounds)
        std::printf("  %d rounds%s\n", r, holds() ? "" : ", the most allowed: the medians may not hold");
    for (size_t i = 0; i < measures.size(); ++i) {
        if (a[i].empty())
            PrintFailed(measures[i], "no round finished");
        else
            PrintLine(measures[i], Median(a[i]), Median(b[i]), Median(ratios[i]), Spread(ratios[i]));
    }
}

// PairedRounds of `ours` and `anchor` in pairs whose order alternates (ours first, then the
// anchor first), so that what one side leaves behind for the next falls on both alike.
inline void Pair(const Options& o, const std::vector<Measure>& measures, const std::function<Figures()>& ours,
                 const std::function<Figures()>& anchor, int mostRounds = 0) {
    PairedRounds(
        o, measures,
        [&](int r) {
            RoundFigures f;
            if (r % 2 == 0) {
                f.ours = ours();
                f.anchor = anchor();
            } else {
                f.anchor = anchor();
                f.ours = ours();
            }
            return f;
        },
        mostRounds);
}

// As Pair, for measures held to fixed limits (the anchors); the spread is that of ours.
inline void AgainstLimits(const Options& o, const std::vector<Measure>& measures, const std::vector<double>& limits,
                          const std::function<Figures()>& ours) {
    std::vector<std::vector<double>> a(measures.size());
    for (int r = 0; r < o.rounds; ++r) {
        const Figures x = ours();
        if (!x || x->size() != measures.size()) continue;
        for (size_t i = 0; i < measures.size(); ++i) a[i].push_back((*x)[i]);
    }
    for (size_t i = 0; i < measures.size(); ++i) {
        if (a[i].empty()) {
            PrintFailed(measures[i], "no round finished");
        } else {
            const double median = Median(a[i]);
            PrintLine(measures[i], median, limits[i], RatioOf(measures[i], median, limits[i]), Spread(a[i]));
        }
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
