#pragma once
// Where the application server keeps its data: an SQLite file or a PostgreSQL database.
// Written as a file path, "sqlite:PATH" or a "postgresql://" URI (also the pair of
// `Set_Appserver`: "SQLITE" + path, "PG" + URI).

#include "appserver/Schema.h"

#include <QString>

namespace kv::server {

struct ServerLocation {
    Backend backend = Backend::SQLite;
    QString path;  // SQLite: the database file
    QString uri;   // PostgreSQL: the URI as given
    QString host, database, user, password, schema, options;
    // PostgreSQL: the role client SQL runs as (URI items `client_user`, `client_password`, and
    // `client_passfile`, a PostgreSQL password file for that role's connection).
    QString clientUser = QStringLiteral("kvelorim_client");
    QString clientPassword;
    QString clientPassfile;
    int port = 5432;

    QString display() const; // for messages: never shows a password
};

// Parses a server text. `protocol` may name the backend ("SQLITE", "PG", "POSTGRESQL");
// any other protocol lets the text decide. Throws kv::Error with a clear message for a
// text that is neither. An empty text means defaultServerText().
ServerLocation parseServerLocation(const QString& text, const QString& protocol = {});

// "dcom://HOST[:PORT][,HOST[:PORT]]...": the network server (protocol "DCOM") rather than a
// database; networkComputerName gives the list after "dcom://" (throws kv::Error when empty).
bool isNetworkServerText(const QString& text);
QString networkComputerName(const QString& text);

// KVELORIM_SERVER when set, else the per-user file $XDG_DATA_HOME/kvelorim/kvelorim.db
// (~/.local/share/kvelorim/kvelorim.db).
QString defaultServerText();

} // namespace kv::server
