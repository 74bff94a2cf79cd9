#include "NetServer.h"

#include "appserver/network/NetworkAppServer.h"
#include "tests/support/http/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <stdexcept>

namespace kvtest {

namespace {

QString write(QTemporaryDir& dir, const QString& name, const std::string& text) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(text.data(), qint64(text.size())) != qint64(text.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

} // namespace

QString serverBinary() { return QStringLiteral(KV_SERVER_BINARY); }

const NetCertFiles& NetCertFiles::shared() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kv-net-certs-XXXXXX"));
    static const NetCertFiles files = [] {
        const auto& c = kv::test::TestCertificates::shared();
        NetCertFiles f;
        f.ca = c.caFile;
        f.serverCert = write(dir, QStringLiteral("server.pem"), c.serverCertPem);
        f.serverKey = write(dir, QStringLiteral("server.key"), c.serverKeyPem);
        f.expiredCert = write(dir, QStringLiteral("expired.pem"), c.expiredCertPem);
        f.wrongNameCert = write(dir, QStringLiteral("wrong-name.pem"), c.wrongNameCertPem);
        f.clientCert = write(dir, QStringLiteral("client.pem"), c.clientCertPem);
        f.clientKey = write(dir, QStringLiteral("client.key"), c.clientKeyPem);
        f.otherCa = kv::test::TestCertificates::otherCaFile();
        return f;
    }();
    return files;
}

kv::net::ClientSettings testClientSettings() {
    kv::net::ClientSettings s;
    s.caFile = NetCertFiles::shared().ca;
    s.connectTimeoutMs = 5000;
    s.callTimeoutMs = 60000;
    return s;
}

ServerProcess::ServerProcess(Options o) {
    const NetCertFiles& certs = NetCertFiles::shared();
    QStringList args{QStringLiteral("--listen"), o.listen, QStringLiteral("--database"), o.database,
                     QStringLiteral("--cert"), o.cert.isEmpty() ? certs.serverCert : o.cert,
                     QStringLiteral("--key"), certs.serverKey, QStringLiteral("--workers"), QString::number(o.workers),
                     QStringLiteral("--grace-seconds"), QStringLiteral("10")};
    if (!o.clientCa.isEmpty()) args << QStringLiteral("--client-ca") << o.clientCa;
    if (o.requireClientCert) args << QStringLiteral("--require-client-cert");
    args << o.extra;
    // The log goes to a file: a pipe nobody reads would stop the server once full.
    static int counter = 0;
    m_logFile = QDir::tempPath() + QStringLiteral("/kv-server-%1-%2.log").arg(QCoreApplication::applicationPid()).arg(++counter);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_logFile, QIODevice::Truncate);
    if (!o.env.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (auto it = o.env.cbegin(); it != o.env.cend(); ++it) env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
    }
    m_process.start(serverBinary(), args);
    if (!m_process.waitForStarted(10000)) throw std::runtime_error("kvelorim-server did not start");
    static const QRegularExpression listening(QStringLiteral("atiende en [^\\s]*:(\\d+)"));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        m_process.waitForFinished(100);
        if (const auto m = listening.match(log()); m.hasMatch()) {
            m_port = m.captured(1).toInt();
            return;
        }
        if (m_process.state() == QProcess::NotRunning) break;
    }
    throw std::runtime_error("kvelorim-server did not listen:\n" + log().toStdString());
}

ServerProcess::~ServerProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        signal(SIGTERM);
        if (!m_process.waitForFinished(15000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QFile::remove(m_logFile);
}

void ServerProcess::signal(int sig) {
    if (m_process.state() == QProcess::NotRunning) return;
    const pid_t pid = pid_t(m_process.processId());
    ::kill(pid, sig);
    if (sig != SIGSTOP) return;
    // kill() returns before a thread running on another processor has stopped: wait until
    // every thread of the server shows as stopped, so nothing it does can follow this call.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000) {
        bool allStopped = true;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile stat(tasks.filePath(task) + QStringLiteral("/stat"));
            if (!stat.open(QIODevice::ReadOnly)) continue; // the thread ended
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            const char state = close >= 0 && close + 2 < line.size() ? line.at(close + 2) : '?';
            if (state != 'T' && state != 't') allStopped = false;
        }
        if (allStopped) return;
        QThread::msleep(1);
    }
}

int ServerProcess::waitForExit(int ms) {
    if (!m_process.waitForFinished(ms) && m_process.state() != QProcess::NotRunning) return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

QString ServerProcess::log() {
    QFile f(m_logFile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace kvtest
