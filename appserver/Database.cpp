#include "appserver/Database.h"

#include "appserver/SqlText.h"
#include "appserver/SqliteFunctions.h"
#include "appserver/WriteStatement.h"
#include "platform/text/Error.h"

#include <QAtomicInteger>
#include <algorithm>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QTimeZone>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::server {
namespace {

// How long a connection waits for another one's write lock before "database is locked".
constexpr int kBusyWaitMs = 30000;

// Waits for a busy file in short, growing steps: writes here take well under a millisecond, and
// the library's own wait starts at 1 ms and grows to 100 ms, so several writers of one file (the
// workers of a run, of the network server) would spend most of their time asleep. Same total
// wait as the busy timeout; 0 ends it.
// One step: sleeps step `count` of a wait of `totalMs`; false (without sleeping) once it is over.
bool waitStep(int count, long long totalMs) {
    static constexpr int steps[] = {20, 50, 100, 200, 400, 700, 1000}; // microseconds
    constexpr int kSteps = int(sizeof steps / sizeof steps[0]);
    long long waited = 0; // microseconds already slept for this lock, from the count alone
    for (int i = 0; i < count; ++i) waited += i < kSteps ? steps[i] : 1000;
    if (waited >= totalMs * 1000LL) return false;
    usleep(useconds_t(count < kSteps ? steps[count] : 1000));
    return true;
}

int busyWait(void* data, int count) {
    // A client statement waits no longer than its own time limit.
    if (data && clientDeadlinePassed(*static_cast<SqliteClientScope::State*>(data))) return 0;
    return waitStep(count, kBusyWaitMs) ? 1 : 0;
}

// The database's own message is preferred; the combined text of the error serves only when the
// database gave none, for example when the failure lies in the driver.
QString errorText(const QSqlError& e) {
    QString t = e.databaseText().trimmed();
    if (t.isEmpty()) t = e.text().trimmed();
    return t;
}

// Atomic because connections may be opened from several threads at once, and two that drew the
// same number would share one Qt connection name.
QAtomicInteger<quint64> g_connectionCounter;

// Writes `value` as `width` digits at `out`.
inline void putDigits(char16_t* out, int value, int width) {
    // Filled from the right, so short values get leading zeros: 7 with width 3 gives "007". Digits
    // beyond the width are dropped and a negative value would give wrong characters, so callers
    // pass values in range.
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
    // The 23 characters start out uninitialized, so each position has to be written below: the
    // digit groups at 0, 5, 8, 11, 14, 17 and 20, the separators at 4, 7, 10, 13, 16 and 19. An
    // invalid time is written as zeros, that is, as midnight.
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
    // Reads `len` digits starting at `from` and fails on any other character, so signs and blanks
    // that a general number parser would accept are refused. `out` is set only on success.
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
    // The 19-character form skips this test and keeps ms at 0. Ranges are not checked while
    // reading digits: "2024-02-30 10:00:00" passes up to here and is refused by the validity test
    // of the date below.
    if (n == 23 && (c[19] != u'.' || !num(20, 3, ms))) return {};
    const QDate date(y, mo, d);
    const QTime time(h, mi, se, ms);
    if (!date.isValid() || !time.isValid()) return {};
    // The system zone, read once: a local-time conversion through the C library checks the
    // zone file on every call, which costs more than the rest of a row.
    thread_local const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone.isValid() ? QDateTime(date, time, zone) : QDateTime(date, time);
}

// The database holds the login hashes and the endpoints' tokens: a new file is readable by
// its owner only (0600; SQLite gives its -wal and -shm files the file's own mode), and so
// are the folders made for it (0700), whatever the umask. Existing files keep their mode.
void createPrivateFile(const QString& path) {
    // These names are not plain paths: the first is SQLite's in-memory database and the second its
    // URI form. Creating a file or folder by that name would be wrong, so SQLite is left to deal
    // with them.
    if (path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:"))) return;
    const QFileInfo fi(path);
    const QString folder = fi.absolutePath();
    QStringList missing;
    // Walks up from the folder until one exists and puts each missing one in front, so that
    // parents are made before children. For /a/b/c where only /a exists, the list becomes /a/b,
    // /a/b/c. The test for a folder that is its own parent ends the walk at the root.
    for (QString d = folder; !d.isEmpty() && !QFileInfo::exists(d); d = QFileInfo(d).absolutePath()) {
        missing.prepend(d);
        if (QFileInfo(d).absolutePath() == d) break;
    }
    for (const QString& d : std::as_const(missing)) {
        const QByteArray native = QFile::encodeName(d);
        // EEXIST is not a failure here: another process may have made the same folder since the
        // list was built.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw DatabaseError(QStringLiteral("No se pudo crear la carpeta de la base de datos: %1").arg(d));
        ::chmod(native.constData(), 0700);
    }
    if (fi.exists()) return;
    const QByteArray native = QFile::encodeName(fi.absoluteFilePath());
    // O_EXCL makes the call fail instead of opening a file that appeared after the check above, so
    // its mode is left alone. Giving 0600 at creation means the file is at no moment open to
    // others; the fchmod that follows restores owner bits a strict umask removed. SQLite takes the
    // empty file as a new database.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return; // another connection made it first
        throw DatabaseError(QStringLiteral("No se pudo crear el archivo de base de datos %1: %2")
                                .arg(fi.absoluteFilePath(), QString::fromLocal8Bit(strerror(errno))));
    }
    ::fchmod(fd, 0600);
    ::close(fd);
}

// How long a commit that finds the log at half its bound waits, at most, for a checkpoint that
// folds the whole log back: for the checkpoint another connection is making, for the writer and
// the readers of the moment. Readers hold a snapshot for one call, never across calls, so this
// is ample; past it the commit goes on and the next one tries again.
constexpr int kRestartWaitMs = 5000;

int checkpointWait(void*, int count) { return waitStep(count, kRestartWaitMs) ? 1 : 0; }

// After every commit of the connection (SQLite calls it once the write lock is released): a
// passive checkpoint as SQLite's automatic one makes, and once the log has grown to half its
// bound a checkpoint that waits until every frame is in the database and no reader uses the
// log, so that the next write starts the log from its beginning. With several connections
// always reading and writing, passive checkpoints alone never find that moment and the log grows
// without end. Every connection that commits past half the bound waits here until the log has
// been folded back, so the writers together add at most one transaction each beyond that
// point. The log file is cut back to the bound when it starts again (journal_size_limit).
int walCommitted(void* arg, sqlite3* h, const char* name, int frames) {
    const auto& bound = *static_cast<const Database::WalBound*>(arg);
    if (frames < bound.restartFrames) {
        if (frames >= bound.passiveFrames) sqlite3_wal_checkpoint_v2(h, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    sqlite3_busy_handler(h, checkpointWait, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestartWaitMs);
    for (int count = 0;; ++count) {
        int log = -1, done = -1;
        const int rc = sqlite3_wal_checkpoint_v2(h, name, SQLITE_CHECKPOINT_RESTART, &log, &done);
        // Done; or this connection still reads (it cannot fold the log back itself); or the log
        // started again under another connection's checkpoint meanwhile.
        if (rc != SQLITE_BUSY || (log >= 0 && log < bound.restartFrames)) break;
        // Busy: another connection's checkpoint (the log unknown), or the writer or a reader of
        // the moment outlasted the wait.
        if (std::chrono::steady_clock::now() >= until) break;
        waitStep(std::min(count, 6), kRestartWaitMs);
    }
    sqlite3_busy_handler(h, busyWait, bound.busyData);
    return SQLITE_OK; // the commit stands whatever the checkpoint found
}

} // namespace

qint64 Database::walLimitBytes() {
    bool ok = false;
    const qint64 v = qEnvironmentVariable("KVELORIM_WAL_MAX_BYTES").toLongLong(&ok);
    constexpr qint64 kLeast = 256 * 1024;
    if (!ok || v <= 0) return 64LL * 1024 * 1024;
    return std::max(v, kLeast);
}

Database::~Database() { close(); }

// Tells errors worth retrying from the rest. SQLite puts the primary code in the low byte of its
// extended codes, so 517 (5 + 2 * 256) counts as busy like plain 5. The last test goes by the
// message text, for errors whose native code did not settle it.
bool Database::isBusy(const QSqlError& e) {
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    if (ok && ((code & 0xff) == 5 || (code & 0xff) == 6)) return true; // SQLITE_BUSY, SQLITE_LOCKED
    const QString n = e.nativeErrorCode();
    if (n == QLatin1String("40001") || n == QLatin1String("40P01")) return true; // serialization, deadlock
    const QString t = e.text();
    return t.contains(QLatin1String("database is locked")) || t.contains(QLatin1String("database table is locked"));
}

// Can be called repeatedly and on an object that was never opened; open() relies on both. The
// order matters: queries and statements prepared on the connection must be gone before it closes,
// since SQLite cannot fully close a connection that still has live statements.
void Database::close() {
    m_userStateQuery.reset();
    m_keptQueries.clear();
    m_userStateRows.clear();
    m_userStateBuilt = UserState();
    // Runs before m_client is reset because the row is found by that connection's backend pid,
    // while the DELETE itself goes through m_db. The results are ignored, so a failed cleanup does
    // not stop the closing.
    if (m_client && m_client->isOpen() && m_db.isOpen()) {
        // The context row goes with its connection; a row left by a crash matches no later
        // backend (its start time differs).
        QSqlQuery q(m_db);
        if (q.prepare(QStringLiteral("DELETE FROM KV_CLIENT_CONTEXT WHERE PID = ?"))) {
            q.bindValue(0, m_client->backendPid());
            q.exec();
        }
    }
    m_client.reset();
    m_contextWritten = false;
    for (sqlite3_stmt* st : std::as_const(m_statements)) sqlite3_finalize(st);
    m_statements.clear();
    for (QHash<QString, sqlite3_stmt*>& kept : m_clientStatements) {
        for (sqlite3_stmt* st : std::as_const(kept)) sqlite3_finalize(st);
        kept.clear();
    }
    if (m_name.isEmpty()) return;
    if (m_db.isOpen()) m_db.close();
    // Qt needs every QSqlDatabase copy and query of a connection released before removeDatabase,
    // or it warns and leaves them unusable. So the member is emptied first, and the query above
    // lives in a block of its own.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
    m_open = false;
    m_inTransaction = false;
}

void Database::open(const ServerLocation& spec) {
    close();
    m_spec = spec;
    // Qt's connection names are process-wide; the counter is this copy's (a program may hold
    // the server twice: its own and the module's), so the name also carries its address.
    m_name = QStringLiteral("kv_appserver_%1_%2").arg(quintptr(&g_connectionCounter), 0, 16).arg(++g_connectionCounter);
    if (spec.backend == Backend::SQLite) {
        createPrivateFile(spec.path);
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(spec.path);
        m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyWaitMs));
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
            // The last connection to close leaves the log for the next one to fold in (the
            // automatic checkpoints keep it short): a short-lived process such as one
            // `kvelorim consume` does not pay four file syncs on its way out. Committed work is
            // kept as before; the log file stays beside the database until a later checkpoint.
            if (sqlite3* h = sqliteHandle()) sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            if (sqlite3* h = sqliteHandle()) sqlite3_busy_handler(h, busyWait, &m_authorizer);
            boundWal();
            if (sqlite3* h = sqliteHandle()) installClientAuthorizer(h, m_authorizer);
            // Case mapping and date-times as PostgreSQL has them, for the SQL clients write.
            if (sqlite3* h = sqliteHandle(); h && !registerSqliteFunctions(h))
                throw DatabaseError(QStringLiteral("No se pudieron registrar las funciones de SQLite: %1")
                                        .arg(QString::fromUtf8(sqlite3_errmsg(h))));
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

void Database::boundWal() {
    sqlite3* h = sqliteHandle();
    if (!h) return;
    const qint64 limit = walLimitBytes();
    exec(QStringLiteral("PRAGMA journal_size_limit=%1").arg(limit));
    QSqlQuery q(m_db);
    const qint64 page = q.exec(QStringLiteral("PRAGMA page_size")) && q.next() ? q.value(0).toLongLong() : 4096;
    q.finish();
    // A frame is a page and its 24-byte header.
    const qint64 frames = std::max<qint64>(limit / (page + 24), 8);
    m_wal.restartFrames = int(frames / 2);
    m_wal.busyData = &m_authorizer;
    m_wal.passiveFrames = int(std::min<qint64>(1000, std::max<qint64>(frames / 8, 1))); // SQLite's own: 1000
    sqlite3_wal_hook(h, walCommitted, &m_wal);
}

// Returns 0 when the table cannot be read and also when it is empty, since MAX over no rows is
// NULL. migrate() creates the table before calling this, so there 0 means that no migration has
// been recorded and the whole set is due.
int Database::schemaVersion() {
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT MAX(VERSION) FROM %1").arg(QLatin1String(kSchemaVersionTable)))) return 0;
    return q.next() ? q.value(0).toInt() : 0;
}

void Database::migrate() {
    const int latest = Schema::latestVersion();
    // A database already at this version needs no write transaction (nor its lock) to find out.
    {
        // The query fails on a new database, where the table does not exist yet, and that simply
        // leads on to the transaction. Only an equal version returns here; a newer one also goes
        // on, and is refused below.
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT MAX(VERSION) FROM %1").arg(QLatin1String(kSchemaVersionTable))) && q.next() &&
            q.value(0).toInt() == latest)
            return;
    }
    writeTransaction([&] {
        if (backend() == Backend::PostgreSQL) exec(QStringLiteral("SELECT pg_advisory_xact_lock(4872)"));
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (VERSION INTEGER PRIMARY KEY, APPLIED_AT VARCHAR(30) NOT NULL)")
                 .arg(QLatin1String(kSchemaVersionTable)));
        // Read again now that the write lock or the advisory lock is held: another server may have
        // migrated between the first look and this point. With the version already reached, the
        // work ends here and an almost empty transaction is committed.
        const int current = schemaVersion();
        if (current > latest)
            throw DatabaseError(QStringLiteral("La base de datos tiene la versión de esquema %1, más nueva que la de este "
                                               "servidor (%2)")
                                    .arg(current)
                                    .arg(latest));
        if (current == latest) return;
        for (const QString& stmt : Schema::instance().migration(current, latest, backend())) exec(stmt);
        if (backend() == Backend::PostgreSQL) grantClientRole();
        // One row for each version passed, so going from 3 to 5 records 4 and 5. The rows share
        // the transaction with the schema changes: a failure undoes both, and the next start tries
        // again from the old version.
        for (int v = current + 1; v <= latest; ++v) {
            QSqlQuery q = prepareOrdered(
                QStringLiteral("INSERT INTO %1 (VERSION, APPLIED_AT) VALUES (:V, :T)").arg(QLatin1String(kSchemaVersionTable)),
                {v, QDateTime::currentDateTime().toString(Qt::ISODate)});
            exec(q);
        }
    });
}

