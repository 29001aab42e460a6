// Shows a main window (one with its own menu, toolbar and status bar)
// modally, as a dialog is shown, and returns once it has been closed.
#pragma once

class QWidget;

namespace qb {

void ExecModal(QWidget *Window, bool Maximised = false);

} // namespace qb
