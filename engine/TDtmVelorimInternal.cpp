// Internal consumption: values and tokens fetched from other configured endpoints, called with
// their own stored structure, without a window or a transaction, and never logged.
//
// The endpoint codes being consumed internally form a stack; an endpoint that is asked for while
// it is already on the stack (its token or values come, directly or indirectly, from itself)
// is not called again. A value that cannot be obtained (a failed call, an error status, a reply
// that is not JSON or lacks the member, such a cycle) is never a value: it carries why, and the
// call that needs it is not sent.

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

TDtmVelorim::Obtained TDtmVelorim::itemValue(const kv::StructureItem& item) {
    if (item.valItem.has_value()) return Obtained{true, *item.valItem, {}};
    if (item.useEndp == QLatin1String("S") && item.endCode.has_value()) {
        const Obtained got = fetchFromEndpoint(*item.endCode, item.valEndp);
        if (!got.ok) return Obtained::failed(notObtainedText(item.nmbItem, *item.endCode, got.why));
        return got;
    }
    return Obtained{};
}

QString TDtmVelorim::preparedValue(const kv::StructureItem& item) {
    const Obtained v = itemValue(item);
    if (!v.ok) m_unobtained.append(Unobtained{item.typItem, item.secItem, v.why});
    return v.value;
}

QString TDtmVelorim::GetValueOfElement(kv::ClientDataSet& pData) {
    return itemValue(kv::StructureItem::fromCurrentRow(pData)).value;
}

QString TDtmVelorim::GetValueFromEndpoint(int pCodeEndpoint, const QString& pItemValue) {
    return fetchFromEndpoint(pCodeEndpoint, pItemValue).value;
}

TDtmVelorim::Obtained TDtmVelorim::fetchFromEndpoint(int pCodeEndpoint, const QString& pItemValue) {
    if (m_consuming.contains(pCodeEndpoint))
        return Obtained::failed(circularReferenceText(m_consuming, pCodeEndpoint));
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
        return internalCall(*endpoint, *headers, pItemValue);
    } catch (const kv::Error& e) {
        return Obtained::failed(e.message());
    } catch (const std::exception& e) {
        return Obtained::failed(QString::fromLocal8Bit(e.what()));
    }
}

TDtmVelorim::Obtained TDtmVelorim::internalCall(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                                const QString& pItemValue) {
    // An endpoint that does not exist, or has no body format, sends nothing: its value is empty.
    const QString format = kv::EndpointInfo::fromCurrentRow(pData).bdyFrmt;
    if (format == QLatin1String("J")) return internalJson(pData, pInternalHeader, pItemValue);
    if (format == QLatin1String("F")) return internalForm(pData, pInternalHeader, pItemValue);
    return Obtained{};
}

namespace {
// The texts the data module's public fetch operations return: the value, or why it is missing.
QString shown(bool ok, const QString& value, const QString& why) { return ok ? value : why; }
} // namespace

QString TDtmVelorim::ConsumeInternalApiOnDemand(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                                const QString& pItemValue) {
    const Obtained v = internalCall(pData, pInternalHeader, pItemValue);
    return shown(v.ok, v.value, v.why);
}

QString TDtmVelorim::SendInternalInfoJsonToAPI(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                               const QString& pItemValue) {
    const Obtained v = internalJson(pData, pInternalHeader, pItemValue);
    return shown(v.ok, v.value, v.why);
}

QString TDtmVelorim::SendInternalInfoFormToAPI(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                               const QString& pItemValue) {
    const Obtained v = internalForm(pData, pInternalHeader, pItemValue);
    return shown(v.ok, v.value, v.why);
}

bool TDtmVelorim::SetupInternalHandler(const QString& pURL, kv::ClientDataSet& ApiInfo) {
    const bool tls = kv::upperAscii(pURL).contains(QLatin1String("HTTPS"));
    m_internalMinTls = tls ? tlsFor(kv::EndpointInfo::fromCurrentRow(ApiInfo).autUsua) : kv::TlsVersion::Tls10;
    return tls;
}

TDtmVelorim::Obtained TDtmVelorim::internalJson(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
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
        req.pinnedPublicKey = pinFor(kv::EndpointInfo::fromCurrentRow(pData).codEndp);
        req.headers = requestHeaders(pInternalHeader);
        if (info.autEndp == QLatin1String("R")) {
            // The token of the main request's endpoint, as for the main call.
            const Obtained token = tokenFor(kv::EndpointInfo::fromCurrentRow(*SClntGnCiapi));
            if (!token.ok) return token;
            req.headers.removeIf([](const QPair<QByteArray, QByteArray>& h) {
                return h.first.compare(QByteArrayLiteral("Authorization"), Qt::CaseInsensitive) == 0;
            });
            req.headers.append({QByteArrayLiteral("Authorization"), token.value.toUtf8()});
        }
        return sendInternal(req, pItemValue);
    } catch (const kv::Error& e) {
        return Obtained::failed(e.message());
    } catch (const std::exception& e) {
        return Obtained::failed(QString::fromLocal8Bit(e.what()));
    }
}

TDtmVelorim::Obtained TDtmVelorim::internalForm(kv::ClientDataSet& pData, kv::ClientDataSet& pInternalHeader,
                                                const QString& pItemValue) {
    try {
        // The elements are read before any value is fetched: a nested call reopens the shared
        // elements dataset.
        const QList<kv::StructureItem> items = kv::StructureItem::allRows(*SClntInternalElements);
        QList<QPair<QString, QString>> fields;
        fields.reserve(items.size());
        for (const kv::StructureItem& item : items) {
            const Obtained v = itemValue(item);
            if (!v.ok) return v;
            fields.append({item.nmbItem, v.value});
        }
        kv::HttpRequest req;
        req.body = kv::HttpClient::encodeForm(fields);
        req.accept = kForm;
        req.contentType = kForm;
        req.url = kv::EndpointInfo::fromCurrentRow(pData).address();
        SetupInternalHandler(req.url, pData);
        req.minTls = m_internalMinTls;
        req.pinnedPublicKey = pinFor(kv::EndpointInfo::fromCurrentRow(pData).codEndp);
        req.headers = requestHeaders(pInternalHeader);
        return sendInternal(req, pItemValue);
    } catch (const kv::Error& e) {
        return Obtained::failed(e.message());
    } catch (const std::exception& e) {
        return Obtained::failed(QString::fromLocal8Bit(e.what()));
    }
}

TDtmVelorim::Obtained TDtmVelorim::sendInternal(const kv::HttpRequest& request, const QString& itemPath) {
    const CallResult r = postWithRetry(IdHTTPInternal(), request, false);
    if (r.code != 0) {
        // An error status names itself by its status line; the body may hold anything.
        if (r.status > 0 && (r.status < 200 || r.status >= 300))
            return Obtained::failed(r.text.section(kCrLf, 0, 0));
        return Obtained::failed(r.text);
    }
    m_lastInternalBody = r.body; // read for a token's lifetime
    const kv::JsonPathResult found = kv::jsonValueAtPath(r.body, itemPath);
    if (!found.parsed) return Obtained::failed(found.error);
    if (!found.found) return Obtained::failed(found.error);
    return Obtained{true, found.value, {}};
}
