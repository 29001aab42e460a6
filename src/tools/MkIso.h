// quarnel-mkiso: writes an ISO 9660 / Joliet image file of files and folders.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qb::mkiso {

// Exit statuses.
enum Status : int {
    Complete = 0,      // every file is in the image
    WithOmissions = 1, // the image was written, some names were left out (listed on stderr)
    Failed = 2,        // no image was written
};

struct Options {
    std::string Output;
    std::string Label = "QuarnelBurn";
    std::string Publisher = "QuarnelSoft"; // the program's own default
    bool Joliet = true;
    bool RockRidge = true;
    bool Progress = false;  // show progress on the error stream
    std::string Sha256List; // --sha256: where the list of the files' SHA-256 goes
    std::vector<std::string> Paths;
};

// Parses the command line; on a usage error returns false with Error set.
// Help is true when --help was asked for.
bool ParseArgs(const std::vector<std::string> &Args, Options &Opts, bool &Help, std::string &Error);
std::string Usage();

// Builds and writes the image; messages go to Err.
int Run(const Options &Opts, std::ostream &Err);

} // namespace qb::mkiso
