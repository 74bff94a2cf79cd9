#include "appserver/ClientSql.h"

#include "appserver/Database.h"
#include "appserver/Schema.h"
#include "platform/text/Error.h"

#include <chrono>
#include <cstring>
#include <sqlite3.h>

namespace kv::server {
namespace {

// Tables no client statement reads at all.
bool isSecretTable(const char* t) {
    // sqlite_dbpage (where the library has it) shows the raw pages of every table.
    return t && (sqlite3_stricmp(t, "GN_UCLAV") == 0 || sqlite3_stricmp(t, "GN_SESIO") == 0 ||
                 sqlite3_stricmp(t, kClientContextTable) == 0 || sqlite3_stricmp(t, "sqlite_dbpage") == 0 ||
                 sqlite3_stricmp(t, "KV_SESION") == 0 || sqlite3_stricmp(t, "KV_PETIC") == 0);
}

// The other columns of this table stay readable by name. A "SELECT *" is refused, because SQLite
// reports a read of each column the star expands to.
bool isSecretColumn(const char* t, const char* c) {
    return t && c && sqlite3_stricmp(t, "GN_USUAR") == 0 && sqlite3_stricmp(c, "PAS_MBOX") == 0;
}

// Tables written only by the administration commands and the server itself.
bool isAdminTable(const char* t) {
    if (!t) return false;
    static const char* const tables[] = {"GN_USUAR", "GN_UCLAV", "GN_UEMPR", "GN_UGAPI",
                                         "GN_SESIO", "GN_WEBSE", "KV_SESION", "KV_PETIC", kSchemaVersionTable,
                                         kClientContextTable};
    for (const char* a : tables)
        if (sqlite3_stricmp(t, a) == 0) return true;
    // Covers SQLite's internal tables, such as sqlite_master and sqlite_sequence, by their first
    // seven characters.
    return sqlite3_strnicmp(t, "sqlite_", 7) == 0;
}

QString schemaChange() { return QStringLiteral("El SQL de los clientes no puede cambiar el esquema de la base de datos"); }

QString notAllowed(const char* what) {
    return QStringLiteral("El SQL de los clientes no puede usar %1").arg(QLatin1String(what));
}

// What `a` and `b` hold depends on the action: table and column for a read, the function's name in
// `b` for a call. A refusal stores its reason and returns SQLITE_DENY, which makes the preparation
// fail; SqliteClientScope::fail() then reports that reason.
int authorize(void* data, int action, const char* a, const char* b, const char* /*db*/, const char* /*trigger*/) {
    auto* s = static_cast<SqliteClientScope::State*>(data);
    // Outside a scope everything passes, so the server's own statements on the same handle are not
    // limited.
    if (!s->active || s->silent) return SQLITE_OK;
    auto refuse = [&](QString why) {
        s->refusal = std::move(why);
        return SQLITE_DENY;
    };
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    case SQLITE_READ:
        // A table read without naming a column ("count(*)") comes with an empty column.
        if (isSecretTable(a)) return refuse(tableNotReadable(QString::fromUtf8(a)));
        if (isSecretColumn(a, b))
            return refuse(QStringLiteral("La columna %1.%2 no es accesible").arg(QString::fromUtf8(a), QString::fromUtf8(b)));
        return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        // SQLite reports CREATE TABLE first as an insert into sqlite_master. Testing this before
        // the administration tables gives such a statement the schema message.
        if (a && sqlite3_strnicmp(a, "sqlite_", 7) == 0) return refuse(schemaChange());
        if (isAdminTable(a)) return refuse(tableAdminOnly(QString::fromUtf8(a)));
        // Lets prepareClientSqlite() tell a change of rows from other statements that write.
        s->wrote = true;
        return SQLITE_OK;
    case SQLITE_FUNCTION:
        if (b && sqlite3_stricmp(b, "load_extension") == 0) return refuse(notAllowed("load_extension"));
        // Answers the address of a tokenizer in the library's memory, or installs one at any
        // address the caller gives.
        if (b && sqlite3_stricmp(b, "fts3_tokenizer") == 0) return refuse(notAllowed("fts3_tokenizer"));
        return SQLITE_OK;
    case SQLITE_ATTACH: return refuse(notAllowed("ATTACH"));
    case SQLITE_DETACH: return refuse(notAllowed("DETACH"));
    case SQLITE_PRAGMA: return refuse(notAllowed("PRAGMA"));
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT: return refuse(notAllowed("el control de transacciones"));
    default:
        // CREATE, DROP, ALTER, REINDEX, ANALYZE, virtual tables and whatever a later
        // library adds: a client statement changes no schema.
        return refuse(schemaChange());
    }
}

qint64 steadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Called by SQLite every few hundred instructions of a client statement: a non-zero answer
// interrupts it (and undoes what it wrote), so no client statement holds the file's write
// lock past its limit.
int progress(void* data) { return clientDeadlinePassed(*static_cast<SqliteClientScope::State*>(data)) ? 1 : 0; }

QString seconds(int ms) {
    return ms % 1000 == 0 ? QString::number(ms / 1000) : QString::number(double(ms) / 1000.0, 'f', 1);
}

} // namespace

bool clientDeadlinePassed(SqliteClientScope::State& s) {
    if (!s.active || s.deadline == 0 || steadyNow() < s.deadline) return false;
    if (s.refusal.isEmpty()) s.refusal = statementTimeLimit(s.limitMs);
    return true;
}

