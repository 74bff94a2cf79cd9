/*
 * Calls SOAP operations over HTTP and looks up a port's address in a WSDL description. A call
 * checks the address, refuses to carry secrets over an unprotected route, posts the envelope,
 * decodes the reply into text or hands its bytes on, and has the envelope reader turn it into a
 * Record. Each check throws an Error as soon as it fails, so a Record is returned only after all
 * of them have passed. Error texts take the address from shownAddress(), which strips user
 * information and query.
 */
#include "platform/net/SoapClient.h"

#include "platform/net/BodyText.h"
#include "platform/text/Error.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

namespace kv::soap {
namespace {

const QString kWsdlNs = QStringLiteral("http://schemas.xmlsoap.org/wsdl/");
const QString kWsdlSoapNs = QStringLiteral("http://schemas.xmlsoap.org/wsdl/soap/");

// A value that is unset, not a number or negative gives the fallback, while 0 is accepted as set:
// "-5" with fallback 3000 gives 3000, "0" gives 0.
int envInt(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v >= 0 ? v : fallback;
}

// Surrounding blanks are dropped before the strict parse. The host test is separate because a URL
// such as "http:/path" can parse without naming a host.
QUrl checkedUrl(const QString& url) {
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty())
        throw Error(QStringLiteral("La dirección del servicio \"%1\" no es una dirección http o https válida")
                        .arg(shownAddress(url)));
    return u;
}

bool isLoopback(const QUrl& u) {
    const QString host = u.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The reply as text: in the encoding its XML declaration names, else in the charset of its
// Content-Type, else UTF-8. A text with a byte-order mark is left to the XML reader.
QString replyText(const HttpResponse& r, const QString& shown, bool* fromBytes) {
    *fromBytes = false;
    const QByteArray& body = r.body;
    if (body.startsWith("\xEF\xBB\xBF") || body.startsWith("\xFF\xFE") || body.startsWith("\xFE\xFF")) {
        *fromBytes = true;
        // This empty string does not mean an empty reply: *fromBytes tells call() to parse r.body
        // itself.
        return {};
    }
    static const QRegularExpression declaration(
        QStringLiteral(R"(^\s*<\?xml\s[^>]*?\bencoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    // Latin-1 maps each byte to one character, so the search works before the encoding is known.
    // Only the first 200 bytes are searched for the declaration.
    const QRegularExpressionMatch m = declaration.match(QString::fromLatin1(body.left(200)));
    QByteArray charset = m.hasMatch() ? m.captured(1).toLatin1().toLower() : charsetOf(r.header("Content-Type"));
    if (charset.isEmpty()) charset = "utf-8";
    // Two failures are kept apart: a charset name the decoder does not know, and bytes that are
    // not valid in a known charset. The unknown name is tested first so that its message wins.
    bool unknown = false;
    std::optional<QString> text = decodeBody(body, charset, &unknown);
    if (unknown)
        throw Error(QStringLiteral("La respuesta del servicio %1 está en el juego de caracteres \"%2\", que no se "
                                   "conoce")
                        .arg(shown, QString::fromLatin1(charset)));
    if (!text)
        throw Error(QStringLiteral("La respuesta del servicio %1 no es texto válido en %2 (%3)")
                        .arg(shown, QString::fromLatin1(charset),
                             m.hasMatch() ? QStringLiteral("la declaración XML") : QStringLiteral("el tipo de contenido HTTP")));
    return *text;
}

// Throws only when no HTTP exchange took place. An error status is returned to the caller, because
// a SOAP 1.1 Fault arrives with status 500 and its body still has to be read.
HttpResponse send(HttpClient& http, const HttpRequest& req, const QString& shown) {
    HttpResponse r = http.post(req);
    if (!r.transferred) throw Error(QStringLiteral("No se pudo llamar al servicio %1: %2").arg(shown, r.error));
    return r;
}

} // namespace

HttpSettings soapHttpSettings() {
    HttpSettings s = HttpSettings::fromEnvironment();
    s.connectTimeoutMs = envInt("KVELORIM_SOAP_CONNECT_TIMEOUT_MS", 3000);
    s.totalTimeoutMs = envInt("KVELORIM_SOAP_TIMEOUT_MS", 10000);
    // Unlike the two timeouts, 0 is not accepted here: an unset, unreadable, zero or negative
    // limit becomes 16 * 1024 * 1024 = 16777216 bytes.
    bool ok = false;
    const qlonglong max = qEnvironmentVariable("KVELORIM_SOAP_MAX_RESPONSE_BYTES").toLongLong(&ok);
    s.maxResponseBytes = ok && max > 0 ? max : 16LL * 1024 * 1024;
    return s;
}

QString shownAddress(const QString& url) {
    const QUrl u(url.trimmed());
    // Text that does not parse to a URL with a host is cut by hand: first everything from the
    // first question mark, then everything up to the last at sign. "a:b@host/x?k=1" becomes
    // "host/x".
    if (!u.isValid() || u.host().isEmpty()) return url.trimmed().section(QLatin1Char('?'), 0, 0).section(QLatin1Char('@'), -1);
    return u.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

SoapClient::SoapClient(HttpSettings settings) : m_http(std::move(settings)) {}

Record SoapClient::call(const QString& url, const Operation& op, const Record& request) {
    const QUrl u = checkedUrl(url);
    const QString shown = shownAddress(url);
    // Tested before the request is built, so the envelope with the secrets is not even written for
    // a refused address.
    if (op.sendsSecrets && u.scheme().toLower() != QLatin1String("https") && !isLoopback(u))
        throw Error(QStringLiteral("La operación %1 envía credenciales y solo se llama por https o en este equipo; "
                                   "%2 no lo es")
                        .arg(op.name, shown));
    HttpRequest req;
    req.url = u.toString(QUrl::FullyEncoded);
    req.body = writeEnvelope(op.request, request);
    req.contentType = "text/xml; charset=utf-8";
    req.accept = "text/xml";
    // SOAP 1.1 defines the SOAPAction value as a quoted URI, so the quotes are part of the header
    // value.
    req.headers.append({"SOAPAction", '"' + op.action.toUtf8() + '"'});
    req.minTls = TlsVersion::Tls12;
    const HttpResponse r = send(m_http, req, shown);

    // Only the expected response element has a type; any other element leaves e.value null, which
    // is reported below. The Record read holds a pointer to op.response, so op must outlive the
    // Record this method returns.
    const auto lookup = [&op](const QString& ns, const QString& name) -> const RecordType* {
        return ns == op.response.ns && name == op.response.name ? &op.response : nullptr;
    };
    bool fromBytes = false;
    const QString text = replyText(r, shown, &fromBytes);
    const Envelope e = fromBytes ? readEnvelope(r.body, lookup) : readEnvelope(text, lookup);
    if (!e.soap)
        throw Error(QStringLiteral("La respuesta del servicio %1 no es un mensaje SOAP (%2): %3")
                        .arg(shown, r.statusLine, e.problem.isEmpty() ? QStringLiteral("está vacía") : e.problem));
    // The Fault is tested before the HTTP status; otherwise a Fault sent with status 500 would
    // show just the status line and lose the service's own explanation. Without a faultstring, the
    // faultcode is shown instead.
    if (e.fault)
        throw Error(e.faultString.isEmpty() ? QStringLiteral("El servicio %1 respondió con un error (%2)")
                                                  .arg(shown, e.faultCode)
                                            : e.faultString);
    if (!r.isSuccess())
        throw Error(QStringLiteral("El servicio %1 respondió %2").arg(shown, r.statusLine));
    if (e.value.isNull())
        throw Error(e.name.isEmpty()
                        ? QStringLiteral("La respuesta del servicio %1 no contiene el elemento %2: su Body está vacío")
                              .arg(shown, op.response.name)
                        : QStringLiteral("La respuesta del servicio %1 no contiene el elemento %2 («%3»): su Body trae "
                                         "%4 («%5»)")
                              .arg(shown, op.response.name, op.response.ns, e.name, e.ns));
    // A value can be present together with a problem, for instance when a known member came in
    // another namespace. Throwing here keeps a partly filled Record from passing as a complete
    // one.
    if (!e.problem.isEmpty())
        throw Error(QStringLiteral("La respuesta del servicio %1 no se puede leer: %2").arg(shown, e.problem));
    return e.value;
}

QString SoapClient::portAddress(const QString& wsdlUrl, const QString& service, const QString& port) {
    const QUrl u = checkedUrl(wsdlUrl);
    const QString shown = shownAddress(wsdlUrl);
    HttpRequest req;
    req.url = u.toString(QUrl::FullyEncoded);
    req.get = true;
    req.accept = "text/xml, application/xml";
    const HttpResponse r = send(m_http, req, shown);
    if (!r.isSuccess()) throw Error(QStringLiteral("La descripción del servicio %1 no se pudo leer (%2)").arg(shown, r.statusLine));
    QXmlStreamReader x(r.body);
    // The flags say whether the reader is inside the wanted service and, within it, the wanted
    // port. Both are needed because port names are unique only within one description's own ports
    // and an address element carries no name itself.
    bool inService = false, inPort = false;
    while (!x.atEnd()) {
        const auto t = x.readNext();
        if (t == QXmlStreamReader::DTD)
            throw Error(QStringLiteral("La descripción del servicio %1 contiene una declaración de tipo de documento "
                                       "(DTD) y se rechaza")
                            .arg(shown));
        if (t == QXmlStreamReader::StartElement) {
            const auto name = x.attributes().value(QLatin1String("name"));
            // A service with another name sets the flag to false, so its ports and addresses are
            // ignored.
            if (x.namespaceUri() == kWsdlNs && x.name() == QLatin1String("service")) inService = name == service;
            else if (inService && x.namespaceUri() == kWsdlNs && x.name() == QLatin1String("port")) inPort = name == port;
            else if (inService && inPort && x.namespaceUri() == kWsdlSoapNs && x.name() == QLatin1String("address"))
                return x.attributes().value(QLatin1String("location")).toString().trimmed();
        } else if (t == QXmlStreamReader::EndElement && x.namespaceUri() == kWsdlNs) {
            if (x.name() == QLatin1String("service")) inService = false;
            if (x.name() == QLatin1String("port")) inPort = false;
        }
    }
    // Reached when the port is not found and also when the XML breaks off or is malformed, since
    // atEnd() turns true on an error too.
    throw Error(QStringLiteral("La descripción del servicio %1 no tiene el puerto %2 del servicio %3")
                    .arg(shown, port, service));
}

} // namespace kv::soap
