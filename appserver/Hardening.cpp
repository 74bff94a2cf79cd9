/*
 * Takes privileges away from the clients' role of a PostgreSQL site and reports which of them it
 * still holds. hardeningStatements() builds the SQL, hardenSite() runs it over a superuser
 * connection of its own, and missingHardening() asks the server about the same function list, so
 * what is revoked and what is looked for cannot drift apart. unhardenedRefusal() turns the
 * descriptions from that check into the text shown to the user. A new family of functions in the
 * list also needs its own wording in describe().
 */
#include "appserver/Hardening.h"

#include "platform/text/Error.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstring>

namespace kv::server {
namespace {

// The functions of pg_catalog the clients' role loses, granted to PUBLIC by default: signals to
// other backends, their statement texts, advisory locks, large objects.
const char* const kClosedFunctions[] = {
    "pg_cancel_backend", "pg_terminate_backend", "pg_stat_get_activity", "pg_stat_get_backend_activity",
    "pg_advisory_lock", "pg_advisory_lock_shared", "pg_advisory_unlock", "pg_advisory_unlock_shared",
    "pg_advisory_unlock_all", "pg_advisory_xact_lock", "pg_advisory_xact_lock_shared", "pg_try_advisory_lock",
    "pg_try_advisory_lock_shared", "pg_try_advisory_xact_lock", "pg_try_advisory_xact_lock_shared", "lo_creat",
    "lo_create", "lo_from_bytea", "lo_open", "lo_close", "loread", "lowrite", "lo_lseek", "lo_lseek64", "lo_tell",
    "lo_tell64", "lo_truncate", "lo_truncate64", "lo_unlink", "lo_get", "lo_put", "lo_import", "lo_export",
};

// Quotes a name for statements that take no bound parameters, such as REVOKE. An inner double
// quote is doubled, so a"b becomes "a""b" and cannot end the identifier early; the quotes also
// keep its upper and lower case.
QString identifier(const QString& name) { return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"'); }
// The same for a string constant: O'Hara becomes 'O''Hara'.
QString literal(const QString& text) { return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\''); }

// The names as SQL literals; `advisoryOnly`: the advisory lock functions alone.
QString functionList(bool advisoryOnly = false) {
    QStringList names;
    for (const char* f : kClosedFunctions)
        if (!advisoryOnly || std::strstr(f, "advisory")) names << literal(QLatin1String(f));
    return names.join(QStringLiteral(", "));
}

// Maps one row of missingHardening() to a phrase. Function rows arrive as signatures, for example
// pg_cancel_backend(integer), so they are matched by prefix or substring and not by equality.
// Several rows share one phrase on purpose, and the caller drops the repeats. Whatever matches no
// branch is taken for a large object function.
QString describe(const QString& item) {
    if (item == QLatin1String("TEMPORARY")) return QStringLiteral("crear tablas y objetos temporales (TEMPORARY sobre la base)");
    if (item == QLatin1String("pg_stat_activity") || item.startsWith(QLatin1String("pg_stat_get_")))
        return QStringLiteral("leer las sentencias de otras conexiones (pg_stat_activity)");
    if (item.startsWith(QLatin1String("pg_cancel_backend")) || item.startsWith(QLatin1String("pg_terminate_backend")))
        return QStringLiteral("cancelar o terminar otras conexiones (pg_cancel_backend, pg_terminate_backend)");
    if (item.contains(QLatin1String("advisory"))) return QStringLiteral("tomar bloqueos consultivos (pg_advisory_*)");
    return QStringLiteral("usar objetos grandes (lo_*)");
}

} // namespace

// The order matters for the owner: it may hold the advisory locks only through PUBLIC, so the
// grant that gives them back comes last, after the revoke. Rights are taken from both PUBLIC and
// the clients' role, since either grant alone would still let the role in.
QStringList hardeningStatements(const ServerLocation& site) {
    const QString db = identifier(site.database), client = identifier(site.clientUser), owner = identifier(site.user);
    return {
        QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(db),
        QStringLiteral("REVOKE TEMPORARY ON DATABASE %1 FROM %2").arg(db, client),
        QStringLiteral("REVOKE SELECT ON pg_catalog.pg_stat_activity FROM PUBLIC"),
        QStringLiteral("REVOKE SELECT ON pg_catalog.pg_stat_activity FROM %1").arg(client),
        QStringLiteral("DO $$ DECLARE f regprocedure; BEGIN FOR f IN SELECT p.oid::regprocedure FROM pg_catalog.pg_proc p "
                       "WHERE p.pronamespace = 'pg_catalog'::regnamespace AND p.proname IN (%1) LOOP EXECUTE "
                       "format('REVOKE EXECUTE ON FUNCTION %s FROM PUBLIC, %I', f, %2); END LOOP; END $$")
            .arg(functionList(), literal(site.clientUser)),
        // The owner (the server itself) keeps the advisory locks: its lock while it creates or
        // migrates a schema, a key no client reaches any more.
        QStringLiteral("DO $$ DECLARE f regprocedure; BEGIN FOR f IN SELECT p.oid::regprocedure FROM pg_catalog.pg_proc p "
                       "WHERE p.pronamespace = 'pg_catalog'::regnamespace AND p.proname IN (%1) LOOP "
                       "EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO %I', f, %2); END LOOP; END $$")
            .arg(functionList(true), literal(site.user)),
    };
}

void hardenSite(const ServerLocation& site, const QString& superuserUri) {
    if (site.backend != Backend::PostgreSQL)
        throw Error(QStringLiteral("Solo un sitio PostgreSQL se endurece: un archivo SQLite es de una sola cuenta"));
    // Only host, port, user and options are used from this URI; a database named in it is ignored.
    const ServerLocation su = parseServerLocation(superuserUri, QStringLiteral("PG"));
    if (!su.password.isEmpty())
        throw Error(QStringLiteral("La contraseña del superusuario no va en --superuser-uri: cualquiera la vería en la lista "
                                   "de procesos. Póngala en un archivo de contraseñas de PostgreSQL (PGPASSFILE)."));
    const QString name = QStringLiteral("kv_harden");
    // Errors are collected here and thrown at the end: a throw from inside the block would skip
    // removeDatabase() and leave the named connection registered.
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(su.host);
        db.setPort(su.port);
        // Privileges on catalog functions and views are stored per database, so the connection has
        // to be to the site's own.
        db.setDatabaseName(site.database);
        db.setUserName(su.user);
        if (!su.options.isEmpty()) db.setConnectOptions(su.options);
        if (!db.open()) {
            failure = QStringLiteral("No se pudo conectar como superusuario a %1: %2")
                          .arg(site.database, db.lastError().databaseText().trimmed());
        } else {
            QSqlQuery q(db);
            // Asked first because PostgreSQL may answer a REVOKE that the role has no right to
            // make with a mere warning, and the statements would then seem to have worked.
            if (!q.exec(QStringLiteral("SELECT rolsuper FROM pg_catalog.pg_roles WHERE rolname = current_user")) || !q.next() ||
                !q.value(0).toBool()) {
                failure = QStringLiteral("El rol %1 no es superusuario: solo un superusuario cambia los permisos de las "
                                         "funciones del sistema")
                              .arg(su.user);
            } else {
                q.exec(QStringLiteral("SET client_min_messages TO warning"));
                // No transaction surrounds the loop: when a statement fails, the earlier ones stay
                // in force, and a later run repeats them without harm.
                for (const QString& stmt : hardeningStatements(site)) {
                    if (!q.exec(stmt)) {
                        failure = QStringLiteral("No se pudo endurecer la base %1: %2")
                                      .arg(site.database, q.lastError().databaseText().trimmed());
                        break;
                    }
                }
            }
            q = QSqlQuery(); // ends before the connection closes
            db.close();
        }
    }
    // Qt wants no QSqlDatabase or QSqlQuery alive on a connection being removed, which is why both
    // live in the inner block.
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty()) throw Error(failure);
}

