// Caption: "Session information".
#include "SessionWindow.h"

#include "FileSystemModels.h"
#include "ModalWindow.h"
#include "WindowIcons.h"
#include "ui_SessionWindow.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>

#include <atomic>

namespace qb {

namespace {

// Item data roles: NodeRole holds a TV1 item's TSessionNode address as a quintptr, and RowRole
// holds an LV1 row's index into the current node's Entries.
constexpr int NodeRole = Qt::UserRole + 1;
constexpr int RowRole = Qt::UserRole + 2;

// The folders files dragged to other programs are extracted into.  They
// outlive the window (a file manager may still be copying from them when
// the drag is over) and go when the program ends.
std::vector<std::unique_ptr<QTemporaryDir>> &DragFolders() {
    // Each QTemporaryDir removes its folder when destroyed, so the folders last as long as this
    // static vector, which is until the program exits.
    static std::vector<std::unique_ptr<QTemporaryDir>> Folders;
    return Folders;
}

QString NewDragFolder() {
    // The user's cache, not /tmp: a session can be larger than the memory
    // a tmpfs has.
    QString Base = QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"));
    // An unset or empty XDG_CACHE_HOME falls back to ~/.cache.
    if (Base.isEmpty()) Base = QDir::homePath() + QStringLiteral("/.cache");
    Base += QStringLiteral("/QuarnelBurn");
    QDir().mkpath(Base);
    auto Dir = std::make_unique<QTemporaryDir>(Base + QStringLiteral("/drag-XXXXXX"));
    // An empty path means no unique folder could be made; PrepareFiles then returns without
    // planning anything.
    if (!Dir->isValid()) return QString();
    const QString Path = Dir->path();
    DragFolders().push_back(std::move(Dir));
    return Path;
}

QIcon FolderIcon() {
    return ThemeIcon(QStringLiteral("folder"), QStyle::SP_DirIcon);
}

QIcon DiscIcon() {
    return ThemeIcon(QStringLiteral("media-optical"), QStyle::SP_DriveCDIcon);
}

} // namespace

// ---- Drags -------------------------------------------------------------------

void TDragTree::startDrag(Qt::DropActions) {
    // No drag starts unless MakeDragData is set and yields data; the QDrag takes ownership of the
    // QMimeData it is given.
    if (!MakeDragData) return;
    QMimeData *Data = MakeDragData();
    if (!Data) return;
    auto *Drag = new QDrag(this);
    Drag->setMimeData(Data);
    const QList<QTreeWidgetItem *> Items = selectedItems();
    // The first selected item's icon is drawn under the pointer.
    if (!Items.isEmpty()) Drag->setPixmap(Items.first()->icon(0).pixmap(32, 32));
    // Only copying is offered. The action the target chose, or IgnoreAction when nothing took the
    // drop, goes to AfterDrag, which may start an extraction.
    const Qt::DropAction Action = Drag->exec(Qt::CopyAction, Qt::CopyAction);
    if (AfterDrag) AfterDrag(Action);
}

const QString TSessionDragData::Format = QStringLiteral("application/x-quarnelburn-session-items");

TSessionDragData::TSessionDragData(QList<QUrl> Files) : Files_(std::move(Files)) {}

// The private format is always listed, so this window's own panes recognise the drag.
// text/uri-list is listed only when extracted files are ready, so other programs see files only
// then.
QStringList TSessionDragData::formats() const {
    QStringList F{Format};
    if (!Files_.isEmpty()) F << QStringLiteral("text/uri-list");
    return F;
}

bool TSessionDragData::hasFormat(const QString &MimeType) const {
    return formats().contains(MimeType);
}

// The uri list is handed over as a list of QUrl values. The private format carries only a marker,
// because the dragged items are kept in the window's Dragged_.
QVariant TSessionDragData::retrieveData(const QString &MimeType, QMetaType Type) const {
    if (MimeType == QLatin1String("text/uri-list") && !Files_.isEmpty()) {
        QVariantList List;
        for (const QUrl &U : Files_)
            List << U;
        return List;
    }
    if (MimeType == Format) return QByteArray("session-items");
    return QMimeData::retrieveData(MimeType, Type);
}

// ---- The window ----------------------------------------------------------------

TForm4::TForm4(QWidget *Parent, TNCDBurner &Burner, const TMainState &State, IDialogs *Dialogs)
    : QMainWindow(Parent), Ui_(std::make_unique<Ui::TForm4>()), Burner_(Burner), State_(State),
      QtDialogs_(this), Dialogs_(Dialogs ? *Dialogs : QtDialogs_), Browser_(Burner, Dialogs_) {
    // Dialogs_ refers to the caller's IDialogs when one is given, or otherwise to this window's
    // own QtDialogs_; Browser_ reports through the same one.
    Ui_->setupUi(this);
    Ui_->Exit1->setIcon(ThemeIcon(QStringLiteral("window-close"), QStyle::SP_DialogCloseButton));
    Ui_->ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // The panes' captions wrap rather than set the window's least width: at
    // 200 % on a 1600 x 1000 screen the window has 800 points across.
    // The lists below them take whatever height is left.
    for (QLabel *Caption : {Ui_->LabDisc, Ui_->LabTarget})
        Caption->setWordWrap(true);
    Ui_->DiscLayout->setStretch(1, 1);
    Ui_->TargetLayout->setStretch(1, 1);
    Ui_->ToolBar1->widgetForAction(Ui_->Exit1)->setObjectName(QStringLiteral("ToolButton1"));
    connect(Ui_->Exit1, &QAction::triggered, this, &QWidget::close);
    Ui_->CheckDisc1->setIcon(
        ThemeIcon(QStringLiteral("media-optical"), QStyle::SP_DialogApplyButton));
    Ui_->ToolBar1->widgetForAction(Ui_->CheckDisc1)->setObjectName(QStringLiteral("ToolCheck"));
    connect(Ui_->CheckDisc1, &QAction::triggered, this, &TForm4::CheckDisc);
    connect(Ui_->CBKeepSetId, &QCheckBox::toggled, this,
            [this](bool On) { Browser_.KeepSetId = On; });
    // What a restore throws ends the restore, not the window: the user is told.
    connect(&Jobs_, &TJobRunner::Finished, this, [this](const QString &, const QString &Error) {
        if (!Error.isEmpty()) Dialogs_.ShowMessage(Error);
    });

    // The six panels of the status bar.
    const int Widths[] = {100, 100, 100, 100, 120, 100};
    for (int I = 0; I < 6; ++I) {
        auto *L = new QLabel(this);
        L->setObjectName(QStringLiteral("SB1Panel%1").arg(I));
        L->setMinimumWidth(Widths[I]);
        L->setFrameShape(QFrame::StyledPanel);
        L->setFrameShadow(QFrame::Sunken);
        // Only the last panel stretches, so it takes the status bar's leftover width.
        Ui_->SB1->addWidget(L, I == 5 ? 1 : 0);
        Panels_ << L;
    }

    // TV1 and LV1 are used as TDragTree: their startDrag asks this window for the drag data and
    // reports the resulting drop action to DragEnded.
    auto *Tree = static_cast<TDragTree *>(Ui_->TV1);
    auto *List = static_cast<TDragTree *>(Ui_->LV1);
    Tree->MakeDragData = [this] { return MakeDragData(Ui_->TV1); };
    List->MakeDragData = [this] { return MakeDragData(Ui_->LV1); };
    Tree->AfterDrag = List->AfterDrag = [this](Qt::DropAction Action) { DragEnded(Action); };
    // Name 120, Size 75 (right-aligned), Modified 120; Modified also takes
    // what room the list has beyond them, so that a long date is not cut.
    QHeaderView *H = Ui_->LV1->header();
    H->setStretchLastSection(true);
    H->resizeSection(0, 120);
    H->resizeSection(1, 75);
    H->resizeSection(2, 120);
    Ui_->LV1->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    connect(Ui_->TV1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *Item) { ShowNode(Item); });
    // Expanding a tree item also makes it current, so its contents appear in LV1 through
    // currentItemChanged.
    connect(Ui_->TV1, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem *Item) { Ui_->TV1->setCurrentItem(Item); });
    connect(Ui_->LV1, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *Row) {
        // A folder row opens that folder.
        const TSessionNode *Node = Browser_.Current();
        // RowRole maps the row back to its entry whatever position the row holds; a row that is
        // out of range or is not a folder does nothing.
        const int I = Row->data(0, RowRole).toInt();
        if (!Node || I < 0 || I >= Node->Entries.size() || !Node->Entries[I].IsFolder) return;
        // The child node is looked up by the entry's ImageName, and its tree item by a search of
        // TV1; the parent is expanded so the item is visible.
        if (QTreeWidgetItem *Item = ItemOf(Node->Child(Node->Entries[I].ImageName))) {
            if (Item->parent()) Item->parent()->setExpanded(true);
            Ui_->TV1->setCurrentItem(Item);
        }
    });

    // Where restored files go: a folder tree and the folder's contents.
    Folders_ = NewFileSystemModel(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives, this);
    // Setting the root path starts the model reading the file system from the root, so any folder
    // can be browsed.
    Folders_->setRootPath(QDir::rootPath());
    Ui_->ST1->setModel(Folders_);
    // Only the name column of the folder tree stays visible.
    for (int C = 1; C < Folders_->columnCount(); ++C)
        Ui_->ST1->hideColumn(C);
    Files_ = NewFileSystemModel(QDir::AllEntries | QDir::NoDotAndDotDot, this);
    Ui_->SL1->setModel(Files_);
    Ui_->SL1->hideColumn(2); // the type: the name says enough
    Ui_->SL1->header()->resizeSection(0, 200);
    Ui_->SL1->header()->resizeSection(1, 70);
    // The folder tree fills in as the folders are read: keep the chosen
    // folder in view while its ancestors arrive.
    connect(Folders_, &QFileSystemModel::directoryLoaded, this, [this](const QString &Path) {
        const QString Current = SelectedFolder();
        // Path arrives as each folder finishes loading. The chosen folder is expanded and centred
        // again when it or a folder whose path prefixes it has loaded; for example, Path /home
        // arriving while /home/user is chosen.
        if (!Current.isEmpty() && (Current == Path || Current.startsWith(Path)))
            ShowFolder(Ui_->ST1->currentIndex());
    });
    connect(Ui_->ST1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &Index) {
                const QString Path = Folders_->filePath(Index);
                // Setting the file model's root both starts reading the folder and yields the
                // index SL1 shows as its root.
                Ui_->SL1->setRootIndex(Files_->setRootPath(Path));
            });
    connect(Ui_->SL1, &QTreeView::doubleClicked, this, [this](const QModelIndex &Index) {
        // Double-clicking a folder in SL1 makes it the tree's choice, and the tree's
        // currentChanged then lists its contents.
        if (Files_->isDir(Index)) SelectFolder(Files_->filePath(Index));
    });
    // Drag events go to the viewports rather than the views, so the filters are installed there;
    // eventFilter takes session drops on both panes.
    Ui_->ST1->viewport()->installEventFilter(this);
    Ui_->SL1->viewport()->installEventFilter(this);
    SelectFolder(QDir::homePath());

    Ui_->Splitter1->setSizes({700, 420});
    Ui_->Splitter2->setSizes({220, 480});
    Ui_->Splitter3->setSizes({300, 260});
    ShowPanels();
}

