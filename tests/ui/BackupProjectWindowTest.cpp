// The "Define backup project" window under the offscreen platform: folders
// dragged from its folder view and from outside, files dropped on the
// excluded types, the marks, saving and loading again, painting while busy.
#include "BackupProjectWindow.h"
#include "BackupDrives.h"
#include "MainLogic.h"
#include "RunLog.h"
#include "ScriptedDialogs.h"
#include "ScsiTransport.h"
#include "SettingsStore.h"
#include "TempDir.h"
#include "VirtualRecorder.h"
#include "VrecAspi.h"

#include <QAction>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileSystemModel>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

using namespace qb;

namespace {

// "level:text [x]" per item ("[ ]" unticked, nothing for the root).
QStringList Dump(QTreeWidget *Tree) {
    // Walks each top-level item depth first and records a parent before its children, so the list
    // keeps the tree's child order. For example, the root gives "0:QuarnelBurn" and a ticked
    // folder two levels down gives "2:Letters [x]". A partially checked item is written as "[ ]".
    QStringList Out;
    // The lambda is held in a std::function so that it can call itself through the captured
    // reference.
    std::function<void(QTreeWidgetItem *, int)> Walk = [&](QTreeWidgetItem *I, int Level) {
        QString Line = QStringLiteral("%1:%2").arg(Level).arg(I->text(0));
        if (Level > 0) Line += I->checkState(0) == Qt::Checked ? " [x]" : " [ ]";
        Out << Line;
        for (int C = 0; C < I->childCount(); ++C)
            Walk(I->child(C), Level + 1);
    };
    for (int T = 0; T < Tree->topLevelItemCount(); ++T)
        Walk(Tree->topLevelItem(T), 0);
    return Out;
}

QTreeWidgetItem *Find(QTreeWidget *Tree, const QString &Text) {
    // The search covers every level of the tree. When several items have the same text, the first
    // match is returned. When none matches, null is returned, so tests can check that an item was
    // removed with !Find.
    const auto Items = Tree->findItems(Text, Qt::MatchExactly | Qt::MatchRecursive);
    return Items.isEmpty() ? nullptr : Items.first();
}

// Sends a whole drag (enter, move, drop) to Target; true when it was taken.
bool Drop(QWidget *Target, const QMimeData *Mime) {
    // All three events use the centre of the target. If the enter event is refused, no move or
    // drop is sent, as in a real drag.
    const QPoint At = Target->rect().center();
    QDragEnterEvent Enter(At, Qt::CopyAction, Mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &Enter);
    if (!Enter.isAccepted()) return false;
    QDragMoveEvent Move(At, Qt::CopyAction, Mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &Move);
    QDropEvent Dropped(QPointF(At), Qt::CopyAction, Mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &Dropped);
    // The result only tells whether the drop was accepted. The folder walk may still be running
    // afterwards, so callers also wait until Busy() is false.
    QCoreApplication::processEvents(); // the queued add
    return Dropped.isAccepted();
}

QMimeData *Urls(const QStringList &Paths) {
    // The QMimeData is returned on the heap, and the caller owns it; the tests wrap it in a
    // unique_ptr.
    auto *M = new QMimeData;
    QList<QUrl> L;
    // fromLocalFile gives each path a file-scheme URL, as a file manager's drag would.
    for (const QString &P : Paths)
        L << QUrl::fromLocalFile(P);
    M->setUrls(L);
    return M;
}

} // namespace

class BackupProjectWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void DragASubfolderTickSaveAndReload();
    void FoldersAndFilesFromOutsideGoWhereTheyBelong();
    void KeepsPaintingWhileFoldersAreAdded();
    void TheRootIsNotToBeHandled();

private:
    std::unique_ptr<TForm5> NewWindow() {
        // Every window shares the fixture's Drives and the single Dialogs object, so the paths
        // scripted in Dialogs answer whichever window asks next.
        auto W = std::make_unique<TForm5>(*Drives, &Dialogs);
        W->Editor().HomeFolder = Home;
        W->Editor().ProgramFolder = Program;
        W->Prepare(QStringLiteral("QuarnelBurn"));
        // The window is shown so that qWaitForWindowExposed can succeed and the visibility checks
        // mean something.
        W->show();
        return W;
    }
    // Turns a path relative to the per-test home folder into an absolute one; the tree shows top
    // folders by this absolute text.
    QString H(const QString &Rel) const { return Home + "/" + Rel; }

    QTemporaryDir Sandbox;
    std::unique_ptr<qbtest::TempDir> Tmp;
    std::shared_ptr<vrec::VirtualRecorder> Rec;
    // Dialogs serves the project windows and is reset before each test. MainDialogs belongs to the
    // main logic, so the two sets of answers never mix.
    qbtest::ScriptedDialogs Dialogs, MainDialogs;
    std::unique_ptr<TSettingsStore> Settings;
    TRunLog Log;
    // The main window's logic: its drives are the project window's.
    std::unique_ptr<TMainLogic> Main;
    // Built from Main only after its drive scan has finished, and destroyed before Main.
    std::unique_ptr<TMainDrives> Drives;
    QString Home, Program, Device;
};

