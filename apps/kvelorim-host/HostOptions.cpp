/*
 * Turns the argument list into one of two outcomes: a filled HostOptions to run with, or a text
 * and an exit code to end with. parseHostOptions lets Qt split the arguments, answers help and
 * version, then checks user, company and type in that order, and the first check that fails
 * decides the message. Nothing is printed here; main writes the out and error texts and goes on
 * only when options is set. The help and version texts and the protocol choice are plain functions
 * of the build macros and the server text.
 */
#include "apps/kvelorim-host/HostOptions.h"

#include <QCommandLineParser>

#ifndef KV_VERSION
#define KV_VERSION "0"
#endif
#ifndef KV_BUILD_DATE
#define KV_BUILD_DATE ""
#endif

namespace kv::host {

QString hostHelpText() {
    // The parser below is given no descriptions, so this text is the only help: an option added or
    // changed there has to be changed here by hand.
    return QStringLiteral(
        "Uso: kvelorim-host [opciones]\n"
        "Carga el módulo libKVelorim.so como lo carga la suite, inicia la sesión y muestra el\n"
        "catálogo de endpoints del usuario dentro de su marco.\n"
        "\n"
        "Opciones:\n"
        "  --server SPEC          base de datos: archivo SQLite, sqlite:RUTA o URI postgresql://\n"
        "                         (por omisión: KVELORIM_SERVER o la base del usuario)\n"
        "  --user U               usuario (por omisión: KVELORIM_USER)\n"
        "  --company N            empresa (por omisión: la primera del usuario)\n"
        "  --type C|D|A           tipo de usuario (por omisión: C)\n"
        "  --filter F             filtro de la selección principal\n"
        "  --module RUTA          el módulo (por omisión: libKVelorim.so junto al programa o,\n"
        "                         instalado, en ../lib/kvelorim/)\n"
        "  --w-forms              usa las entradas MdlLoadDllW y CambiarTamanoW\n"
        "  --screenshot ARCHIVO   guarda una imagen PNG del marco una vez pintado y lo cierra\n"
        "                         (sin sesión gráfica, dibujado fuera de pantalla)\n"
        "  -h, --help             muestra esta ayuda\n"
        "  -v, --version          muestra la versión\n"
        "\n"
        "La contraseña se toma de la variable KVELORIM_PASSWORD; sin ella, una ventana la pide\n"
        "(tres intentos). Necesita una sesión gráfica (DISPLAY o WAYLAND_DISPLAY).\n"
        "\n"
        "Códigos de salida: 0 al cerrar (también por SIGTERM), 2 si no pudo iniciar, 3 si se\n"
        "perdió la conexión con la pantalla (las ventanas se cierran por sus reglas: una\n"
        "transacción sin enviar se borra, una enviada queda).\n");
}

QString hostVersionText() { return QStringLiteral("kvelorim-host %1\n").arg(QLatin1String(KV_VERSION)); }

QString hostVersionDate() {
    // The two-argument arg() fills both places in one pass, so a percent sign in the version
    // cannot disturb the date.
    return QStringLiteral("%1;%2").arg(QLatin1String(KV_VERSION), QLatin1String(KV_BUILD_DATE));
}

QString HostOptions::protocol() const {
    const QString s = server.trimmed();
    return s.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
                   s.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)
               ? QStringLiteral("PG")
               : QStringLiteral("SQLITE");
}

ParsedOptions parseHostOptions(const QStringList& args) {
    ParsedOptions r;
    QCommandLineParser cli;
    const QCommandLineOption helpOpt(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOpt(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption serverOpt(QStringLiteral("server"), QString(), QStringLiteral("SPEC"));
    const QCommandLineOption userOpt(QStringLiteral("user"), QString(), QStringLiteral("U"));
    const QCommandLineOption companyOpt(QStringLiteral("company"), QString(), QStringLiteral("N"));
    // A value name makes an option take a value, and the last argument is its default, so value()
    // gives C when --type is absent.
    const QCommandLineOption typeOpt(QStringLiteral("type"), QString(), QStringLiteral("T"), QStringLiteral("C"));
    const QCommandLineOption filterOpt(QStringLiteral("filter"), QString(), QStringLiteral("F"));
    const QCommandLineOption moduleOpt(QStringLiteral("module"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption wideOpt(QStringLiteral("w-forms"));
    const QCommandLineOption shotOpt(QStringLiteral("screenshot"), QString(), QStringLiteral("FILE"));
    cli.addOptions({helpOpt, versionOpt, serverOpt, userOpt, companyOpt, typeOpt, filterOpt, moduleOpt, wideOpt, shotOpt});
    // Fills r and returns a copy with options still unset, which makes main leave with code 2.
    auto usage = [&r](const QString& message) {
        r.exitCode = 2;
        r.error = QStringLiteral("kvelorim-host: %1\nUse \"kvelorim-host --help\" para ver las opciones.\n").arg(message);
        return r;
    };
    // parse() only reports failure, where process() would print and exit by itself. An unknown
    // option is named in the message; other failures, such as --server with no value after it, use
    // Qt's own text.
    if (!cli.parse(args)) {
        if (!cli.unknownOptionNames().isEmpty())
            return usage(QStringLiteral("opción desconocida: %1").arg(cli.unknownOptionNames().join(QStringLiteral(", "))));
        return usage(QStringLiteral("argumentos no válidos (%1)").arg(cli.errorText()));
    }
    // Help and version come before the checks below, so they need no user; an unknown option
    // beside them has already been refused above.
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
    // A --user that is given wins even when blank: it ends in the error below and does not fall
    // back to the variable.
    o.user = (cli.isSet(userOpt) ? cli.value(userOpt) : qEnvironmentVariable("KVELORIM_USER")).trimmed();
    if (o.user.isEmpty()) return usage(QStringLiteral("falta el usuario: use --user U o defina KVELORIM_USER"));
    o.company = cli.value(companyOpt).trimmed();
    if (o.company.isEmpty()) o.company = QStringLiteral("0");
    bool ok = false;
    const int company = o.company.toInt(&ok);
    // 0 passes because it is the value set above for a missing company; "abc", -1 and 40000 are
    // refused. The text is what gets stored, so "007" stays "007".
    if (!ok || company < 0 || company > 32767)
        return usage(QStringLiteral("la empresa es un número de 1 a 32767: %1").arg(o.company));
    o.type = cli.value(typeOpt).trimmed().toUpper();
    if (o.type != QLatin1String("C") && o.type != QLatin1String("D") && o.type != QLatin1String("A"))
        return usage(QStringLiteral("el tipo de usuario es C, D o A: %1").arg(o.type));
    // These go through unchecked, and an option not given leaves an empty text, which main reads
    // as the default module path or as no screenshot.
    o.server = cli.value(serverOpt);
    o.filter = cli.value(filterOpt);
    o.modulePath = cli.value(moduleOpt);
    o.wideForms = cli.isSet(wideOpt);
    o.screenshot = cli.value(shotOpt);
    r.options = o;
    return r;
}

} // namespace kv::host
