// Define backup project
#include "BackupProjectWindow.h"

#include "BackupDrives.h"
#include "FileSystemModels.h"
#include "ProgramFolder.h"
#include "Screenshots.h"
#include "WindowIcons.h"
#include "ui_BackupProjectWindow.h"

#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace qb {

namespace {

// Each tree item stores the address of its TBackupNode under this role; NodeOf reads it back.
constexpr int NodeRole = Qt::UserRole;
// Edits of the excluded types are taken once typing pauses: each change
// starts a size calculation.
constexpr int MemoPauseMs = 400;
// Delay after the folder model reports a folder read before scrolling to the shown folder again,
// giving the model time to sort what it read.
constexpr int SortPauseMs = 150;

} // namespace

// Uses the dialogs passed in, or makes Qt dialogs owned by this window when none are; the editor
// is built on whichever dialogs this leaves.
TForm5::TForm5(IBackupDrives &Drives, IDialogs *Dialogs, QWidget *Parent)
    : QDialog(Parent), Ui_(std::make_unique<Ui::TForm5>()) {
    Ui_->setupUi(this);
    if (!Dialogs) {
        OwnDialogs_ = std::make_unique<TQtDialogs>(this);
        Dialogs = OwnDialogs_.get();
    }
    Editor_ = std::make_unique<TBackupProjectEditor>(*Dialogs, Drives);
    Editor_->ProgramFolder = ProgramFolderPath();
    // The actions and menus must exist before Connect wires them, and the folder models before
    // ShowFolder is called from BuildFolderViews.
    BuildActions();
    BuildFolderViews();
    Connect();
    Ui_->PanProgress->hide();
    // It takes the room the gauge leaves (see ProgressShown) and makes the
    // window no wider.
    Ui_->PanProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    Ui_->CG1->setStyleSheet(
        QStringLiteral("QProgressBar { background: #2f9e44; color: white; border: 1px solid #555;"
                       " text-align: center; } QProgressBar::chunk { background: #d9302c; }"));
    Ui_->SB1->showMessage(QStringLiteral("Backup size"));
    Ui_->MainLayout->setStretchFactor(Ui_->Splitter1, 1);
    Ui_->Splitter1->setSizes({330, 330, 200});
    Ui_->Splitter2->setSizes({300, 200});
    // Single-shot and restarted at each edit, so MemoEdited runs once, 400 ms after the last
    // keystroke, however many keys were typed.
    MemoTimer_.setSingleShot(true);
    MemoTimer_.setInterval(MemoPauseMs);
    connect(&MemoTimer_, &QTimer::timeout, this, &TForm5::MemoEdited);
}

TForm5::~TForm5() = default;

