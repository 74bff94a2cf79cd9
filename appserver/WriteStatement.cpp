#include "appserver/WriteStatement.h"

#include "appserver/Database.h"

#include <QSqlError>
#include <sqlite3.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

bool isIntegerColumn(FieldType type) {
    return type == FieldType::SmallInt || type == FieldType::Integer;
}

// A stamp whose text is known: the same zone rule and the same instant give the same local
// date and time (offsets from UTC or zones of their own are not compared, so never reused).
bool sameStamp(const QDateTime& a, const QDateTime& b) {
    const Qt::TimeSpec spec = a.timeSpec();
    return (spec == Qt::LocalTime || spec == Qt::UTC) && b.timeSpec() == spec && a == b;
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
        if (rc != SQLITE_OK) failBinding(rc);
    }
    return step();
}

int WriteStatement::run(const QVariantList& row, const QList<int>& fields, const QList<FieldType>& types) {
    static const QVariant none;
    auto at = [&](qsizetype k) -> const QVariant& {
        const int i = fields[k];
        return i >= 0 && i < row.size() ? row[i] : none;
    };
    if (!m_stmt) {
        QVariantList values;
        values.reserve(fields.size());
        for (qsizetype k = 0; k < fields.size(); ++k) values << m_db.toDatabase(at(k), types[k]);
        return run(values);
    }
    begin(fields.size());
    for (qsizetype k = 0; k < fields.size(); ++k) bindColumnOrFail(int(k + 1), at(k), types[k]);
    return step();
}

void WriteStatement::begin(qsizetype count) {
    sqlite3_reset(m_stmt);
    if (m_params < 0) m_params = sqlite3_bind_parameter_count(m_stmt);
    const int expected = m_params;
    if (expected != count)
        throw DatabaseError(
            QStringLiteral("La sentencia tiene %1 parámetros y se recibieron %2 valores").arg(expected).arg(count));
    m_texts.clear();
    m_texts.reserve(size_t(count)); // no reallocation: the bound texts stay where they are
    if (m_ascii.size() < size_t(count)) m_ascii.resize(size_t(count)); // before any is bound
}

void WriteStatement::failBinding(int rc) {
    sqlite3_clear_bindings(m_stmt);
    m_texts.clear();
    fail(m_handle, rc);
}

// Texts go to the library as UTF-8, the database's own encoding, kept until the statement has
// run: Qt's conversion is much quicker than the library's own from UTF-16. ASCII text (nearly
// all of it) is copied into the placeholder's own buffer, which keeps its room from row to row.
int WriteStatement::bindText(int idx, QStringView s) {
    std::string& b = m_ascii[size_t(idx - 1)];
    const qsizetype n = s.size();
    b.resize(size_t(n));
    const char16_t* in = s.utf16();
    char* out = b.data();
    char16_t seen = 0;
    qsizetype i = 0;
#ifdef __SSE2__
    // Eight characters at a time: any above 0x7f shows in the OR of their high bits, and the
    // narrowing packs them (ASCII packs exactly; anything else goes through the UTF-8 below).
    __m128i high = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        high = _mm_or_si128(high, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(high, _mm_set1_epi16(short(0xff80))), _mm_setzero_si128())) !=
        0xffff)
        seen = 0x80;
#endif
    for (; i < n; ++i) {
        seen |= in[i];
        out[i] = char(in[i]);
    }
    if (seen < 0x80) return sqlite3_bind_text(m_stmt, idx, b.data(), int(n), SQLITE_STATIC);
    m_texts.push_back(s.toUtf8());
    return sqlite3_bind_text(m_stmt, idx, m_texts.back().constData(), int(m_texts.back().size()), SQLITE_STATIC);
}

// A value as the database takes it (Database::toDatabase has converted it).
int WriteStatement::bindValue(int idx, const QVariant& v) {
    if (bindsNull(v)) return sqlite3_bind_null(m_stmt, idx);
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Bool: return sqlite3_bind_int(m_stmt, idx, v.toInt());
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong: return sqlite3_bind_int64(m_stmt, idx, v.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return sqlite3_bind_double(m_stmt, idx, v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray* b = static_cast<const QByteArray*>(v.constData());
        return sqlite3_bind_blob(m_stmt, idx, b->constData(), int(b->size()), SQLITE_TRANSIENT);
    }
    case QMetaType::QString: return bindText(idx, *static_cast<const QString*>(v.constData()));
    default: return bindText(idx, v.toString());
    }
}

void WriteStatement::bindOrFail(int idx, const QVariant& v) {
    if (const int rc = bindValue(idx, v); rc != SQLITE_OK) failBinding(rc);
}

// A client value for a column of `type`, bound as Database::toDatabase converts it, without
// the copies: texts and integers straight from the row, a stamp's text made once.
void WriteStatement::bindColumnOrFail(int idx, const QVariant& v, FieldType type) {
    int rc = SQLITE_OK;
    const int id = v.typeId();
    if (id == QMetaType::QString) { // most values: one look at the type and the text
        const QString& s = *static_cast<const QString*>(v.constData());
        bool ok = false;
        const int n = !s.isNull() && isIntegerColumn(type) ? QStringView(s).trimmed().toInt(&ok) : 0;
        rc = s.isNull() ? sqlite3_bind_null(m_stmt, idx) // a null of the type holds a null text too
             : ok                     ? sqlite3_bind_int(m_stmt, idx, n)
                                      : bindText(idx, s);
    } else if (id == QMetaType::Int) {
        rc = v.isNull() ? sqlite3_bind_null(m_stmt, idx)
                        : sqlite3_bind_int(m_stmt, idx, *static_cast<const int*>(v.constData()));
    } else if (bindsNull(v)) {
        rc = sqlite3_bind_null(m_stmt, idx);
    } else if (id == QMetaType::QDateTime && !isIntegerColumn(type)) {
        const QDateTime& dt = *static_cast<const QDateTime*>(v.constData());
        if (m_stampText.isNull() || !sameStamp(dt, m_stamp)) {
            m_stamp = dt;
            m_stampText = m_db.toDatabase(v, type).toString().toUtf8();
        }
        rc = m_stampText.isNull()
                 ? sqlite3_bind_null(m_stmt, idx)
                 : sqlite3_bind_text(m_stmt, idx, m_stampText.constData(), int(m_stampText.size()), SQLITE_STATIC);
    } else if ((id == QMetaType::QDate || id == QMetaType::QTime || id == QMetaType::Bool) && !isIntegerColumn(type)) {
        rc = bindValue(idx, m_db.toDatabase(v, type));
    } else {
        rc = bindValue(idx, v); // toDatabase leaves every other value as it is
    }
    if (rc != SQLITE_OK) failBinding(rc);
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
    // The bindings stay until the next run binds every placeholder again (or the statement is
    // given back, which clears them): no run steps over a value of the one before.
    sqlite3_reset(m_stmt);
    return changed;
}

} // namespace kv::server
