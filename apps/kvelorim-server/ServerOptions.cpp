/*
 * Turns the command line and an optional INI file into one checked set of server options. Both
 * sources go through the same key table, which gives each value its kind and range, and through
 * the same assignment function. The command line is first collected, then the file is applied,
 * then the collected options on top, and only the merged result is tested for what is missing or
 * contradictory. Each refusal is thrown as an Error whose text is meant for the user, so a caller
 * never receives half-checked options. The two check modes return early, with fewer requirements.
 */
#include "ServerOptions.h"

#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"
#include "platform/text/IniFile.h"

#include <QFileInfo>
#include <sys/stat.h>

namespace kv::netserver {

namespace {

// Decides how a value is read: Text is only trimmed, Flag accepts a few yes and no words, and
// Number must be an integer within the key's range.
enum class Kind { Text, Flag, Number };

// The bounds are inclusive and are looked at only for Number; the other kinds leave them at 0.
struct Key {
    const char* name;
    Kind kind;
    qint64 min, max;
};

// The keys accepted both as --name and in the [server] section. A new key also needs its branch in
// assign(), which would otherwise drop the value without an error. An upper bound must fit the
// field it ends in: 1 GiB for max-message-bytes still fits an int, while the 64 GiB of
// max-stream-bytes does not and is stored without narrowing.
const Key kKeys[] = {
    {"listen", Kind::Text, 0, 0},
    {"database", Kind::Text, 0, 0},
    {"cert", Kind::Text, 0, 0},
    {"key", Kind::Text, 0, 0},
    {"client-ca", Kind::Text, 0, 0},
    {"require-client-cert", Kind::Flag, 0, 0},
    {"workers", Kind::Number, 1, 256},
    {"session-idle-minutes", Kind::Number, 1, 7 * 24 * 60},
    {"session-max-hours", Kind::Number, 1, 24 * 31},
    {"grace-seconds", Kind::Number, 0, 3600},
    {"max-message-bytes", Kind::Number, 1024, 1024LL * 1024 * 1024},
    {"max-stream-bytes", Kind::Number, 1024, 64LL * 1024 * 1024 * 1024},
    {"statement-timeout-seconds", Kind::Number, 0, 24 * 3600},
    {"max-streams", Kind::Number, 1, 10000},
    {"queue-size", Kind::Number, 1, 100000},
    {"queue-wait-seconds", Kind::Number, 1, 3600},
    {"client-statement-timeout-seconds", Kind::Number, 0, 24 * 3600},
    {"client-lock-timeout-seconds", Kind::Number, 0, 24 * 3600},
    {"allow-unhardened", Kind::Flag, 0, 0},
    {"login-workers", Kind::Number, 1, 64},
    {"login-attempts-per-address", Kind::Number, 0, 1000000},
    {"login-failures-per-user", Kind::Number, 0, 1000000},
};

// Ignores case, so Workers and workers are the same key. The pointer refers to the static table
// and stays valid for the whole run; null means that the key is unknown, and both callers turn
// that into an error.
const Key* findKey(const QString& name) {
    for (const Key& k : kKeys)
        if (name.compare(QLatin1String(k.name), Qt::CaseInsensitive) == 0) return &k;
    return nullptr;
}

// Checks one value and stores it, replacing whatever an earlier call stored for that key. The
// where text opens the error message, so the user can tell a bad line in the file from a bad
// option on the command line.
void assign(ServerOptions& o, const Key& k, const QString& value, const QString& where) {
    const QString name = QLatin1String(k.name);
    qint64 n = 0;
    if (k.kind == Kind::Number) {
        bool ok = false;
        n = value.trimmed().toLongLong(&ok);
        // Empty text, trailing letters and numbers too large for 64 bits all leave ok false. For
        // workers (1 to 256), 0 and 257 are refused while 1 and 256 pass.
        if (!ok || n < k.min || n > k.max)
            throw Error(QStringLiteral("%1: %2 debe ser un número entre %3 y %4 (se recibió \"%5\")")
                            .arg(where, name)
                            .arg(k.min)
                            .arg(k.max)
                            .arg(value));
    }
    bool flag = false;
    if (k.kind == Kind::Flag) {
        const QString v = value.trimmed().toLower();
        // Any other word is an error, an empty value included, so a misspelt yes cannot quietly
        // count as no.
        if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1") || v == QLatin1String("si") ||
            v == QLatin1String("sí"))
            flag = true;
        else if (!(v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("0")))
            throw Error(QStringLiteral("%1: %2 debe ser true o false (se recibió \"%3\")").arg(where, name, value));
    }
    // The name compared here is the table's own spelling, not the user's, so exact comparison is
    // enough. The narrowing to int below relies on the range check above.
    if (name == QLatin1String("listen")) o.listen = value.trimmed();
    else if (name == QLatin1String("database")) o.database = value.trimmed();
    else if (name == QLatin1String("cert")) o.certFile = value.trimmed();
    else if (name == QLatin1String("key")) o.keyFile = value.trimmed();
    else if (name == QLatin1String("client-ca")) o.clientCaFile = value.trimmed();
    else if (name == QLatin1String("require-client-cert")) o.requireClientCert = flag;
    else if (name == QLatin1String("workers")) o.workers = int(n);
    else if (name == QLatin1String("session-idle-minutes")) o.sessionIdleMinutes = int(n);
    else if (name == QLatin1String("session-max-hours")) o.sessionMaxHours = int(n);
    else if (name == QLatin1String("grace-seconds")) o.graceSeconds = int(n);
    else if (name == QLatin1String("max-message-bytes")) o.maxMessageBytes = int(n);
    else if (name == QLatin1String("max-stream-bytes")) o.maxStreamBytes = n;
    else if (name == QLatin1String("statement-timeout-seconds")) o.statementTimeoutSeconds = int(n);
    else if (name == QLatin1String("max-streams")) o.maxStreams = int(n);
    else if (name == QLatin1String("queue-size")) o.queueSize = int(n);
    else if (name == QLatin1String("queue-wait-seconds")) o.queueWaitSeconds = int(n);
    else if (name == QLatin1String("client-statement-timeout-seconds")) o.clientStatementTimeoutSeconds = int(n);
    else if (name == QLatin1String("client-lock-timeout-seconds")) o.clientLockTimeoutSeconds = int(n);
    else if (name == QLatin1String("allow-unhardened")) o.allowUnhardened = flag;
    else if (name == QLatin1String("login-workers")) o.loginWorkers = int(n);
    else if (name == QLatin1String("login-attempts-per-address")) o.loginAttemptsPerAddress = int(n);
    else if (name == QLatin1String("login-failures-per-user")) o.loginFailuresPerUser = int(n);
}

// Tells whether an address carries either of the two passwords it can hold. One that cannot be
// parsed counts as having none: here the question is only about passwords, and parse() parses the
// final address again without catching the error.
bool hasPassword(const QString& uri) {
    if (uri.isEmpty()) return false;
    try {
        const server::ServerLocation loc = server::parseServerLocation(uri);
        return !loc.password.isEmpty() || !loc.clientPassword.isEmpty();
    } catch (const Error&) {
        return false;
    }
}

} // namespace

