// The JSON request document, built as text with a fixed layout of tabs and CR LF because the
// same text is shown to the user, may be edited and is sent as edited.
//
// Every name and value is written as a JSON string literal (quotes, backslashes and control
// characters escaped), so no stored value can add members or break the document.

#include "engine/JsonText.h"
#include "engine/TDtmVelorim.h"

#include "platform/text/Text.h"

namespace {

// Reads a column of a data packet row by name; null when absent.
struct Columns {
    int secItem = -1, nmbItem = -1, typData = -1, valItem = -1, secItct = -1;
    explicit Columns(const kv::DataPacket& p)
        : secItem(p.indexOf(QStringLiteral("SEC_ITEM"))), nmbItem(p.indexOf(QStringLiteral("NMB_ITEM"))),
          typData(p.indexOf(QStringLiteral("TYP_DATA"))), valItem(p.indexOf(QStringLiteral("VAL_ITEM"))),
          secItct(p.indexOf(QStringLiteral("SEC_ITCT"))) {}
};

QVariant cell(const QVariantList& row, int i) { return i >= 0 && i < row.size() ? row.at(i) : QVariant(); }
bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

} // namespace

QString TDtmVelorim::BuildJsonRequest() {
    QString result = QStringLiteral("{\r\n");
    QString members;
    if (SClntGnDrapiElements->active()) {
        // The rows as they stand, in dataset order; reading the packet leaves the current row
        // (and the array rows loaded for it) untouched.
        const kv::DataPacket packet = SClntGnDrapiElements->data();
        const Columns col(packet);
        members.reserve(packet.rows.size() * 48);
        for (const QVariantList& row : packet.rows) {
            if (!isNull(cell(row, col.secItct))) continue;
            const QString type = cell(row, col.typData).toString();
            if (type == QLatin1String("X")) continue;
            const QVariant name = cell(row, col.nmbItem);
            if (!members.isEmpty()) members += QLatin1String(",\r\n");
            members += QLatin1Char('\t');
            kv::appendJsonString(members, name.toString());
            members += QLatin1Char(':');
            if (type == QLatin1String("A")) {
                members += QLatin1String("[\r\n");
                members += GetJSonFromArrayType(cell(row, col.secItem).toInt());
                members += QLatin1String("\r\n\t]\r\n");
            } else if (isNull(name)) {
                members += QLatin1String("\"\"");
            } else {
                const QString value = cell(row, col.valItem).toString();
                kv::appendJsonString(members, type == QLatin1String("D") ? ConvertDateToJSONFormat(value) : value);
            }
        }
    }
    result += members;
    result += QLatin1String("\r\n}");
    return result;
}

QString TDtmVelorim::GetJSonFromArrayType(int pSecItem) {
    keepArrayRows();
    const QString key = QString::number(pSecItem);
    if (!FComplex.contains(key)) return QString();
    kv::ClientDataSet rows;
    rows.loadFromBytes(FComplex.image(key));
    const kv::DataPacket packet = rows.data();
    QString result;
    result.reserve(packet.rows.size() * (packet.fields.size() * 32 + 12));
    for (const QVariantList& row : packet.rows) {
        if (!result.isEmpty()) result += QLatin1String(",\r\n");
        result += QLatin1String("\t\t{\r\n");
        // Every column, in column order; one separator between two members.
        for (qsizetype c = 0; c < packet.fields.size(); ++c) {
            if (c > 0) result += QLatin1String(",\r\n");
            result += QLatin1String("\t\t\t");
            kv::appendJsonString(result, packet.fields[c].name);
            result += QLatin1Char(':');
            kv::appendJsonString(result, cell(row, int(c)).toString());
        }
        result += QLatin1String("\r\n\t\t}");
    }
    return result;
}

QString TDtmVelorim::ConvertDateToJSONFormat(const QString& pDate) {
    const QDateTime value = kv::parseDateTime(pDate);
    if (!value.isValid()) return QStringLiteral("1899-01-01T00:00:00");
    const QDate d = value.date();
    return QStringLiteral("%1-%2-%3T00:00:00")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}
