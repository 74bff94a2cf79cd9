#pragma once
// Sessions of the network server, kept in the database (KV_SESION) so that any server in front
// of it can take the next call: a 256-bit random token goes to the client only; the table keeps
// its SHA-256 with the session number, the user, the current company, the last use and the
// absolute expiry. Every call loads the row; the bridge then reads the user's block flag and
// companies again, so a block or a revoked grant takes effect at the next call, and a session
// the bridge ends (a blocked or removed user) is deleted.
//
// KV_PETIC keeps the reply of every change a session made, by its request id, written in the
// change's own transaction: a retried change gets the stored reply and never runs twice.

#include "appserver/LocalBridge.h"
#include "platform/text/Error.h"

#include <QByteArray>
#include <QSqlQuery>
#include <optional>
#include <string>

namespace kv::server {
class Database;
}

namespace kv::netserver {

// No session: before login, after logout, an expired, unknown or forged token.
class SessionRefused : public Error {
public:
    using Error::Error;
};

struct SessionLimits {
    qint64 idleMs = 30LL * 60 * 1000;
    qint64 maxMs = 12LL * 3600 * 1000;
};

// The statements every call runs, prepared once on a worker's connection.
struct SessionStatements {
    server::Database* db = nullptr;
    QSqlQuery load, store, lookup;
    void prepareFor(server::Database& d); // again when the connection changed
    void reset();                         // before the connection closes
};

class Sessions {
public:
    static std::string newToken();                      // 43 characters, base64url of 32 random bytes
    static std::string tokenHash(const std::string& t); // hex SHA-256

    // Stores the session a login made; returns its token.
    static std::string create(server::Database& db, const LocalBridge::Session& s, const SessionLimits& limits);
    // The session of a token, read again from the database (companies left for the bridge to
    // read). Throws SessionRefused.
    static LocalBridge::Session load(server::Database& db, SessionStatements& st, const std::string& token,
                                     const SessionLimits& limits, const QString& what);
    static void saveCompany(server::Database& db, const std::string& token, int company);
    static void remove(server::Database& db, const std::string& token);
    // Sessions past their expiry, with their stored replies.
    static void removeExpired(server::Database& db, const SessionLimits& limits);

    static std::optional<std::string> storedReply(server::Database& db, SessionStatements& st, qint64 session,
                                                  const std::string& requestId);
    // Fails (unique key) when the request already has a reply: its transaction then rolls back.
    static void storeReply(server::Database& db, SessionStatements& st, qint64 session, const std::string& requestId,
                           const std::string& reply);
};

} // namespace kv::netserver
