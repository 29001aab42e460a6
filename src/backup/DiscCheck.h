// Checking the disc in the drive without the source files: each session's
// files are read back through the drive (READ(10), in large transfers, in
// sector order) and compared with the SHA-256 its catalog (backid/catalog.NNN,
// Catalog.h) recorded when they were written.  A session without a catalog
// (written by another program, or before catalogs) is read through, and
// the files that cannot be read are named.  Damaged files are listed with
// the earlier sessions that still hold an intact copy of the same path.
//
// Shared by `quarnel-drive verify`, the session browser's "Check disc" and,
// for reading the catalogs, the rebuild of the history from a disc.  Runs on
// any thread; it only reads the disc.
#pragma once

#include "Catalog.h"
#include "Dialogs.h"
#include "DriveSectorReader.h"
#include "NCDBurner.h"
#include "Verifier.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace qb {

// The sessions of the disc in the drive, each with its first block (those
// whose start the table of contents does not give are left out).
struct TDiscSession {
    int Number = 0;
    uint32_t Start = 0;
};
struct TDiscSessions {
    bool Ready = false;
    QString Error; // why not Ready
    std::vector<TDiscSession> Sessions;
};
TDiscSessions ListDiscSessions(TNCDBurner &Burner);

// The catalog of session Session as session Session's directory holds it.
struct TDiscCatalog {
    bool Found = false; // backid/catalog.NNN is in the session's tree
    TCatalogRead Read;  // what it says (Error when it could not be read or parsed)
};

// Every file of an imported session's tree with its place on the disc (path
// from the root as a mounted disc shows it, "/" between names).
std::vector<TVerifyFile> SessionDirectory(const TDEntry *Root);

// Reads a catalog file of an imported tree off the disc.
TDiscCatalog ReadDiscCatalog(TSectorReader &Reader, const TIsoImage &Image, int Session);

// ---- The check -----------------------------------------------------------------

struct TDiscCheckOptions {
    // The sessions to check: none means the last; "all" is every session.
    std::optional<int> Session;
    bool All = false;
    // Sectors per read; 0: the longest transfer the drive's adapter takes.
    uint32_t TransferSectors = 0;
    const std::atomic<bool> *Cancel = nullptr;
    // Per session as it starts (its number, the count of sessions to check).
    std::function<void(int Session, int Index, int Count)> OnSession;
    std::function<void(const TVerifyProgress &)> OnProgress;
};

struct TCheckedFileLine {
    QString Path;
    TVerifyStatus Status = TVerifyStatus::NotChecked;
    QString Detail; // why it failed
};

struct TSessionCheck {
    int Session = 0;
    bool HasCatalog = false;
    QString CatalogProblem; // a catalog that is there but cannot be read or used
    QString ImportError;    // the session's directory could not be read
    QList<TCheckedFileLine> Files;
    int Verified = 0, Readable = 0, Failed = 0, NotChecked = 0;
};

struct TDiscCheckResult {
    enum TOutcome { Checked, NoDisc, NoSuchSession, Cancelled } Outcome = Checked;
    QString Error; // NoDisc / NoSuchSession: why
    QList<TSessionCheck> Sessions;
    std::vector<TDamagedFile> Damaged; // with their intact earlier copies
    int Verified = 0, Readable = 0, Failed = 0, NotChecked = 0;
    // Any file that differs or cannot be read, a session that could not be
    // read, or a catalog that could not be used.
    bool Damage() const;
};

TDiscCheckResult CheckDisc(TNCDBurner &Burner, const TDiscCheckOptions &Options);

// The result as text, one line a failure (and a line a good file with
// Verbose), then the damaged files with their intact copies and a summary.
QString DiscCheckReport(const TDiscCheckResult &Result, bool Verbose);

// The summary line: "12 files checked: 10 verified, 0 only readable, 2 damaged".
QString DiscCheckSummary(const TDiscCheckResult &Result);

// ---- "Check disc" of the session window ------------------------------------------

// Every session of the disc checked on the window's job thread, the result
// told on the window's own thread.
class TDiscCheckJob {
public:
    TDiscCheckJob(TNCDBurner &Burner, IDialogs &Dialogs) : Burner_(Burner), Dialogs_(Dialogs) {}

    // Job thread: checks every session.  Progress gets the permille done
    // and what is being read ("Session 2 of 3: 40 of 120 files"); Stop ends
    // the check between transfers.
    void Run(const std::function<void(int Permille, const QString &Label)> &Progress,
             const std::atomic<bool> *Stop);
    // Window thread: the result in a message box.
    void Report();
    const TDiscCheckResult &Result() const { return Result_; }

    // The message box's text and icon for a result.
    static QString ResultMessage(const TDiscCheckResult &R);
    static TMsgIcon ResultIcon(const TDiscCheckResult &R);
    // How many damaged files the message names before "... and N more".
    static constexpr int NamedMost = 20;

private:
    TNCDBurner &Burner_;
    IDialogs &Dialogs_;
    TDiscCheckResult Result_;
};

} // namespace qb