void TForm5::BuildActions() {
    // Tool and status tips take the text without its & accelerator marks, e.g. "&Save project"
    // becomes "Save project".
    auto Make = [this](const char *Name, const QString &Text, const QIcon &Icon) {
        auto *A = new QAction(Icon, Text, this);
        A->setObjectName(QLatin1String(Name));
        QString Plain = Text;
        Plain.remove(QLatin1Char('&'));
        A->setToolTip(Plain);
        A->setStatusTip(Plain);
        return A;
    };
    ActOk = Make("ActOk", QStringLiteral("&Save project"),
                 ThemeIcon(QStringLiteral("document-save"), QStyle::SP_DialogSaveButton));
    ActLoad = Make("ActLoad", QStringLiteral("&Load existing project"),
                   ThemeIcon(QStringLiteral("document-open"), QStyle::SP_DialogOpenButton));
    ActInvert = Make("ActInvert", QStringLiteral("&Invert selection"),
                     ThemeIcon(QStringLiteral("edit-select-invert"), QStyle::SP_BrowserReload));
    ActCancel = Make("ActCancel", QStringLiteral("&Cancel"),
                     ThemeIcon(QStringLiteral("dialog-cancel"), QStyle::SP_DialogCancelButton));
    // Cancel's tips say what it does instead of repeating its text.
    ActCancel->setToolTip(QStringLiteral("Discard changes"));
    ActCancel->setStatusTip(QStringLiteral("Discard changes"));

    auto *Menu = new QMenuBar(this);
    Menu->setObjectName(QStringLiteral("MainMenu1"));
    QMenu *Project = Menu->addMenu(QStringLiteral("&Project"));
    Project->addAction(ActOk);
    Project->addAction(ActLoad);
    Project->addSeparator();
    Project->addAction(ActInvert);
    Project->addSeparator();
    Project->addAction(ActCancel);
    // The menu bar goes into the dialog's layout, since a QDialog has no menu bar of its own.
    layout()->setMenuBar(Menu);

    auto *Tools = new QToolBar(this);
    Tools->setObjectName(QStringLiteral("ToolBar1"));
    Tools->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Tools->addAction(ActOk);
    Tools->addAction(ActLoad);
    Tools->addAction(ActInvert);
    Tools->addSeparator();
    auto *Close = new QToolButton(Tools);
    Close->setObjectName(QStringLiteral("ToolButton2"));
    Close->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Close->setDefaultAction(ActCancel);
    Tools->addWidget(Close);
    // The tool bar is placed first in the main layout, above the splitters.
    Ui_->MainLayout->insertWidget(0, Tools);

    // The node menu opens from the tree's context menu; its commands act on the tree's current
    // item through NodeCommand.
    PopSelection = new QMenu(this);
    PopSelection->setObjectName(QStringLiteral("PopSelection"));
    Deselectnode1 = PopSelection->addAction(QStringLiteral("&Deselect node"));
    Deselectnode1->setObjectName(QStringLiteral("Deselectnode1"));
    Selectnode1 = PopSelection->addAction(QStringLiteral("&Select node"));
    Selectnode1->setObjectName(QStringLiteral("Selectnode1"));
    Removenode1 = PopSelection->addAction(QStringLiteral("&Remove node"));
    Removenode1->setObjectName(QStringLiteral("Removenode1"));

    // The import menu opens from the excluded-types memo's context menu.
    PopImport = new QMenu(this);
    PopImport->setObjectName(QStringLiteral("PopImport"));
    Importfromanotherproject1 =
        PopImport->addAction(QStringLiteral("&Import from another project"));
    Importfromanotherproject1->setObjectName(QStringLiteral("Importfromanotherproject1"));
}

void TForm5::BuildFolderViews() {
    // Folders and drives only, from the file-system root; the list beside it shows every entry of
    // whichever folder is current here.
    Folders_ = NewFileSystemModel(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives, this);
    Folders_->setRootPath(QStringLiteral("/"));
    QTreeView *ST1 = Ui_->ST1;
    ST1->setModel(Folders_);
    // Only the name column is shown; the model's other columns are hidden.
    for (int C = 1; C < Folders_->columnCount(); ++C)
        ST1->hideColumn(C);
    ST1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Both views are drag sources only; drops are taken by the backup tree and the memo through
    // eventFilter.
    ST1->setDragEnabled(true);
    ST1->setDragDropMode(QAbstractItemView::DragOnly);

    Files_ = NewFileSystemModel(QDir::AllEntries | QDir::NoDotAndDotDot, this);
    QListView *SL1 = Ui_->SL1;
    SL1->setModel(Files_);
    SL1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SL1->setIconSize(QSize(16, 16));
    SL1->setDragEnabled(true);
    SL1->setDragDropMode(QAbstractItemView::DragOnly);

    // The folder model reads folders in the background: the folder shown is
    // scrolled to again as the folders on its way are read.
    // The model sorts what it has read a moment later, hence the pause.
    connect(Folders_, &QFileSystemModel::directoryLoaded, this, [this](const QString &Loaded) {
        // Only a folder read on the way to the shown folder matters: with /home/u/Documents shown,
        // reading /home starts the scroll, reading /usr does not.
        if (ShownFolder_.isEmpty() || !ShownFolder_.startsWith(Loaded)) return;
        QTimer::singleShot(SortPauseMs, this, [this] {
            // The shown folder may have been cleared by a press on the tree during the pause.
            if (ShownFolder_.isEmpty()) return;
            const QModelIndex I = Folders_->index(ShownFolder_);
            Ui_->ST1->expand(I);
            Ui_->ST1->scrollTo(I, QAbstractItemView::PositionAtTop);
        });
    });
    // ... until the user picks a folder of their own.
    connect(ST1, &QAbstractItemView::pressed, this, [this] { ShownFolder_.clear(); });
    // Whenever the current folder changes, the file list's model is rooted at its path and the
    // list shows that folder's entries.
    connect(ST1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &Current) {
                const QString Path = Folders_->filePath(Current);
                Files_->setRootPath(Path);
                Ui_->SL1->setRootIndex(Files_->index(Path));
            });
    // The home folder is the first scroll target, kept until the user presses a folder.
    ShowFolder(QDir::homePath());
}

