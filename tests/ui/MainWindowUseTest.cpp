// The main window as a person uses it, offscreen, without a recorder:
// editing the project as in a file manager (the keys F2, Delete, Ctrl+V,
// Ctrl+A, a second click, drops onto the node under the pointer, the right
// click that selects before its menu opens, Preferences leaving the root's
// typed name alone), the drive list while the first start's documents show,
// and a Help menu without a forum that does not exist.
#include "AboutInfo.h"
#include "MainWindow.h"
#include "PreferencesWindow.h"
#include "ProjectViews.h"
#include "ScriptedDialogs.h"
#include "ShellViews.h"
#include "UiTestMain.h"
#include "WindowWiring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QtTest>

#include <sys/stat.h>

using namespace qb;

class MainWindowUseTest : public QObject {
    Q_OBJECT

    QTemporaryDir Sandbox;
    std::unique_ptr<qbtest::ScriptedDialogs> Dialogs;
    std::unique_ptr<TSettingsStore> Settings;
    std::unique_ptr<TRunLog> Log;
    std::unique_ptr<TMainLogic> Logic;
    std::unique_ptr<TForm1> Window;
    TProjectTreeView *TV1 = nullptr;
    TProjectListView *LV1 = nullptr;
    int Run = 0;

    QString Files(const QString &Rel) const { return Sandbox.path() + "/files/" + Rel; }
    void Write(const QString &Rel) {
        QDir().mkpath(QFileInfo(Files(Rel)).absolutePath());
        QFile F(Files(Rel));
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write("data");
    }
    TProjectNode *Root() const { return Logic->Project.Root(); }
    TProjectNode *Child(TProjectNode *Parent, const QString &Caption) const {
        for (const auto &C : Parent->Children())
            if (C->Caption == Caption) return C.get();
        return nullptr;
    }
    QModelIndex IndexOf(TProjectNode *N) const {
        auto *Proxy = qobject_cast<QAbstractProxyModel *>(TV1->model());
        return Proxy->mapFromSource(Logic->Project.IndexOf(N));
    }
    // The root holding the folders A and B (each with a file) and a file.
    void TwoFolders() {
        Write("A/a.txt");
        Write("B/b.txt");
        Write("top.txt");
        Logic->DropOnProject(TDropSource::ShellList, {{Files("A"), true, QString()},
                                                      {Files("B"), true, QString()},
                                                      {Files("top.txt"), false, QString()}});
        QTRY_VERIFY(!Logic->Working());
        QVERIFY(Child(Root(), "A") && Child(Root(), "B"));
        TV1->expand(IndexOf(Root()));
    }
    // What the file list would carry in a drag of these paths.
    static std::unique_ptr<QMimeData> Dragged(const QStringList &Paths) {
        auto Data = std::make_unique<QMimeData>();
        QList<QUrl> Urls;
        for (const QString &P : Paths)
            Urls << QUrl::fromLocalFile(P);
        Data->setUrls(Urls);
        return Data;
    }
    static void DropAt(QAbstractItemView *View, const QPoint &At, const QMimeData *Data) {
        QDragEnterEvent Enter(At, Qt::CopyAction, Data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(View->viewport(), &Enter);
        QVERIFY(Enter.isAccepted());
        QDragMoveEvent Move(At, Qt::CopyAction, Data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(View->viewport(), &Move);
        QDropEvent Drop(QPointF(At), Qt::CopyAction, Data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(View->viewport(), &Drop);
        QVERIFY(Drop.isAccepted());
    }

private slots:
    void init() {
        QVERIFY(Sandbox.isValid());
        ++Run;
        Dialogs = std::make_unique<qbtest::ScriptedDialogs>();
        Settings = std::make_unique<TSettingsStore>(Sandbox.path() + QString("/s%1.ini").arg(Run));
        Log = std::make_unique<TRunLog>();
        Logic = std::make_unique<TMainLogic>(*Dialogs, *Settings, *Log, Sandbox.path() + "/home/");
        // No recorder: the project is all these tests need.
        Logic->Hooks.InitializeScsi = [](TNCDBurner &) { return true; };
        Window = std::make_unique<TForm1>(*Logic);
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        QTRY_VERIFY(!Logic->State.FirstActivation && !Logic->Working());
        TV1 = Window->findChild<TProjectTreeView *>("TV1");
        LV1 = Window->findChild<TProjectListView *>("LV1");
        QVERIFY(TV1 && LV1);
        Dialogs->Asked.clear();
    }

    void cleanup() {
        Window.reset();
        Logic.reset();
        QDir(Sandbox.path() + "/files").removeRecursively();
    }

    void f2AndASecondClickRenameAFolderMadeInTheProject() {
        TwoFolders();
        TV1->setFocus();
        auto *Pop = Window->findChild<QMenu *>("PopTV");
        Pop->actions().at(1)->trigger(); // &Create folder
        TProjectNode *Made = Child(Root(), "NewFolder1");
        QVERIFY(Made);
        QCOMPARE(TV1->currentIndex(), IndexOf(Made));
        QTest::keyClick(TV1, Qt::Key_F2);
        QLineEdit *Editor = nullptr;
        QTRY_VERIFY((Editor = TV1->viewport()->findChild<QLineEdit *>()) && Editor->isVisible());
        // Delete while naming deletes text, not the folder.
        Editor->setCursorPosition(0);
        QTest::keyClick(Editor, Qt::Key_Delete);
        QCOMPARE(Editor->text(), QString("ewFolder1"));
        QVERIFY(Child(Root(), "NewFolder1"));
        Editor->selectAll();
        QTest::keyClicks(Editor, "Photos");
        QTest::keyClick(Editor, Qt::Key_Return);
        // The delegate commits from the event loop.
        QTRY_COMPARE(Made->Caption, QString("Photos"));
        // The list of the root shows the new name among its folders.
        TV1->setCurrentIndex(IndexOf(Root()));
        Logic->TV1Click(Root());
        QStringList Rows;
        for (int R = 0; R < LV1->model()->rowCount(); ++R)
            Rows << LV1->model()->index(R, 0).data().toString();
        QCOMPARE(Rows, QStringList({"A", "B", "Photos", "top.txt"}));

        // A second click on the selected folder edits it too.
        TV1->setCurrentIndex(IndexOf(Made));
        const QPoint At = TV1->visualRect(IndexOf(Made)).center();
        QTest::mouseClick(TV1->viewport(), Qt::LeftButton, {}, At);
        QTRY_VERIFY((Editor = TV1->viewport()->findChild<QLineEdit *>()) && Editor->isVisible());
        Editor->setText("Holiday");
        QTest::keyClick(Editor, Qt::Key_Return);
        QTRY_COMPARE(Made->Caption, QString("Holiday"));

        // A folder added from the disk keeps its folder's name.
        TV1->setCurrentIndex(IndexOf(Child(Root(), "A")));
        QTest::keyClick(TV1, Qt::Key_F2);
        QCoreApplication::processEvents();
        const auto *Open = TV1->viewport()->findChild<QLineEdit *>();
        QVERIFY(!Open || !Open->isVisible());
        QVERIFY(Child(Root(), "A"));
    }

    void deleteTakesOutTheSelectedFolderOrTheSelectedRows() {
        TwoFolders();
        // The root was clicked last; the user moved to B with the keyboard.
        Logic->TV1Click(Root());
        TV1->setFocus();
        TV1->setCurrentIndex(IndexOf(Child(Root(), "B")));
        QTest::keyClick(TV1, Qt::Key_Delete);
        QTRY_VERIFY(!Logic->Working());
        QVERIFY(!Child(Root(), "B"));
        QVERIFY(Child(Root(), "A"));
        QCOMPARE(Logic->State.FileCount, 2);
        // The root stays.
        TV1->setCurrentIndex(IndexOf(Root()));
        QTest::keyClick(TV1, Qt::Key_Delete);
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Dialogs->Texts(), QStringList{"You may not delete the CD root"});

        // In the list: the selected file row goes, then everything.
        Write("c.txt");
        Logic->DropOnProject(TDropSource::ShellList, {{Files("c.txt"), false, QString()}});
        QTRY_VERIFY(!Logic->Working());
        Logic->TV1Click(Root());
        QCOMPARE(LV1->model()->rowCount(), 3); // A, top.txt, c.txt
        LV1->setFocus();
        LV1->setCurrentIndex(LV1->model()->index(1, 0));
        QTest::keyClick(LV1, Qt::Key_Delete);
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Root()->Data.FilePaths(), QStringList{Files("c.txt")});
        QCOMPARE(Root()->Data.Marks(), QStringList{"Y"});
        QCOMPARE(Logic->State.FileCount, 2);
        QTest::keyClick(LV1, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(LV1->selectionModel()->selectedRows().size(), 2);
        QTest::keyClick(LV1, Qt::Key_Delete);
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Root()->ChildCount(), 0);
        QVERIFY(Root()->Data.FilePaths().isEmpty());
        QCOMPARE(Logic->State.FileCount, 0);
        QCOMPARE(Window->findChild<QLabel *>("LabSelSize")->text(),
                 QString("Selected size: 0.0 Mb."));
    }

    void ctrlVPastesTheFileListsSelectionIntoTheSelectedNode() {
        TwoFolders();
        Write("more/one.txt");
        Write("more/two.txt");
        Window->ShowFolder(Files("more"));
        QAbstractItemView *SL1 = Window->ShellList()->View();
        QTRY_COMPARE(SL1->model()->rowCount(SL1->rootIndex()), 2);
        SL1->selectAll();
        Logic->TV1Click(Root());
        TV1->setFocus();
        TV1->setCurrentIndex(IndexOf(Child(Root(), "A")));
        QTest::keyClick(TV1, Qt::Key_V, Qt::ControlModifier);
        QTRY_VERIFY(!Logic->Working());
        QStringList InA = Child(Root(), "A")->Data.FilePaths();
        InA.sort();
        QCOMPARE(InA,
                 QStringList({Files("A/a.txt"), Files("more/one.txt"), Files("more/two.txt")}));
        QCOMPARE(Root()->Data.FilePaths(), QStringList{Files("top.txt")});
    }

    void aDropGoesToTheNodeUnderThePointer() {
        TwoFolders();
        Write("drop/x.txt");
        // A is selected; the drop lands on B.
        TV1->setCurrentIndex(IndexOf(Child(Root(), "A")));
        Logic->TV1Click(Child(Root(), "A"));
        const auto Data = Dragged({Files("drop/x.txt")});
        DropAt(TV1, TV1->visualRect(IndexOf(Child(Root(), "B"))).center(), Data.get());
        QTRY_COMPARE(Child(Root(), "B")->Data.FilePaths(),
                     QStringList({Files("B/b.txt"), Files("drop/x.txt")}));
        QCOMPARE(Child(Root(), "A")->Data.FilePaths(), QStringList{Files("A/a.txt")});
        QCOMPARE(Logic->CurrentNode(), Child(Root(), "B"));

        // On the list: onto the folder row A of the root's list.
        Logic->TV1Click(Root());
        Write("drop/y.txt");
        const auto More = Dragged({Files("drop/y.txt")});
        DropAt(LV1, LV1->visualRect(LV1->model()->index(0, 0)).center(), More.get());
        QTRY_COMPARE(Child(Root(), "A")->Data.FilePaths(),
                     QStringList({Files("A/a.txt"), Files("drop/y.txt")}));
        // Below the last row of the list: the folder the list shows.
        Logic->TV1Click(Child(Root(), "B"));
        Write("drop/z.txt");
        const auto Last = Dragged({Files("drop/z.txt")});
        DropAt(LV1, QPoint(5, LV1->viewport()->height() - 3), Last.get());
        QTRY_COMPARE(Child(Root(), "B")->Data.FilePaths().size(), 3);
        QCOMPARE(Child(Root(), "B")->Data.FilePaths().last(), Files("drop/z.txt"));
    }

    void aPipeDroppedIsLeftOut() {
        QDir().mkpath(Files(""));
        QVERIFY(::mkfifo(QFile::encodeName(Files("pipe")).constData(), 0600) == 0);
        Write("real.txt");
        Logic->DropOnNode(
            Root(), TDropSource::ShellList,
            {{Files("pipe"), false, QString()}, {Files("real.txt"), false, QString()}});
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Root()->Data.FilePaths(), QStringList{Files("real.txt")});
        // Left out of the disc with its reason, as the burn's end tells it.
        Logic->Burner1.ClearAll();
        QVERIFY(Logic->StartJob(QStringLiteral("Build"), Logic->BuildImage()));
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Logic->LeftOutLines(), QStringList{Files("pipe") + ": it is a pipe, not a file"});
    }

    void aRightClickSelectsTheNodeBeforeItsMenuOpens() {
        TwoFolders();
        TV1->setCurrentIndex(IndexOf(Child(Root(), "A")));
        Logic->TV1Click(Child(Root(), "A"));
        auto *Pop = Window->findChild<QMenu *>("PopTV");
        QModelIndex WhenShown;
        connect(Pop, &QMenu::aboutToShow, this, [&] { WhenShown = TV1->currentIndex(); });
        emit TV1->customContextMenuRequested(TV1->visualRect(IndexOf(Child(Root(), "B"))).center());
        QTRY_VERIFY(Pop->isVisible());
        QCOMPARE(WhenShown, IndexOf(Child(Root(), "B")));
        QCOMPARE(Logic->CurrentNode(), Child(Root(), "B"));
        Pop->close();
        Pop->actions().at(0)->trigger(); // &Delete selected folder
        QVERIFY(!Child(Root(), "B"));
        QVERIFY(Child(Root(), "A"));
    }

    void preferencesOkKeepsTheNameTypedForTheRoot() {
        QVERIFY(Logic->Project.setData(Logic->Project.IndexOf(Root()), "Holiday 2024"));
        TForm2 *P = Window->PreferencesWindow();
        QTimer::singleShot(0, [&] {
            P->findChild<QCheckBox *>("CBEject")->setChecked(false);
            P->ActOk->trigger();
        });
        Window->Action("ActPref")->trigger();
        QVERIFY(!Logic->Prefs.CBEject);
        QCOMPARE(Root()->Caption, QString("Holiday 2024"));
        // A new volume label is taken.
        QTimer::singleShot(0, [&] {
            P->findChild<QLineEdit *>("EdVol")->setText("Summer");
            P->ActOk->trigger();
        });
        Window->Action("ActPref")->trigger();
        QCOMPARE(Root()->Caption, QString("Summer"));
    }

    // The first start's documents come before the recorders are looked for:
    // meanwhile the drive list and the disc's label say so.
    void theDriveListSaysItIsLookingWhileTheFirstStartsDocumentsShow() {
        Window.reset();
        Logic.reset();
        qbtest::ScriptedDialogs D;
        TSettingsStore Fresh(Sandbox.path() + "/fresh.ini");
        TRunLog FreshLog;
        TMainLogic L(D, Fresh, FreshLog, Sandbox.path() + "/home/");
        L.Hooks.InitializeScsi = [](TNCDBurner &) { return true; };
        TForm1 W(L);
        auto *Drives = W.findChild<QComboBox *>("CBDrives");
        auto *Info = W.findChild<QLabel *>("LabInfo");
        QStringList Seen;
        L.RegisterActionHandler("ActReadme", [&] {
            Seen << QString::number(Drives->currentIndex()) << Drives->placeholderText()
                 << Info->text();
        });
        W.show();
        QTRY_VERIFY(!L.State.FirstActivation && !L.Working());
        const QString Looking = QString::fromUtf8("Looking for drives\u2026");
        QCOMPARE(Seen, QStringList({"-1", Looking, Looking}));
        // None found: the list says that instead.
        QCOMPARE(Drives->currentIndex(), -1);
        QCOMPARE(Drives->placeholderText(), QString("No recorder found"));
        QVERIFY(Info->text() != Looking);
    }

    // The folder tree opens at the home folder, selected and in view.
    void theFolderTreeOpensAtHome() {
        TShellTree *ST1 = Window->ShellTree();
        QTRY_COMPARE(ST1->CurrentFolder(), QDir::homePath());
        QTRY_VERIFY(ST1->viewport()->rect().intersects(ST1->visualRect(ST1->currentIndex())));
        QCOMPARE(Window->ShellList()->Folder(), QDir::homePath());
    }

    // The program has no forum on the web: the Help menu offers none.
    void theHelpMenuOffersNoForumThatDoesNotExist() {
        TWindowWiring Wiring(*Window, *Logic, *Dialogs);
        QAction *Forum = nullptr;
        for (QAction *A : Window->findChildren<QAction *>())
            if (A->text() == "&Forum") Forum = A;
        QVERIFY(Forum);
        QCOMPARE(Forum->isVisible(), !WebAddresses.Forum.isEmpty());
    }
};

QB_UI_TEST_MAIN(MainWindowUseTest)
#include "MainWindowUseTest.moc"
