/*
 * Runs one PostgreSQL cluster per process for tests. Shared makes it once: Start finds initdb,
 * checks the Qt driver, makes a temporary folder, spawns a watchdog holding the read end of a
 * pipe, writes a random superuser password, runs initdb, starts the server on a free loopback port
 * (up to three tries) and creates the test database. Exec, ExecIn and Running each open a
 * short-lived Qt connection with Connect. The destructor, run from atexit, closes the pipe so the
 * watchdog stops the server and removes the folder, and waits for it.
 */
#include "PgCluster.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

// Passed to posix_spawn so the watchdog inherits this process's environment.
extern char **environ;

namespace qbtest {

namespace {

// Set only when the one start attempt in Shared fails; Why returns it.
QString Reason;

// The folder of initdb and pg_ctl: on the PATH, else Debian's newest
// /usr/lib/postgresql/N/bin.
QString ServerBinDir() {
    const QString OnPath = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    // The canonical folder, so pg_ctl is looked for beside the real initdb rather than beside a
    // symlink.
    if (!OnPath.isEmpty()) return QFileInfo(OnPath).canonicalPath();
    QString Best;
    int BestVersion = -1;
    const QDir Lib(QStringLiteral("/usr/lib/postgresql"));
    // Only numeric folder names count: with 13, 16 and common present, 16 is picked if its
    // bin/initdb exists.
    for (const QString &V : Lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool Ok = false;
        const int N = V.toInt(&Ok);
        if (Ok && N > BestVersion && QFile::exists(Lib.filePath(V + "/bin/initdb"))) {
            BestVersion = N;
            Best = Lib.filePath(V + "/bin");
        }
    }
    // Empty when nothing is found, which Start reports as no server installed.
    return Best;
}

// The kernel assigns a free loopback port to a socket bound to port 0; the socket is closed again,
// so the port can be taken before the server binds it, which is why Start tries up to three ports.
// Returns 0 on any failure.
int FreePort() {
    const int S = ::socket(AF_INET, SOCK_STREAM, 0);
    if (S < 0) return 0;
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = 0;
    socklen_t L = sizeof A;
    int Port = 0;
    if (::bind(S, reinterpret_cast<sockaddr *>(&A), sizeof A) == 0 &&
        ::getsockname(S, reinterpret_cast<sockaddr *>(&A), &L) == 0)
        Port = ntohs(A.sin_port);
    ::close(S);
    return Port;
}

// The server's user when this process is root.
const passwd *ServerUser() {
    return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
}

// Runs Program (as the server's user when root); false with its output.
bool Run(const QString &Program, const QStringList &Args, const QString &Dir, QString *Output) {
    // Merged channels, so the returned output carries error messages too.
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.setWorkingDirectory(Dir);
    if (ServerUser()) {
        QStringList A = {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                         Program};
        A += Args;
        P.start(QStringLiteral("runuser"), A);
    } else {
        P.start(Program, Args);
    }
    if (!P.waitForStarted(10000)) {
        *Output = Program + QStringLiteral(": ") + P.errorString();
        return false;
    }
    P.waitForFinished(120000);
    *Output = QString::fromLocal8Bit(P.readAll());
    // Success means a normal exit with code 0; waits up to 10 s to start and 2 min to finish.
    return P.exitStatus() == QProcess::NormalExit && P.exitCode() == 0;
}

std::unique_ptr<TPgCluster> &Instance() {
    static std::unique_ptr<TPgCluster> I;
    return I;
}

// Registered with atexit, so the destructor and its wait on the watchdog run before the process
// ends.
void StopAtExit() {
    Instance().reset();
}

} // namespace

TPgCluster *TPgCluster::Shared() {
    // A single attempt per process: after a failure every later call returns nullptr without
    // trying again.
    static bool Tried = false;
    if (!Tried) {
        Tried = true;
        std::unique_ptr<TPgCluster> C(new TPgCluster);
        QString Error;
        // When Start fails, C is destroyed here, and its destructor lets the watchdog remove
        // whatever Start left.
        if (C->Start(&Error)) {
            Instance() = std::move(C);
            std::atexit(StopAtExit);
        } else {
            Reason = Error;
        }
    }
    return Instance().get();
}

QString TPgCluster::Why() {
    return Reason;
}

bool TPgCluster::Start(QString *Error) {
    const QString Bin = ServerBinDir();
    if (Bin.isEmpty()) {
        *Error = QStringLiteral("no PostgreSQL server (initdb) installed");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *Error = QStringLiteral("no Qt PostgreSQL driver");
        return false;
    }
    // Under /tmp when root: a folder in root's own temporary folder could
    // be out of the server user's reach.
    const QString Base = ServerUser() ? QStringLiteral("/tmp") : QDir::tempPath();
    // mkdtemp replaces the XXXXXX in place, so Templ then holds the new folder's path.
    QByteArray Templ = QFile::encodeName(Base + "/qb-pg-XXXXXX");
    if (!::mkdtemp(Templ.data())) {
        *Error = QStringLiteral("cannot make a temporary folder");
        return false;
    }
    Folder_ = QFile::decodeName(Templ);
    if (const passwd *U = ServerUser()) {
        // The folder goes to nobody so that initdb, running as nobody, can create the data folder
        // inside it.
        if (::chown(Templ.constData(), U->pw_uid, U->pw_gid) != 0) {
            *Error = QStringLiteral("cannot hand ") + Folder_ + QStringLiteral(" to nobody");
            return false;
        }
    }

    // The watchdog first, so that a failure from here on leaves nothing.
    int Pipe[2];
    // Close-on-exec keeps the write end out of initdb, pg_ctl and the server, so only this process
    // holds it and its end reaches the watchdog as end of input.
    if (::pipe2(Pipe, O_CLOEXEC) != 0) {
        *Error = QStringLiteral("pipe failed");
        return false;
    }
    const QString Data = Folder_ + "/data";
    const QString Stop = (ServerUser() ? QStringLiteral("runuser -u nobody -- ") : QString()) +
                         QStringLiteral("\"$1\" -D \"$2\" stop -m immediate -w >/dev/null 2>&1");
    // cat blocks until the pipe closes; then, if the server left its pid file, it is stopped at
    // once and the folder removed. $1, $2 and $3 are pg_ctl, the data folder and the folder, since
    // "qb-pg-watchdog" fills $0.
    const QByteArray Script = (QStringLiteral("cat >/dev/null; [ -f \"$2/postmaster.pid\" ] && ") +
                               Stop + QStringLiteral("; rm -rf \"$3\""))
                                  .toUtf8();
    const QByteArray PgCtlB = QFile::encodeName(Bin + "/pg_ctl"), DataB = QFile::encodeName(Data),
                     FolderB = QFile::encodeName(Folder_);
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
    posix_spawnattr_t Attr;
    posix_spawnattr_init(&Attr);
    // A new session, so signals sent to the test's process group or terminal do not reach the
    // watchdog.
    posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSID);
    char *Argv[] = {const_cast<char *>("sh"),
                    const_cast<char *>("-c"),
                    const_cast<char *>(Script.constData()),
                    const_cast<char *>("qb-pg-watchdog"),
                    const_cast<char *>(PgCtlB.constData()),
                    const_cast<char *>(DataB.constData()),
                    const_cast<char *>(FolderB.constData()),
                    nullptr};
    pid_t Pid = -1;
    const int Spawned = posix_spawn(&Pid, "/bin/sh", &Actions, &Attr, Argv, environ);
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
    ::close(Pipe[0]);
    // posix_spawn reports failure as a returned error number, not through errno.
    if (Spawned != 0) {
        ::close(Pipe[1]);
        *Error = QStringLiteral("cannot start the watchdog");
        return false;
    }
    WatchdogPipe_ = Pipe[1];
    WatchdogPid_ = Pid;

