#include "appserver/Database.h"

#include "appserver/SqlText.h"
#include "platform/text/Error.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QTimeZone>
#include <sqlite3.h>

namespace kv::server {
namespace {

QString errorText(const QSqlError& e) {
    QString t = e.databaseText().trimmed();
    if (t.isEmpty()) t = e.text().trimmed();
    return t;
}

QAtomicInteger<quint64> g_connectionCounter;

// Writes `value` as `width` digits at `out`.
inline void putDigits(char16_t* out, int value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = char16_t(u'0' + value % 10);
        value /= 10;
    }
}

// "yyyy-MM-dd HH:mm:ss.zzz", the form date-times are stored in, without the general
// formatter (an apply binds one per row). Years outside 0..9999 take the general one.
QString storedDateTimeText(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    if (!d.isValid() || d.year() < 0 || d.year() > 9999) return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    QString s(23, Qt::Uninitialized);
    char16_t* c = reinterpret_cast<char16_t*>(s.data());
    putDigits(c, d.year(), 4);
    c[4] = u'-';
    putDigits(c + 5, d.month(), 2);
    c[7] = u'-';
    putDigits(c + 8, d.day(), 2);
    c[10] = u' ';
    putDigits(c + 11, t.isValid() ? t.hour() : 0, 2);
    c[13] = u':';
    putDigits(c + 14, t.isValid() ? t.minute() : 0, 2);
    c[16] = u':';
    putDigits(c + 17, t.isValid() ? t.second() : 0, 2);
    c[19] = u'.';
    putDigits(c + 20, t.isValid() ? t.msec() : 0, 3);
    return s;
}

// The form this server stores date-times in on SQLite, "yyyy-MM-dd HH:mm:ss[.zzz]", read
// without the general parser. Invalid for any other form.
QDateTime parseStoredDateTime(const QString& s) {
    const qsizetype n = s.size();
    if (n != 19 && n != 23) return {};
    const QChar* c = s.constData();
    auto num = [&](int from, int len, int& out) {
        int v = 0;
        for (int i = from; i < from + len; ++i) {
            const char16_t d = c[i].unicode();
            if (d < u'0' || d > u'9') return false;
            v = v * 10 + (d - u'0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, se, ms = 0;
    if (c[4] != u'-' || c[7] != u'-' || (c[10] != u' ' && c[10] != u'T') || c[13] != u':' || c[16] != u':')
        return {};
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) || !num(17, 2, se))
        return {};
    if (n == 23 && (c[19] != u'.' || !num(20, 3, ms))) return {};
    const QDate date(y, mo, d);
    const QTime time(h, mi, se, ms);
    if (!date.isValid() || !time.isValid()) return {};
    // The system zone, read once: a local-time conversion through the C library checks the
    // zone file on every call, which costs more than the rest of a row.
    thread_local const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone.isValid() ? QDateTime(date, time, zone) : QDateTime(date, time);
}

} // namespace

Database::~Database() { close(); }

bool Database::isBusy(const QSqlError& e) {
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    if (ok && ((code & 0xff) == 5 || (code & 0xff) == 6)) return true; // SQLITE_BUSY, SQLITE_LOCKED
    const QString n = e.nativeErrorCode();
    if (n == QLatin1String("40001") || n == QLatin1String("40P01")) return true; // serialization, deadlock
    const QString t = e.text();
    return t.contains(QLatin1String("database is locked")) || t.contains(QLatin1String("database table is locked"));
}

void Database::close() {
    for (sqlite3_stmt* st : std::as_const(m_statements)) sqlite3_finalize(st);
    m_statements.clear();
    if (m_name.isEmpty()) return;
    if (m_db.isOpen()) m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
    m_open = false;
    m_inTransaction = false;
}

void Database::open(const ServerLocation& spec) {
    close();
    m_spec = spec;
    m_name = QStringLiteral("kv_appserver_%1").arg(++g_connectionCounter);
    if (spec.backend == Backend::SQLite) {
        const QFileInfo fi(spec.path);
        if (!QDir().mkpath(fi.absolutePath()))
            throw DatabaseError(QStringLiteral("No se pudo crear la carpeta de la base de datos: %1").arg(fi.absolutePath()));
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(spec.path);
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    } else {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        m_db.setHostName(spec.host);
        m_db.setPort(spec.port);
        m_db.setDatabaseName(spec.database);
        m_db.setUserName(spec.user);
        m_db.setPassword(spec.password);
        if (!spec.options.isEmpty()) m_db.setConnectOptions(spec.options);
    }
    if (!m_db.open()) {
        const QString msg = errorText(m_db.lastError());
        close();
        throw DatabaseError(QStringLiteral("No se pudo abrir la base de datos %1: %2").arg(spec.display(), msg));
    }
    m_open = true;
    try {
        if (spec.backend == Backend::SQLite) {
            // Switching a new file to WAL needs the file to itself for a moment, and SQLite
            // answers "database is locked" at once instead of waiting on the busy timeout when
            // other connections open it at the same time: wait here as the busy timeout would.
            for (int attempt = 0;; ++attempt) {
                try {
                    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
                    break;
                } catch (const BusyError&) {
                    if (attempt >= 3000) throw;
                    QThread::msleep(10);
                }
            }
            exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        } else {
            exec(QStringLiteral("SET client_min_messages TO warning"));
            if (!spec.schema.isEmpty()) {
                writeTransaction([&] {
                    exec(QStringLiteral("SELECT pg_advisory_xact_lock(4871)"));
                    exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS %1").arg(spec.schema));
                });
                exec(QStringLiteral("SET search_path TO %1").arg(spec.schema));
            }
        }
        migrate();
    } catch (...) {
        close();
        throw;
    }
}

int Database::schemaVersion() {
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT MAX(VERSION) FROM %1").arg(QLatin1String(kSchemaVersionTable)))) return 0;
    return q.next() ? q.value(0).toInt() : 0;
}

void Database::migrate() {
    const int latest = Schema::latestVersion();
    writeTransaction([&] {
        if (backend() == Backend::PostgreSQL) exec(QStringLiteral("SELECT pg_advisory_xact_lock(4872)"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (VERSION INTEGER PRIMARY KEY, APPLIED_AT VARCHAR(30) NOT NULL)")
                 .arg(QLatin1String(kSchemaVersionTable)));
        const int current = schemaVersion();
        if (current > latest)
            throw DatabaseError(QStringLiteral("La base de datos tiene la versión de esquema %1, más nueva que la de este "
                                               "servidor (%2)")
                                    .arg(current)
                                    .arg(latest));
        if (current == latest) return;
        for (const QString& stmt : Schema::instance().migration(current, latest, backend())) exec(stmt);
        for (int v = current + 1; v <= latest; ++v) {
            QSqlQuery q = prepareOrdered(
                QStringLiteral("INSERT INTO %1 (VERSION, APPLIED_AT) VALUES (:V, :T)").arg(QLatin1String(kSchemaVersionTable)),
                {v, QDateTime::currentDateTime().toString(Qt::ISODate)});
            exec(q);
        }
    });
}

QVariant Database::bindable(const QVariant& v) const {
    if (!v.isValid() || v.isNull()) return QVariant();
    switch (v.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return dt.isValid() ? QVariant(storedDateTimeText(dt)) : QVariant(QString());
    }
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime: return v.toTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    case QMetaType::Bool: return backend() == Backend::SQLite ? QVariant(v.toBool() ? 1 : 0) : v;
    default: return v;
    }
}

QVariant Database::toDatabase(const QVariant& v, FieldType type) const {
    if (!v.isValid() || v.isNull()) return QVariant();
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
        if (v.metaType().id() == QMetaType::QString) {
            bool ok = false;
            const int n = v.toString().trimmed().toInt(&ok);
            return ok ? QVariant(n) : v;
        }
        return v;
    default: return bindable(v);
    }
}

