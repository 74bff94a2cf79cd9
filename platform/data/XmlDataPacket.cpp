/*
 * Converts a client dataset's rows, with their pending inserts, changes and deletions, to an XML
 * packet and back. Saving writes the field definitions, then a change log built from the rows' log
 * numbers, then the rows themselves, where a modified row takes two elements. Loading first
 * collects the rows as plain text and only then replays them in packet order, since the log and
 * the changes refer to rows by position. Both directions share the type names and the value
 * formats, so a change to one side needs its counterpart in the other. Row ids are not part of the
 * packet, and loaded rows keep id 0.
 */
#include "platform/data/XmlDataPacket.h"

#include "platform/text/Error.h"

#include <QDateTime>
#include <QHash>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <optional>

namespace kv {

using detail::DeletedRecord;
using detail::Record;
using detail::RecordSet;
using detail::RowStatus;
using detail::Values;

namespace {

// Row states of the packet.
constexpr int kOriginal = 1;
// The states are bits and load() tests them with &, so one row can carry two of them: 6 is a row
// both inserted and deleted.
constexpr int kDeleted = 2;
constexpr int kInserted = 4;
constexpr int kModified = 8;

// Every format error leaves through here as an Error. As it never returns, the callers can use the
// checked value right after the call.
[[noreturn]] void fail(const QString& what) {
    throw Error(QStringLiteral("Invalid XML data packet: %1").arg(what));
}

struct TypeName {
    QString fieldType;
    QString subType;
};

// An Unknown field is written as "string.uni" and therefore comes back as WideString.
TypeName typeName(FieldType t) {
    switch (t) {
    case FieldType::String:
        return {QStringLiteral("string"), {}};
    case FieldType::FixedString:
        return {QStringLiteral("string"), QStringLiteral("FixedChar")};
    case FieldType::WideString:
        return {QStringLiteral("string.uni"), {}};
    case FieldType::Memo:
        return {QStringLiteral("bin.hex"), QStringLiteral("Text")};
    case FieldType::SmallInt:
        return {QStringLiteral("i2"), {}};
    case FieldType::Integer:
        return {QStringLiteral("i4"), {}};
    case FieldType::LargeInt:
        return {QStringLiteral("i8"), {}};
    case FieldType::Float:
        return {QStringLiteral("r8"), {}};
    case FieldType::Date:
        return {QStringLiteral("date"), {}};
    case FieldType::DateTime:
        return {QStringLiteral("dateTime"), {}};
    case FieldType::Boolean:
        return {QStringLiteral("boolean"), {}};
    case FieldType::Blob:
        return {QStringLiteral("bin.hex"), QStringLiteral("Binary")};
    case FieldType::Unknown:
        break;
    }
    return {QStringLiteral("string.uni"), {}};
}

// Accepts more names than typeName() produces and folds them into the nearest type held here. The
// main name must match exactly, while SUBTYPE is compared without regard to case. No result means
// an unsupported type, which makes load() fail.
std::optional<FieldType> typeFromName(const QString& ft, const QString& sub) {
    if (ft == QLatin1String("string")) {
        return sub.compare(QLatin1String("FixedChar"), Qt::CaseInsensitive) == 0 ? FieldType::FixedString
                                                                                 : FieldType::String;
    }
    if (ft == QLatin1String("string.uni")) return FieldType::WideString;
    if (ft == QLatin1String("bin.hex")) {
        if (sub.compare(QLatin1String("Text"), Qt::CaseInsensitive) == 0 ||
            sub.compare(QLatin1String("WideText"), Qt::CaseInsensitive) == 0)
            return FieldType::Memo;
        // A missing or unfamiliar SUBTYPE ends here too, so such a field is read as base64.
        return FieldType::Blob;
    }
    if (ft == QLatin1String("i1") || ft == QLatin1String("i2") || ft == QLatin1String("ui1") ||
        ft == QLatin1String("ui2"))
        return FieldType::SmallInt;
    if (ft == QLatin1String("i4")) return FieldType::Integer;
    // "ui4" needs the wider type: its largest value, 4294967295, does not fit a signed 32-bit
    // integer.
    if (ft == QLatin1String("ui4") || ft == QLatin1String("i8") || ft == QLatin1String("ui8"))
        return FieldType::LargeInt;
    if (ft == QLatin1String("r8") || ft == QLatin1String("r4") || ft == QLatin1String("fixed") ||
        ft == QLatin1String("fixedFMT"))
        return FieldType::Float;
    if (ft == QLatin1String("date")) return FieldType::Date;
    if (ft == QLatin1String("dateTime") || ft == QLatin1String("SQLdateTime") || ft == QLatin1String("time"))
        return FieldType::DateTime;
    if (ft == QLatin1String("boolean")) return FieldType::Boolean;
    return std::nullopt;
}

// Must stay the inverse of parseValue(). It expects a valid value; writeValues() deals with nulls
// before calling it.
QString valueText(FieldType t, const QVariant& v) {
    switch (t) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        return QString::number(v.toLongLong());
    case FieldType::Float:
        // Gives the shortest digits that read back as the same double, so 0.1 is written as "0.1"
        // and nothing is lost on a round trip.
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case FieldType::Date:
        return v.toDate().toString(QStringLiteral("yyyyMMdd"));
    case FieldType::DateTime:
        // The milliseconds follow the seconds without a separator: 12:30:05.250 ends in
        // "12:30:05250". parseValue() relies on these fixed positions.
        return v.toDateTime().toString(QStringLiteral("yyyyMMdd'T'HH:mm:sszzz"));
    case FieldType::Boolean:
        return v.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case FieldType::Blob:
        // Base64, although the field type is called "bin.hex". A memo has the same field type but
        // is written as plain text by the default branch.
        return QString::fromLatin1(v.toByteArray().toBase64());
    default:
        return v.toString();
    }
}

// Turns attribute text into a value of the field's type, or fails with the text and the field
// name. The numeric, date, boolean and blob branches only set ok, and the one check at the end
// reports the error.
QVariant parseValue(const FieldDef& f, const QString& s) {
    // Empty text is null for every type, text fields included. This is what lets a change row
    // express "set to null" with an empty attribute.
    if (s.isEmpty()) return {};
    bool ok = true;
    QVariant out;
    switch (f.type) {
    case FieldType::String:
    case FieldType::FixedString:
    case FieldType::WideString:
    case FieldType::Memo:
    case FieldType::Unknown:
        return s;
    case FieldType::SmallInt: {
        const int v = s.toInt(&ok);
        // toInt() accepts the full 32-bit range, so the 16-bit limits are checked separately:
        // "40000" parses but is rejected.
        ok = ok && v >= -32768 && v <= 32767;
        out = v;
        break;
    }
    case FieldType::Integer:
        out = s.toInt(&ok);
        break;
    case FieldType::LargeInt:
        out = qlonglong(s.toLongLong(&ok));
        break;
    case FieldType::Float:
        out = s.toDouble(&ok);
        break;
    case FieldType::Date: {
        // Only the first eight characters count, so a date followed by a time is accepted and the
        // time is dropped.
        const QDate d = QDate::fromString(s.left(8), QStringLiteral("yyyyMMdd"));
        ok = d.isValid();
        out = d;
        break;
    }
    case FieldType::DateTime: {
        QDateTime dt;
        if (s.size() == 8) {
            dt = QDateTime(QDate::fromString(s, QStringLiteral("yyyyMMdd")), QTime(0, 0));
        } else if (s.size() >= 17 && s.at(8) == QLatin1Char('T')) {
            // Eight date digits, the 'T' and eight characters of time make up the 17 characters
            // required above; whatever follows is milliseconds. "20231231T12:30:05250" splits into
            // "20231231", "12:30:05" and "250".
            const QDate d = QDate::fromString(s.left(8), QStringLiteral("yyyyMMdd"));
            QTime t = QTime::fromString(s.mid(9, 8), QStringLiteral("HH:mm:ss"));
            const QString ms = s.mid(17);
            if (!ms.isEmpty()) {
                bool msOk = false;
                // The rest is a count of milliseconds, not a decimal fraction: "5" adds 5 ms, not
                // 500. Anything outside 0 to 999 makes the time invalid, which the check after the
                // branches turns into an error.
                const int m = ms.toInt(&msOk);
                if (!msOk || m < 0 || m > 999)
                    t = QTime();
                else
                    t = t.addMSecs(m);
            }
            dt = QDateTime(d, t);
        } else if (s.size() >= 8 && s.at(2) == QLatin1Char(':')) { // "time": a time of day
            QTime t = QTime::fromString(s.left(8), QStringLiteral("HH:mm:ss"));
            const int m = s.mid(8).toInt();
            // A time of day still needs a date to be a DateTime, so it is put on the fixed day
            // 1899-12-30.
            dt = QDateTime(QDate(1899, 12, 30), t.addMSecs(m));
        }
        // Text that matched none of the forms leaves dt default-constructed, which is invalid, so
        // it fails here as well.
        ok = dt.isValid() && dt.date().isValid() && dt.time().isValid();
        out = dt;
        break;
    }
    case FieldType::Boolean:
        if (s.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
            out = true;
        else if (s.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
            out = false;
        else
            ok = false;
        break;
    case FieldType::Blob: {
        // Decoding stops at the first bad character. The default mode would skip such characters
        // and return damaged data without an error.
        const auto r = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ok = bool(r);
        out = r.decoded;
        break;
    }
    }
    if (!ok) fail(QStringLiteral("'%1' is not a valid value for field '%2'").arg(s, f.name));
    return out;
}

// Writes one row's values as attributes of the element just started; v needs one entry per field.
// Without unchangedFrom a missing attribute means null. With it, a missing attribute means "same
// as before", so a null has to be written out as an empty one.
void writeValues(QXmlStreamWriter& w, const FieldDefs& fields, const Values& v, const Values* unchangedFrom) {
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QVariant& value = v[size_t(i)];
        if (unchangedFrom) {
            // Changes of a modified row: only the fields that changed; an emptied one is "".
            if (value == (*unchangedFrom)[size_t(i)]) continue;
            w.writeAttribute(fields[i].name, value.isValid() ? valueText(fields[i].type, value) : QString());
            continue;
        }
        if (value.isValid()) w.writeAttribute(fields[i].name, valueText(fields[i].type, value));
    }
}

} // namespace

// Each record needs one value per field, and a Modified record must have its original, which is
// dereferenced without a check. The log has to be worked out before any row is written, because it
// precedes the rows in the document, so the two loops over the records must number rows in the
// same way.
QByteArray XmlDataPacket::save(const FieldDefs& fields, const std::vector<Record>& records,
                               const std::vector<DeletedRecord>& deleted) {
    QByteArray out;
    // A rough guess of 16 bytes per value to limit reallocations; the buffer still grows when
    // needed.
    out.reserve(256 + qsizetype(records.size()) * qsizetype(fields.size()) * 16);
    QXmlStreamWriter w(&out);
    w.writeStartDocument(QStringLiteral("1.0"), true);
    w.writeStartElement(QStringLiteral("DATAPACKET"));
    w.writeAttribute(QStringLiteral("Version"), QStringLiteral("2.0"));
    w.writeStartElement(QStringLiteral("METADATA"));
    w.writeStartElement(QStringLiteral("FIELDS"));
    for (const FieldDef& f : fields) {
        const TypeName tn = typeName(f.type);
        // An empty element has no matching writeEndElement(). The attributes that follow belong to
        // it until the next element starts; the ROW elements below work the same way.
        w.writeEmptyElement(QStringLiteral("FIELD"));
        w.writeAttribute(QStringLiteral("attrname"), f.name);
        w.writeAttribute(QStringLiteral("fieldtype"), tn.fieldType);
        if (f.readOnly) w.writeAttribute(QStringLiteral("readonly"), QStringLiteral("true"));
        if (f.required) w.writeAttribute(QStringLiteral("required"), QStringLiteral("true"));
        if (!tn.subType.isEmpty()) w.writeAttribute(QStringLiteral("SUBTYPE"), tn.subType);
        const bool text = f.type == FieldType::String || f.type == FieldType::FixedString ||
                          f.type == FieldType::WideString;
        // A WideString width counts two bytes per character, so size 20 is written as 40 and
        // load() halves it again.
        if (text && f.size > 0)
            w.writeAttribute(QStringLiteral("WIDTH"),
                             QString::number(f.type == FieldType::WideString ? f.size * 2 : f.size));
    }
    w.writeEndElement(); // FIELDS

    // Row numbers (1-based) and change-log triplets "row previous-row state", in log order.
    struct LogItem {
        quint32 seq;
        int row, previous, state;
    };
    std::vector<LogItem> log;
    int rowNo = 0;
    // A modified record takes two rows, the original and then its changes, so the rows after it
    // shift by one. With an unmodified, a modified and an inserted record plus one deletion, the
    // rows are 1, 2 and 3, 4, and 5. The log entries are "3 2 8", "4 0 4" and "5 0 2".
    for (const Record& r : records) {
        if (r.status == RowStatus::Inserted) log.push_back({r.logSeq, rowNo + 1, 0, kInserted});
        if (r.status == RowStatus::Modified) log.push_back({r.logSeq, rowNo + 2, rowNo + 1, kModified});
        rowNo += r.status == RowStatus::Modified ? 2 : 1;
    }
    for (const DeletedRecord& dr : deleted)
        log.push_back({dr.logSeq, ++rowNo, 0, kDeleted});
    // Log order is the order of the user-visible changes held in logSeq, not row order. load()
    // renumbers entries by their place in this list. Entries with equal numbers stay in row order.
    std::stable_sort(log.begin(), log.end(),
                     [](const LogItem& a, const LogItem& b) { return a.seq < b.seq; });

    w.writeEmptyElement(QStringLiteral("PARAMS"));
    // A packet without changes still gets its PARAMS element, only without the attribute.
    if (!log.empty()) {
        QString cl;
        for (const LogItem& l : log) {
            if (!cl.isEmpty()) cl += QLatin1Char(' ');
            cl += QStringLiteral("%1 %2 %3").arg(l.row).arg(l.previous).arg(l.state);
        }
        w.writeAttribute(QStringLiteral("CHANGE_LOG"), cl);
    }
    w.writeEndElement(); // METADATA

    w.writeStartElement(QStringLiteral("ROWDATA"));
    const QString rowState = QStringLiteral("RowState");
    // Must emit rows exactly as they were numbered above: records first with two rows for a
    // modified one, then the deletions.
    for (const Record& r : records) {
        w.writeEmptyElement(QStringLiteral("ROW"));
        switch (r.status) {
        case RowStatus::Unmodified:
            writeValues(w, fields, r.values, nullptr);
            break;
        case RowStatus::Inserted:
            w.writeAttribute(rowState, QString::number(kInserted));
            writeValues(w, fields, r.values, nullptr);
            break;
        case RowStatus::Modified:
            w.writeAttribute(rowState, QString::number(kOriginal));
            writeValues(w, fields, *r.original, nullptr);
            w.writeEmptyElement(QStringLiteral("ROW"));
            w.writeAttribute(rowState, QString::number(kModified));
            writeValues(w, fields, r.values, r.original.get());
            break;
        }
    }
    for (const DeletedRecord& dr : deleted) {
        w.writeEmptyElement(QStringLiteral("ROW"));
        w.writeAttribute(rowState, QString::number(kDeleted));
        writeValues(w, fields, dr.original, nullptr);
    }
    w.writeEndElement(); // ROWDATA
    w.writeEndElement(); // DATAPACKET
    w.writeEndDocument();
    return out;
}

// Reads the whole document first, then decodes the log, then rebuilds the records, and finally
// adjusts widths and clears changes that changed nothing. An error at any stage throws, so the
// caller never receives a partial set.
RecordSet XmlDataPacket::load(const QByteArray& xml) {
    QXmlStreamReader r(xml);
    RecordSet rs;
    // Maps a field name to its column in rs.fields.
    QHash<QString, int> index;
    QString changeLog;
    struct XRow {
        int state = 0;
        // One entry per field. No value means the attribute was absent, which differs from an
        // empty one: in a change row the first keeps the old value and the second sets null.
        std::vector<std::optional<QString>> attrs;
    };
    std::vector<XRow> rows;

    auto readFields = [&] {
        while (r.readNextStartElement()) {
            if (r.name() != QLatin1String("FIELD"))
                fail(QStringLiteral("unexpected element '%1' in FIELDS").arg(r.name()));
            const auto a = r.attributes();
            FieldDef f;
            f.name = a.value(QLatin1String("attrname")).toString();
            if (f.name.isEmpty()) fail(QStringLiteral("a field without attrname"));
            const QString ft = a.value(QLatin1String("fieldtype")).toString();
            const auto type = typeFromName(ft, a.value(QLatin1String("SUBTYPE")).toString());
            if (!type) fail(QStringLiteral("field type '%1' of field '%2' is not supported").arg(ft, f.name));
            f.type = *type;
            bool ok = true;
            const QString width = a.value(QLatin1String("WIDTH")).toString();
            if (!width.isEmpty()) {
                // A byte width is rounded up when halved, so an odd 41 gives 21 characters and not
                // 20. For types other than text the width is checked but not stored.
                const int wv = width.toInt(&ok);
                if (!ok || wv < 0) fail(QStringLiteral("invalid WIDTH of field '%1'").arg(f.name));
                if (f.type == FieldType::String || f.type == FieldType::FixedString)
                    f.size = wv;
                else if (f.type == FieldType::WideString)
                    f.size = (wv + 1) / 2;
            }
            f.required =
                a.value(QLatin1String("required")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            f.readOnly =
                a.value(QLatin1String("readonly")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            // Row attributes are matched by name, so two fields with one name could not be told
            // apart.
            if (index.contains(f.name)) fail(QStringLiteral("field '%1' appears twice").arg(f.name));
            index.insert(f.name, int(rs.fields.size()));
            rs.fields.append(f);
            // Besides detecting a child element, this call moves past the end of FIELD, which the
            // outer loop needs to reach the next one.
            if (r.readNextStartElement())
                fail(QStringLiteral("nested datasets are not supported (field '%1')").arg(f.name));
        }
    };
    auto readRows = [&] {
        while (r.readNextStartElement()) {
            if (r.name() != QLatin1String("ROW"))
                fail(QStringLiteral("unexpected element '%1' in ROWDATA").arg(r.name()));
            XRow row;
            // Sized from the fields known so far, which is why ROWDATA is refused until METADATA
            // has been seen.
            row.attrs.resize(size_t(rs.fields.size()));
            for (const QXmlStreamAttribute& at : r.attributes()) {
                const QString name = at.name().toString();
                if (name == QLatin1String("RowState")) {
                    bool ok = false;
                    row.state = at.value().toInt(&ok);
                    if (!ok || row.state < 0) fail(QStringLiteral("invalid RowState '%1'").arg(at.value()));
                    continue;
                }
                auto it = index.constFind(name);
                if (it == index.cend()) continue; // not a field of the packet
                row.attrs[size_t(*it)] = at.value().toString();
            }
            rows.push_back(std::move(row));
            // Moves past the end of ROW and ignores anything nested in it.
            r.skipCurrentElement();
        }
    };

    if (!r.readNextStartElement() || r.name() != QLatin1String("DATAPACKET")) {
        // Malformed XML is reported with the parser's own message and line; a well-formed document
        // with another root gets the message below.
        if (r.hasError()) fail(QStringLiteral("%1 (line %2)").arg(r.errorString()).arg(r.lineNumber()));
        fail(QStringLiteral("the document is not a DATAPACKET"));
    }
    bool haveMeta = false;
    while (r.readNextStartElement()) {
        if (r.name() == QLatin1String("METADATA")) {
            haveMeta = true;
            while (r.readNextStartElement()) {
                if (r.name() == QLatin1String("FIELDS")) {
                    readFields();
                } else if (r.name() == QLatin1String("PARAMS")) {
                    // Kept as text for now, because its row numbers can only be checked once the
                    // rows have been counted.
                    changeLog = r.attributes().value(QLatin1String("CHANGE_LOG")).toString();
                    r.skipCurrentElement();
                } else {
                    r.skipCurrentElement();
                }
            }
        } else if (r.name() == QLatin1String("ROWDATA")) {
            if (!haveMeta) fail(QStringLiteral("ROWDATA before METADATA"));
            readRows();
        } else {
            r.skipCurrentElement();
        }
    }
    // readNextStartElement() returns false both at the end of an element and on a parse error. The
    // loops above therefore end quietly on broken XML, and this check must come before the rows
    // are used.
    if (r.hasError()) fail(QStringLiteral("%1 (line %2)").arg(r.errorString()).arg(r.lineNumber()));
    if (!haveMeta) fail(QStringLiteral("no METADATA"));

    // The change log: "row previous state" triplets naming rows by their 1-based position.
    std::vector<int> previous(rows.size(), -1);
    // Place of the row's triplet in the log, counted from 1; 0 means the log does not mention the
    // row.
    std::vector<quint32> seqOf(rows.size(), 0);
    {
        const QStringList parts = changeLog.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() % 3 != 0) fail(QStringLiteral("invalid CHANGE_LOG"));
        for (qsizetype i = 0; i + 2 < parts.size(); i += 3) {
            bool ok1 = false, ok2 = false;
            const int row = parts[i].toInt(&ok1);
            const int prev = parts[i + 1].toInt(&ok2);
            if (!ok1 || !ok2 || row < 1 || size_t(row) > rows.size() || prev < 0 ||
                size_t(prev) > rows.size() || prev == row)
                fail(QStringLiteral("invalid CHANGE_LOG"));
            // Positions become 0-based here, so a previous row of 0 turns into -1, meaning none.
            // For "3 2 8" as the first triplet, previous[2] is 1 and seqOf[2] is 1. The third
            // number is not used: the state comes from the row's RowState. If a row is named
            // twice, the last triplet wins.
            previous[size_t(row - 1)] = prev - 1;
            seqOf[size_t(row - 1)] = quint32(i / 3 + 1);
        }
    }
    // A triplet takes at least five characters, so half the length always exceeds their count: "1
    // 0 4" gives 5 / 2 + 1 = 3 for a single triplet. Changed rows the log does not mention thus
    // sort after the logged ones.
    quint32 nextSeq = quint32(changeLog.size() / 2 + 1); // beyond every triplet's number
    auto seqFor = [&](size_t i) { return seqOf[i] ? seqOf[i] : nextSeq++; };

    // Reads a complete row, in which an absent attribute is null. Change rows must not go through
    // here, since for them absent means unchanged.
    auto valuesOf = [&](const XRow& row) {
        Values v;
        v.reserve(size_t(rs.fields.size()));
        for (qsizetype c = 0; c < rs.fields.size(); ++c)
            v.push_back(row.attrs[size_t(c)] ? parseValue(rs.fields[c], *row.attrs[size_t(c)]) : QVariant());
        return v;
    };

    std::vector<int> recordOf(rows.size(), -1); // the record each packet row became
    // Runs parallel to rs.records. Records are only marked during the replay, because erasing one
    // would shift the indexes kept in recordOf.
    std::vector<bool> dropped;
    for (size_t i = 0; i < rows.size(); ++i) {
        const XRow& row = rows[i];
        int prev = previous[i];
        // save() puts the original directly before its changes, so a modified row without a
        // predecessor in the log falls back on the row above it.
        if ((row.state & kModified) && prev < 0 && i > 0) prev = int(i) - 1;
        // Only an earlier row can be the base, as later ones have not been turned into records
        // yet. Rows that produced no record of their own, such as deletions, hold -1 and give no
        // base either.
        const int base = prev >= 0 && prev < int(i) ? recordOf[size_t(prev)] : -1;
        if (row.state & kDeleted) {
            if (row.state & kInserted) continue; // inserted and deleted: no change
            DeletedRecord dr;
            if (base >= 0) {
                Record& b = rs.records[size_t(base)];
                // Deleting a record that exists only as a pending insert cancels both, so nothing
                // is left to log.
                if (b.status == RowStatus::Inserted) {
                    dropped[size_t(base)] = true;
                    continue;
                }
                // The deletion must keep the values the server has. For a record changed before it
                // was deleted, those are in original, not in values.
                dr.original = b.status == RowStatus::Modified ? *b.original : b.values;
                dropped[size_t(base)] = true;
                dr.position = base;
            } else {
                // This is the form save() writes: the deleted row carries its full values and
                // refers to no other row.
                dr.original = valuesOf(row);
                dr.position = int(rs.records.size());
            }
            dr.logSeq = seqFor(i);
            rs.deleted.push_back(std::move(dr));
            continue;
        }
        if ((row.state & kModified) && base >= 0) {
            Record& b = rs.records[size_t(base)];
            // Starts from the current values and overwrites only the attributes present, so
            // several change rows for one record build on each other. The copy is needed because
            // b.values may be moved into original below.
            Values now = b.values;
            for (qsizetype c = 0; c < rs.fields.size(); ++c)
                if (row.attrs[size_t(c)]) now[size_t(c)] = parseValue(rs.fields[c], *row.attrs[size_t(c)]);
            // Only the first change stores the original and the log number. Later ones keep both,
            // and a changed insert stays Inserted, as the server has no earlier values for it.
            if (b.status == RowStatus::Unmodified) {
                b.original = std::make_unique<Values>(std::move(b.values));
                b.status = RowStatus::Modified;
                b.logSeq = seqFor(i);
            }
            b.values = std::move(now);
            // Lets a later row that names this change row as its predecessor find the same record.
            recordOf[i] = base;
            continue;
        }
        Record rec;
        rec.values = valuesOf(row);
        if (row.state & kInserted) {
            rec.status = RowStatus::Inserted;
            rec.logSeq = seqFor(i);
        }
        recordOf[i] = int(rs.records.size());
        rs.records.push_back(std::move(rec));
        dropped.push_back(false);
    }
    // Compacts in one pass and keeps the order. From here on the indexes in recordOf no longer
    // fit.
    if (std::find(dropped.begin(), dropped.end(), true) != dropped.end()) {
        std::vector<Record> kept;
        for (size_t i = 0; i < rs.records.size(); ++i)
            if (!dropped[i]) kept.push_back(std::move(rs.records[i]));
        rs.records = std::move(kept);
    }
    // A width narrower than the values it holds would cut them at the next edit: widen it.
    auto widen = [&](const Values& v) {
        for (qsizetype c = 0; c < rs.fields.size(); ++c) {
            FieldDef& f = rs.fields[c];
            if (f.type != FieldType::String && f.type != FieldType::FixedString &&
                f.type != FieldType::WideString)
                continue;
            const QVariant& x = v[size_t(c)];
            // Lengths are counted in UTF-16 units: a size of 4 holding "abcdef" becomes 6. A size
            // of 0 is left alone.
            if (f.size > 0 && x.isValid() && x.toString().size() > f.size) f.size = int(x.toString().size());
        }
    };
    // Original and deleted values count as well, since cancelling the changes can bring them back
    // into the rows.
    for (const Record& rec : rs.records) {
        widen(rec.values);
        if (rec.original) widen(*rec.original);
    }
    for (const DeletedRecord& dr : rs.deleted)
        widen(dr.original);
    // A row whose changes add up to its original values, for instance A to B and back to A, is not
    // a change and leaves the log. This has to wait until all change rows have been applied.
    for (Record& rec : rs.records)
        if (rec.status == RowStatus::Modified && *rec.original == rec.values) {
            rec.original.reset();
            rec.status = RowStatus::Unmodified;
            rec.logSeq = 0;
        }
    return rs;
}

} // namespace kv
