// The hint of the day: which hint the hint window shows, how it steps
// through the hints, and what the program remembers between runs.
//
// The hints live in the program folder's "burntips.txt" (HintFile.h), one
// section per hint named by its number.  A line named "Help Ref" is not
// shown: its value ("quarnelburn.chm::/tut_bp.htm") is the help page behind
// the window's "Tell me more" button.  The settings "Show hint" (default on)
// and "Hint No" (the hint to show next, default 1) carry the state from one
// run to the next.
#pragma once

#include "HintFile.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace qb {

class TSettingsStore;

inline const QString HintFileName = QStringLiteral("burntips.txt");
inline const QString HelpRefName = QStringLiteral("Help Ref");

// The hint window's state (THintForm).  Constructed with the number before
// the first hint to show; Next() then shows it, as the window's show event
// does.
class THintBrowser {
public:
    THintBrowser(THintFile File, int Before) : HintNo(Before), File_(std::move(File)) {}

    // The next hint; from the last hint (or past it) back to hint 1.
    void Next();
    // The previous hint; from hint 1 to the last hint.
    void Previous();

    int HintNo = 0;     // the hint shown
    int LastHintNo = 0; // the highest hint number of the file
    QString HelpRef;    // the shown hint's help reference, "" when it has none
    QStringList Lines;  // the shown hint's text lines
    bool MoreHelpEnabled() const { return !HelpRef.isEmpty(); }

private:
    // Shows section N when it has lines; false (nothing changed) otherwise.
    bool Show(int N);
    THintFile File_;
};

// ShowHintOfTheDay without its window: the browser to show, positioned
// before the hint to show first, or nullopt when no window is to be shown
// (hints switched off and not forced, or no hint in the file).
std::optional<THintBrowser> BeginHintOfTheDay(const TSettingsStore &Settings,
                                              const QString &HintFilePath, bool Forced);
// After the window has closed: "Hint No" = the hint shown + 1, and
// "Show hint" = the state of "Show hints at startup".  False when the
// settings could not be written.
bool EndHintOfTheDay(TSettingsStore &Settings, const THintBrowser &Shown, bool ShowAtStartup);

} // namespace qb
