/*
 * Turns the values, field definitions, parameters, row changes and results of the kv types into
 * protobuf messages and back. The toWire overloads fill a message the caller owns. The fromWire
 * overloads build a new value and check what arrived, throwing kv::Error when a count, range or
 * type does not fit. Large content is split by batchChunks and packetChunks and put together again
 * by appendBatchChunk and appendChunk, which need the chunks in the order they were made, because
 * later ones lean on the fields or the last step of earlier ones. Packet rows travel column by
 * column, packed when the cells of a column agree in type, cell by cell otherwise.
 */
#include "appserver/network/ValueCodec.h"

#include "platform/text/Error.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <limits>

namespace kv::net {

namespace {

// Reports bad input found while decoding. Being [[noreturn]], it can end a switch or a function
// that returns a value without a return after it.
[[noreturn]] void malformed(const QString& what) {
    throw Error(QStringLiteral("Mensaje mal formado: %1").arg(what));
}

// Takes the length from the std::string instead of looking for a terminator, so text with embedded
// zero characters keeps its full length.
QString str(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string utf8(const QString& s) { return s.toStdString(); }

struct TypeMap {
    int metaType;
    pb::ValueType wire;
};
// Read in both directions: by meta type when encoding and by wire type when decoding, for typed
// nulls and for packed columns. Values that are not null go through the switches of toWire and
// fromWire instead, so a new type needs a row here, a case in both switches, and, to be packed,
// one in packable, encodeColumn and decodeColumn.
constexpr TypeMap kTypes[] = {
    {QMetaType::Bool, pb::VALUE_TYPE_BOOL},           {QMetaType::Int, pb::VALUE_TYPE_INT32},
    {QMetaType::UInt, pb::VALUE_TYPE_UINT32},         {QMetaType::LongLong, pb::VALUE_TYPE_INT64},
    {QMetaType::ULongLong, pb::VALUE_TYPE_UINT64},    {QMetaType::Double, pb::VALUE_TYPE_DOUBLE},
    {QMetaType::QString, pb::VALUE_TYPE_STRING},      {QMetaType::QByteArray, pb::VALUE_TYPE_BYTES},
    {QMetaType::QDate, pb::VALUE_TYPE_DATE},          {QMetaType::QTime, pb::VALUE_TYPE_TIME},
    {QMetaType::QDateTime, pb::VALUE_TYPE_DATE_TIME}, {QMetaType::QVariantList, pb::VALUE_TYPE_LIST},
    {QMetaType::QVariantMap, pb::VALUE_TYPE_MAP},     {QMetaType::QStringList, pb::VALUE_TYPE_STRING_LIST},
};

// The sending side's counterpart of malformed: a variant whose type has no wire form stops the
// whole message instead of being dropped or turned into text.
[[noreturn]] void unsupported(const QVariant& v) {
    throw Error(QStringLiteral("Tipo de valor no admitido por el servidor de red: %1")
                    .arg(QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "?")));
}

// Sends the wall clock reading plus the kind of clock, not an instant. For an invalid date-time
// only the valid flag is written, and the decoder then ignores the rest.
void dateTimeToWire(const QDateTime& dt, pb::DateTime* out) {
    out->set_valid(dt.isValid());
    if (!dt.isValid()) return;
    QDateTime wall = dt;
    switch (dt.timeSpec()) {
    case Qt::LocalTime: out->set_spec(pb::DateTime::LOCAL); break;
    case Qt::UTC: out->set_spec(pb::DateTime::UTC); break;
    // A named zone is reduced to its offset at that moment, so the zone's name does not survive
    // the trip: 12:00 in a zone two hours ahead of UTC goes as OFFSET, 7200 seconds, 43200000 ms,
    // and comes back as Qt::OffsetFromUTC.
    case Qt::OffsetFromUTC:
    case Qt::TimeZone:
        out->set_spec(pb::DateTime::OFFSET);
        out->set_offset_seconds(dt.offsetFromUtc());
        break;
    }
    out->set_julian_day(wall.date().toJulianDay());
    out->set_msecs_of_day(wall.time().msecsSinceStartOfDay());
}

QDateTime dateTimeFromWire(const pb::DateTime& d) {
    if (!d.valid()) return QDateTime();
    const QDate date = QDate::fromJulianDay(d.julian_day());
    // 86400000 is the number of milliseconds in a day, so the last accepted value is 86399999.
    if (!date.isValid() || d.msecs_of_day() < 0 || d.msecs_of_day() >= 86400000) malformed(QStringLiteral("fecha y hora inválida"));
    const QTime time = QTime::fromMSecsSinceStartOfDay(d.msecs_of_day());
    switch (d.spec()) {
    case pb::DateTime::LOCAL: return QDateTime(date, time);
    case pb::DateTime::UTC: return QDateTime(date, time, Qt::UTC);
    case pb::DateTime::OFFSET:
        if (d.offset_seconds() < -14 * 3600 || d.offset_seconds() > 14 * 3600) malformed(QStringLiteral("desfase horario inválido"));
        return QDateTime(date, time, Qt::OffsetFromUTC, d.offset_seconds());
    default: malformed(QStringLiteral("clase de fecha y hora desconocida"));
    }
}

} // namespace

// Tells three cases apart: an invalid variant (a null of type NONE), a null that has a type, and a
// value. The validity test must come first, since isNull() is also true for an invalid variant,
// which has no type to look up.
void toWire(const QVariant& v, pb::Value* out) {
    if (!v.isValid()) {
        out->mutable_null()->set_type(pb::VALUE_TYPE_NONE);
        return;
    }
    const int type = v.metaType().id();
    // The type of a null is sent along, so the other side gets, say, a null Int and not merely an
    // empty variant. A null of a type outside kTypes throws just as a value would.
    if (v.isNull()) {
        for (const TypeMap& t : kTypes)
            if (t.metaType == type) {
                out->mutable_null()->set_type(t.wire);
                return;
            }
        unsupported(v);
    }
    switch (type) {
    case QMetaType::Bool: out->set_bool_value(v.toBool()); return;
    case QMetaType::Int: out->set_int32_value(v.toInt()); return;
    case QMetaType::UInt: out->set_uint32_value(v.toUInt()); return;
    case QMetaType::LongLong: out->set_int64_value(v.toLongLong()); return;
    case QMetaType::ULongLong: out->set_uint64_value(v.toULongLong()); return;
    case QMetaType::Double: out->set_double_value(v.toDouble()); return;
    case QMetaType::QString: out->set_string_value(utf8(v.toString())); return;
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        out->set_bytes_value(b.constData(), size_t(b.size()));
        return;
    }
    // A variant can be non-null and still hold an invalid date. That state gets the smallest
    // 64-bit number as its mark, because zero and negative Julian days are real dates. A time can
    // use -1, since milliseconds of the day start at 0.
    case QMetaType::QDate: {
        const QDate d = v.toDate();
        out->set_date(d.isValid() ? d.toJulianDay() : std::numeric_limits<qint64>::min());
        return;
    }
    case QMetaType::QTime: {
        const QTime t = v.toTime();
        out->set_time(t.isValid() ? t.msecsSinceStartOfDay() : -1);
        return;
    }
    case QMetaType::QDateTime: dateTimeToWire(v.toDateTime(), out->mutable_date_time()); return;
    case QMetaType::QVariantList: toWire(v.toList(), out->mutable_list()); return;
    case QMetaType::QVariantMap: {
        const QVariantMap m = v.toMap();
        pb::ValueMap* map = out->mutable_map();
        // Keys and values go in two parallel lists, joined by position. Values recurse through
        // toWire, so maps and lists may nest.
        for (auto it = m.cbegin(); it != m.cend(); ++it) {
            map->add_keys(utf8(it.key()));
            toWire(it.value(), map->add_values());
        }
        return;
    }
    case QMetaType::QStringList: {
        pb::StringList* list = out->mutable_string_list();
        for (const QString& s : v.toStringList()) list->add_items(utf8(s));
        return;
    }
    default: unsupported(v);
    }
}

