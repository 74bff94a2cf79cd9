#include "platform/net/HttpClient.h"

#include "platform/net/BodyText.h"
#include "platform/net/ContentDecoding.h"
#include "platform/net/CurlEasy.h"

#include <QFile>
#include <QHash>
#include <QFileInfo>
#include <QTimeZone>
#include <QUrl>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <limits>
#include <unistd.h>

namespace kv {

namespace {

// State of one call, reached from libcurl's callbacks.
struct CallState {
    QByteArray body;
    QByteArray statusLine;
    QByteArray headers; // of the reply being read
    qint64 maxBody = 0;
    bool tooLarge = false;
    bool legacyTls = false;
    X509_STORE* trust = nullptr; // the client's roots: system store plus the CA bundle setting
    CURL* handle = nullptr;
    QByteArray tlsVersion;
    CallEvidence evidence; // the TLS part, filled when the handshake ends
    qint64 headerBytesOut = 0; // request header lines as sent
};

// The index under which a TLS context of a call keeps its CallState.
int stateIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

QString nameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    QString out = QString::fromUtf8(data, n);
    BIO_free(bio);
    return out;
}

// Reads the negotiated version, cipher and server certificate when the handshake is done:
// before any check of the key pin, so a refused server is on record too.
void onTlsInfo(const SSL* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_DONE)) return;
    SSL_CTX* ctx = SSL_get_SSL_CTX(ssl);
    auto* st = static_cast<CallState*>(SSL_CTX_get_ex_data(ctx, stateIndex()));
    if (!st) return;
    // Once: a context that outlives the call must not point into its frame.
    SSL_CTX_set_ex_data(ctx, stateIndex(), nullptr);
    CallEvidence& e = st->evidence;
    e.tlsVersion = QString::fromLatin1(SSL_get_version(ssl));
    e.tlsCipher = QString::fromLatin1(SSL_get_cipher_name(ssl));
    if (X509* cert = SSL_get0_peer_certificate(ssl)) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (X509_digest(cert, EVP_sha256(), md, &n) == 1)
            e.certSha256 = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(md), int(n)).toHex(':').toUpper());
        e.certSubject = nameText(X509_get_subject_name(cert));
        e.certIssuer = nameText(X509_get_issuer_name(cert));
        tm t{};
        if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &t) == 1)
            e.certExpiry = QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday),
                                     QTime(t.tm_hour, t.tm_min, t.tm_sec), QTimeZone::utc());
    }
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<CallState*>(user);
    const size_t n = size * count;
    if (st->maxBody > 0 && st->body.size() + qint64(n) > st->maxBody) {
        st->tooLarge = true;
        return 0; // anything but n aborts the transfer
    }
    st->body.append(data, qsizetype(n));
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* st = static_cast<CallState*>(user);
    const size_t n = size * count;
    QByteArray line(data, qsizetype(n));
    // Each reply (an interim 1xx one too) starts with its status line; the last one counts.
    if (line.startsWith("HTTP/")) {
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        st->statusLine = line;
        st->headers.clear();
        // The TLS session lives only while the connection is open: note its version now.
        curl_tlssessioninfo* info = nullptr;
        if (st->tlsVersion.isEmpty() && curl_easy_getinfo(st->handle, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK &&
            info && info->backend == CURLSSLBACKEND_OPENSSL && info->internals)
            st->tlsVersion = SSL_get_version(static_cast<SSL*>(info->internals));
    } else if (line != "\r\n" && line != "\n") {
        line.replace('\0', ' ');
        if (!line.endsWith("\r\n")) {
            while (line.endsWith('\n') || line.endsWith('\r'))
                line.chop(1);
            line += "\r\n";
        }
        st->headers += line;
    }
    return n;
}

// Counts the request's header bytes as they go out (the body is counted by the upload counter).
int onDebug(CURL*, curl_infotype type, char*, size_t size, void* user) {
    if (type == CURLINFO_HEADER_OUT) static_cast<CallState*>(user)->headerBytesOut += qint64(size);
    return 0;
}

