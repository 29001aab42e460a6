// Bringing files back from backup discs: the row by row restore shared by
// "Recover selected files" and "Roll back" of the Find file window.
//
// For each history row the restorer asks for the row's disc by its identity
// until it is in the drive (or the user cancels), imports the directory of
// the session the row was written in (once for consecutive rows of the same
// disc and session), finds the file in it and extracts it.  A row that
// cannot be restored (its folder or file is not in the session, the target
// cannot be made, the disc cannot be read) is counted and listed, and the
// restore goes on with the next row; the closing message gives both counts.
//
// Restoring into a chosen folder T puts /home/alice/Data/a.txt at
// T/home/alice/Data/a.txt and never writes outside T, whatever a row holds:
// no "..", no way through a symbolic link (ExtractionPath).
#pragma once

#include "Dialogs.h"
#include "Job.h"
#include "NCDBurner.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qb {

// The fields of a history row the restore reads.
struct TRestoreRow {
    QString FileName;
    QString FilePath;
    QString Rejected; // "Y" for a reject row
    QString Test;     // "Y" for a row of a test write
    QString DiskId;
    int SessionNo = 0;
};

class TRestorer {
public:
    // ReadId reads the disc's identity (default: ReadDiscId of
    // DiscIdentity.h on Burner).
    TRestorer(TNCDBurner &Burner, IDialogs &Dialogs, std::function<QString()> ReadId = {});

    // Starts a recovery: TargetFolder empty restores to the original paths.
    // Set-user-ID and set-group-ID bits come back only with KeepSetId.
    void Begin(const QString &TargetFolder, bool KeepSetId = false);
    // Restores one row; false once the user has cancelled.  The disc is
    // read on Runner's job thread (null: here), questions are asked here.
    TTask<bool> Restore(const TRestoreRow &Row, TJobRunner *Runner);
    // Gives the folders the restore wrote into their recorded mode and
    // modification time, deepest first, once every file is in (writing a
    // file changes its folder's time): those inside the chosen folder, or on
    // the original paths those the restore created (the user's own folders
    // stay as they are).  Call after the last row; reads no disc.
    void Finish();
    // "Restore completed" or "Restore cancelled", then the counts and the
    // rows that failed.
    QString ClosingMessage() const;

    bool Cancelled() const { return Cancelled_; }
    int Restored() const { return Restored_; }
    int Failed() const { return Failures_.size(); }
    const QStringList &Failures() const { return Failures_; }
    // Session directories imported so far in this recovery.
    int Imports() const { return Imports_; }

private:
    void Fail(const QString &Source, const QString &Why);
    TTask<bool> EnsureDisc(const QString &DiskId, TJobRunner *Runner);
    // Reads the session and extracts the file (on the job thread).
    void Extract(const TRestoreRow &Row, const std::vector<std::string> &Parts);
    QString CurrentId();

    TNCDBurner &Burner_;
    // The sessions read for the recovery: an image of its own, so that a
    // recovery never changes the project the burner holds.
    TIsoImage Image_{TImageUse::Read};
    IDialogs &Dialogs_;
    std::function<QString()> ReadId_;
    QString Target_;
    bool KeepSetId_ = false;
    // The folders to finish, by local path: what the disc recorded of them
    // (the latest row's session wins).
    struct TFolderFacts {
        TUnixFacts Unix;
        TDateTime Recorded = 0;
    };
    std::map<std::string, TFolderFacts> Folders_;
    // Notes the facts of the folders above the file Target (its image
    // folder Dir) that Finish is to give them; Wanted says which are.
    void NoteFolders(const TDEntry *Dir, const std::string &Target,
                     const std::function<bool(const std::string &)> &Wanted);
    QString InDrive_;         // identity of the disc believed to be in the drive
    QString ImportedDisc_;    // disc and session now in Image_
    int ImportedSession_ = 0; // 0: none
    bool Cancelled_ = false;
    int Restored_ = 0;
    int Imports_ = 0;
    QStringList Failures_;
};

} // namespace qb
