// kvelorim-translation-service: serves language documents from a folder over SOAP.
//
//   kvelorim-translation-service [--documents CARPETA] [--listen 127.0.0.1] [--port 54310] [--quiet]
#include "apps/translation-service/TranslationService.h"

#include "platform/text/ProcessLog.h"
#include <QCoreApplication>
#include <QFileInfo>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// Set only while main is inside run(). Null tells the signal handler that there is no server to
// stop.
kv::TranslationService* running = nullptr;
// While serving, stop() makes run() return, and main then leaves with status 0. Otherwise _exit
// ends the process without running destructors or exit handlers, with the same status.
void onSignal(int) {
    if (running)
        running->stop();
    else
        _exit(0); // still starting: nothing to finish
}

// The defaults and exit codes written here repeat values set in main and usageError, so both
// places must change together.
const char* const kHelp =
    "Uso: kvelorim-translation-service [--documents CARPETA] [--listen DIRECCIÓN] [--port PUERTO] [--quiet]\n"
    "Servicio de traducción: sirve por SOAP los documentos de idioma CARPETA/IDIOMA/PROGRAMA.json a\n"
    "las ventanas de KVelorim, para los sitios sin un servicio de traducción propio. Escribe\n"
    "\"atiende en URL\" cuando está listo y una línea por petición.\n"
    "\n"
    "Opciones:\n"
    "  --documents CARPETA   la carpeta de los documentos de idioma (por omisión la del programa\n"
    "                        instalado, share/kvelorim/language, con el documento en inglés)\n"
    "  --listen DIRECCIÓN    la dirección local de escucha (por omisión 127.0.0.1)\n"
    "  --port PUERTO         el puerto (por omisión 54310; 0: uno libre)\n"
    "  --quiet               no escribe una línea por petición\n"
    "  -h, --help            esta ayuda\n"
    "  --version             la versión del programa\n"
    "\n"
    "Códigos de salida: 0 terminado con SIGTERM o SIGINT; 1 no pudo escuchar; 2 opciones no válidas.\n"
    "\n"
    "Ejemplos:\n"
    "  kvelorim-translation-service --port 54310\n"
    "  kvelorim service set EML http://127.0.0.1:54310/\n";

// Returns 2, the status the help text gives for invalid options, so main can write the message and
// leave in one statement.
int usageError(const QString& message) {
    std::fprintf(stderr,
                 "kvelorim-translation-service: %s\nUse \"kvelorim-translation-service --help\" para ver las "
                 "opciones.\n",
                 message.toLocal8Bit().constData());
    return 2;
}

// The language documents of this installation: share/kvelorim/language beside bin/, or in a build
// folder build/share/kvelorim/language (the program is two folders below the build's root).
QString defaultDocuments() {
    // applicationDirPath needs the application object, so this may be called only after main has
    // created it.
    const QString dir = QCoreApplication::applicationDirPath();
    // The installed layout is tried first and the first existing folder wins. From /opt/kv/bin the
    // first path gives /opt/kv/share/kvelorim/language; from build/apps/service the second gives
    // build/share/kvelorim/language.
    for (const char* up : {"/../share/kvelorim/language", "/../../share/kvelorim/language"})
        if (QFileInfo(dir + QLatin1String(up)).isDir())
            return QFileInfo(dir + QLatin1String(up)).canonicalFilePath();
    // An empty result makes main ask for --documents and leave with status 2.
    return {};
}

} // namespace

// Reads the options, checks the folder and the port, binds, announces the address and then blocks
// in run(). Bad options return 2 before any socket is opened, and a failed bind returns 1.
int main(int argc, char** argv) {
    // A signal during the start ends the process at once (nothing is served yet).
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    kv::installProcessLog("kvelorim-translation-service"); // before the application object: its own warnings too
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvelorim-translation-service"));
    // The port stays text until the loop ends, so when an option is repeated only its last value
    // is checked.
    QString documents, listen = QStringLiteral("127.0.0.1"), portText = QStringLiteral("54310");
    bool quiet = false;
    QStringList args = app.arguments().mid(1);
    while (!args.isEmpty()) {
        QString a = args.takeFirst(), value;
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == QLatin1String("--version")) {
            std::fputs("kvelorim-translation-service " KVELORIM_VERSION "\n", stdout);
            return 0;
        }
        if (a == QLatin1String("--quiet")) {
            quiet = true;
            continue;
        }
        // Splits "--port=54310" at the first "=", so a folder name may itself contain "=". An
        // argument that begins with "=" keeps its whole text as the name and is refused.
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        const QString name = eq > 0 ? a.left(eq) : a;
        if (name != QLatin1String("--documents") && name != QLatin1String("--listen") &&
            name != QLatin1String("--port"))
            return usageError(a.startsWith(QLatin1Char('-')) ? QStringLiteral("opción desconocida: %1").arg(a)
                                                             : QStringLiteral("argumento de más: %1").arg(a));
        // "--listen=" gives an empty value, whereas "--listen" as the last argument is an error.
        // In the separate form the next argument is the value even if it begins with a dash.
        if (eq > 0)
            value = a.mid(eq + 1);
        else if (args.isEmpty())
            return usageError(QStringLiteral("falta el valor de %1").arg(a));
        else
            value = args.takeFirst();
        (name == QLatin1String("--documents") ? documents
         : name == QLatin1String("--listen")  ? listen
                                              : portText) = value;
    }
    // "--documents=" counts as not given and gets the default folder too. A folder that was named
    // but does not exist is refused below and never replaced by the default.
    if (documents.isEmpty()) documents = defaultDocuments();
    if (documents.isEmpty() || !QFileInfo(documents).isDir())
        return usageError(QStringLiteral("falta --documents CARPETA (una carpeta existente)"));
    bool ok = false;
    const int p = portText.toInt(&ok);
    if (!ok || p < 0 || p > 65535) return usageError(QStringLiteral("puerto no válido \"%1\"").arg(portText));
    kv::TranslationServiceOptions options;
    // The absolute path keeps the folder the same even if the working directory changes later.
    options.documents = QFileInfo(documents).absoluteFilePath();
    options.listen = listen;
    options.port = p;
    if (!quiet)
        options.log = [](const QString& line) {
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
        };
    kv::TranslationService service(options);
    // Must come before the ready line: with --port 0 the number to announce is known only once the
    // port is bound.
    if (service.bind() <= 0) {
        std::fprintf(stderr, "kvelorim-translation-service: no se puede escuchar en %s:%d\n",
                     qPrintable(options.listen), p);
        return 1;
    }
    std::printf("atiende en %s\n", qPrintable(service.address()));
    // A program that starts this one through a pipe would otherwise wait for a line still held in
    // the buffer.
    std::fflush(stdout);
    // From here a signal stops the server in an orderly way instead of ending the process on the
    // spot.
    running = &service;
    service.run();
    // Cleared before service is destroyed at the end of main, so that a late signal does not reach
    // a destroyed object.
    running = nullptr;
    return 0;
}