TForm4::~TForm4() {
    // A restore or an extraction at work stops at its next file.
    StopRun_ = true;
    Jobs_.Stop();
}

QTreeWidget *TForm4::TV1() const {
    return Ui_->TV1;
}

QTreeWidget *TForm4::LV1() const {
    return Ui_->LV1;
}

QStringList TForm4::PanelTexts() const {
    QStringList T;
    for (const QLabel *L : Panels_)
        T << L->text();
    return T;
}

void TForm4::showEvent(QShowEvent *Event) {
    QMainWindow::showEvent(Event);
    // Each showing centres the chosen folder again, which could not be scrolled to before the
    // window was laid out.
    ShowFolder(Ui_->ST1->currentIndex());
    // The window paints first; then the disc is read.
    if (!Loaded_) {
        Loaded_ = true;
        QTimer::singleShot(0, this, &TForm4::LoadSessions);
    }
}

void TForm4::LoadSessions() {
    // A load is refused while any job runs on the drive.
    if (Jobs_.Running()) return;
    Loaded_ = true;
    Jobs_.Start(QStringLiteral("Read sessions"), ReadSessions());
}

std::unique_ptr<QProgressDialog> TForm4::JobProgress(const QString &Label, int Maximum) {
    auto Progress =
        std::make_unique<QProgressDialog>(Label, QStringLiteral("Cancel"), 0, Maximum, this);
    Progress->setWindowTitle(MainCaption);
    // The dialog is not modal (see Check). Instead the central widget is disabled, and it is
    // re-enabled when the dialog is destroyed, so the panes cannot start new work meanwhile.
    Progress->setWindowModality(Qt::NonModal);
    // The dialog appears only for a job that lasts longer than 400 ms.
    Progress->setMinimumDuration(400);
    Progress->setValue(0);
    // Cancel stops the job between files (or sessions).
    StopRun_ = false;
    connect(Progress.get(), &QProgressDialog::canceled, this, [this] {
        StopRun_ = true;
        Jobs_.Cancel();
    });
    centralWidget()->setEnabled(false);
    connect(Progress.get(), &QObject::destroyed, centralWidget(),
            [W = centralWidget()] { W->setEnabled(true); });
    return Progress;
}

