#pragma once
// The document server service of the document management (interface IHTTPRIOServiceManager):
// its contract as a table of the SOAP layer and one generic call per operation; no caller in
// this module. Same registration as the attachment storage service: document style,
// parameters unwrapped, T_SALIDA in the data-contract namespace of HTTPRIOServiceManager.

#include "platform/net/SoapClient.h"
#include "platform/net/SoapTypes.h"

namespace httprio {

inline const QString kInterfaceId = QStringLiteral("{63664007-0552-36F4-6FF1-E7323B5501B5}");
inline const QString kServiceNs = QStringLiteral("Talvern.HTTPRIO.Documentation");
inline const QString kContractNs = kv::soap::kDataContractBase + QStringLiteral("HTTPRIOServiceManager");

const kv::soap::Service& service();
const kv::soap::RecordType& T_SALIDA();
void registerService();

} // namespace httprio

class SHTTPRIOServiceManager {
public:
    explicit SHTTPRIOServiceManager(QString url, kv::HttpSettings settings = kv::soap::soapHttpSettings());
    static kv::soap::Record request(const QString& operation);
    kv::soap::Record call(const QString& operation, const kv::soap::Record& request);

private:
    QString m_url;
    kv::soap::SoapClient m_client;
};
