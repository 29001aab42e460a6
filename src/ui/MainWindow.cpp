/*
 * Main window that presents a TMainLogic and forwards the user's commands to it. The constructor
 * builds actions from the MainActions table, then the toolbar and menus that look those actions up
 * by name, then the progress row and the model bindings. Most actions and menu items call
 * L_.Execute with a command name. The logic reports changes through StateChanged, and Sync copies
 * its View into every widget. Run-log lines arrive one signal at a time and are appended to the
 * memo in timed batches. Drops and context menus are turned into DropOnProject, DropOnNode and
 * TV1Click calls. showEvent starts the logic, and the destructor cuts every hook and connection
 * back into the window.
 */
#include "MainWindow.h"

#include "DeviceCapsWindow.h"
#include "Icons.h"
#include "MainActions.h"
#include "PreferencesWindow.h"
#include "ProjectViews.h"
#include "ScreenFit.h"
#include "ShellViews.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

namespace qb {

namespace {

// Shared by the drive list's placeholder and the info label, so both say the same while the first
// scan is pending.
const QString LookingForDrives = QStringLiteral("Looking for drives\u2026");

// For example, Min 0 and Max 0 become the range 0 to 1, so an idle gauge shows empty rather than
// busy. Range and value are set only when they differ from what the bar already has.
void ShowGauge(QProgressBar *Bar, const TGauge &G) {
    // A bar whose range is empty would run its busy animation.
    const int Max = G.Max > G.Min ? G.Max : G.Min + 1;
    if (Bar->minimum() != G.Min || Bar->maximum() != Max) Bar->setRange(G.Min, Max);
    if (Bar->value() != G.Position) Bar->setValue(G.Position);
}

// Signals are blocked while the box is refilled and its index set, so redrawing the logic's list
// never reports a change back to it. The items are replaced only when their texts differ.
void ShowList(QComboBox *Box, const QStringList &Items, int Index) {
    const QSignalBlocker Block(Box);
    QStringList Now;
    for (int I = 0; I < Box->count(); ++I)
        Now << Box->itemText(I);
    if (Now != Items) {
        Box->clear();
        Box->addItems(Items);
    }
    if (Box->currentIndex() != Index) Box->setCurrentIndex(Index);
}

} // namespace

TForm1::TForm1(TMainLogic &Logic, QWidget *Parent)
    : QMainWindow(Parent), Ui_(std::make_unique<Ui::TForm1>()), L_(Logic) {
    Ui_->setupUi(this);
    setWindowIcon(ProgramIcon(QStringLiteral("media-optical")));
    // Order matters: the toolbar and menus fetch actions through Action(), which returns null for
    // any name not yet created.
    CreateActions();
    CreateToolBar();
    CreateMenus();
    CreateProgressRow();
    BindViews();

    // The logic reaches these windows only through hooks, which the destructor clears again.
    Prefs_ = new TForm2(L_.Prefs, L_.Settings, this);
    DevCaps_ = new TForm3(this);
    L_.Hooks.ShowPreferences = [this] { Prefs_->Execute(); };
    L_.Hooks.ShowDeviceCapabilities = [this](const TDeviceCapsView &V) { DevCaps_->Execute(V); };
    L_.Hooks.RefreshShellTree = [this] { ShellTree()->Refresh(); };

    // The log pane: every line of the run log, in batches (a large folder
    // writes thousands of lines).
    QFont Fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Ui_->Memo1->setFont(Fixed);
    // The memo starts with the lines the log already holds. Later lines arrive through
    // LineAppended.
    Ui_->Memo1->setPlainText(L_.RunLog.Lines().join(QLatin1Char('\n')));
    MemoFlush_.setSingleShot(true);
    MemoFlush_.setInterval(100);
    connect(&MemoFlush_, &QTimer::timeout, this, &TForm1::FlushMemo);
    // The queued connection delivers each line on the window's thread through the event loop. The
    // 100 ms single-shot timer starts only when idle, so every line that arrives within that time
    // goes into one append.
    connect(
        &L_.RunLog, &TRunLog::LineAppended, this,
        [this](const QString &Line) {
            PendingLines_ << Line;
            if (!MemoFlush_.isActive()) MemoFlush_.start();
        },
        Qt::QueuedConnection);

    // Every change the logic reports is drawn by one full Sync.
    connect(&L_, &TMainLogic::StateChanged, this, &TForm1::Sync);
    connect(&L_, &TMainLogic::CloseRequest, this, &QWidget::close);

    Ui_->SplitterMain->setStretchFactor(0, 4);
    Ui_->SplitterMain->setStretchFactor(1, 1);
    Ui_->SplitterMain->setSizes({560, 130});
    Ui_->SplitterPanes->setSizes({480, 700});
    Ui_->SplitterProject->setSizes({260, 300});
    Ui_->SplitterShell->setSizes({260, 300});
    // Placed in the middle of its screen, no larger than the room there; as
    // it is shown (with its frame) the program's screen fit keeps it so.
    FitToScreen(this, true);
    // The home folder is shown until something else chooses a folder. Sync then paints the logic's
    // initial state once.
    ShowFolder(QDir::homePath());
    Sync();
}

// The hooks are cleared and both signal sources disconnected before anything is deleted, so
// nothing the logic does during teardown reaches a half-destroyed window.
TForm1::~TForm1() {
    // The logic outlives the window: nothing of it may call back here.
    L_.Hooks.ShowPreferences = nullptr;
    L_.Hooks.ShowDeviceCapabilities = nullptr;
    L_.Hooks.RefreshShellTree = nullptr;
    disconnect(&L_, nullptr, this, nullptr);
    disconnect(&L_.RunLog, nullptr, this, nullptr);
    // The views and windows that show the logic's models go first: what the
    // window keeps alive (Keep) may hold that logic.
    delete takeCentralWidget();
    delete TreeIcons_;
    delete FileIcons_;
    delete Prefs_;
    delete DevCaps_;
}

// Returns null for a name that no action carries. The callers that dereference the result at once
// rely on the MainActions table containing that name.
QAction *TForm1::Action(const QString &Name) const {
    const auto It = Actions_.find(Name);
    return It == Actions_.end() ? nullptr : It->second;
}

void TForm1::RegisterActionHandler(const QString &Name, std::function<void()> Handler) {
    L_.RegisterActionHandler(Name, std::move(Handler));
}

TShellTree *TForm1::ShellTree() const {
    return Ui_->ST1;
}

TShellList *TForm1::ShellList() const {
    return Ui_->SL1;
}

void TForm1::ShowFolder(const QString &Path) {
    Ui_->ST1->SetFolder(Path);
    Ui_->SL1->SetFolder(Path);
}

// ---- Actions, menus, toolbar -------------------------------------------------------

void TForm1::CreateActions() {
    // ActClose closes the window and ActTools opens a menu. Every other action reaches the logic
    // by its object name. Name is copied into the lambda, and PopTools is looked up only when the
    // action fires, after CreateMenus has made it.
    for (const TActionInfo &A : MainActions()) {
        auto *Act = new QAction(ActionIcon(QLatin1String(A.Name)), A.Caption, this);
        Act->setObjectName(QLatin1String(A.Name));
        Act->setToolTip(A.Hint);
        Act->setStatusTip(A.Hint);
        const QString Name = QLatin1String(A.Name);
        Actions_[Name] = Act;
        connect(Act, &QAction::triggered, this, [this, Name] {
            if (Name == QLatin1String("ActClose")) {
                close();
            } else if (Name == QLatin1String("ActTools")) {
                // Below its toolbar button.
                QWidget *Button = ToolBar1->widgetForAction(Action(Name));
                PopTools->popup(Button ? Button->mapToGlobal(QPoint(0, Button->height()))
                                       : QCursor::pos());
            } else {
                L_.Execute(Name);
            }
        });
    }
    // These three names must exist in the table, or the dereference has no action to use.
    Action(QStringLiteral("ActBurn"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    Action(QStringLiteral("ActClose"))->setShortcut(QKeySequence::Quit);
    Action(QStringLiteral("ActHelp"))->setShortcut(QKeySequence::HelpContents);
}

// Items made here are not stored in Actions_, so Sync's per-action enabling does not touch them.
// In the menu bar they follow only their menu's state.
QAction *TForm1::MenuItem(const QString &Caption, const QString &Command) {
    auto *Item = new QAction(Caption, this);
    connect(Item, &QAction::triggered, this, [this, Command] { L_.Execute(Command); });
    return Item;
}

void TForm1::CreateMenus() {
    auto A = [this](const char *Name) { return Action(QLatin1String(Name)); };
    QMenuBar *Bar = menuBar();

    QMenu *File = Bar->addMenu(QStringLiteral("&File"));
    File->addAction(A("ActClose"));

    QMenu *Medium = Bar->addMenu(QStringLiteral("&Medium"));
    Medium->addActions({A("ActLoad"), A("ActEject"), A("ActReady")});

    QMenu *Burn = Bar->addMenu(QStringLiteral("&Burn"));
    Burn->addActions({A("ActBurn"), A("ActISO")});

    QMenu *Disk = Bar->addMenu(QStringLiteral("&Disk"));
    Disk->addActions({A("ActQuickErase"), A("ActErase"), A("ActDevCaps")});

    QMenu *Edit = Bar->addMenu(QStringLiteral("&Edit"));
    Edit->addAction(QStringLiteral("&Select all"), this, [this] { ShellList()->SelectAll(); });
    Edit->addAction(QStringLiteral("&Invert selection"), this,
                    [this] { ShellList()->InvertSelection(); });
    // Copy stays disabled.
    Edit->addAction(QStringLiteral("&Copy"))->setEnabled(false);
    Edit->addAction(QStringLiteral("&Paste"), this, [this] { Paste(); })
        ->setShortcut(QKeySequence::Paste);

    // Runs ActDefProject's command but is a separate item with that action's icon and tooltip. The
    // same item sits in both the Backup menu and PopTools.
    QAction *DefineModify =
        MenuItem(QStringLiteral("&Define/modify backup project"), QStringLiteral("ActDefProject"));
    DefineModify->setIcon(A("ActDefProject")->icon());
    DefineModify->setToolTip(A("ActDefProject")->toolTip());
    QMenu *Backup = Bar->addMenu(QStringLiteral("Back&up"));
    Backup->addActions(
        {DefineModify, A("ActBackup"), A("ActPrepareBackup"), A("ActDbSetup"), A("ActLog")});

    QMenu *Restore = Bar->addMenu(QStringLiteral("&Restore"));
    Restore->addActions({A("ActSessions"), A("ActFind")});

    QMenu *Help = Bar->addMenu(QStringLiteral("&Help"));
    Help->addActions({A("ActAbout"), A("ActHelp")});
    Help->addAction(MenuItem(QStringLiteral("&Forum"), QStringLiteral("Forum")));
    QMenu *Tutorials = Help->addMenu(QStringLiteral("Tutorials"));
    Tutorials->addAction(MenuItem(QStringLiteral("&Archival"), QStringLiteral("TutArchival")));
    Tutorials->addAction(
        MenuItem(QStringLiteral("&Backup projects"), QStringLiteral("TutBackupProjects")));
    Tutorials->addAction(
        MenuItem(QStringLiteral("&Scheduling backups"), QStringLiteral("TutScheduling")));
    Tutorials->addAction(
        MenuItem(QStringLiteral("&Find and restore"), QStringLiteral("TutFindRestore")));
    Help->addActions({A("ActStopPress"), A("ActReadme")});
    Help->addAction(MenuItem(QStringLiteral("Show &hint"), QStringLiteral("ShowHint")));

    PopTools = new QMenu(this);
    PopTools->setObjectName(QStringLiteral("PopTools"));
    PopTools->addActions({A("ActQuickErase"), A("ActErase"), A("ActDevCaps"), A("ActSessions"),
                          A("ActFind"), A("ActLog")});
    PopTools->addSeparator();
    PopTools->addActions({DefineModify, A("ActBackup"), A("ActPrepareBackup"), A("ActDbSetup")});

    // The project tree's menu; its keys work while the tree has the focus.
    PopTV = new QMenu(this);
    PopTV->setObjectName(QStringLiteral("PopTV"));
    // Delete here and Delete on the file list have the widget-with-children context set below, so
    // each key works only in its own view and the two never clash.
    QAction *DeleteFolder = PopTV->addAction(QStringLiteral("&Delete selected folder"), this,
                                             [this] { DeleteTreeSelection(); });
    DeleteFolder->setObjectName(QStringLiteral("ActDeleteFolder"));
    DeleteFolder->setShortcut(QKeySequence::Delete);
    PopTV->addAction(QStringLiteral("&Create folder"), this, [this] { L_.CreateFolder(); });
    QAction *Rename = PopTV->addAction(QStringLiteral("&Rename"), this,
                                       [this] { Ui_->TV1->edit(Ui_->TV1->currentIndex()); });
    Rename->setObjectName(QStringLiteral("ActRenameFolder"));
    Rename->setShortcut(QKeySequence(Qt::Key_F2));
    // Rename is enabled only for a current node whose model marks it editable, checked each time
    // the menu opens.
    connect(PopTV, &QMenu::aboutToShow, this, [this, Rename] {
        const QModelIndex I = Ui_->TV1->currentIndex();
        Rename->setEnabled(I.isValid() && (I.flags() & Qt::ItemIsEditable));
    });
    for (QAction *Key : {DeleteFolder, Rename}) {
        Key->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        Ui_->TV1->addAction(Key);
    }
    // Delete in the file list takes its selected rows out of the project.
    auto *RemoveRows = new QAction(QStringLiteral("&Remove from project"), this);
    RemoveRows->setObjectName(QStringLiteral("ActRemoveRows"));
    RemoveRows->setShortcut(QKeySequence::Delete);
    RemoveRows->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(RemoveRows, &QAction::triggered, this, [this] {
        QList<int> Rows;
        // The selected proxy indexes are mapped to the file model's rows, which is how the logic
        // numbers them.
        for (const QModelIndex &I : Ui_->LV1->selectionModel()->selectedIndexes())
            Rows << FileIcons_->mapToSource(I).row();
        L_.RemoveListRows(Rows);
    });
    Ui_->LV1->addAction(RemoveRows);

    PopShellList = new QMenu(this);
    PopShellList->setObjectName(QStringLiteral("PopShellList"));
    QMenu *ViewMenu = PopShellList->addMenu(QStringLiteral("&View"));
    ViewStyles = new QActionGroup(this);
    // Details starts checked, and the actions share an exclusive group, so exactly one style shows
    // as chosen.
    const std::pair<const char *, TShellList::TViewStyle> Styles[] = {
        {"Large icons", TShellList::LargeIcons},
        {"Small icons", TShellList::SmallIcons},
        {"List", TShellList::List},
        {"Details", TShellList::Details},
    };
    for (const auto &[Caption, Style] : Styles) {
        QAction *Item = ViewMenu->addAction(QLatin1String(Caption));
        Item->setCheckable(true);
        Item->setChecked(Style == TShellList::Details);
        ViewStyles->addAction(Item);
        // A copy, because a lambda cannot capture a structured binding before C++20.
        const TShellList::TViewStyle S = Style;
        connect(Item, &QAction::triggered, this, [this, S] { ShellList()->SetViewStyle(S); });
    }
    QMenu *EditMenu = PopShellList->addMenu(QStringLiteral("&Edit"));
    EditMenu->addAction(QStringLiteral("&Select all"), this, [this] { ShellList()->SelectAll(); });
    EditMenu->addAction(QStringLiteral("&Invert selection"), this,
                        [this] { ShellList()->InvertSelection(); });
}

void TForm1::CreateToolBar() {
    ToolBar1 = addToolBar(QStringLiteral("Tools"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(24, 24));
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    for (const char *Name : {"ActLoad", "ActEject", "ActReady", "ActBurn", "ActTools", "ActPref",
                             "ActAbout", "ActHelp", "ActClose"}) {
        // Separators go before ActTools and ActPref, so the buttons form three groups.
        if (QLatin1String(Name) == QLatin1String("ActTools") ||
            QLatin1String(Name) == QLatin1String("ActPref"))
            ToolBar1->addSeparator();
        ToolBar1->addAction(Action(QLatin1String(Name)));
    }
    // The drive and speed lists take a row of their own: beside the buttons
    // a narrow window (1024 pixels, or a large scale factor) would put them
    // out of sight in the toolbar's overflow.
    addToolBarBreak();
    // A fixed, separate bar that holds only the drive panel.
    DriveBar = addToolBar(QStringLiteral("Drive"));
    DriveBar->setObjectName(QStringLiteral("DriveBar"));
    DriveBar->setMovable(false);

    auto *Panel = new QWidget(DriveBar);
    Panel->setObjectName(QStringLiteral("DrivePanel"));
    auto *Row = new QHBoxLayout(Panel);
    Row->setContentsMargins(8, 0, 8, 0);
    Row->setSpacing(6);
    auto *LabDisk = new QLabel(QStringLiteral("Disk"), Panel);
    CBDrives = new QComboBox(Panel);
    CBDrives->setObjectName(QStringLiteral("CBDrives"));
    // Reserves room for 30 characters so long drive names are not cut short.
    CBDrives->setMinimumContentsLength(30);
    CBDrives->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    LabDisk->setBuddy(CBDrives);
    auto *LabSpeedList = new QLabel(QStringLiteral("Speed"), Panel);
    CBSpeed = new QComboBox(Panel);
    CBSpeed->setObjectName(QStringLiteral("CBSpeed"));
    CBSpeed->setMinimumContentsLength(4);
    LabSpeedList->setBuddy(CBSpeed);
    Row->addWidget(LabDisk);
    Row->addWidget(CBDrives, 1);
    Row->addSpacing(8);
    Row->addWidget(LabSpeedList);
    Row->addWidget(CBSpeed);
    Row->addStretch(1);
    Panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    DriveBar->addWidget(Panel);
    // activated fires only on the user's choice, never on ShowList's setCurrentIndex, so only real
    // choices reach the logic.
    connect(CBDrives, &QComboBox::activated, this, [this](int I) { L_.CBDrivesChange(I); });
    connect(CBSpeed, &QComboBox::activated, this, [this](int I) { L_.CBSpeedChange(I); });
}

void TForm1::CreateProgressRow() {
    // Progress, size, speed, the buffers and Cancel sit in a row of their
    // own above the status bar: the status bar shows the hint of whatever
    // the pointer rests on, and that must never hide a burn's progress.
    auto *Panel = new QWidget(Ui_->CentralPanel);
    // The row is added to the central panel's layout, so it sits below the splitters.
    Panel->setObjectName(QStringLiteral("ProgressPanel"));
    auto *Row = new QHBoxLayout(Panel);
    Row->setContentsMargins(0, 0, 0, 0);
    Row->setSpacing(6);
    LabProgress = new QLabel(QStringLiteral("Progress"), Panel);
    LabProgress->setObjectName(QStringLiteral("LabProgress"));
    PBCD = new QProgressBar(Panel);
    PBCD->setObjectName(QStringLiteral("PBCD"));
    PBCD->setMinimumWidth(80);
    PBCD->setTextVisible(false);
    // Room for the longest texts they show, so that none is cut.
    const QFontMetrics Metrics(font());
    Label7 = new QLabel(QStringLiteral("Size"), Panel);
    Label7->setObjectName(QStringLiteral("Label7"));
    // Sized for the widest text expected, so the row does not shift as numbers grow during a burn.
    Label7->setMinimumWidth(Metrics.horizontalAdvance(QStringLiteral("9,999.00/9,999.00 mb")));
    LabSpeed = new QLabel(Panel);
    LabSpeed->setObjectName(QStringLiteral("LabSpeed"));
    LabSpeed->setToolTip(QStringLiteral("Write speed"));
    LabSpeed->setMinimumWidth(Metrics.horizontalAdvance(QStringLiteral("99.9x  99.9 MB/s")));
    Label5 = new QLabel(QStringLiteral("Buffer"), Panel);
    Label5->setObjectName(QStringLiteral("Label5"));
    PBBuf = new QProgressBar(Panel);
    PBBuf->setObjectName(QStringLiteral("PBBuf"));
    PBBuf->setToolTip(QStringLiteral("Software buffer status"));
    PHBuf = new QProgressBar(Panel);
    PHBuf->setObjectName(QStringLiteral("PHBuf"));
    PHBuf->setToolTip(QStringLiteral("Device buffer status"));
    for (QProgressBar *B : {PBBuf, PHBuf}) {
        B->setMinimumWidth(40);
        B->setMaximumWidth(90);
        B->setTextVisible(false);
    }
    BtnCancel = new QPushButton(QStringLiteral("Cancel"), Panel);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnCancel->setToolTip(QStringLiteral("Stop the burn (Esc)"));
    BtnCancel->setEnabled(false);
    Row->addWidget(LabProgress);
    Row->addWidget(PBCD, 3);
    Row->addWidget(Label7);
    Row->addWidget(LabSpeed);
    Row->addWidget(Label5);
    Row->addWidget(PBBuf, 1);
    Row->addWidget(PHBuf, 1);
    Row->addWidget(BtnCancel);
    Ui_->CentralLayout->addWidget(Panel);
    // The button stops the burn at once. Escape goes through AskStopBurn instead.
    connect(BtnCancel, &QPushButton::clicked, this, [this] { L_.StopBurn(); });
    // Esc stops a burn too, after asking (it is only live while one runs).
    EscStop_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Starts disabled. Sync enables it exactly when Cancel is enabled.
    EscStop_->setEnabled(false);
    connect(EscStop_, &QShortcut::activated, this, [this] { L_.AskStopBurn(); });
    // Longer answers of the drive wrap instead of widening the window.
    Ui_->LabInfo->setWordWrap(true);
    // With word wrap on, a minimum width keeps the label from collapsing to a narrow column.
    Ui_->LabInfo->setMinimumWidth(120);
    statusBar()->setSizeGripEnabled(true);
}

void TForm1::BindViews() {
    TProjectTreeView *TV1 = Ui_->TV1;
    TProjectListView *LV1 = Ui_->LV1;
    // Both views see the logic's models through icon proxies, so every index from a view must be
    // mapped to the source before it reaches the logic.
    TreeIcons_ = new TProjectTreeIcons(this);
    TreeIcons_->setSourceModel(&L_.Project);
    TV1->setModel(TreeIcons_);
    FileIcons_ = new TProjectFileIcons(this);
    FileIcons_->setSourceModel(&L_.Files);
    LV1->setModel(FileIcons_);
    // Editing starts with F2 or a click on a row that is already selected, never on a plain click.
    TV1->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    // Ctrl+A selects every row, Delete takes the selected ones out.
    LV1->setSelectionMode(QAbstractItemView::ExtendedSelection);

    // NodeAt maps a tree proxy index to its project node. IndexOf maps a node back to a tree
    // index.
    auto NodeAt = [this](const QModelIndex &I) {
        return TProjectModel::NodeOf(TreeIcons_->mapToSource(I));
    };
    auto IndexOf = [this](TProjectNode *N) {
        return TreeIcons_->mapFromSource(L_.Project.IndexOf(N));
    };
    connect(TV1, &QTreeView::clicked, this,
            [this, NodeAt](const QModelIndex &I) { L_.TV1Click(NodeAt(I)); });
    connect(TV1, &QTreeView::expanded, this,
            [this, NodeAt](const QModelIndex &I) { L_.TV1Expanded(NodeAt(I)); });
    connect(TV1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, NodeAt](const QModelIndex &I) { L_.SelectNode(NodeAt(I)); });
    connect(&L_, &TMainLogic::ExpandRequest, this,
            [TV1, IndexOf](TProjectNode *N) { TV1->expand(IndexOf(N)); });
    // setCurrentIndex also fires currentChanged, so the logic receives SelectNode and then
    // TV1Click for the same node.
    connect(&L_, &TMainLogic::SelectRequest, this, [this, TV1, IndexOf](TProjectNode *N) {
        TV1->setCurrentIndex(IndexOf(N));
        L_.TV1Click(N);
    });
    // A double click on a folder row of the list opens that folder.
    connect(LV1, &QListView::doubleClicked, this, [this, TV1, IndexOf](const QModelIndex &I) {
        // Only folder rows map to a node. Any other row returns null and is ignored.
        if (TProjectNode *N = L_.Files.NodeAt(FileIcons_->mapToSource(I).row())) {
            TV1->setCurrentIndex(IndexOf(N));
            L_.TV1Click(N);
        }
    });
    // The root is current from the start, so the tree's commands have a node to act on.
    TV1->setCurrentIndex(IndexOf(L_.Project.Root()));

    // Drops: from ST1 (its selected folders), from SL1 (its selected items),
    // and local files from any other program (text/uri-list).
    TDropReader Reader =
        [this](const QObject *Source,
               const QMimeData *Data) -> std::optional<std::pair<TDropSource, QList<TShellItem>>> {
        // A drag from the shell tree takes its selected folders, not the MIME data; the tree
        // itself or its viewport may be the reported source. An empty selection refuses the drop.
        if (Source && (Source == Ui_->ST1 || Source == Ui_->ST1->viewport())) {
            QList<TShellItem> Items;
            for (const QString &F : Ui_->ST1->SelectedFolders())
                Items.append({F, true, QString()});
            if (Items.isEmpty()) return std::nullopt;
            return std::make_pair(TDropSource::ShellTree, Items);
        }
        if (Ui_->SL1->Owns(Source)) {
            const QList<TShellItem> Items = Ui_->SL1->SelectedItems();
            if (Items.isEmpty()) return std::nullopt;
            return std::make_pair(TDropSource::ShellList, Items);
        }
        // A null source is a drag from another program, and only those drags are read from their
        // URLs; for example, two files dragged in from a file manager become a shell-list drop.
        if (Source) return std::nullopt; // the project's own views, or elsewhere in here
        const QList<TShellItem> Items = ItemsOfUrls(Data);
        if (Items.isEmpty()) return std::nullopt;
        return std::make_pair(TDropSource::ShellList, Items);
    };
    auto OnDrop = [this](TDropSource S, const QList<TShellItem> &Items) {
        L_.DropOnProject(S, Items);
    };
    TV1->ReadDrop = Reader;
    TV1->OnDrop = OnDrop;
    LV1->ReadDrop = Reader;
    LV1->OnDrop = OnDrop;
    // A drop goes to the node under the pointer: on the tree the node there
    // (the root below the last row); on the list the folder row there, else
    // the folder the list shows.
    TV1->OnDropAt = [this, NodeAt](const QModelIndex &At, TDropSource S,
                                   const QList<TShellItem> &Items) {
        // For example, a drop below the last row has no valid index and goes to the root.
        TProjectNode *Target = At.isValid() ? NodeAt(At) : L_.Project.Root();
        L_.DropOnNode(Target, S, Items);
    };
    LV1->OnDropAt = [this](const QModelIndex &At, TDropSource S, const QList<TShellItem> &Items) {
        TProjectNode *Target =
            At.isValid() ? L_.Files.NodeAt(FileIcons_->mapToSource(At).row()) : nullptr;
        // A drop that misses a folder row goes to the folder the list shows, or to the root when
        // the list shows none.
        if (!Target) Target = L_.Files.Node() ? L_.Files.Node() : L_.Project.Root();
        L_.DropOnNode(Target, S, Items);
    };

    // A right click selects the node under the pointer first: the menu's
    // commands act on the node the user pointed at.
    TV1->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click on empty space leaves the selection as it was and still opens the menu.
    connect(TV1, &QWidget::customContextMenuRequested, this, [this, TV1, NodeAt](const QPoint &P) {
        const QModelIndex At = TV1->indexAt(P);
        if (At.isValid()) {
            TV1->setCurrentIndex(At);
            L_.TV1Click(NodeAt(At));
        }
        PopTV->popup(TV1->viewport()->mapToGlobal(P));
    });
    // The shell list and the log memo share one menu, whose items always act on the shell list.
    for (QWidget *W : {static_cast<QWidget *>(Ui_->SL1), static_cast<QWidget *>(Ui_->Memo1)}) {
        W->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(W, &QWidget::customContextMenuRequested, this,
                [this, W](const QPoint &P) { PopShellList->popup(W->mapToGlobal(P)); });
    }
    // Choosing a folder in the shell tree shows it in the shell list.
    connect(Ui_->ST1, &TShellTree::FolderChosen, Ui_->SL1, &TShellList::SetFolder);
}

void TForm1::Paste() {
    // Into the node selected in the project tree.
    const QList<TShellItem> Items = ShellList()->SelectedItems();
    if (Items.isEmpty()) return;
    const QModelIndex I = Ui_->TV1->currentIndex();
    // With no current tree index, a null node is passed to DropOnNode.
    L_.DropOnNode(I.isValid() ? TProjectModel::NodeOf(TreeIcons_->mapToSource(I)) : nullptr,
                  TDropSource::ShellList, Items);
}

void TForm1::DeleteTreeSelection() {
    // The node selected in the tree, whichever was clicked last.
    const QModelIndex I = Ui_->TV1->currentIndex();
    // The logic is told which node is current before the delete. TV1Click is what sets the node
    // that DeleteSelectedFolder removes.
    if (I.isValid()) L_.TV1Click(TProjectModel::NodeOf(TreeIcons_->mapToSource(I)));
    L_.DeleteSelectedFolder();
}

// ---- Showing the logic ---------------------------------------------------------------

void TForm1::Sync() {
    const TMainView &V = L_.View;
    ShowList(CBDrives, V.Drives, V.DriveIndex);
    // Until the first activation has scanned for recorders (the first
    // start's documents come before it) the empty list says why it is empty.
    const bool Looking = L_.State.FirstActivation;
    // The placeholder shows only while the list is empty. It explains the empty list as a scan in
    // progress or as no recorder found.
    CBDrives->setPlaceholderText(Looking ? LookingForDrives : QStringLiteral("No recorder found"));
    CBDrives->setToolTip(V.DriveHint);
    ShowList(CBSpeed, V.Speeds, V.SpeedIndex);
    CBSpeed->setEnabled(V.SpeedEnabled && V.ToolBarEnabled);

    // For example, with the toolbar on but the menu off, every action except ActClose is disabled.
    // ActBurn also needs BurnEnabled.
    const bool Commands = V.ToolBarEnabled && V.MainMenuEnabled;
    for (auto &[Name, Act] : Actions_) {
        bool On = Commands || Name == QLatin1String("ActClose");
        if (Name == QLatin1String("ActBurn")) On = On && V.BurnEnabled;
        Act->setEnabled(On);
    }
    ToolBar1->setEnabled(V.ToolBarEnabled);
    // Only the top-level menus are switched, so their items can be enabled while the menu itself
    // is off.
    for (QAction *Menu : menuBar()->actions())
        Menu->setEnabled(V.MainMenuEnabled);

    ShowGauge(Ui_->CG1, V.CG1);
    // The gauge says which disc it measures, or that there is none.
    const QString GaugeFormat = V.DiscText.isEmpty() ? QStringLiteral("%v of %m MB")
                                : V.DiscPresent      ? V.DiscText + QStringLiteral(": %v of %m MB")
                                                     : V.DiscText;
    if (Ui_->CG1->format() != GaugeFormat) Ui_->CG1->setFormat(GaugeFormat);
    // With no disc the bar is emptied, so it does not keep the last disc's filling.
    if (!V.DiscText.isEmpty() && !V.DiscPresent) Ui_->CG1->setValue(Ui_->CG1->minimum());
    ShowGauge(PBCD, V.PBCD);
    ShowGauge(PBBuf, V.PBBuf);
    ShowGauge(PHBuf, V.PHBuf);
    // The info label falls back to the scanning text only while the first activation is pending
    // and the logic has nothing to say.
    Ui_->LabInfo->setText(Looking && V.LabInfo.isEmpty() ? LookingForDrives : V.LabInfo);
    Ui_->LabSelSize->setText(V.LabSelSize);
    LabProgress->setText(V.LabProgress);
    Label7->setText(V.Label7);
    LabSpeed->setText(V.LabSpeed);
    BtnCancel->setEnabled(V.CancelEnabled);
    // Escape is live only while a burn can be cancelled, so at other times it does not ask about
    // stopping.
    EscStop_->setEnabled(V.CancelEnabled);
    Ui_->LabDiskUsed->setVisible(V.DiskUsedVisible);
    Ui_->Memo1->setVisible(V.MemoVisible);
    FileIcons_->SetStateImages(V.StateImages);
    if (V.Busy)
        setCursor(Qt::WaitCursor);
    else
        unsetCursor();
}

void TForm1::FlushMemo() {
    if (PendingLines_.isEmpty()) return;
    QScrollBar *Bar = Ui_->Memo1->verticalScrollBar();
    // The memo follows new lines only if it was already scrolled to the end. A reader scrolled up
    // keeps their place.
    const bool AtEnd = Bar->value() == Bar->maximum();
    Ui_->Memo1->appendPlainText(PendingLines_.join(QLatin1Char('\n')));
    PendingLines_.clear();
    if (AtEnd) Bar->setValue(Bar->maximum());
}

// ---- Start and end -------------------------------------------------------------------

void TForm1::showEvent(QShowEvent *E) {
    QMainWindow::showEvent(E);
    // Only the first show starts the logic. Later hide and show cycles do nothing here.
    if (Shown_) return;
    Shown_ = true;
    // The creation checks, then the first activation once the window is on
    // the screen (its drive work shows the hourglass on a painted window).
    L_.FormCreate();
    // The zero-delay timer runs after the show has been handled, so FormActivate's drive work
    // happens on a window that is already painted.
    QTimer::singleShot(0, this, [this] {
        L_.FormActivate();
        // From now on a disc put in, taken out or swapped is noticed.
        L_.StartDiscPolling(DiscPollMs);
    });
}

void TForm1::closeEvent(QCloseEvent *E) {
    // The logic can refuse the close, and a CloseRequest from the logic comes through here too.
    // Pending log lines are flushed before the window goes.
    if (L_.CanClose()) {
        FlushMemo();
        E->accept();
    } else {
        E->ignore();
    }
}

} // namespace qb