TTask<> TForm4::ReadSessions() {
    // Nodes of the sessions read before go with them.
    Prepared_.reset();
    // The dragged selection points into the old nodes, so it is dropped as well.
    Dragged_ = TDragged();
    Ui_->TV1->clear();
    Ui_->LV1->clear();
    auto Progress = JobProgress(QStringLiteral("Reading the sessions of the disc"), 1);
    QProgressDialog *Shown = Progress.get();
    // The loader reports Done of Total. Total is raised to at least 1 so that the bar has a range;
    // for example, 0 of 0 is shown as 0 of 1.
    co_await Browser_.Load(State_, &Jobs_, [Shown](int Done, int Total) {
        Shown->setMaximum(std::max(1, Total));
        Shown->setValue(Done);
    });
    // Destroying the dialog re-enables the central widget before the tree is filled.
    Progress.reset();
    {
        // Signals are blocked while the tree is built, so currentItemChanged does not show each
        // node as it is added; the first session is then shown explicitly.
        const QSignalBlocker Quiet(Ui_->TV1);
        for (const auto &S : Browser_.Sessions())
            AddNode(nullptr, S.get());
    }
    if (Ui_->TV1->topLevelItemCount() > 0) {
        Ui_->TV1->setCurrentItem(Ui_->TV1->topLevelItem(0));
        ShowNode(Ui_->TV1->topLevelItem(0));
    }
    ShowPanels();
    emit SessionsRead();
}

