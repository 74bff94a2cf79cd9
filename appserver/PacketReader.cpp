#include "appserver/PacketReader.h"

#include "appserver/SqlText.h"
#include "platform/text/Error.h"

#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <optional>
#include <sqlite3.h>

namespace kv::server {
namespace {

FieldType inferType(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort: return FieldType::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::UInt: return FieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float: return FieldType::Float;
    case QMetaType::QDate: return FieldType::Date;
    case QMetaType::QDateTime: return FieldType::DateTime;
    case QMetaType::Bool: return FieldType::Boolean;
    case QMetaType::QByteArray: return FieldType::Blob;
    default: return FieldType::String;
    }
}

sqlite3* sqliteHandle(QSqlDatabase& db) {
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0) return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

// A statement kept prepared on the connection, given back when the read ends.
struct Statement {
    Database& db;
    QString sql;
    bool client = false;
    sqlite3_stmt* stmt = nullptr;
    ~Statement() {
        if (client) db.giveBackClientStatement(sql, ClientSqlKind::Query, stmt);
        else db.giveBackStatement(sql, stmt);
    }
};

struct Shape {
    QString table;
    QStringList key;
    QList<QByteArray> columns;
    FieldDefs fields;
    QList<bool> known;
    qsizetype lastRows = 0; // rows of the last read: room for as many is made before the next
    // Each column's last stored text and the value it gave, kept from read to read: the same
    // query mostly reads the same audit times, users and flags again.
    QList<QByteArray> lastText;
    QList<QVariant> lastValue;
    // The rows of the last read and the stored cells they came from (each row's storage
    // classes and bytes, one row after another, row r from rowStart[r]): a row whose cells are
    // the same bytes as the same row of the last read gives the same values, shared.
    QList<QVariantList> rows;
    QByteArray rowBytes;
    QList<qsizetype> rowStart;
    qsizetype keptCost() const { return rowBytes.size() + rows.size() * (columns.size() * qsizetype(sizeof(QVariant)) + 64); }
};
// The fields of a result as the schema gives them, kept per thread by the positional text
// (the same provider texts come back on every call) and checked against the statement's
// column names before use.
QHash<QString, Shape>& keptShapes() {
    thread_local QHash<QString, Shape> shapes;
    return shapes;
}
constexpr qsizetype kKeptShapes = 128;
// What the kept rows of all the texts may hold per thread, and of one text.
constexpr qsizetype kKeptRowsBudget = 8 << 20;
constexpr qsizetype kKeptRowsOfOne = 4096;
qsizetype& keptRowsCost() {
    thread_local qsizetype cost = 0;
    return cost;
}

// Appends the storage class and bytes of every cell of the statement's current row. Each
// cell is read in its own storage class, so nothing is converted.
void appendRowBytes(QByteArray& out, sqlite3_stmt* st, int n, int* types) {
    qsizetype at = out.size();
    auto put = [&](const void* data, qsizetype size) {
        if (out.size() < at + size) out.resize(std::max(at + size, 2 * out.size() + 256));
        memcpy(out.data() + at, data, size_t(size));
        at += size;
    };
    for (int i = 0; i < n; ++i) {
        const int t = sqlite3_column_type(st, i);
        types[i] = t;
        const char type = char(t);
        put(&type, 1);
        switch (t) {
        case SQLITE_NULL: break;
        case SQLITE_INTEGER: {
            const sqlite3_int64 v = sqlite3_column_int64(st, i);
            put(&v, sizeof v);
            break;
        }
        case SQLITE_FLOAT: {
            const double v = sqlite3_column_double(st, i);
            put(&v, sizeof v);
            break;
        }
        default: {
            const void* b = t == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(st, i)) : sqlite3_column_blob(st, i);
            const int len = sqlite3_column_bytes(st, i);
            put(&len, sizeof len);
            if (len > 0) put(b, len);
        }
        }
    }
    out.resize(at); // keeps its room for the next row
}

bool sameColumns(const Shape& s, sqlite3_stmt* st, int n) {
    if (s.columns.size() != n) return false;
    for (int i = 0; i < n; ++i)
        if (qstrcmp(s.columns[i].constData(), sqlite3_column_name(st, i)) != 0) return false;
    return true;
}

} // namespace

