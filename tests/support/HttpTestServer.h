// A small HTTP/1.1 server on 127.0.0.1 for tests of the browser window: it
// serves fixed pages, can send a page slowly in pieces (to watch progress)
// or stop half way (to stop a download), and records the requests.  It runs
// on the test's own event loop.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

namespace qbtest {

class HttpTestServer : public QObject {
    Q_OBJECT
public:
    struct Route {
        int Status = 200;
        QByteArray ContentType = "text/html; charset=utf-8";
        QByteArray Body;
        int ChunkSize = 0;    // > 0: the body goes in pieces of this size...
        int ChunkDelayMs = 0; // ...this far apart
        int StallAfter = 0;   // > 0: send that many pieces, then nothing more
        QByteArray Location;  // a redirect target
    };

    explicit HttpTestServer(QObject *Parent = nullptr);
    bool Start();
    quint16 Port() const { return Server_.serverPort(); }
    QUrl Url(const QString &Path) const;
    void Serve(const QString &Path, Route R) { Routes_.insert(Path, std::move(R)); }

    QStringList Requests; // the paths asked for, in order

private:
    void Answer(class QTcpSocket *Socket, const QByteArray &Request);
    QTcpServer Server_;
    QHash<QString, Route> Routes_;
};

} // namespace qbtest
