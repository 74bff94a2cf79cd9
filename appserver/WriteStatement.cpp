#include "appserver/WriteStatement.h"

#include "appserver/Database.h"

#include <QSqlError>
#include <sqlite3.h>

namespace kv::server {
namespace {

[[noreturn]] void fail(sqlite3* h, int rc) {
    const QString text = QString::fromUtf8(sqlite3_errmsg(h));
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw BusyError(text);
    throw DatabaseError(text);
}

// Null as the drivers take it: an invalid value, a null one, or a null text, date or bytes.
bool bindsNull(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return true;
    switch (v.metaType().id()) {
    case QMetaType::QString: return static_cast<const QString*>(v.constData())->isNull();
    case QMetaType::QByteArray: return static_cast<const QByteArray*>(v.constData())->isNull();
    case QMetaType::QDate: return static_cast<const QDate*>(v.constData())->isNull();
    case QMetaType::QTime: return static_cast<const QTime*>(v.constData())->isNull();
    case QMetaType::QDateTime: return static_cast<const QDateTime*>(v.constData())->isNull();
    default: return false;
    }
}

// Texts go to the library as UTF-8, the database's own encoding, kept in `texts` until the
// statement has run: Qt's conversion is much quicker than the library's own from UTF-16.
int bindSqlite(sqlite3_stmt* st, int idx, const QVariant& v, std::vector<QByteArray>& texts) {
    if (bindsNull(v)) return sqlite3_bind_null(st, idx);
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Bool: return sqlite3_bind_int(st, idx, v.toInt());
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: return sqlite3_bind_int64(st, idx, v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return sqlite3_bind_double(st, idx, v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray* b = static_cast<const QByteArray*>(v.constData());
        return sqlite3_bind_blob(st, idx, b->constData(), int(b->size()), SQLITE_TRANSIENT);
    }
    case QMetaType::QString:
        texts.push_back(static_cast<const QString*>(v.constData())->toUtf8());
        return sqlite3_bind_text(st, idx, texts.back().constData(), int(texts.back().size()), SQLITE_STATIC);
    default:
        texts.push_back(v.toString().toUtf8());
        return sqlite3_bind_text(st, idx, texts.back().constData(), int(texts.back().size()), SQLITE_STATIC);
    }
}

} // namespace

WriteStatement::WriteStatement(Database& db, const QString& sql) : m_db(db) {
    m_handle = db.sqliteHandle();
    if (m_handle) {
        m_sql = sql;
        m_stmt = db.takeStatement(sql); // kept prepared on the connection from apply to apply
        return;
    }
    m_query.emplace(db.db());
    m_query->setForwardOnly(true);
    if (!m_query->prepare(sql)) {
        const QSqlError e = m_query->lastError();
        const QString t = e.databaseText().trimmed().isEmpty() ? e.text().trimmed() : e.databaseText().trimmed();
        if (Database::isBusy(e)) throw BusyError(t);
        throw DatabaseError(t);
    }
}

WriteStatement::WriteStatement(Database& db, const QString& sql, ClientSqlKind kind) : m_db(db), m_client(kind) {
    m_handle = db.sqliteHandle();
    if (m_handle) {
        m_sql = sql;
        m_scope.emplace(db, kind);
        m_stmt = db.takeClientStatement(sql, *m_scope);
        return;
    }
    throw DatabaseError(QStringLiteral("El SQL de los clientes de PostgreSQL corre en su propia conexión"));
}

WriteStatement::~WriteStatement() {
    if (m_stmt && m_client) m_db.giveBackClientStatement(m_sql, *m_client, m_stmt);
    else if (m_stmt) m_db.giveBackStatement(m_sql, m_stmt);
}

int WriteStatement::run(const QVariantList& values) {
    if (m_stmt) {
        begin(values.size());
        for (int i = 0; i < values.size(); ++i) bindOrFail(i + 1, values[i]);
        return step();
    }
    for (int i = 0; i < values.size(); ++i) m_query->bindValue(i, values[i]);
    m_db.exec(*m_query);
    const int changed = m_query->numRowsAffected();
    m_query->finish();
    return changed;
}

int WriteStatement::run(const QVariantList& head, const std::vector<PackedRowsReader::Cell>& cells) {
    if (!m_stmt) {
        QVariantList values = head;
        for (const PackedRowsReader::Cell& c : cells) values << c.toVariant();
        return run(values);
    }
    begin(head.size() + qsizetype(cells.size()));
    for (int i = 0; i < head.size(); ++i) bindOrFail(i + 1, head[i]);
    int idx = int(head.size());
    for (const PackedRowsReader::Cell& c : cells) {
        ++idx;
        int rc = SQLITE_OK;
        switch (c.kind) {
        case PackedRowsReader::Kind::Null: rc = sqlite3_bind_null(m_stmt, idx); break;
        case PackedRowsReader::Kind::Integer: rc = sqlite3_bind_int(m_stmt, idx, c.integer); break;
        case PackedRowsReader::Kind::Text: // the pack outlives the step
            rc = sqlite3_bind_text(m_stmt, idx, c.text.data() ? c.text.data() : "", int(c.text.size()), SQLITE_STATIC);
            break;
        }
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(m_stmt);
            m_texts.clear();
            fail(m_handle, rc);
        }
    }
    return step();
}

void WriteStatement::begin(qsizetype count) {
    sqlite3_reset(m_stmt);
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (expected != count)
        throw DatabaseError(
            QStringLiteral("La sentencia tiene %1 parámetros y se recibieron %2 valores").arg(expected).arg(count));
    m_texts.clear();
    m_texts.reserve(size_t(count)); // no reallocation: the bound texts stay where they are
}

void WriteStatement::bindOrFail(int idx, const QVariant& v) {
    if (const int rc = bindSqlite(m_stmt, idx, v, m_texts); rc != SQLITE_OK) {
        sqlite3_clear_bindings(m_stmt);
        m_texts.clear();
        fail(m_handle, rc);
    }
}

int WriteStatement::step() {
    int rc;
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        if (m_scope && !m_scope->state().refusal.isEmpty()) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
            m_texts.clear();
            m_scope->fail(rc);
        }
        // The error text belongs to the connection until the statement is reset.
        const QString text = QString::fromUtf8(sqlite3_errmsg(m_handle));
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        m_texts.clear();
        const int primary = rc & 0xff;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw BusyError(text);
        throw DatabaseError(text);
    }
    const int changed = sqlite3_changes(m_handle);
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_texts.clear();
    return changed;
}

} // namespace kv::server
