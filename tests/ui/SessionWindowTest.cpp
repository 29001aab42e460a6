// The session window on a three-session disc of the virtual recorder: the
// tree, the list, the panels, restoring by drop and by a drag to another
// program.
#include "SessionWindow.h"
#include "ScriptedDialogs.h"
#include "UiTestMain.h"
#include "VirtualDisc.h"

#include <QDirIterator>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>

using namespace qb;

namespace {

QByteArray Read(const QString &Path) {
    QFile F(Path);
    // An unreadable file reads as "<missing>", so a comparison against real content fails with a
    // visible value.
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<missing>");
}

void Write(const QString &Path, const QByteArray &Data) {
    // Parent folders are made first so nested source paths can be written in one call; a failed
    // open writes nothing and reports nothing.
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile F(Path);
    if (F.open(QIODevice::WriteOnly)) F.write(Data);
}

// Every file below Folder with its content.
QMap<QString, QByteArray> Files(const QString &Folder) {
    QMap<QString, QByteArray> Out;
    // Keys are relative to Folder, so two trees at different places compare equal when layout and
    // contents match; QMap keeps them sorted, so the order of iteration does not matter.
    QDirIterator It(Folder, QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString P = It.next();
        Out.insert(QDir(Folder).relativeFilePath(P), Read(P));
    }
    return Out;
}

} // namespace

class SessionWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir Tmp;
    // Built in initTestCase over the three burned sessions and reset in cleanupTestCase, which
    // runs before Tmp removes its folder.
    std::unique_ptr<TVirtualDisc> Disc;
    // The disc figures the first four panels show; filled once in initTestCase and handed to every
    // window.
    TMainState State;

    QString Src(const QString &Rel) { return Tmp.filePath("src/" + Rel); }
    // First direct child whose first column is Text, or nullptr when there is none.
    QTreeWidgetItem *Child(QTreeWidgetItem *Item, const QString &Text) {
        for (int I = 0; I < Item->childCount(); ++I)
            if (Item->child(I)->text(0) == Text) return Item->child(I);
        return nullptr;
    }
    // Sorted so comparisons do not depend on the order in which the list was filled.
    QStringList Rows(TForm4 &F) {
        QStringList T;
        for (int I = 0; I < F.LV1()->topLevelItemCount(); ++I)
            T << F.LV1()->topLevelItem(I)->text(0);
        T.sort();
        return T;
    }
    QTreeWidgetItem *Row(TForm4 &F, const QString &Name) {
        for (int I = 0; I < F.LV1()->topLevelItemCount(); ++I)
            if (F.LV1()->topLevelItem(I)->text(0) == Name) return F.LV1()->topLevelItem(I);
        return nullptr;
    }

