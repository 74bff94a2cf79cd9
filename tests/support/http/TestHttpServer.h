#pragma once
// Loopback HTTP / HTTPS server for tests: cpp-httplib on 127.0.0.1, a free port, its own thread.
// Register a handler per path (or one of the canned behaviours), call it, then look at what it
// received. The destructor stops the server promptly, even with a handler that never answers.
//
//   kv::test::TestHttpServer server;                       // or TestHttpServer(TlsMode::Tls12Only)
//   server.replyWith("/api/x", 200, R"({"ok":true})");
//   ... HttpClient::post(server.url("/api/x")) ...
//   EXPECT_EQ(server.lastRequest().header("Content-Type"), "application/json");
//
// HTTPS servers present a certificate for 127.0.0.1 / localhost signed by the test CA in
// TestHttpServer::caFile() (generated per test process); give that file to HttpSettings::caBundle.

#include <httplib.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kv::test {

enum class TlsMode {
    None,      // plain HTTP
    Default,   // HTTPS, TLS 1.2 and 1.3
    Tls10Only, // HTTPS, TLS 1.0 only (server at OpenSSL security level 0)
    Tls12Only, // HTTPS, TLS 1.2 only
    WrongName, // HTTPS with a certificate of the test CA for another host name
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path;  // without the query
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers; // as parsed by the server, grouped by name

    QByteArray header(const QByteArray& name) const; // first value, name case-insensitive; empty if none
    QList<QByteArray> headerValues(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

class TestHttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit TestHttpServer(TlsMode tls = TlsMode::None); // throws std::runtime_error if it cannot listen
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Paths are matched whole (cpp-httplib treats them as regular expressions).
    void onPost(const std::string& path, Handler handler);
    void onGet(const std::string& path, Handler handler);

    // Canned POST behaviours.
    void replyWith(const std::string& path, int status, std::string body,
                   std::string contentType = "application/json");
    // Answers the request body back with the request's content type.
    void echo(const std::string& path);
    // First call: failStatus with failBody; every later call: okStatus with okBody.
    void failOnceThen(const std::string& path, int okStatus, std::string okBody, int failStatus = 500,
                      std::string failBody = "first attempt fails");
    void alwaysFail(const std::string& path, int status = 500, std::string body = "always fails");
    // Reads the request and never answers (until the server stops): for client timeouts.
    void neverAnswer(const std::string& path);
    // Sets the cookie name=value; the body answers the Cookie header the call carried ("" if none).
    void setsCookie(const std::string& path, std::string name, std::string value);

    int port() const { return m_port; }
    bool isTls() const { return m_tls != TlsMode::None; }
    QString baseUrl() const; // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    QString url(const QString& path) const { return baseUrl() + path; }

    // Requests that reached a registered path, in arrival order.
    QList<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const; // empty when none arrived
    int requestCount() const;
    void clearRequests();

    // The CA that signs the HTTPS servers' certificate (PEM file).
    static QString caFile();

private:
    void record(const httplib::Request& req);

    TlsMode m_tls;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stopping = false;
    QList<RecordedRequest> m_requests;
};

} // namespace kv::test
