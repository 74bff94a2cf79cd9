/*
 * Turns the text of a language document into lookup dictionaries, or only checks it. parseDocument
 * tests size, syntax and root type in that order, then runs loadMember for each of the three
 * members. Any failure throws before the result is returned, so a caller does not receive a partly
 * filled document.
 */
#include "framework/language/LanguageDocument.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace kv::language {

QString normalizedKey(const QString& text) { return upperAscii(trimmed(text)); }

// Only the first letter counts, in either case, so "texto" and "T" give the same member; an empty
// kind gives an empty name.
QString memberForKind(const QString& kind) {
    const QChar k = kind.isEmpty() ? QChar() : kind.at(0).toUpper();
    if (k == QLatin1Char('C')) return QStringLiteral("campo");
    if (k == QLatin1Char('E')) return QStringLiteral("etiqueta");
    if (k == QLatin1Char('T')) return QStringLiteral("texto");
    return {};
}

namespace {

void loadMember(const QJsonObject& root, const QString& member, Dictionary* into, qsizetype& entries) {
    const auto it = root.constFind(member);
    // A missing member is allowed, so the document {} is valid and has no entries.
    if (it == root.constEnd()) return;
    // A member that is not an object becomes a null value here and fails the array test below, so
    // both mistakes give the same error.
    const QJsonValue list = it->isObject() ? it->toObject().value(QLatin1String("traducciones")) : QJsonValue();
    if (!list.isArray())
        throw Error(QStringLiteral("El miembro \"%1\" del documento de idioma no tiene un arreglo \"traducciones\"")
                        .arg(member));
    const QJsonArray array = list.toArray();
    if (into) into->reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue entry = array.at(i);
        const QJsonObject o = entry.toObject();
        const QJsonValue original = o.value(QLatin1String("original"));
        const QJsonValue traducido = o.value(QLatin1String("traducido"));
        // The entry itself has to be tested as well, because toObject turns a non-object into an
        // empty object. The index in the message counts from 0.
        if (!entry.isObject() || !original.isString() || !traducido.isString())
            throw Error(QStringLiteral("La entrada %1 de \"%2\" del documento de idioma no es un objeto con los "
                                       "textos \"original\" y \"traducido\"")
                            .arg(i)
                            .arg(member));
        // Without a dictionary the checks above still run in full. Originals that differ only in
        // outer spaces or ASCII case share a key and the later one replaces the earlier, while
        // entries counts both.
        if (into) into->insert(normalizedKey(original.toString()), trimmed(traducido.toString()));
        ++entries;
    }
}

} // namespace

ParsedDocument parseDocument(const QString& json, bool buildDictionaries) {
    // The limit is on encoded bytes, not characters: "ó" counts as two.
    const QByteArray utf8 = json.toUtf8();
    if (utf8.size() > kMaxDocumentBytes)
        throw Error(QStringLiteral("El documento de idioma supera el límite de %1 bytes (%2 bytes)")
                        .arg(kMaxDocumentBytes)
                        .arg(utf8.size()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("El documento de idioma no es JSON válido: %1 (posición %2)")
                        .arg(error.errorString())
                        .arg(error.offset));
    if (!doc.isObject()) throw Error(QStringLiteral("El documento de idioma no es un objeto JSON"));
    ParsedDocument out;
    out.root = doc.object();
    loadMember(out.root, QStringLiteral("texto"), buildDictionaries ? &out.texto : nullptr, out.entries);
    loadMember(out.root, QStringLiteral("etiqueta"), buildDictionaries ? &out.etiqueta : nullptr, out.entries);
    loadMember(out.root, QStringLiteral("campo"), buildDictionaries ? &out.campo : nullptr, out.entries);
    return out;
}

} // namespace kv::language