void TForm5::ShowFolder(const QString &Path) {
    // Cleaned so it matches the paths directoryLoaded reports, e.g. "/home/u/" becomes "/home/u".
    ShownFolder_ = QDir::cleanPath(Path);
    const QModelIndex I = Folders_->index(ShownFolder_);
    Ui_->ST1->setCurrentIndex(I);
    Ui_->ST1->expand(I);
    Ui_->ST1->scrollTo(I, QAbstractItemView::PositionAtTop);
}

// Editor signals update the window's controls, and the controls call back into the editor. Each
// control set from editor state is covered by Syncing_ or a QSignalBlocker, so the update is not
// sent back as a user edit.
void TForm5::Connect() {
    TBackupProjectEditor *E = Editor_.get();
    connect(E, &TBackupProjectEditor::TreeReset, this, &TForm5::FillTree);
    connect(E, &TBackupProjectEditor::StatesChanged, this, &TForm5::SyncStates);
    connect(E, &TBackupProjectEditor::ExcludedTypesChanged, this, &TForm5::SyncExcluded);
    connect(E, &TBackupProjectEditor::DrivesChanged, this, &TForm5::SyncDrives);
    connect(E, &TBackupProjectEditor::WriteCatalogChanged, this, [this](bool On) {
        // Blocked so setting the box from the editor does not call SetWriteCatalog again.
        const QSignalBlocker Block(Ui_->CBCatalog);
        Ui_->CBCatalog->setChecked(On);
    });
    connect(E, &TBackupProjectEditor::CalculateOnChangeChanged, this, [this](bool On) {
        const QSignalBlocker Block(Ui_->CBCalc);
        Ui_->CBCalc->setChecked(On);
    });
    connect(E, &TBackupProjectEditor::StatusChanged, Ui_->SB1,
            [this](const QString &Text) { Ui_->SB1->showMessage(Text); });
    // The range is set with each move, so a new maximum needs no separate signal.
    connect(E, &TBackupProjectEditor::GaugeChanged, this, [this](int Position, int Maximum) {
        Ui_->CG1->setRange(0, Maximum);
        Ui_->CG1->setValue(Position);
    });
    connect(E, &TBackupProjectEditor::ProgressShown, this,
            [this](bool Visible, const QString &Label) {
                // A null label keeps the current text, while an empty one clears it.
                if (!Label.isNull()) Ui_->LabAdd->setText(Label);
                // The panel takes the size gauge's place while the job runs
                // (the size it shows is being summed again), so that the
                // row, and the window, get no wider than on a small screen.
                Ui_->CG1->setVisible(!Visible);
                Ui_->PanProgress->setVisible(Visible);
            });
    connect(E, &TBackupProjectEditor::ProgressMoved, Ui_->PB1, &QProgressBar::setValue);
    // While busy, the tree and the save, load and invert actions are disabled; Cancel stays
    // usable.
    connect(E, &TBackupProjectEditor::BusyChanged, this, [this](bool Busy) {
        Ui_->TV1->setEnabled(!Busy);
        for (QAction *A : {ActOk, ActLoad, ActInvert})
            A->setEnabled(!Busy);
    });
    connect(E, &TBackupProjectEditor::CloseRequested, this, &QDialog::accept);

    // Lines typed in the memo during the 400 ms pause are handed to the editor first, so the save
    // includes them.
    connect(ActOk, &QAction::triggered, this, [this] {
        MemoEdited();
        Editor_->Save();
    });
    connect(ActLoad, &QAction::triggered, this, [this] { Editor_->Load(); });
    connect(ActInvert, &QAction::triggered, this, [this] { Editor_->InvertSelection(); });
    connect(ActCancel, &QAction::triggered, this, &QDialog::reject);
    connect(Deselectnode1, &QAction::triggered, this,
            [this] { NodeCommand(&TBackupProjectEditor::DeselectNode); });
    connect(Selectnode1, &QAction::triggered, this,
            [this] { NodeCommand(&TBackupProjectEditor::SelectNode); });
    connect(Removenode1, &QAction::triggered, this,
            [this] { NodeCommand(&TBackupProjectEditor::RemoveNode); });
    // Lines typed during the memo's pause reach the editor before the import runs.
    connect(Importfromanotherproject1, &QAction::triggered, this, [this] {
        MemoEdited();
        Editor_->ImportExcludedTypes();
    });

    QTreeWidget *TV1 = Ui_->TV1;
    // Drops land on the viewport, so it accepts them and its drag events are handled in
    // eventFilter, not by the tree widget's own drop handling.
    TV1->viewport()->setAcceptDrops(true);
    TV1->viewport()->installEventFilter(this);
    connect(TV1, &QTreeWidget::customContextMenuRequested, this, [this, TV1](const QPoint &At) {
        // A right-click on an item makes it current, which is what the node commands act on; on
        // empty space they act on the item already current.
        if (QTreeWidgetItem *Item = TV1->itemAt(At)) TV1->setCurrentItem(Item);
        PopSelection->exec(TV1->viewport()->mapToGlobal(At));
    });
    // A check box is the node's selection state: ticking it selects the node.
    connect(TV1, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *Item) {
        // Syncing_ is set while FillTree and SyncStates set check states, so their changes are not
        // taken as the user's ticks.
        if (Syncing_) return;
        TBackupNode *Node = NodeOf(Item);
        // Root nodes have no check box and cannot be selected or deselected here.
        if (!Node || Node->IsRoot()) return;
        if (Item->checkState(0) == Qt::Checked)
            Editor_->SelectNode(Node);
        else
            Editor_->DeselectNode(Node);
        SyncStates(); // when the editor was busy the box goes back
    });

    QPlainTextEdit *Memo = Ui_->MemExcluded;
    // The memo's viewport is filtered so files dropped on it can be excluded.
    Memo->viewport()->installEventFilter(this);
    connect(Memo, &QPlainTextEdit::textChanged, this, [this] {
        // Text set by SyncExcluded starts no timer, so the editor's own list is not sent back to
        // it.
        if (!Syncing_) MemoTimer_.start();
    });
    connect(Memo, &QPlainTextEdit::customContextMenuRequested, this,
            [this, Memo](const QPoint &At) { PopImport->exec(Memo->mapToGlobal(At)); });

    connect(Ui_->CBDrives, &QComboBox::textActivated, this,
            [this](const QString &Text) { Editor_->ChangeDrive(Text); });
    connect(Ui_->CBCatalog, &QCheckBox::toggled, this,
            [this](bool On) { Editor_->SetWriteCatalog(On); });
    connect(Ui_->CBCalc, &QCheckBox::toggled, this,
            [this](bool On) { Editor_->SetCalculateOnChange(On); });
}

