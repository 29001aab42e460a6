// The preferences: the values the Preferences window (TForm2) edits, kept
// here as the live copy the main window reads.  "Continue multi session",
// "Eject disc after burn", "Log to database" and "Verify after burn" are read from here whenever
// they are needed, so a change confirmed with OK takes effect at once; the
// others reach the burner through SetPreferences.
//
// Each value has its settings name, its default and its control in the
// window; booleans are stored as "0"/"1" (see SettingsStore.h).
#pragma once

#include "SettingsStore.h"

#include <QString>

#include <vector>

namespace qb {

struct TPreferences {
    QString EdVol = QStringLiteral("QuarnelBurn");
    QString EdPublisher = QStringLiteral("QuarnelSoft");
    bool CBJoliet = true;
    bool CBRockRidge = true;
    bool CBClose = false;
    bool CBImport = false;
    bool CBUnderRun = true;
    bool CBTest = false;
    bool CBEject = true;
    bool CBShowMess = false;
    bool CBShowHint = true;
    bool CBLog = true;
    bool CBExitOnCompletion = true;
    bool CBDebug = false;
    bool CBMSWarn = false;
    bool CBCatalog = false;
    // Read every file of a written session back and compare it with what
    // was written.
    bool CBVerify = true;

    // The window was closed with Cancel the last time (false after OK).
    bool Cancelled = false;

    // Reads every value with its default.
    void LoadPreferences(const TSettingsStore &Store);
    // Writes every value back; false when one did not reach the store.
    bool SavePreferences(TSettingsStore &Store) const;

    // The window's two actions: OK saves and clears Cancelled; Cancel reads
    // the stored values back (the edits are dropped) and sets Cancelled.
    bool ActOk(TSettingsStore &Store);
    void ActCancel(const TSettingsStore &Store);

    struct TBoolRow {
        const char *Control; // the check box's name in the window
        const char *Name;    // the settings value
        bool Default;
        bool TPreferences::*Value;
    };
    struct TTextRow {
        const char *Control;
        const char *Name;
        const char *Default;
        QString TPreferences::*Value;
    };
    static const std::vector<TBoolRow> &BoolRows();
    static const std::vector<TTextRow> &TextRows();
};

} // namespace qb
