// quarnel-vdrive: manages the virtual recorder's drives and discs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qb::vrec {

// Runs the command line (without the program name). Returns the exit status:
// 0 done, 1 the command failed, 2 wrong usage. Output goes to `out`, errors
// (one line each) to `err`.
// What `exec` runs: the command with the preload library and the drives it
// presents in its environment (QB_VDRIVE_DEVICES="/dev/sr0=NAME,...").
struct ExecPlan {
    std::vector<std::string> argv;
    std::string devices;
    std::string store;
    std::string preload;
};

int runVdriveCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace qb::vrec