CURLcode onSslContext(CURL*, void* sslContext, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(sslContext);
    auto* st = static_cast<CallState*>(user);
    if (st->legacyTls)
        SSL_CTX_set_security_level(ctx, 0); // OpenSSL refuses TLS 1.0/1.1 above level 0
    if (st->trust)
        SSL_CTX_set1_cert_store(ctx, st->trust); // shared, reference counted
    SSL_CTX_set_ex_data(ctx, stateIndex(), st);
    SSL_CTX_set_info_callback(ctx, onTlsInfo);
    return CURLE_OK;
}

struct StoreFree {
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
};
using TrustStore = std::unique_ptr<X509_STORE, StoreFree>;

// The roots a client trusts, loaded once per client (loading the system bundle costs tens of
// milliseconds): the system store (libcurl's default CA file and folder, or systemCaBundle) plus
// the CA bundle setting. Verification itself stays with libcurl and OpenSSL.
TrustStore loadTrust(CURL* handle, const HttpSettings& s, QString* error) {
    TrustStore store(X509_STORE_new());
    if (!store) {
        *error = QStringLiteral("Memoria insuficiente al cargar los certificados de confianza");
        return {};
    }
    X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN); // as libcurl does by default
    if (!s.systemCaBundle.isEmpty()) {
        if (X509_STORE_load_file(store.get(), QFile::encodeName(s.systemCaBundle).constData()) != 1) {
            *error = QStringLiteral("El archivo de certificados del sistema %1 no contiene ningún certificado utilizable")
                         .arg(s.systemCaBundle);
            return {};
        }
    } else {
        char* file = nullptr;
        char* folder = nullptr;
        curl_easy_getinfo(handle, CURLINFO_CAINFO, &file);
        curl_easy_getinfo(handle, CURLINFO_CAPATH, &folder);
        // A missing system bundle is not fatal here: the extra CA may be all a site needs, and
        // verification fails with a clear text otherwise.
        if (file && *file)
            X509_STORE_load_file(store.get(), file);
        if (folder && *folder)
            X509_STORE_load_path(store.get(), folder);
        ERR_clear_error();
    }
    if (!s.caBundle.isEmpty() && X509_STORE_load_file(store.get(), QFile::encodeName(s.caBundle).constData()) != 1) {
        ERR_clear_error();
        *error = QStringLiteral("El archivo de certificados %1 no contiene ningún certificado utilizable").arg(s.caBundle);
        return {};
    }
    return store;
}

long curlTlsVersion(TlsVersion v) {
    switch (v) {
    case TlsVersion::Tls10: return CURL_SSLVERSION_TLSv1_0;
    case TlsVersion::Tls11: return CURL_SSLVERSION_TLSv1_1;
    case TlsVersion::Tls12: return CURL_SSLVERSION_TLSv1_2;
    case TlsVersion::Tls13: return CURL_SSLVERSION_TLSv1_3;
    }
    return CURL_SSLVERSION_TLSv1_2;
}

// The address as error texts show it: no user information, no query (either may carry a secret).
QString shownUrl(const QString& url) {
    const QUrl u(url);
    if (!u.isValid() || u.scheme().isEmpty())
        return QStringLiteral("\"%1\"").arg(u.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString());
    return u.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

bool isTokenChar(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// A header line for libcurl, or an error text. Values are never folded; line breaks and NUL would
// end the line early and smuggle further headers in, so such a header is refused.
QString headerLine(const QByteArray& name, const QByteArray& value, QByteArray* line) {
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar))
        return QStringLiteral("El nombre de encabezado \"%1\" no es válido; la petición no se envió")
            .arg(QString::fromUtf8(name).left(80));
    if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
        return QStringLiteral("El valor del encabezado \"%1\" contiene un salto de línea; la petición no se envió")
            .arg(QString::fromUtf8(name));
    const QByteArray trimmed = value.trimmed();
    // "Name;" is libcurl's form for a header sent with an empty value ("Name:" would drop it).
    *line = trimmed.isEmpty() ? name + ';' : name + ": " + trimmed;
    return {};
}