QVariant Database::toClient(const QVariant& v, FieldType type) {
    if (!v.isValid() || v.isNull()) return QVariant();
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer: return v.toInt();
    case FieldType::LargeInt: return v.toLongLong();
    case FieldType::Float: return v.toDouble();
    case FieldType::Boolean: return v.toBool();
    case FieldType::Blob: return v.toByteArray();
    case FieldType::Date:
        if (v.metaType().id() == QMetaType::QDate) return v;
        if (v.metaType().id() == QMetaType::QDateTime) return v.toDateTime().date();
        return QDate::fromString(v.toString().left(10), Qt::ISODate);
    case FieldType::DateTime: {
        if (v.metaType().id() == QMetaType::QDateTime) return v;
        if (v.metaType().id() == QMetaType::QDate) return QDateTime(v.toDate(), QTime(0, 0));
        QString s = v.toString();
        if (const QDateTime fast = parseStoredDateTime(s); fast.isValid()) return fast;
        if (s.size() > 10 && s[10] == QLatin1Char(' ')) s[10] = QLatin1Char('T');
        QDateTime dt = QDateTime::fromString(s, Qt::ISODateWithMs);
        if (!dt.isValid()) dt = QDateTime(QDate::fromString(s.left(10), Qt::ISODate), QTime(0, 0));
        return dt.isValid() ? QVariant(dt) : QVariant();
    }
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
    case FieldType::Memo: return v.metaType().id() == QMetaType::QString ? v : QVariant(v.toString());
    case FieldType::Unknown: break;
    }
    return v;
}

