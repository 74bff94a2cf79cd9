#pragma once
// Calls one operation of a SOAP 1.1 service over kv::HttpClient: the request envelope is
// POSTed with "text/xml; charset=utf-8" and the quoted SOAPAction; the reply is read by
// namespace and local name. Every problem comes back as a kv::Error with a clear text:
// the transport's failure, the service's Fault (its faultstring), a reply that is not SOAP
// or lacks the response element, a document type declaration.
//
// Addresses must be http or https; https is verified against the system roots and
// KVELORIM_CA_BUNDLE. Messages never show an address's user information or query.
// Operations that carry secrets go only over https or to this machine.

#include "platform/net/HttpClient.h"
#include "platform/net/SoapEnvelope.h"
#include "platform/net/SoapTypes.h"

namespace kv::soap {

// The HTTP settings of service calls: the environment's, with the limits of a call that blocks
// a window's start: KVELORIM_SOAP_CONNECT_TIMEOUT_MS (3000), KVELORIM_SOAP_TIMEOUT_MS (10000),
// KVELORIM_SOAP_MAX_RESPONSE_BYTES (16 MiB).
HttpSettings soapHttpSettings();

// The address as messages show it: without user information, query or fragment.
QString shownAddress(const QString& url);

class SoapClient {
public:
    explicit SoapClient(HttpSettings settings = soapHttpSettings());

    Record call(const QString& url, const Operation& op, const Record& request);

    // Reads the description at `wsdlUrl` (a GET) and returns the address of `port` of `service`.
    QString portAddress(const QString& wsdlUrl, const QString& service, const QString& port);

    HttpClient& http() { return m_http; }

private:
    HttpClient m_http;
};

} // namespace kv::soap
