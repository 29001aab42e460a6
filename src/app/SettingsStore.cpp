/*
 * Wraps one QSettings INI file, taken from the QUARNELBURN_SETTINGS environment variable when it
 * is set and otherwise from the per-user location. Values are read as text, with a default for a
 * missing or unparsable value. Each write or removal syncs the file at once and reports whether it
 * succeeded.
 */
#include "SettingsStore.h"

#include <QFileInfo>

namespace qb {

namespace {
std::unique_ptr<QSettings> OpenUserSettings() {
    // A non-empty value, decoded in the local 8-bit encoding, is used as the INI path; an empty or
    // unset variable falls back to the user-scope file.
    const QByteArray Override = qgetenv("QUARNELBURN_SETTINGS");
    if (!Override.isEmpty())
        return std::make_unique<QSettings>(QString::fromLocal8Bit(Override), QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Dravenco"), QStringLiteral("QuarnelBurn"));
}
} // namespace

TSettingsStore::TSettingsStore() : Settings_(OpenUserSettings()) {}

TSettingsStore::TSettingsStore(const QString &IniPath)
    : Settings_(std::make_unique<QSettings>(IniPath, QSettings::IniFormat)) {}

QString TSettingsStore::ReadString(const QString &Name, const QString &Default) const {
    const QVariant V = Settings_->value(Name);
    return V.isValid() ? V.toString() : Default;
}

int TSettingsStore::ReadInt(const QString &Name, int Default) const {
    const QVariant V = Settings_->value(Name);
    if (!V.isValid()) return Default;
    bool Ok = false;
    // The value is read as trimmed text, so " 42 " gives 42, while "4.2" or "abc" gives the
    // default.
    const int I = V.toString().trimmed().toInt(&Ok);
    return Ok ? I : Default;
}

bool TSettingsStore::ReadBool(const QString &Name, bool Default) const {
    const QVariant V = Settings_->value(Name);
    if (!V.isValid()) return Default;
    bool Ok = false;
    const qlonglong I = V.toString().trimmed().toLongLong(&Ok);
    // "2" gives true, "0" gives false, and "yes" gives the default.
    return Ok ? I != 0 : Default;
}

bool TSettingsStore::Contains(const QString &Name) const {
    return Settings_->contains(Name);
}

bool TSettingsStore::Flush() {
    // sync writes pending changes; status then reports an access or format error.
    Settings_->sync();
    return Settings_->status() == QSettings::NoError;
}

bool TSettingsStore::WriteString(const QString &Name, const QString &Value) {
    // On a read-only file nothing is set and false is returned.
    if (!Settings_->isWritable()) return false;
    Settings_->setValue(Name, Value);
    return Flush();
}

bool TSettingsStore::WriteInt(const QString &Name, int Value) {
    return WriteString(Name, QString::number(Value));
}

bool TSettingsStore::WriteBool(const QString &Name, bool Value) {
    return WriteString(Name, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TSettingsStore::Remove(const QString &Name) {
    if (!Settings_->isWritable()) return false;
    Settings_->remove(Name);
    return Flush();
}

QString TSettingsStore::FileName() const {
    return Settings_->fileName();
}

} // namespace qb