// Starts the editor on the volume label without showing the window; the screenshot uses this
// alone.
void TForm5::Prepare(const QString &VolumeLabel) {
    Editor_->Begin(VolumeLabel);
}

// Modal: accepted when the editor asks to close, rejected on Cancel.
int TForm5::Define(const QString &VolumeLabel) {
    Prepare(VolumeLabel);
    return exec();
}

// ---- Showing the editor's state ------------------------------------------------------

QTreeWidgetItem *TForm5::ItemOf(const TBackupNode *Node) const {
    // Null for a node without an item, e.g. before FillTree has run or after its node left the
    // tree.
    return Items_.value(Node);
}

TBackupNode *TForm5::NodeOf(const QTreeWidgetItem *Item) const {
    // The address FillTree stored; it is valid only while the node the item was made for still
    // exists.
    return Item ? reinterpret_cast<TBackupNode *>(Item->data(0, NodeRole).value<quintptr>())
                : nullptr;
}

// Rebuilds every item from the editor's project. The expanded state and the current item are
// carried over for nodes kept at the same address, and Items_ maps each node to its item for
// ItemOf and SyncStates.
void TForm5::FillTree() {
    QTreeWidget *TV1 = Ui_->TV1;
    Syncing_ = true;
    QSet<const TBackupNode *> Expanded;
    for (auto It = Items_.cbegin(); It != Items_.cend(); ++It)
        if (It.value()->isExpanded()) Expanded.insert(It.key());
    const TBackupNode *Current = NodeOf(TV1->currentItem());
    TV1->clear();
    Items_.clear();

    const QIcon Drive = ThemeIcon(QStringLiteral("drive-optical"), QStyle::SP_DriveCDIcon);
    const QIcon Folder = ThemeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
    // A std::function, so that the lambda can call itself for each child.
    const std::function<void(const TBackupNode &, QTreeWidgetItem *)> Add =
        [&](const TBackupNode &Node, QTreeWidgetItem *Parent) {
            auto *Item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(TV1);
            Item->setText(0, Node.Text);
            Item->setData(0, NodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&Node)));
            if (Node.IsRoot()) {
                Item->setIcon(0, Drive);
            } else {
                Item->setIcon(0, Folder);
                Item->setToolTip(0, Node.SourcePath());
                // Only non-root nodes get a check box, showing whether the node is selected.
                Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
                Item->setCheckState(0, Node.Selected ? Qt::Checked : Qt::Unchecked);
            }
            Items_.insert(&Node, Item);
            for (const auto &C : Node.Children())
                Add(*C, Item);
            // Expanded after its children are added; root items are always open.
            if (Node.IsRoot() || Expanded.contains(&Node)) Item->setExpanded(true);
        };
    for (const auto &Top : Editor_->Project().Tops)
        Add(*Top, nullptr);
    // The previous current node stays current if it still has an item; otherwise the first top
    // item does, and a null previous node also falls back.
    if (QTreeWidgetItem *Item = Items_.value(Current, nullptr))
        TV1->setCurrentItem(Item);
    else if (TV1->topLevelItemCount())
        TV1->setCurrentItem(TV1->topLevelItem(0));
    Syncing_ = false;
}

