#pragma once
// JSON text helpers of the consumption engine: string literals for the request document, the
// compact object with repeated members of internal calls, and the value at a dotted member path
// of a response.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace kv {

// Appends text as a JSON string literal: the double quotes, and inside them the characters with
// '"', '\\' and the control characters below U+0020 escaped; everything else as it is.
void appendJsonString(QString& out, const QString& text);
QString jsonString(const QString& text);

// A compact JSON object, one member per pair in the given order; names may repeat. UTF-8.
QByteArray compactJsonObject(const QList<QPair<QString, QString>>& members);

// The value at a member path of a JSON document ("a.b.c" descends into nested objects).
struct JsonPathResult {
    bool parsed = false; // false: the document is not valid JSON (see error)
    bool found = false;
    QString value;       // strings as they are; numbers and true/false as their JSON text;
                         // objects and arrays as compact JSON; null and missing members empty
    QString error;
};
JsonPathResult jsonValueAtPath(const QByteArray& document, const QString& path);

} // namespace kv
