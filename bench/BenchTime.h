// Wall-clock timing for the benchmarks: an interval, and a shell command's
// run time.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qb::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Runs cmd through the shell and returns how long it took; a failure is
// printed and, where ok is given, reported there.
inline double TimedShell(const std::string &cmd, bool *ok = nullptr) {
    const auto t0 = Clock::now();
    const bool done = std::system(cmd.c_str()) == 0;
    if (!done) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    if (ok) *ok = done;
    return Seconds(t0, Clock::now());
}

} // namespace qb::bench
