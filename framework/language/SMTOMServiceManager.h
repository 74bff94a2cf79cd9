#pragma once
// The attachment storage service of the document management (interface IMTOMServiceManager):
// its contract as tables of the SOAP layer and one generic call per operation. No window of
// this module calls it; the contract is here so that a caller can be added without guessing
// the wire format.
//
// Document style, parameters unwrapped: each operation's request element is named after the
// operation (in the service namespace) and holds its parameters; the response holds one
// member named after the operation plus "Result". Records come in pairs: the class with the
// suffix 2 (T_SALIDA2) carries the members and goes on the wire under the name without it
// (T_SALIDA), which also names the global element. Results of T_SALIDA and the P_KEY_FILE
// parameters are in the records' data-contract namespace; byte results, P_ObjectFileSOAP and
// the text parameters are in the service namespace. ObjectFileMTOM and ObjectFileSOAP live in
// the service namespace; LoadFileOnNativeStorage and LoadFileInServer send and receive them as
// the body's element. T_FILE_DATABASE's FILE is held by the client as FILE_.

#include "platform/net/SoapClient.h"
#include "platform/net/SoapTypes.h"

namespace mtom {

inline const QString kInterfaceId = QStringLiteral("{2E7578E5-D34D-D431-3269-6611298C3921}");
inline const QString kServiceNs = QStringLiteral("Talvern.MTOM.Documentation");
inline const QString kContractNs = kv::soap::kDataContractBase + QStringLiteral("MTOMServiceManager");
inline const QStringList kOptions = {QStringLiteral("SaveAll"),           QStringLiteral("SaveToData"),
                                     QStringLiteral("SaveToDataFile"),    QStringLiteral("SaveToDataService"),
                                     QStringLiteral("SaveToFile"),        QStringLiteral("SaveToFileService"),
                                     QStringLiteral("SaveToService")};

const kv::soap::Service& service();
// A record type by its class name (T_SALIDA2 or T_SALIDA, ..., ObjectFileSOAP2); null when unknown.
const kv::soap::RecordType* recordType(const QString& className);
void registerService();

} // namespace mtom

class SMTOMServiceManager {
public:
    explicit SMTOMServiceManager(QString url, kv::HttpSettings settings = kv::soap::soapHttpSettings());
    // A request record for `operation` (throws kv::Error for an unknown one).
    static kv::soap::Record request(const QString& operation);
    // Sends the request and returns the response record; throws kv::Error.
    kv::soap::Record call(const QString& operation, const kv::soap::Record& request);

private:
    QString m_url;
    kv::soap::SoapClient m_client;
};
