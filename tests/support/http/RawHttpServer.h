#pragma once
// A loopback server that keeps the exact bytes of each request (request line, header lines, body)
// and answers every request with one fixed reply. For tests about the wire form: header lines,
// folding, empty values, body bytes. Plain HTTP only; one connection at a time.

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

namespace kv::test {

class RawHttpServer {
public:
    explicit RawHttpServer(QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                              "Content-Length: 2\r\nConnection: close\r\n\r\nok");
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return m_port; }
    QString url(const QString& path) const;

    QList<QByteArray> requests() const; // raw bytes: head, blank line, body (by Content-Length)
    QByteArray lastRequest() const;

    // The lines of a raw request's head (request line first), without CR LF.
    static QList<QByteArray> headLines(const QByteArray& raw);
    // The body of a raw request.
    static QByteArray body(const QByteArray& raw);

private:
    void run();

    QByteArray m_reply;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
};

} // namespace kv::test
