// A throwaway PostgreSQL cluster for tests and benchmarks.
//
// The first call of Shared() makes a cluster in a new temporary folder
// (initdb), starts it on 127.0.0.1 and a free port (pg_ctl), and hands it
// out for the rest of the process.  PostgreSQL refuses to run as root, so a
// root process runs the server as the unprivileged user "nobody".
//
// Nothing outlives the process: a small watchdog, started in its own session
// and reading a pipe that only this process holds open, stops the server and
// removes the folder as soon as the pipe closes, whether the process ends
// normally, fails an assertion or is killed.
#pragma once

#include <QSqlDatabase>
#include <QString>

namespace qbtest {

class TPgCluster {
public:
    // The process's cluster, started on first use; nullptr when it cannot be
    // started (Why() says why).
    static TPgCluster *Shared();
    static QString Why();

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    int Port() const { return Port_; }
    // The superuser, whose password the server asks for over TCP.
    QString SuperUser() const { return QStringLiteral("qbtest"); }
    QString SuperPassword() const { return Password_; }
    // A database made for the tests ("qbhistory").
    QString Database() const { return QStringLiteral("qbhistory"); }
    // Runs one statement as the superuser in Database (or in "postgres").
    bool Exec(const QString &Sql, QString *Error = nullptr, bool InPostgres = false);
    // The same in another database of the cluster.
    bool ExecIn(const QString &Db, const QString &Sql, QString *Error = nullptr);
    // A Qt connection of the superuser to Db (default: Database()), opened
    // (see isOpen), under the connection name Name.
    QSqlDatabase Connect(const QString &Name, const QString &Db = {});
    // The folder of the cluster (for files the tests write beside it).
    QString Folder() const { return Folder_; }
    // The cluster's data folder, and pg_ctl.
    QString DataDir() const { return Folder_ + QStringLiteral("/data"); }
    QString PgCtl() const { return Bin_ + QStringLiteral("/pg_ctl"); }
    // Stops the server, cleanly (a checkpoint first: the files hold
    // everything) or at once, as a crash would, and starts it again on the
    // same port.  Tests of a server that goes away use them; the cluster is
    // the same afterwards.
    bool Stop(bool Immediate, QString *Error = nullptr);
    bool StartAgain(QString *Error = nullptr);
    // Whether the server answers.
    bool Running();

    ~TPgCluster();

private:
    TPgCluster() = default;
    bool Start(QString *Error);

    bool StartServer(QString *Error);

    QString Folder_, Password_, Bin_;
    int Port_ = 0;
    int WatchdogPipe_ = -1;
    int WatchdogPid_ = -1;
};

} // namespace qbtest
