#pragma once
// A loopback SOAP server of tests/support/soap/server.js (Node and the `soap` package), started
// for one test fixture and stopped with it. It records what arrives and answers as told.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <memory>

namespace kv::test {

struct SoapRequest {
    QString path;
    QString soapAction;
    QString contentType;
    QByteArray body;
};

class SoapTestServer {
public:
    // service: "qorid", "mtom" or "httprio"; wsdl: the file it serves; path: the endpoint path.
    SoapTestServer(const QString& service, const QString& wsdl, const QString& path);
    ~SoapTestServer();

    bool started() const { return m_port > 0; }
    const QString& startError() const { return m_error; }
    int port() const { return m_port; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString url() const { return base() + m_path; }

    // How the next requests are answered (see server.js): {"mode": ..., "exitCode": ...}.
    void control(const QJsonObject& state);
    // The requests recorded since the last call.
    QList<SoapRequest> takeRequests();

    static QString supportDir();

private:
    QByteArray post(const QString& path, const QByteArray& body);
    std::unique_ptr<QProcess> m_process;
    QString m_path;
    QString m_error;
    int m_port = 0;
};

// The (namespace, local name, xsi:type, text) of every element of an envelope, in order.
struct XmlElement {
    QString ns, name, xsiType, text;
    bool nil = false;
};
QList<XmlElement> elementsOf(const QByteArray& xml);

} // namespace kv::test
