// db harden: the one-time hardening of a PostgreSQL site by a database superuser, so that the
// network server is the site's one boundary (appserver/Hardening.h).
#include "Commands.h"

#include "appserver/Hardening.h"
#include "platform/text/Error.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace {

using kvcli::ConfigError;
using kvcli::Context;
using kvcli::UsageError;

// The handler runs in stages: take the options, resolve the site, then either print the statements
// or run them and read the result back over a second connection. It returns 0 after printing, or
// once the read-back reports nothing missing; the failures it detects itself leave as exceptions.
const kvcli::Registration dbHarden(
    {"db", "harden"}, QStringLiteral("db harden --superuser-uri URI | --sql"),
    QStringLiteral("cierra al rol de los clientes lo que alcanza a otras sesiones (una vez, como superusuario)"),
    [](Context& c) {
        const auto superuser = c.takeOption(QStringLiteral("--superuser-uri"));
        const bool sqlOnly = c.takeFlag(QStringLiteral("--sql"));
        // Comes after both takes, so that only arguments this command does not know are left to be
        // rejected.
        c.expectNoMore();
        // One of the two is enough. With both given, --sql wins: the statements are printed and
        // the URI is never used.
        if (!superuser && !sqlOnly) throw UsageError(QStringLiteral("Falta --superuser-uri URI (o --sql para ver las sentencias)"));
        kv::server::ServerLocation site;
        try {
            site = kv::server::parseServerLocation(c.server);
        } catch (const kv::Error& e) {
            throw ConfigError(e.message());
        }
        // Tested ahead of the --sql branch, so a SQLite site is refused there too instead of
        // getting statements it cannot use.
        if (site.backend != kv::server::Backend::PostgreSQL)
            throw ConfigError(QStringLiteral("Solo un sitio PostgreSQL se endurece: un archivo SQLite es de una sola cuenta"));
        if (sqlOnly) {
            for (const QString& s : kv::server::hardeningStatements(site)) c.out << s << ";\n";
            return 0;
        }
        try {
            // The dereference relies on the checks above: without a URI the command has either
            // thrown or returned through --sql.
            kv::server::hardenSite(site, *superuser);
        } catch (const kv::Error& e) {
            throw ConfigError(e.message());
        }
        // Read back as the owner: what the clients' role may still do.
        QStringList missing;
        // Errors are kept here rather than thrown inside the block, so that control still reaches
        // removeDatabase and the named connection does not stay registered.
        QString failure;
        {
            // The block limits the life of this handle: Qt wants no QSqlDatabase object left on a
            // connection when removeDatabase is called. The explicit name leaves the default
            // connection alone.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("kvcli_harden_check"));
            db.setHostName(site.host);
            db.setPort(site.port);
            db.setDatabaseName(site.database);
            db.setUserName(site.user);
            db.setPassword(site.password);
            if (!site.options.isEmpty()) db.setConnectOptions(site.options);
            if (!db.open()) failure = db.lastError().databaseText().trimmed();
            else {
                try {
                    missing = kv::server::missingHardening(db, site.clientUser);
                } catch (const kv::Error& e) {
                    failure = e.message();
                }
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("kvcli_harden_check"));
        // Tested before the list, because a check that threw leaves the list empty, which alone
        // would read as success.
        if (!failure.isEmpty())
            throw ConfigError(QStringLiteral("No se pudo comprobar la base %1 como su propietario: %2").arg(site.database, failure));
        // hardenSite has already returned by now, so this only reports what is left and undoes
        // nothing. The three values go into one arg call, so a %1 inside a name is not substituted
        // again.
        if (!missing.isEmpty())
            throw ConfigError(QStringLiteral("La base %1 sigue sin endurecer: el rol %2 aún puede %3")
                                  .arg(site.database, site.clientUser, missing.join(QStringLiteral("; "))));
        // This wording is fixed, not built from the check's result, so it has to be kept in step
        // with what missingHardening covers.
        c.out << "Base de datos " << site.database << " endurecida: el rol " << site.clientUser
              << " ya no crea objetos temporales, ni ve, cancela o termina otras conexiones, ni toma bloqueos "
                 "consultivos, ni usa objetos grandes\n";
        return 0;
    });

// The command path and option names are repeated as separate literals, so renaming one means
// changing the registration above as well.
const kvcli::Help dbHardenHelp(
    {"db", "harden"},
    {.description = QStringLiteral(
         "Un sitio que atiende kvelorim-server se endurece una vez, como superusuario de PostgreSQL: el rol de los "
         "clientes deja de poder crear objetos temporales (TEMPORARY), leer las sentencias de otras conexiones "
         "(pg_stat_activity), cancelarlas o terminarlas, tomar bloqueos consultivos y usar objetos grandes; el "
         "propietario conserva el bloqueo con el que crea y actualiza el esquema. El servidor no atiende el SQL de "
         "los clientes en una base sin endurecer. Vuelva a ejecutarlo tras actualizar PostgreSQL."),
     .options = {{QStringLiteral("--superuser-uri URI"),
                  QStringLiteral("un superusuario de la misma base (postgresql://postgres@equipo:puerto), sin contraseña: "
                                 "esta va en PGPASSFILE")},
                 {QStringLiteral("--sql"), QStringLiteral("solo escribe las sentencias, para ejecutarlas con psql")}},
     .environment = {{QStringLiteral("PGPASSFILE"), QStringLiteral("el archivo de contraseñas de PostgreSQL")}},
     .examples = {QStringLiteral("kvelorim --server postgresql://kvelorim@db/sitio db harden --superuser-uri "
                                 "postgresql://postgres@db/sitio"),
                  QStringLiteral("kvelorim --server postgresql://kvelorim@db/sitio db harden --sql | psql -U postgres sitio")}});

} // namespace
