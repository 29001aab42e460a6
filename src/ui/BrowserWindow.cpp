// Caption: "Quarnel Browser".
#include "BrowserWindow.h"

#include "HelpTopics.h"
#include "HelpViewer.h"
#include "ModalWindow.h"
#include "WindowIcons.h"
#include "ui_BrowserWindow.h"

#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextDocument>

namespace qb {

namespace {
// True only for http and https; loadResource uses it so that a page loaded from the web cannot
// pull in resources of any other scheme.
bool WebScheme(const QUrl &Url) {
    return Url.scheme() == QLatin1String("http") || Url.scheme() == QLatin1String("https");
}
} // namespace

// ---- The page view -----------------------------------------------------------

void TBrowserView::AddResource(const QUrl &Url, const QByteArray &Data) {
    // insert replaces any earlier entry for the URL, including the empty placeholder that
    // loadResource stores when it first asks for the resource.
    Resources_.insert(Url, Data);
    // Lay the page out again now that the image is there.
    document()->markContentsDirty(0, document()->characterCount());
}

// Resolves Name against Base and answers from Resources_ first. A stored image is decoded on every
// call, so an entry that does not decode, such as the empty placeholder while a fetch is pending,
// gives an empty variant. Anything not stored is requested through Fetch, and only images and
// style sheets are. The answer for now is empty, and the layout is redone when AddResource stores
// the data.
QVariant TBrowserView::loadResource(int Type, const QUrl &Name) {
    const QUrl Url = Base.resolved(Name);
    if (const auto It = Resources_.constFind(Url); It != Resources_.constEnd()) {
        if (Type == QTextDocument::ImageResource) {
            QImage Image;
            if (Image.loadFromData(*It)) return Image;
            return QVariant();
        }
        return *It;
    }
    // Pages from the web may only pull in more of the web.
    const bool Allowed = WebScheme(Base) ? WebScheme(Url) : true;
    if (Allowed && Fetch &&
        (Type == QTextDocument::ImageResource || Type == QTextDocument::StyleSheetResource)) {
        // Because the empty entry is stored before fetching, later layout passes find the URL and
        // do not ask again, even if the fetch never answers.
        Resources_.insert(Url, QByteArray()); // asked once
        Fetch(Url);
    }
    return QVariant();
}

// ---- The window ----------------------------------------------------------------

TFormBrowse::TFormBrowse(QWidget *Parent)
    : QMainWindow(Parent), Ui_(std::make_unique<Ui::TFormBrowse>()) {
    Ui_->setupUi(this);
    Ui_->ActPrevious->setIcon(ThemeIcon(QStringLiteral("go-previous"), QStyle::SP_ArrowBack));
    Ui_->ActNext->setIcon(ThemeIcon(QStringLiteral("go-next"), QStyle::SP_ArrowForward));
    Ui_->ActStop->setIcon(ThemeIcon(QStringLiteral("process-stop"), QStyle::SP_BrowserStop));
    Ui_->ActRefresh->setIcon(ThemeIcon(QStringLiteral("view-refresh"), QStyle::SP_BrowserReload));
    Ui_->ActClose->setIcon(
        ThemeIcon(QStringLiteral("application-exit"), QStyle::SP_DialogCloseButton));
    Ui_->ActDesktop->setIcon(ThemeIcon(QStringLiteral("web-browser"), QStyle::SP_ComputerIcon));
    Ui_->SpeedGo->setIcon(ThemeIcon(QStringLiteral("go-jump"), QStyle::SP_CommandLink));
    Ui_->SpeedGo->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    // The gauge: green on red, shown while a page comes in.
    CG1_ = new QProgressBar(this);
    CG1_->setObjectName(QStringLiteral("CG1"));
    CG1_->setTextVisible(false);
    CG1_->setFixedWidth(160);
    CG1_->setMaximumHeight(14);
    CG1_->setStyleSheet(QStringLiteral("QProgressBar { background: #c62828; border: 1px solid "
                                       "#7f1d1d; } QProgressBar::chunk { background: #2e7d32; }"));
    CG1_->setVisible(false);
    Ui_->SB1->addPermanentWidget(CG1_);
    // SetStatus finds this label again by its object name. Hovered links use showMessage instead,
    // which covers the label only while the message lasts.
    auto *Panel = new QLabel(this);
    Panel->setObjectName(QStringLiteral("SB1Text"));
    Ui_->SB1->addWidget(Panel, 1);

    Ui_->Browser->document()->setDocumentMargin(10);
    // The default hands the URL to the desktop. OpenExternally is public, so a caller can replace
    // it; the desktop button and mailto links both go through it.
    OpenExternally = [](const QUrl &Url) { QDesktopServices::openUrl(Url); };
    // Resource requests from the view go to the loader, and the ResourceReady connection below
    // brings the data back into the view.
    Ui_->Browser->Fetch = [this](const QUrl &Url) { Loader_.FetchResource(Url); };

    connect(Ui_->EdUrl, &QLineEdit::returnPressed, this, &TFormBrowse::Navigate);
    connect(Ui_->SpeedGo, &QToolButton::clicked, this, &TFormBrowse::Navigate);
    connect(Ui_->ActPrevious, &QAction::triggered, this, &TFormBrowse::ActPreviousExecute);
    connect(Ui_->ActNext, &QAction::triggered, this, &TFormBrowse::ActNextExecute);
    connect(Ui_->ActStop, &QAction::triggered, this, &TFormBrowse::ActStopExecute);
    connect(Ui_->ActRefresh, &QAction::triggered, this, &TFormBrowse::ActRefreshExecute);
    connect(Ui_->ActClose, &QAction::triggered, this, &QWidget::close);
    connect(Ui_->ActHelp, &QAction::triggered, this, [] { ShowHelpTopic(TopicContents); });
    connect(Ui_->ActDesktop, &QAction::triggered, this, [this] {
        const QUrl Url = UrlFromUserText(Address());
        if (Url.isValid() && OpenExternally) OpenExternally(Url);
    });
    connect(Ui_->Browser, &QTextBrowser::anchorClicked, this, &TFormBrowse::LinkClicked);
    connect(Ui_->Browser, &QTextBrowser::highlighted, this, [this](const QUrl &Link) {
        // An empty link means the pointer has left a link; the empty message clears the status bar
        // message so the label shows again.
        Ui_->SB1->showMessage(Link.isEmpty() ? QString()
                                             : Ui_->Browser->Base.resolved(Link).toString());
    });

    connect(&Loader_, &TPageLoader::DownloadBegin, this, &TFormBrowse::DownloadBegin);
    connect(&Loader_, &TPageLoader::ProgressChange, this, &TFormBrowse::ProgressChange);
    connect(&Loader_, &TPageLoader::DownloadComplete, this, &TFormBrowse::DownloadComplete);
    connect(&Loader_, &TPageLoader::Aborted, this, [this] {
        CG1_->setVisible(false);
        SetStatus(QStringLiteral("Operation aborted"));
        UpdateActions();
    });
    connect(
        &Loader_, &TPageLoader::ResourceReady, this,
        [this](const QUrl &Url, const QByteArray &Data) { Ui_->Browser->AddResource(Url, Data); });
    UpdateActions();
}

TFormBrowse::~TFormBrowse() {
    // The loader outlives the history (members go in reverse order) and
    // ends a download still running with its signals: none may reach this
    // half-destroyed window.
    Loader_.disconnect(this);
}

TBrowserView *TFormBrowse::View() const {
    return Ui_->Browser;
}

void TFormBrowse::SetAddress(const QString &Address) {
    Ui_->EdUrl->setText(Address);
}

QString TFormBrowse::Address() const {
    return Ui_->EdUrl->text();
}

QString TFormBrowse::StatusText() const {
    return Status_;
}

void TFormBrowse::SetStatus(const QString &Text) {
    Status_ = Text;
    // If the label is not found, only Status_ changes, which StatusText still reports.
    if (auto *L = findChild<QLabel *>(QStringLiteral("SB1Text"))) L->setText(Text);
}

bool TFormBrowse::event(QEvent *Event) {
    // Coming back to the window shows the address again, freshly loaded.
    if (Event->type() == QEvent::WindowActivate && !Address().trimmed().isEmpty()) Navigate();
    return QMainWindow::event(Event);
}

void TFormBrowse::Navigate() {
    const QUrl Url = UrlFromUserText(Address());
    // An address that UrlFromUserText cannot turn into a URL only sets the status; nothing is
    // loaded and the history stays as it is.
    if (!Url.isValid() || Url.isEmpty()) {
        SetStatus(QStringLiteral("Not an address: ") + Address());
        return;
    }
    Load(Url, true);
}

// Visit is false for back, forward and refresh, so those move within the history instead of adding
// an entry. The address field shows the requested URL until DownloadComplete writes the page's URL
// into it.
void TFormBrowse::Load(const QUrl &Url, bool Visit) {
    if (Visit) History_.Visit(Url);
    Ui_->EdUrl->setText(Url.toString());
    Loader_.Navigate(Url);
    UpdateActions();
}

void TFormBrowse::DownloadBegin(const QUrl &) {
    CG1_->setMinimum(0);
    CG1_->setMaximum(100);
    CG1_->setValue(0);
    CG1_->setVisible(true);
    SetStatus(QStringLiteral("Downloading ") + Address());
}

void TFormBrowse::ProgressChange(qint64 Progress, qint64 Maximum) {
    // The gauge counts in kilobytes so that large pages fit its range.
    if (Maximum > 0) {
        // For example, Maximum 5,000,000 bytes gives a maximum of 4882 + 1 = 4883, and Progress
        // 2,500,000 gives 2441. The +1 keeps the maximum above zero for pages under 1 KB (Maximum
        // 500 gives 1), because a zero maximum would turn the gauge into a busy indicator.
        CG1_->setMaximum(int(std::min<qint64>(Maximum / 1024 + 1, INT_MAX)));
        CG1_->setValue(int(std::min<qint64>(Progress / 1024, CG1_->maximum())));
    } else {
        CG1_->setMaximum(0); // size unknown: the gauge just shows activity
    }
}

void TFormBrowse::DownloadComplete(const TPage &Page) {
    CG1_->setVisible(false);
    TBrowserView *V = Ui_->Browser;
    // The previous page's resources are dropped before the new content is set, so loadResource
    // asks the loader again for this page's images. Base is set first so that relative links and
    // images resolve against Page.Url.
    V->ClearResources();
    V->Base = Page.Url;
    V->document()->setMetaInformation(QTextDocument::DocumentUrl, Page.Url.toString());
    // The current history entry becomes Page.Url, and the address field follows it.
    History_.ReplaceCurrent(Page.Url);
    Ui_->EdUrl->setText(Page.Url.toString());
    // On an error the window title is left as it was, still naming the previous page.
    if (!Page.Error.isEmpty()) {
        V->setHtml(QStringLiteral("<h2>The page could not be shown</h2><p>%1</p><p>%2</p>")
                       .arg(Page.Url.toString().toHtmlEscaped(), Page.Error.toHtmlEscaped()));
        SetStatus(QStringLiteral("Error - ") + Page.Error);
    } else {
        if (Page.IsHtml())
            V->setHtml(Page.Text);
        else if (Page.IsText())
            V->setPlainText(Page.Text);
        else if (Page.IsImage()) {
            // An image page is shown by storing its bytes under its own URL and pointing an img
            // tag at that URL. Since Base is the same URL, loadResource finds the bytes without a
            // fetch.
            V->AddResource(Page.Url, Page.Data);
            V->setHtml(QStringLiteral("<img src=\"%1\">").arg(Page.Url.toString().toHtmlEscaped()));
        } else
            V->setHtml(QStringLiteral("<p>This address holds a file of type %1, which this window "
                                      "does not show.</p><p>\"Open in desktop browser\" hands it "
                                      "to the desktop's web browser.</p>")
                           .arg(Page.ContentType.toHtmlEscaped()));
        if (!Page.Url.fragment().isEmpty()) V->scrollToAnchor(Page.Url.fragment());
        SetStatus(QStringLiteral("Complete"));
        // documentTitle comes from an HTML title; plain text and pages without a title get the
        // bare caption.
        const QString Title = V->documentTitle();
        setWindowTitle(Title.isEmpty() ? QStringLiteral("Quarnel Browser")
                                       : Title + QStringLiteral(" - Quarnel Browser"));
    }
    UpdateActions();
}

void TFormBrowse::LinkClicked(const QUrl &Link) {
    const QUrl Url = Ui_->Browser->Base.resolved(Link);
    if (Url.scheme() == QLatin1String("mailto")) {
        if (OpenExternally) OpenExternally(Url);
        return;
    }
    // A link within the page only scrolls.
    QUrl Here = Ui_->Browser->Base, There = Url;
    Here.setFragment(QString());
    There.setFragment(QString());
    if (Here == There && !Url.fragment().isEmpty()) {
        Ui_->Browser->scrollToAnchor(Url.fragment());
        return;
    }
    Load(Url, true);
}

void TFormBrowse::ActPreviousExecute() {
    if (History_.CanGoBack()) Load(History_.Back(), false);
}

void TFormBrowse::ActNextExecute() {
    if (History_.CanGoForward()) Load(History_.Forward(), false);
}

void TFormBrowse::ActStopExecute() {
    Loader_.Stop();
    // Stopping when nothing loads still says so.
    SetStatus(QStringLiteral("Operation aborted"));
    CG1_->setVisible(false);
}

void TFormBrowse::ActRefreshExecute() {
    // Reloads the history's current entry without adding one. With no current entry it falls back
    // to the typed address, which does add an entry.
    const QUrl Url = History_.Current();
    if (Url.isValid() && !Url.isEmpty())
        Load(Url, false);
    else
        Navigate();
}

// Only previous, next and stop are switched here; refresh and go stay enabled. It runs after each
// load starts and after each completion or abort.
void TFormBrowse::UpdateActions() {
    Ui_->ActPrevious->setEnabled(History_.CanGoBack());
    Ui_->ActNext->setEnabled(History_.CanGoForward());
    Ui_->ActStop->setEnabled(Loader_.Loading());
}

void TFormBrowse::Exec() {
    ExecModal(this, true);
}

void OpenBrowser(const QString &Address, QWidget *Parent) {
    // The window lives on the stack and is destroyed when Exec returns.
    TFormBrowse Form(Parent);
    Form.SetAddress(Address);
    Form.Exec();
}

} // namespace qb
