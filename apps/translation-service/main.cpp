// kvelorim-translation-service: serves language documents from a folder over SOAP.
//
//   kvelorim-translation-service --documents DIR [--listen 127.0.0.1] [--port 54310] [--quiet]
#include "apps/translation-service/TranslationService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>

namespace {
// A signal handler receives nothing but the signal number, so it reaches the service through this
// pointer. It is null except while main is serving.
kv::TranslationService* running = nullptr;
void onSignal(int) {
    if (running) running->stop();
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvelorim-translation-service"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Servicio de traducción: sirve CARPETA/<idioma>/<programa>.json por SOAP."));
    parser.addHelpOption();
    const QCommandLineOption documents(QStringLiteral("documents"), QStringLiteral("Carpeta de los documentos de idioma."),
                                       QStringLiteral("CARPETA"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Dirección local (por omisión 127.0.0.1)."),
                                    QStringLiteral("DIRECCION"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Puerto (por omisión 54310; 0: uno libre)."),
                                  QStringLiteral("PUERTO"), QStringLiteral("54310"));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("No escribe una línea por petición."));
    parser.addOptions({documents, listen, port, quiet});
    parser.process(app);

    // Status 2 stands for bad arguments, here and for the port below; a failed bind ends with 1.
    if (!parser.isSet(documents) || !QFileInfo(parser.value(documents)).isDir()) {
        std::fprintf(stderr, "kvelorim-translation-service: falta --documents CARPETA (una carpeta existente)\n");
        return 2;
    }
    bool ok = false;
    // ok separates the valid port 0 from text that is not a number; "65536" is refused by the
    // range test.
    const int p = parser.value(port).toInt(&ok);
    if (!ok || p < 0 || p > 65535) {
        std::fprintf(stderr, "kvelorim-translation-service: puerto no válido \"%s\"\n", qPrintable(parser.value(port)));
        return 2;
    }
    kv::TranslationServiceOptions options;
    // Made absolute once, so the folder no longer depends on the working directory.
    options.documents = QFileInfo(parser.value(documents)).absoluteFilePath();
    options.listen = parser.value(listen);
    options.port = p;
    if (!parser.isSet(quiet))
        options.log = [](const QString& line) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        };
    // The options are copied into the service, which leaves options.listen usable in the error
    // message below.
    kv::TranslationService service(options);
    if (service.bind() <= 0) {
        std::fprintf(stderr, "kvelorim-translation-service: no se puede escuchar en %s:%d\n",
                     qPrintable(options.listen), p);
        return 1;
    }
    // Printed after bind() because address() needs the bound port; with --port 0 this line is
    // where the user learns it. The flush makes it visible at once to a program reading through a
    // pipe.
    std::printf("listening on %s\n", qPrintable(service.address()));
    std::fflush(stdout);
    // Set before the handlers are installed, so a signal that arrives early already finds the
    // service.
    running = &service;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Blocks until onSignal stops the server.
    service.run();
    // Cleared before service is destroyed at the end of main, so a late signal finds null and does
    // nothing.
    running = nullptr;
    return 0;
}
