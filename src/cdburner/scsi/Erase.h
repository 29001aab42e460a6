// TEraseThread: polls the drive while it blanks or formats a disc.
//
// Progress is estimated from the time that has passed against the expected
// duration of the medium and blanking type.  The wait is bounded: a drive
// still busy after four times the expected time ends the erase with
// OnEraseDone(..., true).  Stop() ends the polling cooperatively.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qb {

class TSCSIDevice;

class TEraseThread {
public:
    TEraseThread(TSCSIDevice &Device, uint8_t Medium, uint16_t ExpectedSeconds);
    ~TEraseThread(); // stops and joins
    TEraseThread(const TEraseThread &) = delete;
    TEraseThread &operator=(const TEraseThread &) = delete;

    void Start();
    void Stop();
    int Progress() const { return Progress_.load(); }
    bool Running() const { return Running_.load(); }

    // Expected seconds by medium index (below 4: CD) and blanking type.
    static uint16_t ExpectedSecondsFor(uint8_t Medium, uint8_t BlankType);

private:
    void Execute();
    bool Poll();
    // Sleeps one poll interval; false when stopped meanwhile.
    bool Pause();
    void Step(int &Seconds);

    TSCSIDevice &Device_;
    const uint8_t Medium_;
    const uint16_t ExpectedSeconds_;
    std::atomic<int> Progress_{0};
    std::atomic<bool> Running_{false};
    std::atomic<bool> Stop_{false};
    std::mutex Lock_;
    std::condition_variable Wake_;
    std::thread Thread_;
};

} // namespace qb
