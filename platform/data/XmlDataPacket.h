#pragma once
// The client-dataset XML data packet: DATAPACKET Version="2.0" with METADATA (FIELDS, PARAMS
// with the CHANGE_LOG) and ROWDATA, one ROW per record with the values as attributes and a
// RowState for logged changes (4 inserted, 1 original of a modified row, 8 its changes,
// 2 deleted). Written as UTF-8.
//
// Field types: "string" (SUBTYPE "FixedChar" for fixed text), "string.uni" (WIDTH in bytes),
// "bin.hex" with SUBTYPE "Text"/"WideText" (memo) or "Binary" (blob, base64), "i2", "i4", "i8",
// "r8", "date" ("20231231"), "dateTime" ("20231231T12:30:00000"), "boolean" ("TRUE"/"FALSE").
// Reading also takes "i1", "ui1", "ui2", "ui4", "ui8", "r4", "fixed", "fixedFMT", "time" and
// "SQLdateTime". A null value is an absent attribute.

#include "platform/data/Record.h"

#include <QByteArray>

namespace kv {

class XmlDataPacket {
public:
    static QByteArray save(const FieldDefs& fields, const std::vector<detail::Record>& records,
                           const std::vector<detail::DeletedRecord>& deleted);
    static detail::RecordSet load(const QByteArray& xml); // throws kv::Error
};

} // namespace kv
