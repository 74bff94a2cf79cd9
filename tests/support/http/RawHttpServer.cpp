/*
 * Runs a one-connection-at-a-time server on its own thread, from constructor to destructor. For
 * each connection it reads the head, works out the body length, stores the raw bytes under the
 * mutex and only then replies, so a client that has its answer will find its request recorded. The
 * waits are short polls, which lets the thread notice the stop flag.
 */
#include "tests/support/http/RawHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::test {

namespace {

// Waits up to 100 ms for fd to be readable; false on timeout.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
}

// A missing header or a value that is not a number gives 0, so such a request ends with its blank
// line.
qsizetype contentLength(const QByteArray& head) {
    for (const QByteArray& line : RawHttpServer::headLines(head)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed().toLongLong();
    }
    return 0;
}

} // namespace

RawHttpServer::RawHttpServer(QByteArray reply) : m_reply(std::move(reply)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname reads it back for
    // url().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run when a constructor throws, so the socket has to be closed
        // here.
        if (m_listen >= 0)
            ::close(m_listen);
        throw std::runtime_error("raw test server: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(addr.sin_port);
    // Started last, once the socket, the port and all members the thread uses are ready.
    m_thread = std::thread([this] { run(); });
}

RawHttpServer::~RawHttpServer() {
    // The thread must have ended before the socket it polls is closed.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

QString RawHttpServer::url(const QString& path) const {
    // The path brings its own leading slash. It is inserted last, so an escape such as %20 in it
    // is not taken for a placeholder.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void RawHttpServer::run() {
    while (!m_stop) {
        if (!readable(m_listen))
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int on = 1; // a reply in several writes goes out at once
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        QByteArray data;
        qsizetype need = -1; // total bytes of head + body, once the head is complete
        char buf[8192];
        // Counts silent polls over the whole connection and is not reset by data: 50 of 100 ms,
        // about 5 s. After that, whatever has arrived is stored and answered.
        int idle = 0;
        while (!m_stop && idle < 50 && (need < 0 || data.size() < need)) {
            if (!readable(fd)) {
                ++idle;
                continue;
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            data.append(buf, qsizetype(n));
            // With the blank line found at 40 and a Content-Length of 5, need becomes 40 + 4 + 5 =
            // 49.
            const qsizetype end = data.indexOf("\r\n\r\n");
            if (need < 0 && end >= 0)
                need = end + 4 + contentLength(data.left(end + 2));
        }
        {
            std::lock_guard lock(m_mutex);
            m_requests.append(data);
        }
        ::send(fd, m_reply.constData(), size_t(m_reply.size()), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
}

QList<QByteArray> RawHttpServer::requests() const {
    // Returns a copy made under the lock, as the thread may be appending.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

QByteArray RawHttpServer::lastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_requests.isEmpty() ? QByteArray() : m_requests.constLast();
}

QList<QByteArray> RawHttpServer::headLines(const QByteArray& raw) {
    // Without a blank line the whole text counts as head, which is how contentLength passes it in.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    QList<QByteArray> lines = (end < 0 ? raw : raw.left(end)).split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    return lines;
}

QByteArray RawHttpServer::body(const QByteArray& raw) {
    const qsizetype end = raw.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : raw.mid(end + 4);
}

} // namespace kv::test
