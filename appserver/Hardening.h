#pragma once
// The one-time hardening of a PostgreSQL site, run by a database superuser (privileges on the
// system's own functions need one). Backends of one role may signal each other, read each
// other's statement texts, share advisory locks and large objects, and every role may create
// temporary objects: a site served by kvelorim-server closes all of that to the clients' role,
// so that nothing one session does reaches another. The owner keeps the one advisory lock the
// server takes while it creates or migrates a schema, a key no client can then reach.

#include "appserver/ServerLocation.h"

#include <QStringList>

class QSqlDatabase;

namespace kv::server {

// The statements, for the site's database, its owner and clients' role (as `site` names them).
// Idempotent; `kvelorim db harden --sql` prints them for a DBA who runs them by hand.
QStringList hardeningStatements(const ServerLocation& site);

// Runs hardeningStatements(site) as the superuser of `superuserUri` on the site's database (the
// URI's host, port and user; the site's database). Throws kv::Error: a URI with a password
// (never on a command line), a role that is not a superuser, a statement that failed.
void hardenSite(const ServerLocation& site, const QString& superuserUri);

// What the clients' role `clientRole` may still do on the database of `db` that hardening
// takes away, as short Spanish descriptions; empty on a hardened site. Reads only.
QStringList missingHardening(QSqlDatabase& db, const QString& clientRole);

// The refusal of client SQL on a site that is not hardened, and how to harden it.
QString unhardenedRefusal(const QStringList& missing);

} // namespace kv::server
