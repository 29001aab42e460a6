// The program: the main window on the drives this computer offers.
#pragma once

namespace qb {

// Runs QuarnelBurn! with its command line; returns the exit status.
int RunQuarnelBurn(int argc, char **argv);

// True when there is a display to show windows on (X11, Wayland, or a
// platform named in QT_QPA_PLATFORM).
bool HaveDisplay();

} // namespace qb