PacketReader::PacketReader(Database& db, QString preferredTable, QStringList keyFields)
    : m_db(db), m_table(std::move(preferredTable)), m_key(std::move(keyFields)) {}

FieldDef PacketReader::fieldFor(const QString& nameIn, bool& known) const {
    const QString name = nameIn.toUpper();
    FieldDef f;
    const TableDef* preferred = Schema::instance().table(m_table);
    if (const ColumnDef* c = preferred ? preferred->column(name) : nullptr) {
        f = Schema::fieldDef(*c);
        known = true;
    } else if (const ColumnDef* any = Schema::instance().column(name)) {
        // A column of a joined table: its type and size, but not another table's rules.
        f = Schema::fieldDef(*any);
        f.required = false;
        known = true;
    } else {
        f.name = name;
        f.type = FieldType::Unknown;
        known = false;
    }
    f.inKey = m_key.contains(name, Qt::CaseInsensitive);
    return f;
}

DataPacket PacketReader::read(const QString& sql, const Params& params) {
    if (m_db.backend() == Backend::SQLite && sqliteHandle(m_db.db())) return readSqlite(sql, params);
    if (m_client) return readClientPg(sql, params);
    return readQt(sql, params);
}

DataPacket PacketReader::readClientPg(const QString& sql, const Params& params) {
    const ParsedSql p = parseSqlKept(sql);
    const ClientConnection::Rows r = m_db.clientQuery(p, m_db.namedValues(p, params));
    DataPacket packet;
    const int n = int(r.names.size());
    QList<bool> known(n);
    for (int i = 0; i < n; ++i) {
        bool k = false;
        packet.fields << fieldFor(r.names[i], k);
        known[i] = k;
    }
    packet.rows.reserve(r.rows.size());
    for (const QVariantList& in : r.rows) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i) {
            const QVariant& v = in[i];
            if (known[i]) {
                row << Database::toClient(v, packet.fields[i].type);
            } else {
                if (packet.fields[i].type == FieldType::Unknown && !v.isNull()) packet.fields[i].type = inferType(v);
                row << v;
            }
        }
        packet.rows << row;
    }
    for (FieldDef& f : packet.fields)
        if (f.type == FieldType::Unknown) f.type = FieldType::String;
    return packet;
}

DataPacket PacketReader::readQt(const QString& sql, const Params& params) {
    DataPacket packet;
    QSqlQuery& q = m_db.keptQuery(sql, params);
    struct Finish {
        QSqlQuery& q;
        ~Finish() { q.finish(); }
    } finish{q};
    m_db.exec(q);
    const QSqlRecord rec = q.record();
    const int n = rec.count();
    QList<bool> known(n);
    for (int i = 0; i < n; ++i) {
        bool k = false;
        packet.fields << fieldFor(rec.fieldName(i), k);
        known[i] = k;
    }
    while (q.next()) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i) {
            const QVariant v = q.value(i);
            if (known[i]) {
                row << Database::toClient(v, packet.fields[i].type);
            } else {
                if (packet.fields[i].type == FieldType::Unknown && !v.isNull()) packet.fields[i].type = inferType(v);
                row << (v.isNull() ? QVariant() : v);
            }
        }
        packet.rows << row;
    }
    for (FieldDef& f : packet.fields)
        if (f.type == FieldType::Unknown) f.type = FieldType::String;
    return packet;
}

