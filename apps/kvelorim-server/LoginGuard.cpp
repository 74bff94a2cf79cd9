/*
 * Two hash tables under one mutex count logins in fixed windows, by address and by trimmed,
 * upper-cased user name. admit() tests both counts and adds the attempt to the address; a user's
 * count grows only through failed(), which the caller must report once a login has failed.
 */
#include "LoginGuard.h"

namespace kv::netserver {

LoginGuard::Window& LoginGuard::counter(QHash<QString, Window>& table, const QString& key, qint64 nowMs) {
    // Windows that ended are dropped now and then, so the tables stay as small as the traffic
    // of one window.
    if (table.size() > 4096)
        for (auto it = table.begin(); it != table.end();)
            it = nowMs - it->start >= m_limits.windowMs ? table.erase(it) : std::next(it);
    Window& w = table[key];
    // With a window of 60000 ms, one begun at 1000 starts afresh at the first call from 61000 on,
    // and may then be told again.
    if (nowMs - w.start >= m_limits.windowMs) w = {nowMs, 0, false};
    return w;
}

QString LoginGuard::admit(const QString& address, const QString& user, qint64 nowMs, bool* first) {
    std::lock_guard lock(m_mutex);
    const QString name = user.trimmed().toUpper();
    auto tell = [&](Window& w) {
        if (first) *first = !w.told;
        w.told = true;
    };
    // The user is tested first, so a login refused here uses up none of its address's attempts.
    // With a limit of 10, the tenth failure closes the name until its window ends.
    if (Window& u = counter(m_users, name, nowMs); m_limits.failuresPerUser > 0 && u.count >= m_limits.failuresPerUser) {
        tell(u);
        return QStringLiteral("Demasiados intentos fallidos de inicio de sesión de este usuario: espere un minuto y "
                              "vuelva a intentarlo");
    }
    if (m_limits.attemptsPerAddress > 0) {
        Window& a = counter(m_addresses, address, nowMs);
        if (a.count >= m_limits.attemptsPerAddress) {
            tell(a);
            return QStringLiteral("Demasiados intentos de inicio de sesión desde esta dirección: espere un minuto y "
                                  "vuelva a intentarlo");
        }
        ++a.count;
    }
    return {};
}

void LoginGuard::failed(const QString& user, qint64 nowMs) {
    std::lock_guard lock(m_mutex);
    if (m_limits.failuresPerUser > 0) ++counter(m_users, user.trimmed().toUpper(), nowMs).count;
}

} // namespace kv::netserver