// Turns a value into the form both databases store. Missing values become an invalid QVariant,
// which binds as NULL, dates and times become fixed-width text, and booleans become 1 or 0 on
// SQLite, which has no boolean type, while PostgreSQL gets them unchanged.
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
        // Text meant for an integer column is converted so that it is bound as a number: " 12 "
        // becomes 12. Text that is not a whole number, or does not fit an int, is bound as it came
        // and the database decides about it.
        if (v.metaType().id() == QMetaType::QString) {
            bool ok = false;
            const int n = v.toString().trimmed().toInt(&ok);
            return ok ? QVariant(n) : v;
        }
        return v;
    default: return bindable(v);
    }
}

// The reverse of toDatabase: gives a cell the type its field declares, whatever the driver
// returned. SQLite hands dates back as text, while PostgreSQL may return real date types, so the
// date cases accept both. NULL stays null for each type and does not turn into 0 or an empty text.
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
        // Other forms go through the general parser, which wants a T between date and time:
        // "2024-01-05 10:20" is read as "2024-01-05T10:20". If that fails too, the first ten
        // characters are tried as a date at midnight, and if they are not one the result is null.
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
// With `dollar`, the placeholders become "$1", "$2"... as the server's own prepare takes them.
static QString castNullTests(const ParsedSql& p, const QVariantList& values, bool dollar = false) {
    QString out = p.positional;
    // Goes from the last placeholder to the first, because each replacement changes the length of
    // the text and would shift the positions in p.marks that come after it. With `dollar` and an
    // integer first value, "? IS NULL OR A = ?" becomes "CAST($1 AS INTEGER) IS NULL OR A = $2".
    for (qsizetype k = p.marks.size() - 1; k >= 0; --k) {
        qsizetype j = p.marks[k] + 1;
        while (j < out.size() && out[j].isSpace()) ++j;
        const QString mark = dollar ? QStringLiteral("$%1").arg(k + 1) : QStringLiteral("?");
        // IS has to be a whole word: the character after it may not be a letter, a digit or an
        // underscore, so a longer word that merely begins with those letters gets no cast. IS NOT
        // NULL matches as well.
        if (!out.mid(j, 2).startsWith(QLatin1String("IS"), Qt::CaseInsensitive) ||
            (j + 2 < out.size() && (out[j + 2].isLetterOrNumber() || out[j + 2] == QLatin1Char('_')))) {
            if (dollar) out.replace(p.marks[k], 1, mark);
            continue;
        }
        const QVariant& v = values.value(k);
        // TEXT also serves for null values and for types not listed. The cast depends on the
        // value, so the same statement can give different texts from one call to the next.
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
        out.replace(p.marks[k], 1, QStringLiteral("CAST(%1 AS %2)").arg(mark, QLatin1String(type)));
    }
    return out;
}

