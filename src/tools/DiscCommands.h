// The disc commands of quarnel-drive: burn, sessions, extract, erase.  Each
// runs on a burner whose drive is selected and returns the exit status.
#pragma once

#include "DriveCli.h"
#include "MkIso.h"
#include "NCDBurner.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace qb::tools {

struct DiscCommandIo {
    std::ostream &Out;
    std::ostream &Err;
    bool Progress = false; // progress lines on Err (a terminal)
    std::string Device;    // as the user named it, for the hints
};

// Exit statuses of the disc commands (those of quarnel-drive).
enum DiscStatus : int {
    DiscOk = 0,
    DiscFailed = 1,
    // burn: the session was written, with entries left out (listed on
    // stderr): the status quarnel-mkiso gives an image written with omissions.
    DiscWrittenWithOmissions = mkiso::WithOmissions,
    DiscUsage = 2,
    // burn: the session was written and closed, but reading it back found
    // files that differ from what was written or cannot be read (listed on
    // stderr); the number a backup run ends with for the same.
    DiscVerifyFailed = 6,
};

// burn [--multisession] [--allow-incomplete-import] [--close] [--test] [--speed N]
//      [-V LABEL] [--no-rock-ridge] [--no-verify] PATH...
int BurnCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);
// close: closes the disc's unfinished last session.
int CloseCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);
// sessions
int SessionsCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);
// extract SESSION PATH DEST (PATH "/" extracts the whole session)
int ExtractCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);
// erase [--quick]
int EraseCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);

// A subcommand that runs Command on the drive its first argument names.
std::function<int(drivecli::TDriveContext &)>
OnDrive(int (*Command)(TNCDBurner &, const std::vector<std::string> &, DiscCommandIo));

// Usage lines of the disc commands.
std::string DiscCommandsUsage();

// Adds burn, close, sessions, extract and erase to quarnel-drive's command table.
void RegisterDiscCommands();

} // namespace qb::tools