void TForm5::SyncStates() {
    Syncing_ = true;
    // Only the check states change; items are neither added nor removed.
    for (auto It = Items_.cbegin(); It != Items_.cend(); ++It)
        if (!It.key()->IsRoot())
            It.value()->setCheckState(0, It.key()->Selected ? Qt::Checked : Qt::Unchecked);
    Syncing_ = false;
}

void TForm5::SyncExcluded() {
    Syncing_ = true;
    // A pending memo edit is dropped, since the editor's list now replaces the text.
    MemoTimer_.stop();
    const QStringList &Types = Editor_->ExcludedTypes();
    // One type per line with a final line end, e.g. {"*.tmp", "*.bak"} gives "*.tmp\n*.bak\n"; an
    // empty list leaves the memo empty.
    Ui_->MemExcluded->setPlainText(Types.isEmpty() ? QString()
                                                   : Types.join(QLatin1Char('\n')) + '\n');
    Syncing_ = false;
}

void TForm5::SyncDrives() {
    // Blocked so the box sends no change signals while it is refilled.
    const QSignalBlocker Block(Ui_->CBDrives);
    Ui_->CBDrives->clear();
    Ui_->CBDrives->addItems(Editor_->DriveItems());
    // findText gives -1 when the editor's drive text is not among the items, and then no item is
    // shown as chosen.
    Ui_->CBDrives->setCurrentIndex(Ui_->CBDrives->findText(Editor_->DriveText()));
    Ui_->CBDrives->setToolTip(Editor_->DriveText());
}