// The defaults and ranges in this text are typed by hand, so a change in the key table or in a
// default has to be repeated here. The help and version options it lists are not known to parse(),
// which would refuse them; the caller has to handle them first.
QString ServerOptions::usage() {
    return QStringLiteral(
        "Uso: kvelorim-server --listen DIRECCIÓN --database postgresql://... --cert ARCHIVO --key ARCHIVO [OPCIONES]\n"
        "     kvelorim-server --config ARCHIVO [OPCIONES]\n"
        "     kvelorim-server --check DIRECCIÓN\n"
        "     kvelorim-server --check --database URI | --config ARCHIVO\n"
        "El servidor de aplicaciones en red de KVelorim (protocolo DCOM): atiende a los clientes por gRPC\n"
        "con TLS sobre una base PostgreSQL, cuyo esquema pone al día al empezar. Las sesiones viven en la\n"
        "base, así que varios servidores pueden atender delante de la misma.\n"
        "\n"
        "Opciones:\n"
        "  --listen DIRECCIÓN        dirección y puerto de escucha (por omisión 0.0.0.0:7650)\n"
        "  --database URI            la base PostgreSQL (postgresql://USUARIO@EQUIPO/BASE), sin contraseña\n"
        "  --cert ARCHIVO            el certificado TLS del servidor (PEM)\n"
        "  --key ARCHIVO             la clave privada del certificado (PEM)\n"
        "  --client-ca ARCHIVO       la autoridad que firma los certificados de los clientes\n"
        "  --require-client-cert     exige certificado de cliente (necesita --client-ca)\n"
        "  --workers N               conexiones a la base que atienden llamadas (por omisión 8; 1 a 256)\n"
        "  --session-idle-minutes N  una sesión sin uso termina tras N minutos (por omisión 30)\n"
        "  --session-max-hours N     una sesión dura como mucho N horas (por omisión 12)\n"
        "  --grace-seconds N         al recibir SIGTERM, tiempo para terminar las llamadas en curso (30)\n"
        "  --max-message-bytes N     tamaño máximo de un mensaje (por omisión 16777216)\n"
        "  --max-stream-bytes N      tamaño máximo de un flujo de datos (por omisión 268435456)\n"
        "  --statement-timeout-seconds N  tiempo máximo de una sentencia del propio servidor (por omisión 60)\n"
        "  --max-streams N           llamadas simultáneas por conexión (por omisión 100)\n"
        "  --queue-size N            llamadas que esperan a un trabajador libre (por omisión 256); con la\n"
        "                            cola llena, la llamada se rechaza sin ejecutarla (UNAVAILABLE)\n"
        "  --queue-wait-seconds N    espera máxima de una llamada en esa cola (por omisión 30)\n"
        "  --client-statement-timeout-seconds N  tiempo máximo de cada sentencia SQL de los clientes\n"
        "                            (por omisión 30; 0 sin límite)\n"
        "  --client-lock-timeout-seconds N  espera máxima de esa sentencia por un bloqueo (por omisión 30)\n"
        "  --allow-unhardened        atiende el SQL de los clientes aunque la base no esté endurecida\n"
        "                            (kvelorim db harden)\n"
        "  --login-workers N         conexiones que atienden solo inicios de sesión (por omisión 2)\n"
        "  --login-attempts-per-address N  inicios de sesión por minuto desde una dirección (60; 0 sin\n"
        "                            límite); los demás se rechazan al momento\n"
        "  --login-failures-per-user N  inicios fallidos por minuto de un usuario (10; 0 sin límite)\n"
        "  --config ARCHIVO          un archivo INI con las mismas claves en la sección [server]; una\n"
        "                            opción de la línea de órdenes gana\n"
        "  --check (sin dirección)   dice si la base del sitio está endurecida (kvelorim db harden) y qué\n"
        "                            falta: sale con 0 si lo está, 1 si no\n"
        "  --check DIRECCIÓN         pregunta la salud del servidor en DIRECCIÓN: sale con 0 si atiende,\n"
        "                            1 si no\n"
        "  -h, --help                esta ayuda\n"
        "  --version                 la versión del programa\n"
        "\n"
        "Entorno:\n"
        "  PGPASSFILE                el archivo de contraseñas de PostgreSQL (la contraseña de la base\n"
        "                            nunca va en la línea de órdenes)\n"
        "  KVELORIM_SERVER_CA        con --check: la autoridad en la que confiar\n"
        "  KVELORIM_CLIENT_CERT      con --check: el certificado de cliente\n"
        "  KVELORIM_CLIENT_KEY       con --check: la clave del certificado de cliente\n"
        "\n"
        "Códigos de salida: 0 terminado con SIGTERM o SIGINT; 1 no pudo abrir la base o escuchar;\n"
        "2 opciones o archivos no válidos.\n"
        "\n"
        "Ejemplos:\n"
        "  kvelorim-server --config /etc/kvelorim/server.ini --cert server.pem --key server.key\n"
        "  kvelorim-server --check servidor.ejemplo:7650\n");
}

