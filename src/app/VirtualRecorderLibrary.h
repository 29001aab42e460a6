// The virtual drives on request (`--virtual`): the device layer is pointed
// at the virtual recorder's library that came with the program.
//
// An install keeps that library private, in lib/quarnelburn/ beside bin/,
// never on the loader's search path: a user with a real drive must get the
// pass-through layer, and a libwnaspi32.so the loader found would win over
// it.  `--virtual` names the private copy through $QUARNELBURN_ASPI, which
// the device layer tries after ./libwnaspi32.so and before a loader search.
//
// Plain C++ (no Qt), so that the command-line tools use it as well.
#pragma once

#include <filesystem>
#include <string>

namespace qb {

// The folder holding the running executable; empty when it cannot be told.
std::filesystem::path ExecutableFolder();

// The virtual recorder's library belonging to an executable in ExeFolder:
// the install's ExeFolder/../lib/quarnelburn/libwnaspi32.so, else the build
// folder's ExeFolder/libwnaspi32.so.  Empty when neither is there.
std::filesystem::path VirtualRecorderLibrary(const std::filesystem::path &ExeFolder);
// The same for the running executable.
std::filesystem::path VirtualRecorderLibrary();

// Sets $QUARNELBURN_ASPI to VirtualRecorderLibrary(), so that the next
// initialisation of the SCSI layer reaches the virtual drives.  Call it
// before the layer starts.  False, with Error saying where it looked, when
// there is no such library.
bool UseVirtualRecorder(std::string &Error);

} // namespace qb
