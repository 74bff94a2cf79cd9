#pragma once
// The binary image of a client dataset: its stored fields, rows and change log, versioned.
// Layout (little-endian): "KVDS", u16 version, u16 reserved, u32 CRC-32 of the payload,
// u64 payload size, payload. Loading checks every length against the bytes present, so a
// truncated or corrupt image fails with a kv::Error and never reads outside the buffer.

#include "platform/data/Record.h"

#include <QByteArray>

namespace kv {

class DataImage {
public:
    static constexpr quint16 version = 1;

    static QByteArray save(const FieldDefs& fields, const std::vector<detail::Record>& records,
                           const std::vector<detail::DeletedRecord>& deleted);
    static detail::RecordSet load(const QByteArray& image);    // throws kv::Error
    static bool isImage(const QByteArray& bytes);              // starts with the image's magic
    static quint32 checksum(const char* data, qsizetype size); // CRC-32 (IEEE)
};

} // namespace kv
