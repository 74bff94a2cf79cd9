// The evidence of each call and the public-key pins of the endpoints.

#include "engine/TDtmVelorim.h"
#include "engine/WallClock.h"

#include "platform/text/Error.h"
#include "shell/SDCOMConnection.h"

#include <QUrl>

namespace {

// An empty string becomes a null that still carries the string type, so the column is stored as
// NULL and not as empty text.
QVariant nullable(const QString& s) {
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}
// Zero and negatives count as absent: a status of 0 is stored as NULL, 200 stays 200.
QVariant nullableInt(int v) {
    return v > 0 ? QVariant(v) : QVariant(QMetaType(QMetaType::Int));
}

// The address without user information, query or fragment: none of them reaches the record.
QString recordedUrl(const QString& url) {
    const QUrl u(url.trimmed());
    return u.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString().left(255);
}

} // namespace

// The first call reads the pins of the whole company in one query; later calls answer from m_pins
// and do not see rows changed since. An endpoint without a row gives an empty array.
QByteArray TDtmVelorim::pinFor(int endpoint) {
    if (!m_pins) {
        kv::Params p;
        p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, int(FSmCodEmpr));
        const kv::DataPacket rows = m_connection->open(
            QStringLiteral("DtsPTemporal"),
            QStringLiteral("Select COD_ENDP, PIN_CLAV from GN_PCAPI where COD_EMPR = :P_COD_EMPR"), p);
        QHash<int, QByteArray> pins;
        // Columns are read by position, so the order in the select matters. If a code came twice,
        // the later row would win.
        for (const QVariantList& r : rows.rows)
            pins.insert(r.value(0).toInt(), r.value(1).toString().trimmed().toLatin1());
        // Set only once the query has succeeded: if it throws, m_pins stays unset and the next
        // call queries again.
        m_pins = pins;
    }
    return m_pins->value(endpoint);
}

bool TDtmVelorim::sendsIdempotencyKey(int endpoint) {
    if (!m_idempotent) {
        kv::Params p;
        p.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, int(FSmCodEmpr));
        const kv::DataPacket rows = m_connection->open(
            QStringLiteral("DtsPTemporal"), QStringLiteral("Select COD_ENDP from GN_IKAPI where COD_EMPR = :P_COD_EMPR"), p);
        QSet<int> on;
        for (const QVariantList& r : rows.rows) on.insert(r.value(0).toInt());
        m_idempotent = on;
    }
    return m_idempotent->contains(endpoint);
}

void TDtmVelorim::addIdempotencyKey(QList<QPair<QByteArray, QByteArray>>& headers, int endpoint) {
    // The key of one operation, the same on every attempt and every resend, as a structured
    // header string: an API that keeps keys answers a repeated request without doing it twice.
    const QString key = m_idempotencyKey.isEmpty() ? FStIdeTran : m_idempotencyKey;
    m_idempotencyKey.clear();
    if (key.isEmpty() || !sendsIdempotencyKey(endpoint)) return;
    for (const auto& h : headers)
        if (h.first.compare("Idempotency-Key", Qt::CaseInsensitive) == 0) return; // the endpoint's own stands
    headers.append({QByteArrayLiteral("Idempotency-Key"), '"' + key.toLatin1() + '"'});
}

void TDtmVelorim::recordEvidence(const kv::HttpRequest& request, const CallResult& result,
                                 const kv::HttpResponse& last, const QDateTime& started, bool mainCall) {
    if (FStIdeTran.isEmpty()) return;
    if (m_evidenceTran != FStIdeTran) {
        m_evidenceTran = FStIdeTran;
        m_evidenceSeq = 0;
    }
    const kv::CallEvidence& e = last.evidence;
    if (m_evidenceUrlRecorded.isNull() || m_evidenceUrl != request.url) { // a module calls the same few addresses
        m_evidenceUrl = request.url;
        m_evidenceUrlRecorded = recordedUrl(request.url);
    }
    kv::WriteStep row = kv::WriteStep::sql(
        QStringLiteral(
            "Insert into GN_EVAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_TRAN, SEC_LLAM, TIP_LLAM, "
            "URL_LLAM, FEC_INIC, NUM_INTE, COD_HTTP, COD_RETO, TIE_TOTA, TIE_CONE, TIE_TLS, TIE_PRIM, "
            "BYT_ENVI, BYT_RECI, DIR_REMO, PUE_REMO, VER_TLS, CIF_TLS, HUE_CERT, SUJ_CERT, EMI_CERT, "
            "VEN_CERT, TXT_ERRO, DIR_PROX) values (:P_ACT_USUA, :P_ACT_HORA, 'A', :P_COD_EMPR, :P_IDE_TRAN, "
            ":P_SEC_LLAM, :P_TIP_LLAM, :P_URL_LLAM, :P_FEC_INIC, :P_NUM_INTE, :P_COD_HTTP, :P_COD_RETO, "
            ":P_TIE_TOTA, :P_TIE_CONE, :P_TIE_TLS, :P_TIE_PRIM, :P_BYT_ENVI, :P_BYT_RECI, :P_DIR_REMO, "
            ":P_PUE_REMO, :P_VER_TLS, :P_CIF_TLS, :P_HUE_CERT, :P_SUJ_CERT, :P_EMI_CERT, :P_VEN_CERT, "
            ":P_TXT_ERRO, :P_DIR_PROX)"),
        {FStCodUsua,
         kv::localWallClockNow(),
         int(FSmCodEmpr),
         FStIdeTran,
         ++m_evidenceSeq,
         mainCall ? QStringLiteral("P") : QStringLiteral("I"),
         m_evidenceUrlRecorded,
         started,
         result.attempts,
         nullableInt(result.status),
         result.code,
         e.totalMs,
         e.connectMs,
         e.tlsMs,
         e.firstByteMs,
         qint64(e.bytesSent),
         qint64(e.bytesReceived),
         nullable(e.remoteAddress),
         nullableInt(e.remotePort),
         nullable(e.tlsVersion),
         nullable(e.tlsCipher),
         nullable(e.certSha256),
         nullable(e.certSubject.left(500)),
         nullable(e.certIssuer.left(500)),
         e.certExpiry.isValid() ? QVariant(e.certExpiry.toLocalTime())
                                : QVariant(QMetaType(QMetaType::QDateTime)),
         nullable(last.transferred ? QString() : last.error.left(1000)),
         nullable(e.proxy.left(255))});
    // A main call's row travels with its outcome; an internal call's is stored at once.
    if (mainCall) m_connection->stage(std::move(row));
    else EjecutarSQL(row.statement.value(0).toString(), row.statement.mid(1));
}
