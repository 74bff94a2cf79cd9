/*
 * Describes a document service to the SOAP layer as a table of operations and sends calls by
 * operation name. The table is a static object built on first use and constant afterwards; it is
 * registered at load, and each client constructor registers the same address again. A caller takes
 * a record from request(), fills it and hands it to call() under the same operation name; both
 * look the operation up in the table.
 */
#include "framework/language/SHTTPRIOServiceManager.h"

#include "platform/text/Error.h"

using kv::soap::Kind;
using kv::soap::Member;
using kv::soap::Operation;
using kv::soap::RecordType;

namespace httprio {
namespace {

// Response members point at salida inside the same object, so a copy would keep pointers into its
// source; tables() therefore builds the one instance in place.
struct Tables {
    RecordType salida;
    kv::soap::Service service;

    Tables() {
        salida = {QStringLiteral("T_SALIDA"), kContractNs,
                  {Member{QStringLiteral("CODIGO_SALIDA"), Kind::Int, kContractNs, nullptr, {}},
                   Member{QStringLiteral("DESCRIPCION_SALIDA"), Kind::Text, kContractNs, nullptr, {}}}};
        service.name = QStringLiteral("IHTTPRIOServiceManager");
        service.ns = kServiceNs;
        service.interfaceId = kInterfaceId;
        const QList<Member> bytesIn{Member{QStringLiteral("P_ObjectFileSOAP"), Kind::Bytes, kServiceNs, nullptr, {}}};
        // For IsServiceOnline this gives an action ending in /IsServiceOnline, a request element
        // without members, and IsServiceOnlineResponse holding IsServiceOnlineResult. A record
        // result is described by salida; byte and integer results carry no record type.
        auto add = [&](const char* name, Kind result, QList<Member> in = {}) {
            const QString n = QLatin1String(name);
            Operation op;
            op.name = n;
            op.action = QStringLiteral("Talvern.HTTPRIO.Documentation/IHTTPRIOServiceManager/%operationName%")
                            .replace(QStringLiteral("%operationName%"), n);
            op.request = RecordType{n, kServiceNs, std::move(in)};
            op.response = RecordType{n + QStringLiteral("Response"), kServiceNs,
                                     {Member{n + QStringLiteral("Result"), result, kServiceNs,
                                             result == Kind::Record ? &salida : nullptr, {}}}};
            service.operations << op;
        };
        add("DeleteFileByKey", Kind::Record);
        add("GetFileNameByKey", Kind::Record);
        add("GetFileUploadByKey", Kind::Bytes);
        add("LoadInSGDServerWithSerial", Kind::Record, bytesIn);
        add("LoadInIntegrationServer", Kind::Record, bytesIn);
        add("GetInfoSerialToUploadFile", Kind::Record);
        add("GetInterfaceInstalledOnServer", Kind::Int);
        add("GetURLDocumentViewerOnServer", Kind::Record);
        add("IsServiceOnline", Kind::Record);
        add("ViewListSerialsBySerie", Kind::Record);
        add("ViewListSerialsByDependency", Kind::Record);
        add("GetInfoDocumentBySerie", Kind::Record);
        add("GetInfoExpedienteBySerie", Kind::Record);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// The comma expression runs the registration during static initialisation. The header's namespace
// constants come earlier in this translation unit, so they are set when Tables reads them.
const bool registeredAtLoad = (registerService(), true);

} // namespace

const kv::soap::Service& service() { return tables().service; }
const RecordType& T_SALIDA() { return tables().salida; }
void registerService() { kv::soap::registerService(&service()); }

} // namespace httprio

SHTTPRIOServiceManager::SHTTPRIOServiceManager(QString url, kv::HttpSettings settings)
    : m_url(std::move(url)), m_client(std::move(settings)) {
    httprio::registerService();
}

kv::soap::Record SHTTPRIOServiceManager::request(const QString& operation) {
    return kv::soap::Record(&httprio::service().requireOperation(operation).request);
}

kv::soap::Record SHTTPRIOServiceManager::call(const QString& operation, const kv::soap::Record& request) {
    return m_client.call(m_url, httprio::service().requireOperation(operation), request);
}
