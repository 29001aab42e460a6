// Caption: "View logs".
#include "LogViewerWindow.h"

#include "ModalWindow.h"
#include "ProgramFolder.h"
#include "WindowIcons.h"
#include "ui_LogViewerWindow.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>

namespace qb {

// Logic_ gets the caller's Dialogs when one is given, otherwise the window's own QtDialogs_.
// QtDialogs_ is declared before Logic_, so it is already built when Logic_ takes it; swapping the
// two fields would hand Logic_ an unconstructed object.
TForm11::TForm11(QWidget *Parent, IDialogs *Dialogs)
    : QMainWindow(Parent), Ui_(std::make_unique<Ui::TForm11>()), QtDialogs_(this),
      Logic_(ProgramFolderPath(), Dialogs ? *Dialogs : QtDialogs_) {
    Ui_->setupUi(this);
    Ui_->ActView->setIcon(ThemeIcon(QStringLiteral("document-open"), QStyle::SP_DialogOpenButton));
    Ui_->ActSave->setIcon(ThemeIcon(QStringLiteral("document-save"), QStyle::SP_DialogSaveButton));
    Ui_->ActPrint->setIcon(PrintIcon());
    Ui_->ActClose->setIcon(ThemeIcon(QStringLiteral("window-close"), QStyle::SP_DialogCloseButton));
    // The tool buttons keep the names they have always had.
    const std::pair<QAction *, const char *> Buttons[] = {{Ui_->ActView, "ToolOk"},
                                                          {Ui_->ActSave, "ToolSave"},
                                                          {Ui_->ActPrint, "ToolPrint"},
                                                          {Ui_->ActClose, "ToolClose"}};
    for (const auto &[Action, Name] : Buttons)
        Ui_->ToolBar1->widgetForAction(Action)->setObjectName(QLatin1String(Name));

    // Navy text on the colour of the buttons, in a fixed-width font: logs
    // line up in columns.
    QPalette P = Ui_->Memo1->palette();
    // The memo's background takes the palette's button colour, so the log reads as a panel rather
    // than an edit field.
    P.setColor(QPalette::Base, P.color(QPalette::Button));
    P.setColor(QPalette::Text, QColor(0, 0, 128));
    Ui_->Memo1->setPalette(P);
    Ui_->Memo1->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

    connect(Ui_->ActView, &QAction::triggered, this, &TForm11::ToolOkClick);
    connect(Ui_->ActSave, &QAction::triggered, this, &TForm11::ToolSaveClick);
    connect(Ui_->ActPrint, &QAction::triggered, this, &TForm11::ToolPrintClick);
    connect(Ui_->ActClose, &QAction::triggered, this, &QWidget::close);
    // A log chosen from the list shows at once; a typed name when Enter is
    // pressed (not at every key, which would report every half-typed name).
    connect(Ui_->CBLogs, &QComboBox::currentIndexChanged, this, [this] {
        // Filled_ blocks index changes that come before the first fill, and Showing_ blocks those
        // that clear() and addItems() cause during it. With both flags cleared, a choice from the
        // list or a programmatic index change shows that log.
        if (Filled_ && !Showing_) ToolOkClick();
    });
    connect(Ui_->CBLogs->lineEdit(), &QLineEdit::returnPressed, this, &TForm11::ToolOkClick);
}

TForm11::~TForm11() = default;

bool TForm11::event(QEvent *Event) {
    // Only the first activation fills the list, so logs written later appear only in a new window.
    if (Event->type() == QEvent::WindowActivate && !Filled_) FillLogs();
    return QMainWindow::event(Event);
}

// addItems on the emptied box already sets index 0 while Showing_ is set, so the later
// setCurrentIndex(0) changes nothing and emits nothing. The explicit ToolOkClick is what shows the
// newest log. With no logs the box stays empty and the memo is left as it is.
void TForm11::FillLogs() {
    Showing_ = true;
    Ui_->CBLogs->clear();
    Ui_->CBLogs->addItems(Logic_.LogNames());
    Filled_ = true;
    Showing_ = false;
    if (Ui_->CBLogs->count() > 0) {
        Ui_->CBLogs->setCurrentIndex(0);
        ToolOkClick();
    }
}

void TForm11::ToolOkClick() {
    // A log that cannot be read leaves the shown text as it was.
    if (const auto Lines = Logic_.View(Ui_->CBLogs->currentText()))
        Ui_->Memo1->setPlainText(Lines->join(QLatin1Char('\n')));
}

void TForm11::ToolSaveClick() {
    Logic_.Save(MemoLines());
}

// The document takes the memo's fixed-width font, so printed columns line up as they do on screen.
void TForm11::PrintTo(QPrinter &Printer) {
    Printer.setDocName(TLogViewer::Title(Ui_->CBLogs->currentText()));
    QTextDocument Doc;
    Doc.setDefaultFont(Ui_->Memo1->font());
    Doc.setPlainText(MemoText());
    Doc.print(&Printer);
}

// The job title is set before the dialog opens, so the dialog already shows it. PrintTo sets it
// again because it can also be called without the dialog.
void TForm11::ToolPrintClick() {
    QPrinter Printer;
    Printer.setDocName(TLogViewer::Title(Ui_->CBLogs->currentText()));
    QPrintDialog Dialog(&Printer, this);
    Dialog.setWindowTitle(QStringLiteral("Print log"));
    if (Dialog.exec() == QDialog::Accepted) PrintTo(Printer);
}

QString TForm11::MemoText() const {
    return Ui_->Memo1->toPlainText();
}

// An empty memo gives a list with one empty string, not an empty list.
QStringList TForm11::MemoLines() const {
    return MemoText().split(QLatin1Char('\n'));
}

// The window lives on the stack for the duration of ExecModal. With no IDialogs passed, it answers
// through real message boxes and file dialogs.
void OpenLogViewer(QWidget *Parent) {
    TForm11 Form(Parent);
    ExecModal(&Form);
}

} // namespace qb