// The memo's lines as a list: a final line end adds no empty line.
void TForm5::MemoEdited() {
    // Stopped so a call made from a save, import or drop is not followed by the timer's own call.
    MemoTimer_.stop();
    QStringList Lines = Ui_->MemExcluded->toPlainText().split(QLatin1Char('\n'));
    // E.g. "*.tmp\n*.bak\n" splits into three parts and the empty last one is dropped; blank lines
    // inside the text are kept.
    if (!Lines.isEmpty() && Lines.last().isEmpty()) Lines.removeLast();
    Editor_->SetExcludedTypes(Lines);
}

void TForm5::NodeCommand(void (TBackupProjectEditor::*Command)(TBackupNode *)) {
    // Does nothing unless the current item carries a node.
    if (TBackupNode *Node = NodeOf(Ui_->TV1->currentItem())) (Editor_.get()->*Command)(Node);
}

// ---- Drops ------------------------------------------------------------------------------------

QStringList TForm5::DraggedPaths(const QMimeData *Mime, bool Folders) {
    // Only local files count: with Folders, existing folders; otherwise existing entries that are
    // not folders, each as an absolute path.
    QStringList Paths;
    if (!Mime) return Paths;
    for (const QUrl &Url : Mime->urls()) {
        if (!Url.isLocalFile()) continue;
        const QFileInfo Info(Url.toLocalFile());
        if (Folders ? Info.isDir() : Info.exists() && !Info.isDir())
            Paths << Info.absoluteFilePath();
    }
    return Paths;
}

// The tree takes folders from the folder view or from outside the window
// (the desktop's file manager); the excluded types take files from the file
// list or from outside.
bool TForm5::AcceptsDrag(const QObject *Target, const QObject *Source,
                         const QMimeData *Mime) const {
    // Nothing is accepted while the editor is busy.
    if (Editor_->Busy()) return false;
    const bool Tree = Target == Ui_->TV1->viewport();
    // A drag from the file list onto the tree, from the folder tree onto the memo, or from the
    // backup tree or memo themselves is refused; a drag from another application has no source and
    // is judged by its paths alone.
    const QObject *Wrong =
        Tree ? static_cast<const QObject *>(Ui_->SL1) : static_cast<const QObject *>(Ui_->ST1);
    if (Source && (Source == Wrong || Source == Ui_->TV1 || Source == Ui_->MemExcluded))
        return false;
    return !DraggedPaths(Mime, Tree).isEmpty();
}

bool TForm5::eventFilter(QObject *Watched, QEvent *Event) {
    // Only the tree's and the memo's viewports are handled here; other objects go on to QDialog.
    const bool Tree = Watched == Ui_->TV1->viewport();
    if (!Tree && Watched != Ui_->MemExcluded->viewport())
        return QDialog::eventFilter(Watched, Event);
    switch (Event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Decided once as the drag enters (the drop checks again): listing
        // the dragged paths at every mouse move would make a large drag stutter.
        auto *Drag = static_cast<QDragMoveEvent *>(Event);
        if (Event->type() == QEvent::DragEnter)
            DragAccepted_ = AcceptsDrag(Watched, Drag->source(), Drag->mimeData());
        if (DragAccepted_)
            Drag->acceptProposedAction();
        else
            Drag->ignore();
        return true;
    }
    // Consumed so the widgets' own drag handling never runs.
    case QEvent::DragLeave:
        return true;
    case QEvent::Drop: {
        auto *Drop = static_cast<QDropEvent *>(Event);
        // Checked again at the drop, since the editor may have become busy during the drag.
        if (!AcceptsDrag(Watched, Drop->source(), Drop->mimeData())) {
            Drop->ignore();
            return true;
        }
        const QStringList Paths = DraggedPaths(Drop->mimeData(), Tree);
        Drop->acceptProposedAction();
        // The drag's source is answered at once; the folders are added
        // from the event loop.
        QMetaObject::invokeMethod(
            this,
            [this, Tree, Paths] {
                if (Tree) {
                    Editor_->AddFolders(Paths);
                } else {
                    // Lines still waiting in the memo's pause are applied before the dropped files
                    // are excluded.
                    MemoEdited();
                    Editor_->ExcludeFiles(Paths);
                }
            },
            Qt::QueuedConnection);
        return true;
    }
    default:
        return QDialog::eventFilter(Watched, Event);
    }
}

