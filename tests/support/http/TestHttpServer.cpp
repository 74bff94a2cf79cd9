/*
 * Runs a cpp-httplib server on a loopback port in its own thread and keeps a copy of what its
 * handlers receive. The constructor sets up TLS, binds, starts the thread and waits for it to run.
 * Handlers are wrapped by onPost and onGet, which record the request before calling them, and the
 * canned behaviours all build on onPost. One mutex guards both the recorded requests and the
 * stopping flag, since handlers run on server threads while the test reads from its own. The
 * destructor wakes blocked handlers, stops the server, then joins the thread.
 */
#include "tests/support/http/TestHttpServer.h"

#include "tests/support/http/TestCertificates.h"

#include <atomic>
#include <chrono>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <stdexcept>

namespace kv::test {

namespace {

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

// Only the certificate depends on wrongName; the key is the same for both, so the final key check
// passes either way. The context takes its own references, which is why cert and key are freed
// here on success and failure alike. A PEM that does not parse gives a null pointer and a false
// result.
bool useCertificate(SSL_CTX& ctx, const TestCertificates& certs, bool wrongName) {
    const std::string& certPem = wrongName ? certs.wrongNameCertPem : certs.serverCertPem;
    BIO* certBio = BIO_new_mem_buf(certPem.data(), int(certPem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(certs.serverKeyPem.data(), int(certs.serverKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    const bool ok = cert && key && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(&ctx, key) == 1 && SSL_CTX_check_private_key(&ctx) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

} // namespace

// An absent header and one with an empty value both give an empty result; hasHeader() tells them
// apart.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QList<QByteArray> RecordedRequest::headerValues(const QByteArray& name) const {
    QList<QByteArray> out;
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            out.append(v);
    return out;
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

TestHttpServer::TestHttpServer(TlsMode tls) : m_tls(tls) {
    if (tls == TlsMode::None) {
        m_server = std::make_unique<httplib::Server>();
    } else {
        const TestCertificates& certs = TestCertificates::shared();
        // The callback runs while the SSLServer is being constructed. Returning false from it
        // leaves the server invalid, which the is_valid() check below turns into an exception.
        m_server = std::make_unique<httplib::SSLServer>([tls, &certs](SSL_CTX& ctx) {
            if (!useCertificate(ctx, certs, tls == TlsMode::WrongName))
                return false;
            switch (tls) {
            case TlsMode::Tls10Only:
                // Equal minimum and maximum pin the protocol, so a client that insists on a newer
                // version fails the handshake.
                SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION);
                SSL_CTX_set_max_proto_version(&ctx, TLS1_VERSION);
                // OpenSSL refuses TLS 1.0 handshakes at higher security levels, so the level is
                // lowered to 0 for the cipher list and for the context.
                SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0");
                SSL_CTX_set_security_level(&ctx, 0);
                break;
            case TlsMode::Tls12Only:
                SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
                SSL_CTX_set_max_proto_version(&ctx, TLS1_2_VERSION);
                break;
            default:
                // Default and WrongName set no maximum, which leaves TLS 1.3 open to clients that
                // offer it.
                SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
                break;
            }
            return true;
        });
    }
    if (!m_server->is_valid())
        throw std::runtime_error("test server: invalid server set-up");
    // Short waits so that stopping never lingers on idle connections.
    m_server->set_keep_alive_timeout(1);
    m_server->set_tcp_nodelay(true); // replies in several writes must not wait for delayed ACKs
    m_server->set_read_timeout(5, 0);
    // Binding apart from listening makes the port known before the thread starts, so port() and
    // url() are valid as soon as the constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("test server: cannot bind a port on 127.0.0.1");
    // The socket already listens: calls made before the thread runs wait in the backlog.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() only acts on a running server: wait until it runs, so destruction never misses it.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestHttpServer::~TestHttpServer() {
    {
        // The flag changes under the mutex so that a neverAnswer() handler cannot test it, miss
        // the notification and then sleep on. The block ends before the join because handlers need
        // this same mutex to finish.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Blocked handlers have to be woken before the join: the listening thread ends only after the
    // server's workers have finished.
    m_stopped.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

// The copy is built before taking the lock, which then covers just the append.
void TestHttpServer::record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = bytes(req.method);
    r.path = bytes(req.path);
    r.body = bytes(req.body);
    for (const auto& [name, value] : req.headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue; // added by the server library, not sent by the client
        r.headers.append({bytes(name), bytes(value)});
    }
    std::lock_guard lock(m_mutex);
    m_requests.append(std::move(r));
}

// Requests are recorded by the handlers, once the body has been read.
void TestHttpServer::onPost(const std::string& path, Handler handler) {
    // Recording first means a request is already in the list when the client sees the reply, and
    // that one to a neverAnswer() path counts while it is still pending.
    m_server->Post(path, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        record(req);
        handler(req, res);
    });
}

void TestHttpServer::onGet(const std::string& path, Handler handler) {
    m_server->Get(path, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        record(req);
        handler(req, res);
    });
}

void TestHttpServer::replyWith(const std::string& path, int status, std::string body, std::string contentType) {
    onPost(path, [status, body = std::move(body), contentType = std::move(contentType)](const httplib::Request&,
                                                                                      httplib::Response& res) {
        res.status = status;
        res.set_content(body, contentType.c_str());
    });
}

void TestHttpServer::echo(const std::string& path) {
    onPost(path, [](const httplib::Request& req, httplib::Response& res) {
        const std::string type = req.get_header_value("Content-Type");
        res.set_content(req.body, type.empty() ? "application/octet-stream" : type.c_str());
    });
}

void TestHttpServer::failOnceThen(const std::string& path, int okStatus, std::string okBody, int failStatus,
                                  std::string failBody) {
    // The counter is shared because std::function may copy the lambda, and atomic because requests
    // can arrive on several server threads. fetch_add returns the old value: 0 for the first call,
    // which fails, then 1, 2 and so on, which succeed. Of two simultaneous calls exactly one gets
    // 0.
    auto calls = std::make_shared<std::atomic<int>>(0);
    onPost(path, [=](const httplib::Request&, httplib::Response& res) {
        const bool first = calls->fetch_add(1) == 0;
        res.status = first ? failStatus : okStatus;
        res.set_content(first ? failBody : okBody, "text/plain");
    });
}

void TestHttpServer::alwaysFail(const std::string& path, int status, std::string body) {
    replyWith(path, status, std::move(body), "text/plain");
}

void TestHttpServer::neverAnswer(const std::string& path) {
    onPost(path, [this](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m_mutex);
        // Waiting releases m_mutex, so other requests can still be recorded and read meanwhile.
        // The predicate also covers a request that arrives after m_stopping was set: it returns at
        // once with 503.
        m_stopped.wait(lock, [this] { return m_stopping; });
        res.status = 503;
    });
}

void TestHttpServer::setsCookie(const std::string& path, std::string name, std::string value) {
    onPost(path, [name = std::move(name), value = std::move(value)](const httplib::Request& req,
                                                                  httplib::Response& res) {
        // With name "sid" and value "1", a first call gets an empty body, and a later one from a
        // client that kept the cookie gets "sid=1".
        res.set_header("Set-Cookie", name + "=" + value + "; Path=/");
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
}

QString TestHttpServer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(isTls() ? QStringLiteral("https") : QStringLiteral("http")).arg(m_port);
}

QList<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while new requests come in.
    return m_requests;
}

RecordedRequest TestHttpServer::lastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_requests.isEmpty() ? RecordedRequest{} : m_requests.constLast();
}

int TestHttpServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_requests.size());
}

void TestHttpServer::clearRequests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

// Generates the certificates if no one has asked for them yet, so it can be called before any
// HTTPS server exists.
QString TestHttpServer::caFile() { return TestCertificates::shared().caFile; }

} // namespace kv::test
