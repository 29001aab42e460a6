/*
 * Each preference is a row pairing its control, settings name, default and member pointer, so
 * loading and saving walk the rows rather than naming every value. LoadPreferences and
 * SavePreferences both go through the text rows, then the boolean rows. ActOk and ActCancel wrap
 * them for the Preferences window's two buttons.
 */
#include "Preferences.h"

namespace qb {

const std::vector<TPreferences::TBoolRow> &TPreferences::BoolRows() {
    // Built once, on the first call, and returned by reference; the Control names are not used by
    // loading or saving.
    static const std::vector<TBoolRow> Rows = {
        {"CBJoliet", "Use Joliet file system", true, &TPreferences::CBJoliet},
        {"CBRockRidge", "Rock Ridge", true, &TPreferences::CBRockRidge},
        {"CBClose", "Close Disk after burn", false, &TPreferences::CBClose},
        {"CBImport", "Import earlier session", false, &TPreferences::CBImport},
        {"CBUnderRun", "Underrun protection", true, &TPreferences::CBUnderRun},
        {"CBTest", "Test write", false, &TPreferences::CBTest},
        {"CBEject", "Eject disk after burn", true, &TPreferences::CBEject},
        {"CBShowMess", "Show all messages", false, &TPreferences::CBShowMess},
        {"CBShowHint", "Show hint", true, &TPreferences::CBShowHint},
        {"CBLog", "Log to database", true, &TPreferences::CBLog},
        {"CBExitOnCompletion", "Exit on completion", true, &TPreferences::CBExitOnCompletion},
        {"CBDebug", "Debug mode", false, &TPreferences::CBDebug},
        {"CBMSWarn", "Empty disk warning", false, &TPreferences::CBMSWarn},
        {"CBCatalog", "Write a catalog on every disc", false, &TPreferences::CBCatalog},
        {"CBVerify", "Verify after burn", true, &TPreferences::CBVerify},
    };
    return Rows;
}

const std::vector<TPreferences::TTextRow> &TPreferences::TextRows() {
    static const std::vector<TTextRow> Rows = {
        {"EdVol", "Volume label", "QuarnelBurn", &TPreferences::EdVol},
        {"EdPublisher", "Publisher", "QuarnelSoft", &TPreferences::EdPublisher},
    };
    return Rows;
}

void TPreferences::LoadPreferences(const TSettingsStore &Store) {
    // this->*R.Value is the member the row points at: EdVol takes "Volume label" from the store,
    // or "QuarnelBurn" when the store gives that default.
    for (const TTextRow &R : TextRows())
        this->*R.Value =
            Store.ReadString(QString::fromLatin1(R.Name), QString::fromLatin1(R.Default));
    for (const TBoolRow &R : BoolRows())
        this->*R.Value = Store.ReadBool(QString::fromLatin1(R.Name), R.Default);
}

bool TPreferences::SavePreferences(TSettingsStore &Store) const {
    bool Ok = true;
    for (const TTextRow &R : TextRows())
        Ok = Store.WriteString(QString::fromLatin1(R.Name), this->*R.Value) && Ok;
    for (const TBoolRow &R : BoolRows())
        Ok = Store.WriteBool(QString::fromLatin1(R.Name), this->*R.Value) && Ok;
    return Ok;
}

bool TPreferences::ActOk(TSettingsStore &Store) {
    const bool Saved = SavePreferences(Store);
    // Cancelled is cleared even when saving failed; the return value is how the caller learns of
    // that.
    Cancelled = false;
    return Saved;
}

void TPreferences::ActCancel(const TSettingsStore &Store) {
    // The edits are dropped by reading the stored values again; a value not in the store returns
    // to its default.
    LoadPreferences(Store);
    Cancelled = true;
}

} // namespace qb
