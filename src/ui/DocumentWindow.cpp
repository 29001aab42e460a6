// Caption: "Stop press" (or "Readme").
#include "DocumentWindow.h"

#include "ProgramFolder.h"
#include "QtDialogs.h"
#include "WindowIcons.h"

#include <QEvent>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QVBoxLayout>

namespace qb {

TForm13::TForm13(QWidget *Parent, IDialogs *Dialogs)
    : QDialog(Parent, Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      Dialogs_(Dialogs) {
    setObjectName(QStringLiteral("TForm13"));
    setWindowTitle(StopPressDocument.Caption);
    setSizeGripEnabled(true);
    auto *Bar = new QToolBar(this);
    Bar->setObjectName(QStringLiteral("ToolBar1"));
    auto *Close =
        Bar->addAction(ThemeIcon(QStringLiteral("window-close"), QStyle::SP_DialogCloseButton),
                       QStringLiteral("Close"));
    Close->setToolTip(QStringLiteral("Close"));
    Bar->widgetForAction(Close)->setObjectName(QStringLiteral("ToolClose"));
    connect(Close, &QAction::triggered, this, &QDialog::accept);

    RichEdit1_ = new QTextBrowser(this);
    RichEdit1_->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1_->setOpenExternalLinks(true);
    RichEdit1_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    RichEdit1_->document()->setDocumentMargin(12);
    // The document's own colour: a warm red that says "read me first".
    RichEdit1_->setStyleSheet(QStringLiteral("QTextBrowser { background: rgb(244, 104, 104); "
                                             "color: black; }"));
    auto *All = new QVBoxLayout(this);
    All->setContentsMargins(0, 0, 0, 0);
    All->setSpacing(0);
    All->addWidget(Bar);
    All->addWidget(RichEdit1_, 1);
    resize(640, 520);
}

bool TForm13::event(QEvent *Event) {
    // Every activation loads the file again, so that an edited document
    // shows as it is now; showing loads it too, for window systems that do
    // not activate the window at once.
    if (Event->type() == QEvent::WindowActivate || Event->type() == QEvent::Show) FormActivate();
    return QDialog::event(Event);
}

void TForm13::FormActivate() {
    const TLoadedDocument D = LoadDocument(ProgramFolderPath(), TextFile);
    if (!D.Ok) {
        RichEdit1_->clear();
        // Once: closing the message activates the window again.
        if (Reported_) return;
        Reported_ = true;
        TQtDialogs Boxes(this);
        (Dialogs_ ? *Dialogs_ : Boxes)
            .MessageBox(D.Error, MainCaption, TMsgIcon::Error, TMsgButton::Ok);
        return;
    }
    Reported_ = false;
    const int Scroll = RichEdit1_->verticalScrollBar()->value();
    switch (D.Format) {
    case TDocumentFormat::Html:
        RichEdit1_->setHtml(D.Text);
        break;
    case TDocumentFormat::Markdown:
        RichEdit1_->setMarkdown(D.Text);
        break;
    case TDocumentFormat::PlainText:
        // Text files are laid out for a fixed-width font.
        RichEdit1_->document()->setDefaultFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        RichEdit1_->setPlainText(D.Text);
        break;
    }
    RichEdit1_->verticalScrollBar()->setValue(Scroll);
}

void ShowDocument(QWidget *Parent, const TDocument &Document, IDialogs *Dialogs) {
    TForm13 Form(Parent, Dialogs);
    Form.setWindowTitle(Document.Caption);
    Form.TextFile = Document.FileName;
    Form.exec();
}

void ShowStartupDocuments(QWidget *Parent) {
    ShowDocument(Parent, ReadmeDocument);
    ShowDocument(Parent, StopPressDocument);
}

} // namespace qb