DataPacket PacketReader::readSqlite(const QString& sql, const Params& params) {
    sqlite3* h = sqliteHandle(m_db.db());
    const ParsedSql parsed = parseSqlKept(sql);
    Statement st{m_db, parsed.positional, m_client};
    std::optional<SqliteClientScope> scope;
    if (m_client) {
        scope.emplace(m_db, ClientSqlKind::Query);
        st.stmt = m_db.takeClientStatement(parsed.positional, *scope);
    } else {
        st.stmt = m_db.takeStatement(parsed.positional);
    }
    int rc = SQLITE_OK;
    for (int i = 0; i < parsed.names.size(); ++i) {
        const Param* p = params.find(parsed.names[i]);
        const QVariant v = p ? m_db.toDatabase(p->value, p->type) : QVariant();
        const int idx = i + 1;
        if (!v.isValid() || v.isNull()) {
            rc = sqlite3_bind_null(st.stmt, idx);
        } else {
            switch (v.metaType().id()) {
            case QMetaType::Int:
            case QMetaType::Short:
            case QMetaType::UShort:
            case QMetaType::Bool: rc = sqlite3_bind_int(st.stmt, idx, v.toInt()); break;
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
            case QMetaType::Long: rc = sqlite3_bind_int64(st.stmt, idx, v.toLongLong()); break;
            case QMetaType::Double:
            case QMetaType::Float: rc = sqlite3_bind_double(st.stmt, idx, v.toDouble()); break;
            case QMetaType::QByteArray: {
                const QByteArray b = v.toByteArray();
                rc = sqlite3_bind_blob(st.stmt, idx, b.constData(), int(b.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray s = v.toString().toUtf8();
                rc = sqlite3_bind_text(st.stmt, idx, s.constData(), int(s.size()), SQLITE_TRANSIENT);
            }
            }
        }
        if (rc != SQLITE_OK) throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(h)));
    }

    DataPacket packet;
    const int n = sqlite3_column_count(st.stmt);
    QList<bool> known;
    Shape* shape = nullptr;
    {
        QHash<QString, Shape>& shapes = keptShapes();
        auto it = shapes.find(parsed.positional);
        if (it == shapes.end() || it->table != m_table || it->key != m_key || !sameColumns(*it, st.stmt, n)) {
            Shape s{m_table, m_key, {}, {}, QList<bool>(n), 0, QList<QByteArray>(n), QList<QVariant>(n), {}, {}, {}};
            for (int i = 0; i < n; ++i) {
                s.columns << QByteArray(sqlite3_column_name(st.stmt, i));
                bool k = false;
                s.fields << fieldFor(QString::fromUtf8(s.columns.last()), k);
                s.known[i] = k;
            }
            if (it == shapes.end() && shapes.size() >= kKeptShapes) {
                shapes.clear();
                keptRowsCost() = 0;
            }
            if (it != shapes.end()) keptRowsCost() -= it->keptCost();
            it = shapes.insert(parsed.positional, std::move(s));
        }
        packet.fields = it->fields;
        known = it->known;
        shape = &*it;
    }
    packet.rows.reserve(std::min<qsizetype>(shape->lastRows, 1 << 16));
    // Texts repeat from row to row (types, flags, users, audit times): a text the same as the
    // column's previous one gives the same value, without converting it again.
    QList<QByteArray>& lastText = shape->lastText;
    QList<QVariant>& lastValue = shape->lastValue;
    // A column whose text has changed on every one of the last rows (names, values) is not
    // compared or remembered for the rest of the read: its texts are converted straight away.
    constexpr int kChangedRows = 4;
    QList<int> changedRows(n, 0);
    auto repeated = [&](int i, const char* s, int len) {
        if (changedRows[i] >= kChangedRows) return false;
        const bool same = lastValue[i].isValid() && lastText[i].size() == len &&
                          memcmp(lastText[i].constData(), s, size_t(len)) == 0;
        changedRows[i] = same ? 0 : changedRows[i] + 1;
        return same;
    };
    auto remember = [&](int i, const char* s, int len, const QVariant& v) {
        if (changedRows[i] >= kChangedRows) return;
        lastText[i].resize(len); // keeps its room: no allocation once the column's texts fit
        memcpy(lastText[i].data(), s, size_t(len));
        lastValue[i] = v;
    };
    // Rows are taken from the last read only when no column's type depends on the values read.
    const bool reuse = std::all_of(known.begin(), known.end(), [](bool k) { return k; });
    QByteArray bytes;
    QList<qsizetype> starts;
    if (reuse) {
        bytes.reserve(shape->rowBytes.size() + 256);
        starts.reserve(shape->rowStart.size());
    }
    QList<int> types(n);
    const QByteArray& lastBytes = shape->rowBytes;
    const QList<qsizetype>& lastStarts = shape->rowStart;
    while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        const qsizetype r = packet.rows.size();
        if (reuse && r < kKeptRowsOfOne) {
            const qsizetype from = bytes.size();
            starts.append(from);
            appendRowBytes(bytes, st.stmt, n, types.data());
            const qsizetype size = bytes.size() - from;
            if (r < shape->rows.size() && r < lastStarts.size()) {
                const qsizetype lastFrom = lastStarts[r];
                const qsizetype lastSize = (r + 1 < lastStarts.size() ? lastStarts[r + 1] : lastBytes.size()) - lastFrom;
                if (lastSize == size && memcmp(lastBytes.constData() + lastFrom, bytes.constData() + from, size_t(size)) == 0) {
                    packet.rows.append(shape->rows[r]);
                    continue;
                }
            }
        }
        // Every cell starts null and is set in place: no growth checks, no moves.
        QVariantList row(n);
        QVariant* cell = row.data();
        for (int i = 0; i < n; ++i) {
            const int t = reuse && r < kKeptRowsOfOne ? types[i] : sqlite3_column_type(st.stmt, i);
            if (t == SQLITE_NULL) continue;
            FieldType type = packet.fields[i].type;
            if (!known[i] && type == FieldType::Unknown) {
                type = t == SQLITE_INTEGER ? FieldType::LargeInt
                       : t == SQLITE_FLOAT ? FieldType::Float
                       : t == SQLITE_BLOB  ? FieldType::Blob
                                           : FieldType::String;
                packet.fields[i].type = type;
            }
            switch (type) {
            case FieldType::SmallInt:
            case FieldType::Integer: cell[i] = QVariant(sqlite3_column_int(st.stmt, i)); break;
            case FieldType::LargeInt: cell[i] = QVariant(qlonglong(sqlite3_column_int64(st.stmt, i))); break;
            case FieldType::Float: cell[i] = QVariant(sqlite3_column_double(st.stmt, i)); break;
            case FieldType::Boolean: cell[i] = QVariant(sqlite3_column_int(st.stmt, i) != 0); break;
            case FieldType::Blob: {
                const void* b = sqlite3_column_blob(st.stmt, i);
                cell[i] = QVariant(QByteArray(static_cast<const char*>(b), sqlite3_column_bytes(st.stmt, i)));
                break;
            }
            case FieldType::Date:
            case FieldType::DateTime: {
                const char* s = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, i));
                const int len = sqlite3_column_bytes(st.stmt, i);
                if (t == SQLITE_TEXT && repeated(i, s, len)) {
                    cell[i] = lastValue[i];
                    break;
                }
                QVariant v = Database::toClient(QVariant(QString::fromUtf8(s, len)), type);
                if (t == SQLITE_TEXT) remember(i, s, len, v);
                else lastValue[i] = QVariant();
                cell[i] = std::move(v);
                break;
            }
            default: {
                // A number or blob stored in a text column reads as its text; only stored texts
                // are remembered, so that the same bytes of another storage class convert anew.
                const char* s = reinterpret_cast<const char*>(sqlite3_column_text(st.stmt, i));
                const int len = sqlite3_column_bytes(st.stmt, i);
                if (t == SQLITE_TEXT && repeated(i, s, len)) {
                    cell[i] = lastValue[i];
                    break;
                }
                QVariant v(QString::fromUtf8(s, len));
                if (t == SQLITE_TEXT) remember(i, s, len, v);
                else lastValue[i] = QVariant();
                cell[i] = std::move(v);
            }
            }
        }
        packet.rows.append(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        if (scope) scope->fail(rc);
        throw DatabaseError(QString::fromUtf8(sqlite3_errmsg(h)));
    }
    for (FieldDef& f : packet.fields)
        if (f.type == FieldType::Unknown) f.type = FieldType::String;
    shape->lastRows = packet.rows.size();
    // Kept for the next read of the same text, within what a thread may keep.
    qsizetype& cost = keptRowsCost();
    cost -= shape->keptCost();
    shape->rows.clear();
    shape->rowBytes.clear();
    shape->rowStart.clear();
    if (reuse) { // the first rows of a longer read
        shape->rows = starts.size() == packet.rows.size() ? packet.rows : packet.rows.first(starts.size());
        shape->rowBytes = std::move(bytes);
        shape->rowStart = std::move(starts);
        if (cost + shape->keptCost() > kKeptRowsBudget) {
            shape->rows.clear();
            shape->rowBytes.clear();
            shape->rowStart.clear();
        }
    }
    cost += shape->keptCost();
    return packet;
}

} // namespace kv::server