    // A fresh UUID per cluster, given to initdb through the file and kept for Connect.
    Password_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString PwFile = Folder_ + "/pw";
    {
        QFile F(PwFile);
        if (!F.open(QIODevice::WriteOnly) || F.write(Password_.toUtf8() + "\n") < 0) {
            *Error = QStringLiteral("cannot write ") + PwFile;
            return false;
        }
    }
    if (const passwd *U = ServerUser())
        if (::chown(QFile::encodeName(PwFile).constData(), U->pw_uid, U->pw_gid) != 0) {
            *Error = QStringLiteral("cannot hand the password file to nobody");
            return false;
        }
    QString Out;
    // Trust on the local socket, a scram-sha-256 password over TCP; -N skips syncing files to disk
    // after initdb.
    if (!Run(Bin + "/initdb",
             {QStringLiteral("-D"), Data, QStringLiteral("-U"), SuperUser(),
              QStringLiteral("--pwfile=") + PwFile, QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8"), QStringLiteral("-N")},
             Folder_, &Out)) {
        *Error = QStringLiteral("initdb failed: ") + Out;
        return false;
    }
    // Set before StartServer, whose PgCtl() is built from it.
    Bin_ = Bin;
    for (int Try = 0; Try < 3; ++Try) {
        Port_ = FreePort();
        if (StartServer(Error)) break;
        Port_ = 0;
    }
    // After three failed ports, Error holds the message of the last StartServer.
    if (!Port_) return false;
    QString E;
    // Run in the "postgres" database, since the test database does not exist yet.
    if (!Exec(QStringLiteral("CREATE DATABASE ") + Database(), &E, true)) {
        *Error = QStringLiteral("cannot create the test database: ") + E;
        return false;
    }
    return true;
}

bool TPgCluster::StartServer(QString *Error) {
    // The socket goes in the cluster folder, the server listens on loopback only, and durability
    // settings are off for speed.
    const QString Options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                                           "-c full_page_writes=off -c synchronous_commit=off")
                                .arg(Port_)
                                .arg(Folder_);
    QString Out;
    if (Run(PgCtl(),
            {QStringLiteral("-D"), DataDir(), QStringLiteral("-l"), Folder_ + "/server.log",
             QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
             Options, QStringLiteral("start")},
            Folder_, &Out))
        return true;
    // The server log is appended to the message; when it cannot be opened, readAll adds nothing.
    QFile Log(Folder_ + "/server.log");
    Log.open(QIODevice::ReadOnly);
    if (Error)
        *Error = QStringLiteral("pg_ctl start failed: ") + Out + QString::fromUtf8(Log.readAll());
    return false;
}

