#pragma once
// Undoes the content encodings of an HTTP reply (gzip, deflate, br, zstd) and says whether each
// stream reached its end: a compressed body cut short is an error, never a shorter text.

#include <QByteArray>
#include <QString>
#include <optional>

namespace kv {

// The encodings the client offers, as its Accept-Encoding value.
QByteArray offeredContentEncodings();

// The body with the encodings of a Content-Encoding value undone (listed in the order they were
// applied; "identity" and an empty value change nothing). maxBytes > 0 bounds every decoded
// stage. On failure: nullopt and *error says which encoding failed and why, in Spanish;
// *tooLarge tells a body that expands past maxBytes from a broken one.
std::optional<QByteArray> decodeContent(const QByteArray& body, const QByteArray& contentEncoding, qint64 maxBytes,
                                        QString* error, bool* tooLarge = nullptr);

} // namespace kv
