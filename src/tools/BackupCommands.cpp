/*
 * Implements quarnel-drive's verify and rebuild-history commands and adds them to the drive
 * command table. Each command parses its own arguments and reports misuse through Usage with
 * DiscUsage. It then hands the drive to the disc-check or history-rebuild code, draws progress on
 * stderr only when io.Progress is set, and writes its report on stdout. Before it reads the disc,
 * rebuild-history needs three things: a QCoreApplication for the SQL drivers, a database chosen
 * from the argument, the settings or the default name, and that database's BACKHIST table.
 */
#include "BackupCommands.h"

#include "DiscCheck.h"
#include "HistoryRebuild.h"
#include "HistoryStore.h"
#include "ProgramFolder.h"
#include "SecretStore.h"
#include "SettingsStore.h"

#include <QCoreApplication>

#include <charconv>
#include <cstdio>
#include <memory>
#include <ostream>

namespace qb::tools {

namespace {

const char *const kProgram = "quarnel-drive: ";

// Unlike the plain disc commands' Usage, this prints only the message, without the command list.
int Usage(DiscCommandIo &io, const std::string &message) {
    io.Err << kProgram << message << "\n";
    return DiscUsage;
}

void Write(std::ostream &Out, const QString &Text) {
    const QByteArray Bytes = Text.toUtf8();
    Out.write(Bytes.constData(), Bytes.size());
}

// Qt's SQL drivers are plugins, found through the application object.
std::unique_ptr<QCoreApplication> QtForCommandLine() {
    // When an application object already exists, nullptr is returned and the existing object
    // serves. The statics keep argc and argv alive for as long as the QCoreApplication lives.
    if (QCoreApplication::instance()) return nullptr;
    static int Argc = 1;
    static char Name[] = "quarnel-drive";
    static char *Argv[] = {Name, nullptr};
    return std::make_unique<QCoreApplication>(Argc, Argv);
}

} // namespace

int VerifyCommand(TNCDBurner &b, const std::vector<std::string> &Args, DiscCommandIo io) {
    TDiscCheckOptions Options;
    bool Verbose = false;
    bool Named = false;
    // Options may come in any order. The single non-option argument is the session. A lone "-" is
    // not treated as an option and is refused when parsed as a session.
    for (const std::string &a : Args) {
        if (a == "--verbose" || a == "-v") {
            Verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(io, "unknown option " + a);
        } else if (Named) {
            return Usage(io, "verify takes one SESSION (a number, \"last\" or \"all\")");
        } else {
            Named = true;
            int N = 0;
            // The number is parsed before the word checks, but it only counts when the argument is
            // neither "all" nor "last". "12" gives 12. "12x" stops before the end, and "0" or
            // "100" fall outside 1..99, so all three are refused.
            const auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), N);
            if (a == "all")
                Options.All = true;
            else if (a == "last")
                Options.Session.reset();
            else if (ec != std::errc() || end != a.data() + a.size() || N < 1 || N > 99)
                return Usage(io, "SESSION is a session number (1 the first), \"last\" or \"all\"");
            else
                Options.Session = N;
        }
    }
    if (io.Progress) {
        // These lambdas capture io by reference, so they may only run during CheckDisc below.
        Options.OnSession = [&io](int Session, int, int) {
            io.Err << "\rSession " << Session << "                    " << std::flush;
        };
        Options.OnProgress = [&io](const TVerifyProgress &P) {
            char Line[96];
            // The percentage comes from bytes: 300 of 1200 bytes done prints " 25%". A total of 0
            // prints 100 instead of dividing by zero. The leading \r redraws the same line.
            std::snprintf(Line, sizeof Line, "\rVerifying %3d%%  %zu of %zu files",
                          P.BytesTotal ? int(P.BytesDone * 100 / P.BytesTotal) : 100, P.FilesDone,
                          P.FilesTotal);
            io.Err << Line << std::flush;
        };
    }
    const TDiscCheckResult R = CheckDisc(b, Options);
    if (io.Progress) io.Err << "\n";
    if (R.Outcome == TDiscCheckResult::NoDisc) {
        io.Err << kProgram << "nothing to verify: " << R.Error.toStdString() << "\n";
        return VerifyNoDisc;
    }
    // A session number the disc does not have is a usage error, not a disc failure.
    if (R.Outcome == TDiscCheckResult::NoSuchSession) return Usage(io, R.Error.toStdString());
    Write(io.Out, DiscCheckReport(R, Verbose));
    // Any damage found gives VerifyDamaged, even though the full report has been written.
    return R.Damage() ? int(VerifyDamaged) : int(DiscOk);
}

