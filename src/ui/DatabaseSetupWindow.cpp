/*
 * Builds the database setup dialog in code: a combo of history databases, an add button, and a
 * label with a progress bar for index creation. TDatabaseSetup holds the state (names, selection,
 * index plan), and the window only shows it through ShowDatabases and ShowIndexes. The index
 * runner does the index work and reports back through OnStep and OnDone. The first show activates
 * the setup, and the Ready callback refreshes both views once the chosen history's password has
 * arrived. Choosing another history, closing and destruction each stop the runner first.
 */
#include "DatabaseSetupWindow.h"

#include "QtDialogs.h"
#include "Screenshots.h"
#include "WindowIcons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qb {

TForm7::TForm7(TSettingsStore &Settings, IDialogs &Dialogs, ISecretStore *Secrets, QWidget *Parent)
    : QDialog(Parent), Store_(std::make_unique<TSqlHistoryStore>(Settings)),
      Setup_(std::make_unique<TDatabaseSetup>(Settings, *Store_, Dialogs, Secrets)) {
    setObjectName(QStringLiteral("Form7"));
    setWindowTitle(QStringLiteral("Database setup"));
    auto *Menu = new QMenuBar(this);
    // "E&xit" has no action of its own: the window closes by its tool button.
    Menu->addAction(QStringLiteral("E&xit"));
    auto *Bar = new QToolBar(this);
    ToolClose = new QToolButton(this);
    ToolClose->setObjectName(QStringLiteral("ToolClose"));
    ToolClose->setToolTip(QStringLiteral("Close"));
    ToolClose->setIcon(ThemeIcon(QStringLiteral("window-close"), QStyle::SP_DialogCloseButton));
    Bar->addWidget(ToolClose);
    ToolAdd = new QToolButton(this);
    ToolAdd->setObjectName(QStringLiteral("ToolAdd"));
    ToolAdd->setToolTip(QStringLiteral("Add a PostgreSQL database"));
    ToolAdd->setIcon(ThemeIcon(QStringLiteral("list-add"), QStyle::SP_FileDialogNewFolder));
    Bar->addWidget(ToolAdd);
    CBDb = new QComboBox(this);
    CBDb->setObjectName(QStringLiteral("CBDb"));
    CBDb->setMinimumWidth(220);
    auto *Row = new QHBoxLayout;
    Row->addWidget(new QLabel(QStringLiteral("Database"), this));
    Row->addWidget(CBDb, 1);
    LabIndexes = new QLabel(this);
    LabIndexes->setObjectName(QStringLiteral("LabIndexes"));
    LabIndexes->setWordWrap(true);
    LabIndexes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LabIndexes->hide();
    PBIndexes = new QProgressBar(this);
    PBIndexes->setObjectName(QStringLiteral("PBIndexes"));
    PBIndexes->setRange(0, 1000);
    PBIndexes->hide();
    Indexes_ = new THistoryIndexRunner(PBIndexes, this);
    // The lambda reads RunLog when a line arrives, so a RunLog set after construction, as
    // OpenDatabaseSetup does, is still used; while RunLog is empty, lines are dropped.
    Indexes_->RunLog = [this](const QString &Line) {
        if (RunLog) RunLog(Line);
    };
    // The step name goes before the percentage of the bar, whose 0 to 1000 range the runner fills.
    Indexes_->OnStep = [this](const QString &Step) {
        PBIndexes->setFormat(Step + QStringLiteral("  %p%"));
    };
    Indexes_->OnDone = [this](const THistoryIndexOutcome &O, const QString &Text) {
        PBIndexes->hide();
        // The runner's text comes first, with the scan note on its own line when there is one.
        LabIndexes->setText(O.ScanNote.isEmpty() ? Text : Text + QStringLiteral("\n") + O.ScanNote);
        LabIndexes->show();
    };
    auto *Main = new QVBoxLayout(this);
    Main->setMenuBar(Menu);
    Main->addWidget(Bar);
    Main->addLayout(Row);
    Main->addWidget(LabIndexes);
    Main->addWidget(PBIndexes);
    Main->addStretch();
    connect(ToolClose, &QToolButton::clicked, this, &QDialog::accept);
    connect(CBDb, &QComboBox::textActivated, this, &TForm7::CBDbChange);
    connect(ToolAdd, &QToolButton::clicked, this, &TForm7::ToolAddClick);
    // The chosen history's state comes when its password has come from the
    // secret store.
    Setup_->Ready = [this] {
        ShowDatabases();
        ShowIndexes();
    };
    resize(360, 130);
}

TForm7::~TForm7() {
    Indexes_->Stop();
}

void TForm7::showEvent(QShowEvent *Event) {
    QDialog::showEvent(Event);
    // Activate runs only once, on the first show. The index state is not shown here; it comes
    // through Ready.
    if (Setup_->Activated) return;
    Setup_->Activate();
    ShowDatabases();
}

void TForm7::ShowDatabases() {
    // The blocker keeps the clear and refill from emitting the combo's signals.
    const QSignalBlocker Quiet(CBDb);
    CBDb->clear();
    CBDb->addItems(Setup_->Names);
    CBDb->setCurrentText(Setup_->Selected);
}

void TForm7::ShowIndexes() {
    // Another history chosen: the step on the last one stops.
    Indexes_->Stop();
    PBIndexes->hide();
    const THistoryIndexPlan &Plan = Setup_->Indexes;
    LabIndexes->setText(Plan.ScanNote);
    LabIndexes->setVisible(!Plan.ScanNote.isEmpty());
    // With nothing missing, only the scan note (if any) stays visible. Otherwise the text returned
    // by Start replaces it while the bar runs.
    if (Plan.Missing.isEmpty()) return;
    LabIndexes->setText(Indexes_->Start(Setup_->IndexTarget(), Plan.Missing) +
                        QStringLiteral(" - please wait"));
    LabIndexes->show();
    PBIndexes->show();
}

void TForm7::ToolAddClick() {
    // When AddDatabase returns false, the list is left as it was.
    if (!Setup_->AddDatabase()) return;
    ShowDatabases();
}

void TForm7::CBDbChange(const QString &Name) {
    // The step on the last history stops at once, not when the next one's
    // password has come.
    Indexes_->Stop();
    PBIndexes->hide();
    Setup_->Change(Name);
}

// done is reached by the close button's accept and by reject alike, so the runner always stops
// before Setup_ closes.
void TForm7::done(int Result) {
    Indexes_->Stop();
    Setup_->Close();
    QDialog::done(Result);
}

void OpenDatabaseSetup(QWidget *Parent, std::function<void(const QString &)> RunLog) {
    TSettingsStore Settings;
    TQtDialogs Dialogs;
    auto Secrets = MakeDesktopSecretStore();
    // The locals are destroyed in reverse order, so the window goes before the settings, dialogs
    // and secret store it refers to. Parenting Dialogs to the window puts its questions over it.
    TForm7 W(Settings, Dialogs, Secrets.get(), Parent);
    W.RunLog = std::move(RunLog);
    Dialogs.SetParent(&W);
    W.exec();
}

} // namespace qb
