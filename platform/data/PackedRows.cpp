/*
 * Packs cells into one tagged byte buffer and reads such a buffer back, one cell per call. The
 * writer only appends. The reader moves a single position forward over bytes it refers to but does
 * not own, so those bytes must outlive both the reader and the text cells it hands out.
 */
#include "platform/data/PackedRows.h"

namespace kv {

void PackedRowsWriter::length(quint32 n) {
    // The low byte goes first whatever the host's byte order: 258 is stored as 02 01 00 00.
    const char b[4] = {char(n & 0xff), char((n >> 8) & 0xff), char((n >> 16) & 0xff), char((n >> 24) & 0xff)};
    m_bytes.append(b, 4);
}

void PackedRowsWriter::integer(qint32 v) {
    m_bytes.append('I');
    length(quint32(v));
}

void PackedRowsWriter::text(const QString& v) {
    if (v.isNull()) return null(); // as a null text binds
    const QByteArray utf8 = v.toUtf8();
    m_bytes.append('T');
    length(quint32(utf8.size()));
    m_bytes.append(utf8);
}

void PackedRowsWriter::value(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return null();
    // Types not listed here are packed as text: a qlonglong 5 becomes 'T', length 1 and "5".
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return integer(v.toInt());
    default: return text(v.toString());
    }
}

bool PackedRowsReader::read4(quint32& out) {
    if (m_bytes.size() - m_pos < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.constData() + m_pos);
    out = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    m_pos += 4;
    return true;
}

// After a false the tag may already be consumed, so reading cannot resume. Only the member that
// matches the kind is set; the others keep the previous cell's values.
bool PackedRowsReader::next(Cell& cell) {
    if (atEnd()) return false;
    const char tag = m_bytes.at(m_pos++);
    quint32 n = 0;
    switch (tag) {
    case 'N':
        cell.kind = Kind::Null;
        return true;
    case 'I':
        if (!read4(n)) return false;
        cell.kind = Kind::Integer;
        cell.integer = qint32(n);
        return true;
    case 'T':
        if (!read4(n) || quint64(m_bytes.size() - m_pos) < n) return false;
        cell.kind = Kind::Text;
        cell.text = QByteArrayView(m_bytes.constData() + m_pos, qsizetype(n));
        m_pos += qsizetype(n);
        return true;
    default: return false;
    }
}

QVariant PackedRowsReader::Cell::toVariant() const {
    switch (kind) {
    case Kind::Null: return QVariant();
    case Kind::Integer: return QVariant(integer);
    case Kind::Text: return text.isEmpty() ? QVariant(QStringLiteral("")) : QVariant(QString::fromUtf8(text));
    }
    return QVariant();
}

} // namespace kv
