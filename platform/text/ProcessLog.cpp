/*
 * Sends the program's own lines to standard error and library messages to an optional debug file.
 * Once the handler is installed, Qt's messages pass through onQtMessage into libraryMessage, and a
 * fatal one also gets a line from logLine before the process aborts.
 */
#include "platform/text/ProcessLog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kv {

namespace {

// Holds the caller's pointer, not a copy, so the string given to installProcessLog must outlive
// every later log call.
const char* g_program = "kvelorim";

std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    libraryMessage("qt", message);
    if (type == QtFatalMsg) {
        logLine(QStringLiteral("error interno de la biblioteca Qt; el programa termina (detalle en "
                               "KVELORIM_DEBUG_LOG)"));
        std::abort();
    }
}

} // namespace

const char* programName() { return g_program; }

void installProcessLog(const char* program) {
    g_program = program;
    qInstallMessageHandler(onQtMessage);
}

void logLine(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fprintf(stderr, "%s: %s\n", g_program, b.constData());
    std::fflush(stderr);
}

void libraryMessage(const char* library, const QString& text) {
    // Read once, on the first call; changing the variable afterwards has no effect in this
    // process.
    static const QByteArray path = qgetenv("KVELORIM_DEBUG_LOG");
    if (path.isEmpty()) return;
    const std::lock_guard lock(fileMutex());
    if (std::FILE* f = std::fopen(path.constData(), "a")) {
        // The message goes in with the last arg call, together with the library name, so a "%1"
        // inside it is not taken for a placeholder.
        const QByteArray line = QStringLiteral("%1 %2[%3] %4: %5\n")
                                    .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                         QLatin1String(g_program))
                                    .arg(qint64(QCoreApplication::applicationPid()))
                                    .arg(QLatin1String(library), text)
                                    .toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), f);
        std::fclose(f);
    }
}

} // namespace kv