// The inverse of toWire for one value, restoring the same meta type as well as the content. A
// message with no kind set is an error, not a null: nulls are sent explicitly.
QVariant fromWire(const pb::Value& v) {
    switch (v.kind_case()) {
    case pb::Value::kNull: {
        const pb::ValueType t = v.null().type();
        if (t == pb::VALUE_TYPE_NONE) return QVariant();
        // A QVariant made from a QMetaType alone is null but typed, which is what the null branch
        // of toWire started from.
        for (const TypeMap& m : kTypes)
            if (m.wire == t) return QVariant(QMetaType(m.metaType));
        malformed(QStringLiteral("tipo de valor nulo desconocido (%1)").arg(int(t)));
    }
    case pb::Value::kBoolValue: return v.bool_value();
    case pb::Value::kInt32Value: return v.int32_value();
    case pb::Value::kUint32Value: return v.uint32_value();
    // The cast fixes the meta type to LongLong. On platforms where int64_t is long, the plain
    // value would not match that entry of kTypes.
    case pb::Value::kInt64Value: return qlonglong(v.int64_value());
    case pb::Value::kUint64Value: return qulonglong(v.uint64_value());
    case pb::Value::kDoubleValue: return v.double_value();
    case pb::Value::kStringValue: return str(v.string_value());
    case pb::Value::kBytesValue: return QByteArray(v.bytes_value().data(), qsizetype(v.bytes_value().size()));
    case pb::Value::kDate: {
        if (v.date() == std::numeric_limits<qint64>::min()) return QDate();
        const QDate d = QDate::fromJulianDay(v.date());
        if (!d.isValid()) malformed(QStringLiteral("fecha inválida"));
        return d;
    }
    case pb::Value::kTime: {
        // The mark for an invalid time must be tested before the range check, which would reject
        // it as negative.
        if (v.time() == -1) return QTime();
        if (v.time() < 0 || v.time() >= 86400000) malformed(QStringLiteral("hora inválida"));
        return QTime::fromMSecsSinceStartOfDay(v.time());
    }
    case pb::Value::kDateTime: return dateTimeFromWire(v.date_time());
    case pb::Value::kList: return fromWire(v.list());
    case pb::Value::kMap: {
        const pb::ValueMap& m = v.map();
        // The loop below uses one index for both lists, so unequal lengths must stop here. If a
        // key is repeated, the last value replaces the earlier ones.
        if (m.keys_size() != m.values_size()) malformed(QStringLiteral("mapa con claves y valores desiguales"));
        QVariantMap map;
        for (int i = 0; i < m.keys_size(); ++i) map.insert(str(m.keys(i)), fromWire(m.values(i)));
        return map;
    }
    case pb::Value::kStringList: {
        QStringList list;
        list.reserve(v.string_list().items_size());
        for (const std::string& s : v.string_list().items()) list << str(s);
        return list;
    }
    case pb::Value::KIND_NOT_SET: break;
    }
    malformed(QStringLiteral("valor sin tipo"));
}

