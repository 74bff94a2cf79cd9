#pragma once
// One aiosmtpd process on loopback (tests/support/smtp/smtp_server.py; the test defines
// KV_SMTP_SERVER_SCRIPT): it accepts the login ana@empresa.test / kPassword and writes each
// message it receives as msgN.json in its folder.

#include "tests/support/http/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

namespace kv::test {

inline const QString kPassword = QStringLiteral("cl@ve-secreta");

// One aiosmtpd process; it writes each message it receives as msgN.json in its folder.
class SmtpServer {
public:
    SmtpServer(const QString& mode, const QTemporaryDir& dir) : m_out(dir.filePath(mode)) {
        QDir().mkpath(m_out);
        const auto& certs = kv::test::TestCertificates::shared();
        const QString cert = dir.filePath("server.pem"), key = dir.filePath("server.key");
        writeFile(cert, QByteArray::fromStdString(certs.serverCertPem));
        writeFile(key, QByteArray::fromStdString(certs.serverKeyPem));
        m_process.setStandardErrorFile(dir.filePath(mode + QStringLiteral(".log")));
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral(KV_SMTP_SERVER_SCRIPT), "--mode", mode, "--cert", cert, "--key", key, "--user",
                         "ana@empresa.test", "--password", kPassword, "--out", m_out});
        if (m_process.waitForReadyRead(15000)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("READY ")) m_port = line.mid(6).toInt();
        }
    }
    ~SmtpServer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    int port() const { return m_port; }
    QList<QJsonObject> messages() const {
        QList<QJsonObject> out;
        for (int i = 1;; ++i) {
            QFile f(m_out + QStringLiteral("/msg%1.json").arg(i));
            if (!f.open(QIODevice::ReadOnly)) return out;
            out << QJsonDocument::fromJson(f.readAll()).object();
        }
    }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }

private:
    QString m_out;
    QProcess m_process;
    int m_port = 0;
};

} // namespace kv::test
