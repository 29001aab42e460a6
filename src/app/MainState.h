// The state the main window shares with the backup, history and restore
// code: what the current run knows about the drive's disc, the project's
// size, the backup in progress and what the image had to leave out.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace qb {

// One file or folder an image had to leave out: the folder, the file's name
// or "*** Rejected path ***" for the folder itself, and why ("the file cannot
// be read: Permission denied").
struct TRejected {
    QString Folder;
    QString Name;
    QString Reason;
};

struct TMainState {
    // Folder of the program's files, with a trailing "/" (see ProgramFolder.h).
    QString ProgramFolder;
    bool DebugMode = false;        // "Debug mode" as read at start; gates LogDebug
    bool EmptyDiskWarning = false; // "Empty disk warning" as read at start
    bool ExitWhenDone = false;     // from "Exit on completion"
    bool CloseRequested = false;   // the progress timer closes the window on its next tick
    bool ProjectTooBig = false;    // set by the size recount during a backup run
    bool FirstActivation = true;

    int FileCount = 0;         // files marked for burning met by the latest walk
    int64_t SelectedBytes = 0; // their size

    // The disc in the selected drive.
    QString DiscTypeText; // "CD-R", "DVD-R", ... of the last valid disc
    int TotalMB = 0, UsedMB = 0;
    float UsedMBExact = 0, FreeMB = 0;
    int BaseProgress = 0;    // disk-usage gauge position before the selection
    int ProgressDivisor = 0; // 0 or 2048: scale of the burn progress bar
    int ProgressTick = 0;    // 0..200, moves the progress bar while files are added

    // The backup run and the history (the backup code owns these).
    bool BackupMode = false;
    bool NewBackupDisc = false;
    int SessionNumber = 0;     // the session about to be written (last + 1)
    QString BackupProjectPath; // project file without ".bpj"; empty outside a backup
    QString BackupDiscId;      // "Office_00007"
    QString SelectedDb, DbUserName, DbPassword;
    QDateTime BackupDate;
    // A backup project's "Write a catalog on the disc" for the run under way.
    bool BackupCatalog = true;
    // The run date the session's catalog carries (whole seconds), which its
    // history rows then carry too; invalid when the image holds no catalog.
    QDateTime CatalogRunDate;
    // The image being built is for an image file (Save ISO): a disc's first
    // session, whatever the drive holds.
    bool ImageFileBuild = false;
    QStringList ExcludedFolders, ExcludedTypes;
    // What the image left out, in the order met.
    QList<TRejected> Rejected;
    // The folders a backup project selects (ExcludedFolders: those it
    // deselects).  A folder the project does not name takes the state of
    // the folder it is in; outside a backup run both lists are empty and
    // every folder is taken.
    QStringList SelectedFolders;
    // Why the latest image build could not take all the project held (a
    // limit of the image: folders, entries); empty when it could.
    QString ImageLimit;
};

} // namespace qb
