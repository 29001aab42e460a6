// quarnel-drive: the recorders as the program sees them, from the command line.
//
// The subcommands live in a table (TDriveCommand) so that other files can
// add theirs with RegisterDriveCommand before Main runs: give such a file a
// registration function and call it from quarnel-drive.cpp (a static
// registrar object in a static library may be left out by the linker).  The
// ones in DriveCli.cpp describe and move the drive: devices, info, load,
// eject, ready.
//
// Every subcommand runs against whatever transport the device layer selects
// (the ASPI-style library ./libwnaspi32.so, the one $QUARNELBURN_ASPI names
// or one on the loader's path, else the SG_IO pass-through layer) and names
// it in its output.  --virtual names the virtual recorder's library that came
// with the program.
#pragma once

#include "NCDBurner.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace qb::drivecli {

// Exit statuses.
enum Status : int {
    Ok = 0,          // done (for `ready`: the drive is ready)
    DriveFailed = 1, // the drive refused or failed the command (for `ready`: not ready)
    UsageError = 2,  // wrong command line
    NoTransport = 3, // neither the library nor the pass-through layer could be used
    NoDevice = 4,    // no such CD/DVD drive, or it stopped answering
};

struct TDriveContext {
    TNCDBurner &Dev;
    std::vector<std::string> Args; // after the subcommand name
    std::ostream &Out;
    std::ostream &Err;

    // Starts the transport and scans for drives; on failure writes the error
    // line and returns false (exit NoTransport).
    bool StartTransport();
    // Selects the drive named by Arg (a device string or its "a:t:l" prefix;
    // empty picks the only drive when there is exactly one).  Starts the
    // transport first when needed.  On failure writes the error line and
    // returns the exit status; Ok when selected.
    int SelectDrive(const std::string &Arg);
    // "quarnel-drive: " + Message on Err; returns Code.
    int Fail(int Code, const std::string &Message);

    bool Started = false;
};

struct TDriveCommand {
    std::string Name;
    std::string Synopsis; // arguments, as the usage shows them
    std::string Summary;  // one line
    std::function<int(TDriveContext &)> Run;
};

// The table: built-in subcommands first, then those registered (in order).
const std::vector<TDriveCommand> &DriveCommands();
// Adds a subcommand; false when the name is taken.
bool RegisterDriveCommand(TDriveCommand Command);

std::string Usage();

// Runs one command line (without the program name).
int Main(const std::vector<std::string> &Args, std::ostream &Out, std::ostream &Err);

// Text helpers shared by the subcommands.
// Whole megabytes of a block count (2048-byte blocks), remainder dropped.
uint64_t BlocksToMB(uint32_t Blocks);
// "48x 46x ... 2x 1x": the speeds the main window offers for a maximum.
std::vector<uint16_t> OfferedSpeeds(uint16_t MaxSpeed);
// Names of the capabilities in the set ("read CD-R", "write test", ...).
std::vector<std::string> CapabilityNames(const TDeviceCapabilities &Caps);
// The address part ("0:1:0") of a device string.
std::string AddressOf(const std::string &DeviceString);

} // namespace qb::drivecli