// PostgreSQL cannot tell the type of a parameter that is only tested for null ("? IS NULL"):
// such a placeholder gets a cast to the type of its value.
static QString castNullTests(const ParsedSql& p, const QVariantList& values) {
    QString out = p.positional;
    for (qsizetype k = p.marks.size() - 1; k >= 0; --k) {
        qsizetype j = p.marks[k] + 1;
        while (j < out.size() && out[j].isSpace()) ++j;
        if (!out.mid(j, 2).startsWith(QLatin1String("IS"), Qt::CaseInsensitive) ||
            (j + 2 < out.size() && (out[j + 2].isLetterOrNumber() || out[j + 2] == QLatin1Char('_'))))
            continue;
        const QVariant& v = values.value(k);
        const char* type = "TEXT";
        switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::Short: type = "INTEGER"; break;
        case QMetaType::LongLong:
        case QMetaType::UInt: type = "BIGINT"; break;
        case QMetaType::Double: type = "DOUBLE PRECISION"; break;
        case QMetaType::Bool: type = "BOOLEAN"; break;
        case QMetaType::QByteArray: type = "BYTEA"; break;
        default: break;
        }
        out.replace(p.marks[k], 1, QStringLiteral("CAST(? AS %1)").arg(QLatin1String(type)));
    }
    return out;
}

