#pragma once
// The translation and specification service (SKWsQorid, interface IKWsQorid): its contract
// as a table of the SOAP layer, a proxy that calls it, and the client object whose methods
// turn every outcome into a result code (0 or 1), an output array and an error text.

#include "platform/net/SoapClient.h"
#include "platform/net/SoapTypes.h"

#include <QString>
#include <QVariant>
#include <memory>

namespace qorid {

inline const QString kInterfaceId = QStringLiteral("{C98CA775-4956-3A61-BAAF-A8B86BF2B2CD}");
inline const QString kServiceNs = kv::soap::kTempuriNs;
inline const QString kCommonNs = kv::soap::kDataContractBase + QStringLiteral("Lirmana.Qorid.Common");
inline const QString kServiceName = QStringLiteral("SKWsQorid");
inline const QString kPortName = QStringLiteral("BasicHttpBinding_IKWsQorid");
inline const QString kDefaultSoapUrl = QStringLiteral("http://localhost:54310/SKWsQorid.svc/soap");
inline const QString kDefaultWsdlUrl = QStringLiteral("http://localhost:54310/SKWsQorid.svc?wsdl");

// TServiceResponse (held by TServiceResponse2): Especification, ExitCode.
const kv::soap::RecordType& TServiceResponse2();
const kv::soap::Service& service();
// Registers the service with the SOAP layer; repeating it is harmless.
void registerService();
// The service description, with `address` as the port's address.
QByteArray wsdl(const QString& address);

} // namespace qorid

// A proxy of IKWsQorid at one endpoint address.
class IKWsQorid {
public:
    IKWsQorid(QString url, const kv::HttpSettings& settings);
    const QString& url() const { return m_url; }
    void setUrl(const QString& url) { m_url = url; }
    kv::soap::SoapClient& client() { return m_client; }

    // One call per operation of the table; throws kv::Error.
    kv::soap::Record call(const QString& operation, const kv::soap::Record& request);
    kv::soap::Record GetEspecificactionByLenguage(const QString& LangId, const QString& ProgramId);

private:
    QString m_url;
    kv::soap::SoapClient m_client;
};

class TQORIDClientObject {
public:
    // Registers the service and its records with the SOAP layer, then constructs the object.
    explicit TQORIDClientObject(kv::HttpSettings settings = kv::soap::soapHttpSettings());

    QString FURL; // empty: the service on this machine, port 54310

    // The proxy: with UseWSDL the address of the port is read from the description at Addr;
    // otherwise Addr is the endpoint itself. An empty Addr is the default on this machine.
    // A given proxy is reconfigured and returned; a new one is made otherwise (and dropped
    // when the service cannot be obtained). Throws kv::Error.
    static std::unique_ptr<IKWsQorid> ObtenerServicio(bool UseWSDL, const QString& Addr,
                                                     std::unique_ptr<IKWsQorid> HTTPRIO = nullptr,
                                                     const kv::HttpSettings& settings = kv::soap::soapHttpSettings());

    // pDataIN: [language, program]. 0 with element 0 of pDataOUT = the document when the
    // service answers ExitCode 0; 0 with element 0 empty for any other ExitCode; 1 with the
    // message in pStError when the call fails.
    int Especificacion(const QVariant& pDataIN, QVariant& pDataOUT, QString& pStError);
    int Traducir(const QVariant& pDataIN, QVariant& pDataOUT, QString& pStError);
    int Diccionario(const QVariant& pDataIN, QVariant& pDataOUT, QString& pStError);

    // The ExitCode of the last Especificacion that got an answer; -1 when none did.
    int lastExitCode() const { return m_lastExitCode; }

private:
    int arrayCall(const QString& operation, const QVariant& pDataIN, QVariant& pDataOUT, QString& pStError);
    kv::HttpSettings m_settings;
    int m_lastExitCode = -1;
};
