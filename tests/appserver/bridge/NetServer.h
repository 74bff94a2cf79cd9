#pragma once
// A kvelorim-server process on loopback for tests: certificates from a CA the test process makes,
// the server's own binary, its log kept for failure messages.

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace kv::net {
struct ClientSettings;
}

namespace kvtest {

// The test certificates as files: the CA, the server's certificate and key (localhost,
// 127.0.0.1), an expired one and one for another name (same key), a client certificate, and an
// unrelated CA.
struct NetCertFiles {
    QString ca, serverCert, serverKey, expiredCert, wrongNameCert, clientCert, clientKey, otherCa;
    static const NetCertFiles& shared();
};

// Client settings that trust the test CA, with short waits.
kv::net::ClientSettings testClientSettings();

class ServerProcess {
public:
    struct Options {
        QString database;   // postgresql:// URI
        QString listen = QStringLiteral("127.0.0.1:0");
        QString cert;       // default: the valid server certificate
        QString clientCa;   // --client-ca when set
        bool requireClientCert = false;
        int workers = 4;
        QStringList extra;  // more options
        QMap<QString, QString> env; // more environment
    };
    // Starts the server and waits until it listens; throws std::runtime_error with its log.
    explicit ServerProcess(Options o);
    ~ServerProcess(); // SIGTERM, then SIGKILL when it does not end

    int port() const { return m_port; }
    QString address() const { return QStringLiteral("localhost:%1").arg(m_port); }
    qint64 pid() const { return m_process.processId(); }
    void signal(int sig);
    // Waits for the process to end; its exit code (-1 when it did not end or crashed).
    int waitForExit(int ms = 30000);
    QString log();

private:
    QProcess m_process;
    QString m_logFile;
    int m_port = 0;
};

QString serverBinary();

} // namespace kvtest
