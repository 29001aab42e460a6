#include "FindFileWindow.h"

#include "ProgramFolder.h"
#include "QtDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qb {

// ---- The grid's model ------------------------------------------------------------

void THistoryRowsModel::SetRows(const THistoryRows &Rows) {
    beginResetModel();
    Rows_ = Rows;
    endResetModel();
}

int THistoryRowsModel::rowCount(const QModelIndex &Parent) const {
    return Parent.isValid() ? 0 : Rows_.Count();
}

int THistoryRowsModel::columnCount(const QModelIndex &Parent) const {
    return Parent.isValid() ? 0 : static_cast<int>(Rows_.Columns.size());
}

QVariant THistoryRowsModel::data(const QModelIndex &Index, int Role) const {
    if (Role != Qt::DisplayRole || !Index.isValid()) return {};
    const QVariant V = Rows_.Rows.value(Index.row()).value(Index.column());
    if (V.metaType() == QMetaType::fromType<QDateTime>())
        return QLocale().toString(V.toDateTime(), QLocale::ShortFormat);
    return V;
}

QVariant THistoryRowsModel::headerData(int Section, Qt::Orientation O, int Role) const {
    if (Role != Qt::DisplayRole) return {};
    if (O == Qt::Horizontal) return Rows_.Columns.value(Section);
    return Section + 1;
}

// ---- The window --------------------------------------------------------------------

QToolButton *TForm9::Tool(const char *Name, const QString &Hint, const QString &Theme,
                          int Fallback) {
    auto *B = new QToolButton(this);
    B->setObjectName(QLatin1String(Name));
    B->setToolTip(Hint);
    B->setIcon(QIcon::fromTheme(Theme, style()->standardIcon(QStyle::StandardPixmap(Fallback))));
    return B;
}

