/*
 * Holds the fixed table of the main window's commands. The table is built once on the first call
 * and returned by reference, so the pointers FindMainAction returns stay valid for the rest of the
 * run. FindMainAction looks a name up by a linear scan, and PlainCaption removes accelerator marks
 * for messages that quote a caption.
 */
#include "MainActions.h"

namespace qb {

const std::vector<TActionInfo> &MainActions() {
    // A function-local static is initialised once, on the first call, even when several threads
    // call at the same time.
    static const std::vector<TActionInfo> All = {
        {"ActLoad", QStringLiteral("&Load disk"), QStringLiteral("Load disk")},
        {"ActEject", QStringLiteral("&Eject disk"), QStringLiteral("Eject disk")},
        {"ActReady", QStringLiteral("&Test unit ready"), QStringLiteral("Is unit ready?")},
        {"ActBurn", QStringLiteral("&Burn"), QStringLiteral("Burn CD")},
        {"ActPref", QStringLiteral("&Preferences"), QStringLiteral("Preferences")},
        {"ActISO", QStringLiteral("&Save ISO file"), QStringLiteral("Save ISO file")},
        {"ActDevCaps", QStringLiteral("Device &capabilities"),
         QStringLiteral("Device capabilities")},
        {"ActSessions", QStringLiteral("&Sessions"),
         QStringLiteral("View/retrieve from earlier sessions")},
        {"ActDefProject", QStringLiteral("&Define backup project"),
         QStringLiteral("&Define/modify backup project")},
        {"ActBackup", QStringLiteral("&Run backup"), QStringLiteral("Run backup")},
        {"ActPrepareBackup", QStringLiteral("&Prepare new backup disk"),
         QStringLiteral("Prepare new backup disk")},
        {"ActDbSetup", QStringLiteral("Database &setup"), QStringLiteral("Database setup")},
        {"ActFind", QStringLiteral("&Find file"), QStringLiteral("Find file")},
        {"ActLog", QStringLiteral("&View logs"), QStringLiteral("View logs")},
        {"ActErase", QStringLiteral("&Erase disk"), QStringLiteral("Erase disk")},
        {"ActQuickErase", QStringLiteral("&Quick erase"), QStringLiteral("Quick erase")},
        {"ActTools", QStringLiteral("Tools"), QStringLiteral("Tools")},
        {"ActAbout", QStringLiteral("&About"), QStringLiteral("About")},
        {"ActHelp", QStringLiteral("&Help"), QStringLiteral("Help")},
        {"ActStopPress", QStringLiteral("Stop &press"), QStringLiteral("Show stop press")},
        {"ActReadme", QStringLiteral("View &readme file"), QStringLiteral("View readme file")},
        {"ActClose", QStringLiteral("E&xit"), QStringLiteral("Close")},
    };
    return All;
}

const TActionInfo *FindMainAction(const QString &Name) {
    // The entries' names are plain C strings, so each is compared through a Latin-1 view without
    // building a QString.
    for (const TActionInfo &A : MainActions())
        if (Name == QLatin1String(A.Name)) return &A;
    // Names that are not in the table give null, such as the Help menu's extra items.
    return nullptr;
}

QString PlainCaption(const QString &Caption) {
    QString Out;
    for (qsizetype i = 0; i < Caption.size(); ++i) {
        if (Caption[i] == QLatin1Char('&')) {
            // A doubled "&&" stands for a literal ampersand and keeps one, so "Save && Load" gives
            // "Save & Load". A single "&", even a trailing one, is dropped, so "&Burn" gives
            // "Burn".
            if (i + 1 < Caption.size() && Caption[i + 1] == QLatin1Char('&')) Out += Caption[++i];
            continue;
        }
        Out += Caption[i];
    }
    return Out;
}

} // namespace qb
