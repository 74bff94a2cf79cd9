// The JSON request document, built as text with a fixed layout of tabs and CR LF because the
// same text is shown to the user, may be edited and is sent as edited.
//
// Every name and value is written as a JSON string literal (quotes, backslashes and control
// characters escaped), so no stored value can add members or break the document.

#include "engine/JsonText.h"
#include "engine/TDtmVelorim.h"

#include "platform/text/Text.h"

#include <vector>

namespace {

bool isNull(const QVariant& v) { return !v.isValid() || v.isNull(); }

} // namespace

QString TDtmVelorim::BuildJsonRequest() {
    QString result = QStringLiteral("{\r\n");
    QString members;
    if (SClntGnDrapiElements->active()) {
        // The rows as they are stored, in dataset order, read in place: the current row (and the
        // array rows loaded for it) stays as it is.
        const kv::ClientDataSet& ds = *SClntGnDrapiElements;
        const kv::Field* secItem = ds.findField(QStringLiteral("SEC_ITEM"));
        const kv::Field* nmbItem = ds.findField(QStringLiteral("NMB_ITEM"));
        const kv::Field* typData = ds.findField(QStringLiteral("TYP_DATA"));
        const kv::Field* valItem = ds.findField(QStringLiteral("VAL_ITEM"));
        const kv::Field* secItct = ds.findField(QStringLiteral("SEC_ITCT"));
        members.reserve(ds.recordCount() * 48);
        for (int r = 0; r < ds.recordCount(); ++r) {
            if (!isNull(ds.storedValueAt(r, secItct))) continue;
            const QString type = ds.storedValueAt(r, typData).toString();
            if (type == QLatin1String("X")) continue;
            const QVariant name = ds.storedValueAt(r, nmbItem);
            if (!members.isEmpty()) members += QLatin1String(",\r\n");
            members += QLatin1Char('\t');
            kv::appendJsonString(members, name.toString());
            members += QLatin1Char(':');
            if (type == QLatin1String("A")) {
                members += QLatin1String("[\r\n");
                members += GetJSonFromArrayType(ds.storedValueAt(r, secItem).toInt());
                members += QLatin1String("\r\n\t]\r\n");
            } else if (isNull(name)) {
                members += QLatin1String("\"\"");
            } else {
                const QString value = ds.storedValueAt(r, valItem).toString();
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
    // The cells straight from the rows, every stored column in column order.
    std::vector<const kv::Field*> columns;
    for (int i = 0; i < rows.fieldCount(); ++i)
        if (rows.field(i)->isStored()) columns.push_back(rows.field(i));
    const int count = rows.recordCount();
    QString result;
    result.reserve(qsizetype(count) * (qsizetype(columns.size()) * 32 + 12));
    for (int r = 0; r < count; ++r) {
        if (!result.isEmpty()) result += QLatin1String(",\r\n");
        result += QLatin1String("\t\t{\r\n");
        // Every column, in column order; one separator between two members.
        for (size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) result += QLatin1String(",\r\n");
            result += QLatin1String("\t\t\t");
            kv::appendJsonString(result, columns[c]->fieldName());
            result += QLatin1Char(':');
            kv::appendJsonString(result, rows.storedValueAt(r, columns[c]).toString());
        }
        result += QLatin1String("\r\n\t\t}");
    }
    return result;
}

QString TDtmVelorim::ConvertDateToJSONFormat(const QString& pDate) {
    const QDate d = kv::parseDate(pDate);
    if (!d.isValid()) return QStringLiteral("1899-01-01T00:00:00");
    return QStringLiteral("%1-%2-%3T00:00:00")
        .arg(d.year())
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}
