/*
 * A local HTTP server for tests. The constructor wires each accepted socket to a per-socket buffer
 * that collects bytes until a header ends, then Answer parses the request line, looks the path up
 * in the routes registered by Serve, records it in Requests and writes a reply. A reply goes at
 * once and closes, or, with a ChunkSize, goes through a timer owned by the socket, which can stop
 * after StallAfter pieces and leave the connection open. Start must be called before Port or Url
 * mean anything.
 */
#include "HttpTestServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace qbtest {

HttpTestServer::HttpTestServer(QObject *Parent) : QObject(Parent) {
    // One signal can stand for several queued connections, so the loop drains them all.
    connect(&Server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *S = Server_.nextPendingConnection()) {
            connect(S, &QTcpSocket::disconnected, S, &QObject::deleteLater);
            auto *Buffer = new QByteArray;
            // The buffer lives exactly as long as its socket, which deleteLater removes after it
            // disconnects.
            connect(S, &QObject::destroyed, [Buffer] { delete Buffer; });
            connect(S, &QTcpSocket::readyRead, this, [this, S, Buffer] {
                Buffer->append(S->readAll());
                // Only the header is awaited; a request body is never read.
                if (!Buffer->contains("\r\n\r\n")) return;
                const QByteArray Request = *Buffer;
                // Cleared so that further bytes on the same socket start a new request.
                Buffer->clear();
                Answer(S, Request);
            });
        }
    });
}

bool HttpTestServer::Start() {
    return Server_.listen(QHostAddress::LocalHost, 0);
}

QUrl HttpTestServer::Url(const QString &Path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(Port()).arg(Path));
}

void HttpTestServer::Answer(QTcpSocket *Socket, const QByteArray &Request) {
    // The request line "GET /a?b HTTP/1.1" splits into three words; the second, query included, is
    // matched exactly against the routes.
    const QList<QByteArray> Line = Request.left(Request.indexOf("\r\n")).split(' ');
    const QString Path = Line.size() > 1 ? QString::fromLatin1(Line[1]) : QString();
    Requests << Path;
    Route R;
    if (const auto It = Routes_.constFind(Path); It != Routes_.constEnd()) {
        R = *It;
    } else {
        R.Status = 404;
        R.Body = "<html><body><h1>Not found</h1></body></html>";
    }
    QByteArray Head = "HTTP/1.1 " + QByteArray::number(R.Status) +
                      (R.Status == 200   ? " OK"
                       : R.Status == 302 ? " Found"
                                         : " Not Found") +
                      "\r\nContent-Type: " + R.ContentType +
                      "\r\nContent-Length: " + QByteArray::number(R.Body.size()) +
                      "\r\nConnection: close\r\n";
    // Set Location together with Status 302; any status other than 200 or 302 carries the phrase
    // "Not Found".
    if (!R.Location.isEmpty()) Head += "Location: " + R.Location + "\r\n";
    Socket->write(Head + "\r\n");
    if (R.ChunkSize <= 0) {
        Socket->write(R.Body);
        Socket->disconnectFromHost();
        return;
    }
    // The body piece by piece.
    QPointer<QTcpSocket> S(Socket);
    auto Sent = std::make_shared<qsizetype>(0);
    auto Pieces = std::make_shared<int>(0);
    auto *Timer = new QTimer(Socket);
    Timer->setInterval(R.ChunkDelayMs);
    // Example: a 10-byte body in 4-byte pieces sends 4, 4 and 2 bytes, Sent reaching 12, then
    // disconnects; with StallAfter 2 it stops after 8 bytes and leaves the socket open.
    auto SendPiece = [S, Sent, Pieces, R, Timer] {
        if (!S) return;
        S->write(R.Body.mid(*Sent, R.ChunkSize));
        *Sent += R.ChunkSize;
        if (R.StallAfter > 0 && ++*Pieces >= R.StallAfter) {
            Timer->stop();
            return;
        }
        if (*Sent >= R.Body.size()) {
            Timer->stop();
            S->disconnectFromHost();
        }
    };
    connect(Timer, &QTimer::timeout, Socket, SendPiece);
    SendPiece();
    // The first piece went out synchronously; the timer runs only while more remains and no stall
    // has been reached.
    if (*Sent < R.Body.size() && (R.StallAfter == 0 || *Pieces < R.StallAfter)) Timer->start();
}

} // namespace qbtest