void TForm4::AddNode(QTreeWidgetItem *Parent, const TSessionNode *Node) {
    auto *Item = Parent ? new QTreeWidgetItem(Parent) : new QTreeWidgetItem(Ui_->TV1);
    Item->setText(0, Node->Text);
    Item->setIcon(0, Node->IsSession() ? DiscIcon() : FolderIcon());
    // The item keeps only the node's address; ReadSessions clears the tree before the sessions are
    // loaded again.
    Item->setData(0, NodeRole, QVariant::fromValue(quintptr(Node)));
    // Children are added depth-first, so each session's whole folder tree is built at once.
    for (const auto &C : Node->Children)
        AddNode(Item, C.get());
}

const TSessionNode *TForm4::NodeOf(const QTreeWidgetItem *Item) const {
    return Item ? reinterpret_cast<const TSessionNode *>(Item->data(0, NodeRole).value<quintptr>())
                : nullptr;
}

QTreeWidgetItem *TForm4::ItemOf(const TSessionNode *Node) const {
    if (!Node) return nullptr;
    // A depth-first search over every item, linear in the size of the tree; it returns the first
    // item whose stored node matches.
    std::function<QTreeWidgetItem *(QTreeWidgetItem *)> Find = [&](QTreeWidgetItem *I) {
        if (NodeOf(I) == Node) return I;
        for (int C = 0; C < I->childCount(); ++C)
            if (QTreeWidgetItem *F = Find(I->child(C))) return F;
        return static_cast<QTreeWidgetItem *>(nullptr);
    };
    for (int T = 0; T < Ui_->TV1->topLevelItemCount(); ++T)
        if (QTreeWidgetItem *F = Find(Ui_->TV1->topLevelItem(T))) return F;
    return nullptr;
}