QSqlQuery Database::prepare(const QString& sql, const Params& byName) {
    const ParsedSql p = parseSql(sql);
    QVariantList values;
    values.reserve(p.names.size());
    for (const QString& name : p.names) {
        const Param* par = byName.find(name);
        values << (par ? toDatabase(par->value, par->type) : QVariant());
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const QString text = backend() == Backend::PostgreSQL ? castNullTests(p, values) : p.positional;
    if (!q.prepare(text)) {
        const QSqlError e = q.lastError();
        if (isBusy(e)) throw BusyError(errorText(e));
        throw DatabaseError(errorText(e));
    }
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    return q;
}

QSqlQuery Database::prepareOrdered(const QString& sql, const QVariantList& values) {
    const ParsedSql p = parseSql(sql);
    QStringList distinct;
    for (const QString& n : p.names)
        if (!distinct.contains(n, Qt::CaseInsensitive)) distinct << n;
    const bool perOccurrence = values.size() == p.names.size();
    if (!perOccurrence && values.size() != distinct.size())
        throw DatabaseError(QStringLiteral("La sentencia tiene %1 parámetros y se recibieron %2 valores")
                                .arg(p.names.size())
                                .arg(values.size()));
    QVariantList bound;
    for (int i = 0; i < p.names.size(); ++i) {
        int idx = i;
        if (!perOccurrence)
            for (int k = 0; k < distinct.size(); ++k)
                if (distinct[k].compare(p.names[i], Qt::CaseInsensitive) == 0) idx = k;
        bound << bindable(values[idx]);
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const QString text = backend() == Backend::PostgreSQL ? castNullTests(p, bound) : p.positional;
    if (!q.prepare(text)) {
        const QSqlError e = q.lastError();
        if (isBusy(e)) throw BusyError(errorText(e));
        throw DatabaseError(errorText(e));
    }
    for (int i = 0; i < bound.size(); ++i) q.bindValue(i, bound[i]);
    return q;
}

void Database::exec(QSqlQuery& q) {
    if (!q.exec()) {
        const QSqlError e = q.lastError();
        if (isBusy(e)) throw BusyError(errorText(e));
        throw DatabaseError(errorText(e));
    }
}

void Database::exec(const QString& sql) {
    if (sqlite3* h = sqliteHandle()) {
        // Fixed statements (transactions, savepoints, settings) straight on the library; as
        // through the driver, only the first statement of the text runs.
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare16_v2(h, sql.utf16(), int(sql.size() * sizeof(char16_t)), &st, nullptr);
        if (rc == SQLITE_OK && st)
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            }
        if (rc == SQLITE_OK || rc == SQLITE_DONE) {
            sqlite3_finalize(st);
            return;
        }
        const QString t = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_finalize(st);
        const int primary = rc & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw BusyError(t);
        throw DatabaseError(t);
    }
    QSqlQuery q(m_db);
    if (!q.exec(sql)) {
        const QSqlError e = q.lastError();
        if (isBusy(e)) throw BusyError(errorText(e));
        throw DatabaseError(errorText(e));
    }
}

void Database::writeTransaction(const std::function<void()>& work) {
    if (m_inTransaction) {
        work();
        return;
    }
    const int attempts = 50;
    for (int attempt = 1;; ++attempt) {
        try {
            exec(backend() == Backend::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
            m_inTransaction = true;
            work();
            exec(QStringLiteral("COMMIT"));
            m_inTransaction = false;
            return;
        } catch (const BusyError&) {
            if (m_inTransaction) {
                QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
                m_inTransaction = false;
            }
            if (attempt >= attempts) throw;
            QThread::msleep(2 * attempt);
        } catch (...) {
            if (m_inTransaction) {
                QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
                m_inTransaction = false;
            }
            throw;
        }
    }
}

void Database::singleStatement(const std::function<void()>& work) {
    if (m_inTransaction || backend() != Backend::SQLite) {
        work();
        return;
    }
    // SQLite makes one statement atomic by itself; a busy file fails it before it writes
    // anything, so it is waited for and run again, without a transaction around it.
    const int attempts = 50;
    for (int attempt = 1;; ++attempt) {
        try {
            work();
            return;
        } catch (const BusyError&) {
            if (attempt >= attempts) throw;
            QThread::msleep(2 * attempt);
        }
    }
}

void Database::readOnly(const std::function<void()>& work) {
    if (backend() == Backend::SQLite) {
        exec(QStringLiteral("PRAGMA query_only = ON"));
        try {
            work();
        } catch (...) {
            QSqlQuery(m_db).exec(QStringLiteral("PRAGMA query_only = OFF"));
            throw;
        }
        exec(QStringLiteral("PRAGMA query_only = OFF"));
        return;
    }
    if (m_inTransaction) {
        // Inside a write transaction: a savepoint cannot change the access mode, so refuse.
        throw DatabaseError(QStringLiteral("Consulta de solo lectura dentro de una transacción de escritura"));
    }
    exec(QStringLiteral("BEGIN TRANSACTION READ ONLY"));
    m_inTransaction = true;
    try {
        work();
    } catch (...) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        m_inTransaction = false;
        throw;
    }
    exec(QStringLiteral("ROLLBACK"));
    m_inTransaction = false;
}

sqlite3* Database::sqliteHandle() {
    if (backend() != Backend::SQLite || !m_db.isValid()) return nullptr;
    const QVariant v = m_db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

bool Database::transactionSurvivesFailedStatement() {
    if (backend() != Backend::SQLite) return false;
    sqlite3* h = sqliteHandle();
    return h && m_inTransaction && sqlite3_get_autocommit(h) == 0;
}

sqlite3_stmt* Database::takeStatement(const QString& sql) {
    if (sqlite3_stmt* kept = m_statements.take(sql)) return kept;
    sqlite3* h = sqliteHandle();
    if (!h) throw DatabaseError(QStringLiteral("La conexión no es de SQLite"));
    sqlite3_stmt* st = nullptr;
    const int rc = sqlite3_prepare16_v3(h, sql.utf16(), int(sql.size() * sizeof(char16_t)), SQLITE_PREPARE_PERSISTENT, &st,
                                        nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        const QString t = QString::fromUtf8(sqlite3_errmsg(h));
        const int primary = rc & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw BusyError(t);
        throw DatabaseError(t);
    }
    if (!st) throw DatabaseError(QStringLiteral("La sentencia SQL está vacía"));
    return st;
}

void Database::giveBackStatement(const QString& sql, sqlite3_stmt* stmt) {
    if (!stmt) return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    constexpr int kKept = 64;
    if (!m_open || m_statements.contains(sql) || m_statements.size() >= kKept) {
        sqlite3_finalize(stmt);
        return;
    }
    m_statements.insert(sql, stmt);
}

void Database::savepoint(const QString& name) { exec(QStringLiteral("SAVEPOINT ") + name); }
void Database::release(const QString& name) { exec(QStringLiteral("RELEASE SAVEPOINT ") + name); }
void Database::rollbackTo(const QString& name) {
    exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name);
    exec(QStringLiteral("RELEASE SAVEPOINT ") + name);
}

} // namespace kv::server
