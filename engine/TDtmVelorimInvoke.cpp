// Endpoint invocation: the POST of the current request, its headers and token, the retry rule,
// and the outcome written into the transaction row. Nothing is raised to the caller.
//
// A call goes out only with every value it needs: a token or item value that could not be
// fetched from its endpoint stops it before anything is sent. A second attempt is made only
// when the status says the server may answer differently (5xx, 408, 429); a payroll POST that
// was refused, conflicted or moved is never sent twice. The call records that it started (with
// its attempt) before the first byte leaves, and its whole response after.

#include "engine/TDtmVelorim.h"
#include "engine/WallClock.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"

#include <QHash>
#include <QScopedValueRollback>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
constexpr int kResultChars = 999;    // success text returned and recorded
constexpr int kMessageColumn = 1000; // MEN_RETO

const QByteArray kJson = QByteArrayLiteral("application/json");
const QByteArray kForm = QByteArrayLiteral("application/x-www-form-urlencoded");

void setAuthorization(QList<QPair<QByteArray, QByteArray>>& headers, const QString& token) {
    // Replaces a configured header of that name.
    headers.removeIf([](const QPair<QByteArray, QByteArray>& h) {
        return h.first.compare(QByteArrayLiteral("Authorization"), Qt::CaseInsensitive) == 0;
    });
    headers.append({QByteArrayLiteral("Authorization"), token.toUtf8()});
}

} // namespace

class TDtmVelorim::NotObtained : public std::exception {
public:
    explicit NotObtained(QString text) : m_text(std::move(text)) {}
    const QString& text() const { return m_text; }
    const char* what() const noexcept override { return "value not obtained"; }

private:
    QString m_text;
};

QString TDtmVelorim::notObtainedText(const QString& item, int endpoint, const QString& why) {
    return QStringLiteral("No se obtuvo el valor de '%1' del endpoint %2: %3").arg(item).arg(endpoint).arg(why);
}

kv::TlsVersion TDtmVelorim::tlsFor(const QString& autUsua) {
    // Minimum versions; TLS 1.3 stays allowed as the highest common version.
    if (autUsua == QLatin1String("tls11")) return kv::TlsVersion::Tls11;
    if (autUsua == QLatin1String("tls12")) return kv::TlsVersion::Tls12;
    return kv::TlsVersion::Tls10;
}

bool TDtmVelorim::SetupHandlerByConsume(const QString& pURL) {
    const bool tls = kv::upperAscii(pURL).contains(QLatin1String("HTTPS"));
    m_apiMinTls =
        tls ? tlsFor(kv::EndpointInfo::fromCurrentRow(*SClntGnCiapi).autUsua) : kv::TlsVersion::Tls10;
    return tls;
}

QList<QPair<QByteArray, QByteArray>> TDtmVelorim::requestHeaders(kv::ClientDataSet& rows) const {
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!rows.active()) return headers;
    const kv::DataPacket packet = rows.data();
    const int name = packet.indexOf(QStringLiteral("NMB_ITEM"));
    const int value = packet.indexOf(QStringLiteral("VAL_ITEM"));
    for (const QVariantList& row : packet.rows)
        headers.append({row.value(name).toString().toUtf8(), row.value(value).toString().toUtf8()});
    return headers;
}

TDtmVelorim::Obtained TDtmVelorim::tokenFor(const kv::EndpointInfo& info) {
    if (info.autTokn.has_value()) return Obtained{true, *info.autTokn, {}};
    if (info.autUenp == QLatin1String("S") && info.autCndp.has_value()) {
        const Obtained got = tokenFromEndpoint(*info.autCndp, info.autItem);
        if (!got.ok)
            return Obtained::failed(notObtainedText(QStringLiteral("Authorization"), *info.autCndp, got.why));
        return got;
    }
    return Obtained{};
}

QString TDtmVelorim::GetValueToken() {
    return tokenFor(kv::EndpointInfo::fromCurrentRow(*SClntGnCiapi)).value;
}

QStringList TDtmVelorim::UnobtainedValues() const {
    QStringList out;
    for (const Unobtained& u : m_unobtained) out << u.text;
    return out;
}

