// The "View logs" window: the list, viewing, saving and printing (to PDF,
// read back with pdftotext).
#include "LogViewerWindow.h"
#include "ProgramFolder.h"
#include "ScriptedDialogs.h"
#include "TextLines.h"
#include "UiTestMain.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QToolButton>

using namespace qb;

class LogViewerWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir Out;

    // WriteLog puts a log straight into the program folder's logs subfolder and creates that
    // folder first; Truncate makes a rerun replace the file instead of adding to it. A failed open
    // fails the calling test through QVERIFY.
    static void WriteLog(const QString &Name, const QByteArray &Text) {
        const QString Logs = ProgramFolderPath() + "logs/";
        QDir().mkpath(Logs);
        QFile F(Logs + Name);
        QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Text);
    }
    // Run gives back the program's standard output as UTF-8, or an empty string when it has not
    // finished within 30 seconds, so a hung tool fails the text checks that follow instead of
    // stalling the test.
    static QString Run(const QString &Program, const QStringList &Args) {
        QProcess P;
        P.start(Program, Args);
        if (!P.waitForFinished(30000)) return QString();
        return QString::fromUtf8(P.readAllStandardOutput());
    }

private slots:
    // The older log is written first, so the newest-first order the list shows cannot come from
    // write order. The name's digits come back as the date and time, as with 200401010930 shown as
    // "2004-01-01 09:30".
    void initTestCase() {
        WriteLog("200312311405.log", "QuarnelBurn! v0.1.0 build 0. Run date - 31/12/2003\r\n\r\n"
                                     "Old run: Burn completed\r\n");
        WriteLog("200401010930.log", "QuarnelBurn! v0.1.0 build 0. Run date - 01/01/2004\r\n\r\n"
                                     "Device = 0:1:0,?: QUARNEL VIRTUAL RECORDER\r\n"
                                     "Burn completed\r\n");
    }

    void ListsNewestFirstAndShowsTheNewest() {
        qbtest::ScriptedDialogs Dialogs;
        TForm11 F(nullptr, &Dialogs);
        QCOMPARE(F.windowTitle(), QString("View logs"));
        for (const char *Name : {"ToolOk", "ToolSave", "ToolPrint", "ToolClose"})
            QVERIFY2(F.findChild<QToolButton *>(Name), Name);
        QCOMPARE(F.findChild<QToolButton *>("ToolSave")->toolTip(), QString("Save log"));
        QCOMPARE(F.findChild<QToolButton *>("ToolPrint")->toolTip(), QString("Print log"));
        // The list stays empty until FillLogs runs; it then selects the first, newest entry and
        // shows it.
        F.FillLogs();
        auto *Logs = F.findChild<QComboBox *>("CBLogs");
        QCOMPARE(Logs->count(), 2);
        QCOMPARE(Logs->itemText(0), QString("2004-01-01 09:30"));
        QCOMPARE(Logs->itemText(1), QString("2003-12-31 14:05"));
        // The shown text is a heading with the log's date, a blank line, then the file's lines
        // with their CRLF ends split off.
        const QStringList Lines = F.MemoLines();
        QCOMPARE(Lines.value(0), QString("QuarnelBurn! log for 2004-01-01 09:30"));
        QCOMPARE(Lines.value(1), QString());
        QVERIFY(Lines.value(2).startsWith("QuarnelBurn! v0.1.0"));
        QVERIFY(Lines.contains("Burn completed"));
        // Choosing another log shows it.
        Logs->setCurrentIndex(1);
        QCOMPARE(F.MemoLines().value(0), QString("QuarnelBurn! log for 2003-12-31 14:05"));
        QVERIFY(F.MemoText().contains("Old run"));
        // A name that is no log: told, and the text stays.
        Logs->setEditText("2001-01-01 00:00");
        QVERIFY(Dialogs.Asked.isEmpty()); // nothing until it is asked for
        // Only the view action checks the typed name: it reports one error and leaves the earlier
        // log in place.
        F.findChild<QAction *>("ActView")->trigger();
        QVERIFY(F.MemoText().contains("Old run"));
        QCOMPARE(Dialogs.Asked.size(), 1);
        QCOMPARE(Dialogs.Asked[0].Icon, TMsgIcon::Error);
    }

    void SaveWritesWhatIsShown() {
        qbtest::ScriptedDialogs Dialogs;
        TForm11 F(nullptr, &Dialogs);
        F.FillLogs();
        const QString Target = Out.filePath("saved.txt");
        // The scripted dialogs answer the save dialog's question with this path.
        Dialogs.Paths.push_back(Target);
        F.findChild<QAction *>("ActSave")->trigger();
        // value_or turns an unreadable file into a line that can never match, so it fails the
        // comparison.
        QCOMPARE(ReadTextLines(Target).value_or(QStringList{"<unreadable>"}), F.MemoLines());
    }

    void PrintsTheLogToPdf() {
        if (QStandardPaths::findExecutable("pdftotext").isEmpty())
            QSKIP("pdftotext is missing (scripts/bootstrap installs poppler-utils)");
        TForm11 F;
        F.FillLogs();
        // With PdfFormat and a file name, the printer writes a PDF file instead of going to a
        // device.
        QPrinter Printer(QPrinter::HighResolution);
        Printer.setOutputFormat(QPrinter::PdfFormat);
        const QString Pdf = Out.filePath("log.pdf");
        Printer.setOutputFileName(Pdf);
        F.PrintTo(Printer);
        QVERIFY(QFile::exists(Pdf));
        // -layout keeps each line whole for the contains checks, and "-" sends the text to
        // standard output, where Run reads it.
        const QString Text = Run("pdftotext", {"-layout", Pdf, "-"});
        QVERIFY2(Text.contains("QuarnelBurn! log for 2004-01-01 09:30"), qPrintable(Text));
        QVERIFY2(Text.contains("Device = 0:1:0,?: QUARNEL VIRTUAL RECORDER"), qPrintable(Text));
        QVERIFY(Text.contains("Burn completed"));
        // The print job carries the log's title.
        const QString Info = Run("pdfinfo", {Pdf});
        QVERIFY2(Info.contains("QuarnelBurn! log for 2004-01-01 09:30"), qPrintable(Info));
    }
};

QB_UI_TEST_MAIN(LogViewerWindowTest)
#include "LogViewerWindowTest.moc"
