/*
 * Runs a small HTTP server on the loopback address that answers with a description of each
 * request, hands out a token, fails on purpose or asks for authorization. The constructor
 * registers the routes; then either bind and run serve on the caller's thread, or start does both
 * with a thread of its own, and stop ends it. Handlers run on the server's worker threads and
 * share the options and two atomic counters.
 */
#include "apps/sample-api/SampleApi.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <chrono>

namespace kv {

namespace {

// The length is passed along, so a body with a zero byte in it is not cut short.
QString text(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

void reply(httplib::Response& res, int status, const QJsonObject& body) {
    res.status = status;
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    res.set_content(json.constData(), size_t(json.size()), "application/json; charset=utf-8");
}

// Decodes a form body into pairs, keeping their order and repeated names. The body a=1%2B1&b=x+y&c
// gives a = "1+1", b = "x y" and c with an empty value.
QList<QPair<QString, QString>> parseForm(const std::string& body) {
    QList<QPair<QString, QString>> fields;
    for (QByteArray part : QByteArray::fromStdString(body).split('&')) {
        if (part.isEmpty())
            continue;
        // This must come before the percent-decoding: afterwards a plus that was sent as %2B would
        // become a space as well.
        part.replace('+', ' ');
        // Only the first equals sign separates, so k=a=b has the value "a=b".
        const qsizetype eq = part.indexOf('=');
        const QByteArray name = eq < 0 ? part : part.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return fields;
}

// Looks for the type within the header, because a parameter such as a charset may follow it.
bool isForm(const httplib::Request& req) {
    return req.get_header_value("Content-Type").find("application/x-www-form-urlencoded") != std::string::npos;
}

// The body as JSON: the parsed document, or the form fields, with what could not be read.
void describeBody(const httplib::Request& req, QJsonObject& out) {
    out.insert(QStringLiteral("body"), text(req.body));
    if (isForm(req)) {
        // The list keeps what the object cannot: a=1&a=2 gives two entries in "fields", while
        // "form" holds only the last, "2".
        QJsonArray fields;
        QJsonObject form;
        for (const auto& [name, value] : parseForm(req.body)) {
            fields.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), value}});
            form.insert(name, value);
        }
        out.insert(QStringLiteral("fields"), fields);
        out.insert(QStringLiteral("form"), form);
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    // A body that is not JSON, an empty one included, is reported in the answer and does not fail
    // the request.
    if (error.error != QJsonParseError::NoError) {
        out.insert(QStringLiteral("json"), QJsonValue::Null);
        out.insert(QStringLiteral("jsonError"),
                   QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset));
    } else {
        out.insert(QStringLiteral("json"), doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
    }
}

// What the request carried. Authorization and Cookie are reported as present, never echoed: the
// answer is stored in the caller's transaction log.
QJsonObject describe(const httplib::Request& req) {
    QJsonObject headers;
    for (const auto& [name, value] : req.headers) {
        // The HTTP library adds these entries to the headers itself; the client did not send them.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        const QString n = text(name);
        // Header names are case-insensitive, so "authorization" must be caught too.
        const bool secret = n.compare(QStringLiteral("Authorization"), Qt::CaseInsensitive) == 0 ||
                            n.compare(QStringLiteral("Cookie"), Qt::CaseInsensitive) == 0;
        headers.insert(n, secret ? QStringLiteral("(present)") : text(value));
    }
    QJsonObject auth{{QStringLiteral("present"), req.has_header("Authorization")}};
    if (req.has_header("Authorization")) {
        const QString value = text(req.get_header_value("Authorization"));
        const qsizetype space = value.indexOf(u' ');
        // Only the word before the first space is shown, "Bearer" for "Bearer abc". A value
        // without a space may be a bare token, so its scheme is left empty instead of repeating
        // it.
        auth.insert(QStringLiteral("scheme"), space > 0 ? value.left(space) : QString());
    }
    QJsonObject out{{QStringLiteral("method"), text(req.method)},
                    {QStringLiteral("path"), text(req.path)},
                    {QStringLiteral("contentType"), text(req.get_header_value("Content-Type"))},
                    {QStringLiteral("accept"), text(req.get_header_value("Accept"))},
                    {QStringLiteral("headers"), headers},
                    {QStringLiteral("authorization"), auth}};
    describeBody(req, out);
    return out;
}

} // namespace

// The handlers registered by routes capture this, so the object must stay where it is while the
// server runs.
SampleApi::SampleApi(SampleApiOptions options)
    : m_options(std::move(options)), m_server(std::make_unique<httplib::Server>()) {
    // Replies go out in several writes: without this a keep-alive request waits for the
    // client's delayed acknowledgement (tens of milliseconds each).
    m_server->set_tcp_nodelay(true);
    routes();
}