void TDtmVelorim::checkObtained(const QString& kind) {
    SClientDataSet* rows = kind == QLatin1String("H") ? SClntGnDrapiHeader : SClntGnDrapiElements;
    bool any = false;
    for (const Unobtained& u : m_unobtained) any = any || u.typItem == kind;
    if (!any || !rows->active()) return;
    // A value the user entered since stands; an item still empty goes out with nothing.
    const kv::DataPacket packet = rows->data();
    const int sec = packet.indexOf(QStringLiteral("SEC_ITEM"));
    const int value = packet.indexOf(QStringLiteral("VAL_ITEM"));
    const int child = packet.indexOf(QStringLiteral("SEC_ITCT"));
    for (const Unobtained& u : m_unobtained) {
        if (u.typItem != kind) continue;
        for (const QVariantList& row : packet.rows)
            if (row.value(sec).toInt() == u.secItem && (child < 0 || row.value(child).isNull()) &&
                row.value(value).toString().isEmpty())
                throw NotObtained(u.text);
    }
}

bool TDtmVelorim::worthRetrying(int status) {
    return (status >= 500 && status <= 599) || status == 408 || status == 429;
}

void TDtmVelorim::recordCallStart(int attempt, const QByteArray& sentBody, const QByteArray& wireBody,
                                  const QDateTime& now) {
    const QVariant sent = sentBody.isNull() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(sentBody);
    // The body exactly as it goes out, in either mode, for copy as curl; null past the limit.
    const QVariant wire = wireBody.isNull() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(wireBody);
    if (attempt == 1) {
        // One write with the request rows held back: the record goes only when they were stored.
        kv::WriteStep start = kv::WriteStep::sql(
            QStringLiteral("Insert into GN_RSAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_TRAN, "
                           "NUM_INTE, FEC_INIC, CUE_ENVI, CUE_SALI) values (:U, :H, 'A', :E, :T, 1, :I, :B, :S)"),
            {FStCodUsua, now, int(FSmCodEmpr), FStIdeTran, now, sent, wire});
        start.onlyAfterSuccess = true;
        const kv::WriteStepResult r = m_connection->applyBatch({start}).value(0);
        if (r.skipped)
            throw kv::Error(QStringLiteral("La transacción no se guardó completa: la llamada no se envía"));
        if (r.code == 0) return;
        // The transaction was sent before (the request window sends an edited text again): its
        // row now describes this call.
        EjecutarSQL(QStringLiteral("Update GN_RSAPI set ACT_USUA = :U, ACT_HORA = :H, ACT_ESTA = 'M', NUM_INTE = 1, "
                                   "FEC_INIC = :I, CUE_ENVI = :B, CUE_SALI = :S, COD_HTTP = null, ENC_RESP = null, "
                                   "CUE_RESP = null where COD_EMPR = :E and IDE_TRAN = :T"),
                    {FStCodUsua, now, now, sent, wire, int(FSmCodEmpr), FStIdeTran});
        return;
    }
    EjecutarSQL(QStringLiteral("Update GN_RSAPI set NUM_INTE = :N where COD_EMPR = :E and IDE_TRAN = :T"),
                {attempt, int(FSmCodEmpr), FStIdeTran});
}

void TDtmVelorim::recordResponse(const CallResult& r) {
    // Travels with the evidence and the outcome (recordOutcome follows every main call).
    m_connection->stage(kv::WriteStep::sql(
        QStringLiteral("Update GN_RSAPI set COD_HTTP = :C, ENC_RESP = :R, CUE_RESP = :B where COD_EMPR = :E "
                       "and IDE_TRAN = :T"),
        {r.status > 0 ? QVariant(r.status) : QVariant(QMetaType(QMetaType::Int)), QString::fromLatin1(r.headers),
         r.body, int(FSmCodEmpr), FStIdeTran}));
}

