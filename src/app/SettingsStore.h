// The program's settings: named values in one per-user INI file
// (organization "Dravenco", application "QuarnelBurn", normally
// ~/.config/Dravenco/QuarnelBurn.ini).  Value names are kept as the program
// has always named them ("Volume label", "Use Joliet file system", ...);
// strings are strings, integers decimal strings, booleans "0" or "1".
//
// Reading a boolean converts the stored text to an integer: any non-zero
// integer is true; a missing value or one that is not an integer gives the
// default.  Writes report failure instead of throwing.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace qb {

class TSettingsStore {
public:
    // The user's settings file.
    TSettingsStore();
    // A given INI file (tests, or $QUARNELBURN_SETTINGS).
    explicit TSettingsStore(const QString &IniPath);

    QString ReadString(const QString &Name, const QString &Default = QString()) const;
    int ReadInt(const QString &Name, int Default) const;
    bool ReadBool(const QString &Name, bool Default) const;
    bool Contains(const QString &Name) const;

    // True when the value reached the file.
    bool WriteString(const QString &Name, const QString &Value);
    bool WriteInt(const QString &Name, int Value);
    bool WriteBool(const QString &Name, bool Value);
    bool Remove(const QString &Name);

    QString FileName() const;
    QSettings &Raw() { return *Settings_; }

private:
    bool Flush();
    std::unique_ptr<QSettings> Settings_;
};

} // namespace qb