// Expects the arguments without the program name, since a first word that does not start with two
// dashes is refused.
ServerOptions ServerOptions::parse(const QStringList& argsIn) {
    ServerOptions o;
    QStringList args = argsIn;
    // Options wait here instead of being assigned at once, because --config may come after them
    // and the file has to be applied first.
    QList<QPair<const Key*, QString>> given;
    QString config;
    while (!args.isEmpty()) {
        QString a = args.takeFirst();
        if (!a.startsWith(QLatin1String("--"))) throw Error(QStringLiteral("Argumento inesperado: %1").arg(a));
        QString name = a.mid(2), value;
        bool inlineValue = false;
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            inlineValue = true;
        }
        // Takes the value written after the equals sign, or else consumes the next word; as the
        // last word, an option without its value is an error.
        auto takeValue = [&] {
            if (inlineValue) return;
            if (args.isEmpty()) throw Error(QStringLiteral("Falta el valor de --%1").arg(name));
            value = args.takeFirst();
        };
        if (name == QLatin1String("config")) {
            takeValue();
            config = value;
            continue;
        }
        if (name == QLatin1String("check")) {
            // Without an address (the next word is an option, or none): the site's database.
            if (!inlineValue && (args.isEmpty() || args.first().startsWith(QLatin1String("--")))) {
                // Here --check --database URI leaves --database in the list, to be read as an
                // option of its own on the next round.
                o.checkSite = true;
                continue;
            }
            takeValue();
            o.check = value;
            continue;
        }
        const Key* k = findKey(name);
        if (!k) throw Error(QStringLiteral("Opción desconocida: --%1").arg(name));
        // A bare flag never consumes the next word: in --require-client-cert no, the word no is
        // then refused as an unexpected argument. To turn off a flag that the file sets, write
        // --require-client-cert=no.
        if (k->kind == Kind::Flag && !inlineValue) value = QStringLiteral("true");
        else takeValue();
        given.append({k, value});
    }
    // Asking a remote server for its health needs neither a database nor certificates, so the file
    // is not read and the collected values are neither checked nor applied.
    if (!o.check.isEmpty()) return o;

    // Looks at each --database given, even one that a later --database would replace, because all
    // of them show in the process list.
    for (const auto& [k, value] : given)
        if (QLatin1String(k->name) == QLatin1String("database") && hasPassword(value))
            throw Error(QStringLiteral("Las contraseñas de la base de datos (la del propietario y client_password) no van "
                                       "en --database: cualquiera las vería en la lista de procesos. Póngalas en el archivo de configuración (--config, modo 0600) o "
                                       "en un archivo de contraseñas de PostgreSQL (PGPASSFILE)."));
    if (!config.isEmpty()) {
        const IniFile ini = IniFile::load(config);
        // An unknown key stops the start, since a typo would otherwise leave the default in force
        // unnoticed.
        for (const QString& key : ini.keys(QStringLiteral("server"))) {
            const Key* k = findKey(key);
            if (!k) throw Error(QStringLiteral("%1: clave desconocida en [server]: %2").arg(config, key));
            assign(o, *k, ini.value(QStringLiteral("server"), key).value_or(QString()), config);
        }
        // Other sections are refused for the same reason: keys under a misspelt heading would be
        // ignored.
        for (const QString& s : ini.sections())
            if (s.compare(QLatin1String("server"), Qt::CaseInsensitive) != 0)
                throw Error(QStringLiteral("%1: sección desconocida [%2]").arg(config, s));
        // At this point the database can only have come from the file, as the command line is
        // applied further down. This is why the file's own permissions are what matters.
        if (hasPassword(o.database)) {
            struct stat st {};
            // The mask 077 keeps the group and other bits: mode 0640 leaves 040 and is refused,
            // while 0600 leaves 0 and passes.
            if (::stat(QFile::encodeName(config).constData(), &st) == 0 && (st.st_mode & 077) != 0)
                throw Error(QStringLiteral("%1 contiene la contraseña de la base de datos y otros usuarios pueden leerlo "
                                           "(modo %2): déjelo en modo 0600 (chmod 600 %1)")
                                .arg(config)
                                .arg(QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0'))));
        }
    }
    // Applied after the file, so the command line wins; among repeated options the last one wins.
    for (const auto& [k, value] : given) assign(o, *k, value, QStringLiteral("línea de órdenes"));

    if (o.database.isEmpty()) throw Error(QStringLiteral("Falta la base de datos (--database postgresql://...)"));
    // Parses the merged address, whichever source it came from; a malformed one ends the parse
    // with an error.
    const server::ServerLocation loc = server::parseServerLocation(o.database);
    if (loc.backend != server::Backend::PostgreSQL)
        throw Error(QStringLiteral("kvelorim-server sirve solo bases PostgreSQL (postgresql://...); \"%1\" es un archivo "
                                   "SQLite, que es la base de un solo equipo y va por el puente local")
                        .arg(o.database));
    // The site check returns before the TLS and listening requirements, so it works with just a
    // database address.
    if (o.checkSite) return o; // only the database is asked
    if (o.certFile.isEmpty() || o.keyFile.isEmpty())
        throw Error(QStringLiteral("Faltan el certificado y la clave del servidor (--cert y --key): el servidor "
                                   "atiende solo con TLS"));
    // Without an authority there would be nothing to verify the clients' certificates against.
    if (o.requireClientCert && o.clientCaFile.isEmpty())
        throw Error(QStringLiteral("--require-client-cert necesita --client-ca (la autoridad de los certificados de cliente)"));
    // Reached by an explicit blank, such as --listen= with nothing after it.
    if (o.listen.isEmpty()) throw Error(QStringLiteral("Falta la dirección de escucha (--listen)"));
    return o;
}

// A malformed address is replaced by a fixed text instead of being echoed, as the raw string might
// contain a password. It does not throw Error, so a log line can use it before the address has
// been validated.
QString ServerOptions::databaseForLog() const {
    try {
        return server::parseServerLocation(database).display();
    } catch (const Error&) {
        return QStringLiteral("(dirección de base de datos inválida)");
    }
}

} // namespace kv::netserver