void BackupProjectWindowTest::initTestCase() {
    // The environment points home and settings into the sandbox before any object that reads them
    // is created.
    qputenv("QUARNELBURN_HOME", (Sandbox.path() + "/home").toLocal8Bit());
    qputenv("QUARNELBURN_SETTINGS", (Sandbox.path() + "/settings.ini").toLocal8Bit());
    Rec = std::make_shared<vrec::VirtualRecorder>((Sandbox.path() + "/vdrive").toStdString());
    // The virtual recorder becomes the transport before the main logic starts, so the drive scan
    // finds its device.
    UseTransport(std::make_shared<vrec::TVrecAspi>(Rec), kLibraryLayerName);
    Settings = std::make_unique<TSettingsStore>(Sandbox.path() + "/main.ini");
    Main = std::make_unique<TMainLogic>(MainDialogs, *Settings, Log, Sandbox.path() + "/home/");
    // Replaces the SCSI start-up with a query of host adapter 0 followed by a device scan, and
    // reports success.
    Main->Hooks.InitializeScsi = [](TNCDBurner &B) {
        B.GetHostAdapterInfo(0);
        B.ScanDevices();
        return true;
    };
    Main->FormCreate();
    Main->FormActivate();
    // The drive list only exists once the main logic has stopped working, so the test waits up to
    // 60 s for that.
    QTRY_VERIFY_WITH_TIMEOUT(!Main->Working(), 60000);
    QVERIFY(!Main->View.Drives.isEmpty());
    // This device text is what a saved project ends with and what a reloaded window's drive box
    // must show.
    Device = Main->View.DriveText;
    Drives = std::make_unique<TMainDrives>(*Main);
}

void BackupProjectWindowTest::cleanupTestCase() {
    // Teardown runs in the reverse order of construction: Drives before the Main it was built
    // from, and the transport last.
    Drives.reset();
    Main.reset();
    UseTransport(nullptr, "");
}

void BackupProjectWindowTest::init() {
    // Each test gets a new tree. The sizes (1000, 2000, 4000, 8000, 16000, 32000) are distinct, so
    // every BackupBytes total below points to exactly one set of files.
    Tmp = std::make_unique<qbtest::TempDir>();
    Home = QString::fromStdString(Tmp->MakeDir("home"));
    // The trailing slash lets file names be appended directly, as in Program + "Office.bpj".
    Program = QString::fromStdString(Tmp->MakeDir("program")) + "/";
    Tmp->WritePattern("home/Data/top.txt", 1000);
    Tmp->WritePattern("home/Data/Letters/a.txt", 2000);
    Tmp->WritePattern("home/Data/Letters/2003/b.txt", 4000);
    Tmp->WritePattern("home/Data/Letters2/c.txt", 8000);
    Tmp->WritePattern("home/Data/Old/d.txt", 16000);
    Tmp->WritePattern("home/Data/Old/Keep/e.txt", 32000);
    Tmp->Write("home/Data/x.tmp", "x");
    Tmp->Write("home/Data/README", "r");
    // Clears the scripted paths and the recorded texts left over from the previous test.
    Dialogs = qbtest::ScriptedDialogs();
}

void BackupProjectWindowTest::cleanup() {
    Tmp.reset();
}

