/*
 * Turns a dataset's fields, rows and change log into one byte array and back. Saving appends a
 * header with zeroed checksum and size, then the field definitions, records and deleted records,
 * and patches the two header slots at the end. Loading checks magic, version, size and checksum
 * before a second Reader parses the payload in the same order. Values carry no type of their own,
 * so both directions rely on the field list stored ahead of the rows, and a change to one side
 * needs its mirror in the other.
 */
#include "platform/data/DataImage.h"

#include "platform/text/Error.h"

#include <QDateTime>
#include <QtEndian>
#include <cstring>
#include <zlib.h>

namespace kv {

using detail::DeletedRecord;
using detail::Record;
using detail::RecordSet;
using detail::RowStatus;
using detail::Values;

namespace {

constexpr char kMagic[4] = {'K', 'V', 'D', 'S'};
// Magic, version, reserved, checksum and payload size: 20 bytes, with the checksum at offset 8 and
// the size at offset 12, where save() patches them.
constexpr qsizetype kHeaderSize = 4 + 2 + 2 + 4 + 8;

// Appends to an array the caller owns, which must outlive the Writer. Numbers are put in
// little-endian order first, so the image does not depend on the host.
class Writer {
public:
    explicit Writer(QByteArray& out) : m_out(out) {}
    void raw(const void* p, qsizetype n) { m_out.append(static_cast<const char*>(p), n); }
    void u8(quint8 v) { m_out.append(char(v)); }
    void u16(quint16 v) {
        v = qToLittleEndian(v);
        raw(&v, 2);
    }
    void u32(quint32 v) {
        v = qToLittleEndian(v);
        raw(&v, 4);
    }
    void i32(qint32 v) { u32(quint32(v)); }
    void i64(qint64 v) {
        quint64 u = qToLittleEndian(quint64(v));
        raw(&u, 8);
    }
    // Passes the bit pattern on as an integer, so it gets the same byte ordering and comes back
    // bit for bit.
    void f64(double v) {
        quint64 u;
        std::memcpy(&u, &v, 8);
        i64(qint64(u));
    }
    // The prefix counts UTF-16 units, not bytes: three units give the number 3 and then 6 bytes.
    void text(const QString& s) {
        u32(quint32(s.size()));
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        raw(s.constData(), s.size() * 2);
#else
        for (QChar c : s)
            u16(c.unicode());
#endif
    }
    void bytes(const QByteArray& b) {
        u32(quint32(b.size()));
        raw(b.constData(), b.size());
    }

private:
    QByteArray& m_out;
};

// For data that ends too early; corrupt() is for bytes that are present but cannot be right.
[[noreturn]] void truncated() {
    throw Error(QStringLiteral("Imagen de datos no válida: la imagen está incompleta"));
}
[[noreturn]] void corrupt(const QString& what) {
    throw Error(QStringLiteral("Imagen de datos no válida: la imagen está dañada (%1)").arg(what));
}

// A cursor over bytes it does not own. Reads go through take(), which checks before it moves.
class Reader {
public:
    Reader(const char* p, const char* end) : m_p(p), m_end(end) {}
    qsizetype left() const { return m_end - m_p; }
    // The negative test matters where qsizetype has 32 bits: a large unsigned length from bytes()
    // would turn negative there and pass the second test.
    void need(qsizetype n) const {
        if (n < 0 || left() < n) truncated();
    }
    const char* take(qsizetype n) {
        need(n);
        const char* p = m_p;
        m_p += n;
        return p;
    }
    quint8 u8() { return quint8(*take(1)); }
    quint16 u16() { return qFromLittleEndian<quint16>(take(2)); }
    quint32 u32() { return qFromLittleEndian<quint32>(take(4)); }
    qint32 i32() { return qint32(u32()); }
    qint64 i64() { return qint64(qFromLittleEndian<quint64>(take(8))); }
    double f64() {
        const quint64 u = quint64(i64());
        double v;
        std::memcpy(&v, &u, 8);
        return v;
    }
    QString text() {
        const quint32 n = u32();
        // Divides what is left instead of doubling n, so the test itself cannot overflow. With 7
        // bytes left, at most 3 units pass.
        if (qsizetype(n) > left() / 2) truncated();
        const char* p = take(qsizetype(n) * 2);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        return QString(reinterpret_cast<const QChar*>(p), qsizetype(n));
#else
        QString s(qsizetype(n), Qt::Uninitialized);
        for (quint32 i = 0; i < n; ++i)
            s[i] = QChar(qFromLittleEndian<quint16>(p + 2 * i));
        return s;
#endif
    }
    QByteArray bytes() {
        const quint32 n = u32();
        return QByteArray(take(qsizetype(n)), qsizetype(n));
    }
    // A count of items that need at least `minSize` bytes each.
    quint32 count(qsizetype minSize) {
        const quint32 n = u32();
        // Stops an absurd count before the caller loops or reserves memory by it. With 100 bytes
        // left and 11 per item, 10 is refused.
        if (minSize > 0 && qsizetype(n) > left() / minSize) truncated();
        return n;
    }

private:
    const char* m_p;
    const char* m_end;
};

// One presence byte, then the value in the form its field type dictates. A null is the single byte
// 0, which keeps it distinct from an empty text (byte 1 and a zero length).
void writeValue(Writer& w, FieldType t, const QVariant& v) {
    if (!v.isValid()) {
        w.u8(0);
        return;
    }
    w.u8(1);
    switch (t) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
    case FieldType::Memo:
    case FieldType::Unknown:
        if (v.typeId() == QMetaType::QString)
            w.text(*static_cast<const QString*>(v.constData()));
        else
            w.text(v.toString());
        break;
    // A SmallInt also takes 32 bits here; readValue() checks the 16-bit range.
    case FieldType::SmallInt:
    case FieldType::Integer:
        w.i32(v.toInt());
        break;
    case FieldType::LargeInt:
        w.i64(v.toLongLong());
        break;
    case FieldType::Float:
        w.f64(v.toDouble());
        break;
    case FieldType::Date:
        w.i64(v.toDate().toJulianDay());
        break;
    // Day number, then milliseconds since midnight, 12 bytes in all: 01:00:00.500 is stored as
    // 3600500.
    case FieldType::DateTime: {
        const QDateTime dt = v.toDateTime();
        w.i64(dt.date().toJulianDay());
        w.i32(dt.time().msecsSinceStartOfDay());
        break;
    }
    case FieldType::Boolean:
        w.u8(v.toBool() ? 1 : 0);
        break;
    case FieldType::Blob:
        w.bytes(v.toByteArray());
        break;
    }
}

// Must consume exactly the bytes writeValue() produced for the type, or everything after it is
// read out of step.
QVariant readValue(Reader& r, FieldType t) {
    const quint8 present = r.u8();
    if (present == 0) return {};
    if (present != 1) corrupt(QStringLiteral("marca de valor"));
    switch (t) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
    case FieldType::Memo:
    case FieldType::Unknown:
        return r.text();
    case FieldType::SmallInt: {
        const qint32 v = r.i32();
        if (v < -32768 || v > 32767) corrupt(QStringLiteral("entero corto fuera de rango"));
        return v;
    }
    case FieldType::Integer:
        return r.i32();
    case FieldType::LargeInt:
        return qlonglong(r.i64());
    case FieldType::Float:
        return r.f64();
    case FieldType::Date: {
        const QDate d = QDate::fromJulianDay(r.i64());
        if (!d.isValid()) corrupt(QStringLiteral("fecha"));
        return d;
    }
    case FieldType::DateTime: {
        const QDate d = QDate::fromJulianDay(r.i64());
        const qint32 ms = r.i32();
        // A day has 86400000 ms, so the last time accepted is 86399999, that is 23:59:59.999.
        if (!d.isValid() || ms < 0 || ms >= 86400000) corrupt(QStringLiteral("fecha y hora"));
        return QDateTime(d, QTime::fromMSecsSinceStartOfDay(ms));
    }
    case FieldType::Boolean: {
        const quint8 b = r.u8();
        if (b > 1) corrupt(QStringLiteral("valor lógico"));
        return bool(b);
    }
    case FieldType::Blob:
        return r.bytes();
    }
    return {};
}

