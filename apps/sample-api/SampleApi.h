#pragma once
// The small REST API bundled for the demo: a token endpoint with a nested member, endpoints that
// echo what they receive, and an endpoint that wants the token. Loopback only (127.0.0.1).
// See README.md beside this file for the endpoints and their answers.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace kv {

struct SampleApiOptions {
    int port = 8089;                                   // 0: any free port
    QString token = QStringLiteral("demo-token-123");  // issued by /auth/token, required by /employees
    std::function<void(const QString&)> log;           // one line per request; empty: quiet
    // Every request as received: its path and body bytes (tests check what a client sent).
    std::function<void(const QString& path, const QByteArray& body)> received;
};

class SampleApi {
public:
    explicit SampleApi(SampleApiOptions options);
    ~SampleApi();
    SampleApi(const SampleApi&) = delete;
    SampleApi& operator=(const SampleApi&) = delete;

    // Binds 127.0.0.1:port; answers the port bound, or -1 when it cannot listen.
    int bind();
    // Serves until stop() (blocks the calling thread).
    void run();
    // Binds and serves on a thread of its own until stop() or destruction; answers the port or -1.
    int start();
    void stop();

private:
    void routes();
    SampleApiOptions m_options;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<int> m_flakyCalls{0};
    std::atomic<int> m_nextEmployee{1};
};

} // namespace kv