bool TPgCluster::Stop(bool Immediate, QString *Error) {
    QString Out;
    const bool Ok = Run(PgCtl(),
                        {QStringLiteral("-D"), DataDir(), QStringLiteral("-m"),
                         Immediate ? QStringLiteral("immediate") : QStringLiteral("fast"),
                         QStringLiteral("-w"), QStringLiteral("stop")},
                        Folder_, &Out);
    // Error is filled only on failure and only when given.
    if (!Ok && Error) *Error = QStringLiteral("pg_ctl stop failed: ") + Out;
    return Ok;
}

bool TPgCluster::StartAgain(QString *Error) {
    // Port_ is unchanged, so the server comes back on the same port.
    return StartServer(Error);
}

bool TPgCluster::Running() {
    // Checked in "postgres", so the answer does not depend on the test database.
    return Exec(QStringLiteral("SELECT 1"), nullptr, true);
}

bool TPgCluster::Exec(const QString &Sql, QString *Error, bool InPostgres) {
    return ExecIn(InPostgres ? QStringLiteral("postgres") : Database(), Sql, Error);
}

bool TPgCluster::ExecIn(const QString &DbName, const QString &Sql, QString *Error) {
    // Every call uses this one connection name and removes it afterwards.
    const QString Name = QStringLiteral("qb-pgcluster");
    bool Ok = false;
    {
        QSqlDatabase Db = Connect(Name, DbName);
        if (Db.isOpen()) {
            QSqlQuery Q(Db);
            Ok = Q.exec(Sql);
            if (!Ok && Error) *Error = Q.lastError().text();
        } else if (Error) {
            *Error = Db.lastError().text();
        }
        // Db leaves its scope before removeDatabase, since Qt warns when a connection is removed
        // while a handle to it still exists.
        Db.close();
    }
    QSqlDatabase::removeDatabase(Name);
    return Ok;
}

QSqlDatabase TPgCluster::Connect(const QString &Name, const QString &Db) {
    QSqlDatabase C = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), Name);
    C.setHostName(Host());
    C.setPort(Port_);
    // An empty Db means the test database.
    C.setDatabaseName(Db.isEmpty() ? Database() : Db);
    C.setUserName(SuperUser());
    C.setPassword(Password_);
    // The result of open is not returned; callers check isOpen or lastError.
    C.open();
    return C;
}

TPgCluster::~TPgCluster() {
    // Closing the pipe lets the watchdog stop the server and clean up; wait
    // for it so that the server is gone when the process ends.
    if (WatchdogPipe_ >= 0) ::close(WatchdogPipe_);
    // The wait lasts until the watchdog has stopped the server and removed the folder.
    if (WatchdogPid_ > 0) {
        int Status = 0;
        ::waitpid(WatchdogPid_, &Status, 0);
    }
}

} // namespace qbtest