// `v` needs an entry for each field, in field order. No count is written; readValues() takes it
// from the field list.
void writeValues(Writer& w, const FieldDefs& fields, const Values& v) {
    for (qsizetype i = 0; i < fields.size(); ++i)
        writeValue(w, fields[i].type, v[size_t(i)]);
}

Values readValues(Reader& r, const FieldDefs& fields) {
    Values v;
    v.reserve(size_t(fields.size()));
    for (const FieldDef& f : fields)
        v.push_back(readValue(r, f.type));
    return v;
}

} // namespace

// The inner call yields zlib's starting value. crc32_z takes a size_t length, so a payload above 4
// GB still fits in one call.
quint32 DataImage::checksum(const char* data, qsizetype size) {
    // zlib's CRC-32 is the same IEEE polynomial, reflected, with the same pre- and post-inversion.
    return quint32(crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), z_size_t(size)));
}

bool DataImage::isImage(const QByteArray& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.constData(), kMagic, 4) == 0;
}

// The fields must be of the stored kinds, since load() refuses others, and a Modified record must
// have its `original` set, since it is dereferenced here.
QByteArray DataImage::save(const FieldDefs& fields, const std::vector<Record>& records,
                           const std::vector<DeletedRecord>& deleted) {
    QByteArray out;
    // A rough estimate keeps reallocation rare: 16 bytes per value.
    out.reserve(kHeaderSize + 64 + qsizetype(records.size()) * qsizetype(fields.size()) * 16);
    Writer w(out);
    w.raw(kMagic, 4);
    w.u16(version);
    w.u16(0);
    w.u32(0); // checksum, filled below
    w.i64(0); // payload size, filled below

    w.u32(quint32(fields.size()));
    for (const FieldDef& f : fields) {
        w.text(f.name);
        w.u8(quint8(f.type));
        w.u8(quint8(f.kind));
        w.i32(f.size);
        // One bit per flag: a required key field that can be written gives 1 + 4 = 5.
        w.u8(quint8((f.required ? 1 : 0) | (f.readOnly ? 2 : 0) | (f.inKey ? 4 : 0)));
    }
    w.u32(quint32(records.size()));
    for (const Record& r : records) {
        w.u8(quint8(r.status));
        // Unmodified rows have no log number in the image; load() makes the same test on the
        // status to know whether to read one.
        if (r.status != RowStatus::Unmodified) w.u32(r.logSeq);
        writeValues(w, fields, r.values);
        if (r.status == RowStatus::Modified) writeValues(w, fields, *r.original);
    }
    w.u32(quint32(deleted.size()));
    for (const DeletedRecord& dr : deleted) {
        w.u32(dr.logSeq);
        w.u32(quint32(dr.position));
        writeValues(w, fields, dr.original);
    }

    const qsizetype payload = out.size() - kHeaderSize;
    const quint32 crc = qToLittleEndian(checksum(out.constData() + kHeaderSize, payload));
    const quint64 size = qToLittleEndian(quint64(payload));
    // Copied bytewise because offset 12 is not aligned for a 64-bit store. Both values are already
    // little-endian.
    std::memcpy(out.data() + 8, &crc, 4);
    std::memcpy(out.data() + 12, &size, 8);
    return out;
}

