#include "EngineSession.h"

#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"

#include <QFileInfo>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace kvcli {

namespace {

// The messages of the session start without the window caption prefix.
QString messagesText(const kv::SessionStartResult& r) {
    QStringList out;
    for (QString m : r.messages) {
        if (m.startsWith(QLatin1String("MorveX\r"))) m = m.mid(7);
        out << m;
    }
    return out.join(QStringLiteral("; "));
}

kv::SessionStartResult login(SDCOMConnection& connection, const QString& protocol, const QString& server,
                             const QString& user, const QString& password, const QString& company) {
    kv::storeHostValues(protocol, QString(), server, user, password, company + QLatin1Char('C'), QString(),
                        QString());
    return kv::startSession(connection);
}

} // namespace

QString EngineSession::password() {
    if (qEnvironmentVariableIsSet("KVELORIM_PASSWORD")) {
        const QString p = qEnvironmentVariable("KVELORIM_PASSWORD");
        if (p.isEmpty()) throw ConfigError(QStringLiteral("KVELORIM_PASSWORD está vacía"));
        return p;
    }
    if (!isatty(STDIN_FILENO))
        throw ConfigError(QStringLiteral("Sin terminal para pedir la contraseña: defina KVELORIM_PASSWORD"));
    return readHiddenLine("Contraseña: ");
}

EngineSession::EngineSession(Context& c, const std::optional<QString>& givenPassword) {
    m_user = c.user.isEmpty() ? qEnvironmentVariable("KVELORIM_USER") : c.user;
    m_user = kv::trimmed(m_user);
    if (m_user.isEmpty())
        throw ConfigError(QStringLiteral("Falta el usuario: use --user U o defina KVELORIM_USER"));
    QString company = kv::trimmed(c.company);
    if (!company.isEmpty()) toInt(company, QStringLiteral("La empresa"), 1, 32767);

    kv::server::ServerLocation spec;
    try {
        spec = kv::server::parseServerLocation(c.server);
    } catch (const kv::Error& e) {
        throw ConfigError(e.message());
    }
    const bool sqlite = spec.backend == kv::server::Backend::SQLite;
    if (sqlite && !QFileInfo::exists(spec.path))
        throw ConfigError(
            QStringLiteral(
                "No existe la base de datos %1: créela con \"kvelorim db init\" o \"kvelorim demo\"")
                .arg(spec.path));
    const QString protocol = sqlite ? QStringLiteral("SQLITE") : QStringLiteral("PG");
    const QString server = sqlite ? spec.path : spec.uri;
    const QString secret = givenPassword ? *givenPassword : password();

    m_connection.setObjectName(QStringLiteral("DCOMCnction"));
    gStNombProg = QStringLiteral("KVelorim");
    kv::SessionStartResult r;
    try {
        // The company/type text of the login: the letter's position must match the server's
        // answer, so without --company a first login learns the user's first company.
        r = login(m_connection, protocol, server, m_user, secret,
                  company.isEmpty() ? QStringLiteral("0") : company);
        if (company.isEmpty() && r.outcome == kv::SessionStartResult::Outcome::Started &&
            !r.currentCompany.isEmpty() && r.currentCompany.size() != 1) {
            kv::endSession(m_connection);
            m_connection.setConnected(false);
            r = login(m_connection, protocol, server, m_user, secret, r.currentCompany);
        }
    } catch (const kv::Error& e) {
        throw ConfigError(e.message());
    }
    if (r.outcome != kv::SessionStartResult::Outcome::Started || r.terminate)
        throw ConfigError(QStringLiteral("No se pudo iniciar sesión: ") + messagesText(r));
    if (!company.isEmpty() && kv::trimmed(r.currentCompany).toInt() != company.toInt())
        throw ConfigError(
            QStringLiteral("El usuario \"%1\" no tiene acceso a la empresa %2").arg(m_user, company));
    m_company = kv::currentCompany();
    m_user = gStCodiUsua;

    m_dtm = std::make_unique<TDtmVelorim>(&m_connection);
    m_dtm->setUsuario(gStCodiUsua);
    m_dtm->setEmpresa(qint16(m_company));
}

EngineSession::~EngineSession() {
    m_dtm.reset();
    if (m_connection.Connected()) kv::endSession(m_connection);
}

} // namespace kvcli
