#include "appserver/ServerLocation.h"

#include "platform/text/Error.h"

#include <QDir>
#include <QUrl>
#include <QUrlQuery>

namespace kv::server {

// Built from the separate fields rather than from `uri`, which can still carry passwords. Port
// 5432, the options and the client role are left out, so the result does not replace the URI for
// connecting.
QString ServerLocation::display() const {
    if (backend == Backend::SQLite) return QStringLiteral("sqlite:") + path;
    QString s = QStringLiteral("postgresql://");
    if (!user.isEmpty()) s += user + QLatin1Char('@');
    s += host;
    if (port != 5432) s += QLatin1Char(':') + QString::number(port);
    s += QLatin1Char('/') + database;
    if (!schema.isEmpty()) s += QStringLiteral("?schema=") + schema;
    return s;
}

bool isNetworkServerText(const QString& text) {
    return text.trimmed().startsWith(QLatin1String("dcom://"), Qt::CaseInsensitive);
}

QString networkComputerName(const QString& text) {
    const QString list = text.trimmed().mid(7).trimmed();
    if (list.isEmpty() || list.startsWith(QLatin1Char('/')))
        throw Error(QStringLiteral("Falta el equipo del servidor de red: use dcom://EQUIPO[:PUERTO][,EQUIPO[:PUERTO]]..."));
    return list.endsWith(QLatin1Char('/')) ? list.chopped(1) : list;
}

QString defaultServerText() {
    const QByteArray env = qgetenv("KVELORIM_SERVER");
    if (!env.trimmed().isEmpty()) return QString::fromLocal8Bit(env.trimmed());
    QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/kvelorim/kvelorim.db");
}

static ServerLocation parsePg(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.host().isEmpty() && !QUrlQuery(url).hasQueryItem(QStringLiteral("host"))))
        throw Error(QStringLiteral("URI de PostgreSQL inválida: %1").arg(url.toDisplayString(QUrl::RemovePassword)));
    ServerLocation s;
    s.backend = Backend::PostgreSQL;
    s.uri = text;
    s.host = url.host();
    s.port = url.port(5432);
    s.user = url.userName(QUrl::FullyDecoded);
    s.password = url.password(QUrl::FullyDecoded);
    // The path comes with its leading slash: "/ventas" becomes "ventas", while "" and "/" fall
    // back to the database postgres.
    s.database = url.path(QUrl::FullyDecoded).mid(1);
    if (s.database.isEmpty()) s.database = QStringLiteral("postgres");
    QStringList options;
    const QUrlQuery q(url);
    // A repeated key keeps its last value, and a host item replaces the host read above. Keys
    // without a field of their own become options: sslmode=require&connect_timeout=5 ends as
    // "sslmode=require;connect_timeout=5".
    for (const auto& [key, value] : q.queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("schema")) s.schema = value;
        else if (key == QLatin1String("host")) s.host = value; // a socket folder
        else if (key == QLatin1String("client_user")) s.clientUser = value;
        else if (key == QLatin1String("client_password")) s.clientPassword = value;
        else if (key == QLatin1String("client_passfile")) s.clientPassfile = value;
        else options << key + QLatin1Char('=') + value;
    }
    // Keeps quotes, blanks and semicolons out of the name; having no schema is allowed.
    if (!s.schema.isEmpty()) {
        for (QChar c : s.schema)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
                throw Error(QStringLiteral("Nombre de esquema inválido: %1").arg(s.schema));
    }
    for (QChar c : s.clientUser)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
            throw Error(QStringLiteral("Nombre de rol de los clientes inválido: %1").arg(s.clientUser));
    // clientUser starts as kvelorim_client, so a URI whose own user is KVELORIM_CLIENT is refused
    // unless client_user names another role. An empty "client_user=" is refused too.
    if (s.clientUser.isEmpty() || s.clientUser.compare(s.user, Qt::CaseInsensitive) == 0)
        throw Error(QStringLiteral("El rol de los clientes (client_user) debe ser otro que el propietario del esquema"));
    s.options = options.join(QLatin1Char(';'));
    return s;
}

ServerLocation parseServerLocation(const QString& textIn, const QString& protocol) {
    QString text = textIn.trimmed();
    if (text.isEmpty()) text = defaultServerText();
    const QString proto = protocol.trimmed().toUpper();
    const bool pgText = text.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
                        text.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
    if (proto == QLatin1String("PG") || proto == QLatin1String("POSTGRESQL") || pgText) {
        // With protocol PG a text such as "ventas.db" is an error, not an SQLite path.
        if (!pgText) throw Error(QStringLiteral("Se esperaba una URI postgresql:// y se recibió: %1").arg(text));
        return parsePg(text);
    }
    ServerLocation s;
    s.backend = Backend::SQLite;
    s.path = text.startsWith(QLatin1String("sqlite:"), Qt::CaseInsensitive) ? text.mid(7) : text;
    if (s.path.startsWith(QLatin1String("//"))) s.path = s.path.mid(2); // sqlite:///abs/path
    if (s.path.isEmpty()) throw Error(QStringLiteral("Falta la ruta del archivo de base de datos SQLite"));
    if (s.path.contains(QLatin1String("://")))
        throw Error(QStringLiteral("Servidor no reconocido: %1 (use una ruta, sqlite:RUTA, postgresql://... o "
                                   "dcom://EQUIPO[:PUERTO] para el servidor de red)")
                        .arg(text));
    return s;
}

} // namespace kv::server
