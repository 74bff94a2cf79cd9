#pragma once
// Rows of plain values (null, 32-bit integer, text) packed into one byte array, so that many
// rows of the same columns travel as one value instead of a value per cell: half a million
// catalogue items cost tens of megabytes this way, several hundred as lists of values.
//
// Each cell is a tag byte and its value: 'N' null; 'I' and 4 bytes, little-endian; 'T', the
// length in 4 bytes, little-endian, and that many bytes of UTF-8. Rows follow one another; the
// reader of a table knows how many cells a row has.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <utility>

namespace kv {

class PackedRowsWriter {
public:
    void null() { m_bytes.append('N'); }
    void integer(qint32 v);
    void text(const QString& v); // a null QString packs as null, as it binds
    // A null, an integer (any integral type that fits 32 bits) or a text.
    void value(const QVariant& v);

    qsizetype size() const { return m_bytes.size(); }
    QByteArray take() { return std::exchange(m_bytes, QByteArray()); }

private:
    void length(quint32 n);
    QByteArray m_bytes;
};

class PackedRowsReader {
public:
    enum class Kind { Null, Integer, Text };
    struct Cell {
        Kind kind = Kind::Null;
        qint32 integer = 0;
        QByteArrayView text; // UTF-8, within the reader's bytes
        QVariant toVariant() const; // an invalid QVariant, an int or a (non-null) QString
    };

    explicit PackedRowsReader(const QByteArray& bytes) : m_bytes(bytes) {}
    bool atEnd() const { return m_pos >= m_bytes.size(); }
    // Reads the next cell; false at the end or where the bytes are not a cell.
    bool next(Cell& cell);

private:
    bool read4(quint32& out);
    const QByteArray& m_bytes;
    qsizetype m_pos = 0;
};

} // namespace kv
