/*
 * Turns the GN_EVAPI rows of one transaction into indented Spanish text, one block per row. A
 * single query fetches the rows in SEC_LLAM order; small lambdas then read cells by column name
 * and format them while the loop appends lines to one string. The call, start, timing and byte
 * lines appear for every row, while the server, proxy, TLS, certificate and error lines depend on
 * a filled column.
 */
#include "engine/CallEvidenceLog.h"

#include "platform/data/AppServer.h"
#include "platform/text/Text.h"

namespace kv {

QString callEvidenceText(AppServer& server, int company, const QString& guid) {
    Params p;
    p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, company);
    // The key is trimmed and upper-cased before binding, so " ab12 " finds the rows stored under
    // "AB12".
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, upperAscii(trimmed(guid)));
    const DataPacket d = server.open(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral(
            "Select SEC_LLAM, TIP_LLAM, URL_LLAM, FEC_INIC, NUM_INTE, COD_HTTP, COD_RETO, TIE_TOTA, "
            "TIE_CONE, "
            "TIE_TLS, TIE_PRIM, BYT_ENVI, BYT_RECI, DIR_REMO, PUE_REMO, VER_TLS, CIF_TLS, HUE_CERT, "
            "SUJ_CERT, "
            "EMI_CERT, VEN_CERT, TXT_ERRO, DIR_PROX from GN_EVAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = "
            ":P_IDE_TRAN order by SEC_LLAM"),
        p);
    // QList::value() answers an invalid QVariant for an index out of range, so a column not in the
    // packet reads as empty text.
    const auto v = [&d](const QVariantList& row, const char* column) {
        return row.value(d.indexOf(QLatin1String(column)));
    };
    const auto t = [&](const QVariantList& row, const char* column) { return v(row, column).toString(); };
    // One decimal: 12.34 prints as "12.3", and a null time prints as "0.0".
    const auto ms = [&](const QVariantList& row, const char* column) {
        return QString::number(v(row, column).toDouble(), 'f', 1);
    };
    const auto when = [](const QVariant& x, const char* format) {
        return x.toDateTime().toString(QString::fromLatin1(format));
    };
    QString out;
    for (const QVariantList& r : d.rows) {
        // All texts go into one arg() call: in a chain, the "%20" of an inserted URL would be
        // taken for a place marker.
        out += QStringLiteral("Llamada %1 (%2) %3\n")
                   .arg(t(r, "SEC_LLAM"),
                        t(r, "TIP_LLAM") == QLatin1String("P") ? QStringLiteral("principal")
                                                               : QStringLiteral("interna"),
                        t(r, "URL_LLAM"));
        out +=
            QStringLiteral("  Inicio:       %1   intentos %2   HTTP %3   resultado %4\n")
                .arg(when(v(r, "FEC_INIC"), "yyyy-MM-dd HH:mm:ss.zzz"), t(r, "NUM_INTE"),
                     t(r, "COD_HTTP").isEmpty() ? QStringLiteral("-") : t(r, "COD_HTTP"), t(r, "COD_RETO"));
        out += QStringLiteral("  Tiempos (ms): total %1, conexión %2, TLS %3, primer byte %4\n")
                   .arg(ms(r, "TIE_TOTA"), ms(r, "TIE_CONE"), ms(r, "TIE_TLS"), ms(r, "TIE_PRIM"));
        out += QStringLiteral("  Bytes:        enviados %1, recibidos %2\n")
                   .arg(t(r, "BYT_ENVI"), t(r, "BYT_RECI"));
        if (!t(r, "DIR_REMO").isEmpty())
            out += QStringLiteral("  Servidor:     %1:%2\n").arg(t(r, "DIR_REMO"), t(r, "PUE_REMO"));
        if (!t(r, "DIR_PROX").isEmpty()) out += QStringLiteral("  Proxy:        %1\n").arg(t(r, "DIR_PROX"));
        if (!t(r, "VER_TLS").isEmpty())
            out += QStringLiteral("  TLS:          %1 %2\n").arg(t(r, "VER_TLS"), t(r, "CIF_TLS"));
        // The fingerprint alone decides the whole certificate block; subject, issuer or expiry may
        // still print empty.
        if (!t(r, "HUE_CERT").isEmpty()) {
            out += QStringLiteral("  Certificado:  SHA-256 %1\n").arg(t(r, "HUE_CERT"));
            out += QStringLiteral("                sujeto %1\n").arg(t(r, "SUJ_CERT"));
            out += QStringLiteral("                emisor %1\n").arg(t(r, "EMI_CERT"));
            out += QStringLiteral("                vence  %1\n")
                       .arg(when(v(r, "VEN_CERT"), "yyyy-MM-dd HH:mm:ss"));
        }
        if (!t(r, "TXT_ERRO").isEmpty()) out += QStringLiteral("  Error:        %1\n").arg(t(r, "TXT_ERRO"));
    }
    return out;
}

} // namespace kv
