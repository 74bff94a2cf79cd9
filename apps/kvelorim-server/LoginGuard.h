#pragma once
// What stands between outsiders and the logins: attempts per source address and failures per
// user name are counted in windows of time, and one past its limit is refused at once (no
// password is checked, so no key stretching is spent on it); logins run on a pool of their
// own whose queue is bounded, so a flood of them never takes the workers of logged-in users.

#include <QHash>
#include <QString>
#include <mutex>

namespace kv::netserver {

struct LoginLimits {
    int attemptsPerAddress = 60;   // logins from one address per window (0: no limit)
    int failuresPerUser = 10;      // failed logins of one user name per window (0: no limit)
    qint64 windowMs = 60 * 1000;
    int inFlight = 16;             // logins queued or running at once
};

class LoginGuard {
public:
    explicit LoginGuard(LoginLimits limits) : m_limits(limits) {}

    // The refusal for a login from `address` for `user` now; empty when it may run (and it is
    // then counted as an attempt of the address). `first` says whether it is the first refusal
    // of its window (the one worth a line in the log).
    QString admit(const QString& address, const QString& user, qint64 nowMs, bool* first = nullptr);
    // A login that failed (unknown user, wrong password, blocked).
    void failed(const QString& user, qint64 nowMs);
    const LoginLimits& limits() const { return m_limits; }

private:
    struct Window {
        qint64 start = 0;
        int count = 0;
        bool told = false;
    };
    Window& counter(QHash<QString, Window>& table, const QString& key, qint64 nowMs);

    LoginLimits m_limits;
    std::mutex m_mutex;
    QHash<QString, Window> m_addresses, m_users;
};

} // namespace kv::netserver