RecordSet DataImage::load(const QByteArray& image) {
    if (image.size() < 4 || !isImage(image)) {
        // A short input that matches the start of the magic, such as "KV", is reported as cut off;
        // an empty or different one as not an image.
        if (image.size() < 4 && image.size() > 0 &&
            std::memcmp(image.constData(), kMagic, size_t(image.size())) == 0)
            truncated();
        throw Error(QStringLiteral("Imagen de datos no válida: no es una imagen de datos"));
    }
    Reader h(image.constData(), image.constData() + image.size());
    h.take(4);
    const quint16 ver = h.u16();
    if (ver != version)
        throw Error(QStringLiteral("Imagen de datos no válida: la versión %1 no se admite").arg(ver));
    h.u16();
    const quint32 crc = h.u32();
    const quint64 payload = quint64(h.i64());
    // The size is compared unsigned, so a set top bit reads as a huge size and fails here. Past
    // both tests it equals the bytes left, which makes the cast to qsizetype below lossless.
    if (payload > quint64(h.left())) truncated();
    if (payload < quint64(h.left())) corrupt(QStringLiteral("datos tras el final de la imagen"));
    const char* body = image.constData() + kHeaderSize;
    if (checksum(body, qsizetype(payload)) != crc) corrupt(QStringLiteral("la suma de comprobación no coincide"));

    Reader r(body, body + payload);
    RecordSet rs;
    // Smallest field: name length 4, type 1, kind 1, size 4 and flags 1, so 11 bytes.
    const quint32 fieldCount = r.count(4 + 1 + 1 + 4 + 1);
    for (quint32 i = 0; i < fieldCount; ++i) {
        FieldDef f;
        f.name = r.text();
        const quint8 type = r.u8();
        const quint8 kind = r.u8();
        if (type > quint8(FieldType::Blob)) corrupt(QStringLiteral("tipo de campo"));
        // Only stored kinds (data, internal-calculated) have values in an image.
        if (kind != quint8(FieldKind::Data) && kind != quint8(FieldKind::InternalCalc)) corrupt(QStringLiteral("clase de campo"));
        f.type = FieldType(type);
        f.kind = FieldKind(kind);
        f.size = r.i32();
        if (f.size < 0) corrupt(QStringLiteral("tamaño de campo"));
        const quint8 flags = r.u8();
        f.required = flags & 1;
        f.readOnly = flags & 2;
        f.inKey = flags & 4;
        rs.fields.append(f);
    }
    // Smallest row: the status byte and one presence byte per field, so 6 bytes for 5 fields. This
    // also bounds the reserve() below.
    const qsizetype minRow = 1 + qsizetype(fieldCount);
    const quint32 recordCount = r.count(minRow);
    rs.records.reserve(recordCount);
    for (quint32 i = 0; i < recordCount; ++i) {
        Record rec;
        const quint8 status = r.u8();
        if (status > quint8(RowStatus::Modified)) corrupt(QStringLiteral("estado de fila"));
        rec.status = RowStatus(status);
        if (rec.status != RowStatus::Unmodified) rec.logSeq = r.u32();
        rec.values = readValues(r, rs.fields);
        if (rec.status == RowStatus::Modified)
            rec.original = std::make_unique<Values>(readValues(r, rs.fields));
        rs.records.push_back(std::move(rec));
    }
    // The 8 bytes are the log number and the position.
    const quint32 deletedCount = r.count(8 + qsizetype(fieldCount));
    for (quint32 i = 0; i < deletedCount; ++i) {
        DeletedRecord dr;
        dr.logSeq = r.u32();
        // The position is unsigned in the image but an int in memory; 3000000000 becomes
        // 2147483647 instead of a negative number.
        dr.position = int(qMin<quint32>(r.u32(), quint32(INT_MAX)));
        dr.original = readValues(r, rs.fields);
        rs.deleted.push_back(std::move(dr));
    }
    // A matching checksum does not prove that the counts fit the data, so leftover bytes are still
    // an error.
    if (r.left() != 0) corrupt(QStringLiteral("datos tras la última fila"));
    return rs;
}

} // namespace kv
