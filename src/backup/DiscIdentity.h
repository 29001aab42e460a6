// Backup disc identity: the project name, "_" and a running number of at
// least five digits (Office_00007), kept on the disc as the one-line file
// backid/quarnel.dki of its first session, and the project's counter file
// (project path + ".ctr") that holds the number the next identity takes.
#pragma once

#include <QString>

#include <cstdint>

namespace qb {

class TNCDBurner;
class TIsoImage;
struct TMainState;

inline const QString DiscIdFolder = QStringLiteral("backid");
inline const QString DiscIdFileName = QStringLiteral("quarnel.dki");
inline const QString CounterExt = QStringLiteral(".ctr");

// An identity, or why none could be made.
struct TDiscIdResult {
    QString Id;
    QString Error;
    explicit operator bool() const { return Error.isEmpty(); }
};

// "Office" and 7 -> "Office_00007"; 100000 -> "Office_100000".
QString FormatDiscId(const QString &ProjectName, int64_t Number);

// Creates the counter file with the single line "1" unless it exists (an
// existing counter is never reset).  False (and Error) when it cannot.
bool CreateCounterFile(const QString &CounterPath, QString *Error = nullptr);

// Takes the next identity of the project at ProjectPath (the ".bpj" path
// without ".bpj"): reads the number n from the counter file, makes the
// identity from n and rewrites the counter as n + 1.  The counter is held
// under an exclusive lock from the read to the rewrite, and the rewrite
// replaces the file in one step, so two runs never get the same number and a
// crash never leaves a damaged counter.  A missing or unreadable counter, or
// one whose first line is not a decimal number, gives an Error and leaves the
// counter as it was.
TDiscIdResult TakeBackupDiscId(const QString &ProjectPath);

// TakeBackupDiscId, then the identity written as the single line of
// quarnel.dki in ProgramFolder, the copy every burn puts on the disc.
TDiscIdResult NextBackupDiscId(const QString &ProjectPath, const QString &ProgramFolder);
// The same for the running backup (BackupProjectPath, ProgramFolder).
TDiscIdResult NextBackupDiscId(const TMainState &State);

// Writes Id as the single line of an identity file.
bool WriteDiscIdFile(const QString &Path, const QString &Id, QString *Error = nullptr);

// The identity of the disc in the burner's selected drive: the first line of
// backid/quarnel.dki in the disc's last session, read through the burner
// (import of the last session, then ExtractFile).  Empty when the drive has
// no disc, the disc no session, the session no such file, or the file cannot
// be read or is empty; Why (when given) says which.  The last session is
// read into an image of its own: the burner's image (the project about to
// be burnt) is left as it is.
QString ReadDiscId(TNCDBurner &Burner, QString *Why = nullptr);
// The same, reading the last session into Into (emptied first; the
// burner's own image only for a caller that continues that session).
QString ReadDiscId(TNCDBurner &Burner, TIsoImage &Into, QString *Why = nullptr);

} // namespace qb
