#include "appserver/network/ValueCodec.h"

#include "platform/text/Error.h"

#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <limits>

namespace kv::net {

namespace {

[[noreturn]] void malformed(const QString& what) {
    throw Error(QStringLiteral("Mensaje mal formado: %1").arg(what));
}

QString str(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
std::string utf8(const QString& s) { return s.toStdString(); }

struct TypeMap {
    int metaType;
    pb::ValueType wire;
};
constexpr TypeMap kTypes[] = {
    {QMetaType::Bool, pb::VALUE_TYPE_BOOL},           {QMetaType::Int, pb::VALUE_TYPE_INT32},
    {QMetaType::UInt, pb::VALUE_TYPE_UINT32},         {QMetaType::LongLong, pb::VALUE_TYPE_INT64},
    {QMetaType::ULongLong, pb::VALUE_TYPE_UINT64},    {QMetaType::Double, pb::VALUE_TYPE_DOUBLE},
    {QMetaType::QString, pb::VALUE_TYPE_STRING},      {QMetaType::QByteArray, pb::VALUE_TYPE_BYTES},
    {QMetaType::QDate, pb::VALUE_TYPE_DATE},          {QMetaType::QTime, pb::VALUE_TYPE_TIME},
    {QMetaType::QDateTime, pb::VALUE_TYPE_DATE_TIME}, {QMetaType::QVariantList, pb::VALUE_TYPE_LIST},
    {QMetaType::QVariantMap, pb::VALUE_TYPE_MAP},     {QMetaType::QStringList, pb::VALUE_TYPE_STRING_LIST},
};

[[noreturn]] void unsupported(const QVariant& v) {
    throw Error(QStringLiteral("Tipo de valor no admitido por el servidor de red: %1")
                    .arg(QString::fromLatin1(v.metaType().name() ? v.metaType().name() : "?")));
}

void dateTimeToWire(const QDateTime& dt, pb::DateTime* out) {
    out->set_valid(dt.isValid());
    if (!dt.isValid()) return;
    QDateTime wall = dt;
    switch (dt.timeSpec()) {
    case Qt::LocalTime: out->set_spec(pb::DateTime::LOCAL); break;
    case Qt::UTC: out->set_spec(pb::DateTime::UTC); break;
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

void toWire(const QVariant& v, pb::Value* out) {
    if (!v.isValid()) {
        out->mutable_null()->set_type(pb::VALUE_TYPE_NONE);
        return;
    }
    const int type = v.metaType().id();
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

QVariant fromWire(const pb::Value& v) {
    switch (v.kind_case()) {
    case pb::Value::kNull: {
        const pb::ValueType t = v.null().type();
        if (t == pb::VALUE_TYPE_NONE) return QVariant();
        for (const TypeMap& m : kTypes)
            if (m.wire == t) return QVariant(QMetaType(m.metaType));
        malformed(QStringLiteral("tipo de valor nulo desconocido (%1)").arg(int(t)));
    }
    case pb::Value::kBoolValue: return v.bool_value();
    case pb::Value::kInt32Value: return v.int32_value();
    case pb::Value::kUint32Value: return v.uint32_value();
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
        if (v.time() == -1) return QTime();
        if (v.time() < 0 || v.time() >= 86400000) malformed(QStringLiteral("hora inválida"));
        return QTime::fromMSecsSinceStartOfDay(v.time());
    }
    case pb::Value::kDateTime: return dateTimeFromWire(v.date_time());
    case pb::Value::kList: return fromWire(v.list());
    case pb::Value::kMap: {
        const pb::ValueMap& m = v.map();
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

DeltaRow fromWire(const pb::DeltaRow& row, qsizetype fieldCount) {
    if (row.kind() < int(UpdateKind::Modify) || row.kind() > int(UpdateKind::Delete))
        malformed(QStringLiteral("clase de cambio desconocida (%1)").arg(row.kind()));
    DeltaRow d;
    d.kind = UpdateKind(row.kind());
    d.oldValues = rowFromWire(row.old_values());
    d.newValues = rowFromWire(row.new_values());
    for (bool c : row.changed()) d.changed.append(c);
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

void appendChunk(const pb::PacketChunk& chunk, DataPacket& p) {
    for (const pb::FieldDef& f : chunk.fields()) p.fields.append(fromWire(f));
    for (const pb::Row& r : chunk.rows()) {
        if (r.values_size() != p.fields.size())
            malformed(QStringLiteral("fila con %1 valores donde se esperaban %2").arg(r.values_size()).arg(p.fields.size()));
        p.rows.append(rowFromWire(r.values()));
    }
}

} // namespace kv::net
