#pragma once
// The language document: a JSON object with up to three members, one per pass ("texto",
// "etiqueta", "campo"), each an object whose array "traducciones" holds entries
// {"original": text, "traducido": text}. A document is checked whole before any of it is
// used: one bad member or entry refuses the document, with the member and index named.

#include <QHash>
#include <QJsonObject>
#include <QString>

namespace kv::language {

// Documents larger than this (UTF-8 bytes) are refused before parsing.
inline constexpr qsizetype kMaxDocumentBytes = 4 * 1024 * 1024;

// The key form used on both sides of a lookup: trimmed (codes 32 and below at both ends),
// then only the letters a-z upper-cased.
QString normalizedKey(const QString& text);

// One pass's entries: normalised original -> trimmed translation; the last entry of a key wins.
using Dictionary = QHash<QString, QString>;

struct ParsedDocument {
    QJsonObject root;
    Dictionary texto;    // pass "T"
    Dictionary etiqueta; // pass "E"
    Dictionary campo;    // pass "C"
    qsizetype entries = 0;
};

// Parses and checks a document. Throws kv::Error with a Spanish text that names what is
// wrong (the member and the entry's index) when it is not a valid document.
// Without dictionaries the document is only checked (its root is kept).
ParsedDocument parseDocument(const QString& json, bool buildDictionaries = true);

// The name of a pass's member by the first letter of its kind: "C" campo, "E" etiqueta,
// "T" texto; empty for any other letter.
QString memberForKind(const QString& kind);

} // namespace kv::language