// The thread has to be joined before its member is destroyed, since destroying a joinable
// std::thread ends the process.
SampleApi::~SampleApi() { stop(); }

// Returns the port in use, or a negative number on failure. Port 0 lets the system pick a free
// one, so callers must use the returned number and not the option.
int SampleApi::bind() {
    if (m_options.port == 0)
        return m_server->bind_to_any_port("127.0.0.1");
    return m_server->bind_to_port("127.0.0.1", m_options.port) ? m_options.port : -1;
}

// Blocks until the server stops, and needs a successful bind first.
void SampleApi::run() { m_server->listen_after_bind(); }

// Binds on the caller's thread, so a port already taken is known at once and no thread is started.
// It then waits up to about five seconds for the server to be running.
int SampleApi::start() {
    const int port = bind();
    if (port <= 0)
        return -1;
    m_thread = std::thread([this] { run(); });
    // stop() only reaches a server that runs already.
    for (int i = 0; i < 5000 && !m_server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

// Can be called again: a joined thread is no longer joinable. It must not be called from a handler
// or from one of the option callbacks, because the join would wait for the very request that is
// making the call.
void SampleApi::stop() {
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void SampleApi::routes() {
    // Runs once a request has been answered, on a worker thread, so the received and log callbacks
    // must cope with calls from several threads. Only the presence of an Authorization header is
    // logged.
    m_server->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (m_options.received) m_options.received(text(req.path), QByteArray::fromStdString(req.body));
        if (m_options.log)
            m_options.log(QStringLiteral("%1 %2 -> %3 (authorization %4)")
                              .arg(text(req.method), text(req.path))
                              .arg(res.status)
                              .arg(req.has_header("Authorization") ? QStringLiteral("present")
                                                                   : QStringLiteral("absent")));
    });

    m_server->Get("/health", [](const httplib::Request&, httplib::Response& res) {
        reply(res, 200, {{QStringLiteral("status"), QStringLiteral("ok")}});
    });

    // A token endpoint whose token sits in a nested member: "data.access_token" is the bare token,
    // "data.authorization" the complete header value with its scheme word.
    m_server->Post("/auth/token", [this](const httplib::Request&, httplib::Response& res) {
        // The token is the one /employees compares with, so either form given here is accepted
        // there.
        const QJsonObject data{{QStringLiteral("access_token"), m_options.token},
                               {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                               {QStringLiteral("authorization"), QStringLiteral("Bearer ") + m_options.token},
                               {QStringLiteral("expires_in"), 3600}};
        reply(res, 200, {{QStringLiteral("data"), data}});
    });

    const auto echo = [](const httplib::Request& req, httplib::Response& res) { reply(res, 200, describe(req)); };
    m_server->Post("/echo/json", echo);
    m_server->Post("/echo/form", echo);

    // Fails every other call (the first, third, ...) with 503: shows the second attempt.
    m_server->Post("/flaky", [this](const httplib::Request& req, httplib::Response& res) {
        // fetch_add returns the count before the call, so 0 fails, 1 succeeds and 2 fails again.
        // The count is shared by all clients: with calls in parallel, one client may get 503 twice
        // in a row.
        if (m_flakyCalls.fetch_add(1) % 2 == 0) {
            reply(res, 503, {{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), 503},
                                                                 {QStringLiteral("message"),
                                                                  QStringLiteral("Try again")}}}});
            return;
        }
        reply(res, 200, describe(req));
    });

    // Wants "Authorization: Bearer <token>" (or the bare token, as a stored token may carry it).
    m_server->Post("/employees", [this](const httplib::Request& req, httplib::Response& res) {
        const QString auth = text(req.get_header_value("Authorization")).trimmed();
        if (auth != QStringLiteral("Bearer ") + m_options.token && auth != m_options.token) {
            reply(res, 401, {{QStringLiteral("error"),
                              QJsonObject{{QStringLiteral("code"), 401},
                                          {QStringLiteral("message"),
                                           QStringLiteral("Missing or invalid Authorization")}}}});
            return;
        }
        // Reached only with the right token, so refused requests use up no employee number.
        QJsonObject received = describe(req);
        QJsonObject data{{QStringLiteral("id"), m_nextEmployee.fetch_add(1)}};
        // "form" exists only for form bodies; any other body is returned as its parsed JSON, which
        // is null when it could not be read.
        data.insert(QStringLiteral("employee"),
                    received.contains(QStringLiteral("form")) ? received.value(QStringLiteral("form"))
                                                              : received.value(QStringLiteral("json")));
        reply(res, 201, {{QStringLiteral("message"), QStringLiteral("Employee created")},
                         {QStringLiteral("data"), data}});
    });
}

} // namespace kv
