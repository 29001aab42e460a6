// The disc commands of quarnel-drive: burn, sessions, extract, erase.  Each
// runs on a burner whose drive is selected and returns the exit status.
#pragma once

#include "NCDBurner.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace qb::tools {

struct DiscCommandIo {
    std::ostream &Out;
    std::ostream &Err;
    bool Progress = false; // progress lines on Err (a terminal)
};

// burn [--multisession] [--close] [--test] [--speed N] [-V LABEL] PATH...
int BurnCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);
// sessions
int SessionsCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);
// extract SESSION PATH DEST
int ExtractCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);
// erase [--quick]
int EraseCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);

// Usage lines of the four commands.
std::string DiscCommandsUsage();

// Adds burn, sessions, extract and erase to quarnel-drive's command table.
void RegisterDiscCommands();

} // namespace qb::tools
