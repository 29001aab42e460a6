// Pictures of the history windows: Find file with results and its SQL
// pane, Database setup, the window that adds a PostgreSQL database, and the
// login window.
#include "HistoryScreenshots.h"

#include "AddDatabaseWindow.h"
#include "DatabaseSetupWindow.h"
#include "FindFileWindow.h"
#include "HeadlessDialogs.h"
#include "HistoryLog.h"
#include "LoginWindow.h"
#include "Screenshots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>

namespace qb {

namespace {

// One settings store shared by SampleHistory and every picture's window, living until the program
// ends.
TSettingsStore &Settings() {
    static TSettingsStore S;
    return S;
}

// One THeadlessDialogs, built once with empty arguments, handed to the windows as their IDialogs.
IDialogs &Quiet() {
    static THeadlessDialogs D({});
    return D;
}

// The default database with a month of backups of a small project.
void SampleHistory() {
    TMainState State;
    // Without a secret store nothing is waited for.
    RunHere(LoadDatabaseSettings(Settings(), State, nullptr));
    TSqlHistoryStore Store(Settings());
    // When the default database cannot be opened the pictures go ahead with no sample data.
    if (!Store.Open(DefaultDatabaseName, {}, {})) return;
    // Once for all the pictures.
    THistoryRows Count;
    // Rows are added only when BACKHIST is empty and the count query succeeds, so several pictures
    // calling this still add the sample once.
    if (!Store.RunQuery({{QStringLiteral("SELECT COUNT(*) FROM BACKHIST")}, {}}, &Count) ||
        Count.Rows.value(0).value(0).toInt() > 0)
        return;
    std::unique_ptr<IHistoryAppender> A;
    if (!Store.BeginAppend(&A)) return;
    // The first backup is 30 days before today at 21:15:04; later runs follow at weekly steps.
    const QDateTime First(QDate::currentDate().addDays(-30), QTime(21, 15, 4));
    const QStringList Names = {"Letter to Anna.odt", "letter-draft.txt", "Accounts 2024.ods",
                               "photo-0412.jpg", "README"};
    // Four runs of five files give 20 rows; for run 2 and file 3: file date First + 13 days - 3
    // hours, size 1000 + 23757 + 262 = 25019, backup date First + 14 days, session 3.
    for (int Run = 0; Run < 4; ++Run) {
        for (int I = 0; I < Names.size(); ++I) {
            THistoryRow R;
            R.FileName = Names[I];
            // The first two names sit in the Letters subfolder, the rest directly under Documents.
            R.FilePath = I < 2 ? "/home/alice/Documents/Letters/" : "/home/alice/Documents/";
            R.FileDate = First.addDays(Run * 7 - 1).addSecs(-3600 * I);
            R.FileSize = 1000 + 7919 * I + 131 * Run;
            R.BackupDate = First.addDays(Run * 7);
            R.DiskId = "Documents_00003";
            R.SessionNo = Run + 1;
            R.ProjectName = "Documents";
            A->Append(R);
        }
    }
    // What the last run left out, and why.
    const QList<QPair<QString, QString>> LeftOut = {
        {"budget.lock", "it cannot be read (Permission denied)"},
        {"Holiday film.mkv", "it cannot be read: Permission denied"}};
    // The rejected files carry the fourth run's backup date and session (First + 21 days, session
    // 4), with their reasons in Reason.
    for (const auto &[Name, Why] : LeftOut) {
        THistoryRow R;
        R.FileName = Name;
        R.FilePath = "/home/alice/Documents/";
        R.RejectedFile = "Y";
        R.BackupDate = First.addDays(21);
        R.DiskId = "Documents_00003";
        R.SessionNo = 4;
        R.ProjectName = "Documents";
        R.Reason = Why;
        A->Append(R);
    }
    // Makes the appended rows part of the history; its result is not checked.
    A->Commit({});
}

} // namespace

void RegisterHistoryScreenshots() {
    RegisterScreenshot({QStringLiteral("find-file"),
                        [] {
                            SampleHistory();
                            // Static, so it outlives this lambda and the window built on it.
                            static TNCDBurner Burner;
                            auto *W = new TForm9(Settings(), Quiet(), nullptr, Burner);
                            W->show();
                            // Fills the name field, runs the search and opens the SQL pane, in the
                            // order a user would.
                            W->EdName->setText(QStringLiteral("letter"));
                            W->ToolSearchClick();
                            W->ToolSQLClick();
                            return static_cast<QWidget *>(W);
                        },
                        400});
    RegisterScreenshot({QStringLiteral("find-file-rejects"),
                        [] {
                            SampleHistory();
                            static TNCDBurner Burner;
                            auto *W = new TForm9(Settings(), Quiet(), nullptr, Burner);
                            W->show();
                            W->CBReject->setChecked(true);
                            W->ToolSearchClick();
                            // The reasons, in the last column.
                            QAbstractItemModel *M = W->DBGrid1->model();
                            // Scrolls row 0 of the last column into view, so the picture shows the
                            // reasons rather than the first columns.
                            W->DBGrid1->scrollTo(M->index(0, M->columnCount() - 1));
                            return static_cast<QWidget *>(W);
                        },
                        400});
    RegisterScreenshot({QStringLiteral("database-setup"),
                        [] {
                            SampleHistory();
                            // Needs only the sample history in the shared store.
                            return static_cast<QWidget *>(new TForm7(Settings(), Quiet(), nullptr));
                        },
                        300});
    RegisterScreenshot({QStringLiteral("database-add"),
                        [] {
                            // Neither this nor the login picture needs sample data: they only fill
                            // in fields.
                            auto *W = new TAddDatabaseForm;
                            W->SetValues({QStringLiteral("Office"),
                                          QStringLiteral("db.example.org"), 5432,
                                          QStringLiteral("backups")});
                            return static_cast<QWidget *>(W);
                        },
                        200});
    RegisterScreenshot({QStringLiteral("database-login"),
                        [] {
                            auto *W = new TForm8;
                            W->EdUserName->setText(QStringLiteral("alice"));
                            W->EdPassword->setText(QStringLiteral("secret"));
                            return static_cast<QWidget *>(W);
                        },
                        200});
}

} // namespace qb