void toWire(const QVariantList& list, pb::ValueList* out) {
    out->mutable_items()->Reserve(int(list.size()));
    for (const QVariant& v : list) toWire(v, out->add_items());
}

QVariantList fromWire(const pb::ValueList& list) { return rowFromWire(list.items()); }

QVariantList rowFromWire(const google::protobuf::RepeatedPtrField<pb::Value>& values) {
    QVariantList out;
    out.reserve(values.size());
    for (const pb::Value& v : values) out.append(fromWire(v));
    return out;
}

// The type and the kind travel as the plain numbers of their enums, so client and server must
// number the enumerators alike.
void toWire(const FieldDef& f, pb::FieldDef* out) {
    out->set_name(utf8(f.name));
    out->set_type(int(f.type));
    out->set_size(f.size);
    out->set_required(f.required);
    out->set_read_only(f.readOnly);
    out->set_in_key(f.inKey);
    out->set_kind(int(f.kind));
}

FieldDef fromWire(const pb::FieldDef& f) {
    // The range check takes Unknown and Blob as the first and last enumerators, and Data and
    // Aggregate likewise for the kind. An enumerator added outside those ends would be refused
    // here, and for parameters in the overload for Params.
    if (f.type() < int(FieldType::Unknown) || f.type() > int(FieldType::Blob))
        malformed(QStringLiteral("tipo de campo desconocido (%1)").arg(f.type()));
    if (f.kind() < int(FieldKind::Data) || f.kind() > int(FieldKind::Aggregate))
        malformed(QStringLiteral("clase de campo desconocida (%1)").arg(f.kind()));
    FieldDef d;
    d.name = str(f.name());
    d.type = FieldType(f.type());
    d.size = f.size();
    d.required = f.required();
    d.readOnly = f.read_only();
    d.inKey = f.in_key();
    d.kind = FieldKind(f.kind());
    return d;
}

void toWire(const Params& params, google::protobuf::RepeatedPtrField<pb::Param>* out) {
    for (const Param& p : params.items()) {
        pb::Param* w = out->Add();
        w->set_name(utf8(p.name));
        w->set_type(int(p.type));
        toWire(p.value, w->mutable_value());
    }
}

Params fromWire(const google::protobuf::RepeatedPtrField<pb::Param>& params) {
    Params out;
    for (const pb::Param& p : params) {
        if (p.type() < int(FieldType::Unknown) || p.type() > int(FieldType::Blob))
            malformed(QStringLiteral("tipo de parámetro desconocido (%1)").arg(p.type()));
        // A parameter that arrives without a value message becomes an invalid QVariant, the same
        // as one sent with an explicit null of type NONE.
        out.add(str(p.name()), FieldType(p.type()), p.has_value() ? fromWire(p.value()) : QVariant());
    }
    return out;
}

void toWire(const DeltaRow& row, pb::DeltaRow* out) {
    out->set_kind(int(row.kind));
    for (const QVariant& v : row.oldValues) toWire(v, out->add_old_values());
    for (const QVariant& v : row.newValues) toWire(v, out->add_new_values());
    for (bool c : row.changed) out->add_changed(c);
}

