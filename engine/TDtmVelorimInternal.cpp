// Internal consumption: values and tokens fetched from other configured endpoints, called with
// their own stored structure, without a window or a transaction, and never logged.
//
// The endpoint codes being consumed internally form a stack; an endpoint that is asked for while
// it is already on the stack (its token or values come, directly or indirectly, from itself)
// yields an error text as the value instead of calling itself again.

#include "engine/JsonText.h"
#include "engine/TDtmVelorim.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QByteArray kJson = QByteArrayLiteral("application/json");
const QByteArray kForm = QByteArrayLiteral("application/x-www-form-urlencoded");

} // namespace

class TDtmVelorim::ConsumeGuard {
public:
    ConsumeGuard(QList<int>& stack, int code) : m_stack(stack) { m_stack.append(code); }
    ~ConsumeGuard() { m_stack.removeLast(); }
    ConsumeGuard(const ConsumeGuard&) = delete;
    ConsumeGuard& operator=(const ConsumeGuard&) = delete;

private:
    QList<int>& m_stack;
};

QString TDtmVelorim::itemValue(const kv::StructureItem& item) {
    if (item.valItem.has_value()) return *item.valItem;
    if (item.useEndp == QLatin1String("S") && item.endCode.has_value())
        return GetValueFromEndpoint(*item.endCode, item.valEndp);
    return QString();
}

QString TDtmVelorim::GetValueOfElement(kv::ClientDataSet& pData) {
    return itemValue(kv::StructureItem::fromCurrentRow(pData));
}

QString TDtmVelorim::GetValueFromEndpoint(int pCodeEndpoint, const QString& pItemValue) {
    if (m_consuming.contains(pCodeEndpoint)) return circularReferenceText(m_consuming, pCodeEndpoint);
    ConsumeGuard guard(m_consuming, pCodeEndpoint);
    try {
        kv::Params keys;
        keys.add(QStringLiteral("P_COD_EMPR"), kv::FieldType::SmallInt, int(FSmCodEmpr));
        keys.add(QStringLiteral("P_COD_ENDP"), kv::FieldType::SmallInt, pCodeEndpoint);
        auto endpoint = temporalQuery({QStringLiteral("Select * from GN_CIAPI"),
                                       QStringLiteral(" Where COD_EMPR = :P_COD_EMPR"),
                                       QStringLiteral("   and COD_ENDP = :P_COD_ENDP")},
                                      keys);
        SClntInternalElements->close();
        SClntInternalElements->params().setValue(QStringLiteral("P_COD_EMPR"), int(FSmCodEmpr));
        SClntInternalElements->params().setValue(QStringLiteral("P_COD_ENDP"), pCodeEndpoint);
        SClntInternalElements->open();
        kv::Params headerKeys = keys;
        headerKeys.add(QStringLiteral("P_TYP_ITEM"), kv::FieldType::String, QStringLiteral("H"));
        auto headers = temporalQuery({QStringLiteral("Select * from GN_DEAPI"),
                                      QStringLiteral(" Where COD_EMPR = :P_COD_EMPR"),
                                      QStringLiteral("   and COD_ENDP = :P_COD_ENDP"),
                                      QStringLiteral("   and TYP_ITEM = :P_TYP_ITEM"),
                                      QStringLiteral(" order by SEC_ITEM asc")},
                                     headerKeys);
        return ConsumeInternalApiOnDemand(*endpoint, *headers, pItemValue);
    } catch (const kv::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

QString TDtmVelorim::ConsumeInternalApiOnDemand(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                                const QString& pItemValue) {
    const QString format = kv::EndpointInfo::fromCurrentRow(pData).bdyFrmt;
    if (format == QLatin1String("J")) return SendInternalInfoJsonToAPI(pData, pInternalHeader, pItemValue);
    if (format == QLatin1String("F")) return SendInternalInfoFormToAPI(pData, pInternalHeader, pItemValue);
    return QString();
}

bool TDtmVelorim::SetupInternalHandler(const QString& pURL, kv::ClientDataSet& ApiInfo) {
    const bool tls = kv::upperAscii(pURL).contains(QLatin1String("HTTPS"));
    m_internalMinTls = tls ? tlsFor(kv::EndpointInfo::fromCurrentRow(ApiInfo).autUsua) : kv::TlsVersion::Tls10;
    return tls;
}

QString TDtmVelorim::SendInternalInfoJsonToAPI(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                               const QString& pItemValue) {
    try {
        // One member per element row, in order; repeated names stay repeated.
        QList<QPair<QString, QString>> members;
        for (const kv::StructureItem& item : kv::StructureItem::allRows(*SClntInternalElements))
            members.append({item.nmbItem, item.valItem.value_or(QString())});
        const kv::EndpointInfo info = kv::EndpointInfo::fromCurrentRow(pData);
        kv::HttpRequest req;
        req.body = kv::compactJsonObject(members);
        req.accept = kJson;
        req.contentType = kJson;
        req.url = info.address();
        SetupInternalHandler(req.url, pData);
        req.minTls = m_internalMinTls;
        req.headers = requestHeaders(pInternalHeader);
        if (info.autEndp == QLatin1String("R")) {
            // The token of the main request's endpoint, as for the main call.
            const QString token = GetValueToken();
            req.headers.removeIf([](const QPair<QByteArray, QByteArray>& h) {
                return h.first.compare(QByteArrayLiteral("Authorization"), Qt::CaseInsensitive) == 0;
            });
            req.headers.append({QByteArrayLiteral("Authorization"), token.toUtf8()});
        }
        return sendInternal(req, pItemValue);
    } catch (const kv::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

QString TDtmVelorim::SendInternalInfoFormToAPI(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                               const QString& pItemValue) {
    try {
        // The elements are read before any value is fetched: a nested call reopens the shared
        // elements dataset.
        const QList<kv::StructureItem> items = kv::StructureItem::allRows(*SClntInternalElements);
        QList<QPair<QString, QString>> fields;
        fields.reserve(items.size());
        for (const kv::StructureItem& item : items) fields.append({item.nmbItem, itemValue(item)});
        kv::HttpRequest req;
        req.body = kv::HttpClient::encodeForm(fields);
        req.accept = kForm;
        req.contentType = kForm;
        req.url = kv::EndpointInfo::fromCurrentRow(pData).address();
        SetupInternalHandler(req.url, pData);
        req.minTls = m_internalMinTls;
        req.headers = requestHeaders(pInternalHeader);
        return sendInternal(req, pItemValue);
    } catch (const kv::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    }
}

QString TDtmVelorim::sendInternal(const kv::HttpRequest& request, const QString& itemPath) {
    QString result;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const kv::HttpResponse resp = IdHTTPInternal().post(request);
        if (!resp.transferred) return resp.error;
        if (resp.isSuccess()) {
            const kv::JsonPathResult found = kv::jsonValueAtPath(resp.body, itemPath);
            return found.parsed ? found.value : found.error;
        }
        // An HTTP error status: its text stands as the value unless the second attempt succeeds.
        result = resp.statusLine + kCrLf + QString::fromUtf8(resp.body);
    }
    return result;
}
