#pragma once
// Health that tells whether the database answers: a thread asks the PostgreSQL server every
// second whether it accepts connections (libpq's ping: no login, no statement) and turns the
// server's health NOT_SERVING while it does not, SERVING again once it does, until stop().

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kv::netserver {

class DatabaseWatch {
public:
    // `setServing` is called on every change, from the watch's thread.
    DatabaseWatch(const QString& databaseUri, std::function<void(bool)> setServing);
    ~DatabaseWatch(); // stop()
    void stop();      // no more changes after it returns

private:
    void loop();

    QByteArray m_conninfo;
    std::function<void(bool)> m_setServing;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace kv::netserver