void TForm4::ShowNode(QTreeWidgetItem *Item) {
    const TSessionNode *Node = NodeOf(Item);
    if (!Node) return;
    // The browser's current node decides what LV1 lists and what a drag from the list takes.
    Browser_.Select(const_cast<TSessionNode *>(Node));
    Ui_->LV1->clear();
    for (int I = 0; I < Node->Entries.size(); ++I) {
        const TSessionEntry &E = Node->Entries[I];
        auto *Row = new QTreeWidgetItem(Ui_->LV1);
        Row->setText(0, E.Name);
        Row->setText(1, E.SizeText);
        Row->setText(2, E.DateText);
        Row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        // A file's icon comes from its name's type only.
        Row->setIcon(0, E.IsFolder ? FolderIcon() : FileTypeIcon(E.Name));
        Row->setData(0, RowRole, I);
    }
    ShowPanels();
}

void TForm4::ShowPanels() {
    QStringList Texts = Browser_.Panels;
    // Before the disc is read: the main window's figures.
    if (Texts.value(0).isEmpty()) {
        const QStringList Disc = DiscPanels(State_);
        for (int I = 0; I < Disc.size() && I < Texts.size(); ++I)
            Texts[I] = Disc[I];
    }
    for (int I = 0; I < Panels_.size() && I < Texts.size(); ++I) {
        Panels_[I]->setText(Texts[I]);
        // Texts that come once the window is shown (the sessions are read as
        // a job) get their room as well: the status bar does not make it.
        Panels_[I]->setMinimumWidth(
            std::max(Panels_[I]->minimumWidth(), Panels_[I]->sizeHint().width()));
    }
}

QString TForm4::SelectedFolder() const {
    const QModelIndex I = Ui_->ST1->currentIndex();
    return I.isValid() ? Folders_->filePath(I) : QString();
}

void TForm4::SelectFolder(const QString &Path) {
    // A path the folder model cannot index leaves the current choice as it was.
    const QModelIndex I = Folders_->index(Path);
    if (!I.isValid()) return;
    Ui_->ST1->setCurrentIndex(I);
    ShowFolder(I);
}

void TForm4::ShowFolder(const QModelIndex &Index) {
    // Every ancestor, from the parent up to the root, is expanded so the index can be scrolled
    // into view.
    for (QModelIndex P = Index.parent(); P.isValid(); P = P.parent())
        Ui_->ST1->expand(P);
    Ui_->ST1->scrollTo(Index, QAbstractItemView::PositionAtCenter);
}