// The one place where a failed transfer becomes the text the caller reports.
QString failureText(CURLcode rc, const char* errorBuffer, const CallState& st, const HttpSettings& s,
                    const QString& url, double seconds) {
    const QString where = shownUrl(url);
    if (rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        return QStringLiteral("La llamada a %1 se detuvo sin enviar nada: la clave pública del servidor no es la "
                              "fijada para el endpoint")
            .arg(where);
    if (st.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return QStringLiteral("La respuesta de %1 supera el límite de tamaño de %2 bytes")
            .arg(where).arg(s.maxResponseBytes);
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("La llamada a %1 agotó el tiempo de espera tras %2 ms (límite de conexión %3 ms, "
                              "límite total %4 ms)")
            .arg(where).arg(qRound64(seconds * 1000)).arg(s.connectTimeoutMs).arg(s.totalTimeoutMs);
    // The Spanish class first, libcurl's own words after it for whoever searches them.
    QString detail = QString::fromUtf8(errorBuffer).trimmed();
    const QString general = curlCodeText(rc);
    if (detail.isEmpty())
        detail = general;
    else if (!detail.contains(general, Qt::CaseInsensitive))
        detail = general + QStringLiteral(": ") + detail;
    return QStringLiteral("La llamada a %1 falló: %2 (%3)").arg(where, curlCodeClassText(rc), detail);
}

// The body as text, by the reply's charset. Bytes that are not valid in it are not guessed at:
// the caller hears why (the body itself stays available).
void decodeReply(HttpResponse& r, const QString& url) {
    const QByteArray charset = charsetOf(r.header("Content-Type"));
    bool unknown = false;
    std::optional<QString> text = decodeBody(r.body, charset, &unknown);
    if (!text) {
        r.textError = QStringLiteral("La respuesta de %1 no es texto válido en %2")
                          .arg(shownUrl(url),
                               charset.isEmpty() || unknown ? QStringLiteral("UTF-8") : QString::fromLatin1(charset));
        return;
    }
    r.text = std::move(*text);
    if (unknown)
        r.charsetNote = QStringLiteral("(juego de caracteres \"%1\" desconocido: la respuesta se leyó como UTF-8)")
                            .arg(QString::fromLatin1(charset));
}

void readEvidence(CURL* h, CallEvidence& e, qint64 headerBytesOut) {
    const auto ms = [h](CURLINFO what) {
        curl_off_t us = 0;
        return curl_easy_getinfo(h, what, &us) == CURLE_OK ? double(us) / 1000.0 : 0.0;
    };
    e.totalMs = ms(CURLINFO_TOTAL_TIME_T);
    e.connectMs = ms(CURLINFO_CONNECT_TIME_T);
    e.tlsMs = ms(CURLINFO_APPCONNECT_TIME_T);
    e.firstByteMs = ms(CURLINFO_STARTTRANSFER_TIME_T);
    long replyHead = 0, port = 0;
    curl_off_t up = 0, down = 0;
    curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &replyHead);
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
    // The request size libcurl reports already holds the part of the body sent with the header
    // lines, and the upload counter the whole body: the header lines are counted as they go out.
    // The body received is counted as it came (still compressed).
    e.bytesSent = headerBytesOut + qint64(up);
    e.bytesReceived = qint64(replyHead) + qint64(down);
    char* ip = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) e.remoteAddress = QString::fromLatin1(ip);
    if (curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &port) == CURLE_OK) e.remotePort = int(port);
}

} // namespace

