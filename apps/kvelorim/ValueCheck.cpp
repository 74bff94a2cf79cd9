/*
 * Checks command-line values against an item's type and loads those types from an endpoint's
 * stored structure. ItemTypes::read runs one query and sorts its rows into top-level items and
 * array columns, keeping the TYP_DATA codes. checkedValue takes such a code and either returns the
 * value in the form to store or throws a UsageError.
 */
#include "ValueCheck.h"
#include "Commands.h"

#include "engine/TDtmVelorim.h"
#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace kvcli {

QString checkedValue(const QString& name, const QString& type, const QString& value) {
    const kv::FormatSettings& fs = kv::FormatSettings::process();
    // The error message repeats the value, so one whose name marks it as secret is masked here.
    const QString shown = isSecretName(name) ? QStringLiteral("********") : shownText(value);
    const auto refuse = [&](const QString& kind, const QString& forms) {
        return UsageError(QStringLiteral("El valor de '%1' (%2) no es válido: \"%3\". Formas aceptadas: %4")
                              .arg(shownText(name), kind, shown, forms));
    };
    if (type == QLatin1String("D")) {
        static const QRegularExpression iso(QStringLiteral(R"(^\s*(\d{4})-(\d{2})-(\d{2})\s*$)"));
        if (const auto m = iso.match(value); m.hasMatch()) {
            // A value shaped like yyyy-mm-dd but not on the calendar, such as 2023-02-29, goes
            // straight to the refusal and is not tried in the process's format.
            const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
            if (d.isValid()) return kv::formatDate(d);
        } else if (kv::parseDateTime(value).isValid()) {
            return value;
        }
        throw refuse(QStringLiteral("fecha"),
                     QStringLiteral("%1 (el formato de fecha del proceso) o aaaa-mm-dd").arg(fs.shortDateFormat));
    }
    // A number is sent as typed: blanks around it would reach the body, so they are refused.
    const bool blanks = !value.isEmpty() && (value.front().unicode() <= 32 || value.back().unicode() <= 32);
    if (type == QLatin1String("I")) {
        static const QRegularExpression integer(QStringLiteral(R"(^[+-]?\d+$)"));
        bool inRange = false;
        // The pattern checks the form and toLongLong the range: 9223372036854775808 is all digits
        // but one above the maximum. The blanks test also stops a final line break, which $ alone
        // would let through.
        if (!blanks && integer.match(value).hasMatch()) value.toLongLong(&inRange);
        if (inRange) return value;
        throw refuse(QStringLiteral("entero"),
                     QStringLiteral("dígitos con signo opcional, sin espacios, como 42 o -7, de %1 a %2")
                         .arg(std::numeric_limits<qint64>::min())
                         .arg(std::numeric_limits<qint64>::max()));
    }
    if (type == QLatin1String("F")) {
        double d = 0;
        // The parsed number serves only as a check, and the typed text is returned. Infinity and
        // NaN are refused even if they parse.
        if (!blanks && kv::parseFloat(value, d) && std::isfinite(d)) return value;
        throw refuse(QStringLiteral("decimal"),
                     QStringLiteral("un número con '%1' como separador decimal, sin espacios, como 1500%2")
                         .arg(fs.decimalSeparator)
                         .arg(QString(fs.decimalSeparator) + QStringLiteral("50")));
    }
    return value;
}

// A null SEC_ITCT marks a top-level item; otherwise it holds the SEC_ITEM of the item the row
// belongs to.
ItemTypes ItemTypes::read(TDtmVelorim& dtm, int endpoint) {
    kv::Params p;
    p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, int(dtm.Empresa()));
    p.add(QStringLiteral("P_COD_ENDP"), kv::FieldType::SmallInt, endpoint);
    const kv::DataPacket rows = dtm.Connection()->open(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("Select NMB_ITEM, TYP_ITEM, TYP_DATA, SEC_ITEM, SEC_ITCT from GN_DEAPI where COD_EMPR = "
                       ":P_COD_EMPR and COD_ENDP = :P_COD_ENDP order by TYP_ITEM, SEC_ITEM"),
        p);
    ItemTypes t;
    QHash<int, QString> arrays; // SEC_ITEM -> name
    for (const QVariantList& r : rows.rows)
        if (r.value(4).isNull()) {
            // Elements ("E") first: --set looks for an element before a header of that name.
            if (!t.topLevel.contains(r.value(0).toString())) t.topLevel.insert(r.value(0).toString(), r.value(2).toString());
            if (r.value(2).toString() == QLatin1String("A")) arrays.insert(r.value(3).toInt(), r.value(0).toString());
        }
    // A second pass, because a column may come before its array in the query's order. With array
    // "items" at SEC_ITEM 7, a row "qty" with SEC_ITCT 7 goes under "items"; rows whose parent is
    // not a top-level array are left out.
    for (const QVariantList& r : rows.rows)
        if (!r.value(4).isNull() && arrays.contains(r.value(4).toInt()))
            t.arrayCells[arrays.value(r.value(4).toInt())].insert(r.value(0).toString(), r.value(2).toString());
    return t;
}

} // namespace kvcli