TSessionDragData *TForm4::MakeDragData(QWidget *Source) {
    // Each new drag forgets the previous selection; PreparedFiles compares the new one with what
    // was extracted before.
    Dragged_ = TDragged();
    DragOffersFiles_ = false;
    if (Source == Ui_->TV1) {
        const TSessionNode *Node = NodeOf(Ui_->TV1->currentItem());
        if (!Node) return nullptr;
        Dragged_.Node = Node;
        DragOffersFiles_ = true;
        // A tree drag takes the whole node and carries files only if that exact node has already
        // been extracted; otherwise the list is empty.
        return new TSessionDragData(PreparedFiles());
    }
    const TSessionNode *Node = Browser_.Current();
    if (!Node) return nullptr;
    bool Folders = false;
    // The rows in the order the list shows them.
    for (int I = 0; I < Ui_->LV1->topLevelItemCount(); ++I) {
        QTreeWidgetItem *Row = Ui_->LV1->topLevelItem(I);
        if (!Row->isSelected()) continue;
        // Row indices that fall outside the node's entries are skipped.
        const int Index = Row->data(0, RowRole).toInt();
        if (Index < 0 || Index >= Node->Entries.size()) continue;
        Dragged_.Rows << Node->Entries[Index];
        Folders = Folders || Node->Entries[Index].IsFolder;
    }
    // With no selected rows there is nothing to drag.
    if (Dragged_.Rows.isEmpty()) return nullptr;
    // Folder rows are restored from the tree: other programs are not
    // offered files for them (this window tells the user so on a drop).
    DragOffersFiles_ = !Folders;
    return new TSessionDragData(DragOffersFiles_ ? PreparedFiles() : QList<QUrl>());
}

bool TForm4::SameItems(const TDragged &A, const TDragged &B) {
    // Two selections match only with the same node, or with the same rows by ImageName in the same
    // order; the same rows in another order count as different.
    if (A.Node != B.Node || A.Rows.size() != B.Rows.size()) return false;
    for (int I = 0; I < A.Rows.size(); ++I)
        if (A.Rows[I].ImageName != B.Rows[I].ImageName) return false;
    return true;
}

QList<QUrl> TForm4::PreparedFiles() const {
    // Files are offered only for an extraction of exactly the dragged items; any other selection
    // gives an empty list, which leaves text/uri-list out of the drag.
    if (Prepared_ && SameItems(Prepared_->What, Dragged_)) return Prepared_->Files;
    return {};
}

std::optional<TRestoreJob> TForm4::Plan(const TDragged &What, const QString &Target) {
    // A node plans its whole folder or session; otherwise the selected rows are planned.
    if (What.Node) return Browser_.PlanNode(What.Node, Target);
    return Browser_.PlanEntries(What.Rows, Target);
}

TTask<> TForm4::Restore(TRestoreJob Job) {
    auto Progress =
        JobProgress(QStringLiteral("Restoring files to %1").arg(Job.TargetFolder), 1000);
    QProgressDialog *Shown = Progress.get();
    // The cancel flag is the one JobProgress's Cancel handler and the destructor set.
    std::atomic<bool> &Stop = StopRun_;
    // The disc is read on the job thread: the window keeps painting and
    // the restore can be cancelled between files.
    co_await Jobs_.Off([this, &Job, &Stop, Shown] {
        Browser_.Run(
            Job,
            [Shown](int64_t Done, int64_t Total, const QString &Entry) {
                // Progress is scaled to permille for the dialog's range of 0 to 1000: 300 MB done
                // of 1200 MB gives 250, and an unknown total shows 0.
                const int Value = Total > 0 ? int(Done * 1000 / Total) : 0;
                // The dialog belongs to the GUI thread, so each update is queued to it instead of
                // being made from the job thread.
                QMetaObject::invokeMethod(
                    Shown,
                    [Shown, Value, Entry] {
                        Shown->setValue(Value);
                        if (!Entry.isEmpty()) Shown->setLabelText(Entry);
                    },
                    Qt::QueuedConnection);
            },
            &Stop);
    });
    // Pending progress updates go with the dialog.
    QCoreApplication::removePostedEvents(Shown);
    Progress.reset();
    // The report is made on the window's thread once the dialog has gone.
    Browser_.Report(Job);
}

