// Time as the recorder sees it. Long operations are stamped in wall-clock
// milliseconds so that a second process sees the same progress; tests put in
// a manual clock that only moves when told (or when the drive "waits").
#pragma once

#include <atomic>
#include <cstdint>

namespace qb::vrec {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() = 0;
    virtual void sleepMs(int64_t ms) = 0;
};

class SystemClock : public Clock {
public:
    int64_t nowMs() override;
    void sleepMs(int64_t ms) override;
};

class ManualClock : public Clock {
public:
    explicit ManualClock(int64_t startMs = 1000000) : now_(startMs) {}
    int64_t nowMs() override { return now_.load(); }
    void sleepMs(int64_t ms) override { advance(ms); }
    void advance(int64_t ms) { now_ += ms; }

private:
    std::atomic<int64_t> now_;
};

} // namespace qb::vrec
