#pragma once
// Reply bodies as text: the charset a Content-Type names, and the bytes decoded in it.

#include <QByteArray>
#include <QString>
#include <optional>

namespace kv {

// The charset parameter of a Content-Type value, lower-case, without quotes; empty when none.
QByteArray charsetOf(const QByteArray& contentType);

// The text of a body in the given charset (empty: UTF-8). UTF-8, US-ASCII, ISO-8859-1 and
// Windows-1252 are always known; other names are looked up in the platform's codecs. *unknown is
// set when the name is not known and UTF-8 was used instead. nullopt when the bytes are not valid
// in the charset used.
std::optional<QString> decodeBody(const QByteArray& body, const QByteArray& charset, bool* unknown = nullptr);

} // namespace kv
