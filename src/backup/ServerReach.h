// Whether a database server answers at all at its address.
//
// A server that cannot be reached and one that wants another password look
// alike to the engine's caller: both fail to open.  Before anyone is asked
// for a user name and password, a connection to the server's address is
// tried on its own, so that the user learns where nothing answers instead of
// being told the password is wrong.
#pragma once

#include <QString>

namespace qb {

struct TServerReach {
    bool Reached = false;
    QString Where; // "db.example.org, port 5432" or "the socket /run/postgresql/.s.PGSQL.5432"
    QString Why;   // what the system said when it was not reached
};

// Host as the PostgreSQL client takes it: a name or address, or a folder
// holding the server's socket (empty: /var/run/postgresql).  Port 0 is
// 5432.  Waits at most TimeoutMs for an answer.
TServerReach ReachServer(const QString &Host, int Port, int TimeoutMs = 3000);

} // namespace qb
