/*
 * Fetches one page at a time through a QNetworkAccessManager, plus any number of resources
 * alongside, and keeps a back and forward list. Reply_ marks the page request that counts:
 * Navigate and Stop detach and abort the old one, and the progress and finished handlers ignore a
 * reply that is no longer Reply_. Finished turns the current reply into a TPage, settling its
 * content type and decoding text bodies through DecodeBody. TBrowserHistory holds state of its
 * own, which the window drives.
 */
#include "PageLoader.h"

#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

namespace qb {

QUrl UrlFromUserText(const QString &Text) {
    const QString T = Text.trimmed();
    if (T.isEmpty()) return QUrl();
    // A leading slash is always taken as a local path; any other text goes through Qt's guessing
    // of a scheme.
    if (T.startsWith(QLatin1Char('/'))) return QUrl::fromLocalFile(T);
    const QUrl Url = QUrl::fromUserInput(T);
    return Url;
}

QString DecodeBody(const QByteArray &Data, const QByteArray &ContentTypeHeader, bool Html) {
    // charset=... of the header wins.
    static const QRegularExpression Charset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The header is read as Latin-1; 'text/html; charset="ISO-8859-1"' captures ISO-8859-1. A name
    // Qt does not know gives an invalid decoder, and decoding falls through to the HTML's own
    // declaration and then to UTF-8.
    const auto M = Charset.match(QString::fromLatin1(ContentTypeHeader));
    if (M.hasMatch()) {
        QStringDecoder D(M.captured(1).toLatin1().constData());
        if (D.isValid()) return D.decode(Data);
    }
    if (Html) {
        if (const auto E = QStringConverter::encodingForHtml(Data)) {
            QStringDecoder D(*E);
            return D.decode(Data);
        }
    }
    return QString::fromUtf8(Data);
}

TPageLoader::TPageLoader(QObject *Parent) : QObject(Parent) {
    // This policy refuses a redirect from HTTPS to plain HTTP.
    Network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // A page that never answers must not keep the gauge up for ever.
    Network_.setTransferTimeout(60000);
}

TPageLoader::~TPageLoader() {
    if (Reply_) Reply_->abort();
    for (auto &R : Resources_)
        if (R) R->abort();
}

void TPageLoader::Navigate(const QUrl &Url) {
    if (Reply_) {
        // Reply_ is cleared and the old reply disconnected before it is aborted, so its finished
        // signal never reaches Finished and a replaced page emits nothing.
        QNetworkReply *Old = Reply_;
        Reply_ = nullptr;
        Old->disconnect(this);
        Old->abort();
        Old->deleteLater();
    }
    QNetworkRequest Request(Url);
    Request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("QuarnelBrowser/1.0 (QuarnelBurn!)"));
    QNetworkReply *Reply = Network_.get(Request);
    Reply_ = Reply;
    connect(Reply, &QNetworkReply::downloadProgress, this, [this, Reply](qint64 Got, qint64 Of) {
        if (Reply != Reply_) return;
        // Both the bytes received and the announced total are checked, so a body that declares
        // more than MaxBytes is refused before most of it arrives.
        if (Got > MaxBytes || Of > MaxBytes) {
            Reply->abort(); // finished() reports it as too large
            return;
        }
        // Qt reports an unknown total as -1; it is passed on as 0.
        emit ProgressChange(Got, Of < 0 ? 0 : Of);
    });
    connect(Reply, &QNetworkReply::finished, this, [this, Reply] { Finished(Reply); });
    emit DownloadBegin(Url);
}

void TPageLoader::Finished(QNetworkReply *Reply) {
    // deleteLater is queued first, so stale replies are freed as well as the current one.
    Reply->deleteLater();
    if (Reply != Reply_) return;
    Reply_ = nullptr;
    TPage Page;
    Page.Url = Reply->url();
    Page.HttpStatus = Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray TypeHeader = Reply->rawHeader("Content-Type");
    Page.ContentType =
        QString::fromLatin1(TypeHeader).section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    Page.Data = Reply->readAll();
    // A reply aborted by the progress handler ends with OperationCanceledError, and whatever part
    // of its body arrived is dropped.
    if (Page.Data.size() > MaxBytes || Reply->error() == QNetworkReply::OperationCanceledError) {
        Page.Data.clear();
        Page.Error = QStringLiteral("The page is larger than %1 MB and was not loaded")
                         .arg(MaxBytes / (1024 * 1024));
    } else if (Reply->error() != QNetworkReply::NoError && Page.Data.isEmpty()) {
        Page.Error = Reply->errorString();
    }
    if (Page.ContentType.isEmpty()) {
        // Files and servers that do not say: judge by the name.
        const QString Suffix = QFileInfo(Page.Url.path()).suffix().toLower();
        if (Suffix == QLatin1String("htm") || Suffix == QLatin1String("html") || Suffix.isEmpty())
            Page.ContentType = QStringLiteral("text/html");
        else if (Suffix == QLatin1String("txt"))
            Page.ContentType = QStringLiteral("text/plain");
    }
    if (Page.IsText()) Page.Text = DecodeBody(Page.Data, TypeHeader, Page.IsHtml());
    emit DownloadComplete(Page);
}

void TPageLoader::Stop() {
    for (auto &R : Resources_)
        if (R) R->abort();
    Resources_.clear();
    if (!Reply_) return;
    QNetworkReply *Old = Reply_;
    Reply_ = nullptr;
    Old->disconnect(this);
    Old->abort();
    Old->deleteLater();
    emit Aborted();
}

void TPageLoader::FetchResource(const QUrl &Url) {
    QNetworkReply *Reply = Network_.get(QNetworkRequest(Url));
    // Replies already deleted leave null pointers behind; pruning them keeps the list from growing
    // with every resource.
    Resources_.removeAll(QPointer<QNetworkReply>());
    Resources_.append(Reply);
    connect(Reply, &QNetworkReply::downloadProgress, this, [this, Reply](qint64 Got, qint64 Of) {
        if (Got > MaxBytes || Of > MaxBytes) Reply->abort();
    });
    connect(Reply, &QNetworkReply::finished, this, [this, Reply, Url] {
        Reply->deleteLater();
        if (Reply->error() == QNetworkReply::NoError) emit ResourceReady(Url, Reply->readAll());
    });
}

void TBrowserHistory::Visit(const QUrl &Url) {
    // Pages A, B, C with index 0 after going back twice: Visit(D) cuts the list to A and appends
    // D, leaving index 1 with nothing ahead.
    if (Index_ >= 0 && Pages_.at(Index_) == Url) return;
    Pages_.resize(Index_ + 1);
    Pages_.append(Url);
    Index_ = Pages_.size() - 1;
}

QUrl TBrowserHistory::Back() {
    if (CanGoBack()) --Index_;
    return Current();
}

QUrl TBrowserHistory::Forward() {
    if (CanGoForward()) ++Index_;
    return Current();
}

void TBrowserHistory::ReplaceCurrent(const QUrl &Url) {
    if (Index_ >= 0) Pages_[Index_] = Url;
}

} // namespace qb
