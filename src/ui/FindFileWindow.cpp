/*
 * Runs the "Find file" dialog over the backup history. THistoryRowsModel feeds query rows to the
 * grid, and TForm9 turns clicks into calls on TFindFile, then copies its Results, PaneText, Status
 * and roll-back list back into the widgets. The tools stay off until two things have happened: the
 * first show and the answer from Find_->Create. Only then does ShowHistory enable them. Missing
 * search indexes are built by THistoryIndexRunner, with the tools off until its OnDone. Recover
 * and roll back run on Restores_ and the rebuild on Jobs_.
 */
#include "FindFileWindow.h"

#include "HelpTopics.h"
#include "HelpViewer.h"
#include "QtDialogs.h"
#include "ui_FindFileWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFontDatabase>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>

namespace qb {

// ---- The grid's model ------------------------------------------------------------

void THistoryRowsModel::SetRows(const THistoryRows &Rows) {
    // A full reset is used because the columns can change from one query to the next, so the views
    // drop all their rows and headers.
    beginResetModel();
    Rows_ = Rows;
    endResetModel();
}

int THistoryRowsModel::rowCount(const QModelIndex &Parent) const {
    // The table is flat: only the invisible root has rows or columns.
    return Parent.isValid() ? 0 : Rows_.Count();
}

int THistoryRowsModel::columnCount(const QModelIndex &Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(Rows_.Columns.size());
}

QVariant THistoryRowsModel::data(const QModelIndex &Index, int Role) const {
    if (!Index.isValid()) return {};
    if (Role == Qt::ToolTipRole) {
        // Why a reject row was left out, on its REJECTED cell and its
        // REASON cell (which a narrow column cuts).
        const QString Column = Rows_.Columns.value(Index.column());
        // The column names are compared without case, so a column "reason" also gets the hint.
        if (Column.compare(QLatin1String("REJECTED"), Qt::CaseInsensitive) != 0 &&
            Column.compare(QLatin1String("REASON"), Qt::CaseInsensitive) != 0)
            return {};
        const QString Why = Rows_.Value(Index.row(), QStringLiteral("REASON")).toString();
        // An empty reason gives no tooltip at all, not a bare "Left out: ".
        return Why.isEmpty() ? QVariant() : QVariant(QStringLiteral("Left out: ") + Why);
    }
    // QList::value gives an empty value for an index out of range, so a short row shows blank
    // cells.
    const QVariant V = Rows_.Rows.value(Index.row()).value(Index.column());
    if (Role == Qt::TextAlignmentRole) {
        // Numbers line up on the right.
        const QMetaType T = V.metaType();
        // Only int, qlonglong and double count as numbers. Other types, such as uint or float,
        // align left.
        const bool Number = T == QMetaType::fromType<int>() ||
                            T == QMetaType::fromType<qlonglong>() ||
                            T == QMetaType::fromType<double>();
        return QVariant::fromValue(Qt::AlignVCenter | (Number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (Role != Qt::DisplayRole) return {};
    if (V.metaType() == QMetaType::fromType<QDateTime>())
        return QLocale().toString(V.toDateTime(), QLocale::ShortFormat);
    return V;
}

QVariant THistoryRowsModel::headerData(int Section, Qt::Orientation O, int Role) const {
    if (O == Qt::Horizontal) {
        // A word for each field; the field's own name (what the SQL says)
        // as its hint.
        if (Role == Qt::DisplayRole) return HistoryColumnCaption(Rows_.Columns.value(Section));
        if (Role == Qt::ToolTipRole) return Rows_.Columns.value(Section);
        return {};
    }
    // The vertical header numbers the rows from 1.
    return Role == Qt::DisplayRole ? QVariant(Section + 1) : QVariant();
}

// ---- The window --------------------------------------------------------------------

TForm9::TForm9(TSettingsStore &Settings, IDialogs &Dialogs, ISecretStore *Secrets,
               TNCDBurner &Burner, QWidget *Parent)
    : QDialog(Parent), Ui_(std::make_unique<Ui::TForm9>()), Burner_(Burner), Dialogs_(Dialogs),
      Store_(std::make_unique<TSqlHistoryStore>(Settings)),
      Find_(std::make_unique<TFindFile>(Settings, *Store_, Dialogs, Secrets)) {
    // This must come first: the public widget pointers below are copied from Ui_.
    Ui_->setupUi(this);
    ToolSearch = Ui_->ToolSearch;
    ToolSQL = Ui_->ToolSQL;
    ToolQuery = Ui_->ToolQuery;
    SpeedDelete = Ui_->SpeedDelete;
    ToolRecover = Ui_->ToolRecover;
    ToolRollBack = Ui_->ToolRollBack;
    ToolRebuild = Ui_->ToolRebuild;
    ToolButton1 = Ui_->ToolButton1;
    ToolButton2 = Ui_->ToolButton2;
    EdName = Ui_->EdName;
    CBPartial = Ui_->CBPartial;
    CBDesc = Ui_->CBDesc;
    CBReject = Ui_->CBReject;
    EdStart = Ui_->EdStart;
    EdEnd = Ui_->EdEnd;
    DTTidy = Ui_->DTTidy;
    CBRollBack = Ui_->CBRollBack;
    DBGrid1 = Ui_->DBGrid1;
    DBNavigator1 = Ui_->DBNavigator1;
    Memo1 = Ui_->Memo1;
    SB1 = Ui_->SB1;

    // Icons from the desktop's theme, with the style's own where it has none.
    const auto Icon = [this](QToolButton *B, const QString &Theme, QStyle::StandardPixmap Own) {
        B->setIcon(QIcon::fromTheme(Theme, style()->standardIcon(Own)));
    };
    Icon(ToolSearch, QStringLiteral("edit-find"), QStyle::SP_FileDialogContentsView);
    Icon(ToolSQL, QStringLiteral("text-x-script"), QStyle::SP_FileDialogDetailedView);
    Icon(ToolQuery, QStringLiteral("system-run"), QStyle::SP_MediaPlay);
    Icon(SpeedDelete, QStringLiteral("edit-delete"), QStyle::SP_TrashIcon);
    Icon(ToolRecover, QStringLiteral("document-revert"), QStyle::SP_DialogSaveButton);
    Icon(ToolRollBack, QStringLiteral("edit-undo"), QStyle::SP_ArrowBack);
    Icon(ToolRebuild, QStringLiteral("view-refresh"), QStyle::SP_BrowserReload);
    Icon(ToolButton1, QStringLiteral("help-contents"), QStyle::SP_DialogHelpButton);
    Icon(ToolButton2, QStringLiteral("window-close"), QStyle::SP_DialogCloseButton);

    // Dates in the user's short format.
    for (QDateEdit *D : {EdStart, EdEnd, DTTidy})
        D->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
    DTTidy->setDate(QDate::currentDate().addYears(-1));

    Model_ = new THistoryRowsModel(this);
    DBGrid1->setModel(Model_);
    DBGrid1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    // Where is 0 for first, 1 for prior, 2 for next and 3 for last, and with no current cell the
    // step starts from row 0. For example, with 10 rows and row 9 current, Next gives qBound(0,
    // 10, 9) = 9 and stays on the last row. An empty grid does nothing.
    const auto Move = [this](int Where) {
        const int N = Model_->rowCount();
        if (!N) return;
        const int Cur = DBGrid1->currentIndex().isValid() ? DBGrid1->currentIndex().row() : 0;
        const int To = Where == 0   ? 0
                       : Where == 3 ? N - 1
                                    : qBound(0, Cur + (Where == 1 ? -1 : 1), N - 1);
        DBGrid1->selectRow(To);
    };
    DBNavigator1->addAction(style()->standardIcon(QStyle::SP_MediaSkipBackward),
                            QStringLiteral("First"), this, [Move] { Move(0); });
    DBNavigator1->addAction(style()->standardIcon(QStyle::SP_MediaSeekBackward),
                            QStringLiteral("Prior"), this, [Move] { Move(1); });
    DBNavigator1->addAction(style()->standardIcon(QStyle::SP_MediaSeekForward),
                            QStringLiteral("Next"), this, [Move] { Move(2); });
    DBNavigator1->addAction(style()->standardIcon(QStyle::SP_MediaSkipForward),
                            QStringLiteral("Last"), this, [Move] { Move(3); });

    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The SQL pane stays hidden until ToolSQL toggles it.
    Memo1->hide();
    Ui_->Split1->setStretchFactor(1, 1);
    Ui_->Split1->setSizes({340, 560}); // room for the SQL's longest lines
    Ui_->MainLayout->setStretchFactor(Ui_->Split1, 1);

    CG1 = new QProgressBar(this);
    CG1->setObjectName(QStringLiteral("CG1"));
    CG1->setMaximumWidth(200);
    CG1->setValue(0);
    SB1->addPermanentWidget(CG1);

    // The runner is given CG1 as its gauge, so CG1 must be made before it.
    Indexes_ = new THistoryIndexRunner(CG1, this);
    Indexes_->RunLog = [this](const QString &Line) {
        if (RunLog) RunLog(Line);
    };
    Indexes_->OnStep = [this](const QString &Step) {
        SB1->showMessage(QStringLiteral("Making the search indexes (a one-time step): ") + Step);
    };
    Indexes_->OnDone = [this](const THistoryIndexOutcome &O, const QString &Text) {
        // A scan note from the step takes the place of the runner's own text.
        SB1->showMessage(O.ScanNote.isEmpty() ? Text : O.ScanNote);
        EnableTools(true);
    };

    // Everything typed becomes lower case, as the window always did (the
    // search compares without case in any event).
    connect(EdName, &QLineEdit::textEdited, this, [this](const QString &T) {
        // setText puts the cursor at the end, so its place is restored to let the user edit in
        // mid-word.
        const int Pos = EdName->cursorPosition();
        EdName->setText(T.toLower());
        EdName->setCursorPosition(Pos);
    });
    connect(ToolSearch, &QToolButton::clicked, this, &TForm9::ToolSearchClick);
    // Enter in the name field also searches. ToolSearchClick checks the button's state, so Enter
    // does nothing while the tools are off.
    connect(EdName, &QLineEdit::returnPressed, this, &TForm9::ToolSearchClick);
    connect(ToolSQL, &QToolButton::clicked, this, &TForm9::ToolSQLClick);
    connect(ToolQuery, &QToolButton::clicked, this, &TForm9::ToolQueryClick);
    connect(SpeedDelete, &QToolButton::clicked, this, &TForm9::SpeedDeleteClick);
    connect(ToolRecover, &QToolButton::clicked, this, &TForm9::ToolRecoverClick);
    connect(Ui_->CBKeepSetId, &QCheckBox::toggled, this,
            [this](bool On) { Find_->KeepSetId = On; });
    connect(ToolRollBack, &QToolButton::clicked, this, &TForm9::ToolRollBackClick);
    connect(ToolRebuild, &QToolButton::clicked, this, &TForm9::ToolRebuildClick);
    // Rebuild errors come up as a message box. Recover and roll-back errors only reach the status
    // bar.
    connect(&Jobs_, &TJobRunner::Finished, this, [this](const QString &, const QString &Error) {
        if (!Error.isEmpty()) Dialogs_.ShowMessage(Error);
    });
    connect(ToolButton1, &QToolButton::clicked, this, &TForm9::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &QDialog::accept);
    // A restore shows its rows and gives the tools back when it has ended.
    connect(&Restores_, &TJobRunner::Finished, this, [this](const QString &, const QString &Error) {
        ShowResults();
        EnableTools(true);
        if (!Error.isEmpty()) SB1->showMessage(Error);
    });
    // The tools wait for the history's password: the secret store may be
    // asking its user to unlock it.  The window paints meanwhile.
    EnableTools(false);
    // Connected_ is set whatever the answer, since the bool is ignored. ShowHistory runs here only
    // if the window has already been shown; otherwise showEvent calls it.
    Find_->Create([this](bool) {
        Connected_ = true;
        if (Activated_) ShowHistory();
    });
}

TForm9::~TForm9() {
    // A step under way stops, and leaves no half-made index behind.
    Indexes_->Stop();
}

void TForm9::showEvent(QShowEvent *Event) {
    QDialog::showEvent(Event);
    // Only the first show sets the end date and loads the history; later shows change nothing.
    if (Activated_) return;
    Activated_ = true;
    EdEnd->setDate(QDate::currentDate());
    if (Connected_) ShowHistory();
}

void TForm9::ShowHistory() {
    // The tools go on before Activate so that ToolRollBack reads RollBackEnabled only after the
    // call. When an index is missing they go off again until OnDone.
    EnableTools(true);
    Find_->Activate();
    if (!Find_->RollBackNote.isEmpty() && RunLog) RunLog(Find_->RollBackNote);
    CBRollBack->clear();
    CBRollBack->addItems(Find_->RollBackTexts);
    if (CBRollBack->count()) CBRollBack->setCurrentIndex(0);
    ToolRollBack->setEnabled(Find_->RollBackEnabled);
    if (!Find_->Indexes.Missing.isEmpty()) {
        EnableTools(false);
        SB1->showMessage(Indexes_->Start(Find_->IndexTarget(), Find_->Indexes.Missing) +
                         QStringLiteral(" - please wait"));
    } else if (!Find_->Indexes.ScanNote.isEmpty()) {
        SB1->showMessage(Find_->Indexes.ScanNote);
    }
}

void TForm9::EnableTools(bool On) {
    // ToolSQL, help and close are never disabled, so the SQL pane can be edited while the tools
    // wait.
    for (QToolButton *B : {ToolSearch, ToolQuery, SpeedDelete, ToolRecover, ToolRebuild})
        B->setEnabled(On);
    ToolRollBack->setEnabled(On && Find_->RollBackEnabled);
}

void TForm9::ShowResults() {
    Model_->SetRows(Find_->Results);
    DBGrid1->resizeColumnsToContents();
    Memo1->setPlainText(Find_->PaneText);
    SB1->showMessage(Find_->Status);
}

void TForm9::ToolSearchClick() {
    // This guard matters because returnPressed reaches this method even while the button is
    // disabled.
    if (!ToolSearch->isEnabled()) return;
    TFindCriteria C;
    C.Name = EdName->text();
    C.Partial = CBPartial->isChecked();
    C.Start = EdStart->date();
    C.End = EdEnd->date();
    C.Descending = CBDesc->isChecked();
    C.Rejects = CBReject->isChecked();
    // The search runs on this thread, so the wait cursor shows while Search blocks.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool Ok = Find_->Search(C);
    QApplication::restoreOverrideCursor();
    if (Ok) ShowResults();
}

void TForm9::ToolSQLClick() {
    Memo1->setVisible(Memo1->isHidden());
}

void TForm9::ToolQueryClick() {
    // The grid is refreshed, but the pane is not overwritten, so the SQL the user typed stays.
    if (!Find_->RunQuery(Memo1->toPlainText())) return;
    Model_->SetRows(Find_->Results);
    DBGrid1->resizeColumnsToContents();
    SB1->showMessage(Find_->Status);
}

void TForm9::SpeedDeleteClick() {
    // When Trim returns false, the pane and the roll-back list stay as they were.
    if (!Find_->Trim(DTTidy->date())) return;
    Memo1->setPlainText(Find_->PaneText);
    CBRollBack->clear();
    CBRollBack->addItems(Find_->RollBackTexts);
    ToolRollBack->setEnabled(Find_->RollBackEnabled);
}

void TForm9::ToolRecoverClick() {
    QList<int> Rows;
    for (const QModelIndex &I : DBGrid1->selectionModel()->selectedRows())
        Rows << I.row();
    // Sorting passes the rows to Recover in grid order, whatever the order in which they were
    // selected.
    std::sort(Rows.begin(), Rows.end());
    if (Restores_.Running()) return;
    EnableTools(false);
    // The tools come back in the Restores_ Finished handler.
    Restores_.Start(QStringLiteral("Recover"), Find_->Recover(Burner_, Rows, &Restores_));
}

void TForm9::ToolRollBackClick() {
    if (Restores_.Running()) return;
    EnableTools(false);
    auto Progress = [this](int Position, int Maximum) {
        CG1->setMaximum(Maximum);
        CG1->setValue(Position);
        // Position 0 marks the start of the roll back.
        if (Position == 0) SB1->showMessage(QStringLiteral("Rolling back"));
    };
    Restores_.Start(QStringLiteral("Roll back"),
                    Find_->RollBack(Burner_, CBRollBack->currentIndex(), Progress, &Restores_));
}

void TForm9::ToolRebuildClick() {
    if (!ToolRebuild->isEnabled()) return;
    // During a rebuild the button stays enabled and acts as Stop, so a second click lands here.
    if (Jobs_.Running()) {
        // The button stops the rebuild under way; what it added stays.
        Jobs_.Cancel();
        // The button is disabled until the job ends, so further clicks cannot cancel again or
        // start a new rebuild.
        ToolRebuild->setEnabled(false);
        SB1->showMessage(QStringLiteral("Stopping the rebuild after the session being read"));
        return;
    }
    // RebuildJob_ is replaced only when no rebuild runs, so the job that Rebuild uses stays alive.
    // If the user declines the confirmation, the tools are left as they were.
    RebuildJob_ = std::make_unique<THistoryRebuildJob>(Burner_, Dialogs_, Find_->IndexTarget());
    if (!RebuildJob_->Confirm()) return;
    Jobs_.Start(QStringLiteral("Rebuild history"), Rebuild());
}

TTask<> TForm9::Rebuild() {
    THistoryRebuildJob *Job = RebuildJob_.get();
    EnableTools(false);
    // While it runs, the rebuild's own button stops it.
    const QString Hint = ToolRebuild->toolTip();
    const QIcon Was = ToolRebuild->icon();
    ToolRebuild->setEnabled(true);
    ToolRebuild->setToolTip(QStringLiteral("Stop rebuilding the history"));
    ToolRebuild->setIcon(QIcon::fromTheme(QStringLiteral("process-stop"),
                                          style()->standardIcon(QStyle::SP_BrowserStop)));
    // The job reports progress in permille, so the gauge runs to 1000.
    CG1->setMaximum(1000);
    CG1->setValue(0);
    SB1->showMessage(QStringLiteral("Rebuilding the history from the disc"));
    // The disc and the history are read on the job thread, with a
    // connection of the job's own; the window keeps painting.
    // Progress reaches the widgets through a relay of the window's thread,
    // whose pending calls go with it.
    auto Relay = std::make_unique<QObject>();
    QObject *To = Relay.get();
    const std::atomic<bool> *Stop = Jobs_.CancelToken();
    // Stop lets Jobs_.Cancel reach the job between sessions. Each progress call is posted to the
    // relay instead of touching widgets from the job thread.
    co_await Jobs_.Off([this, Job, To, Stop] {
        Job->Run(
            [this, To](int Permille, const QString &Label) {
                QMetaObject::invokeMethod(
                    To,
                    [this, Permille, Label] {
                        CG1->setValue(Permille);
                        SB1->showMessage(Label);
                    },
                    Qt::QueuedConnection);
            },
            Stop);
    });
    // Progress calls still queued for the relay are discarded before it is destroyed, so a late
    // update cannot overwrite the final gauge and summary.
    QCoreApplication::removePostedEvents(To);
    Relay.reset();
    ToolRebuild->setToolTip(Hint);
    ToolRebuild->setIcon(Was);
    // The gauge shows full even after a rebuild that was stopped.
    CG1->setValue(CG1->maximum());
    SB1->showMessage(HistoryRebuildSummary(Job->Result()));
    // The runs the disc brought back join the roll-back list.
    Find_->Activate();
    CBRollBack->clear();
    CBRollBack->addItems(Find_->RollBackTexts);
    if (CBRollBack->count()) CBRollBack->setCurrentIndex(0);
    // The tools stay off while the index step runs; its OnDone turns them back on.
    EnableTools(!Indexes_->Running());
    // The report comes only after the button, the gauge and the roll-back list have been restored.
    Job->Report();
}

void TForm9::ToolButton1Click() {
    // The help page on the window's SQL, in the program's help viewer.
    ShowHelpTopic(HelpFileName + QStringLiteral("::/") + TopicSql, &Dialogs_);
}

void OpenFindFile(QWidget *Parent, TNCDBurner &Burner,
                  std::function<void(const QString &)> RunLog) {
    TSettingsStore Settings;
    TQtDialogs Dialogs;
    auto Secrets = MakeDesktopSecretStore();
    TForm9 W(Settings, Dialogs, Secrets.get(), Burner, Parent);
    W.RunLog = std::move(RunLog);
    // Dialogs was made before the window, so it only gets the window as its parent here, just
    // before the modal run.
    Dialogs.SetParent(&W);
    W.exec();
}

} // namespace qb