// fieldCount is the number of fields of the delta the row belongs to, so the caller must have
// decoded those fields first.
DeltaRow fromWire(const pb::DeltaRow& row, qsizetype fieldCount) {
    if (row.kind() < int(UpdateKind::Modify) || row.kind() > int(UpdateKind::Delete))
        malformed(QStringLiteral("clase de cambio desconocida (%1)").arg(row.kind()));
    DeltaRow d;
    d.kind = UpdateKind(row.kind());
    d.oldValues = rowFromWire(row.old_values());
    d.newValues = rowFromWire(row.new_values());
    for (bool c : row.changed()) d.changed.append(c);
    // Each of the three lists may be left out as a whole or must cover all the fields: with 5
    // fields, 0 or 5 entries pass and 4 throw. Code that reads the row by field index can rely on
    // a list that is not empty.
    auto width = [&](qsizetype n) { return n == 0 || n == fieldCount; };
    if (!width(d.oldValues.size()) || !width(d.newValues.size()) || !width(d.changed.size()))
        malformed(QStringLiteral("fila de cambios con %1 campos donde se esperaban %2")
                      .arg(std::max({d.oldValues.size(), d.newValues.size(), d.changed.size()}))
                      .arg(fieldCount));
    return d;
}

void toWire(const ApplyResult& r, pb::ApplyResult* out) {
    out->set_committed(r.committed);
    for (const ApplyError& e : r.errors) {
        pb::ApplyError* w = out->add_errors();
        w->set_row(e.row);
        w->set_message(utf8(e.message));
        for (const QVariant& v : e.serverRow) toWire(v, w->add_server_row());
    }
}

ApplyResult fromWire(const pb::ApplyResult& r) {
    ApplyResult out;
    out.committed = r.committed();
    for (const pb::ApplyError& e : r.errors()) out.errors.append({e.row(), str(e.message()), rowFromWire(e.server_row())});
    return out;
}

// Packs steps into chunks in order, opening a new one when the next piece would pass
// maxChunkBytes. There is at least one chunk even for no steps, and only the first carries the
// request id. The limit is a target, not a guarantee: a single piece larger than it still goes
// out, in a chunk that was empty until then.
std::vector<pb::BatchChunk> batchChunks(const QList<WriteStep>& steps, const std::string& requestId,
                                        size_t maxChunkBytes) {
    std::vector<pb::BatchChunk> chunks(1);
    chunks.front().set_request_id(requestId);
    size_t bytes = 0;
    // Must be called before a piece is added, and bytes raised after. With a limit of 100 and
    // pieces of 60, 30 and 20, the first two share a chunk (90) and the third, which would make
    // 110, opens the next. The bytes > 0 test keeps an oversized piece from leaving an empty chunk
    // behind it.
    auto roomFor = [&](size_t size) {
        if (bytes > 0 && bytes + size > maxChunkBytes) {
            chunks.emplace_back();
            bytes = 0;
            return false; // a new chunk
        }
        return true;
    };
    for (const WriteStep& step : steps) {
        pb::BatchStep w;
        w.set_only_after_success(step.onlyAfterSuccess);
        if (step.kind == WriteStep::Kind::Statement) {
            toWire(step.statement, w.mutable_statement());
            // The 8 extra bytes allow for the tag and length that protobuf writes in front of a
            // nested message.
            const size_t size = w.ByteSizeLong() + 8;
            roomFor(size);
            *chunks.back().add_steps() = std::move(w);
            bytes += size;
            continue;
        }
        pb::ApplyChunk* head = w.mutable_apply();
        head->set_provider(step.provider.toStdString());
        head->set_command_text(step.commandText.toStdString());
        toWire(step.params, head->mutable_params());
        head->set_max_errors(step.maxErrors);
        for (const FieldDef& f : step.delta.fields) toWire(f, head->add_fields());
        // Measured before any rows are added, so it covers the provider, command, parameters and
        // fields. These stay together in one chunk, and the receiver knows the fields before it
        // meets a row.
        const size_t headSize = w.ByteSizeLong() + 8;
        roomFor(headSize);
        pb::BatchStep* placed = chunks.back().add_steps();
        *placed = std::move(w);
        bytes += headSize;
        // Rows go with their head while the chunk has room, then in later chunks' more_rows.
        for (const DeltaRow& row : step.delta.rows) {
            pb::DeltaRow r;
            toWire(row, &r);
            const size_t size = r.ByteSizeLong() + 8;
            // Once a new chunk opens, placed stays null for the rest of this step. Going back to
            // it would add rows to a chunk already counted as full and break the row order. The
            // next step starts with a fresh pointer.
            if (!roomFor(size)) placed = nullptr;
            if (placed) *placed->mutable_apply()->add_rows() = std::move(r);
            else *chunks.back().add_more_rows() = std::move(r);
            bytes += size;
        }
    }
    return chunks;
}

