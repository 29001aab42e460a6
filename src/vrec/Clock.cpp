/*
 * Gives the recorder real wall-clock milliseconds since the epoch and real sleeps on the calling
 * thread.
 */
#include "Clock.h"

#include <chrono>
#include <thread>

namespace qb::vrec {

int64_t SystemClock::nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleepMs(int64_t ms) {
    // Zero or negative durations return at once.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace qb::vrec
