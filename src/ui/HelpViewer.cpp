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
    // Closing deletes the window, which also empties the QPointer held by Viewer(); the next topic
    // then builds a new viewer with an empty back/forward history.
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
    // Adds an icon-and-text action to the bar, gives it an object name and returns it so the
    // caller can wire it.
    const auto Add = [Bar](const char *Name, const QIcon &Icon, const QString &Text) {
        QAction *A = Bar->addAction(Icon, Text);
        A->setObjectName(QLatin1String(Name));
        return A;
    };
    QAction *Contents =
        Add("ActContents", ThemeIcon(QStringLiteral("go-home"), QStyle::SP_DirHomeIcon),
            QStringLiteral("&Contents"));
    // Contents goes through ShowHelpTopic rather than straight to the browser, so a missing
    // contents page is reported like any other topic and the modality handling below applies.
    connect(Contents, &QAction::triggered, this, [] { ShowHelpTopic(TopicContents); });
    ActBack_ = Add("ActBack", ThemeIcon(QStringLiteral("go-previous"), QStyle::SP_ArrowBack),
                   QStringLiteral("&Back"));
    ActBack_->setShortcut(QKeySequence::Back);
    ActForward_ = Add("ActForward", ThemeIcon(QStringLiteral("go-next"), QStyle::SP_ArrowForward),
                      QStringLiteral("&Forward"));
    ActForward_->setShortcut(QKeySequence::Forward);
    // Both start disabled because a new browser has no history; the backwardAvailable and
    // forwardAvailable connections below switch them on and off as pages are visited.
    for (QAction *A : {ActBack_, ActForward_})
        A->setEnabled(false);
    connect(ActBack_, &QAction::triggered, Browser_, &QTextBrowser::backward);
    connect(ActForward_, &QAction::triggered, Browser_, &QTextBrowser::forward);
    connect(Browser_, &QTextBrowser::backwardAvailable, ActBack_, &QAction::setEnabled);
    connect(Browser_, &QTextBrowser::forwardAvailable, ActForward_, &QAction::setEnabled);
    Bar->addSeparator();
    connect(Add("ActPrint", PrintIcon(), QStringLiteral("&Print")), &QAction::triggered, this,
            &THelpViewer::Print);
    QAction *Close =
        Add("ActClose", ThemeIcon(QStringLiteral("window-close"), QStyle::SP_DialogCloseButton),
            QStringLiteral("C&lose"));
    // Esc and Ctrl+W close it, as they close a document's window.
    QList<QKeySequence> Keys = {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    // Adds the platform's own close keys, skipping any already in the list, so each key appears
    // once.
    for (const QKeySequence &K : QKeySequence::keyBindings(QKeySequence::Close))
        if (!Keys.contains(K)) Keys << K; // the desktop's own, e.g. Ctrl+F4
    Close->setShortcuts(Keys);
    // Limited to this window, so Esc or Ctrl+W pressed in another window does not close the help.
    Close->setShortcutContext(Qt::WindowShortcut);
    connect(Close, &QAction::triggered, this, &QWidget::close);

    // The caption follows the loaded page's title: a page titled "SQL" gives "QuarnelBurn! Help -
    // SQL", and a page without a title leaves the bare caption.
    connect(Browser_, &QTextBrowser::sourceChanged, this, [this] {
        const QString Title = Browser_->documentTitle();
        setWindowTitle(Title.isEmpty() ? QStringLiteral("QuarnelBurn! Help")
                                       : QStringLiteral("QuarnelBurn! Help - ") + Title);
    });
    resize(860, 680);
}

void THelpViewer::ShowPage(const QUrl &Url) {
    // QTextBrowser resolves the page's relative links against this URL, so later clicks stay among
    // the help pages, and each call adds to the back history.
    Browser_->setSource(Url);
}

QUrl THelpViewer::Page() const {
    return Browser_->source();
}

// Prints the whole current document, not only the visible part, under the window title (which
// includes the page title); a cancelled dialog prints nothing.
void THelpViewer::Print() {
    QPrinter Printer;
    Printer.setDocName(windowTitle());
    QPrintDialog Dialog(&Printer, this);
    if (Dialog.exec() == QDialog::Accepted) Browser_->document()->print(&Printer);
}

THelpViewer *CurrentHelpViewer() {
    // Null before the first topic is shown and after the viewer was closed and deleted.
    return Viewer();
}

THelpViewer *ShowHelpTopic(const QString &Topic, IDialogs *Dialogs) {
    const QString Folder = ProgramFolderPath();
    const auto Url = HelpTopicUrl(Topic, Folder);
    // HelpTopicUrl gives no URL when the topic's page is not there: the user is told, and no
    // viewer is created, shown or changed.
    if (!Url) {
        // Built every time but used only when the caller passed no Dialogs, so a caller can send
        // the message elsewhere.
        TQtDialogs Boxes(QApplication::activeWindow());
        (Dialogs ? *Dialogs : Boxes)
            .MessageBox(QStringLiteral("The help page \"%1\" could not be found in %2.")
                            .arg(Topic, HelpFolder(Folder)),
                        MainCaption, TMsgIcon::Warning, TMsgButton::Ok);
        return nullptr;
    }
    // Created without a parent, so it is a top-level window of its own, independent of the window
    // that asked for it.
    if (!Viewer()) Viewer() = new THelpViewer;
    THelpViewer *V = Viewer();
    // Asked from a modal window (the hint window, the Find file window): a
    // window beside it would take no input, so the viewer comes above it,
    // modal too, until it is closed.
    if (QWidget *Modal = QApplication::activeModalWidget(); Modal != V) {
        // With no modal window active the viewer goes back to non-modal, so a viewer made modal
        // earlier for the hint window does not block the program once that window is gone.
        const Qt::WindowModality Wanted = Modal ? Qt::ApplicationModal : Qt::NonModal;
        if (V->windowModality() != Wanted) {
            V->hide(); // modality changes only while hidden
            V->setWindowModality(Wanted);
        }
    }
    // Shown, raised and activated on every call, so an existing viewer that is hidden or behind
    // other windows comes to the front with the new page.
    V->ShowPage(*Url);
    V->show();
    V->raise();
    V->activateWindow();
    return V;
}

} // namespace qb
