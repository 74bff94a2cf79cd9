/*
 * Finds out which language document a user needs and obtains it. lookupLanguage reads the language
 * code and service address with two queries, and fetchLanguageDocument takes that pair through the
 * memory table, the service and the disk copy. Each outcome after the service call is remembered,
 * failures included, so the same key does not reach the service again until the memory is cleared.
 */
#include "framework/language/LanguageStart.h"

#include "framework/language/LanguageDocument.h"
#include "framework/language/QORIDClientLibrary.h"
#include "platform/net/SoapClient.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

namespace kv::language {

LanguageLookup lookupLanguage(kv::AppServer& server, const QString& user) {
    LanguageLookup out;
    const QString temporal = QStringLiteral("DtsPTemporal");
    {
        kv::Params params;
        // Compared with the upper-cased column, so the code is upper-cased too.
        params.add(QStringLiteral("PST_COD_USUA"), kv::FieldType::String, kv::upperAscii(user));
        const kv::DataPacket p =
            server.open(temporal, QStringLiteral("SELECT COD_LANG\r\nFROM GN_USUAR\r\nWHERE UPPER(COD_USUA) = :PST_COD_USUA"),
                        params);
        const int col = p.indexOf(QStringLiteral("COD_LANG"));
        // No row, no such column or a value that is not a number leaves the language at 0, which
        // fetchLanguageDocument treats as no language.
        if (col >= 0 && !p.rows.isEmpty()) out.language = qint16(p.rows.first().value(col).toInt());
    }
    {
        kv::Params params;
        params.add(QStringLiteral("PST_TIP_SERV"), kv::FieldType::String, QStringLiteral("EML"));
        const kv::DataPacket p =
            server.open(temporal, QStringLiteral("SELECT WES_URLU\r\nFROM GN_WEBSE\r\nWHERE UPPER(TIP_SERV) = :PST_TIP_SERV"),
                        params);
        const int col = p.indexOf(QStringLiteral("WES_URLU"));
        for (const QVariantList& row : p.rows) {
            const QString url = kv::trimmed(row.value(col).toString());
            // Rows with a blank address are passed over, so the first usable one wins in the order
            // the query returns them.
            if (col >= 0 && !url.isEmpty()) {
                out.address = url;
                break;
            }
        }
    }
    return out;
}

HttpSettings languageHttpSettings() { return kv::soap::soapHttpSettings(); }

LanguageDocument fetchLanguageDocument(const LanguageLookup& lookup, const QString& program,
                                       const DocumentCache& cache) {
    LanguageDocument out;
    if (lookup.language <= 0) {
        out.detail = QStringLiteral("el usuario no tiene idioma (COD_LANG %1)").arg(lookup.language);
        return out;
    }
    if (lookup.address.isEmpty()) {
        out.detail = QStringLiteral("no hay dirección del servicio EML en GN_WEBSE");
        return out;
    }
    const QString key = DocumentCache::key(lookup.address, lookup.language, program);
    // An empty remembered text is a hit too: it stands for an earlier attempt that gave nothing,
    // and is returned with source None.
    if (const std::optional<QString> kept = DocumentCache::remembered(key)) {
        out.text = *kept;
        out.source = kept->isEmpty() ? DocumentSource::None : DocumentSource::Memory;
        out.detail = QStringLiteral("copia en memoria de esta carga");
        return out;
    }

    TQORIDClientObject client(languageHttpSettings());
    client.FURL = lookup.address;
    QVariant data;
    QString error;
    const int result = client.Especificacion(QVariantList{lookup.language, program}, data, error);
    out.exitCode = client.lastExitCode();
    // A result of 0 means the service answered, and the exit code then tells whether it had a
    // document. With result 0, exit code 0 gives the text and exit code 3 gives none; with result
    // 1 the service gave no usable answer and the disk copy is tried.
    if (result == 0 && out.exitCode == 0) {
        out.text = data.toList().value(0).toString();
        out.source = DocumentSource::Service;
        out.detail = kv::soap::shownAddress(lookup.address);
        try {
            // Parsed only as a check, before the store, so a refused document cannot overwrite a
            // good disk copy. Its text is still returned and remembered, with the reason added to
            // the detail.
            parseDocument(out.text, false);
            cache.store(key, out.text);
        } catch (const kv::Error& e) {
            out.detail += QStringLiteral(" (documento rechazado: %1)").arg(e.message());
        }
    } else if (result == 0) {
        // The service has no document: the disk copy goes too.
        cache.remove(key);
        out.detail = QStringLiteral("el servicio no tiene documento (ExitCode %1)").arg(out.exitCode);
    } else if (const std::optional<CachedDocument> copy = cache.fresh(key)) {
        out.text = copy->text;
        out.source = DocumentSource::Cache;
        out.detail = QStringLiteral("copia del %1 (el servicio no respondió: %2)")
                         .arg(copy->stored.toString(Qt::ISODate), error);
    } else {
        out.detail = error;
    }
    // Stores an empty string when nothing was obtained, which later calls read as a known absence.
    DocumentCache::remember(key, out.text);
    return out;
}

} // namespace kv::language