// ---- Screenshot -------------------------------------------------------------------------------

namespace {

// The recorder shown in the picture.
class TPictureDrives : public IBackupDrives {
public:
    // A single drive, always the chosen one, always writable.
    QStringList DriveList() override { return {Device}; }
    int SelectedIndex() override { return 0; }
    void GetDiskSize(const QString &) override {}
    int TotalMB() override { return 703; }
    bool CanWrite() override { return true; }
    QString DeviceString() override { return Device; }
    const QString Device = QStringLiteral("0:1:0,?: QUARNEL  VIRTUAL DVD-RW    1.00");
};

// A file of Size bytes that takes no room (the picture needs sizes only).
void WriteBytes(const QString &Path, int64_t Size) {
    // The missing folders on the way are made first.
    QDir().mkpath(QFileInfo(Path).path());
    QFile F(Path);
    if (F.open(QIODevice::WriteOnly)) F.resize(Size);
}

} // namespace

// Registers the "backup-project" screenshot: a temporary home holding files of set sizes, a window
// with three of its folders added, two files excluded and some nodes expanded.
void RegisterBackupProjectScreenshots() {
    RegisterScreenshot(
        {QStringLiteral("backup-project"),
         [] {
             // The temporary folder lives as long as the window: it is deleted when the window is
             // destroyed.
             auto *Home = new QTemporaryDir;
             const QString H = Home->path() + QStringLiteral("/home");
             const int64_t Mb = 1048576;
             WriteBytes(H + "/Documents/notes.txt", 2 * Mb);
             WriteBytes(H + "/Documents/Letters/2023/tax.pdf", 38 * Mb);
             WriteBytes(H + "/Documents/Letters/2024/bank.pdf", 51 * Mb);
             WriteBytes(H + "/Documents/Letters/draft.tmp", 4 * Mb);
             WriteBytes(H + "/Documents/Old/Keep/contract.odt", 9 * Mb);
             WriteBytes(H + "/Documents/Old/scan.tiff", 220 * Mb);
             WriteBytes(H + "/Documents/Recipes/bread.txt", Mb / 10);
             WriteBytes(H + "/Pictures/Holiday/beach.jpg", 180 * Mb);
             WriteBytes(H + "/Pictures/Holiday/sea.jpg", 160 * Mb);
             WriteBytes(H + "/Pictures/cache.bak", 12 * Mb);
             // Static, since the window is built on a reference to it and is used after this
             // function returns.
             static TPictureDrives Drives;
             auto *W = new TForm5(Drives);
             QObject::connect(W, &QObject::destroyed, [Home] { delete Home; });
             TBackupProjectEditor &E = W->Editor();
             E.HomeFolder = H;
             W->Prepare(QStringLiteral("QuarnelBurn"));
             E.AddFolders({H + "/Documents/Letters", H + "/Documents/Old/Keep", H + "/Pictures"});
             // The folders are walked as a job: the rest follows once it has ended.
             auto Once = std::make_shared<QMetaObject::Connection>();
             *Once = QObject::connect(
                 &E, &TBackupProjectEditor::BusyChanged, W, [W, &E, H, Once](bool Busy) {
                     // The first change to not busy ends the wait; the connection is removed so
                     // later jobs do not run this again.
                     if (Busy) return;
                     QObject::disconnect(*Once);
                     E.ExcludeFiles(
                         {H + "/Documents/Letters/draft.tmp", H + "/Pictures/cache.bak"});
                     // Each item is looked up by its node, and a node without an item is skipped.
                     for (const TBackupNode *N : {E.Root()->Child(0), E.Root()->Child(1),
                                                  E.Root()->Child(1)->FindChild("Letters")})
                         if (QTreeWidgetItem *I = W->ItemOf(N)) I->setExpanded(true);
                 });
             // Set last, so the folder tree scrolls to Documents as its folders are read in.
             W->ShowFolder(H + "/Documents");
             W->resize(1000, 560);
             return static_cast<QWidget *>(W);
         },
         1500});
}

} // namespace qb
