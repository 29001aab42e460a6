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

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace qb {

namespace {

TSettingsStore &Settings() {
    static TSettingsStore S;
    return S;
}

IDialogs &Quiet() {
    static THeadlessDialogs D({});
    return D;
}

// The default database with a month of backups of a small project.
void SampleHistory() {
    TMainState State;
    LoadDatabaseSettings(Settings(), State, nullptr);
    TSqlHistoryStore Store(Settings());
    if (!Store.Open(DefaultDatabaseName, {}, {})) return;
    std::unique_ptr<IHistoryAppender> A;
    if (!Store.BeginAppend(&A)) return;
    const QDateTime First(QDate::currentDate().addDays(-30), QTime(21, 15, 4));
    const QStringList Names = {"Letter to Anna.odt", "letter-draft.txt", "Accounts 2024.ods",
                               "photo-0412.jpg", "README"};
    for (int Run = 0; Run < 4; ++Run) {
        for (int I = 0; I < Names.size(); ++I) {
            THistoryRow R;
            R.FileName = Names[I];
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
    A->Commit({});
}

} // namespace

void RegisterHistoryScreenshots() {
    RegisterScreenshot({QStringLiteral("find-file"),
                        [] {
                            SampleHistory();
                            static TNCDBurner Burner;
                            auto *W = new TForm9(Settings(), Quiet(), nullptr, Burner);
                            W->show();
                            W->EdName->setText(QStringLiteral("letter"));
                            W->ToolSearchClick();
                            W->ToolSQLClick();
                            return static_cast<QWidget *>(W);
                        },
                        400});
    RegisterScreenshot({QStringLiteral("database-setup"),
                        [] {
                            SampleHistory();
                            return static_cast<QWidget *>(new TForm7(Settings(), Quiet(), nullptr));
                        },
                        300});
    RegisterScreenshot({QStringLiteral("database-add"),
                        [] {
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
