#include "apps/kvelorim-host/HostOptions.h"

#include "platform/text/Text.h"

#include <QCommandLineParser>

#ifndef KV_VERSION
#define KV_VERSION "0"
#endif

namespace kv::host {

QString hostHelpText() {
    return QStringLiteral(
        "Uso: kvelorim-host [opciones] --endpoint E\n"
        "Abre la ventana de la petición de un endpoint del catálogo del usuario.\n"
        "\n"
        "Opciones:\n"
        "  --endpoint E           código del endpoint (obligatorio)\n"
        "  --mode parameters|json modo de la petición (por omisión: parameters)\n"
        "  --server SPEC          base de datos: archivo SQLite, sqlite:RUTA o URI postgresql://\n"
        "                         (por omisión: KVELORIM_SERVER o la base del usuario)\n"
        "  --user U               usuario (por omisión: KVELORIM_USER)\n"
        "  --company N            empresa (por omisión: la primera del usuario)\n"
        "  --screenshot ARCHIVO   guarda la ventana, traducida al idioma del usuario, como PNG\n"
        "                         (dibujada fuera de pantalla, sin sesión gráfica) y termina\n"
        "  -h, --help             muestra esta ayuda\n"
        "  -v, --version          muestra la versión\n"
        "\n"
        "La contraseña se toma de la variable KVELORIM_PASSWORD; sin ella, una ventana la pide\n"
        "(tres intentos). Necesita una sesión gráfica (DISPLAY o WAYLAND_DISPLAY).\n");
}

QString hostVersionText() { return QStringLiteral("kvelorim-host %1\n").arg(QLatin1String(KV_VERSION)); }

ParsedOptions parseHostOptions(const QStringList& args) {
    ParsedOptions r;
    QCommandLineParser cli;
    const QCommandLineOption helpOpt(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOpt(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption serverOpt(QStringLiteral("server"), QString(), QStringLiteral("SPEC"));
    const QCommandLineOption userOpt(QStringLiteral("user"), QString(), QStringLiteral("U"));
    const QCommandLineOption companyOpt(QStringLiteral("company"), QString(), QStringLiteral("N"));
    const QCommandLineOption endpointOpt(QStringLiteral("endpoint"), QString(), QStringLiteral("E"));
    const QCommandLineOption modeOpt(QStringLiteral("mode"), QString(), QStringLiteral("MODE"),
                                     QStringLiteral("parameters"));
    const QCommandLineOption screenshotOpt(QStringLiteral("screenshot"), QString(), QStringLiteral("FILE"));
    cli.addOptions({helpOpt, versionOpt, serverOpt, userOpt, companyOpt, endpointOpt, modeOpt, screenshotOpt});
    auto usage = [&r](const QString& message) {
        r.exitCode = 2;
        r.error = QStringLiteral("kvelorim-host: %1\nUse \"kvelorim-host --help\" para ver las opciones.\n").arg(message);
        return r;
    };
    if (!cli.parse(args)) {
        if (!cli.unknownOptionNames().isEmpty())
            return usage(QStringLiteral("opción desconocida: %1").arg(cli.unknownOptionNames().join(QStringLiteral(", "))));
        return usage(QStringLiteral("argumentos no válidos (%1)").arg(cli.errorText()));
    }
    if (cli.isSet(helpOpt)) {
        r.out = hostHelpText();
        return r;
    }
    if (cli.isSet(versionOpt)) {
        r.out = hostVersionText();
        return r;
    }
    if (!cli.positionalArguments().isEmpty())
        return usage(QStringLiteral("argumento de más: %1").arg(cli.positionalArguments().first()));

    HostOptions o;
    bool ok = false;
    o.endpoint = cli.value(endpointOpt).toInt(&ok);
    if (!ok || o.endpoint <= 0) return usage(QStringLiteral("falta el endpoint: use --endpoint E"));
    const QString mode = cli.value(modeOpt).toLower();
    if (mode != QLatin1String("parameters") && mode != QLatin1String("json"))
        return usage(QStringLiteral("el modo es \"parameters\" o \"json\""));
    o.json = mode == QLatin1String("json");
    o.user = kv::trimmed(cli.isSet(userOpt) ? cli.value(userOpt) : qEnvironmentVariable("KVELORIM_USER"));
    if (o.user.isEmpty()) return usage(QStringLiteral("falta el usuario: use --user U o defina KVELORIM_USER"));
    o.server = cli.value(serverOpt);
    o.company = cli.value(companyOpt);
    o.screenshot = cli.value(screenshotOpt);
    r.options = o;
    return r;
}

} // namespace kv::host