void TForm4::CheckDisc() {
    if (Jobs_.Running()) return; // one job on the drive at a time
    Jobs_.Start(QStringLiteral("Check disc"), Check());
}

TTask<> TForm4::Check() {
    auto Progress = std::make_unique<QProgressDialog>(QStringLiteral("Checking the disc"),
                                                      QStringLiteral("Cancel"), 0, 1000, this);
    QProgressDialog *Shown = Progress.get();
    Shown->setWindowTitle(MainCaption);
    // Not modal: a modal progress dialog turns the event loop in setValue,
    // which would run the end of this job inside its own progress call.
    // The window refuses a second job while this one runs.
    Shown->setWindowModality(Qt::NonModal);
    Shown->setMinimumDuration(0);
    Shown->setValue(0);
    // The check has its own stop flag in the coroutine frame, set by the canceled handler; the
    // frame stays alive while it is suspended at the co_await.
    std::atomic<bool> Stop{false};
    connect(Shown, &QProgressDialog::canceled, this, [&Stop] { Stop = true; });
    TDiscCheckJob Job(Burner_, Dialogs_);
    co_await Jobs_.Off([&Job, &Stop, Shown] {
        Job.Run(
            [Shown](int Permille, const QString &Label) {
                QMetaObject::invokeMethod(
                    Shown,
                    [Shown, Permille, Label] {
                        Shown->setValue(Permille);
                        Shown->setLabelText(Label);
                    },
                    Qt::QueuedConnection);
            },
            &Stop);
    });
    QCoreApplication::removePostedEvents(Shown);
    Progress.reset();
    Job.Report();
}

void TForm4::DropData(const QMimeData *Data, const QString &Target) {
    // Only drags that carry this window's private format start a restore; any other data is
    // ignored.
    if (Data && Data->hasFormat(TSessionDragData::Format)) RestoreDragged(Target);
}

void TForm4::RestoreDragged(const QString &Target) {
    if (Jobs_.Running()) return; // one restore at a time
    // Dragged_ still holds what the drag took; when no plan can be made, nothing starts.
    auto Job = Plan(Dragged_, Target);
    if (!Job) return;
    Jobs_.Start(QStringLiteral("Restore"), Restore(std::move(*Job)));
}

bool TForm4::DragEnded(Qt::DropAction Action) {
    // An extraction starts only when nothing took the drag (IgnoreAction), the drag offered files,
    // and no job is running. A drag of list rows that includes a folder therefore never extracts.
    if (Action != Qt::IgnoreAction || !DragOffersFiles_ || Jobs_.Running()) return false;
    // Files already prepared for this selection need no second extraction.
    if (!PreparedFiles().isEmpty()) return false;
    // Returns whether Jobs_ accepted the extraction.
    return Jobs_.Start(QStringLiteral("Extract"), PrepareFiles(Dragged_));
}