QString statementTimeLimit(int limitMs) {
    return QStringLiteral("La sentencia SQL superó el tiempo máximo de %1 s por sentencia y se canceló").arg(seconds(limitMs));
}

QString lockTimeLimit(int limitMs) {
    return QStringLiteral("La sentencia SQL esperó un bloqueo más del máximo de %1 s y se canceló").arg(seconds(limitMs));
}

QString oneStatementOnly() { return QStringLiteral("Solo se permite una sentencia SQL por llamada"); }
QString queriesOnly() { return QStringLiteral("Solo se permiten consultas (SELECT) al abrir un conjunto de datos"); }
QString emptyStatement() { return QStringLiteral("La sentencia SQL está vacía"); }
// Upper-cased, so the message shows the same name however the statement spelled it.
QString tableNotReadable(const QString& table) { return QStringLiteral("La tabla %1 no es accesible").arg(table.toUpper()); }
QString tableAdminOnly(const QString& table) {
    return QStringLiteral("La tabla %1 solo se modifica con la administración del servidor").arg(table.toUpper());
}

// SQLite keeps the address of `state`, which must therefore outlive the registration. A handle has
// one authorizer, so this replaces any earlier one.
void installClientAuthorizer(sqlite3* handle, SqliteClientScope::State& state) {
    state = SqliteClientScope::State();
    sqlite3_set_authorizer(handle, authorize, &state);
}

SqliteClientScope::SqliteClientScope(Database& db, ClientSqlKind kind)
    : m_handle(db.sqliteHandle()), m_state(db.clientAuthorizerState()) {
    if (!m_handle) throw DatabaseError(QStringLiteral("La conexión no es de SQLite"));
    m_state.kind = kind;
    m_state.refusal.clear();
    m_state.wrote = false;
    m_state.silent = false;
    m_state.limitMs = db.clientLimits().statementMs;
    m_state.deadline = m_state.limitMs > 0 ? steadyNow() + qint64(m_state.limitMs) * 1000000 : 0;
    m_state.active = true;
    // A progress handler, unlike an authorizer, leaves the prepared statements as they are.
    if (m_state.deadline) sqlite3_progress_handler(m_handle, 1000, progress, &m_state);
}

SqliteClientScope::~SqliteClientScope() {
    if (m_state.deadline) sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
    m_state.active = false;
    m_state.silent = false;
    m_state.deadline = 0;
}

// The stored reason goes first, since SQLite's own text for a refusal says only that it was not
// authorized.
void SqliteClientScope::fail(int rc) const {
    if (!m_state.refusal.isEmpty()) throw DatabaseError(m_state.refusal);
    const QString text = QString::fromUtf8(sqlite3_errmsg(m_handle));
    // Extended codes carry the primary one in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, SQLITE_BUSY.
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw BusyError(text);
    throw DatabaseError(text);
}

// The caller owns the returned statement and must finalize it; the error paths here finalize it
// themselves. `scope` must belong to the handle `h`.
sqlite3_stmt* prepareClientSqlite(sqlite3* h, const QString& sql, SqliteClientScope& scope) {
    SqliteClientScope::State& state = scope.state();
    state.refusal.clear();
    state.wrote = false;
    state.silent = false;
    const QByteArray text = sql.toUtf8();
    const char* tail = nullptr;
    sqlite3_stmt* st = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused.
    int rc = sqlite3_prepare_v3(h, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &st, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        scope.fail(rc);
    }
    // A text of blanks or comments compiles without error but yields no statement.
    if (!st) throw DatabaseError(emptyStatement());
    // What follows the statement may hold blanks, comments and empty statements only.
    state.silent = true;
    // While silent, the callback leaves `refusal` and `wrote` as the first statement set them.
    // After "SELECT 1; ;" the rest yields no statement and the loop runs to the end; after "SELECT
    // 1; DELETE FROM t" it yields a statement or an error, and either one is refused.
    const char* end = text.constData() + text.size();
    while (tail && tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* after = nullptr;
        const int rc2 = sqlite3_prepare_v2(h, tail, int(end - tail), &next, &after);
        const bool more = next != nullptr || rc2 != SQLITE_OK;
        sqlite3_finalize(next);
        if (more) {
            state.silent = false;
            sqlite3_finalize(st);
            throw DatabaseError(oneStatementOnly());
        }
        // No progress means nothing is left to compile; without this the loop would not end.
        if (after == tail) break;
        tail = after;
    }
    state.silent = false;
    // A SELECT is read-only and passes for both kinds. An INSERT is not, so it passes only for a
    // command, where the callback has set `wrote`.
    const bool readOnly = sqlite3_stmt_readonly(st) != 0;
    // A query reads; a command reads or changes rows. Anything else the engine reports as
    // writing without touching a row (VACUUM and the like) is neither.
    if ((state.kind == ClientSqlKind::Query && !readOnly) || (!readOnly && !state.wrote)) {
        sqlite3_finalize(st);
        throw DatabaseError(state.kind == ClientSqlKind::Query
                                ? queriesOnly()
                                : QStringLiteral("Solo se permiten sentencias INSERT, UPDATE, DELETE o SELECT"));
    }
    return st;
}

// Applies the same table lists to a plain name, so it needs neither a SQLite handle nor an active
// scope.
void checkWritableTable(const QString& table) {
    if (isAdminTable(table.toUtf8().constData()) || isSecretTable(table.toUtf8().constData()))
        throw DatabaseError(tableAdminOnly(table));
}

} // namespace kv::server
