// Caption: "QuarnelBurn! Hint".
#include "HintWindow.h"

#include "HelpViewer.h"
#include "ProgramFolder.h"
#include "SettingsStore.h"
#include "WindowIcons.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qb {

namespace {
// Makes a flat, icon-only tool button of fixed icon size whose tooltip carries the text.
QToolButton *Button(QWidget *Parent, const char *Name, const QIcon &Icon, const QString &Hint) {
    auto *B = new QToolButton(Parent);
    B->setObjectName(QLatin1String(Name));
    B->setIcon(Icon);
    B->setIconSize(QSize(22, 22));
    B->setToolTip(Hint);
    B->setAutoRaise(true);
    return B;
}
} // namespace

THintForm::THintForm(THintBrowser Browser, QWidget *Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      Browser_(std::move(Browser)) {
    setObjectName(QStringLiteral("THintForm"));
    setWindowTitle(QStringLiteral("QuarnelBurn! Hint"));

    auto *Title = new QLabel(QStringLiteral("Hint of the day"), this);
    Title->setObjectName(QStringLiteral("Panel1"));
    QFont F = Title->font();
    F.setPointSizeF(F.pointSizeF() * 1.4);
    F.setBold(true);
    Title->setFont(F);
    Title->setStyleSheet(QStringLiteral("color: navy; padding: 6px 2px;"));

    Memo1_ = new QTextEdit(this);
    Memo1_->setObjectName(QStringLiteral("Memo1"));
    Memo1_->setReadOnly(true);
    Memo1_->setStyleSheet(QStringLiteral("QTextEdit { color: navy; background: white; }"));
    Memo1_->setMinimumSize(420, 110);
    Memo1_->document()->setDocumentMargin(8);

    CBShow_ = new QCheckBox(QStringLiteral("Show hints at startup"), this);
    CBShow_->setObjectName(QStringLiteral("CBShow"));
    CBShow_->setChecked(true);

    auto *Previous =
        Button(this, "ToolPrevious", ThemeIcon(QStringLiteral("go-previous"), QStyle::SP_ArrowBack),
               QStringLiteral("Previous hint"));
    auto *Next =
        Button(this, "ToolNextHint", ThemeIcon(QStringLiteral("go-next"), QStyle::SP_ArrowForward),
               QStringLiteral("Show next hint"));
    ToolMoreHelp_ = Button(this, "ToolMoreHelp",
                           ThemeIcon(QStringLiteral("help-contents"), QStyle::SP_DialogHelpButton),
                           QStringLiteral("Tell me more"));
    auto *Close = Button(this, "ToolButton2",
                         ThemeIcon(QStringLiteral("window-close"), QStyle::SP_DialogCloseButton),
                         QStringLiteral("Close"));
    connect(Previous, &QToolButton::clicked, this, &THintForm::ToolPreviousClick);
    connect(Next, &QToolButton::clicked, this, &THintForm::ToolNextHintClick);
    connect(ToolMoreHelp_, &QToolButton::clicked, this, &THintForm::ToolMoreHelpClick);
    // The outcome is not inspected: ShowHintOfTheDay saves the position and the check box however
    // exec ends.
    connect(Close, &QToolButton::clicked, this, &QDialog::accept);

    auto *Buttons = new QHBoxLayout;
    Buttons->addWidget(CBShow_);
    Buttons->addStretch();
    for (QToolButton *B : {Previous, Next, ToolMoreHelp_, Close})
        Buttons->addWidget(B);
    auto *Top = new QHBoxLayout;
    auto *Bulb = new QLabel(this);
    Bulb->setPixmap(
        ThemeIcon(QStringLiteral("dialog-information"), QStyle::SP_MessageBoxInformation)
            .pixmap(32, 32));
    Top->addWidget(Bulb);
    Top->addWidget(Title, 1);
    auto *All = new QVBoxLayout(this);
    All->addLayout(Top);
    All->addWidget(Memo1_, 1);
    All->addLayout(Buttons);
    // Fixed size: the layout's own size, but at least 480 by 250.
    setFixedSize(sizeHint().expandedTo(QSize(480, 250)));
}

bool THintForm::ShowAtStartup() const {
    return CBShow_->isChecked();
}

void THintForm::showEvent(QShowEvent *Event) {
    QDialog::showEvent(Event);
    // The first showing moves on to the hint to show.
    if (!Shown_) {
        // Shown_ makes the step happen once; because Next runs before anything is displayed, the
        // browser handed in sits one hint before the one first seen.
        Shown_ = true;
        ToolNextHintClick();
    }
}

void THintForm::ShowHint() {
    // Plain text, so nothing in a hint line is read as markup.
    Memo1_->setPlainText(Browser_.Lines.join(QLatin1Char('\n')));
    // "Tell me more" is disabled for a hint with no help page behind it.
    ToolMoreHelp_->setEnabled(Browser_.MoreHelpEnabled());
}

void THintForm::ToolNextHintClick() {
    Browser_.Next();
    ShowHint();
}

void THintForm::ToolPreviousClick() {
    Browser_.Previous();
    ShowHint();
}

void THintForm::ToolMoreHelpClick() {
    // This dialog is modal, so ShowHelpTopic opens the viewer application-modal above it;
    // otherwise the viewer could take no input.
    ShowHelpTopic(Browser_.HelpRef);
}

bool ShowHintOfTheDay(bool Forced, QWidget *Parent) {
    // The same store is used for reading at the start and writing after exec, so what
    // EndHintOfTheDay saves is what the next BeginHintOfTheDay reads.
    TSettingsStore Settings;
    auto Hints = BeginHintOfTheDay(Settings, ProgramFolderPath() + HintFileName, Forced);
    // No hints to show (or hints off and not Forced): no window, and nothing is saved.
    if (!Hints) return false;
    THintForm Form(std::move(*Hints), Parent);
    // Blocks until the window is closed; the form's browser then holds the hint the user stopped
    // on.
    Form.exec();
    EndHintOfTheDay(Settings, Form.Hints(), Form.ShowAtStartup());
    return true;
}

} // namespace qb
