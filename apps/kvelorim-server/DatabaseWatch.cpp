/*
 * A background thread pings PostgreSQL about once a second and runs the callback only when the
 * answer differs from the previous one. The constructor finishes the connection string before it
 * starts the thread, which then reads it without a lock. The mutex guards the stop flag, and the
 * condition variable lets stop() cut the wait short.
 */
#include "DatabaseWatch.h"

#include "appserver/ServerLocation.h"
#include "platform/text/ProcessLog.h"

#include <libpq-fe.h>

namespace kv::netserver {

namespace {

// A conninfo value in single quotes, its quotes and backslashes escaped.
QByteArray quoted(const QString& v) {
    QByteArray b = v.toUtf8();
    // Backslashes go first, or those added before quotes would be doubled: o'b becomes 'o\'b'.
    b.replace('\\', "\\\\").replace('\'', "\\'");
    return '\'' + b + '\'';
}

} // namespace

DatabaseWatch::DatabaseWatch(const QString& databaseUri, std::function<void(bool)> setServing)
    : m_setServing(std::move(setServing)) {
    const server::ServerLocation loc = server::parseServerLocation(databaseUri);
    m_conninfo = "host=" + quoted(loc.host) + " port=" + QByteArray::number(loc.port) + " dbname=" +
                 quoted(loc.database) + " user=" + quoted(loc.user) + " connect_timeout=2";
    m_thread = std::thread([this] { loop(); });
}

DatabaseWatch::~DatabaseWatch() { stop(); }

void DatabaseWatch::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void DatabaseWatch::loop() {
    bool serving = true; // the start has just opened every worker's connection
    std::unique_lock lock(m_mutex);
    while (!m_cv.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; })) {
        // The ping may block, so the lock is released for stop() to set its flag meanwhile; hence
        // the second look at m_stop below.
        lock.unlock();
        const bool answers = PQping(m_conninfo.constData()) == PQPING_OK;
        lock.lock();
        if (m_stop) break;
        if (answers == serving) continue;
        serving = answers;
        logLine(answers ? QStringLiteral("la base de datos responde otra vez: atiende")
                        : QStringLiteral("la base de datos no responde: la salud dice NOT_SERVING hasta que vuelva"));
        // Runs with m_mutex held, so the callback must not call stop().
        m_setServing(answers);
    }
}

} // namespace kv::netserver
