/*
 * Looks into a command's database over a short-lived connection of its own and throws a
 * ConfigError when what it holds does not suit the command's DatabaseUse. checkDatabase branches
 * on the backend: a SQLite file passes file-system tests and then inspect, PostgreSQL goes to
 * checkPostgres, and for Existing both end in requireCurrentSchema. The other functions read the
 * recorded schema version and read or write the application id that marks a demo file. No state is
 * shared between calls. Connections get a fresh UUID name and live in an inner block, because Qt
 * wants the objects using a connection gone before removeDatabase.
 */
#include "DatabaseCheck.h"
#include "Commands.h"

#include "appserver/Schema.h"
#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace kvcli {
namespace {

// "KVDM" in the SQLite header's application id: a database made by kvelorim demo.
constexpr int kDemoApplicationId = 0x4B56444D;

// The defaults are those of an empty file: SQLite, with no tables, no version and no demo mark.
struct FileFacts {
    bool sqlite = true;
    bool kvelorim = false; // holds the schema version table
    int tables = 0;
    // Stays 0 when the file cannot be opened or queried, so isDemoDatabase then answers false.
    int applicationId = 0;
    int schemaVersion = 0;
    QString problem;
};

// The schema version a KVelorim database records; 0 when it records none.
int recordedVersion(QSqlDatabase& db) {
    // max over an empty table still gives one row, holding null, which toInt turns into 0. An
    // empty version table, a failed query and a missing table therefore all read as 0.
    QSqlQuery q(db);
    return q.exec(QStringLiteral("select max(VERSION) from %1").arg(QLatin1String(kv::server::kSchemaVersionTable))) &&
                   q.next()
               ? q.value(0).toInt()
               : 0;
}

// Every command but db init and db upgrade works on a database of this program's schema version
// only: an older one is upgraded on purpose, with a copy taken first, never as a side effect of
// reading the log.
void requireCurrentSchema(const QString& where, int version) {
    const int latest = kv::server::Schema::latestVersion();
    if (version < latest)
        throw ConfigError(QStringLiteral("La base de datos %1 tiene el esquema versión %2 y este programa usa la %3: "
                                         "actualícela con \"kvelorim db upgrade\" (hace antes una copia)")
                              .arg(where)
                              .arg(version)
                              .arg(latest));
}

FileFacts inspect(const QString& path) {
    FileFacts f;
    // addDatabase replaces a connection that already has the same name, so the UUID keeps this
    // check apart from the program's other connections.
    const QString name = QStringLiteral("kvcli-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // SQLite normally creates a missing file on opening; read-only mode prevents that and
        // keeps the check from changing the file.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            f.sqlite = false;
            f.problem = db.lastError().text();
        } else {
            QSqlQuery q(db);
            // SQLite does not read the file's header until a first statement needs it, so a file
            // of another format usually opens without error and fails here.
            if (!q.exec(QStringLiteral("select name from sqlite_master where type = 'table'"))) {
                f.sqlite = false;
                f.problem = q.lastError().text();
            } else {
                while (q.next()) {
                    ++f.tables;
                    // SQLite treats table names without regard to case but keeps them as they were
                    // created, hence the case-insensitive comparison.
                    if (q.value(0).toString().compare(QLatin1String(kv::server::kSchemaVersionTable),
                                                      Qt::CaseInsensitive) == 0)
                        f.kvelorim = true;
                }
                if (q.exec(QStringLiteral("PRAGMA application_id")) && q.next()) f.applicationId = q.value(0).toInt();
                if (f.kvelorim) f.schemaVersion = recordedVersion(db);
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return f;
}

// PostgreSQL: the tables of the URI's schema (else the login's first schema). A server that
// cannot be reached passes: the command's own connection names that failure.
void checkPostgres(const kv::server::ServerLocation& spec, DatabaseUse use) {
    const QString name = QStringLiteral("kvcli-check-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    int tables = 0;
    bool kvelorim = false;
    bool reached = false;
    int version = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(spec.host);
        db.setPort(spec.port);
        db.setDatabaseName(spec.database);
        db.setUserName(spec.user);
        db.setPassword(spec.password);
        if (!spec.options.isEmpty()) db.setConnectOptions(spec.options);
        if (db.open()) {
            { // the query ends before the connection closes (the driver warns otherwise)
                QSqlQuery q(db);
                // An empty schema becomes null through nullif, and coalesce then takes
                // current_schema(); a bound ventas is used as it is. The result lists views as
                // well as tables, and only those the login has some right to.
                q.prepare(QStringLiteral("select table_name from information_schema.tables where table_schema = "
                                         "coalesce(nullif(?, ''), current_schema())"));
                // PostgreSQL folds unquoted names to lower case, so Ventas in the URI is looked up
                // as ventas.
                q.addBindValue(spec.schema.toLower());
                if (q.exec()) {
                    // Set only once the table list was read: a refused connection and a failed
                    // query both leave it false, and the check then passes.
                    reached = true;
                    while (q.next()) {
                        ++tables;
                        if (q.value(0).toString().compare(QLatin1String(kv::server::kSchemaVersionTable),
                                                          Qt::CaseInsensitive) == 0)
                            kvelorim = true;
                    }
                }
            }
            if (kvelorim) {
                // recordedVersion names the table without a schema, so the search path must point
                // at the URI's schema first. The false argument makes the setting last for the
                // session instead of the transaction, which would end with this statement.
                if (!spec.schema.isEmpty()) {
                    QSqlQuery path(db);
                    path.prepare(QStringLiteral("select set_config('search_path', ?, false)"));
                    path.addBindValue(spec.schema.toLower());
                    path.exec();
                }
                version = recordedVersion(db);
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    const QString where = spec.schema.isEmpty() ? spec.database : spec.database + QLatin1Char('.') + spec.schema;
    if (kvelorim && use == DatabaseUse::Existing) requireCurrentSchema(QStringLiteral("PostgreSQL ") + where, version);
    if (!reached || kvelorim) return;
    if (tables > 0)
        throw ConfigError(QStringLiteral("La base de datos PostgreSQL %1 no es de KVelorim (tiene %2 tablas de otro "
                                         "programa): no se modifica")
                              .arg(where)
                              .arg(tables));
    if (use == DatabaseUse::Existing)
        throw ConfigError(QStringLiteral("La base de datos PostgreSQL %1 no tiene las tablas de KVelorim: créelas con "
                                         "\"kvelorim db init\"")
                              .arg(where));
}

} // namespace

void checkDatabase(const QString& server, DatabaseUse use) {
    if (kv::server::isNetworkServerText(server)) return; // the network server checks its own database
    const kv::server::ServerLocation spec = kv::server::parseServerLocation(server);
    if (spec.backend == kv::server::Backend::PostgreSQL) {
        // The demo command itself refuses a backend other than SQLite, so there is nothing to
        // check for it here.
        if (use != DatabaseUse::Demo) checkPostgres(spec, use);
        return;
    }
    if (spec.backend != kv::server::Backend::SQLite) return;
    const QFileInfo file(spec.path);
    if (!file.exists()) {
        // Init and Demo may create the file, so a missing one stops only Existing.
        if (use == DatabaseUse::Existing)
            throw ConfigError(QStringLiteral("No existe la base de datos %1: créela con \"kvelorim db init\" (o "
                                             "\"kvelorim demo\")")
                                  .arg(spec.path));
        return;
    }
    if (!file.isFile() || !file.isReadable())
        throw ConfigError(QStringLiteral("La base de datos %1 no se puede leer").arg(spec.path));
    if (use == DatabaseUse::Demo) return; // demo decides with --force and the mark
    // A zero-length file is not opened: it takes the FileFacts defaults, so Init may fill it while
    // Existing is told that it is empty.
    const FileFacts f = file.size() == 0 ? FileFacts{} : inspect(spec.path);
    if (!f.sqlite)
        throw ConfigError(QStringLiteral("%1 no es una base de datos SQLite: %2").arg(spec.path, f.problem));
    if (!f.kvelorim) {
        if (f.tables > 0)
            throw ConfigError(QStringLiteral("%1 no es una base de datos de KVelorim (tiene %2 tablas de otro "
                                             "programa): no se modifica")
                                  .arg(spec.path)
                                  .arg(f.tables));
        if (use == DatabaseUse::Existing)
            throw ConfigError(QStringLiteral("%1 está vacía: no es una base de datos de KVelorim (créela con "
                                             "\"kvelorim db init\")")
                                  .arg(spec.path));
    }
    if (f.kvelorim && use == DatabaseUse::Existing) requireCurrentSchema(spec.path, f.schemaVersion);
    // Every command writes (a login records its session; db init its schema).
    if (!file.isWritable() || !QFileInfo(file.absolutePath()).isWritable())
        throw ConfigError(QStringLiteral("La base de datos %1 es de solo lectura para este usuario (el archivo o su "
                                         "carpeta): no se puede usar")
                              .arg(spec.path));
}

int recordedSchemaVersion(const QString& server) {
    const kv::server::ServerLocation spec = kv::server::parseServerLocation(server);
    // size() is 0 for a missing file as well as an empty one, so neither is opened and both give
    // 0.
    if (spec.backend == kv::server::Backend::SQLite)
        return QFileInfo(spec.path).size() > 0 ? inspect(spec.path).schemaVersion : 0;
    const QString name = QStringLiteral("kvcli-version-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    int version = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(spec.host);
        db.setPort(spec.port);
        db.setDatabaseName(spec.database);
        db.setUserName(spec.user);
        db.setPassword(spec.password);
        if (!spec.options.isEmpty()) db.setConnectOptions(spec.options);
        if (db.open()) {
            // Without this the version would be read from whichever schema the login's search path
            // finds first, as in checkPostgres.
            if (!spec.schema.isEmpty()) {
                QSqlQuery path(db);
                path.prepare(QStringLiteral("select set_config('search_path', ?, false)"));
                path.addBindValue(spec.schema.toLower());
                path.exec();
            }
            version = recordedVersion(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return version;
}

bool isDemoDatabase(const QString& path) {
    return inspect(path).applicationId == kDemoApplicationId;
}

void markDemoDatabase(const QString& path) {
    const QString name = QStringLiteral("kvcli-mark-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString problem;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (!db.open() || !q.exec(QStringLiteral("PRAGMA application_id = %1").arg(kDemoApplicationId)))
            problem = db.lastError().text() + q.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!problem.isEmpty())
        throw kv::Error(QStringLiteral("No se pudo marcar %1 como base de demostración: %2").arg(path, problem));
}

} // namespace kvcli
