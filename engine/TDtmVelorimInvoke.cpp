// Endpoint invocation: the POST of the current request, its headers and token, the two-attempt
// rule, and the outcome written into the transaction row. Nothing is raised to the caller.

#include "engine/TDtmVelorim.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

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

QString TDtmVelorim::tokenFor(const kv::EndpointInfo& info) {
    if (info.autTokn.has_value()) return *info.autTokn;
    if (info.autUenp == QLatin1String("S") && info.autCndp.has_value())
        return GetValueFromEndpoint(*info.autCndp, info.autItem);
    return QString();
}

QString TDtmVelorim::GetValueToken() {
    return tokenFor(kv::EndpointInfo::fromCurrentRow(*SClntGnCiapi));
}

TDtmVelorim::CallResult TDtmVelorim::postWithRetry(kv::HttpClient& client, const kv::HttpRequest& request,
                                                   bool cutSuccess) {
    CallResult r;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        r = CallResult{}; // each attempt starts from an empty result
        const kv::HttpResponse resp = client.post(request);
        if (!resp.transferred) {
            r.text = resp.error;
            r.code = -1;
            break; // no further attempt
        }
        r.text = resp.statusLine + kCrLf + QString::fromUtf8(resp.body);
        if (resp.isSuccess()) {
            if (cutSuccess) r.text.truncate(kResultChars);
            r.code = 0;
            break;
        }
        r.code = -1; // an HTTP error status: send once more
    }
    return r;
}

void TDtmVelorim::recordOutcome(const CallResult& result) {
    // The column holds 1,000 characters; the caller still gets the whole text.
    EjecutarSQL(
        QStringLiteral("Update GN_DTAPI set COD_RETO = :P_COD_RETO , MEN_RETO = :P_MEN_RETO     where "
                       "COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN            "),
        {result.code, result.text.left(kMessageColumn), int(FSmCodEmpr), FStIdeTran});
}

QString TDtmVelorim::recordedCall(const std::function<CallResult()>& call) {
    CallResult result;
    try {
        result = call();
    } catch (const kv::Error& e) {
        result = CallResult{e.message(), -1};
    } catch (const std::exception& e) {
        result = CallResult{QString::fromLocal8Bit(e.what()), -1};
    }
    recordOutcome(result);
    m_lastResultCode = result.code;
    return result.text;
}

QString TDtmVelorim::ConsumeApiOnDemand(kv::ClientDataSet& pData) {
    m_lastResultCode = 1; // nothing sent (yet)
    const QString format = kv::EndpointInfo::fromCurrentRow(pData).bdyFrmt;
    if (format == QLatin1String("J")) {
        QString json;
        try {
            json = BuildJsonRequest();
        } catch (const std::exception&) {
            // An unreadable array image: recorded and returned like any failure.
            return recordedCall(
                [e = std::current_exception()]() -> CallResult { std::rethrow_exception(e); });
        }
        return SendInfoJsonToAPI(json);
    }
    if (format == QLatin1String("F")) return SendInfoFormToAPI();
    return QString();
}

QString TDtmVelorim::SendInfoJsonToAPI(const QString& pJSON) {
    return recordedCall([&] {
        const kv::EndpointInfo info = kv::EndpointInfo::fromCurrentRow(*SClntGnCiapi);
        kv::HttpRequest req;
        req.body = pJSON.toUtf8();
        req.accept = kJson;
        req.contentType = kJson;
        req.url = info.address();
        SetupHandlerByConsume(req.url);
        req.minTls = m_apiMinTls;
        req.headers = requestHeaders(*SClntGnDrapiHeader);
        if (info.autEndp == QLatin1String("R")) setAuthorization(req.headers, tokenFor(info));
        return postWithRetry(IdHTTPAPI(), req, true);
    });
}

QString TDtmVelorim::SendInfoFormToAPI() {
    return recordedCall([&] {
        const kv::EndpointInfo info = kv::EndpointInfo::fromCurrentRow(*SClntGnCiapi);
        // Read the structure first: values fetched from other endpoints run nested calls.
        const QList<kv::StructureItem> items = kv::StructureItem::allRows(*SClntGnDeapiElements);
        QList<QPair<QString, QString>> fields;
        fields.reserve(items.size());
        for (const kv::StructureItem& item : items)
            fields.append({item.nmbItem, itemValue(item)});
        kv::HttpRequest req;
        req.body = kv::HttpClient::encodeForm(fields);
        req.accept = kForm;
        req.contentType = kForm;
        req.url = info.address();
        SetupHandlerByConsume(req.url);
        req.minTls = m_apiMinTls;
        req.headers = requestHeaders(*SClntGnDrapiHeader);
        // Form bodies never carry an Authorization header of the endpoint's token.
        return postWithRetry(IdHTTPAPI(), req, true);
    });
}