// The has_..._privilege functions count rights that come through PUBLIC or role membership as well
// as direct grants. A superuser role therefore shows up as missing everything, and a role that
// does not exist makes the query fail with DatabaseError.
QStringList missingHardening(QSqlDatabase& db, const QString& clientRole) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The role is bound once, in the CTE r, and each branch reads it from there, so a single value
    // serves all three checks.
    const QString sql = QStringLiteral(
        "WITH r AS (SELECT CAST(? AS TEXT) AS n) "
        "SELECT 'TEMPORARY' FROM r WHERE has_database_privilege(r.n, current_database(), 'TEMPORARY') "
        "UNION ALL SELECT 'pg_stat_activity' FROM r WHERE has_table_privilege(r.n, 'pg_catalog.pg_stat_activity', 'SELECT') "
        "UNION ALL SELECT p.oid::regprocedure::text FROM r, pg_catalog.pg_proc p WHERE p.pronamespace = "
        "'pg_catalog'::regnamespace AND p.proname IN (%1) AND has_function_privilege(r.n, p.oid, 'EXECUTE')")
                            .arg(functionList());
    if (!q.prepare(sql)) throw DatabaseError(q.lastError().databaseText().trimmed());
    q.addBindValue(clientRole);
    if (!q.exec()) throw DatabaseError(q.lastError().databaseText().trimmed());
    QStringList out;
    // Both signatures of pg_advisory_lock give the same phrase, which is listed once.
    while (q.next())
        if (const QString d = describe(q.value(0).toString()); !out.contains(d)) out << d;
    return out;
}

// Expects a non-empty list, since the phrases complete the sentence "aún puede ...". Two of them
// are joined as "a; b".
QString unhardenedRefusal(const QStringList& missing) {
    return QStringLiteral("La base de datos no está endurecida y el servidor no atiende el SQL de los clientes: el rol de "
                          "los clientes aún puede %1. Un superusuario la endurece una vez con \"kvelorim --server URI db "
                          "harden --superuser-uri URI\" (o el servidor se inicia con --allow-unhardened)")
        .arg(missing.join(QStringLiteral("; ")));
}

} // namespace kv::server