private slots:
    // Three sessions: Letters, then Photos, then Music with notes.txt. Burn returns an empty
    // message on success, and its second argument is false only for the first burn.
    void initTestCase() {
        Disc = std::make_unique<TVirtualDisc>(Tmp.filePath("vdrive").toStdString());
        Write(Src("Letters/to-bank.txt"), "Dear bank,\n");
        Write(Src("Letters/Old/1999.txt"), QByteArray(3000, 'o'));
        QCOMPARE(QString::fromStdString(Disc->Burn({Src("Letters").toStdString()}, false)),
                 QString());
        Write(Src("Photos/beach.jpg"), QByteArray(70000, 'p'));
        Write(Src("Photos/README"), "pictures\n");
        QCOMPARE(QString::fromStdString(Disc->Burn({Src("Photos").toStdString()}, true)),
                 QString());
        // 1025 bytes is one byte over 1 KB; the list shows it as "2 KB", so sizes round up to
        // whole KB. Likewise 70000 / 1024 = 68.4 shows as "69 KB".
        Write(Src("Music/track.ogg"), QByteArray(1025, 'm'));
        Write(Src("notes.txt"), "notes");
        QCOMPARE(QString::fromStdString(Disc->Burn(
                     {Src("Music").toStdString(), Src("notes.txt").toStdString()}, true)),
                 QString());
        // These give the panels "Medium CD-R", "Size 702 Mb.", "Used 12.5 Mb." and "Free 689.5
        // Mb.".
        State.DiscTypeText = "CD-R";
        State.TotalMB = 702;
        State.UsedMBExact = 12.5f;
        State.FreeMB = 689.5f;
    }
    void cleanupTestCase() { Disc.reset(); }

    void ShowsEverySessionWithItsFolders() {
        qbtest::ScriptedDialogs Dialogs;
        TForm4 F(nullptr, Disc->Burner(), State, &Dialogs);
        QCOMPARE(F.windowTitle(), QString("Session information"));
        QVERIFY(F.findChild<QToolButton *>("ToolButton1"));
        F.LoadSessions();
        // The disc is read as a job: the tree fills once it has ended.
        QVERIFY(F.Working());
        QCOMPARE(F.TV1()->topLevelItemCount(), 0);
        // QTRY_VERIFY_WITH_TIMEOUT turns the event loop while it polls, which lets the job finish
        // and fill the tree, for up to 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(!F.Working(), 60000);
        QVERIFY(Dialogs.Asked.isEmpty());
        QTreeWidget *T = F.TV1();
        QCOMPARE(T->topLevelItemCount(), 3);
        // The list's columns: Name 120, Size 75 (right-aligned), Modified
        // 120, and wider where the list has room.
        QHeaderView *H = F.LV1()->header();
        QCOMPARE(H->sectionSize(0), 120);
        QCOMPARE(H->sectionSize(1), 75);
        QCOMPARE(H->sectionSize(2), 120);
        QVERIFY(H->stretchLastSection());
        // The first two columns keep their widths once the window is shown wider; only the last,
        // stretched one may grow.
        F.resize(1100, 600);
        F.show();
        QVERIFY(QTest::qWaitForWindowExposed(&F));
        QCOMPARE(H->sectionSize(0), 120);
        QCOMPARE(H->sectionSize(1), 75);
        QVERIFY(H->sectionSize(2) >= 120);
        QCOMPARE(F.LV1()->headerItem()->textAlignment(1) & Qt::AlignHorizontal_Mask,
                 int(Qt::AlignRight));
        QCOMPARE(T->topLevelItem(0)->text(0), QString("001"));
        QCOMPARE(T->topLevelItem(1)->text(0), QString("002"));
        QCOMPARE(T->topLevelItem(2)->text(0), QString("003"));
        // The tree holds folders only: session 1 has Letters, and session 3 has Letters, Music and
        // Photos, while notes.txt appears only in the list.
        QCOMPARE(T->topLevelItem(0)->childCount(), 1);
        QCOMPARE(T->topLevelItem(2)->childCount(), 3);
        QVERIFY(Child(Child(T->topLevelItem(2), "Letters"), "Old"));
        // The first session's entries are listed at once.
        QCOMPARE(Rows(F), QStringList{"Letters"});
        const QStringList Panels = F.PanelTexts();
        // Six panels: four from State and two about the selected session's track.
        QCOMPARE(Panels.size(), 6);
        QCOMPARE(Panels[0], QString("Medium CD-R"));
        QCOMPARE(Panels[1], QString("Size 702 Mb."));
        QCOMPARE(Panels[2], QString("Used 12.5 Mb."));
        QCOMPARE(Panels[3], QString("Free 689.5 Mb."));
        QVERIFY(Panels[4].startsWith("Track start: 00:02.00"));
        QCOMPARE(Panels[5], QString("Size: 1 Mb."));
        // A click on the third session and then on a folder of it.
        T->setCurrentItem(T->topLevelItem(2));
        QCOMPARE(Rows(F), (QStringList{"Letters", "Music", "Photos", "notes.txt"}));
        // The track panel follows the selected session, so it changes away from the first
        // session's start.
        QVERIFY(F.PanelTexts()[4] != QString("Track start: 00:02.00"));
        T->setCurrentItem(Child(T->topLevelItem(2), "Music"));
        QCOMPARE(Rows(F), QStringList{"track.ogg"});
        QTreeWidgetItem *Track = Row(F, "track.ogg");
        QCOMPARE(Track->text(1), QString("2 KB"));
        QVERIFY(!Track->text(2).isEmpty());
        T->setCurrentItem(Child(T->topLevelItem(1), "Photos"));
        QCOMPARE(Rows(F), (QStringList{"README", "beach.jpg"}));
        QCOMPARE(Row(F, "beach.jpg")->text(1), QString("69 KB"));
    }

    void DroppingASessionOntoAFolder() {
        qbtest::ScriptedDialogs Dialogs;
        TForm4 F(nullptr, Disc->Burner(), State, &Dialogs);
        F.LoadSessions();
        QTRY_VERIFY_WITH_TIMEOUT(!F.Working(), 60000);
        F.TV1()->setCurrentItem(F.TV1()->topLevelItem(1));
        // Drag data made from the tree with session 2 current carries the session's own format; a
        // drop on a folder restores the whole session.
        std::unique_ptr<QMimeData> Data(F.MakeDragData(F.TV1()));
        QVERIFY(Data);
        QVERIFY(Data->hasFormat(TSessionDragData::Format));
        QVERIFY(!Data->hasUrls()); // no files extracted for other programs yet
        const QString Target = Tmp.filePath("restored");
        QDir().mkpath(Target);
        F.SelectFolder(Target);
        QCOMPARE(F.SelectedFolder(), Target);
        F.DropData(Data.get(), F.SelectedFolder());
        // The drop returns with the restore at work: the disc is read off
        // the window's thread, and nothing turns the event loop meanwhile.
        QVERIFY(F.Restoring());
        QTRY_VERIFY_WITH_TIMEOUT(!F.Restoring(), 60000);
        QVERIFY2(Dialogs.Asked.isEmpty(), qPrintable(Dialogs.Texts().join('\n')));
        // Session 2 holds the folders of both earlier burns, so both come back, each identical to
        // its source.
        QCOMPARE(QDir(Target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"Letters", "Photos"}));
        QCOMPARE(Files(Target + "/Letters"), Files(Src("Letters")));
        QCOMPARE(Files(Target + "/Photos"), Files(Src("Photos"))); // README without its dot
    }

    void AFolderRowIsRefusedWithTheMessage() {
        qbtest::ScriptedDialogs Dialogs;
        TForm4 F(nullptr, Disc->Burner(), State, &Dialogs);
        F.LoadSessions();
        QTRY_VERIFY_WITH_TIMEOUT(!F.Working(), 60000);
        QTreeWidgetItem *Letters = Child(F.TV1()->topLevelItem(0), "Letters");
        F.TV1()->setCurrentItem(Letters);
        Row(F, "Old")->setSelected(true);
        Row(F, "to-bank.txt")->setSelected(true);
        // Both selected rows go into one drag, the folder Old and the file to-bank.txt.
        std::unique_ptr<QMimeData> Data(F.MakeDragData(F.LV1()));
        QVERIFY(Data);
        QVERIFY(!Data->hasUrls()); // folder rows are not handed to other programs
        const QString Target = Tmp.filePath("refused");
        QDir().mkpath(Target);
        F.DropData(Data.get(), Target);
        QTRY_VERIFY_WITH_TIMEOUT(!F.Restoring(), 60000);
        // A mixed selection is refused as a whole with one message, and nothing is written to
        // Target.
        QCOMPARE(Dialogs.Asked.size(), 1);
        QVERIFY(Dialogs.Asked[0].Text.startsWith("You have selected folders for extraction."));
        QVERIFY(QDir(Target).isEmpty());
        // The file row alone is restored.
        Row(F, "Old")->setSelected(false);
        // The same drag made again without the folder row restores the file.
        Data.reset(F.MakeDragData(F.LV1()));
        F.DropData(Data.get(), Target);
        QTRY_VERIFY_WITH_TIMEOUT(!F.Restoring(), 60000);
        QCOMPARE(Read(Target + "/to-bank.txt"), QByteArray("Dear bank,\n"));
    }

    // Nothing is read from the disc during a drag: a drag that no target
    // took extracts its files as a job, and the same drag made again offers
    // them to a file manager.
    void DraggingToAFileManagerHandsOverExtractedFiles() {
        qbtest::ScriptedDialogs Dialogs;
        TForm4 F(nullptr, Disc->Burner(), State, &Dialogs);
        F.LoadSessions();
        QTRY_VERIFY_WITH_TIMEOUT(!F.Working(), 60000);
        QTreeWidgetItem *Old = Child(Child(F.TV1()->topLevelItem(2), "Letters"), "Old");
        F.TV1()->setCurrentItem(Old);
        std::unique_ptr<QMimeData> Data(F.MakeDragData(F.TV1()));
        QVERIFY(Data);
        QVERIFY(!Data->hasUrls());
        // A drop inside the window's own panes, or on a target that took
        // it, extracts nothing.
        QVERIFY(!F.DragEnded(Qt::CopyAction));
        QVERIFY(F.PreparedFiles().isEmpty());
        // An untaken drag starts the job, so the window is Working until the files are extracted.
        QVERIFY(F.DragEnded(Qt::IgnoreAction));
        QVERIFY(F.Working());
        QTRY_VERIFY_WITH_TIMEOUT(!F.Working(), 60000);
        // The drag made again now offers the prepared copy as a single local URL.
        Data.reset(F.MakeDragData(F.TV1()));
        const QList<QUrl> Urls = Data->urls();
        QCOMPARE(Urls.size(), 1);
        QVERIFY(Urls[0].isLocalFile());
        const QString Path = Urls[0].toLocalFile();
        QCOMPARE(QFileInfo(Path).fileName(), QString("Old"));
        // QB_UI_TEST_MAIN points XDG_CACHE_HOME into the sandbox, so the extracted copy lands
        // under the test's own cache.
        QVERIFY(Path.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + "/QuarnelBurn/"));
        QCOMPARE(Files(Path), Files(Src("Letters/Old")));
        // The URL is also present, encoded, in the raw text/uri-list data that file managers read.
        QVERIFY(Data->data("text/uri-list").contains(QUrl::fromLocalFile(Path).toEncoded()));
        // Ending that drag untaken extracts nothing again.
        QVERIFY(!F.DragEnded(Qt::IgnoreAction));
        // Other items: their own files.
        F.TV1()->setCurrentItem(F.TV1()->topLevelItem(2));
        Row(F, "notes.txt")->setSelected(true);
        // A list row follows the same cycle: no URLs at first, extraction on an untaken end, then
        // its own file offered.
        Data.reset(F.MakeDragData(F.LV1()));
        QVERIFY(!Data->hasUrls());
        QVERIFY(F.DragEnded(Qt::IgnoreAction));
        QTRY_VERIFY_WITH_TIMEOUT(!F.Working(), 60000);
        Data.reset(F.MakeDragData(F.LV1()));
        const QList<QUrl> Notes = Data->urls();
        QCOMPARE(Notes.size(), 1);
        QCOMPARE(Read(Notes[0].toLocalFile()), QByteArray("notes"));
        // Folder rows are never offered to other programs.
        F.TV1()->setCurrentItem(Child(F.TV1()->topLevelItem(2), "Letters"));
        Row(F, "Old")->setSelected(true);
        Data.reset(F.MakeDragData(F.LV1()));
        // A folder row starts no extraction and shows no message.
        QVERIFY(!F.DragEnded(Qt::IgnoreAction));
        QVERIFY(Dialogs.Asked.isEmpty());
    }

    void CheckDiscReadsEverySessionAndTellsTheResult() {
        qbtest::ScriptedDialogs Dialogs;
        TForm4 F(nullptr, Disc->Burner(), State, &Dialogs);
        F.LoadSessions();
        QTRY_VERIFY_WITH_TIMEOUT(!F.Working(), 60000);
        QVERIFY(F.findChild<QToolButton *>("ToolCheck"));
        // A disc another program could have written: no catalogs, every
        // file read through.
        F.CheckDisc();
        QVERIFY(F.Restoring());
        QTRY_VERIFY_WITH_TIMEOUT(!F.Restoring(), 60000);
        QCOMPARE(Dialogs.Asked.size(), 1);
        QCOMPARE(Dialogs.Asked[0].Icon, TMsgIcon::Information);
        QVERIFY2(Dialogs.Asked[0].Text.startsWith(
                     "Every file on the disc was read back without an error.\r\n"),
                 qPrintable(Dialogs.Asked[0].Text));
        QVERIFY2(Dialogs.Asked[0].Text.endsWith(
                     "6 files checked: 0 verified, 6 only readable (no checksum), 0 damaged."),
                 qPrintable(Dialogs.Asked[0].Text));

        // A sector of the photo made unreadable: the box names it, once,
        // in the session that wrote it.
        const TDiscSessions Sessions = ListDiscSessions(Disc->Burner());
        QCOMPARE(int(Sessions.Sessions.size()), 3);
        TIsoImage Image;
        Image.ClearAll();
        QVERIFY(
            Disc->Burner().ImportSessionAt(Image, Sessions.Sessions[1].Start, 2, Image.RootDir()));
        uint32_t Lba = 0;
        for (const TVerifyFile &File : SessionDirectory(Image.RootDir()))
            if (File.Path == "/Photos/beach.jpg") Lba = File.Extents.at(0).Lba;
        // A zero Lba means the path was never found in the session directory.
        QVERIFY(Lba > 0);
        // Lba + 10 lies inside the photo: 70000 bytes span 35 blocks of 2048 bytes.
        Disc->Recorder().applyFaults(Disc->Drive(), {"read-error", std::to_string(Lba + 10)});
        Dialogs.Asked.clear();
        F.CheckDisc();
        QTRY_VERIFY_WITH_TIMEOUT(!F.Restoring(), 60000);
        // The fault is cleared before the checks, because a failing QCOMPARE returns early and
        // would leave the read error in place for the following tests.
        Disc->Recorder().applyFaults(Disc->Drive(), {"clear"});
        QCOMPARE(Dialogs.Asked.size(), 1);
        QCOMPARE(Dialogs.Asked[0].Icon, TMsgIcon::Error);
        // The damaged file is named once, with the session that wrote it (Sessions[1], shown as
        // session 2), although later sessions list it too.
        QVERIFY2(Dialogs.Asked[0].Text.startsWith("1 damaged file(s) on this disc:\r\n"
                                                  "/Photos/beach.jpg (session 2): cannot be "
                                                  "read\r\n"),
                 qPrintable(Dialogs.Asked[0].Text));
    }

    void WithoutADiscTheWindowIsNotShown() {
        qbtest::ScriptedDialogs Dialogs;
        // Without a disc, OpenSessionWindow returns false after a single prompt and shows no
        // window.
        Disc->Recorder().eject(Disc->Recorder().drives().front().name);
        QVERIFY(!OpenSessionWindow(nullptr, Disc->Burner(), State, &Dialogs));
        QCOMPARE(Dialogs.Texts(),
                 QStringList{"Please insert the disc containing your previous sessions"});
        // The disc is loaded back and the unit waited on, so the recorder is left ready for
        // whatever runs next.
        Disc->Recorder().load(Disc->Recorder().drives().front().name);
        Disc->Burner().TestUnitReady(5000);
    }
};

// The generated main() gives this test a sandboxed program folder, settings file and cache.
QB_UI_TEST_MAIN(SessionWindowTest)
#include "SessionWindowTest.moc"
