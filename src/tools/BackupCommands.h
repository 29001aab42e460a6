// The backup disc commands of quarnel-drive: verify (each file against the
// disc's catalogs, or read through where there are none) and rebuild-history
// (the history database's rows from the disc's catalogs).  They read the
// catalogs with the backup tool's own reader, so they live beside the plain
// disc commands in a library of their own.
#pragma once

#include "DiscCommands.h"
#include "NCDBurner.h"

#include <string>
#include <vector>

namespace qb::tools {

// Exit statuses of verify and rebuild-history beside those of quarnel-drive.
enum BackupStatus : int {
    // verify, rebuild-history: no disc in the drive, or no session on it
    VerifyNoDisc = 5,
    // verify: files that differ or cannot be read, a session or a catalog
    // that cannot be read (the status of a burn whose read-back failed)
    VerifyDamaged = 6,
    // rebuild-history: the history database cannot be opened or written
    RebuildHistoryFailed = 7,
};

// verify [--verbose] [SESSION|all]
int VerifyCommand(TNCDBurner &Burner, const std::vector<std::string> &Args, DiscCommandIo Io);
// rebuild-history [--database NAME]
int RebuildHistoryCommand(TNCDBurner &Burner, const std::vector<std::string> &Args,
                          DiscCommandIo Io);

// Adds verify and rebuild-history to quarnel-drive's command table.
void RegisterBackupCommands();

} // namespace qb::tools
