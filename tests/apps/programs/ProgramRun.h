/*
 * Starts a program, waits for it to end and hands back its exit code and both outputs as text.
 * kvelorim() is runProgram() with the path of the main program filled in.
 */
#pragma once
// Runs one of the programs as a process, without a terminal and with a known environment.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <unistd.h>

namespace kv::test {

struct ProgramRun {
    // Is -1 when the process crashed or was killed, so it equals neither 0 nor 2.
    int code = -1;
    QString out;
    QString err;
};

inline ProgramRun runProgram(const QString& program, const QStringList& args, const QStringList& env = {},
                             const QByteArray& input = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Removed before the caller's entries go in, so a tester's own settings cannot change a
    // result.
    for (const char* name : {"KVELORIM_PASSWORD", "KVELORIM_SERVER", "KVELORIM_USER"})
        e.remove(QLatin1String(name));
    e.insert(QStringLiteral("KVELORIM_PBKDF2_ITERATIONS"), QStringLiteral("1000"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Splits at the first "=" only: "A=b=c" sets A to "b=c". These come last and so override the
    // values above.
    for (const QString& kv : env)
        e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    if (input.isEmpty()) p.setStandardInputFile(QProcess::nullDevice());
    // No controlling terminal: a password prompt must not wait on the tester's terminal.
    p.setChildProcessModifier([] { ::setsid(); });
    p.start(program, args);
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    // A program that hangs is killed after a minute; the second wait collects it.
    if (!p.waitForFinished(60000)) p.kill();
    p.waitForFinished(5000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

inline ProgramRun kvelorim(const QStringList& args, const QStringList& env = {},
                           const QByteArray& input = {}) {
    return runProgram(QStringLiteral(KVELORIM_EXE), args, env, input);
}

} // namespace kv::test