QVariantList Database::namedValues(const ParsedSql& p, const Params& byName) const {
    QVariantList values;
    values.reserve(p.names.size());
    for (const QString& name : p.names) {
        // One value per placeholder, so a name used twice is bound twice. A name the caller did
        // not supply is bound as NULL and raises no error.
        const Param* par = byName.find(name);
        values << (par ? toDatabase(par->value, par->type) : QVariant());
    }
    return values;
}

QVariantList Database::orderedValues(const ParsedSql& p, const QVariantList& values) const {
    QVariantList bound;
    bound.reserve(p.names.size());
    // Two ways of passing values are accepted. For "A = :X OR B = :Y OR C = :X", three values are
    // bound as they stand, while two values belong to X and Y in order of first appearance: {1, 2}
    // is bound as 1, 2, 1. Another count is refused.
    if (values.size() == p.names.size()) {
        // One value per occurrence, in order: nothing to match by name.
        for (const QVariant& v : values) bound << bindable(v);
        return bound;
    }
    QStringList distinct;
    for (const QString& n : p.names)
        if (!distinct.contains(n, Qt::CaseInsensitive)) distinct << n;
    if (values.size() != distinct.size())
        throw DatabaseError(QStringLiteral("La sentencia tiene %1 parámetros y se recibieron %2 valores")
                                .arg(p.names.size())
                                .arg(values.size()));
    for (int i = 0; i < p.names.size(); ++i) {
        int idx = i;
        for (int k = 0; k < distinct.size(); ++k)
            if (distinct[k].compare(p.names[i], Qt::CaseInsensitive) == 0) idx = k;
        bound << bindable(values[idx]);
    }
    return bound;
}

