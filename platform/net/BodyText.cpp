/*
 * Finds the charset name in a Content-Type value and decodes a body by it. Names are trimmed and
 * lower-cased before they are compared. A few common ones are handled directly, and the rest go to
 * QStringDecoder, with strict UTF-8 as the last resort.
 */
#include "platform/net/BodyText.h"

#include <QByteArrayList>
#include <QStringDecoder>

namespace kv {

namespace {

// Windows-1252 differs from ISO-8859-1 only in 0x80-0x9F; the five codes it leaves undefined map
// to the C1 controls of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Each byte gives exactly one character, so this cannot fail: 0x80 becomes U+20AC and 0xE9 stays
// U+00E9.
QString fromCp1252(const QByteArray& body) {
    QString out(body.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (const char ch : body) {
        const auto c = static_cast<unsigned char>(ch);
        *d++ = QChar(c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : char16_t(c));
    }
    return out;
}

std::optional<QString> strictUtf8(const QByteArray& body) {
    // Stateless treats the body as complete, so a sequence cut off at the end is an error. The
    // conversion runs when its result is assigned to the string, so hasError() must be asked
    // afterwards.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace

// The first charset parameter wins: 'text/html; Charset="UTF-8"' gives "utf-8".
QByteArray charsetOf(const QByteArray& contentType) {
    for (const QByteArray& part : contentType.split(';')) {
        const QByteArray p = part.trimmed();
        if (!p.toLower().startsWith("charset=")) continue;
        QByteArray v = p.mid(8).trimmed();
        if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
        return v.trimmed().toLower();
    }
    return {};
}

std::optional<QString> decodeBody(const QByteArray& body, const QByteArray& charset, bool* unknown) {
    if (unknown) *unknown = false;
    const QByteArray cs = charset.trimmed().toLower();
    // ASCII is a subset of UTF-8, so these names share one decoder, and bytes above 0x7F are
    // accepted if they form valid UTF-8.
    if (cs.isEmpty() || cs == "utf-8" || cs == "utf8" || cs == "us-ascii" || cs == "ascii")
        return strictUtf8(body);
    if (cs == "iso-8859-1" || cs == "iso8859-1" || cs == "iso_8859-1" || cs == "latin1" || cs == "latin-1" ||
        cs == "l1")
        return QString::fromLatin1(body);
    if (cs == "windows-1252" || cs == "cp1252" || cs == "x-cp1252") return fromCp1252(body);
    QStringDecoder decoder(cs.constData(), QStringDecoder::Flag::Stateless);
    if (decoder.isValid()) {
        QString text = decoder.decode(body);
        if (decoder.hasError()) return std::nullopt;
        return text;
    }
    // Set even if the UTF-8 attempt then fails.
    if (unknown) *unknown = true;
    return strictUtf8(body);
}

} // namespace kv
