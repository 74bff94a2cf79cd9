#pragma once
// HTTP(S) client for the API consumption engine, on libcurl (OpenSSL build).
//
// One client object keeps one libcurl easy handle for its whole life, so the cookies a server sets
// are sent back on later calls to it (in-memory cookie jar, never written to disk). Every call is
// self-contained otherwise: all options are set again from the request, the connection is closed at
// the end (unless HttpSettings::reuseConnections), and the TLS versions of one call never carry over to the next.
//
// Fixed behaviour: HTTP/1.1 (the status line keeps its reason phrase), POST only, no proxy unless
// HttpSettings::proxy says so (the environment's proxy variables are ignored otherwise), no
// client authentication, no redirects followed (a
// 3xx reply is the answer, its Location header among the headers), the content encodings gzip,
// deflate, br and zstd offered and undone by the client itself (a compressed body cut short is a
// failed call, never a shorter body), the body decoded by its declared charset into text,
// certificate and host-name verification always on (system roots plus HttpSettings::caBundle,
// loaded once per client), a full handshake on every call (no TLS session resumption).
// Header values are sent on one line each, never folded; a header whose name or value contains CR,
// LF or NUL is refused and the call is not sent. A header with an empty value is sent empty.
//
// post() never throws for network problems: it answers transferred=false and a clear error text, or
// the status line, status code and body of whatever reply arrived. The client never logs anything,
// so headers (Authorization) and bodies never reach a log from here.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace kv {

enum class TlsVersion { Tls10, Tls11, Tls12, Tls13 };

struct HttpSettings {
    QString userAgent = QStringLiteral("Mozilla/3.0 (compatible; Indy Library)");
    QString caBundle;                // PEM file of extra CAs trusted besides the system roots
    QString systemCaBundle;          // the system roots; empty: libcurl's default CA store
    int connectTimeoutMs = 30000;    // 0: no connect limit beyond the total one
    int totalTimeoutMs = 120000;     // whole exchange; 0: unlimited (not advised)
    qint64 maxResponseBytes = 32LL * 1024 * 1024; // response body limit; 0: unlimited
    // Keep connections open for later calls to the same host (a run of many calls); off, every
    // call closes its connection when it ends.
    bool reuseConnections = false;
    // Outbound proxy, off by default: every call goes straight to its server and the proxy
    // variables of the environment are ignored. `proxy` "http://host:port" sends every call
    // through that proxy (https ones in a CONNECT tunnel: TLS minimum, verification and pins of
    // the server stay as they are); "environment" takes https_proxy / http_proxy (and their
    // upper-case forms) and no_proxy. `noProxy`: hosts reached directly ("*", "host",
    // ".domain" or "domain" for the domain and its subdomains, comma-separated), besides
    // no_proxy in the environment mode. The proxy's password is a secret: never shown.
    QString proxy;
    QString noProxy;
    QString proxyUser;
    QString proxyPassword;

    // Defaults overridden by the environment:
    //   KVELORIM_CA_BUNDLE, KVELORIM_HTTP_CONNECT_TIMEOUT_MS, KVELORIM_HTTP_TIMEOUT_MS,
    //   KVELORIM_HTTP_MAX_RESPONSE_BYTES, KVELORIM_HTTP_USER_AGENT, KVELORIM_PROXY,
    //   KVELORIM_NO_PROXY, KVELORIM_PROXY_USER, KVELORIM_PROXY_PASSWORD.
    // A value that is not a valid number keeps the default and is named in *problems (one text per
    // setting, in Spanish); a program that can refuse to start checks them.
    static HttpSettings fromEnvironment(QStringList* problems = nullptr);
    // The proxy a call to `url` goes through ("http://host:port", without user or password);
    // empty: straight to the server.
    QString proxyFor(const QString& url) const;
    // The settings that cannot work: a CA bundle that cannot be read or holds no certificate,
    // a proxy that is not an http:// address (or that carries its user or password).
    // Empty when they are usable.
    QStringList problems() const;
};

struct HttpRequest {
    QString url;
    QByteArray body;
    QByteArray contentType;           // empty: libcurl's form default
    QByteArray accept;                // empty: "*/*"
    QList<QPair<QByteArray, QByteArray>> headers; // sent in this order, as given
    TlsVersion minTls = TlsVersion::Tls10;        // HTTPS only; TLS 1.3 is always allowed as maximum
    bool get = false; // GET without a body (a service's description) instead of POST
    // HTTPS: the server's public key must be one of these ("sha256//BASE64", several joined
    // with ";"); another key ends the call before the request is sent. Empty: no pin.
    QByteArray pinnedPublicKey;
};

// What a call really did, from libcurl's counters and the TLS session; never a header or body.
struct CallEvidence {
    double totalMs = 0, connectMs = 0, tlsMs = 0, firstByteMs = 0; // from the start of the call
    qint64 bytesSent = 0, bytesReceived = 0; // header lines and bodies as on the wire (before TLS;
                                             // a body received still compressed)
    QString remoteAddress;
    int remotePort = 0;
    QString proxy; // the proxy the call went through ("http://host:port"); empty: none
    QString tlsVersion, tlsCipher;           // HTTPS only
    QString certSha256;                      // of the server certificate (DER), "AB:CD:..."
    QString certSubject, certIssuer;         // RFC 2253 form
    QDateTime certExpiry;                    // UTC
};

struct HttpResponse {
    bool transferred = false; // a reply arrived (any status); false: see error
    int status = 0;           // e.g. 200
    QString statusLine;       // exactly as sent, without CR LF: "HTTP/1.1 200 OK"
    QByteArray headers;       // the header lines of the final reply, each ending in CR LF
    QByteArray body;          // the body after its content encoding was undone
    QString text;             // the body decoded by the reply's charset (UTF-8 when none is named)
    QString charsetNote;      // non-empty when the charset was unknown and UTF-8 was used instead
    QString textError;        // non-empty when the body is not valid text in its charset (text empty)
    QString error;            // when !transferred: what went wrong, in clear text
    QString tlsVersion;       // HTTPS: the version negotiated, e.g. "TLSv1.3"; empty for plain HTTP
    CallEvidence evidence;    // also when no reply arrived (as far as the call got)

    bool isSuccess() const { return transferred && status >= 200 && status < 300; }
    // The first value of a header of the reply (name case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
};


class HttpClient {
public:
    explicit HttpClient(HttpSettings settings = HttpSettings::fromEnvironment());
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpSettings& settings() const;
    void setSettings(const HttpSettings& settings);

    // Sends request.body with POST. Never throws for network or TLS problems.
    HttpResponse post(const HttpRequest& request);

    // Runs every transfer of every client: by default in the calling thread. The window layer
    // installs one that moves the transfer to a worker thread while its windows keep painting.
    using TransferRunner = std::function<HttpResponse(const std::function<HttpResponse()>& transfer)>;
    static void setTransferRunner(TransferRunner runner);

    // Forgets every cookie of the session.
    void clearCookies();
    // The cookies held, one per line in libcurl's Netscape format (for diagnostics and tests).
    QList<QByteArray> cookies() const;

    // application/x-www-form-urlencoded, UTF-8: letters, digits and "*-._" as they are, space as
    // "+", every other byte as %XX; fields joined with "&" in the given order (names may repeat).
    static QByteArray encodeForm(const QList<QPair<QString, QString>>& fields);

private:
    HttpResponse postNow(const HttpRequest& request);
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace kv
