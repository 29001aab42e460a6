// The calling process's id, asked of the kernel once per process: drives
// check it at every command to notice a forked child, and a process's id
// changes only in the child of fork(), which the C library's fork handlers
// report.
#pragma once

namespace qb::vrec {

long ProcessId();
// The id ProcessId() has kept, or 0 when it has kept none (or it was forked
// since): no system call, nothing stored.
long KnownProcessId();

} // namespace qb::vrec
