/*
 * Writes and reads small pieces of JSON as text. Both writers go through appendJsonString, which
 * appends to the caller's buffer, so an object is built in one string and turned into UTF-8 at the
 * end. Reading parses the whole document with Qt's JSON classes, walks down one member per dotted
 * name and turns the value it reaches into text.
 */
#include "engine/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>

namespace kv {

void appendJsonString(QString& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += QLatin1Char('"');
    const QChar* p = text.constData();
    const QChar* end = p + text.size();
    const QChar* run = p; // start of the characters copied unchanged
    for (; p != end; ++p) {
        const char16_t c = p->unicode();
        // Characters that need no escape only lengthen the run; an escape first flushes it. For
        // a"b the quote flushes a, the run restarts at b, and b is written after the loop.
        if (c >= 0x20 && c != u'"' && c != u'\\') continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            out += QLatin1String("\\u00");
            out += QLatin1Char(hex[(c >> 4) & 0xF]);
            out += QLatin1Char(hex[c & 0xF]);
        }
    }
    out.append(run, p - run);
    out += QLatin1Char('"');
}

QString jsonString(const QString& text) {
    QString out;
    appendJsonString(out, text);
    return out;
}

QByteArray compactJsonObject(const QList<QPair<QString, QString>>& members) {
    // Written by hand: QJsonObject would merge repeated names.
    QString out;
    out += QLatin1Char('{');
    bool first = true;
    for (const auto& m : members) {
        if (!first) out += QLatin1Char(',');
        first = false;
        appendJsonString(out, m.first);
        out += QLatin1Char(':');
        appendJsonString(out, m.second);
    }
    out += QLatin1Char('}');
    return out.toUtf8();
}

JsonPathResult jsonValueAtPath(const QByteArray& document, const QString& path) {
    JsonPathResult r;
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(document, &pe);
    if (pe.error != QJsonParseError::NoError) {
        r.error = QStringLiteral("Respuesta JSON no válida: %1 (posición %2)").arg(pe.errorString()).arg(pe.offset);
        return r;
    }
    r.parsed = true;
    // An array at the top has no named members, so the walk below ends at its first step with
    // parsed true and found false.
    QJsonValue v = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    for (const QString& name : path.split(QLatin1Char('.'))) {
        if (!v.isObject()) return r;
        const QJsonObject o = v.toObject();
        const auto it = o.constFind(name);
        if (it == o.constEnd()) return r;
        v = it.value();
    }
    r.found = true;
    switch (v.type()) {
    case QJsonValue::String: r.value = v.toString(); break;
    case QJsonValue::Bool: r.value = v.toBool() ? QStringLiteral("true") : QStringLiteral("false"); break;
    case QJsonValue::Double: {
        // Integers as integers; other numbers in the shortest form that reads back the same.
        const double d = v.toDouble();
        // toInteger gives the default 0 for a fraction or a number outside qint64, and the
        // comparison then fails: 3.0 becomes 3, while 2.5 stays 2.5.
        const qint64 i = v.toInteger(0);
        r.value = (double(i) == d) ? QString::number(i) : QString::number(d, 'g', QLocale::FloatingPointShortest);
        break;
    }
    case QJsonValue::Object:
        r.value = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        break;
    case QJsonValue::Array:
        r.value = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        break;
    // A JSON null ends here: found is true and value stays empty, which tells it apart from a
    // missing member.
    default: break;
    }
    return r;
}

} // namespace kv
