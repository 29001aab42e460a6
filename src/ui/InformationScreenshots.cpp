/*
 * Registers pictures of the information windows: session list, log viewer, hint, the two
 * documents, help pages, about box and browser. Each builder first writes whatever sample files it
 * needs under the program folder, then builds and fills its window and returns it unshown. The
 * session picture reads a virtual disc that is burned once with three sessions and kept until the
 * program ends. The help picture builds a viewer of its own instead of the one ShowHelpTopic
 * keeps.
 */
#include "InformationScreenshots.h"

#include "AboutBox.h"
#include "BrowserWindow.h"
#include "DocumentWindow.h"
#include "HelpTopics.h"
#include "HelpViewer.h"
#include "HintWindow.h"
#include "LogViewerWindow.h"
#include "ProgramFolder.h"
#include "Screenshots.h"
#include "SessionWindow.h"
#include "SettingsStore.h"
#include "VirtualDisc.h"

#include <QDir>
#include <QFile>
#include <QTreeWidget>

namespace qb {

namespace {

void Write(const QString &Path, const QByteArray &Data) {
    // Parent folders are created first; an existing file is overwritten, and a file that cannot be
    // opened is skipped without notice.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile F(Path);
    if (F.open(QIODevice::WriteOnly | QIODevice::Truncate)) F.write(Data);
}

QString Folder() {
    // Relative paths are appended to it directly ("demo/...", "logs/..."), with no separator
    // added.
    return EnsureProgramFolder();
}

// A disc of three sessions on a virtual recorder in the program folder.
// It stays until the program ends (the transport it installs is a static of
// the device layer, which must not be used during exit).
TVirtualDisc &DemoDisc() {
    static TVirtualDisc *Disc = nullptr;
    // Built only on the first call; later pictures reuse the same disc and sample files.
    if (Disc) return *Disc;
    const QString Src = Folder() + QStringLiteral("demo/home/alice/");
    // Filler files of set sizes, e.g. 23000 bytes, so that the sessions show believable sizes.
    Write(Src + "Documents/Letters/to-the-bank.odt", QByteArray(23000, 'l'));
    Write(Src + "Documents/Letters/thank-you.txt", "Thank you for the flowers.\n");
    Write(Src + "Documents/Budget/budget-2026.ods", QByteArray(182000, 'b'));
    Write(Src + "Documents/Budget/README", "Budgets by year.\n");
    Write(Src + "Documents/notes.txt", "Shopping: bread, milk.\n");
    Write(Src + "Pictures/Holiday/beach.jpg", QByteArray(2400000, 'p'));
    Write(Src + "Pictures/Holiday/harbour.jpg", QByteArray(1900000, 'q'));
    Write(Src + "Pictures/cat.png", QByteArray(640000, 'c'));
    Write(Src + "Music/Quartet/01-allegro.ogg", QByteArray(5100000, 'm'));
    Write(Src + "Music/Quartet/02-adagio.ogg", QByteArray(6300000, 'n'));
    Disc = new TVirtualDisc((Folder() + "vdrive-demo").toStdString());
    // Three burns give the three sessions: Documents, then Pictures, then Music.
    Disc->Burn({(Src + "Documents").toStdString()}, false);
    Disc->Burn({(Src + "Pictures").toStdString()}, true);
    Disc->Burn({(Src + "Music").toStdString()}, true);
    return *Disc;
}

QWidget *SessionWindow() {
    // Static, so it outlives the form that is given it.
    static TMainState State;
    State.DiscTypeText = QStringLiteral("CD-R");
    State.TotalMB = 702;
    State.UsedMBExact = 22.4f;
    State.FreeMB = 679.6f;
    auto *F = new TForm4(nullptr, DemoDisc().Burner(), State);
    F->resize(1180, 600);
    // The sessions are read as a job: the picture's choices follow.
    QObject::connect(F, &TForm4::SessionsRead, F, [F] {
        QTreeWidget *T = F->TV1();
        // Only when exactly three sessions were read: the third is expanded and selected, then its
        // Documents child if it has one.
        if (T->topLevelItemCount() == 3) {
            QTreeWidgetItem *Third = T->topLevelItem(2);
            T->expandItem(Third);
            T->setCurrentItem(Third);
            for (int I = 0; I < Third->childCount(); ++I)
                if (Third->child(I)->text(0) == QLatin1String("Documents")) {
                    T->expandItem(Third->child(I));
                    T->setCurrentItem(Third->child(I));
                }
        }
    });
    F->LoadSessions();
    F->SelectFolder(Folder());
    return F;
}

QWidget *LogViewer() {
    // Two sample logs with CRLF line ends, rewritten on each call, for FillLogs to list.
    Write(Folder() + "logs/202612120931.log",
          "QuarnelBurn! v0.1.0 build 0. Run date - 12/12/2026 09:31:02\r\n\r\n"
          ">>> Preparing image\r\n>>> Writing 1,204 sectors at sector 11,702\r\n"
          "Finalising track\r\nBurn completed\r\n");
    Write(Folder() + "logs/202612130214.log",
          "QuarnelBurn! v0.1.0 build 0. Run date - 13/12/2026 02:10:45\r\n\r\n"
          "--- ActBackupExecute ---\r\narg FileName /home/alice/.local/share/QuarnelBurn/"
          "Office.bpj\r\nDevice 0:1:0,?: QUARNEL  VIRTUAL CD/DVD   1.0\r\n"
          "Running backup project Office.bpj\r\nDVD type write\r\n"
          " Starting burn on 0:1:0,?: QUARNEL  VIRTUAL CD/DVD   1.0\r\n"
          ">>> Writing 23,117 sectors at sector 27,004\r\nFinalising track\r\n"
          "Burn completed\r\nUpdating database - please wait\r\nLogging\r\n"
          "Database updated.  Disk will now be re-read. Please wait.\r\n"
          "QuarnelBurn! closing - please wait\r\n--- Exit ActBackupExecute ---\r\n");
    auto *F = new TForm11;
    F->resize(820, 520);
    F->FillLogs();
    return F;
}

QWidget *Hint() {
    TSettingsStore Settings;
    // The stored hint number is set before reading, so each run pictures the same hint; Forced
    // shows it even when startup hints are off.
    Settings.WriteInt(QStringLiteral("Hint No"), 9);
    auto Hints = BeginHintOfTheDay(Settings, Folder() + HintFileName, true);
    // Null when there is no hint to show.
    if (!Hints) return nullptr;
    // No parent; the first showEvent moves to the hint that is displayed.
    return new THintForm(std::move(*Hints));
}

QWidget *Document(const TDocument &D) {
    auto *F = new TForm13;
    F->setWindowTitle(D.Caption);
    F->TextFile = D.FileName;
    return F;
}

QWidget *Help(const QString &Topic) {
    auto *V = new THelpViewer;
    V->setAttribute(Qt::WA_DeleteOnClose, false); // the picture's owner deletes it
    // A topic that is not found leaves the viewer empty, with no message box, unlike
    // ShowHelpTopic.
    if (const auto Url = HelpTopicUrl(Topic, Folder())) V->ShowPage(*Url);
    V->resize(900, 700);
    return V;
}

QWidget *Browser() {
    // A local page whose links are anchors within itself, so the picture needs no network.
    const QString Page = Folder() + QStringLiteral("demo/forum.html");
    Write(Page, "<html><head><title>QuarnelBurn! forum</title></head><body>"
                "<h1>QuarnelBurn! forum</h1>"
                "<p>Questions, answers and news about QuarnelBurn!.</p>"
                "<h3>Latest topics</h3><ul>"
                "<li><a href=\"#t1\">Nightly backups with a systemd timer</a> (12 replies)</li>"
                "<li><a href=\"#t2\">Which DVD-R media burn best at 8x?</a> (7 replies)</li>"
                "<li><a href=\"#t3\">Restoring a single file from session 14</a> (3 replies)</li>"
                "</ul></body></html>");
    auto *F = new TFormBrowse;
    F->resize(1000, 640);
    // The address is set first; Navigate then loads it.
    F->SetAddress(QUrl::fromLocalFile(Page).toString());
    F->Navigate();
    return F;
}

} // namespace

void RegisterInformationScreenshots() {
    RegisterScreenshot({QStringLiteral("session-information"), SessionWindow, 2000});
    RegisterScreenshot({QStringLiteral("view-logs"), LogViewer, 300});
    RegisterScreenshot({QStringLiteral("hint-of-the-day"), Hint, 300});
    RegisterScreenshot(
        {QStringLiteral("stop-press"), [] { return Document(StopPressDocument); }, 300});
    RegisterScreenshot({QStringLiteral("readme"), [] { return Document(ReadmeDocument); }, 300});
    RegisterScreenshot({QStringLiteral("help-contents"), [] { return Help(TopicContents); }, 300});
    RegisterScreenshot(
        {QStringLiteral("help-scheduling"), [] { return Help(TopicScheduling); }, 300});
    RegisterScreenshot({QStringLiteral("about"), [] { return new TAboutBox; }, 300});
    RegisterScreenshot({QStringLiteral("quarnel-browser"), Browser, 800});
}

} // namespace qb