void BackupProjectWindowTest::DragASubfolderTickSaveAndReload() {
    auto W = NewWindow();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
    auto *TV1 = W->findChild<QTreeWidget *>("TV1");
    auto *ST1 = W->findChild<QTreeView *>("ST1");
    auto *SB1 = W->findChild<QStatusBar *>("SB1");
    QVERIFY(TV1 && ST1 && SB1);
    QCOMPARE(Dump(TV1), QStringList{"0:QuarnelBurn"});
    QCOMPARE(SB1->currentMessage(), QStringLiteral("Backup size"));

    // The folder view's own drag of Data/Letters.
    auto *Folders = qobject_cast<QFileSystemModel *>(ST1->model());
    QVERIFY(Folders);
    std::unique_ptr<QMimeData> Mime(Folders->mimeData({Folders->index(H("Data/Letters"))}));
    QVERIFY(Drop(TV1->viewport(), Mime.get()));
    // Both conditions are awaited, because the tree only grows once the queued add has run.
    QTRY_VERIFY(!W->Editor().Busy() && TV1->topLevelItem(0)->childCount() == 1);
    // Only the dragged Letters and its subfolder 2003 are ticked. Data and the sibling folders
    // Old, Keep and Letters2 appear unticked.
    QCOMPARE(Dump(TV1),
             QStringList({"0:QuarnelBurn", "1:" + H("Data") + " [ ]", "2:Old [ ]", "3:Keep [ ]",
                          "2:Letters2 [ ]", "2:Letters [x]", "3:2003 [x]"}));
    QVERIFY(TV1->topLevelItem(0)->isExpanded());
    QVERIFY(SB1->currentMessage().startsWith("Media size "));
    // 6000 = a.txt (2000) + 2003/b.txt (4000). top.txt is not counted because Data itself is
    // unticked.
    QCOMPARE(W->Editor().BackupBytes(), int64_t{6000});

    // Ticking Keep selects it.
    Find(TV1, "Keep")->setCheckState(0, Qt::Checked);
    QTRY_VERIFY(!W->Editor().Busy());
    // 38000 = 6000 + e.txt (32000). d.txt (16000) stays out because Old remains unticked.
    QCOMPARE(W->Editor().BackupBytes(), int64_t{38000});
    // Typed types are taken once typing pauses.
    W->findChild<QPlainTextEdit *>("MemExcluded")->setPlainText(".bak\n.tmp\n");
    // QTRY is used because the text is only taken over after a pause. The trailing newline does
    // not produce an empty entry.
    QTRY_COMPARE(W->Editor().ExcludedTypes(), QStringList({".bak", ".tmp"}));
    QTRY_VERIFY(!W->Editor().Busy());

    // This scripted path answers the save dialog that OK opens.
    Dialogs.Paths = {Program + "Office.bpj"};
    W->ActOk->trigger();
    QCOMPARE(W->result(), int(QDialog::Accepted));
    QVERIFY(!W->isVisible());
    const std::string Saved = qbtest::ReadFile((Program + "Office.bpj").toStdString());
    // Expected layout: the root first, then each folder indented one tab per level, ",N" after
    // each unticked folder, CRLF line ends, and the device text last.
    QCOMPARE(QString::fromStdString(Saved),
             "QuarnelBurn\r\n\t" + H("Data") +
                 ",N\r\n\t\tOld,N\r\n\t\t\tKeep\r\n\t\tLetters2,N\r\n\t\tLetters\r\n"
                 "\t\t\t2003\r\n" +
                 Device + "\r\n");
    QCOMPARE(qbtest::ReadFile((Program + "Office.exc").toStdString()),
             std::string(".bak\r\n.tmp\r\n"));
    QCOMPARE(qbtest::ReadFile((Program + "Office.ctr").toStdString()), std::string("1\r\n"));

    // Reloaded in a fresh window: the same tree and marks, saved unchanged
    // byte for byte.
    const QStringList Before = Dump(TV1);
    auto W2 = NewWindow();
    auto *TV2 = W2->findChild<QTreeWidget *>("TV1");
    Dialogs.Paths = {Program + "Office.bpj"};
    W2->ActLoad->trigger();
    QTRY_VERIFY(!W2->Editor().Busy());
    QCOMPARE(Dump(TV2), Before);
    QCOMPARE(W2->findChild<QPlainTextEdit *>("MemExcluded")->toPlainText(),
             QStringLiteral(".bak\n.tmp\n"));
    QCOMPARE(W2->findChild<QComboBox *>("CBDrives")->currentText(), Device);
    Dialogs.Paths = {Program + "Again.bpj"};
    W2->ActOk->trigger();
    // The second save must match the first one byte for byte.
    QCOMPARE(qbtest::ReadFile((Program + "Again.bpj").toStdString()), Saved);
    QCOMPARE(qbtest::ReadFile((Program + "Again.exc").toStdString()),
             std::string(".bak\r\n.tmp\r\n"));
    // Every dialog the windows opened had a scripted answer.
    QCOMPARE(Dialogs.Unscripted, 0);
}