// Call it with the same list for each chunk of a batch. It does not read the request id. If it
// throws, whatever was decoded before the bad part remains in steps.
void appendBatchChunk(const pb::BatchChunk& chunk, QList<WriteStep>& steps) {
    auto addRows = [&](WriteStep& step, const google::protobuf::RepeatedPtrField<pb::DeltaRow>& rows) {
        for (const pb::DeltaRow& r : rows) step.delta.rows.append(fromWire(r, step.delta.fields.size()));
    };
    // These rows continue the last step of the chunks before, so they must be added before this
    // chunk's own steps are appended. For example, an apply with 10 rows of which 6 fitted gets
    // the other 4 here, and only then does the next step follow.
    if (chunk.more_rows_size() > 0) {
        if (steps.isEmpty() || steps.last().kind != WriteStep::Kind::Apply)
            malformed(QStringLiteral("filas de cambios sin un paso que aplicar"));
        addRows(steps.last(), chunk.more_rows());
    }
    for (const pb::BatchStep& w : chunk.steps()) {
        WriteStep step;
        step.onlyAfterSuccess = w.only_after_success();
        if (w.has_statement()) {
            step.kind = WriteStep::Kind::Statement;
            step.statement = fromWire(w.statement());
        } else if (w.has_apply()) {
            const pb::ApplyChunk& a = w.apply();
            step.kind = WriteStep::Kind::Apply;
            step.provider = str(a.provider());
            step.commandText = str(a.command_text());
            step.params = fromWire(a.params());
            step.maxErrors = a.max_errors();
            // The fields have to be in place before addRows, which checks the width of each row
            // against their number.
            for (const pb::FieldDef& f : a.fields()) step.delta.fields.append(fromWire(f));
            addRows(step, a.rows());
        } else {
            malformed(QStringLiteral("paso de lote sin cambios ni sentencia"));
        }
        steps.append(std::move(step));
    }
}

// Results carry no index of their step; their order is the only link. The apply part is written
// for each result, whatever kind of step it came from.
void toWire(const QList<WriteStepResult>& results, pb::BatchReply* out) {
    for (const WriteStepResult& r : results) {
        pb::BatchStepResult* w = out->add_results();
        toWire(r.apply, w->mutable_apply());
        w->set_code(r.code);
        w->set_message(utf8(r.message));
        w->set_error(utf8(r.error));
        w->set_database_error(r.databaseError);
        w->set_skipped(r.skipped);
    }
}

QList<WriteStepResult> fromWire(const pb::BatchReply& reply) {
    QList<WriteStepResult> out;
    out.reserve(reply.results_size());
    for (const pb::BatchStepResult& w : reply.results()) {
        WriteStepResult r;
        r.apply = fromWire(w.apply());
        r.code = w.code();
        r.message = str(w.message());
        r.error = str(w.error());
        r.databaseError = w.database_error();
        r.skipped = w.skipped();
        out.append(std::move(r));
    }
    return out;
}

namespace {

// Gives -1 for a type outside kTypes, which encodeColumn tests for; metaTypeOf does the same in
// the other direction for decodeColumn.
pb::ValueType wireType(int metaType) {
    for (const TypeMap& t : kTypes)
        if (t.metaType == metaType) return t.wire;
    return pb::ValueType(-1);
}

int metaTypeOf(pb::ValueType wire) {
    for (const TypeMap& t : kTypes)
        if (t.wire == wire) return t.metaType;
    return -1;
}

// Tells which types fit the flat arrays of a column. Lists, maps and string lists are in kTypes
// but not here, so a column holding one is sent cell by cell.
bool packable(int metaType) {
    switch (metaType) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::QString: case QMetaType::QByteArray:
    case QMetaType::QDate: case QMetaType::QTime: case QMetaType::QDateTime:
        return true;
    default:
        return false;
    }
}

// A row shorter than the field list reads as invalid variants at its end, so it arrives at full
// width on the other side. The static variant lets the function return a reference in that case
// too.
const QVariant& cell(const QVariantList& row, int field) {
    static const QVariant none;
    return field < row.size() ? row[field] : none;
}

// An upper bound of the bytes a value takes in a column.
qsizetype sizeBound(const QVariant& v) {
    switch (v.metaType().id()) {
    // One UTF-16 unit takes at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so
    // the bound needs no conversion: 10 characters count as 38 bytes.
    case QMetaType::QString: return static_cast<const QString*>(v.constData())->size() * 3 + 8;
    case QMetaType::QByteArray: return static_cast<const QByteArray*>(v.constData())->size() + 8;
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QStringList: {
        pb::Value w;
        toWire(v, &w);
        return qsizetype(w.ByteSizeLong()) + 8;
    }
    default: return 24;
    }
}

