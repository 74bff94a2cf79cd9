// kvelorim-sample-api: the demo's REST API on 127.0.0.1.
#include "apps/sample-api/SampleApi.h"

#include <QCoreApplication>
#include <cstdio>
#include <optional>

namespace {

// The defaults quoted here are plain text, so a change to the port 8089 in main or to the token in
// SampleApiOptions must be made here too.
const char* const kHelp =
    "Uso: kvelorim-sample-api [--port PUERTO] [--token TOKEN] [--quiet]\n"
    "La API REST de ejemplo de la demostración de KVelorim, solo en 127.0.0.1: emite un token y\n"
    "atiende los endpoints que \"kvelorim demo\" da de alta. Escribe \"atiende en URL\" cuando está\n"
    "lista y una línea por petición.\n"
    "\n"
    "Opciones:\n"
    "  --port PUERTO     el puerto (por omisión 8089; 0: uno libre)\n"
    "  --token TOKEN     el token que emite y exige (por omisión KVELORIM_SAMPLE_TOKEN, si no\n"
    "                    demo-token-123)\n"
    "  --quiet           no escribe una línea por petición\n"
    "  -h, --help        esta ayuda\n"
    "  --version         la versión del programa\n"
    "\n"
    "Entorno:\n"
    "  KVELORIM_SAMPLE_TOKEN   el token cuando no se da --token\n"
    "\n"
    "Ejemplos:\n"
    "  kvelorim-sample-api --port 8089 &\n"
    "  kvelorim demo --api-url http://127.0.0.1:8089\n";

// Gives back the exit status 2, so main can report and leave in one return. The text goes to
// stderr, which leaves stdout to the ready line and the request lines.
int usageError(const QString& message) {
    std::fprintf(stderr,
                 "kvelorim-sample-api: %s\nUse \"kvelorim-sample-api --help\" para ver las opciones.\n",
                 message.toLocal8Bit().constData());
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvelorim-sample-api"));
    QString portText = QStringLiteral("8089");
    std::optional<QString> token;
    bool quiet = false;
    // Options are taken from the front of the list one by one. --help and --version answer as soon
    // as they are reached, so "--port x --help" prints the help: the port is not checked until the
    // loop ends.
    QStringList args = app.arguments().mid(1);
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (a == QLatin1String("--version")) {
            std::fputs("kvelorim-sample-api " KVELORIM_VERSION "\n", stdout);
            return 0;
        }
        if (a == QLatin1String("--quiet")) {
            quiet = true;
            continue;
        }
        // Both "--port 8089" and "--port=8089" are accepted. With eq > 0, "=8089" has no name part
        // and is refused whole as an extra argument.
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        const QString name = eq > 0 ? a.left(eq) : a;
        if (name != QLatin1String("--port") && name != QLatin1String("--token"))
            return usageError(a.startsWith(QLatin1Char('-')) ? QStringLiteral("opción desconocida: %1").arg(a)
                                                             : QStringLiteral("argumento de más: %1").arg(a));
        QString value;
        // "--port=" yields an empty value, which the number check below refuses. In the separate
        // form the next argument is taken whatever it looks like, so "--token --quiet" makes
        // "--quiet" the token.
        if (eq > 0)
            value = a.mid(eq + 1);
        else if (args.isEmpty())
            return usageError(QStringLiteral("falta el valor de %1").arg(a));
        else
            value = args.takeFirst();
        if (name == QLatin1String("--port"))
            portText = value;
        else
            token = value;
    }
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (!ok || port < 0 || port > 65535)
        return usageError(QStringLiteral("puerto no válido \"%1\"").arg(portText));
    kv::SampleApiOptions options;
    options.port = port;
    // The order is --token, then the environment, then the default in SampleApiOptions. The
    // optional tells an absent --token from an empty one, so "--token=" does not fall back to the
    // environment.
    if (token)
        options.token = *token;
    else if (qEnvironmentVariableIsSet("KVELORIM_SAMPLE_TOKEN"))
        options.token = qEnvironmentVariable("KVELORIM_SAMPLE_TOKEN");
    if (!quiet)
        options.log = [](const QString& line) {
            std::printf("%s\n", qPrintable(line));
            // Output to a pipe or a file is buffered, and without the flush the lines would appear
            // late.
            std::fflush(stdout);
        };

    kv::SampleApi api(options);
    // Binding comes before the ready line, so whoever waits for that line can connect, and with
    // --port 0 it shows the port really obtained.
    const int bound = api.bind();
    if (bound <= 0) {
        std::fprintf(stderr, "kvelorim-sample-api: no se puede escuchar en 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("atiende en http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    api.run();
    return 0;
}
