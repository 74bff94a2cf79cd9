/*
 * Answers SOAP requests for language documents over HTTP, reading each document from disk when it
 * is asked for. The constructor registers the SOAP service description and installs the routes;
 * bind then takes the port, and run serves on the caller's thread or start does so on an own one.
 * A POST goes through answer, which parses the envelope, finds the operation, checks the SOAP
 * action and builds the reply or a fault; the route turns that into an HTTP status and one log
 * line. A GET with a wsdl parameter returns the description, built around the bound address.
 */
#include "apps/translation-service/TranslationService.h"

#include "framework/language/LanguageDocument.h"
#include "framework/language/QORIDClientLibrary.h"
#include "platform/net/SoapEnvelope.h"
#include "platform/text/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <httplib.h>

namespace kv {
namespace {

const std::string kPath = "/SKWsQorid.svc/soap";

QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Identifiers become a folder and a file name below the documents folder, so separators are
// refused, and the ban on a leading dot excludes "." and "..". A dot further on is accepted:
// "es.1" passes, "../es" does not.
bool validId(const QString& id) {
    return !id.isEmpty() && !id.startsWith(QLatin1Char('.')) && !id.contains(QLatin1Char('/')) &&
           !id.contains(QLatin1Char('\\')) && !id.contains(QChar(0));
}

} // namespace

TranslationService::TranslationService(TranslationServiceOptions options)
    : m_options(std::move(options)), m_server(std::make_unique<httplib::Server>()) {
    qorid::registerService();
    routes();
}

// The serving thread uses this object, and destroying a std::thread that is still joinable would
// terminate the process, so the thread is stopped and joined first.
TranslationService::~TranslationService() { stop(); }

int TranslationService::bind() {
    const std::string host = m_options.listen.toStdString();
    // bind_to_any_port answers the port itself, whereas bind_to_port only answers success or
    // failure, which is mapped here to the requested port or -1.
    m_port = m_options.port == 0 ? m_server->bind_to_any_port(host)
                                 : (m_server->bind_to_port(host, m_options.port) ? m_options.port : -1);
    return m_port;
}

// Needs a successful bind() before it.
void TranslationService::run() { m_server->listen_after_bind(); }

int TranslationService::start() {
    if (bind() <= 0) return -1;
    m_thread = std::thread([this] { run(); });
    // Waits, for roughly five seconds at the least if need be, until the server reports that it is
    // running, so a caller normally gets the port of a server that already accepts requests. The
    // port is returned even if the wait runs out.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_port;
}

void TranslationService::stop() {
    // The order matters: run() returns only once the server is stopped, so joining first would
    // block. The joinable test covers a service that was served through run() directly, and a
    // second stop() from the destructor.
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

// Meaningful only after a successful bind(): until then m_port is -1 and would appear in the
// address.
QString TranslationService::address() const {
    return QStringLiteral("http://%1:%2%3").arg(m_options.listen).arg(m_port).arg(text(kPath));
}

QByteArray TranslationService::answer(const QByteArray& body, const QString& soapAction, bool* fault,
                                      QString* summary) const {
    const kv::soap::Service& service = qorid::service();
    *fault = true;
    kv::soap::Envelope e;
    try {
        // Gives the parser the record type of the request element, matched on both namespace and
        // name, or null when no operation takes that element.
        e = kv::soap::readEnvelope(body, [&](const QString& ns, const QString& name) -> const kv::soap::RecordType* {
            for (const kv::soap::Operation& op : service.operations)
                if (op.request.ns == ns && op.request.name == name) return &op.request;
            return nullptr;
        });
    } catch (const kv::Error& err) {
        *summary = err.message();
        return kv::soap::writeFault(QStringLiteral("Client"), err.message());
    }
    // An envelope carrying a fault is a reply, not a request, so it is refused as well.
    if (!e.soap || e.fault) {
        *summary = QStringLiteral("petición que no es SOAP");
        return kv::soap::writeFault(QStringLiteral("Client"), QStringLiteral("La petición no es un mensaje SOAP"));
    }
    const kv::soap::Operation* op = nullptr;
    for (const kv::soap::Operation& o : service.operations)
        if (o.request.ns == e.ns && o.request.name == e.name) op = &o;
    if (!op) {
        *summary = QStringLiteral("operación desconocida %1").arg(e.name);
        return kv::soap::writeFault(QStringLiteral("Client"), QStringLiteral("Operación desconocida: %1").arg(e.name));
    }
    // Clients usually send the SOAPAction header in quotes, so one surrounding pair is removed.
    // The length test keeps a lone quote from counting as both the opening and the closing one. A
    // missing or empty action is accepted, since the body already names the operation; a different
    // one is a fault.
    QString action = soapAction.trimmed();
    if (action.size() >= 2 && action.startsWith(QLatin1Char('"')) && action.endsWith(QLatin1Char('"')))
        action = action.mid(1, action.size() - 2);
    if (!action.isEmpty() && action != op->action) {
        *summary = QStringLiteral("acción %1 para %2").arg(action, op->name);
        return kv::soap::writeFault(QStringLiteral("Client"),
                                    QStringLiteral("La acción SOAP \"%1\" no corresponde a %2").arg(action, op->name));
    }
    *fault = false;
    // From here on failures are no longer faults: they travel inside a normal reply as a non-zero
    // result code, and the HTTP status stays 200.
    kv::soap::Record reply(&op->response);
    if (op->name == QLatin1String("GetEspecificactionByLenguage")) {
        const QString lang = e.value.text(QStringLiteral("LangId")).trimmed();
        const QString program = e.value.text(QStringLiteral("ProgramId")).trimmed();
        kv::soap::Record result(&qorid::TServiceResponse2());
        // Stays 1 unless the file is actually read, so a refused identifier, a missing document,
        // one over the size limit and one that cannot be opened look the same to the client.
        int exitCode = 1;
        if (validId(lang) && validId(program) && !m_options.documents.isEmpty()) {
            QFile file(QDir(m_options.documents).filePath(lang + QLatin1Char('/') + program + QStringLiteral(".json")));
            // The size is checked before opening because readAll loads the whole file into memory.
            if (QFileInfo(file).isFile() && file.size() <= kv::language::kMaxDocumentBytes &&
                file.open(QIODevice::ReadOnly)) {
                result.set(QStringLiteral("Especification"), QString::fromUtf8(file.readAll()));
                exitCode = 0;
            }
        }
        result.set(QStringLiteral("ExitCode"), exitCode);
        // The identifiers come from the client, so the summary cuts them to 40 and 80 characters
        // to keep the log line short.
        reply.setRecord(QStringLiteral("GetEspecificactionByLenguageResult"), result);
        *summary = QStringLiteral("%1 %2/%3 -> ExitCode %4").arg(op->name, lang.left(40), program.left(80)).arg(exitCode);
    } else if (op->name == QLatin1String("TranslateByAPI")) {
        kv::soap::Record result(&qorid::TServiceResponse2());
        result.set(QStringLiteral("ExitCode"), 1);
        reply.setRecord(QStringLiteral("TranslateByAPIResult"), result);
        *summary = op->name + QStringLiteral(" -> ExitCode 1");
    } else {
        // The result field is named after the operation, so one branch serves the remaining ones:
        // Translate fills TranslateResult.
        reply.set(op->name + QStringLiteral("Result"), 1);
        reply.set(QStringLiteral("pDataOUT"), QVariantList());
        reply.set(QStringLiteral("pStError"), QStringLiteral("Operación no disponible"));
        *summary = op->name + QStringLiteral(" -> 1");
    }
    return kv::soap::writeEnvelope(op->response, reply);
}

void TranslationService::routes() {
    m_server->set_tcp_nodelay(true);
    // Replies are compressed with gzip when the client takes it, never with brotli: at the
    // library's quality a 500 kB document would take most of a second to compress.
    m_server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        // The header is rewritten before the library picks an encoding: "gzip, deflate, br"
        // becomes "gzip", and a list without gzip leaves no header and so an uncompressed reply.
        // Returning Unhandled lets the normal routing go on.
        auto& request = const_cast<httplib::Request&>(req);
        const bool gzip = request.get_header_value("Accept-Encoding").find("gzip") != std::string::npos;
        request.headers.erase("Accept-Encoding");
        if (gzip) request.headers.emplace("Accept-Encoding", "gzip");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    m_server->set_payload_max_length(8 * 1024 * 1024);
    m_server->set_keep_alive_max_count(100);
    const auto log = [this](const QString& line) {
        // Calling an empty std::function would throw, hence the test.
        if (m_options.log) m_options.log(line);
    };
    const auto wsdl = [this](const httplib::Request& req, httplib::Response& res) {
        // Parameter names are case-sensitive, so both usual spellings are tested.
        if (!req.has_param("wsdl") && !req.has_param("WSDL")) {
            res.status = 404;
            return;
        }
        const QByteArray body = qorid::wsdl(address());
        res.set_content(body.constData(), size_t(body.size()), "text/xml; charset=utf-8");
    };
    m_server->Get("/SKWsQorid.svc", wsdl);
    m_server->Get(kPath, wsdl);
    m_server->Post(kPath, [this, log](const httplib::Request& req, httplib::Response& res) {
        bool fault = false;
        QString summary;
        // fromRawData wraps the request body without copying it, which holds because req outlives
        // this synchronous call.
        const QByteArray body = answer(QByteArray::fromRawData(req.body.data(), qsizetype(req.body.size())),
                                       text(req.get_header_value("SOAPAction")), &fault, &summary);
        // SOAP 1.1 over HTTP requires status 500 for a fault.
        res.status = fault ? 500 : 200;
        res.set_content(body.constData(), size_t(body.size()), "text/xml; charset=utf-8");
        log(QStringLiteral("%1 %2").arg(res.status).arg(summary));
    });
}

} // namespace kv
