#pragma once
// Figures of a benchmark that runs ours and the peer the same number of times, interleaved,
// on a shared machine: the least, the median and the most of each, and of their ratio
// round by round.
#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

// "min / median / max" with the given format for each figure.
inline std::string show(const Spread& s, const char* format = "%.3f") {
    char buf[128];
    const std::string f = std::string(format) + " / " + format + " / " + format;
    std::snprintf(buf, sizeof buf, f.c_str(), s.min, s.median, s.max);
    return buf;
}

// The ratio of ours to the peer's in each round.
inline std::vector<double> ratios(const std::vector<double>& ours,
                                  const std::vector<double>& peer) {
    std::vector<double> r;
    for (std::size_t i = 0; i < ours.size() && i < peer.size(); ++i)
        r.push_back(peer[i] > 0 ? ours[i] / peer[i] : 0);
    return r;
}

// Wall and processor time of one timed step; processor time counts the finished child
// processes too, so a step that runs a tool counts the tool's.
struct Sample {
    double wall = 0, cpu = 0;
};

inline double processorSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage ru {};
        ::getrusage(who, &ru);
        total += double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

template <typename F>
Sample timed(F&& step) {
    const double cpu0 = processorSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    step();
    Sample s;
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.cpu = processorSeconds() - cpu0;
    return s;
}

// Each round's samples of one contender, with the rounds' wall and processor times apart.
struct Series {
    std::vector<double> wall, cpu;
    void add(const Sample& s) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
};

// One line for a contender: wall and processor time as min / median / max.
inline void printSeries(const char* name, const Series& s) {
    std::printf("  %-38s wall %s s   processor %s s\n", name, show(spreadOf(s.wall)).c_str(),
                show(spreadOf(s.cpu)).c_str());
}

// One line for ours against the peer, round by round: min / median / max of the ratios.
inline void printRatio(const char* name, const Series& ours, const Series& peer,
                       const char* goal = "") {
    std::printf("  %-38s wall %s   processor %s %s\n", name,
                show(spreadOf(ratios(ours.wall, peer.wall)), "%.2f").c_str(),
                show(spreadOf(ratios(ours.cpu, peer.cpu)), "%.2f").c_str(), goal);
}

}  // namespace bench
