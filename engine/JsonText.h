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

// The value at a member path of a JSON document ("a.b.c" descends into nested objects; an empty
// path is the document itself, so a reply that is a bare scalar is a value). Any JSON value may be
// the document. Repeated member names: the last one counts.
struct JsonPathResult {
    bool parsed = false; // false: the document is not valid JSON (see error)
    bool found = false;  // false with parsed: error says why (missing, or a non-object on the way)
    QString value;       // strings decoded; numbers exactly as written (every digit kept) and
                         // true/false as their JSON text; objects and arrays as compact JSON
                         // (blanks between tokens left out); null empty
    QString error;
};
JsonPathResult jsonValueAtPath(const QByteArray& document, const QString& path);

} // namespace kv
