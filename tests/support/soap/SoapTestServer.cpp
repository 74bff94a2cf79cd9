/*
 * Starts the Node SOAP server as a child process, reads its port from the line it prints, and then
 * drives it over HTTP. A failed start does not throw: the port stays 0 and m_error holds the
 * reason, so callers check started() first. Setting the answers and fetching the recorded requests
 * both go through post() to control paths on that same server. elementsOf() stands apart and
 * flattens an XML envelope into a list that tests can compare.
 */
#include "SoapTestServer.h"

#include "platform/net/HttpClient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QXmlStreamReader>

namespace kv::test {

QString SoapTestServer::supportDir() { return QStringLiteral(KV_SOAP_SUPPORT_DIR); }

SoapTestServer::SoapTestServer(const QString& service, const QString& wsdl, const QString& path) : m_path(path) {
    // Checked before the process object exists, so after this return the destructor finds a null
    // m_process.
    if (!QFileInfo::exists(supportDir() + QStringLiteral("/node_modules/soap"))) {
        m_error = QStringLiteral("tests/support/soap/node_modules is missing: run scripts/setup");
        return;
    }
    m_process = std::make_unique<QProcess>();
    // Errors from node go straight to the test's own output, which keeps them out of the line
    // parsed below.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setWorkingDirectory(supportDir());
    // Port 0 lets the system choose a free port; the real one is read back from the output.
    m_process->start(QStringLiteral("node"), {supportDir() + QStringLiteral("/server.js"), QStringLiteral("--service"),
                                              service, QStringLiteral("--wsdl"), wsdl, QStringLiteral("--path"), path,
                                              QStringLiteral("--port"), QStringLiteral("0")});
    if (!m_process->waitForStarted(10000)) {
        m_error = QStringLiteral("node did not start: ") + m_process->errorString();
        return;
    }
    QByteArray line;
    // The line may arrive in pieces, so they are joined until a newline shows up. The loop also
    // ends when node exits or stays silent for 15 seconds.
    while (m_process->state() == QProcess::Running && !line.contains('\n'))
        if (m_process->waitForReadyRead(15000)) line += m_process->readAllStandardOutput();
        else break;
    const qsizetype colon = line.lastIndexOf(':');
    if (!line.startsWith("listening on ") || colon < 0) {
        m_error = QStringLiteral("the SOAP test server did not start: ") + QString::fromUtf8(line);
        return;
    }
    m_port = line.mid(colon + 1).trimmed().toInt();
}

SoapTestServer::~SoapTestServer() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QByteArray SoapTestServer::post(const QString& path, const QByteArray& body) {
    HttpSettings s;
    s.totalTimeoutMs = 10000;
    HttpClient client(s);
    HttpRequest req;
    req.url = base() + path;
    req.body = body;
    req.contentType = "application/json";
    return client.post(req).body;
}

void SoapTestServer::control(const QJsonObject& state) {
    post(QStringLiteral("/__control"), QJsonDocument(state).toJson(QJsonDocument::Compact));
}

QList<SoapRequest> SoapTestServer::takeRequests() {
    QList<SoapRequest> out;
    // A reply that is not a JSON array yields an empty array here, hence an empty list.
    for (const QJsonValue& v : QJsonDocument::fromJson(post(QStringLiteral("/__requests"), "{}")).array()) {
        const QJsonObject o = v.toObject();
        out << SoapRequest{o.value(QLatin1String("path")).toString(), o.value(QLatin1String("soapAction")).toString(),
                           o.value(QLatin1String("contentType")).toString(),
                           o.value(QLatin1String("body")).toString().toUtf8()};
    }
    return out;
}

QList<XmlElement> elementsOf(const QByteArray& xml) {
    static const QString xsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
    QList<XmlElement> out;
    QXmlStreamReader r(xml);
    // Positions in out of the elements still open, innermost last. Indexes stay valid while out
    // grows, where pointers might not.
    QList<qsizetype> open;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement: {
            XmlElement e{r.namespaceUri().toString(), r.name().toString(),
                         r.attributes().value(xsi, QLatin1String("type")).toString(), {}, false};
            e.nil = r.attributes().value(xsi, QLatin1String("nil")) == QLatin1String("true");
            out << e;
            open << out.size() - 1;
            break;
        }
        case QXmlStreamReader::Characters:
            // Text goes to the innermost open element: <a>x<b>y</b>z</a> gives "xz" for a and "y"
            // for b.
            if (!open.isEmpty()) out[open.last()].text += r.text();
            break;
        // The reader reports an end only for an element it has opened, so the list is never empty
        // here. Malformed XML ends the loop and returns what was read so far.
        case QXmlStreamReader::EndElement: open.removeLast(); break;
        default: break;
        }
    }
    return out;
}

} // namespace kv::test
