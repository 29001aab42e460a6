/*
 * Checks whether anything accepts a connection at a PostgreSQL server's address, without speaking
 * the protocol. A host that is empty or starts with '/' names a socket folder, so a Unix-domain
 * socket is tried. Any other host is resolved with getaddrinfo, and each address is tried until
 * one connects. Every try goes through ConnectWithin, so no try waits longer than the timeout.
 */
#include "ServerReach.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace qb {

namespace {

// Connects Fd to Address within TimeoutMs; 0 or the error number.
int ConnectWithin(int Fd, const sockaddr *Address, socklen_t Length, int TimeoutMs) {
    // The socket is switched to non-blocking so that connect returns at once. The wait is then
    // bounded by poll instead of the system's own connect timeout.
    const int Flags = ::fcntl(Fd, F_GETFL);
    ::fcntl(Fd, F_SETFL, Flags | O_NONBLOCK);
    if (::connect(Fd, Address, Length) == 0) return 0;
    if (errno != EINPROGRESS) return errno;
    // A pending connect is finished once the socket becomes writable. SO_ERROR then tells whether
    // it succeeded (0) or gives the error number.
    pollfd P{Fd, POLLOUT, 0};
    int Ready;
    do {
        Ready = ::poll(&P, 1, TimeoutMs);
    } while (Ready < 0 && errno == EINTR);
    if (Ready == 0) return ETIMEDOUT;
    if (Ready < 0) return errno;
    int Error = 0;
    socklen_t Size = sizeof Error;
    if (::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Size) != 0) return errno;
    return Error;
}

QString ErrorText(int Error) {
    return QString::fromLocal8Bit(std::strerror(Error));
}

} // namespace

TServerReach ReachServer(const QString &Host, int Port, int TimeoutMs) {
    TServerReach R;
    // Port 0 or below becomes 5432, so an empty host with port 0 is tried at
    // /var/run/postgresql/.s.PGSQL.5432.
    const int P = Port > 0 ? Port : 5432;
    if (Host.isEmpty() || Host.startsWith(QLatin1Char('/'))) {
        const QString Folder = Host.isEmpty() ? QStringLiteral("/var/run/postgresql") : Host;
        const QString Path = Folder + QStringLiteral("/.s.PGSQL.") + QString::number(P);
        R.Where = QStringLiteral("the socket ") + Path;
        const QByteArray Native = QFile::encodeName(Path);
        sockaddr_un A{};
        A.sun_family = AF_UNIX;
        // The path must be shorter than sun_path. The zero-initialised A then keeps a terminating
        // NUL after the copied bytes.
        if (Native.size() >= static_cast<qsizetype>(sizeof A.sun_path)) {
            R.Why = ErrorText(ENAMETOOLONG);
            return R;
        }
        std::memcpy(A.sun_path, Native.constData(), Native.size());
        const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int Error =
            Fd < 0 ? errno
                   : ConnectWithin(Fd, reinterpret_cast<sockaddr *>(&A), sizeof A, TimeoutMs);
        // The socket is only a probe: it is closed whether or not the connect succeeded.
        if (Fd >= 0) ::close(Fd);
        R.Reached = Error == 0;
        if (!R.Reached) R.Why = ErrorText(Error);
        return R;
    }

    R.Where = Host + QStringLiteral(", port ") + QString::number(P);
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo *Found = nullptr;
    const int Lookup =
        ::getaddrinfo(Host.toUtf8().constData(), QByteArray::number(P).constData(), &Hints, &Found);
    if (Lookup != 0) {
        R.Why = QString::fromLocal8Bit(::gai_strerror(Lookup));
        return R;
    }
    // Addresses are tried in the order getaddrinfo gives them, and the loop stops at the first one
    // that connects. Why keeps the first failure's text.
    for (const addrinfo *A = Found; A && !R.Reached; A = A->ai_next) {
        const int Fd = ::socket(A->ai_family, A->ai_socktype | SOCK_CLOEXEC, A->ai_protocol);
        const int Error = Fd < 0 ? errno : ConnectWithin(Fd, A->ai_addr, A->ai_addrlen, TimeoutMs);
        if (Fd >= 0) ::close(Fd);
        if (Error == 0)
            R.Reached = true;
        else if (R.Why.isEmpty())
            R.Why = ErrorText(Error);
    }
    ::freeaddrinfo(Found);
    // A reach after an earlier failed address reports no reason.
    if (R.Reached) R.Why.clear();
    return R;
}

} // namespace qb
