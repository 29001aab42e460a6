/*
 * Registers the disc and backup commands, then runs the drive command line on the arguments after
 * the program name.
 */
#include "BackupCommands.h"
#include "DiscCommands.h"
#include "DriveCli.h"

#include <iostream>

int main(int argc, char **argv) {
    qb::tools::RegisterDiscCommands();
    qb::tools::RegisterBackupCommands();
    return qb::drivecli::Main(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                              std::cerr);
}