QSqlQuery Database::prepare(const QString& sql, const Params& byName) {
    const ParsedSql p = parseSql(sql);
    const QVariantList values = namedValues(p, byName);
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    const QString text = backend() == Backend::PostgreSQL ? castNullTests(p, values) : p.positional;
    if (!q.prepare(text)) {
        const QSqlError e = q.lastError();
        if (isBusy(e)) throw BusyError(errorText(e));
        throw DatabaseError(errorText(e));
    }
    // The query comes back bound but not run: the caller passes it to exec(), which turns driver
    // errors into exceptions. Being forward only, it does not keep rows already passed, so its
    // result can be read just once.
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    return q;
}

QSqlQuery Database::prepareOrdered(const QString& sql, const QVariantList& values) {
    const ParsedSql p = parseSql(sql);
    const QVariantList bound = orderedValues(p, values);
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

QSqlQuery& Database::keptQuery(const QString& sql, const Params& byName) {
    const ParsedSql p = parseSqlKept(sql);
    const QVariantList values = namedValues(p, byName);
    const QString text = backend() == Backend::PostgreSQL ? castNullTests(p, values) : p.positional;
    // Kept under the final text and not under `sql`, because on PostgreSQL the casts follow the
    // types of the values, and one statement may need several prepared forms.
    auto it = m_keptQueries.find(text);
    if (it == m_keptQueries.end()) {
        constexpr size_t kKept = 64;
        // Clearing destroys the 64 kept queries, including any a caller still holds by reference.
        // Use the returned query before asking for another one; a second request for the same text
        // also returns the same object with new bindings.
        if (m_keptQueries.size() >= kKept) m_keptQueries.clear();
        auto q = std::make_unique<QSqlQuery>(m_db);
        q->setForwardOnly(true);
        if (!q->prepare(text)) {
            const QSqlError e = q->lastError();
            if (isBusy(e)) throw BusyError(errorText(e));
            throw DatabaseError(errorText(e));
        }
        it = m_keptQueries.emplace(text, std::move(q)).first;
    }
    QSqlQuery& q = *it->second;
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    return q;
}

void Database::rebindOrdered(QSqlQuery& q, const QVariantList& values) const {
    // Values go by position, one per placeholder. There is no count check and no matching by name
    // here, so the shorter list that prepareOrdered accepts for repeated names does not work.
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, bindable(values[i]));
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
        // Copied before the finalize, because the message belongs to the connection and a later
        // call on it may replace it.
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

void Database::execKept(const QString& sql) {
    sqlite3* h = sqliteHandle();
    if (!h) {
        exec(sql);
        return;
    }
    sqlite3_stmt* st = takeStatement(sql);
    const int rc = sqlite3_step(st);
    const QString err = rc == SQLITE_DONE || rc == SQLITE_ROW ? QString() : QString::fromUtf8(sqlite3_errmsg(h));
    giveBackStatement(sql, st);
    if (err.isEmpty()) return;
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw BusyError(err);
    throw DatabaseError(err);
}

void Database::writeTransaction(const std::function<void()>& work) {
    // A nested call becomes part of the transaction already open. A busy error inside it passes
    // through to the outermost call, which rolls back and repeats its whole work.
    if (m_inTransaction) {
        work();
        return;
    }
    const int attempts = 50;
    for (int attempt = 1;; ++attempt) {
        try {
            // BEGIN IMMEDIATE takes SQLite's write lock at the start, so a conflict shows up
            // before `work` has run and not at its first write. `work` may still run several
            // times, so what it changes outside the database must bear being repeated.
            execKept(backend() == Backend::SQLite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"));
            m_inTransaction = true;
            work();
            execKept(QStringLiteral("COMMIT"));
            m_inTransaction = false;
            return;
        } catch (const BusyError&) {
            if (m_inTransaction) {
                // Run on a fresh query with its result ignored, so that a failing ROLLBACK does
                // not replace the error being handled. The flag is cleared before the next
                // attempt, otherwise that attempt would run `work` with no transaction.
                QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
                m_inTransaction = false;
            }
            if (attempt >= attempts) throw;
            // The pauses grow by 2 ms each: 2, 4 and so on up to 98 ms after the 49th attempt,
            // 2450 ms in all, on top of the time the database itself waits for the lock. The 50th
            // failure goes to the caller.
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
    // Inside a transaction a busy error must reach writeTransaction, which repeats the work from
    // its beginning; retrying one statement here would hide it. On PostgreSQL the work runs once.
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

// On SQLite the limit is a switch on the connection and not a counter: an inner call would turn
// writes on again for the rest of the outer one, so these calls must not be nested.
void Database::readOnly(const std::function<void()>& work) {
    if (backend() == Backend::SQLite) {
        // Kept prepared: every client query switches writes off and on again.
        execKept(QStringLiteral("PRAGMA query_only = ON"));
        try {
            work();
        } catch (...) {
            try {
                execKept(QStringLiteral("PRAGMA query_only = OFF"));
            } catch (const Error&) {
                // A second way to switch it off, on a new query, because a connection left with
                // query_only on would refuse its later writes. The caller still gets the first
                // error.
                QSqlQuery(m_db).exec(QStringLiteral("PRAGMA query_only = OFF"));
            }
            throw;
        }
        execKept(QStringLiteral("PRAGMA query_only = OFF"));
        return;
    }
    if (m_inTransaction) {
        // Inside a write transaction: a savepoint cannot change the access mode, so refuse.
        throw DatabaseError(QStringLiteral("Consulta de solo lectura dentro de una transacción de escritura"));
    }
    exec(QStringLiteral("BEGIN TRANSACTION READ ONLY"));
    // Set so that a writeTransaction called from `work` joins this transaction, where the database
    // refuses its writes, and does not send a BEGIN of its own.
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

void Database::readTransaction(const std::function<void()>& work) {
    sqlite3* h = sqliteHandle();
    // Asks SQLite too, since this method does not set m_inTransaction: a nested read finds
    // autocommit off and joins the outer one. For the same reason writeTransaction must not be
    // called from `work`, as its BEGIN would be refused inside the open transaction.
    if (!h || m_inTransaction || sqlite3_get_autocommit(h) == 0) {
        work();
        return;
    }
    // A plain BEGIN takes no lock until the first read. From then on the reads of `work` see the
    // same state of the database, even if another connection commits in between.
    execKept(QStringLiteral("BEGIN"));
    try {
        work();
        execKept(QStringLiteral("COMMIT"));
    } catch (...) {
        // The failure is what the caller hears of; a read has nothing to undo.
        if (sqlite3_get_autocommit(h) == 0) QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

// Returns null for PostgreSQL and for a connection that is not set up, and callers use that as
// their test for SQLite. The type name is compared before the cast because the driver's handle is
// an untyped variant. The driver keeps ownership, so the handle is not to be closed here.
sqlite3* Database::sqliteHandle() {
    if (backend() != Backend::SQLite || !m_db.isValid()) return nullptr;
    const QVariant v = m_db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

// PostgreSQL rejects further statements once one has failed in a transaction, until a rollback.
// SQLite usually undoes just the failed statement, but errors such as a full disk can roll back
// the whole transaction, and then autocommit is on again although m_inTransaction still says
// otherwise.
bool Database::transactionSurvivesFailedStatement() {
    if (backend() != Backend::SQLite) return false;
    sqlite3* h = sqliteHandle();
    return h && m_inTransaction && sqlite3_get_autocommit(h) == 0;
}

sqlite3_stmt* Database::takeStatement(const QString& sql) {
    // Taken out of the map while in use, so a nested call with the same text prepares a second
    // statement and does not disturb the first. The caller owns the result and must hand it to
    // giveBackStatement, also after an error.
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
    // The reset ends the statement's read, which would otherwise keep its snapshot open, and
    // clearing the bindings releases the bound values.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    constexpr int kKept = 64;
    // Finalized when the connection is closing, when a nested use has already returned the same
    // text, or when 64 are kept. The pointer must not be used after this call in either case.
    if (!m_open || m_statements.contains(sql) || m_statements.size() >= kKept) {
        sqlite3_finalize(stmt);
        return;
    }
    m_statements.insert(sql, stmt);
}

QString Database::pgClientText(const ParsedSql& p, const QVariantList& values) const {
    return castNullTests(p, values, true);
}

ClientConnection& Database::clientConnection() {
    if (!m_clientRefusal.isEmpty()) throw DatabaseError(m_clientRefusal);
    if (!m_client) m_client = std::make_unique<ClientConnection>();
    // A connection the database ended (terminated, restarted) is opened again before the
    // statement, so it costs none.
    if (!m_client->isOpen() || !m_client->alive()) {
        m_client->open(m_spec);
        m_contextWritten = false;
    }
    m_client->setLimits(m_clientLimits);
    m_client->serve(m_contextSession);
    if (!m_contextWritten) {
        QStringList codes;
        for (int c : std::as_const(m_contextCompanies)) codes << QString::number(c);
        QSqlQuery q = prepareOrdered(
            QStringLiteral("INSERT INTO KV_CLIENT_CONTEXT (PID, STARTED, COD_USUA, COMPANIES) VALUES (:P, CAST(:S AS "
                           "TIMESTAMPTZ), :U, CAST(:C AS SMALLINT[])) ON CONFLICT (PID) DO UPDATE SET STARTED = "
                           "EXCLUDED.STARTED, COD_USUA = EXCLUDED.COD_USUA, COMPANIES = EXCLUDED.COMPANIES"),
            {m_client->backendPid(), m_client->backendStart(), m_contextUser,
             QStringLiteral("{%1}").arg(codes.join(QLatin1Char(',')))});
        exec(q);
        m_contextWritten = true;
    }
    return *m_client;
}

void Database::setClientLimits(const ClientLimits& limits) {
    m_clientLimits = limits;
    if (m_client) m_client->setLimits(limits);
}

void Database::setClientContext(const QString& user, const QList<int>& companies, qint64 session) {
    m_contextSession = session;
    QList<int> sorted = companies;
    std::sort(sorted.begin(), sorted.end());
    if (user == m_contextUser && sorted == m_contextCompanies) return;
    m_contextUser = user;
    m_contextCompanies = sorted;
    m_contextWritten = false;
}

ClientConnection::Rows Database::clientQuery(const ParsedSql& p, const QVariantList& values) {
    // Each value belongs to the placeholder at its own position, and its type decides the cast, so
    // the list must already hold one value per occurrence.
    return clientConnection().query(pgClientText(p, values), values);
}

void Database::grantClientRole() {
    const QString role = m_spec.clientUser;
    QSqlQuery q = prepareOrdered(QStringLiteral("SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = :R"), {role});
    exec(q);
    const bool exists = q.next();
    q.finish();
    if (!exists) {
        QString create = QStringLiteral("CREATE ROLE %1 LOGIN").arg(role);
        // CREATE ROLE takes no bound parameters, so the password is written as a literal with its
        // quotes doubled: ab'c becomes 'ab''c'. It is used only when the role is created here; for
        // a role that exists this step is skipped.
        if (!m_spec.clientPassword.isEmpty())
            create += QStringLiteral(" PASSWORD '%1'").arg(QString(m_spec.clientPassword).replace(QLatin1Char('\''),
                                                                                                 QStringLiteral("''")));
        try {
            exec(create);
        } catch (const DatabaseError& e) {
            throw DatabaseError(QStringLiteral("No existe el rol de los clientes %1 y el propietario no puede crearlo (%2): "
                                               "créelo con CREATE ROLE %1 LOGIN")
                                    .arg(role, e.message()));
        }
    }
    for (const QString& stmt : clientRoleStatements(role, m_spec.schema)) exec(stmt);
}

int Database::clientCommand(const ParsedSql& p, const QVariantList& values) {
    if (backend() == Backend::PostgreSQL) return clientConnection().command(pgClientText(p, values), values);
    const QString text = p.positional;
    int changed = 0;
    singleStatement([&] {
        // Built inside the lambda so that each retry after a busy file starts with a new
        // WriteStatement and not one left by the failed attempt.
        WriteStatement st(*this, text, ClientSqlKind::Command);
        changed = st.run(values);
    });
    return changed;
}

// Reads a user's lock state and companies in one query. The LEFT JOIN gives a user without
// companies one row with a null company, which sets `found` and adds nothing to the lists; an
// unknown user gives no rows and `found` stays false.
Database::UserState Database::userState(const QString& user) {
    static const QString sql = QStringLiteral(
        "SELECT u.COD_USUA, u.IND_BLOQ, p.COD_EMPR, p.TIP_USUA, p.PER_USUA FROM GN_USUAR u "
        "LEFT JOIN GN_UEMPR p ON p.COD_USUA = u.COD_USUA WHERE u.COD_USUA = ? ORDER BY p.COD_EMPR");
    UserState st;
    auto add = [&](const QString& code, const QString& blocked, const QVariant& company, const QString& type,
                   const QString& perms) {
        st.found = true;
        st.code = code;
        st.blocked = blocked.trimmed().toUpper() == QLatin1String("S");
        if (company.isNull()) return;
        const int n = company.toInt();
        st.order << n;
        // The type and the permissions are joined in one text: type "a" with permissions " XY " is
        // stored as "AXY".
        st.companies.insert(n, type.trimmed().toUpper() + perms.trimmed());
    };
    if (sqlite3* h = sqliteHandle()) {
        sqlite3_stmt* q = takeStatement(sql);
        const QByteArray u = user.toUtf8();
        sqlite3_bind_text(q, 1, u.constData(), int(u.size()), SQLITE_TRANSIENT);
        // Each row as its cells' types and sized bytes, one after another.
        QByteArray& rows = m_userStateScratch;
        // Sets the length to 0 but can keep the memory, so repeated calls fill the same buffer.
        // Text cells are stored as type, size and bytes, which keeps neighbours apart: "AB","C"
        // and "A","BC" give different contents.
        rows.resize(0);
        int rc;
        while ((rc = sqlite3_step(q)) == SQLITE_ROW)
            for (int i = 0; i < 5; ++i) {
                const char type = char(sqlite3_column_type(q, i));
                if (i == 2) { // the company, as the number it is read as
                    const int n = type == char(SQLITE_NULL) ? 0 : sqlite3_column_int(q, i);
                    rows.append(type).append(reinterpret_cast<const char*>(&n), sizeof n);
                    continue;
                }
                // The text is fetched before its size because that call may convert the cell, and
                // sqlite3_column_bytes then reports the size of the converted form.
                const char* bytes = reinterpret_cast<const char*>(sqlite3_column_text(q, i));
                const int size = sqlite3_column_bytes(q, i);
                rows.append(type).append(reinterpret_cast<const char*>(&size), sizeof size).append(bytes, size);
            }
        const QString err = rc == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(h));
        giveBackStatement(sql, q);
        if (!err.isEmpty()) {
            const int primary = rc & 0xff;
            if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw BusyError(err);
            throw DatabaseError(err);
        }
        if (rows.isEmpty()) return st;
        // The query has run in any case, so the result is current; equal bytes only spare decoding
        // the rows and building the hash again.
        if (rows == m_userStateRows && m_userStateBuilt.found) return m_userStateBuilt;
        const char* at = rows.constData();
        const char* const end = at + rows.size();
        auto number = [&] {
            int n = 0;
            memcpy(&n, at + 1, sizeof n);
            at += 1 + sizeof n;
            return n;
        };
        auto text = [&] {
            const int size = number();
            const QString t = QString::fromUtf8(at, size);
            at += size;
            return t;
        };
        // Has to read the cells in the order and layout in which they were written above. The type
        // of the company is looked at before number() moves past it, because a null company was
        // stored as 0 and could not be told from a real 0 later.
        while (at < end) {
            const QString code = text(), blocked = text();
            const bool noCompany = *at == char(SQLITE_NULL);
            const int company = number();
            const QString type = text(), perms = text();
            add(code, blocked, noCompany ? QVariant() : QVariant(company), type, perms);
        }
        // The raw rows and the state built from them change together, or the comparison above
        // would return the wrong state. The swap hands the old buffer over as scratch for the next
        // call.
        std::swap(m_userStateRows, rows);
        m_userStateBuilt = st;
        return st;
    }
    if (!m_userStateQuery) {
        m_userStateQuery.emplace(m_db);
        m_userStateQuery->setForwardOnly(true);
        if (!m_userStateQuery->prepare(sql)) {
            const QSqlError e = m_userStateQuery->lastError();
            // Dropped so that the next call prepares it again; a query left in place would be
            // taken for a prepared one. The error was copied first.
            m_userStateQuery.reset();
            throw DatabaseError(errorText(e));
        }
    }
    QSqlQuery& q = *m_userStateQuery;
    q.bindValue(0, user);
    exec(q);
    while (q.next())
        add(q.value(0).toString(), q.value(1).toString(), q.value(2), q.value(3).toString(), q.value(4).toString());
    q.finish();
    return st;
}

QHash<QString, sqlite3_stmt*>& Database::keptClientStatements(ClientSqlKind kind) {
    // One map for each kind, because the rules are applied when a statement is prepared: a text
    // accepted as a command must not be picked up, already prepared, where only queries are
    // allowed.
    return m_clientStatements[kind == ClientSqlKind::Query ? 0 : 1];
}

sqlite3_stmt* Database::takeClientStatement(const QString& sql, SqliteClientScope& scope) {
    if (sqlite3_stmt* kept = keptClientStatements(scope.state().kind).take(sql)) return kept;
    sqlite3* h = sqliteHandle();
    if (!h) throw DatabaseError(QStringLiteral("La conexión no es de SQLite"));
    return prepareClientSqlite(h, sql, scope);
}

void Database::giveBackClientStatement(const QString& sql, ClientSqlKind kind, sqlite3_stmt* stmt) {
    if (!stmt) return;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    constexpr int kKept = 64;
    QHash<QString, sqlite3_stmt*>& kept = keptClientStatements(kind);
    // The limit of 64 covers both kinds together, so 40 queries and 24 commands fill it. Past it a
    // statement is finalized and those already kept stay.
    if (!m_open || kept.contains(sql) || m_clientStatements[0].size() + m_clientStatements[1].size() >= kKept) {
        sqlite3_finalize(stmt);
        return;
    }
    kept.insert(sql, stmt);
}

// The name becomes part of the SQL text, so it must be a plain identifier. Reusing a few names
// lets execKept find the statements already prepared, while a new name each time would use up the
// kept places.
void Database::savepoint(const QString& name) { execKept(QStringLiteral("SAVEPOINT ") + name); }
void Database::release(const QString& name) { execKept(QStringLiteral("RELEASE SAVEPOINT ") + name); }
void Database::rollbackTo(const QString& name) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE is needed to
    // remove it; without it savepoints would pile up until the transaction ends.
    execKept(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name);
    execKept(QStringLiteral("RELEASE SAVEPOINT ") + name);
}

} // namespace kv::server