TDtmVelorim::CallResult TDtmVelorim::postWithRetry(kv::HttpClient& client, const kv::HttpRequest& request,
                                                   bool mainCall, const QByteArray& sentBody, int firstAttempt) {
    CallResult r;
    const QDateTime started = kv::localWallClockNow();
    kv::HttpResponse resp;
    for (int attempt = firstAttempt; attempt <= 2; ++attempt) {
        if (mainCall) {
            // Kept under the size limit of the response it goes with (an empty body is a body).
            const qint64 limit = client.settings().maxResponseBytes;
            QByteArray wire;
            if (limit <= 0 || request.body.size() <= limit) wire = request.body.isNull() ? QByteArray("") : request.body;
            recordCallStart(attempt, sentBody, wire, started);
        }
        r = CallResult{}; // each attempt starts from an empty result
        r.attempts = attempt;
        resp = client.post(request);
        r.status = resp.status;
        r.headers = resp.headers;
        if (!resp.transferred) {
            r.text = resp.error;
            r.code = -1;
            break; // no further attempt
        }
        if (!resp.textError.isEmpty()) {
            // Never garbage with a success code: the reply cannot be read as text.
            r.text = resp.statusLine + kCrLf + resp.textError;
            r.code = -1;
            if (!worthRetrying(resp.status)) break;
            continue;
        }
        r.body = resp.text.toUtf8();
        QString head = resp.statusLine + kCrLf;
        if (resp.status >= 300 && resp.status <= 399 && !resp.header("Location").isEmpty())
            head += QStringLiteral("Location: ") + QString::fromLatin1(resp.header("Location")) + kCrLf;
        if (!resp.charsetNote.isEmpty()) head += resp.charsetNote + kCrLf;
        r.whole = head + resp.text;
        r.text = r.whole;
        if (resp.isSuccess()) {
            r.text.truncate(kResultChars);
            r.code = 0;
            break;
        }
        r.code = -1;
        if (!worthRetrying(resp.status)) break; // a second attempt could not help, or would repeat a record
    }
    if (mainCall) recordResponse(r);
    recordEvidence(request, r, resp, started, mainCall);
    return r;
}

void TDtmVelorim::recordOutcome(const CallResult& result) {
    // The column holds 1,000 characters; the caller still gets the whole text. One write with
    // whatever the call held back (its response and evidence, or request rows never sent).
    try {
        const QList<kv::WriteStepResult> r = m_connection->applyBatch({kv::WriteStep::sql(
            QStringLiteral("Update GN_DTAPI set COD_RETO = :P_COD_RETO , MEN_RETO = :P_MEN_RETO     where "
                           "COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN            "),
            {result.code, result.text.left(kMessageColumn), int(FSmCodEmpr), FStIdeTran})});
        if (!r.value(0).succeeded()) ++m_unsentStatements;
    } catch (const RequestNotSaved&) {
        ++m_unsentStatements;
        throw;
    } catch (const std::exception&) {
        // As for any statement of the log: the caller has the result either way, and
        // UnsentStatements() tells that the outcome is not on record.
        ++m_unsentStatements;
    }
}

QString TDtmVelorim::recordedCall(const std::function<CallResult()>& call) {
    CallResult result;
    try {
        result = call();
    } catch (const NotObtained& e) {
        result = CallResult{e.text(), -1};
    } catch (const RequestNotSaved&) {
        throw; // the request was not stored: nothing was sent, and the caller hears why
    } catch (const kv::Error& e) {
        result = CallResult{e.message(), -1};
    } catch (const std::exception& e) {
        result = CallResult{QString::fromLocal8Bit(e.what()), -1};
    }
    recordOutcome(result);
    m_lastResultCode = result.code;
    m_lastAttempts = result.attempts;
    m_lastWholeResponse = result.whole.isEmpty() ? result.text : result.whole;
    m_lastHttpStatus = result.status;
    m_lastResponseBody = result.body;
    return result.text;
}

QString TDtmVelorim::ConsumeApiOnDemand(kv::ClientDataSet& pData) {
    m_lastResultCode = 1; // nothing sent (yet)
    m_lastHttpStatus = 0;
    m_lastResponseBody.clear();
    const QString format = kv::EndpointInfo::fromCurrentRow(pData).bdyFrmt;
    if (format == QLatin1String("J")) {
        QString json;
        try {
            checkObtained(QStringLiteral("E"));
            json = BuildJsonRequest();
        } catch (const std::exception&) {
            // A value not obtained or an unreadable array image: recorded and returned like any failure.
            return recordedCall(
                [e = std::current_exception()]() -> CallResult { std::rethrow_exception(e); });
        }
        // The document is rebuilt from the stored request rows: it is not kept twice.
        const QScopedValueRollback<bool> built(m_storeSentBody, false);
        return SendInfoJsonToAPI(json);
    }
    if (format == QLatin1String("F")) return SendInfoFormToAPI();
    m_connection->sendStaged(); // nothing is sent: the request rows held back are stored now
    return QString();
}