void BackupProjectWindowTest::FoldersAndFilesFromOutsideGoWhereTheyBelong() {
    auto W = NewWindow();
    auto *TV1 = W->findChild<QTreeWidget *>("TV1");
    auto *Memo = W->findChild<QPlainTextEdit *>("MemExcluded");
    // A file manager's drag of a folder onto the tree, of files onto the types.
    std::unique_ptr<QMimeData> Folder(Urls({H("Data/Old")}));
    std::unique_ptr<QMimeData> Files(Urls({H("Data/x.tmp"), H("Data/README"), H("Data/top.txt")}));
    // Each kind of drag is refused by the wrong target: a folder on the excluded types, files on
    // the tree.
    QVERIFY(!Drop(Memo->viewport(), Folder.get()));
    QVERIFY(!Drop(TV1->viewport(), Files.get()));
    // A folder dropped from outside is ticked together with its subfolder. Its sibling Letters
    // also appears, unticked.
    QVERIFY(Drop(TV1->viewport(), Folder.get()));
    QTRY_VERIFY(!W->Editor().Busy() && Find(TV1, "Keep"));
    QCOMPARE(Find(TV1, "Old")->checkState(0), Qt::Checked);
    QCOMPARE(Find(TV1, "Keep")->checkState(0), Qt::Checked);
    QCOMPARE(Find(TV1, "Letters")->checkState(0), Qt::Unchecked);
    QVERIFY(Drop(Memo->viewport(), Files.get()));
    // Three files give only two types: README adds nothing, and .tmp and .txt each appear once.
    QTRY_COMPARE(Memo->toPlainText(), QStringLiteral(".tmp\n.txt\n"));
    QCOMPARE(W->Editor().ExcludedTypes(), QStringList({".tmp", ".txt"}));
    // A URL that is no local file is no folder to back up.
    auto *Remote = new QMimeData;
    Remote->setUrls({QUrl("https://example.org/Data/")});
    // Ownership is taken before the check, so the data is freed even if QVERIFY returns early.
    std::unique_ptr<QMimeData> Owned(Remote);
    QVERIFY(!Drop(TV1->viewport(), Remote));
}

void BackupProjectWindowTest::KeepsPaintingWhileFoldersAreAdded() {
    // Forty folders with a 10-byte file each: BackupBytes must reach 400 once the walk is done.
    for (int I = 0; I < 40; ++I)
        Tmp->WritePattern(QStringLiteral("home/Many/F%1/f.txt").arg(I).toStdString(), 10);
    auto W = NewWindow();
    QVERIFY(QTest::qWaitForWindowExposed(W.get()));
    auto *TV1 = W->findChild<QTreeWidget *>("TV1");
    auto *Panel = W->findChild<QWidget *>("PanProgress");
    // The walk runs on the editor's job thread: the call returns at once,
    // with the panel shown, the tree refusing input and the tree unchanged,
    // and the window's own loop turns until the walk and the sum have ended.
    W->Editor().AddFolders({H("Many")});
    QVERIFY(W->Editor().Busy());
    QVERIFY(Panel->isVisible());
    QVERIFY(!TV1->isEnabled());
    // Straight after the call the tree still lacks the new folder, which shows the walk has not
    // yet run on this thread.
    QVERIFY(!Find(TV1, H("Many")));
    QTRY_VERIFY_WITH_TIMEOUT(!W->Editor().Busy(), 60000);
    QVERIFY(!Panel->isVisible());
    QVERIFY(TV1->isEnabled());
    QCOMPARE(Find(TV1, H("Many"))->childCount(), 40);
    QCOMPARE(W->Editor().BackupBytes(), int64_t{400});
}

void BackupProjectWindowTest::TheRootIsNotToBeHandled() {
    auto W = NewWindow();
    auto *TV1 = W->findChild<QTreeWidget *>("TV1");
    W->Editor().AddFolders({H("Data")});
    QTRY_VERIFY(!W->Editor().Busy());
    TV1->setCurrentItem(TV1->topLevelItem(0));
    // Each of the three actions on the root records one message, in order, and changes nothing.
    W->Deselectnode1->trigger();
    W->Selectnode1->trigger();
    W->Removenode1->trigger();
    QCOMPARE(Dialogs.Texts(), QStringList({"Unhand my root you cad!", "Unhand my root you cad!",
                                           "Unhand my root you cad"}));
    TV1->setCurrentItem(Find(TV1, "Old"));
    W->Removenode1->trigger();
    // Removing Old also removes its subfolder Keep.
    QVERIFY(!Find(TV1, "Old"));
    QVERIFY(!Find(TV1, "Keep"));
    QTRY_VERIFY(!W->Editor().Busy());
    W->ActInvert->trigger();
    QTRY_VERIFY(!W->Editor().Busy());
    QCOMPARE(Find(TV1, H("Data"))->checkState(0), Qt::Unchecked);
    QCOMPARE(Find(TV1, "Letters")->checkState(0), Qt::Unchecked);
    // After Invert, the tree holds no ticked files, so the total is zero.
    QCOMPARE(W->Editor().BackupBytes(), int64_t{0});
}

QTEST_MAIN(BackupProjectWindowTest)
#include "BackupProjectWindowTest.moc"