class HttpClient::Private {
public:
    explicit Private(HttpSettings s) : settings(std::move(s)) { noteFiles(); }
    HttpSettings settings;
    // The CA files of the settings, as the file system names them: each call checks that they
    // can still be read.
    QList<QPair<QString, QByteArray>> caFiles;
    void noteFiles() {
        caFiles.clear();
        for (const QString& file : {settings.caBundle, settings.systemCaBundle})
            if (!file.isEmpty()) caFiles.append({file, QFile::encodeName(file)});
    }
    CurlEasy easy;
    bool cookieEngine = false;
    TrustStore trust; // loaded on the first HTTPS call, dropped when the settings change
    // The TLS part of the last handshake with each server (address:port), for the calls that
    // reuse its connection.
    QHash<QString, CallEvidence> lastTls;
    // The header lines of the last call and what they were built from: a module sends the same
    // headers call after call, so the list is built and checked again only when they change.
    struct SentHeaders {
        QByteArray accept, contentType;
        QList<QPair<QByteArray, QByteArray>> headers;
        CurlHeaderList list;
        bool built = false;
    } sentHeaders;
    HttpResponse perform(const HttpRequest& request);
};

HttpSettings HttpSettings::fromEnvironment(QStringList* problems) {
    HttpSettings s;
    const auto number = [problems](const char* name, auto& target) {
        if (!qEnvironmentVariableIsSet(name))
            return;
        using T = std::remove_reference_t<decltype(target)>;
        bool ok = false;
        const QString text = qEnvironmentVariable(name);
        const qint64 v = text.trimmed().toLongLong(&ok);
        if (ok && v >= 0 && v <= qint64(std::numeric_limits<T>::max())) {
            target = static_cast<T>(v);
        } else if (problems) {
            problems->append(QStringLiteral("%1 debe ser un número entero de 0 a %2: \"%3\"")
                                 .arg(QLatin1String(name))
                                 .arg(qint64(std::numeric_limits<T>::max()))
                                 .arg(text));
        }
    };
    if (qEnvironmentVariableIsSet("KVELORIM_CA_BUNDLE"))
        s.caBundle = qEnvironmentVariable("KVELORIM_CA_BUNDLE");
    if (qEnvironmentVariableIsSet("KVELORIM_HTTP_USER_AGENT"))
        s.userAgent = qEnvironmentVariable("KVELORIM_HTTP_USER_AGENT");
    number("KVELORIM_HTTP_CONNECT_TIMEOUT_MS", s.connectTimeoutMs);
    number("KVELORIM_HTTP_TIMEOUT_MS", s.totalTimeoutMs);
    number("KVELORIM_HTTP_MAX_RESPONSE_BYTES", s.maxResponseBytes);
    s.proxy = qEnvironmentVariable("KVELORIM_PROXY").trimmed();
    s.noProxy = qEnvironmentVariable("KVELORIM_NO_PROXY").trimmed();
    s.proxyUser = qEnvironmentVariable("KVELORIM_PROXY_USER");
    s.proxyPassword = qEnvironmentVariable("KVELORIM_PROXY_PASSWORD");
    return s;
}

namespace {

// no_proxy as curl reads it: "*" every host; otherwise names compared whole or as the end of
// the host after a dot (a leading dot is the same), case-insensitively; a port is ignored.
bool directFor(const QString& host, const QString& list) {
    for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*")) return true;
        if (const qsizetype colon = entry.lastIndexOf(QLatin1Char(':')); colon > 0 && !entry.contains(QLatin1Char(']')))
            entry.truncate(colon);
        if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
        if (entry.startsWith(QLatin1Char('[')) && entry.endsWith(QLatin1Char(']'))) entry = entry.mid(1, entry.size() - 2);
        if (entry.isEmpty()) continue;
        if (host == entry || host.endsWith(QLatin1Char('.') + entry)) return true;
    }
    return false;
}

QString proxyAddress(const QString& text) {
    const QUrl u(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
    if (!u.isValid() || u.scheme().toLower() != QLatin1String("http") || u.host().isEmpty()) return {};
    return QStringLiteral("http://%1:%2").arg(u.host(QUrl::FullyEncoded)).arg(u.port(1080));
}

} // namespace

