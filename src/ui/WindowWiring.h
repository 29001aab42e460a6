// Connects the main window to the windows of the backup tool, the history
// and the help: the main window's logic calls hooks and runs actions by
// name (MainLogic.h); this is where they meet the windows that answer them.
#pragma once

#include <memory>

namespace qb {

class TForm1;
class TMainLogic;
class IDialogs;

class TWindowWiring {
public:
    // Sets the hooks and registers the action handlers; call before the main
    // window is first shown.  The wiring owns what it creates (the backup
    // project window, the secret store) and must live as long as the window.
    TWindowWiring(TForm1 &Form, TMainLogic &Logic, IDialogs &Dialogs);
    ~TWindowWiring();
    TWindowWiring(const TWindowWiring &) = delete;
    TWindowWiring &operator=(const TWindowWiring &) = delete;

    // The exit status of the backup run of this program run (BackupRun.h).
    int BackupExitStatus() const;

private:
    struct TParts;
    std::unique_ptr<TParts> Parts_;
};

} // namespace qb
