/*
 * Parses the arguments, prints the usage text on help or after a parse error, and otherwise runs
 * the image build, reporting on standard error.
 */
#include "MkIso.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char **argv) {
    using namespace qb::mkiso;
    Options opts;
    bool help = false;
    std::string error;
    if (!ParseArgs(std::vector<std::string>(argv + 1, argv + argc), opts, help, error)) {
        std::cerr << "quarnel-mkiso: " << error << "\n" << Usage();
        return Status::Failed;
    }
    if (help) {
        std::cout << Usage();
        return Status::Complete;
    }
    // Progress is turned on only when standard error is a terminal.
    opts.Progress = ::isatty(STDERR_FILENO) != 0;
    return Run(opts, std::cerr);
}