// Encodes the cells of one field for rows from (included) to to (excluded). A first pass decides
// whether the column can be packed: one value type, one kind of null. If so, the values go to flat
// arrays without gaps and the nulls to a list of flags: 7, null, 9 becomes ints 7 and 9 with flags
// 0, 1, 0.
void encodeColumn(const QList<QVariantList>& rows, qsizetype from, qsizetype to, int field, pb::Column* c) {
    // -1 means no value seen yet and -2 no null seen yet. The null case needs a mark of its own
    // because UnknownType is a real answer there: it stands for an invalid variant.
    int type = -1, nullType = -2;
    bool anyNull = false, packed = true;
    Qt::TimeSpec spec = Qt::LocalTime;
    int offset = 0;
    for (qsizetype r = from; r < to && packed; ++r) {
        const QVariant& v = cell(rows[r], field);
        if (!v.isValid() || v.isNull()) {
            const int nt = v.isValid() ? v.metaType().id() : QMetaType::UnknownType;
            if (nullType == -2) nullType = nt;
            else if (nt != nullType) packed = false;
            anyNull = true;
            continue;
        }
        const int t = v.metaType().id();
        if (type == -1) {
            type = t;
            packed = packable(t);
        } else if (t != type) {
            packed = false;
        }
        if (!packed) break;
        // The packed arrays have no mark for an invalid date or time, and decodeColumn would
        // refuse one. The cell form has such marks.
        if (t == QMetaType::QDate && !static_cast<const QDate*>(v.constData())->isValid()) packed = false;
        if (t == QMetaType::QTime && !static_cast<const QTime*>(v.constData())->isValid()) packed = false;
        if (t == QMetaType::QDateTime) {
            const QDateTime& dt = *static_cast<const QDateTime*>(v.constData());
            if (!dt.isValid() || dt.timeSpec() == Qt::TimeZone) packed = false;
        }
    }
    // A null type without a wire form also falls back to cells, where toWire throws the error that
    // names the type.
    if (packed && anyNull && nullType != QMetaType::UnknownType && wireType(nullType) < 0) packed = false;
    // Date-times must share one clock.
    if (packed && type == QMetaType::QDateTime) {
        bool first = true;
        for (qsizetype r = from; r < to && packed; ++r) {
            const QVariant& v = cell(rows[r], field);
            if (!v.isValid() || v.isNull()) continue;
            const QDateTime& dt = *static_cast<const QDateTime*>(v.constData());
            // The offset counts only for fixed-offset values. Local times are compared as offset
            // 0, so summer and winter dates in one column still pack. Two rows at 3600 and 7200
            // seconds do not, as the column stores one offset.
            const int off = dt.timeSpec() == Qt::OffsetFromUTC ? dt.offsetFromUtc() : 0;
            if (first) {
                spec = dt.timeSpec();
                offset = off;
                first = false;
            } else if (dt.timeSpec() != spec || off != offset) {
                packed = false;
            }
        }
    }
    if (!packed) {
        for (qsizetype r = from; r < to; ++r) toWire(cell(rows[r], field), c->add_cells());
        return;
    }
    c->set_type(type == -1 ? pb::VALUE_TYPE_NONE : wireType(type));
    // Both the absence of nulls and nulls that are invalid variants are written as NONE. The flags
    // tell the two apart.
    c->set_null_type(nullType < 0 || nullType == QMetaType::UnknownType ? pb::VALUE_TYPE_NONE : wireType(nullType));
    // The flags are left out when nothing is null, and the decoder takes an empty list to mean
    // just that.
    if (anyNull) {
        c->mutable_nulls()->Reserve(int(to - from));
        for (qsizetype r = from; r < to; ++r) {
            const QVariant& v = cell(rows[r], field);
            c->add_nulls(!v.isValid() || v.isNull());
        }
    }
    if (type == QMetaType::QDateTime) {
        c->set_spec(spec == Qt::UTC ? pb::DateTime::UTC : spec == Qt::OffsetFromUTC ? pb::DateTime::OFFSET : pb::DateTime::LOCAL);
        c->set_offset_seconds(offset);
    }
    // The casts of constData() below read the value in place, without a conversion. They are valid
    // only because the first pass proved that each non-null cell has exactly this type.
    for (qsizetype r = from; r < to; ++r) {
        const QVariant& v = cell(rows[r], field);
        if (!v.isValid() || v.isNull()) continue;
        switch (type) {
        case QMetaType::Bool: c->add_ints(v.toBool() ? 1 : 0); break;
        case QMetaType::Int: c->add_ints(*static_cast<const int*>(v.constData())); break;
        case QMetaType::UInt: c->add_ints(*static_cast<const uint*>(v.constData())); break;
        case QMetaType::LongLong: c->add_ints(*static_cast<const qlonglong*>(v.constData())); break;
        case QMetaType::ULongLong: c->add_uints(*static_cast<const qulonglong*>(v.constData())); break;
        case QMetaType::Double: c->add_doubles(*static_cast<const double*>(v.constData())); break;
        case QMetaType::QString: c->add_strings(static_cast<const QString*>(v.constData())->toStdString()); break;
        case QMetaType::QByteArray: {
            const QByteArray& b = *static_cast<const QByteArray*>(v.constData());
            c->add_blobs(b.constData(), size_t(b.size()));
            break;
        }
        case QMetaType::QDate: c->add_ints(static_cast<const QDate*>(v.constData())->toJulianDay()); break;
        case QMetaType::QTime: c->add_msecs(static_cast<const QTime*>(v.constData())->msecsSinceStartOfDay()); break;
        // A date-time fills one slot in ints and one in msecs, so the two arrays stay in step and
        // share an index.
        case QMetaType::QDateTime: {
            const QDateTime& dt = *static_cast<const QDateTime*>(v.constData());
            c->add_ints(dt.date().toJulianDay());
            c->add_msecs(dt.time().msecsSinceStartOfDay());
            break;
        }
        }
    }
}

