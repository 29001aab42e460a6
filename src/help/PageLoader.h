// The browser window's network side: fetching one page at a time over HTTP
// (or from a file), reporting as a browser control does (download begin,
// progress, download complete), stopping on request, and the list of pages
// visited for back and forward.
//
// Pages are fetched with Qt's network access; nothing is run: the window
// shows the text of a page, never its scripts.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace qb {

// The address typed into the address field as a URL: "example.org" is
// taken as "http://example.org", an absolute local path as a file.
QUrl UrlFromUserText(const QString &Text);

// A fetched page.
struct TPage {
    QUrl Url;            // after redirects
    QByteArray Data;     // the body
    QString ContentType; // "text/html", without parameters, lower case
    QString Text;        // the body decoded, for text content
    QString Error;       // empty when the page arrived
    int HttpStatus = 0;  // 0 for a page that did not come over HTTP
    bool IsHtml() const { return ContentType == QLatin1String("text/html"); }
    bool IsText() const { return ContentType.startsWith(QLatin1String("text/")); }
    bool IsImage() const { return ContentType.startsWith(QLatin1String("image/")); }
};

} // namespace qb

Q_DECLARE_METATYPE(qb::TPage)

namespace qb {

// Decodes a body as its Content-Type says, else as the HTML itself
// declares, else as UTF-8.
QString DecodeBody(const QByteArray &Data, const QByteArray &ContentTypeHeader, bool Html);

class TPageLoader : public QObject {
    Q_OBJECT
public:
    explicit TPageLoader(QObject *Parent = nullptr);
    ~TPageLoader() override;

    // Starts fetching Url; a page still loading is dropped without a signal.
    void Navigate(const QUrl &Url);
    // Stops the page loading now (and the images it asked for); emits
    // Aborted when a page was loading.
    void Stop();
    bool Loading() const { return !Reply_.isNull(); }

    // Fetches an image or other resource the shown page refers to; the
    // answer comes through ResourceReady (only for resources that arrive).
    void FetchResource(const QUrl &Url);

    // The most a page or resource may weigh; larger ones are refused.
    qint64 MaxBytes = 32 * 1024 * 1024;

    QNetworkAccessManager &Network() { return Network_; }

signals:
    void DownloadBegin(const QUrl &Url);
    // Bytes received so far, of Maximum (0 when the size is not known).
    void ProgressChange(qint64 Progress, qint64 Maximum);
    void DownloadComplete(const qb::TPage &Page);
    void Aborted();
    void ResourceReady(const QUrl &Url, const QByteArray &Data);

private:
    void Finished(QNetworkReply *Reply);
    QNetworkAccessManager Network_;
    QPointer<QNetworkReply> Reply_;
    QList<QPointer<QNetworkReply>> Resources_;
};

// The pages visited, for back and forward.
class TBrowserHistory {
public:
    // A new page: pages ahead of the current one are forgotten.  Visiting
    // the current page again adds nothing.
    void Visit(const QUrl &Url);
    bool CanGoBack() const { return Index_ > 0; }
    bool CanGoForward() const { return Index_ + 1 < Pages_.size(); }
    // Moves and returns the page to show (the current one when it cannot).
    QUrl Back();
    QUrl Forward();
    QUrl Current() const { return Index_ >= 0 ? Pages_.at(Index_) : QUrl(); }
    // The current entry becomes Url (after a redirect).
    void ReplaceCurrent(const QUrl &Url);
    qsizetype Count() const { return Pages_.size(); }

private:
    QList<QUrl> Pages_;
    qsizetype Index_ = -1;
};

} // namespace qb
