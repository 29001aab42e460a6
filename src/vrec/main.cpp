/*
 * Runs the vdrive command line on the arguments after the program name, with standard output and
 * error as its streams, and exits with its result.
 */
#include "VdriveCli.h"

#include <iostream>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return qb::vrec::runVdriveCli(args, std::cout, std::cerr);
}
