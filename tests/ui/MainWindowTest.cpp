// The main window, Preferences and Device capabilities under the offscreen
// platform, on the virtual recorder reached through ./libwnaspi32.so (the
// test runs in the folder of the programs, as `make run` does).
#include "MainWindow.h"
#include "DeviceCapsWindow.h"
#include "Icons.h"
#include "MainActions.h"
#include "PreferencesWindow.h"
#include "ProjectViews.h"
#include "ScreenFit.h"
#include "ScriptedDialogs.h"
#include "ShellViews.h"
#include "TaskWait.h"
#include "UiTestMain.h"
#include "VirtualRecorder.h"
#include "WindowWiring.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace qb;

class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir Sandbox;
    std::unique_ptr<vrec::VirtualRecorder> Rec;
    std::unique_ptr<qbtest::ScriptedDialogs> Dialogs;
    std::unique_ptr<TSettingsStore> Settings;
    std::unique_ptr<TRunLog> Log;
    std::unique_ptr<TMainLogic> Logic;
    std::unique_ptr<TForm1> Window;
    int Run = 0;

    QString Files(const QString &Rel) const { return Sandbox.path() + "/files/" + Rel; }
    void Write(const QString &Rel, qint64 Size) {
        const QString P = Files(Rel);
        QDir().mkpath(QFileInfo(P).absolutePath());
        QFile F(P);
        QVERIFY(F.open(QIODevice::WriteOnly));
        QByteArray Chunk(64 * 1024, 'q');
        for (qint64 Done = 0; Done < Size; Done += Chunk.size())
            F.write(Chunk.left(static_cast<int>(std::min<qint64>(Chunk.size(), Size - Done))));
    }
    // W is drawn whole: inside the window and not clipped by its parents.
    static bool Whole(QWidget *W) {
        return W->isVisible() && W->visibleRegion().boundingRect().size() == W->size();
    }
    template <class T> T *Child(const char *Name) {
        T *W = Window->findChild<T *>(QLatin1String(Name));
        if (!W) qWarning("no %s", Name);
        return W;
    }
    // The shell list showing Folder, with its entries read.
    QAbstractItemView *ListOf(const QString &Folder, int Entries) {
        Window->ShowFolder(Folder);
        QAbstractItemView *V = Window->ShellList()->View();
        const bool Read =
            QTest::qWaitFor([&] { return V->model()->rowCount(V->rootIndex()) == Entries; }, 5000);
        if (!Read) qWarning("the list of %s was not read", qPrintable(Folder));
        return V;
    }

    // A burn at the drive's real pace (4x), a few seconds long, writing.
    void StartSlowBurn(int Megabytes = 6) {
        Write("slow/data.bin", Megabytes * 1024 * 1024);
        Logic->DropOnProject(TDropSource::ShellList, {{Files("slow"), true, QString()}});
        QTRY_VERIFY(!Logic->Working());
        Logic->View.SpeedIndex = static_cast<int>(Logic->View.Speeds.indexOf("4x"));
        Rec->setTimeScale(1.0);
        Window->Action("ActBurn")->trigger();
        QTRY_VERIFY(Logic->Burner1.BytesWritten.load() > 0);
        // The burn's job hands over to the writing (Cancel enabled) just
        // after the drive took its first blocks.
        QTRY_VERIFY(!Logic->Working());
    }
    // The drive takes no more writes (it answers them busy) and works at
    // test speed from now on: a stop then finds what was written before.
    void HoldTheWrites() {
        vrec::FaultPlan F;
        F.writeBusy = 1000000;
        Rec->setFaults("0", F);
        QTRY_VERIFY(Rec->faults("0").firedWriteBusy > 0);
        Rec->setTimeScale(0.001);
    }

