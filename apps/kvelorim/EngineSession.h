#pragma once
// A logged-in session of the command line: the connection to the application server named by
// --server, the login through the shell's session start (user from --user or KVELORIM_USER,
// password from KVELORIM_PASSWORD or the terminal, company from --company or the user's
// first one) and the consumption engine's data module on that connection.
//
// Every failure to get there is a ConfigError (exit code 2) with a clear message.

#include "Commands.h"

#include "engine/TDtmVelorim.h"
#include "shell/SDCOMConnection.h"

#include <memory>
#include <optional>

namespace kvcli {

class EngineSession {
public:
    // `password` given: used instead of KVELORIM_PASSWORD or the terminal.
    explicit EngineSession(Context& c, const std::optional<QString>& password = std::nullopt);
    // A session of its own connection and data module in the login of `owner` (no second
    // login); `owner` must outlive it and alone ends the login.
    explicit EngineSession(EngineSession& owner);
    ~EngineSession();

    SDCOMConnection& connection() { return m_connection; }
    TDtmVelorim& dtm() { return *m_dtm; }
    int company() const { return m_company; }
    const QString& user() const { return m_user; }

    // Reads the login password: KVELORIM_PASSWORD, or asked once on the terminal without echo.
    static QString password();

private:
    SDCOMConnection m_connection;
    std::unique_ptr<TDtmVelorim> m_dtm;
    int m_company = 0;
    QString m_user;
    kv::HttpSettings m_http;
    bool m_joined = false;
};

} // namespace kvcli