TTask<> TForm4::PrepareFiles(TDragged What) {
    // Each extraction gets a new cache folder, which stays until the program ends.
    const QString Folder = NewDragFolder();
    if (Folder.isEmpty()) co_return;
    auto Job = Plan(What, Folder);
    if (!Job) co_return;
    auto Progress = JobProgress(QStringLiteral("Extracting files for other programs"), 1000);
    QProgressDialog *Shown = Progress.get();
    std::atomic<bool> &Stop = StopRun_;
    co_await Jobs_.Off([this, &Job, &Stop, Shown] {
        Browser_.Run(
            *Job,
            [Shown](int64_t Done, int64_t Total, const QString &) {
                const int Value = Total > 0 ? int(Done * 1000 / Total) : 0;
                QMetaObject::invokeMethod(
                    Shown, [Shown, Value] { Shown->setValue(Value); }, Qt::QueuedConnection);
            },
            &Stop);
    });
    QCoreApplication::removePostedEvents(Shown);
    Progress.reset();
    QList<QUrl> Files;
    // A cancelled extraction offers nothing; of the planned top-level paths, only those that exist
    // on disk become file URLs.
    if (!Job->Cancelled)
        for (const QString &P : Job->TopLevel)
            if (QFileInfo::exists(P)) Files << QUrl::fromLocalFile(P);
    if (!Files.isEmpty()) {
        // Replaces any earlier prepared set; the next drag of the same items carries these files.
        Prepared_ = TPrepared{What, Files};
        Ui_->SB1->showMessage(
            QStringLiteral("The files are ready: drag them again to hand them to another program"));
    }
    Browser_.Report(*Job);
}

bool TForm4::eventFilter(QObject *Watched, QEvent *Event) {
    // Only ST1's and SL1's viewports are handled here; events for anything else go to the base
    // class.
    const bool Tree = Watched == Ui_->ST1->viewport();
    if (!Tree && Watched != Ui_->SL1->viewport()) return QMainWindow::eventFilter(Watched, Event);
    switch (Event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *D = static_cast<QDragMoveEvent *>(Event);
        // Only what comes from this window's tree and list.
        const bool Ours = D->mimeData()->hasFormat(TSessionDragData::Format) &&
                          (D->source() == Ui_->TV1 || D->source() == Ui_->LV1);
        // Returning true after ignoring keeps the view's own drag handling from accepting data
        // from elsewhere.
        if (!Ours) {
            D->ignore();
            return true;
        }
        if (Tree) {
            // Hovering over a folder of the tree chooses it as the target.
            const QModelIndex I = Ui_->ST1->indexAt(D->position().toPoint());
            // The restore target is therefore the tree folder the pointer last passed over; over
            // SL1, the tree's current folder stays the target.
            if (I.isValid() && I != Ui_->ST1->currentIndex()) Ui_->ST1->setCurrentIndex(I);
        }
        D->setDropAction(Qt::CopyAction);
        D->accept();
        return true;
    }
    case QEvent::Drop: {
        auto *D = static_cast<QDropEvent *>(Event);
        // A drop without the private format is swallowed and no action is set.
        if (!D->mimeData()->hasFormat(TSessionDragData::Format)) return true;
        D->setDropAction(Qt::CopyAction);
        D->accept();
        // The restore runs once the drag has ended.
        const QString Target = SelectedFolder();
        QTimer::singleShot(0, this, [this, Target] { RestoreDragged(Target); });
        return true;
    }
    default:
        return QMainWindow::eventFilter(Watched, Event);
    }
}

bool OpenSessionWindow(QWidget *Parent, TNCDBurner &Burner, const TMainState &State,
                       IDialogs *Dialogs) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The drive is asked whether a disc is ready, with 30000 as the call's limit; a wait cursor
    // shows while the call blocks.
    const bool Ready = Burner.TestUnitReady(30000);
    QApplication::restoreOverrideCursor();
    if (!Ready) {
        // A local TQtDialogs answers when the caller supplied no dialogs.
        TQtDialogs Boxes(Parent);
        (Dialogs ? *Dialogs : Boxes)
            .ShowMessage(
                QStringLiteral("Please insert the disc containing your previous sessions"));
        return false;
    }
    TForm4 Form(Parent, Burner, State, Dialogs);
    // The window runs modally; it is destroyed when this function returns, and its destructor asks
    // any running job to stop.
    ExecModal(&Form);
    return true;
}

} // namespace qb