// Writes one column into rows that must already exist, from base on, each wide enough for field.
// All counts are checked before the packed loop starts.
void decodeColumn(const pb::Column& c, int rowCount, QList<QVariantList>& rows, qsizetype base, int field) {
    // The second half of the condition catches a column with neither cells, type nor null flags
    // although rows were announced: it enters with 0 cells and fails the count check. A packed
    // column of nothing but nulls has its flags and goes on.
    if (c.cells_size() > 0 || (rowCount > 0 && c.type() == pb::VALUE_TYPE_NONE && c.nulls_size() == 0)) {
        if (c.cells_size() != rowCount)
            malformed(QStringLiteral("columna con %1 valores donde se esperaban %2").arg(c.cells_size()).arg(rowCount));
        for (int r = 0; r < rowCount; ++r) rows[base + r][field] = fromWire(c.cells(r));
        return;
    }
    if (c.nulls_size() != 0 && c.nulls_size() != rowCount)
        malformed(QStringLiteral("columna con %1 marcas de nulo donde se esperaban %2").arg(c.nulls_size()).arg(rowCount));
    int nulls = 0;
    for (bool n : c.nulls()) nulls += n ? 1 : 0;
    const int values = rowCount - nulls;
    QVariant nullValue;
    if (c.null_type() != pb::VALUE_TYPE_NONE) {
        const int mt = metaTypeOf(c.null_type());
        if (mt < 0) malformed(QStringLiteral("tipo de valor nulo desconocido (%1)").arg(int(c.null_type())));
        nullValue = QVariant(QMetaType(mt));
    }
    // A missing or unknown type is accepted only when each row is null, since then no array is
    // read.
    const int mt = c.type() == pb::VALUE_TYPE_NONE ? -1 : metaTypeOf(c.type());
    if (values > 0 && (mt < 0 || !packable(mt))) malformed(QStringLiteral("columna de tipo desconocido (%1)").arg(int(c.type())));
    // The loop below indexes the arrays without a further check, so the array for this type must
    // hold exactly the non-null values: 5 rows with 2 nulls need 3.
    auto need = [&](int have) {
        if (have != values) malformed(QStringLiteral("columna con %1 valores donde se esperaban %2").arg(have).arg(values));
    };
    switch (mt) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::QDate:
        need(c.ints_size());
        break;
    case QMetaType::ULongLong: need(c.uints_size()); break;
    case QMetaType::Double: need(c.doubles_size()); break;
    case QMetaType::QString: need(c.strings_size()); break;
    case QMetaType::QByteArray: need(c.blobs_size()); break;
    case QMetaType::QTime: need(c.msecs_size()); break;
    case QMetaType::QDateTime:
        need(c.ints_size());
        need(c.msecs_size());
        break;
    default: need(0);
    }
    Qt::TimeSpec spec = Qt::LocalTime;
    if (mt == QMetaType::QDateTime) {
        if (c.spec() == pb::DateTime::UTC) spec = Qt::UTC;
        else if (c.spec() == pb::DateTime::OFFSET) spec = Qt::OffsetFromUTC;
        else if (c.spec() != pb::DateTime::LOCAL) malformed(QStringLiteral("clase de fecha y hora desconocida"));
        if (c.offset_seconds() < -14 * 3600 || c.offset_seconds() > 14 * 3600) malformed(QStringLiteral("desfase horario inválido"));
    }
    // Counts values, not rows, and stands still on a null. With flags 0, 1, 0, row 2 reads value
    // 1.
    int i = 0;
    for (int r = 0; r < rowCount; ++r) {
        QVariant& out = rows[base + r][field];
        if (c.nulls_size() && c.nulls(r)) {
            out = nullValue;
            continue;
        }
        switch (mt) {
        case QMetaType::Bool: out = c.ints(i) != 0; break;
        case QMetaType::Int: out = int(c.ints(i)); break;
        case QMetaType::UInt: out = uint(c.ints(i)); break;
        case QMetaType::LongLong: out = qlonglong(c.ints(i)); break;
        case QMetaType::ULongLong: out = qulonglong(c.uints(i)); break;
        case QMetaType::Double: out = c.doubles(i); break;
        case QMetaType::QString: out = str(c.strings(i)); break;
        case QMetaType::QByteArray: out = QByteArray(c.blobs(i).data(), qsizetype(c.blobs(i).size())); break;
        case QMetaType::QDate: {
            const QDate d = QDate::fromJulianDay(c.ints(i));
            if (!d.isValid()) malformed(QStringLiteral("fecha inválida"));
            out = d;
            break;
        }
        case QMetaType::QTime:
            if (c.msecs(i) < 0 || c.msecs(i) >= 86400000) malformed(QStringLiteral("hora inválida"));
            out = QTime::fromMSecsSinceStartOfDay(c.msecs(i));
            break;
        case QMetaType::QDateTime: {
            const QDate d = QDate::fromJulianDay(c.ints(i));
            if (!d.isValid() || c.msecs(i) < 0 || c.msecs(i) >= 86400000) malformed(QStringLiteral("fecha y hora inválida"));
            const QTime t = QTime::fromMSecsSinceStartOfDay(c.msecs(i));
            // The local case uses the constructor without a spec. The offset is passed only for
            // OffsetFromUTC; for UTC it is 0 whatever the column says.
            out = spec == Qt::LocalTime ? QDateTime(d, t) : QDateTime(d, t, spec, spec == Qt::OffsetFromUTC ? c.offset_seconds() : 0);
            break;
        }
        }
        ++i;
    }
}

} // namespace