private slots:
    void initTestCase() {
        QVERIFY(Sandbox.isValid());
        qputenv("QUARNELBURN_HOME", (Sandbox.path() + "/home").toLocal8Bit());
        qputenv("QUARNELBURN_VDRIVE", (Sandbox.path() + "/vdrive").toLocal8Bit());
        QVERIFY2(QFile::exists("libwnaspi32.so"), "run from the folder of the programs");
        Rec = std::make_unique<vrec::VirtualRecorder>((Sandbox.path() + "/vdrive").toStdString());
    }

    void init() {
        Rec->reset();
        Rec->setTimeScale(0.001);
        ++Run;
        Dialogs = std::make_unique<qbtest::ScriptedDialogs>();
        Settings = std::make_unique<TSettingsStore>(Sandbox.path() + QString("/s%1.ini").arg(Run));
        Log = std::make_unique<TRunLog>();
        const QString Home = Sandbox.path() + "/home/";
        Log->Open(Home + "logs");
        Logic = std::make_unique<TMainLogic>(*Dialogs, *Settings, *Log, Home);
        Logic->ReadyPauseMs = 5;
        Logic->CompletionPauseMs = 5;
        Logic->Burner1.PollIntervalLimit = 10;
        Logic->Burner1.CloseRetryDelay = 10;
        Window = std::make_unique<TForm1>(*Logic);
        Window->show();
        QVERIFY(QTest::qWaitForWindowExposed(Window.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!Logic->State.FirstActivation && !Logic->Working(), 20000);
    }

    void cleanup() {
        Window.reset();
        Logic.reset();
    }

    void theOtherWindowsAreConnected() {
        TRunLog OwnLog;
        TMainLogic Own(*Dialogs, *Settings, OwnLog, Sandbox.path() + "/home/");
        TForm1 Form(Own);
        TWindowWiring Wiring(Form, Own, *Dialogs);
        for (const char *Name :
             {"ActDefProject", "ActBackup", "ActPrepareBackup", "ActDbSetup", "ActFind", "ActLog",
              "ActAbout", "ActReadme", "ActStopPress", "Forum"})
            QVERIFY2(Own.HasActionHandler(QLatin1String(Name)), Name);
        QVERIFY(Own.Hooks.LoadDatabaseSettings && Own.Hooks.LogBurnToHistory);
        QVERIFY(Own.Hooks.ShowHintOfTheDay && Own.Hooks.ShowHelpTopic);
        QVERIFY(Own.Hooks.CheckCommonControls && Own.Hooks.CheckHelpViewer);
        QVERIFY(Own.Hooks.ShowSessionWindow);
        // The history's settings come with the main window's: the default
        // database is chosen at the first call.
        qbtest::RunToEnd(Own.LoadDatabaseSettings());
        qbtest::RunToEnd(Own.LoadDatabaseSettings());
        QCOMPARE(Own.State.SelectedDb, QStringLiteral("QuarnelBurn"));
    }

    void opensWithItsActionsMenusAndCaptions() {
        QCOMPARE(Window->windowTitle(), QString("QuarnelBurn!"));
        for (const TActionInfo &A : MainActions()) {
            QAction *Act = Window->Action(QLatin1String(A.Name));
            QVERIFY2(Act, A.Name);
            QCOMPARE(Act->text(), A.Caption);
            QCOMPARE(Act->toolTip(), A.Hint);
        }
        QStringList Menus;
        for (QAction *M : Window->menuBar()->actions())
            Menus << M->text();
        QCOMPARE(Menus, QStringList({"&File", "&Medium", "&Burn", "&Disk", "&Edit", "Back&up",
                                     "&Restore", "&Help"}));
        // The Burn menu offers the ISO file too.
        QMenu *Burn = Window->menuBar()->actions().at(2)->menu();
        QVERIFY(Burn->actions().contains(Window->Action("ActISO")));
        QVERIFY(Window->Action("ActISO")->isVisible() && Window->Action("ActISO")->isEnabled());
        // Every toolbar button has a picture.
        auto *Bar = Child<QToolBar>("ToolBar1");
        QVERIFY(Bar);
        int Buttons = 0;
        for (QAction *A : Bar->actions()) {
            if (A->isSeparator() || A->objectName().isEmpty()) continue;
            QVERIFY2(!A->icon().isNull(), qPrintable(A->objectName()));
            QVERIFY(!A->icon().pixmap(24, 24).isNull());
            ++Buttons;
        }
        QCOMPARE(Buttons, 9);
        // The virtual writer is found through ./libwnaspi32.so and chosen.
        auto *Drives = Child<QComboBox>("CBDrives");
        QCOMPARE(Drives->count(), 1);
        QVERIFY(Drives->currentText().startsWith("0:1:0,"));
        auto *Speeds = Child<QComboBox>("CBSpeed");
        QCOMPARE(Speeds->currentText(), QString("48x"));
        QVERIFY(Speeds->isEnabled());
        QCOMPARE(Child<QLabel>("LabSelSize")->text(), QString("Selected Size:"));
        QCOMPARE(Child<QLabel>("LabProgress")->text(), QString("Progress"));
        QCOMPARE(Child<QProgressBar>("PBBuf")->toolTip(), QString("Software buffer status"));
        QCOMPARE(Child<QProgressBar>("CG1")->maximum(), Logic->State.TotalMB);
        // The log pane holds the start line (hidden: no debug output asked for).
        auto *Memo = Child<QPlainTextEdit>("Memo1");
        QTRY_VERIFY(Memo->toPlainText().startsWith("QuarnelBurn! v0.1.0 build 0. Run date - "));
        QVERIFY(!Memo->isVisible());
        QCOMPARE(Window->cursor().shape(), Qt::ArrowCursor);
        // Tools opens its menu below the button.
        Window->Action("ActTools")->trigger();
        QTRY_VERIFY(!Logic->Working());
        auto *Tools = Window->findChild<QMenu *>("PopTools");
        QTRY_VERIFY(Tools->isVisible());
        QCOMPARE(Tools->actions().first(), Window->Action("ActQuickErase"));
        Tools->close();
    }

    // The offscreen platform runs no drag of its own: the project tree is
    // handed what a drag from the file list (or the folder tree) carries,
    // with that list as its source, as the drop event would give it.
    void aDragFromTheFileListAddsToTheProject() {
        Write("drag/a.txt", 1000);
        Write("drag/sub/b.txt", 2000);
        QAbstractItemView *View = ListOf(Files("drag"), 2);
        View->selectAll();
        QCOMPARE(Window->ShellList()->SelectedItems().size(), 2);
        auto *TV1 = Window->findChild<TProjectTreeView *>("TV1");
        std::unique_ptr<QMimeData> Data(
            View->model()->mimeData(View->selectionModel()->selectedRows()));
        auto What = TV1->ReadDrop(View, Data.get());
        QVERIFY(What.has_value());
        QCOMPARE(What->first, TDropSource::ShellList);
        TV1->OnDrop(What->first, What->second);
        QTRY_VERIFY(!Logic->Working());
        TProjectNode *Root = Logic->Project.Root();
        QCOMPARE(Root->ChildCount(), 1);
        QCOMPARE(Root->Child(0)->Caption, QString("sub"));
        QCOMPARE(Root->Data.FilePaths(), QStringList({Files("drag/a.txt")}));
        QCOMPARE(Logic->State.FileCount, 2);
        QCOMPARE(Child<QLabel>("LabSelSize")->text(), QString("Selected size: 0.0 Mb."));
        // The project's own views are no source.
        QVERIFY(!TV1->ReadDrop(TV1, Data.get()).has_value());

        // Folders of the folder tree go under the selected project node.
        TShellTree *ST1 = Window->ShellTree();
        ST1->SetFolder(Files("drag/sub"));
        QTRY_COMPARE(ST1->SelectedFolders(), QStringList({Files("drag/sub")}));
        auto FromTree = TV1->ReadDrop(ST1->viewport(), nullptr);
        QVERIFY(FromTree.has_value());
        QCOMPARE(FromTree->first, TDropSource::ShellTree);
        Logic->SelectNode(Root->Child(0));
        TV1->OnDrop(FromTree->first, FromTree->second);
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Root->Child(0)->ChildCount(), 1);
        QCOMPARE(Root->Child(0)->Child(0)->Data.SourcePath, Files("drag/sub"));
    }

    void aDropFromTheDesktopsFileManagerAddsToTheProject() {
        Write("desk/photo.jpg", 5000);
        Write("desk/album/one.jpg", 6000);
        auto *LV1 = Child<QListView>("LV1");
        QMimeData Data;
        Data.setUrls({QUrl::fromLocalFile(Files("desk/photo.jpg")),
                      QUrl::fromLocalFile(Files("desk/album")),
                      QUrl("https://example.org/not-a-file")});
        QCOMPARE(Data.formats().contains("text/uri-list"), true);
        const QPointF At = LV1->viewport()->rect().center();
        QDragEnterEvent Enter(At.toPoint(), Qt::CopyAction, &Data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(LV1->viewport(), &Enter);
        QVERIFY(Enter.isAccepted());
        QDropEvent Drop(At, Qt::CopyAction, &Data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(LV1->viewport(), &Drop);
        QTRY_VERIFY(!Logic->Working());
        QVERIFY(Drop.isAccepted());
        TProjectNode *Root = Logic->Project.Root();
        QTRY_COMPARE(Root->Data.FilePaths(), QStringList({Files("desk/photo.jpg")}));
        QTRY_COMPARE(Root->ChildCount(), 1);
        QCOMPARE(Root->Child(0)->Data.FilePaths(), QStringList({Files("desk/album/one.jpg")}));
        // The list shows the root's folder and file.
        QTRY_COMPARE(LV1->model()->rowCount(), 2);
        QCOMPARE(LV1->model()->index(1, 0).data().toString(), QString("photo.jpg"));

        // Text that names no local file is refused.
        QMimeData Text;
        Text.setText("hello");
        QDragEnterEvent Refused(At.toPoint(), Qt::CopyAction, &Text, Qt::LeftButton, {});
        QCoreApplication::sendEvent(LV1->viewport(), &Refused);
        QVERIFY(!Refused.isAccepted());
    }

    void theFileListsViewStylesAndSelection() {
        Write("styles/one.txt", 10);
        Write("styles/two.txt", 10);
        Write("styles/three.txt", 10);
        ListOf(Files("styles"), 3);
        TShellList *SL1 = Window->ShellList();
        auto *Pop = Window->findChild<QMenu *>("PopShellList");
        QVERIFY(Pop);
        QMenu *ViewMenu = Pop->actions().at(0)->menu();
        QStringList Styles;
        for (QAction *A : ViewMenu->actions())
            Styles << A->text() + (A->isChecked() ? "*" : "");
        QCOMPARE(Styles, QStringList({"Large icons", "Small icons", "List", "Details*"}));
        QCOMPARE(SL1->ViewStyle(), TShellList::Details);
        QVERIFY(qobject_cast<QTreeView *>(SL1->View()));
        ViewMenu->actions().at(0)->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(SL1->ViewStyle(), TShellList::LargeIcons);
        auto *Icons = qobject_cast<QListView *>(SL1->View());
        QVERIFY(Icons && Icons->viewMode() == QListView::IconMode && Icons->isVisible());
        QVERIFY(!ViewMenu->actions().at(3)->isChecked());
        ViewMenu->actions().at(2)->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Icons->viewMode(), QListView::ListMode);
        // Edit: select all, then invert leaves nothing; invert again, all.
        QMenu *Edit = Window->menuBar()->actions().at(4)->menu();
        Edit->actions().at(0)->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(SL1->SelectedItems().size(), 3);
        Edit->actions().at(1)->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(SL1->SelectedItems().size(), 0);
        Edit->actions().at(1)->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(SL1->SelectedItems().size(), 3);
        // The selection keeps across the styles, and Paste adds it.
        ViewMenu->actions().at(3)->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(SL1->SelectedItems().size(), 3);
        Edit->actions().at(3)->trigger(); // &Paste
        QTRY_COMPARE(Logic->Project.Root()->Data.FilePaths().size(), 3);
        QVERIFY(!Edit->actions().at(2)->isEnabled()); // &Copy has no command
    }

    void preferencesOkAndCancel() {
        TForm2 *P = Window->PreferencesWindow();
        QTimer::singleShot(100, [&] {
            QVERIFY(P->isVisible());
            QCOMPARE(P->windowTitle(), QString("Preferences"));
            P->findChild<QLineEdit *>("EdVol")->setText("Summer");
            P->findChild<QCheckBox *>("CBTest")->setChecked(true);
            P->ActOk->trigger();
            QTRY_VERIFY(!Logic->Working());
        });
        Window->Action("ActPref")->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Settings->ReadString("Volume label"), QString("Summer"));
        QCOMPARE(Settings->ReadString("Test write"), QString("1"));
        QVERIFY(Logic->Burner1.TestWrite);
        QCOMPARE(Logic->Project.Root()->Caption, QString("Summer"));
        QCOMPARE(Child<QTreeView>("TV1")->model()->index(0, 0).data().toString(),
                 QString("Summer"));

        QTimer::singleShot(100, [&] {
            P->findChild<QLineEdit *>("EdVol")->setText("Winter");
            P->findChild<QCheckBox *>("CBClose")->setChecked(true);
            P->ActCancel->trigger();
            QTRY_VERIFY(!Logic->Working());
        });
        Window->Action("ActPref")->trigger();
        QTRY_VERIFY(!Logic->Working());
        QVERIFY(Logic->Prefs.Cancelled);
        QCOMPARE(Logic->Prefs.EdVol, QString("Summer"));
        QVERIFY(!Logic->Prefs.CBClose);
        QCOMPARE(P->findChild<QLineEdit *>("EdVol")->text(), QString("Summer"));
        QVERIFY(!P->findChild<QCheckBox *>("CBClose")->isChecked());
        QVERIFY(!Settings->Contains("Close Disk after burn") ||
                Settings->ReadString("Close Disk after burn") == "0");
        QCOMPARE(Logic->Project.Root()->Caption, QString("Summer"));
    }

    void deviceCapabilitiesShowTheDrive() {
        TForm3 *D = Window->DeviceCapabilitiesWindow();
        QString Write, Device;
        bool CdWriter = false;
        QTimer::singleShot(100, [&] {
            Write = D->findChild<QLabel *>("LabWriteSpeed")->text();
            Device = D->findChild<QLabel *>("LabDevice")->text();
            CdWriter = D->findChild<QCheckBox *>("WriteCDR")->isChecked();
            D->findChild<QAction *>("ActExit")->trigger();
            QTRY_VERIFY(!Logic->Working());
        });
        Window->Action("ActDevCaps")->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Write, QString("Max Write Speed   :  48x"));
        QVERIFY(Device.startsWith("  0:1:0,"));
        QVERIFY(CdWriter);
    }

    void aBurnThroughTheWindowMovesTheProgressBar() {
        Write("burn/data.bin", 3 * 1024 * 1024);
        Logic->DropOnProject(TDropSource::ShellList, {{Files("burn"), true, QString()}});
        QTRY_VERIFY(!Logic->Working());
        auto *Speed = Child<QComboBox>("CBSpeed");
        const int FourX = Speed->findText("4x");
        QVERIFY(FourX >= 0);
        Speed->setCurrentIndex(FourX);
        emit Speed->activated(FourX);
        QCOMPARE(Logic->SelectedSpeed(), 4);
        Rec->setTimeScale(1.0); // the drive's real pace: the bar is seen moving
        auto *PBCD = Child<QProgressBar>("PBCD");
        Window->Action("ActBurn")->trigger();
        QTRY_VERIFY(!Child<QToolBar>("ToolBar1")->isEnabled());
        QVERIFY(!Window->Action("ActLoad")->isEnabled());
        QList<int> Seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                if (Logic->Burner1.Burning() && (Seen.isEmpty() || Seen.last() != PBCD->value()))
                    Seen << PBCD->value();
                if (Seen.size() == 4) Rec->setTimeScale(0.001);
                return !Window->isVisible();
            },
            60000));
        QVERIFY2(Seen.size() >= 3, qPrintable(QString::number(Seen.size())));
        QVERIFY(std::is_sorted(Seen.begin(), Seen.end()));
        QVERIFY(Seen.last() > Seen.first());
        // The end: the message, the window closed after it.
        QVERIFY(Dialogs->Showed("Burn completed"));
        QVERIFY(Logic->State.CloseRequested);
        const auto Disc = Rec->status("0").disc;
        QVERIFY(Disc && Disc->closedSessions() == 1);
    }

    void closingTheWindowDuringABurnAsks() {
        StartSlowBurn();
        Dialogs->Answers = {TModalResult::No};
        QVERIFY(!Window->close());
        QVERIFY(Window->isVisible());
        Dialogs->Answers = {TModalResult::Yes};
        // The window closes once the stopped burn has ended.
        QVERIFY(!Window->close());
        QTRY_VERIFY_WITH_TIMEOUT(!Window->isVisible(), 60000);
        QVERIFY(!Logic->Burner1.Burning());
        QCOMPARE(Dialogs->Asked.size(), 2);
        QVERIFY(!Dialogs->Showed("Burn completed"));
        Rec->setTimeScale(0.001);
    }

    // The pointer over the toolbar shows its hints in the status bar; the
    // burn's progress, size and speed stay in sight meanwhile.
    void progressStaysVisibleWithThePointerOverTheToolbar() {
        StartSlowBurn(8);
        auto *Bar = Child<QToolBar>("ToolBar1");
        QWidget *Button = Bar->widgetForAction(Window->Action("ActBurn"));
        QVERIFY(Button);
        QTest::mouseMove(Button);
        // What the window does when the pointer rests on a button.
        QStatusTipEvent Tip(Window->Action("ActBurn")->statusTip());
        QCoreApplication::sendEvent(Button, &Tip);
        QCOMPARE(Window->statusBar()->currentMessage(), QString("Burn CD"));
        auto *PBCD = Child<QProgressBar>("PBCD");
        auto *Size = Child<QLabel>("Label7");
        auto *Speed = Child<QLabel>("LabSpeed");
        const int Before = PBCD->value();
        // The figures go on moving under the hint.
        QTRY_VERIFY_WITH_TIMEOUT(PBCD->value() > Before && !Speed->text().isEmpty(), 20000);
        QCOMPARE(Window->statusBar()->currentMessage(), QString("Burn CD"));
        for (QWidget *W : std::initializer_list<QWidget *>{
                 PBCD, Size, Speed, Child<QLabel>("LabProgress"), Child<QLabel>("Label5"),
                 Child<QProgressBar>("PBBuf"), Child<QProgressBar>("PHBuf"),
                 Child<QPushButton>("BtnCancel")}) {
            QVERIFY2(W->isVisible(), qPrintable(W->objectName()));
            QVERIFY2(W->visibleRegion().boundingRect().size() == W->size(),
                     qPrintable(W->objectName()));
        }
        QVERIFY(Size->text().endsWith("/8.00 mb"));
        QVERIFY2(Speed->text().contains(QRegularExpression("^\\d+\\.\\dx  \\d+\\.\\d MB/s$")),
                 qPrintable(Speed->text()));
        Rec->setTimeScale(0.001);
        QTRY_VERIFY_WITH_TIMEOUT(!Window->isVisible(), 60000);
    }

    // Cancel in the progress area stops the burn; the window stays, says
    // what the disc holds and is ready for the next command.
    void cancelDuringABurn() {
        StartSlowBurn();
        auto *Cancel = Child<QPushButton>("BtnCancel");
        QVERIFY(Cancel->isEnabled());
        HoldTheWrites();
        QTest::mouseClick(Cancel, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!Logic->BurnRunning() && !Logic->Working(), 60000);
        QTRY_VERIFY(Dialogs->Texts().filter("The burn was stopped after ").size() == 1);
        QVERIFY(Dialogs->Texts().filter("The disc's last session is unfinished").size() == 1);
        QVERIFY(Window->isVisible());
        QVERIFY(!Cancel->isEnabled());
        QVERIFY(Child<QToolBar>("ToolBar1")->isEnabled());
        QVERIFY(Window->Action("ActBurn")->isEnabled());
        QCOMPARE(Child<QLabel>("LabInfo")->text(), QString("Burn stopped"));
        const auto Disc = Rec->status("0").disc;
        QVERIFY(Disc && Disc->lastSessionState() == vrec::SessionState::Incomplete);
        Rec->setTimeScale(0.001);
    }

    // Esc asks, and stops the burn on Yes.
    void escapeStopsABurnAfterAsking() {
        StartSlowBurn();
        Dialogs->Answers = {TModalResult::No};
        QTest::keyClick(Window.get(), Qt::Key_Escape);
        QCOMPARE(Dialogs->Texts().filter("Stop the burn?").size(), 1);
        QVERIFY(Logic->BurnRunning());
        HoldTheWrites();
        Dialogs->Answers = {TModalResult::Yes};
        QTest::keyClick(Window.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!Logic->BurnRunning() && !Logic->Working(), 60000);
        QVERIFY(Window->isVisible());
        QCOMPARE(Dialogs->Texts().filter("The burn was stopped").size(), 1);
        Rec->setTimeScale(0.001);
    }

    // Whatever the screen (ctest also runs this on a 1024x768 screen and at
    // 150 % and 200 % of a 1600x1000 one), the window opens within it, the
    // drive and speed lists are in sight (not in the toolbar's overflow),
    // and no caption or progress control is cut.
    void fitsItsScreen() {
        QTest::qWait(20); // the layout after the lists were filled
        qInfo("screen %dx%d at %.2f: window %dx%d", Window->screen()->availableGeometry().width(),
              Window->screen()->availableGeometry().height(), Window->devicePixelRatioF(),
              Window->width(), Window->height());
        const QRect Free = Window->screen()->availableGeometry();
        const QString Outside = qbtest::OutsideItsScreen(Window.get());
        QVERIFY2(Outside.isEmpty(), qPrintable(Outside));
        QVERIFY(Window->minimumSizeHint().width() <= Free.width());
        QVERIFY(Window->minimumSizeHint().height() <= Free.height());
        for (const char *Name : {"CBDrives", "CBSpeed"}) {
            auto *Box = Window->findChild<QComboBox *>(Name);
            QVERIFY2(Box && Whole(Box), Name);
            QVERIFY(Box->width() >= Box->minimumSizeHint().width());
        }
        QCOMPARE(Window->findChild<QComboBox *>("CBSpeed")->currentText(), QString("48x"));
        for (const char *Name :
             {"ProgressPanel", "LabProgress", "PBCD", "Label7", "LabSpeed", "Label5", "PBBuf",
              "PHBuf", "BtnCancel", "CG1", "LabSelSize", "LabDiskUsed"}) {
            auto *W = Window->findChild<QWidget *>(Name);
            QVERIFY2(W && Whole(W), Name);
        }
        // Below the panes, above the status bar, inside the window.
        auto *Row = Window->findChild<QWidget *>("ProgressPanel");
        const QRect InWindow(Row->mapTo(Window.get(), QPoint(0, 0)), Row->size());
        QVERIFY(Window->rect().contains(InWindow));
        int Looked = 0;
        for (QLabel *L : Window->findChildren<QLabel *>()) {
            if (!L->isVisible() || L->text().isEmpty() || L->wordWrap()) continue;
            QVERIFY2(Whole(L), qPrintable(L->text()));
            QVERIFY2(L->width() >= L->sizeHint().width(), qPrintable(L->text()));
            ++Looked;
        }
        QVERIFY(Looked >= 6);
        // The toolbar's buttons in sight show their whole caption; those in
        // the overflow stay reachable through its button.
        auto *Bar = Window->findChild<QToolBar *>("ToolBar1");
        for (QToolButton *B : Bar->findChildren<QToolButton *>()) {
            if (!B->isVisible() || B->text().isEmpty()) continue;
            QVERIFY2(B->width() >= B->sizeHint().width(), qPrintable(B->text()));
        }
        for (QAbstractButton *B : Window->findChildren<QPushButton *>())
            if (B->isVisible())
                QVERIFY2(B->width() >= B->sizeHint().width(), qPrintable(B->text()));
    }

    // Test unit ready answers in the window; Eject leaves the gauge saying
    // there is no disc; a disc put in meanwhile is noticed.
    void driveActionsAnswerInTheWindow() {
        auto *Info = Child<QLabel>("LabInfo");
        auto *Gauge = Child<QProgressBar>("CG1");
        const QString CdSpeed = Child<QComboBox>("CBSpeed")->itemText(0);
        QCOMPARE(Gauge->text(), QString("CD-R: 0 of 703 MB"));
        Window->Action("ActReady")->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Info->text(), QString("The drive is ready"));
        Window->Action("ActEject")->trigger();
        QTRY_VERIFY(!Logic->Working());
        QCOMPARE(Gauge->text(), QString("No disc"));
        Window->Action("ActReady")->trigger();
        QTRY_VERIFY(!Logic->Working());
        QVERIFY2(Info->text().startsWith("The drive is not ready: NOT READY (MEDIUM NOT PRESENT"),
                 qPrintable(Info->text()));
        // A DVD-R put in while the window is idle.
        Rec->insert("0", vrec::MediumKind::DvdR);
        QTRY_VERIFY_WITH_TIMEOUT(Gauge->text().startsWith("DVD-R: 0 of "), 20000);
        QVERIFY(Child<QComboBox>("CBSpeed")->itemText(0) != CdSpeed);
    }
};

int main(int argc, char **argv) {
    QApplication App(argc, argv);
    // Every window kept on its screen, as the program keeps it.
    InstallScreenFit(&App);
    MainWindowTest Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "MainWindowTest.moc"
