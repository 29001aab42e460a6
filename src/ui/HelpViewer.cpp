// Caption: "QuarnelBurn! Help".
#include "HelpViewer.h"

#include "HelpTopics.h"
#include "ProgramFolder.h"
#include "QtDialogs.h"
#include "WindowIcons.h"

#include <QAction>
#include <QApplication>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QTextBrowser>
#include <QToolBar>

namespace qb {

namespace {
QPointer<THelpViewer> &Viewer() {
    static QPointer<THelpViewer> V;
    return V;
}
} // namespace

THelpViewer::THelpViewer(QWidget *Parent) : QMainWindow(Parent) {
    setObjectName(QStringLiteral("THelpViewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("QuarnelBurn! Help"));
    Browser_ = new QTextBrowser(this);
    Browser_->setObjectName(QStringLiteral("HelpBrowser"));
    Browser_->setOpenExternalLinks(true); // web links go to the desktop's browser
    Browser_->document()->setDocumentMargin(12);
    setCentralWidget(Browser_);

    auto *Bar = addToolBar(QStringLiteral("Help"));
    Bar->setObjectName(QStringLiteral("ToolBar1"));
    Bar->setMovable(false);
    Bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *Contents = Bar->addAction(ThemeIcon(QStringLiteral("go-home"), QStyle::SP_DirHomeIcon),
                                    QStringLiteral("&Contents"));
    Contents->setObjectName(QStringLiteral("ActContents"));
    connect(Contents, &QAction::triggered, this, [] { ShowHelpTopic(TopicContents); });
    ActBack_ = Bar->addAction(ThemeIcon(QStringLiteral("go-previous"), QStyle::SP_ArrowBack),
                              QStringLiteral("&Back"));
    ActBack_->setObjectName(QStringLiteral("ActBack"));
    ActBack_->setShortcut(QKeySequence::Back);
    ActBack_->setEnabled(false);
    connect(ActBack_, &QAction::triggered, Browser_, &QTextBrowser::backward);
    ActForward_ = Bar->addAction(ThemeIcon(QStringLiteral("go-next"), QStyle::SP_ArrowForward),
                                 QStringLiteral("&Forward"));
    ActForward_->setObjectName(QStringLiteral("ActForward"));
    ActForward_->setShortcut(QKeySequence::Forward);
    ActForward_->setEnabled(false);
    connect(ActForward_, &QAction::triggered, Browser_, &QTextBrowser::forward);
    connect(Browser_, &QTextBrowser::backwardAvailable, ActBack_, &QAction::setEnabled);
    connect(Browser_, &QTextBrowser::forwardAvailable, ActForward_, &QAction::setEnabled);
    Bar->addSeparator();
    auto *PrintAct = Bar->addAction(PrintIcon(), QStringLiteral("&Print"));
    PrintAct->setObjectName(QStringLiteral("ActPrint"));
    connect(PrintAct, &QAction::triggered, this, &THelpViewer::Print);
    auto *Close =
        Bar->addAction(ThemeIcon(QStringLiteral("window-close"), QStyle::SP_DialogCloseButton),
                       QStringLiteral("C&lose"));
    Close->setObjectName(QStringLiteral("ActClose"));
    connect(Close, &QAction::triggered, this, &QWidget::close);

    connect(Browser_, &QTextBrowser::sourceChanged, this, [this] {
        const QString Title = Browser_->documentTitle();
        setWindowTitle(Title.isEmpty() ? QStringLiteral("QuarnelBurn! Help")
                                       : QStringLiteral("QuarnelBurn! Help - ") + Title);
    });
    resize(860, 680);
}

void THelpViewer::ShowPage(const QUrl &Url) {
    Browser_->setSource(Url);
}

QUrl THelpViewer::Page() const {
    return Browser_->source();
}

void THelpViewer::Print() {
    QPrinter Printer;
    Printer.setDocName(windowTitle());
    QPrintDialog Dialog(&Printer, this);
    if (Dialog.exec() == QDialog::Accepted) Browser_->document()->print(&Printer);
}

THelpViewer *CurrentHelpViewer() {
    return Viewer();
}

THelpViewer *ShowHelpTopic(const QString &Topic, IDialogs *Dialogs) {
    const QString Folder = ProgramFolderPath();
    const auto Url = HelpTopicUrl(Topic, Folder);
    if (!Url) {
        TQtDialogs Boxes(QApplication::activeWindow());
        (Dialogs ? *Dialogs : Boxes)
            .MessageBox(QStringLiteral("The help page \"%1\" could not be found in %2.")
                            .arg(Topic, HelpFolder(Folder)),
                        MainCaption, TMsgIcon::Warning, TMsgButton::Ok);
        return nullptr;
    }
    if (!Viewer()) Viewer() = new THelpViewer;
    THelpViewer *V = Viewer();
    V->ShowPage(*Url);
    V->show();
    V->raise();
    V->activateWindow();
    return V;
}

} // namespace qb