// Cuts a packet into chunks by an estimate of each row's size and hands each to sink with the
// estimated bytes. A packet without rows still gives one chunk, so the fields arrive. The chunk
// object is reused: sink must use or copy it before it returns.
void packetChunks(const DataPacket& p, qsizetype maxChunkBytes,
                  const std::function<void(const pb::PacketChunk&, qsizetype)>& sink) {
    pb::PacketChunk chunk;
    for (const FieldDef& f : p.fields) toWire(f, chunk.add_fields());
    const int width = int(p.fields.size());
    qsizetype bytes = qsizetype(chunk.ByteSizeLong()) + 16 + width * 16;
    qsizetype from = 0;
    // Sends rows from to to - 1 and starts the next chunk at to. The fields were added once,
    // before the first flush, so Clear() leaves them out of later chunks. An empty range gets no
    // columns, because appendChunk refuses columns without rows.
    auto flush = [&](qsizetype to) {
        chunk.set_row_count(int(to - from));
        if (to > from)
            for (int f = 0; f < width; ++f) encodeColumn(p.rows, from, to, f, chunk.add_columns());
        sink(chunk, bytes);
        chunk.Clear();
        bytes = 16 + width * 16;
        from = to;
    };
    for (qsizetype r = 0; r < p.rows.size(); ++r) {
        qsizetype rowBytes = width;
        for (int f = 0; f < width; ++f) rowBytes += sizeBound(cell(p.rows[r], f));
        // Cuts before the row that would pass the limit. After the first chunk, two Int columns
        // start at 48 and cost 50 a row (2 + 24 + 24), so a limit of 200 takes 3 rows (198). The r
        // > from test lets a row that is too large by itself go alone instead of looping on empty
        // chunks.
        if (r > from && bytes + rowBytes > maxChunkBytes) flush(r);
        bytes += rowBytes;
    }
    flush(p.rows.size());
}

// Adds one chunk to p, which must have received the earlier chunks of the same packet: the width
// comes from the fields gathered so far. Rows may come whole, in rows, or as columns; if a chunk
// has both, the whole rows come first.
void appendChunk(const pb::PacketChunk& chunk, DataPacket& p) {
    for (const pb::FieldDef& f : chunk.fields()) p.fields.append(fromWire(f));
    const int width = int(p.fields.size());
    for (const pb::Row& r : chunk.rows()) {
        if (r.values_size() != width)
            malformed(QStringLiteral("fila con %1 valores donde se esperaban %2").arg(r.values_size()).arg(width));
        p.rows.append(rowFromWire(r.values()));
    }
    const int count = chunk.row_count();
    if (count < 0) malformed(QStringLiteral("número de filas negativo"));
    if (count == 0) {
        if (chunk.columns_size() != 0) malformed(QStringLiteral("columnas sin filas"));
        return;
    }
    if (chunk.columns_size() != width)
        malformed(QStringLiteral("%1 columnas donde se esperaban %2").arg(chunk.columns_size()).arg(width));
    const qsizetype base = p.rows.size();
    p.rows.reserve(base + count);
    // decodeColumn assigns by index, so each new row gets its full width of invalid variants
    // before any column is read.
    for (int r = 0; r < count; ++r) p.rows.append(QVariantList(width));
    // A bad column may be found after others were filled in. The rows of this block are then
    // removed, so p keeps no half-decoded rows. Fields and whole rows taken from the same chunk
    // stay, as base was read after them.
    try {
        for (int f = 0; f < width; ++f) decodeColumn(chunk.columns(f), count, p.rows, base, f);
    } catch (...) {
        p.rows.resize(base);
        throw;
    }
}

} // namespace kv::net