QString HttpSettings::proxyFor(const QString& url) const {
    if (proxy.isEmpty()) return {};
    const QUrl target(url);
    const QString host = target.host().toLower();
    QString chosen = proxy;
    QString direct = noProxy;
    if (proxy.compare(QLatin1String("environment"), Qt::CaseInsensitive) == 0) {
        const bool https = target.scheme().toLower() == QLatin1String("https");
        const auto env = [](const char* lower, const char* upper) {
            const QString v = qEnvironmentVariable(lower);
            return v.isEmpty() ? qEnvironmentVariable(upper) : v;
        };
        chosen = https ? env("https_proxy", "HTTPS_PROXY") : env("http_proxy", "HTTP_PROXY");
        if (chosen.isEmpty()) chosen = env("all_proxy", "ALL_PROXY");
        const QString fromEnv = env("no_proxy", "NO_PROXY");
        direct = direct.isEmpty() ? fromEnv : direct + QLatin1Char(',') + fromEnv;
        if (chosen.isEmpty()) return {};
    }
    if (directFor(host, direct)) return {};
    return proxyAddress(chosen);
}

QStringList HttpSettings::problems() const {
    QStringList out;
    for (const QString& file : {caBundle, systemCaBundle}) {
        if (file.isEmpty())
            continue;
        if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable()) {
            out << QStringLiteral("El archivo de certificados %1 no se puede leer").arg(file);
            continue;
        }
        TrustStore probe(X509_STORE_new());
        if (probe && X509_STORE_load_file(probe.get(), QFile::encodeName(file).constData()) != 1)
            out << QStringLiteral("El archivo de certificados %1 no contiene ningún certificado utilizable").arg(file);
        ERR_clear_error();
    }
    if (!proxy.isEmpty() && proxy.compare(QLatin1String("environment"), Qt::CaseInsensitive) != 0) {
        const QUrl u(proxy.contains(QLatin1String("://")) ? proxy : QStringLiteral("http://") + proxy);
        if (!u.userInfo().isEmpty())
            out << QStringLiteral("La dirección del proxy lleva usuario o contraseña: póngalos en KVELORIM_PROXY_USER y "
                                  "KVELORIM_PROXY_PASSWORD");
        else if (proxyAddress(proxy).isEmpty())
            out << QStringLiteral("El proxy \"%1\" no es una dirección http://servidor:puerto").arg(u.adjusted(QUrl::RemoveUserInfo).toString());
    }
    return out;
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    // Line by line in place: the headers are not copied to be searched.
    for (qsizetype at = 0; at < headers.size();) {
        qsizetype end = headers.indexOf('\n', at);
        if (end < 0) end = headers.size();
        const QByteArrayView line(headers.constData() + at, end - at);
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.sliced(colon + 1).trimmed().toByteArray();
        at = end + 1;
    }
    return {};
}

HttpClient::HttpClient(HttpSettings settings) : d(std::make_unique<Private>(std::move(settings))) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpSettings& HttpClient::settings() const { return d->settings; }
void HttpClient::setSettings(const HttpSettings& settings) {
    d->settings = settings;
    d->noteFiles();
    d->trust.reset();
    d->lastTls.clear();
}

namespace {
HttpClient::TransferRunner& transferRunner() {
    static HttpClient::TransferRunner runner;
    return runner;
}
} // namespace

void HttpClient::setTransferRunner(TransferRunner runner) { transferRunner() = std::move(runner); }

HttpResponse HttpClient::post(const HttpRequest& request) {
    if (const TransferRunner& runner = transferRunner()) {
        const TransferRunner keep = runner; // the transfer may not replace the runner under us
        return keep([&] { return postNow(request); });
    }
    return postNow(request);
}

