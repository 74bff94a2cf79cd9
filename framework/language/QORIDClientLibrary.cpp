/*
 * Describes the IKWsQorid SOAP service as data and offers a client for it. The description is
 * built once in service(), and requests point into it for their record types. IKWsQorid is the
 * proxy that sends one operation and throws on failure. TQORIDClientObject sits above it, creates
 * a proxy for each call and turns kv::Error into a return code and a message.
 */
#include "framework/language/QORIDClientLibrary.h"

#include "platform/text/Error.h"

#include <QFile>

// The service description is a resource of this library.
static void initWsdlResource() { Q_INIT_RESOURCE(kv_soap_wsdl); }

using kv::soap::Kind;
using kv::soap::Member;
using kv::soap::Operation;
using kv::soap::Record;
using kv::soap::RecordType;

namespace qorid {
namespace {

// The operation name fixes the other names: "Translate" gives an action ending in
// "IKWsQorid/Translate" and a response record called "TranslateResponse".
Operation operation(const QString& name, QList<Member> in, QList<Member> out) {
    Operation op;
    op.name = name;
    op.action = kServiceNs + QStringLiteral("IKWsQorid/") + name;
    op.request = RecordType{name, kServiceNs, std::move(in)};
    op.response = RecordType{name + QStringLiteral("Response"), kServiceNs, std::move(out)};
    return op;
}

// For members in the service's own namespace; the record type is given only for Kind::Record.
Member m(const QString& name, Kind kind, const RecordType* record = nullptr) {
    return Member{name, kind, kServiceNs, record, {}};
}

} // namespace

// Its members belong to the common namespace, so m() cannot build them. The object is static
// because service() keeps its address.
const RecordType& TServiceResponse2() {
    static const RecordType t{QStringLiteral("TServiceResponse"), kCommonNs,
                              {Member{QStringLiteral("Especification"), Kind::Text, kCommonNs, nullptr, {}},
                               Member{QStringLiteral("ExitCode"), Kind::Int, kCommonNs, nullptr, {}}}};
    return t;
}

const kv::soap::Service& service() {
    // Static because registerService hands out its address and requests point at its record types;
    // a temporary copy would leave them dangling.
    static const kv::soap::Service s = [] {
        kv::soap::Service sv;
        sv.name = QStringLiteral("IKWsQorid");
        sv.ns = kServiceNs;
        sv.interfaceId = kInterfaceId;
        const QList<Member> arrayOut = {m(QStringLiteral("pDataOUT"), Kind::AnyArray),
                                        m(QStringLiteral("pStError"), Kind::Text)};
        // The result member has to be named after the operation plus "Result", since arrayCall
        // builds that name to read the return code.
        sv.operations << operation(QStringLiteral("Translate"), {m(QStringLiteral("pDataIN"), Kind::AnyArray)},
                                   QList<Member>{m(QStringLiteral("TranslateResult"), Kind::Int)} + arrayOut)
                      << operation(QStringLiteral("Diccionario"), {m(QStringLiteral("pDataIN"), Kind::AnyArray)},
                                   QList<Member>{m(QStringLiteral("DiccionarioResult"), Kind::Int)} + arrayOut)
                      << operation(QStringLiteral("GetEspecificactionByLenguage"),
                                   {m(QStringLiteral("LangId"), Kind::Text), m(QStringLiteral("ProgramId"), Kind::Text)},
                                   {m(QStringLiteral("GetEspecificactionByLenguageResult"), Kind::Record,
                                      &TServiceResponse2())})
                      << operation(QStringLiteral("TranslateByAPI"),
                                   {m(QStringLiteral("Text"), Kind::Text), m(QStringLiteral("Source"), Kind::Text),
                                    m(QStringLiteral("Target"), Kind::Text)},
                                   {m(QStringLiteral("TranslateByAPIResult"), Kind::Record, &TServiceResponse2())});
        return sv;
    }();
    return s;
}

void registerService() { kv::soap::registerService(&service()); }

QByteArray wsdl(const QString& address) {
    // Makes the ":/" path available when the library is linked statically, so it has to come
    // before the open.
    initWsdlResource();
    QFile f(QStringLiteral(":/soap/SKWsQorid.wsdl"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray text = f.readAll();
    // The address goes into XML, so it is escaped first: "a?x=1&y=2" is written as
    // "a?x=1&amp;y=2". Every occurrence of the default address is replaced.
    text.replace(kDefaultSoapUrl.toUtf8(), address.toHtmlEscaped().toUtf8());
    return text;
}

namespace {
// The comma expression turns a call without a result into an initial value, so the registration
// runs while the library's static objects are set up.
const bool registeredAtLoad = (registerService(), true);
}

} // namespace qorid

IKWsQorid::IKWsQorid(QString url, const kv::HttpSettings& settings) : m_url(std::move(url)), m_client(settings) {}

Record IKWsQorid::call(const QString& operation, const Record& request) {
    const Operation* op = qorid::service().operation(operation);
    // An unknown name is reported as an error before anything is sent.
    if (!op) throw kv::Error(QStringLiteral("El servicio IKWsQorid no tiene la operación %1").arg(operation));
    return m_client.call(m_url, *op, request);
}

Record IKWsQorid::GetEspecificactionByLenguage(const QString& LangId, const QString& ProgramId) {
    const Operation* op = qorid::service().operation(QStringLiteral("GetEspecificactionByLenguage"));
    Record request(&op->request);
    request.set(QStringLiteral("LangId"), LangId).set(QStringLiteral("ProgramId"), ProgramId);
    const Record response = m_client.call(m_url, *op, request);
    // A reply without the result record is treated as a failure, which Especificacion reports as
    // code 1, and not as an answer from the service.
    if (!response.assigned(QStringLiteral("GetEspecificactionByLenguageResult")))
        throw kv::Error(QStringLiteral("La respuesta del servicio no trae el resultado de GetEspecificactionByLenguage"));
    return response.record(QStringLiteral("GetEspecificactionByLenguageResult"));
}

TQORIDClientObject::TQORIDClientObject(kv::HttpSettings settings) : m_settings(std::move(settings)) {
    qorid::registerService();
}

std::unique_ptr<IKWsQorid> TQORIDClientObject::ObtenerServicio(bool UseWSDL, const QString& Addr,
                                                             std::unique_ptr<IKWsQorid> HTTPRIO,
                                                             const kv::HttpSettings& settings) {
    QString addr = Addr.trimmed();
    // A blank address selects a default, and UseWSDL decides which one, because the address then
    // names the description and not the endpoint.
    if (addr.isEmpty()) addr = UseWSDL ? qorid::kDefaultWsdlUrl : qorid::kDefaultSoapUrl;
    // A proxy passed in is taken over and keeps its own client, so the settings apply only to a
    // newly made one.
    std::unique_ptr<IKWsQorid> proxy = HTTPRIO ? std::move(HTTPRIO) : std::make_unique<IKWsQorid>(addr, settings);
    // The endpoint is looked up in the description by service and port name; the proxy's own
    // client does this, so the proxy has to exist first.
    if (UseWSDL) proxy->setUrl(proxy->client().portAddress(addr, qorid::kServiceName, qorid::kPortName));
    else proxy->setUrl(addr);
    return proxy;
}

// Expects a list with the language and the program; missing items are sent as empty text. A return
// of 0 says only that the service answered, so callers also need lastExitCode. Exit code 0 gives a
// list with the text, exit code 3 gives a list with one null and still returns 0, and a kv::Error
// returns 1 with the message in pStError.
int TQORIDClientObject::Especificacion(const QVariant& pDataIN, QVariant& pDataOUT, QString& pStError) {
    pDataOUT = QVariant();
    pStError.clear();
    // Reset first, so a failed call does not show the exit code of an earlier one.
    m_lastExitCode = -1;
    pDataOUT = QVariantList{QVariant()};
    try {
        const QVariantList in = pDataIN.toList();
        std::unique_ptr<IKWsQorid> proxy = ObtenerServicio(false, FURL, nullptr, m_settings);
        const Record result = proxy->GetEspecificactionByLenguage(in.value(0).toString(), in.value(1).toString());
        m_lastExitCode = result.value(QStringLiteral("ExitCode")).toInt();
        if (m_lastExitCode == 0) pDataOUT = QVariantList{result.text(QStringLiteral("Especification"))};
        return 0;
    } catch (const kv::Error& e) {
        pStError = e.message();
        return 1;
    }
}

// Shared path of the operations that take and return arrays. The name has to be one defined in
// service(). The service's own code and message are passed on, while a kv::Error gives 1 with its
// message and leaves pDataOUT null unless the reply's data had already been read.
int TQORIDClientObject::arrayCall(const QString& operation, const QVariant& pDataIN, QVariant& pDataOUT,
                                  QString& pStError) {
    pDataOUT = QVariant();
    pStError.clear();
    try {
        std::unique_ptr<IKWsQorid> proxy = ObtenerServicio(false, FURL, nullptr, m_settings);
        const Operation* op = qorid::service().operation(operation);
        Record request(&op->request);
        request.set(QStringLiteral("pDataIN"), pDataIN.toList());
        const Record response = proxy->call(operation, request);
        pDataOUT = response.value(QStringLiteral("pDataOUT")).toList();
        pStError = response.text(QStringLiteral("pStError"));
        return response.value(operation + QStringLiteral("Result")).toInt();
    } catch (const kv::Error& e) {
        pStError = e.message();
        return 1;
    }
}

// The method name differs from the service's: the operation sent is "Translate".
int TQORIDClientObject::Traducir(const QVariant& pDataIN, QVariant& pDataOUT, QString& pStError) {
    return arrayCall(QStringLiteral("Translate"), pDataIN, pDataOUT, pStError);
}

int TQORIDClientObject::Diccionario(const QVariant& pDataIN, QVariant& pDataOUT, QString& pStError) {
    return arrayCall(QStringLiteral("Diccionario"), pDataIN, pDataOUT, pStError);
}
