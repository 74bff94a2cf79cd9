/*
 * Logs a user in and provides a data module bound to that user and company. The first constructor
 * checks the HTTP settings and the user before it starts a session; the second joins the session
 * of an existing object through its own connection. Login and join errors of type kv::Error become
 * ConfigError, and only the object that started the session ends it.
 */
#include "EngineSession.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"

#include <cstdio>
#include <unistd.h>

namespace kvcli {

QString EngineSession::password() {
    // The variable wins over the terminal; set but empty, it is an error and not a reason to
    // prompt.
    if (qEnvironmentVariableIsSet("KVELORIM_PASSWORD")) {
        const QString p = qEnvironmentVariable("KVELORIM_PASSWORD");
        if (p.isEmpty()) throw ConfigError(QStringLiteral("KVELORIM_PASSWORD está vacía"));
        return p;
    }
    if (!terminalAvailable())
        throw ConfigError(QStringLiteral("Sin terminal para pedir la contraseña: defina KVELORIM_PASSWORD"));
    return readHiddenLine("Contraseña: ");
}

EngineSession::EngineSession(Context& c, const std::optional<QString>& givenPassword) {
    // HTTP settings that cannot work stop the command before anything is recorded.
    QStringList problems;
    const kv::HttpSettings http = kv::HttpSettings::fromEnvironment(&problems);
    problems += http.problems();
    if (!problems.isEmpty()) throw ConfigError(problems.join(QStringLiteral("; ")));
    m_user = c.user.isEmpty() ? qEnvironmentVariable("KVELORIM_USER") : c.user;
    m_user = kv::trimmed(m_user);
    if (m_user.isEmpty())
        throw ConfigError(QStringLiteral("Falta el usuario: use --user U o defina KVELORIM_USER"));
    m_connection.setObjectName(QStringLiteral("DCOMCnction"));
    try {
        // The password is passed as a callback, so the prompt appears only if the login asks for
        // it.
        kv::startToolSession(m_connection,
                             kv::ToolLogin{c.server, m_user,
                                           [&] { return givenPassword ? *givenPassword : password(); },
                                           c.company});
    } catch (const kv::Error& e) {
        throw ConfigError(e.message());
    }
    m_company = kv::currentCompany();
    // From here on the user is the code the login left, not the text typed.
    m_user = gStCodiUsua;

    m_http = http;
    m_dtm = std::make_unique<TDtmVelorim>(&m_connection, nullptr, http);
    m_dtm->setUsuario(gStCodiUsua);
    m_dtm->setEmpresa(qint16(m_company));
}

EngineSession::EngineSession(EngineSession& owner)
    : m_company(owner.m_company), m_user(owner.m_user), m_http(owner.m_http), m_joined(true) {
    m_connection.setObjectName(QStringLiteral("DCOMCnction"));
    try {
        kv::joinToolSession(m_connection, owner.m_connection);
    } catch (const kv::Error& e) {
        throw ConfigError(e.message());
    }
    m_dtm = std::make_unique<TDtmVelorim>(&m_connection, nullptr, m_http);
    m_dtm->setUsuario(m_user);
    m_dtm->setEmpresa(qint16(m_company));
}

EngineSession::~EngineSession() {
    // The module holds a pointer to m_connection, so it goes first.
    m_dtm.reset();
    // A joined object leaves the session open for its owner.
    if (m_connection.Connected() && !m_joined) kv::endSession(m_connection);
}

} // namespace kvcli