HttpResponse HttpClient::postNow(const HttpRequest& request) {
    try {
        return d->perform(request);
    } catch (const CurlSetupError& e) {
        HttpResponse r;
        r.error = QStringLiteral("La petición a %1 no se pudo preparar: %2")
                      .arg(shownUrl(request.url), QString::fromUtf8(e.what()));
        return r;
    } catch (const std::bad_alloc&) {
        HttpResponse r;
        r.error = QStringLiteral("Memoria insuficiente al llamar a %1").arg(shownUrl(request.url));
        return r;
    }
}

HttpResponse HttpClient::Private::perform(const HttpRequest& request) {
    HttpResponse r;
    const HttpSettings& s = settings;

    SentHeaders& sent = sentHeaders;
    if (!sent.built || sent.accept != request.accept || sent.contentType != request.contentType ||
        sent.headers != request.headers) {
        sent.built = false;
        CurlHeaderList headers;
        const auto add = [&](const QByteArray& name, const QByteArray& value) {
            QByteArray line;
            const QString problem = headerLine(name, value, &line);
            if (!problem.isEmpty()) {
                r.error = problem;
                return false;
            }
            headers.append(line);
            return true;
        };
        if (!request.accept.isEmpty() && !add("Accept", request.accept))
            return r;
        if (!request.contentType.isEmpty() && !add("Content-Type", request.contentType))
            return r;
        headers.append("Expect:"); // no 100-continue round trip
        for (const auto& [name, value] : request.headers)
            if (!add(name, value))
                return r;
        sent.list.swap(headers);
        sent.accept = request.accept;
        sent.contentType = request.contentType;
        sent.headers = request.headers;
        sent.built = true;
    }
    const CurlHeaderList& headers = sent.list;

    for (const auto& [file, name] : std::as_const(caFiles))
        if (::access(name.constData(), R_OK) != 0) {
            r.error = QStringLiteral("El archivo de certificados %1 no se puede leer").arg(file);
            return r;
        }

    CallState st;
    st.handle = easy.get();
    st.maxBody = s.maxResponseBytes;
    st.legacyTls = request.minTls == TlsVersion::Tls10 || request.minTls == TlsVersion::Tls11;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Start from libcurl's defaults each call: nothing of the previous call (TLS versions, cipher
    // list, headers) survives. The cookie jar, connection caches and CA cache do survive.
    curl_easy_reset(easy.get());
    if (request.url.trimmed().startsWith(QLatin1String("https:"), Qt::CaseInsensitive)) {
        if (!trust) {
            QString problem;
            trust = loadTrust(easy.get(), s, &problem);
            if (!trust) {
                r.error = problem;
                return r;
            }
        }
        st.trust = trust.get();
    }
    const QByteArray url = request.url.toUtf8();
    const QByteArray agent = s.userAgent.toUtf8();
    KV_CURL_SET(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    KV_CURL_SET(easy, CURLOPT_URL, url.constData());
    KV_CURL_SET(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    KV_CURL_SET(easy, CURLOPT_NOSIGNAL, 1L);
    KV_CURL_SET(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    if (request.get) {
        KV_CURL_SET(easy, CURLOPT_HTTPGET, 1L);
    } else {
        KV_CURL_SET(easy, CURLOPT_POST, 1L);
        KV_CURL_SET(easy, CURLOPT_POSTFIELDS, request.body.constData());
        KV_CURL_SET(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    KV_CURL_SET(easy, CURLOPT_HTTPHEADER, headers.get());
    KV_CURL_SET(easy, CURLOPT_USERAGENT, agent.constData());
    // The proxy, when the settings name one for this address (they choose; libcurl never reads
    // the environment's variables by itself).
    st.evidence.proxy = s.proxyFor(request.url);
    const QByteArray proxy = st.evidence.proxy.toUtf8();
    const QByteArray proxyUser = s.proxyUser.toUtf8(), proxyPassword = s.proxyPassword.toUtf8();
    if (proxy.isEmpty()) {
        KV_CURL_SET(easy, CURLOPT_PROXY, "");
        KV_CURL_SET(easy, CURLOPT_NOPROXY, "*");
    } else {
        KV_CURL_SET(easy, CURLOPT_PROXY, proxy.constData());
        KV_CURL_SET(easy, CURLOPT_NOPROXY, "");
        KV_CURL_SET(easy, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
        if (!proxyUser.isEmpty()) {
            KV_CURL_SET(easy, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            KV_CURL_SET(easy, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
            KV_CURL_SET(easy, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
        }
    }
    KV_CURL_SET(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The in-memory jar, kept by the handle between calls (a reset keeps it). It is started by
    // handing libcurl a cookie line and then emptying the jar: naming a cookie file ("") would
    // add a file-list entry that the next reset drops without freeing.
    if (!cookieEngine) {
        KV_CURL_SET(easy, CURLOPT_COOKIELIST, "Set-Cookie: kv-jar=1; domain=jar.invalid; path=/");
        KV_CURL_SET(easy, CURLOPT_COOKIELIST, "ALL");
        cookieEngine = true;
    }
    // The encodings the client can undo are offered; the body arrives as sent and is decoded
    // here, where a stream cut short is noticed (libcurl takes a cut gzip body as complete).
    KV_CURL_SET(easy, CURLOPT_ACCEPT_ENCODING, offeredContentEncodings().constData());
    KV_CURL_SET(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    KV_CURL_SET(easy, CURLOPT_VERBOSE, 1L);
    KV_CURL_SET(easy, CURLOPT_DEBUGFUNCTION, onDebug);
    KV_CURL_SET(easy, CURLOPT_DEBUGDATA, &st);
    KV_CURL_SET(easy, CURLOPT_FORBID_REUSE, s.reuseConnections ? 0L : 1L); // else it closes when the call ends
    KV_CURL_SET(easy, CURLOPT_CONNECTTIMEOUT_MS, long(s.connectTimeoutMs));
    KV_CURL_SET(easy, CURLOPT_TIMEOUT_MS, long(s.totalTimeoutMs));
    if (s.maxResponseBytes > 0)
        KV_CURL_SET(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(s.maxResponseBytes));
    KV_CURL_SET(easy, CURLOPT_WRITEFUNCTION, onBody);
    KV_CURL_SET(easy, CURLOPT_WRITEDATA, &st);
    KV_CURL_SET(easy, CURLOPT_HEADERFUNCTION, onHeader);
    KV_CURL_SET(easy, CURLOPT_HEADERDATA, &st);
    KV_CURL_SET(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    KV_CURL_SET(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    KV_CURL_SET(easy, CURLOPT_SSLVERSION, curlTlsVersion(request.minTls) | CURL_SSLVERSION_MAX_TLSv1_3);
    if (st.legacyTls)
        KV_CURL_SET(easy, CURLOPT_SSL_CIPHER_LIST, "DEFAULT:@SECLEVEL=0");
    // The client's own trust store replaces libcurl's loading of the CA file (and its cache,
    // which would outlive a change of the settings).
    KV_CURL_SET(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    KV_CURL_SET(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    KV_CURL_SET(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    // No TLS session resumption: a resumed session skips the certificate check, so trust changed
    // by the settings would not apply. Every call makes its full, verified handshake.
    KV_CURL_SET(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    KV_CURL_SET(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    KV_CURL_SET(easy, CURLOPT_SSL_CTX_DATA, &st);
    if (!request.pinnedPublicKey.isEmpty())
        KV_CURL_SET(easy, CURLOPT_PINNEDPUBLICKEY, request.pinnedPublicKey.constData());

    const CURLcode rc = curl_easy_perform(easy.get());
    readEvidence(easy.get(), st.evidence, st.headerBytesOut);
    long connects = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &connects);
    const auto peer = [&] {
        return st.evidence.remoteAddress + QLatin1Char(':') + QString::number(st.evidence.remotePort);
    };
    if (!st.evidence.tlsVersion.isEmpty()) {
        lastTls.insert(peer(), st.evidence);
    } else if (const auto known = connects == 0 && st.trust ? lastTls.constFind(peer()) : lastTls.constEnd();
               known != lastTls.constEnd()) {
        // A reused connection made no handshake: its session is the one its handshake made.
        const CallEvidence& last = *known;
        for (auto [field, value] : {std::pair{&CallEvidence::tlsVersion, last.tlsVersion},
                                    {&CallEvidence::tlsCipher, last.tlsCipher},
                                    {&CallEvidence::certSha256, last.certSha256},
                                    {&CallEvidence::certSubject, last.certSubject},
                                    {&CallEvidence::certIssuer, last.certIssuer}})
            st.evidence.*field = value;
        st.evidence.certExpiry = last.certExpiry;
    }
    r.evidence = std::move(st.evidence);
    // Leave no pointer into this frame behind in the handle.
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy.get(), CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy.get(), CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));

    if (rc != CURLE_OK) {
        double seconds = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_TOTAL_TIME, &seconds);
        long tunnel = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel);
        if (!proxy.isEmpty() && tunnel != 0 && tunnel != 200)
            r.error = QStringLiteral("La llamada a %1 no se envió: el proxy %2 no abrió el túnel (respondió %3%4)")
                          .arg(shownUrl(request.url), st.evidence.proxy)
                          .arg(tunnel)
                          .arg(tunnel == 407 ? QStringLiteral(": pide usuario y contraseña del proxy") : QString());
        else if (!proxy.isEmpty() && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY))
            r.error = QStringLiteral("La llamada a %1 no se envió: no se pudo conectar con el proxy %2")
                          .arg(shownUrl(request.url), st.evidence.proxy);
        else
            r.error = failureText(rc, errorBuffer, st, s, request.url, seconds);
        return r;
    }
    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    r.transferred = true;
    r.status = int(code);
    r.statusLine = QString::fromLatin1(st.statusLine);
    r.tlsVersion = QString::fromLatin1(st.tlsVersion);
    r.headers = std::move(st.headers);
    QString codingError;
    bool expandsTooFar = false;
    std::optional<QByteArray> decoded =
        decodeContent(st.body, r.header("Content-Encoding"), s.maxResponseBytes, &codingError, &expandsTooFar);
    if (!decoded) {
        r.transferred = false;
        r.status = 0;
        if (expandsTooFar) {
            r.error = QStringLiteral("La respuesta de %1 supera el límite de tamaño de %2 bytes")
                          .arg(shownUrl(request.url))
                          .arg(s.maxResponseBytes);
            return r;
        }
        r.error = QStringLiteral("La llamada a %1 falló: el cuerpo comprimido de la respuesta no se pudo descomprimir "
                                 "(%2; %3 bytes recibidos)")
                      .arg(shownUrl(request.url), codingError)
                      .arg(st.body.size());
        return r;
    }
    r.body = std::move(*decoded);
    decodeReply(r, request.url);
    return r;
}

void HttpClient::clearCookies() {
    curl_easy_setopt(d->easy.get(), CURLOPT_COOKIELIST, "ALL");
}

QList<QByteArray> HttpClient::cookies() const {
    QList<QByteArray> out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(d->easy.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK)
        return out;
    for (curl_slist* p = list; p; p = p->next)
        out.append(QByteArray(p->data));
    curl_slist_free_all(list);
    return out;
}

QByteArray HttpClient::encodeForm(const QList<QPair<QString, QString>>& fields) {
    static const char hex[] = "0123456789ABCDEF";
    const auto encode = [](const QString& text, QByteArray& out) {
        for (const char ch : text.toUtf8()) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
                c == '-' || c == '.' || c == '_') {
                out.append(char(c));
            } else if (c == ' ') {
                out.append('+');
            } else {
                out.append('%');
                out.append(hex[c >> 4]);
                out.append(hex[c & 15]);
            }
        }
    };
    QByteArray out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out.append('&');
        encode(fields[i].first, out);
        out.append('=');
        encode(fields[i].second, out);
    }
    return out;
}

} // namespace kv
