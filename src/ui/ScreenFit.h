// Keeps every window on its screen: as a window is shown it is made no
// larger than the screen's free area (without the desktop's panels) and
// moved inside it, whatever size it asked for and wherever it was centred.
// A small screen (1024 x 768) or a large scale factor (150 %, 200 %) leaves
// less room than the windows' own sizes; the layouts shrink to the room
// left, and nothing lies beyond the screen's edge.
#pragma once

class QObject;
class QWidget;

namespace qb {

// Fits Window (a top-level window) to the free area of its screen; Centre
// also puts it in the middle of that area (where a window is first placed).
void FitToScreen(QWidget *Window, bool Centre = false);

// Fits every window of the application as it is shown (an event filter on
// the application; Owner keeps it).
void InstallScreenFit(QObject *Owner);

} // namespace qb