int RebuildHistoryCommand(TNCDBurner &b, const std::vector<std::string> &Args, DiscCommandIo io) {
    QString Database;
    // A "--database" given last without a name falls to the else branch and is refused.
    for (size_t i = 0; i < Args.size(); ++i) {
        if (Args[i] == "--database" && i + 1 < Args.size())
            Database = QString::fromStdString(Args[++i]);
        else
            return Usage(io, "rebuild-history takes only --database NAME");
    }
    // The application object lives until the function returns, so the SQL driver plugins stay
    // available while the store is in use.
    const auto App = QtForCommandLine();
    TSettingsStore Settings;
    if (Database.isEmpty()) Database = Settings.ReadString(QStringLiteral("Selected Db"));
    if (Database.isEmpty()) Database = DefaultDatabaseName;
    TSqlHistoryStore Store(Settings);
    // Only the default database is created when the settings do not know it. Any other unknown
    // name is left for Open to reject.
    if (Database == DefaultDatabaseName && !THistoryDatabases(Settings).Find(DefaultDatabaseName)) {
        if (THistoryStatus A = Store.AddDefaultDatabase(DefaultDatabaseName, ProgramFolderPath());
            !A) {
            io.Err << kProgram << "cannot make the history database: " << A.Error.toStdString()
                   << "\n";
            return RebuildHistoryFailed;
        }
    }
    const QString User = Settings.ReadString(QStringLiteral("User name"));
    // The command line has no secret store: a password left in the
    // settings file serves, else libpq's ~/.pgpass.
    const QString Password = SettingsFileHistoryPassword(Settings, User);
    if (THistoryStatus O = Store.Open(Database, User, Password); !O) {
        io.Err << kProgram << "cannot open the history database " << Database.toStdString() << ": "
               << O.Error.toStdString() << "\n";
        return RebuildHistoryFailed;
    }
    if (THistoryStatus T = EnsureHistoryTable(Store); !T) {
        io.Err << kProgram << "the history database " << Database.toStdString()
               << " has no table BACKHIST and cannot get one: " << T.Error.toStdString() << "\n";
        return RebuildHistoryFailed;
    }
    const THistoryRebuild R =
        RebuildHistoryFromDisc(Store, b, [&io](const THistoryRebuildProgress &P) {
            if (io.Progress)
                io.Err << "\rReading session " << P.Session << " (" << P.Index + 1 << " of "
                       << P.Count << ")" << std::flush;
        });
    if (io.Progress) io.Err << "\n";
    Store.Close();
    for (const QString &Note : R.Notes)
        Write(io.Out, Note + QLatin1Char('\n'));
    // When no session was read at all, the command returns VerifyNoDisc, as verify does for an
    // empty drive. A failure after some sessions returns RebuildHistoryFailed, after the summary
    // is printed.
    if (!R.Ok && R.Sessions == 0) {
        io.Err << kProgram << "nothing to rebuild from: " << R.Error.toStdString() << "\n";
        return VerifyNoDisc;
    }
    Write(io.Out, HistoryRebuildSummary(R) + QLatin1Char('\n'));
    return R.Ok ? int(DiscOk) : int(RebuildHistoryFailed);
}

void RegisterBackupCommands() {
    drivecli::RegisterDriveCommand(
        {"verify", "DEVICE [--verbose] [SESSION|all]",
         "check each file of the session (default: the last) against the disc's catalogs, "
         "or read every file where there is none; damaged files with their intact copies",
         OnDrive(VerifyCommand)});
    drivecli::RegisterDriveCommand(
        {"rebuild-history", "DEVICE [--database NAME]",
         "add the rows of the disc's catalogs to the history database (the selected one "
         "unless NAME); rows already there are not added again",
         OnDrive(RebuildHistoryCommand)});
}

} // namespace qb::tools
