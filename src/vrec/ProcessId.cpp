#include "ProcessId.h"

#include <atomic>
#include <pthread.h>
#include <unistd.h>

namespace qb::vrec {

namespace {

std::atomic<long> known{0};

void forgetInChild() {
    known.store(0, std::memory_order_relaxed);
}

} // namespace

long ProcessId() {
    long id = known.load(std::memory_order_relaxed);
    if (id != 0) return id;
    // Registered before the id is first kept: a fork after this point
    // clears it in the child.
    static const bool watched = ::pthread_atfork(nullptr, nullptr, forgetInChild) == 0;
    id = static_cast<long>(::getpid());
    if (watched) known.store(id, std::memory_order_relaxed);
    return id;
}

long KnownProcessId() {
    return known.load(std::memory_order_relaxed);
}

} // namespace qb::vrec
