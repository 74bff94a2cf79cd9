#pragma once
// The translation and specification service for sites without their own: serves the
// language documents of a folder, DOCUMENTS/<LangId>/<ProgramId>.json, through
// GetEspecificactionByLenguage (ExitCode 1 when there is none), its description at ?wsdl,
// and answers Translate and Diccionario with 1 "Operación no disponible".
//
// Identifiers that are empty, contain "/", "\" or NUL, or start with "." name no document.
// The library lets tests run the service in-process.

#include <QString>
#include <functional>
#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace kv {

struct TranslationServiceOptions {
    QString documents;                           // the folder of documents
    QString listen = QStringLiteral("127.0.0.1"); // address to bind
    int port = 54310;                            // 0: any free port
    std::function<void(const QString&)> log;     // one line per request; none: quiet
};

class TranslationService {
public:
    explicit TranslationService(TranslationServiceOptions options);
    ~TranslationService();

    int bind(); // the bound port, or -1
    void run(); // serves until stop()
    int start(); // bind and run on a thread of its own; the port, or -1
    void stop();

    // The endpoint address: http://LISTEN:PORT/SKWsQorid.svc/soap
    QString address() const;
    // The SOAP reply to one request body (and whether it is a fault): the service's logic,
    // without the HTTP around it.
    QByteArray answer(const QByteArray& body, const QString& soapAction, bool* fault, QString* summary) const;

private:
    void routes();
    TranslationServiceOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
};

} // namespace kv
