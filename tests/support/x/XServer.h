#pragma once
// An Xvfb of the test's own. It is started with -displayfd, so the X server itself picks the
// first display number free on the machine and reports it once it accepts connections: tests
// running side by side (here or in another checkout) never collide on a number. -noreset keeps
// it from resetting when its last client leaves (a reset refuses the next connection for a
// moment, and a launcher that checks the display first is such a last client).

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <csignal>
#include <poll.h>
#include <unistd.h>

namespace kv::test {

class XServer {
public:
    explicit XServer(const QString& screen = QStringLiteral("1280x1024x24")) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_process.setProgram(xvfb);
        m_process.setArguments({QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-noreset"),
                                QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-nolisten"),
                                QStringLiteral("tcp")});
        // Quiet: it tells of every display number it finds taken on its way to a free one.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.setChildProcessModifier([fd = fds[0]] { ::close(fd); });
        m_process.start();
        ::close(fds[1]);
        QByteArray number;
        // The number comes once the server listens; 30 s at most (a loaded machine).
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 30000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.isEmpty()) m_display = QLatin1Char(':') + QString::fromLatin1(number);
    }
    ~XServer() { stop(); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", or empty when Xvfb is missing or did not start.
    const QString& display() const { return m_display; }
    qint64 pid() const { return m_process.processId(); }
    // Ends the server at once, as a dropped remote session ends the display under its clients.
    void kill() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) kill();
    }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace kv::test