TForm9::TForm9(TSettingsStore &Settings, IDialogs &Dialogs, ISecretStore *Secrets,
               TNCDBurner &Burner, QWidget *Parent)
    : QDialog(Parent), Burner_(Burner), Store_(std::make_unique<TSqlHistoryStore>(Settings)),
      Find_(std::make_unique<TFindFile>(Settings, *Store_, Dialogs, Secrets)) {
    setObjectName(QStringLiteral("Form9"));
    setWindowTitle(QStringLiteral("Find file"));

    auto *Bar = new QToolBar(this);
    ToolSearch = Tool("ToolSearch", QStringLiteral("Search"), QStringLiteral("edit-find"),
                      QStyle::SP_FileDialogContentsView);
    ToolSQL = Tool("ToolSQL", QStringLiteral("View/hide SQL"), QStringLiteral("text-x-script"),
                   QStyle::SP_FileDialogDetailedView);
    ToolQuery = Tool("ToolQuery", QStringLiteral("Run query"), QStringLiteral("system-run"),
                     QStyle::SP_MediaPlay);
    SpeedDelete = Tool("SpeedDelete", QStringLiteral("Trim database"),
                       QStringLiteral("edit-delete"), QStyle::SP_TrashIcon);
    ToolRecover = Tool("ToolRecover", QStringLiteral("Recover selected files"),
                       QStringLiteral("document-revert"), QStyle::SP_DialogSaveButton);
    ToolRollBack = Tool("ToolRollBack", QStringLiteral("Roll back"), QStringLiteral("edit-undo"),
                        QStyle::SP_ArrowBack);
    ToolButton1 = Tool("ToolButton1", QStringLiteral("Help"), QStringLiteral("help-contents"),
                       QStyle::SP_DialogHelpButton);
    ToolButton2 = Tool("ToolButton2", QStringLiteral("Close"), QStringLiteral("window-close"),
                       QStyle::SP_DialogCloseButton);
    for (QToolButton *B : {ToolSearch, ToolSQL, ToolQuery, SpeedDelete, ToolRecover, ToolRollBack})
        Bar->addWidget(B);
    Bar->addSeparator();
    Bar->addWidget(ToolButton1);
    Bar->addWidget(ToolButton2);

    EdName = new QLineEdit(this);
    EdName->setObjectName(QStringLiteral("EdName"));
    CBPartial = new QCheckBox(QStringLiteral("Partial match"), this);
    CBPartial->setObjectName(QStringLiteral("CBPartial"));
    CBPartial->setChecked(true);
    const auto DateEdit = [this](const char *Name) {
        auto *D = new QDateEdit(this);
        D->setObjectName(QLatin1String(Name));
        D->setCalendarPopup(true);
        D->setDisplayFormat(QLocale().dateFormat(QLocale::ShortFormat));
        return D;
    };
    EdStart = DateEdit("EdStart");
    EdStart->setDate(QDate(1980, 1, 1));
    EdEnd = DateEdit("EdEnd");
    CBDesc = new QCheckBox(QStringLiteral("Descending date order"), this);
    CBDesc->setObjectName(QStringLiteral("CBDesc"));
    CBDesc->setChecked(true);
    CBReject = new QCheckBox(QStringLiteral("Search for rejects"), this);
    CBReject->setObjectName(QStringLiteral("CBReject"));
    CBRollBack = new QComboBox(this);
    CBRollBack->setObjectName(QStringLiteral("CBRollBack"));
    CBRollBack->setMinimumWidth(180);
    DTTidy = DateEdit("DTTidy");
    DTTidy->setDate(QDate::currentDate().addYears(-1));

    auto *Criteria = new QFormLayout;
    auto *NameRow = new QHBoxLayout;
    NameRow->addWidget(EdName, 1);
    NameRow->addWidget(CBPartial);
    Criteria->addRow(QStringLiteral("Name"), NameRow);
    auto *Dates = new QHBoxLayout;
    Dates->addWidget(EdStart);
    Dates->addWidget(new QLabel(QStringLiteral("End date"), this));
    Dates->addWidget(EdEnd);
    Dates->addWidget(CBDesc);
    Dates->addWidget(CBReject);
    Dates->addStretch();
    Criteria->addRow(QStringLiteral("Start date"), Dates);
    auto *Runs = new QHBoxLayout;
    Runs->addWidget(CBRollBack);
    Runs->addWidget(new QLabel(QStringLiteral("Tidy date"), this));
    Runs->addWidget(DTTidy);
    Runs->addStretch();
    Criteria->addRow(QStringLiteral("Rollback session"), Runs);

    Model_ = new THistoryRowsModel(this);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(Model_);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    DBGrid1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);

    DBNavigator1 = new QToolBar(this);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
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

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Memo1->hide();
    auto *GridBox = new QWidget(this);
    auto *GridLayout = new QVBoxLayout(GridBox);
    GridLayout->setContentsMargins(0, 0, 0, 0);
    GridLayout->addWidget(DBNavigator1);
    GridLayout->addWidget(DBGrid1, 1);
    auto *Split = new QSplitter(this);
    Split->addWidget(Memo1);
    Split->addWidget(GridBox);
    Split->setStretchFactor(1, 1);

    SB1 = new QStatusBar(this);
    SB1->setObjectName(QStringLiteral("SB1"));
    SB1->setSizeGripEnabled(false);
    CG1 = new QProgressBar(this);
    CG1->setObjectName(QStringLiteral("CG1"));
    CG1->setMaximumWidth(200);
    CG1->setValue(0);
    SB1->addPermanentWidget(CG1);

    auto *Main = new QVBoxLayout(this);
    Main->setMenuBar(Bar);
    Main->addLayout(Criteria);
    Main->addWidget(Split, 1);
    Main->addWidget(SB1);

    // Everything typed becomes lower case, as the window always did (the
    // search compares without case in any event).
    connect(EdName, &QLineEdit::textEdited, this, [this](const QString &T) {
        const int Pos = EdName->cursorPosition();
        EdName->setText(T.toLower());
        EdName->setCursorPosition(Pos);
    });
    connect(ToolSearch, &QToolButton::clicked, this, &TForm9::ToolSearchClick);
    connect(EdName, &QLineEdit::returnPressed, this, &TForm9::ToolSearchClick);
    connect(ToolSQL, &QToolButton::clicked, this, &TForm9::ToolSQLClick);
    connect(ToolQuery, &QToolButton::clicked, this, &TForm9::ToolQueryClick);
    connect(SpeedDelete, &QToolButton::clicked, this, &TForm9::SpeedDeleteClick);
    connect(ToolRecover, &QToolButton::clicked, this, &TForm9::ToolRecoverClick);
    connect(ToolRollBack, &QToolButton::clicked, this, &TForm9::ToolRollBackClick);
    connect(ToolButton1, &QToolButton::clicked, this, &TForm9::ToolButton1Click);
    connect(ToolButton2, &QToolButton::clicked, this, &QDialog::accept);
    resize(900, 560);
    Find_->Create();
}

