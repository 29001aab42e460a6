// Marks the main window's logic as busy for the lifetime of the guard: while
// a walk or a wait lets the event loop turn, further commands are refused and
// a close is put off until the work has returned.
#pragma once

namespace qb {

class TMainLogic;

class TWorkGuard {
public:
    explicit TWorkGuard(TMainLogic &L);
    ~TWorkGuard();
    TWorkGuard(const TWorkGuard &) = delete;
    TWorkGuard &operator=(const TWorkGuard &) = delete;

private:
    TMainLogic &L_;
};

} // namespace qb