QString TDtmVelorim::SendInfoJsonToAPI(const QString& pJSON) {
    return recordedCall([&] {
        const kv::EndpointInfo info = kv::EndpointInfo::fromCurrentRow(*SClntGnCiapi);
        checkObtained(QStringLiteral("H"));
        kv::HttpRequest req;
        req.body = pJSON.toUtf8();
        req.accept = kJson;
        req.contentType = kJson;
        req.url = info.address();
        SetupHandlerByConsume(req.url);
        req.minTls = m_apiMinTls;
        req.pinnedPublicKey = pinFor(info.codEndp);
        req.headers = requestHeaders(*SClntGnDrapiHeader);
        addIdempotencyKey(req.headers, info.codEndp);
        bool cachedToken = false;
        QString sentToken;
        if (info.autEndp == QLatin1String("R")) {
            const Obtained token = tokenFor(info);
            if (!token.ok) throw NotObtained(token.why);
            cachedToken = m_lastTokenCached;
            sentToken = token.value;
            setAuthorization(req.headers, token.value);
        }
        const QByteArray sent = m_storeSentBody ? req.body : QByteArray();
        CallResult r = postWithRetry(IdHTTPAPI(), req, true, sent);
        if (r.status == 401 && cachedToken && r.attempts == 1) {
            // The server no longer takes the kept token: a fresh one for the one retry.
            forgetToken(info, sentToken);
            const Obtained fresh = tokenFor(info);
            if (!fresh.ok) return r;
            sentToken = fresh.value;
            setAuthorization(req.headers, fresh.value);
            r = postWithRetry(IdHTTPAPI(), req, true, sent, 2);
        }
        if (r.status == 401) forgetToken(info, sentToken); // a refused token is never sent again
        return r;
    });
}

QList<QPair<QString, QString>> TDtmVelorim::formFields(bool fetch) {
    // Read the structure first: it gives the order, and children of arrays, which have no request
    // row of their own, go with their structure's value (fetched from another endpoint when sending).
    const QList<kv::StructureItem> items = kv::StructureItem::allRows(*SClntGnDeapiElements);
    // The request rows hold what the window shows and the transaction records: a copy of the
    // structure with the values fetched from other endpoints, as the user left it.
    QHash<int, QString> rowValues;
    if (SClntGnDrapiElements->active()) {
        const kv::ClientDataSet& ds = *SClntGnDrapiElements;
        const kv::Field* secItem = ds.findField(QStringLiteral("SEC_ITEM"));
        const kv::Field* valItem = ds.findField(QStringLiteral("VAL_ITEM"));
        const kv::Field* secItct = ds.findField(QStringLiteral("SEC_ITCT"));
        for (int r = 0; r < ds.recordCount(); ++r)
            if (secItem && valItem && (!secItct || ds.storedValueAt(r, secItct).isNull()))
                rowValues.insert(ds.storedValueAt(r, secItem).toInt(), ds.storedValueAt(r, valItem).toString());
    }
    QList<QPair<QString, QString>> fields;
    fields.reserve(items.size());
    for (const kv::StructureItem& item : items) {
        if (!item.secItct.has_value()) {
            const auto row = rowValues.constFind(item.secItem);
            if (row != rowValues.constEnd()) {
                fields.append({item.nmbItem, *row});
                continue;
            }
        }
        if (!fetch) {
            fields.append({item.nmbItem, item.valItem.value_or(QString())});
            continue;
        }
        const Obtained v = itemValue(item);
        if (!v.ok) throw NotObtained(v.why);
        fields.append({item.nmbItem, v.value});
    }
    return fields;
}

QString TDtmVelorim::BuildFormRequest() {
    return QString::fromLatin1(kv::HttpClient::encodeForm(formFields(false)));
}

QString TDtmVelorim::SendInfoFormToAPI() {
    return recordedCall([&] {
        const kv::EndpointInfo info = kv::EndpointInfo::fromCurrentRow(*SClntGnCiapi);
        checkObtained(QStringLiteral("H"));
        checkObtained(QStringLiteral("E"));
        const QList<QPair<QString, QString>> fields = formFields(true);
        kv::HttpRequest req;
        req.body = kv::HttpClient::encodeForm(fields);
        req.accept = kForm;
        req.contentType = kForm;
        req.url = info.address();
        SetupHandlerByConsume(req.url);
        req.minTls = m_apiMinTls;
        req.pinnedPublicKey = pinFor(info.codEndp);
        req.headers = requestHeaders(*SClntGnDrapiHeader);
        addIdempotencyKey(req.headers, info.codEndp);
        // Form bodies never carry an Authorization header of the endpoint's token.
        return postWithRetry(IdHTTPAPI(), req, true);
    });
}