TForm9::~TForm9() = default;

void TForm9::showEvent(QShowEvent *Event) {
    QDialog::showEvent(Event);
    if (Activated_) return;
    Activated_ = true;
    EdEnd->setDate(QDate::currentDate());
    Find_->Activate();
    CBRollBack->clear();
    CBRollBack->addItems(Find_->RollBackTexts);
    if (CBRollBack->count()) CBRollBack->setCurrentIndex(0);
    ToolRollBack->setEnabled(Find_->RollBackEnabled);
}

void TForm9::ShowResults() {
    Model_->SetRows(Find_->Results);
    DBGrid1->resizeColumnsToContents();
    Memo1->setPlainText(Find_->PaneText);
    SB1->showMessage(Find_->Status);
}

void TForm9::ToolSearchClick() {
    TFindCriteria C;
    C.Name = EdName->text();
    C.Partial = CBPartial->isChecked();
    C.Start = EdStart->date();
    C.End = EdEnd->date();
    C.Descending = CBDesc->isChecked();
    C.Rejects = CBReject->isChecked();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool Ok = Find_->Search(C);
    QApplication::restoreOverrideCursor();
    if (Ok) ShowResults();
}

void TForm9::ToolSQLClick() {
    Memo1->setVisible(Memo1->isHidden());
}

void TForm9::ToolQueryClick() {
    if (!Find_->RunQuery(Memo1->toPlainText())) return;
    Model_->SetRows(Find_->Results);
    DBGrid1->resizeColumnsToContents();
    SB1->showMessage(Find_->Status);
}

void TForm9::SpeedDeleteClick() {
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
    std::sort(Rows.begin(), Rows.end());
    Find_->Recover(Burner_, Rows);
}

void TForm9::ToolRollBackClick() {
    Find_->RollBack(Burner_, CBRollBack->currentIndex(), [this](int Position, int Maximum) {
        CG1->setMaximum(Maximum);
        CG1->setValue(Position);
        if (Position == 0) SB1->showMessage(QStringLiteral("Rolling back"));
        QApplication::processEvents();
    });
    ShowResults();
}

void TForm9::ToolButton1Click() {
    // The help page on the window's SQL, from the program's help pages.
    const QString Page = ProgramFolderPath() + QStringLiteral("help/sql.htm");
    if (QFileInfo::exists(Page)) QDesktopServices::openUrl(QUrl::fromLocalFile(Page));
}

void OpenFindFile(QWidget *Parent, TNCDBurner &Burner) {
    TSettingsStore Settings;
    TQtDialogs Dialogs;
    auto Secrets = MakeDesktopSecretStore();
    TForm9 W(Settings, Dialogs, Secrets.get(), Burner, Parent);
    Dialogs.SetParent(&W);
    W.exec();
}

} // namespace qb
