// kvelorim-host: loads libKVelorim.so as the suite's host loads it, starts it with the
// session values and embeds the catalogue window it returns in its own frame. Options:
// HostOptions.h. It links Qt only: everything else is the module's.
//
// The command line is read before any window system is touched (--help and --version work
// anywhere); without a display the launcher says so and exits 2. A start that fails writes
// the module's message (MdlLastError) on standard error and exits 2. A lost display (the X
// server gone) closes the windows by their close rules, ends the session and exits 3.

#include "platform/text/CoreDumps.h"
#include "apps/kvelorim-host/HostDisplay.h"
#include "apps/kvelorim-host/HostOptions.h"
#include "apps/kvelorim-host/HostTermination.h"
#include "apps/kvelorim-host/HostTranslations.h"
#include "apps/kvelorim-host/ModuleHost.h"

#include <openssl/crypto.h>
#include <QApplication>
#include "platform/text/ProcessLog.h"
#include <cstdlib>
#include <QFileInfo>
#include <cstdio>

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "kvelorim-host: %s\n", message.toLocal8Bit().constData());
    return 2;
}

// The module beside the program (a build folder), else in the installed tree's lib/kvelorim/.
QString defaultModulePath() {
    const QString dir = QCoreApplication::applicationDirPath();
    const QString beside = dir + QStringLiteral("/libKVelorim.so");
    const QString installed = dir + QStringLiteral("/../lib/kvelorim/libKVelorim.so");
    return QFileInfo::exists(beside) || !QFileInfo::exists(installed) ? beside : QFileInfo(installed).canonicalFilePath();
}

} // namespace

int main(int argc, char** argv) {
    // The TLS library stays as it is until the process ends: its own clean-up at exit would run
    // while the RPC runtime's threads may still be closing a channel's connection, and they would
    // then use freed state. The first initialisation decides, so it comes before anything else.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Passwords and tokens stay out of core dumps (KVELORIM_ALLOW_CORE_DUMPS=1 keeps them).
    kv::keepSecretsOutOfCoreDumps();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const kv::host::ParsedOptions parsed = kv::host::parseHostOptions(args);
    if (!parsed.out.isEmpty()) std::fputs(parsed.out.toLocal8Bit().constData(), stdout);
    if (!parsed.error.isEmpty()) std::fputs(parsed.error.toLocal8Bit().constData(), stderr);
    if (!parsed.options) return parsed.exitCode;
    const kv::host::HostOptions& options = *parsed.options;
    if (const std::optional<QString> problem = kv::host::displayProblem()) {
        // A screenshot needs no screen: drawn off screen, never shown.
        if (options.screenshot.isEmpty()) return fail(*problem);
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    kv::installProcessLog("kvelorim-host"); // before the application object: its own warnings too
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvelorim-host"));
    QApplication::setQuitOnLastWindowClosed(true);
    kv::host::installQtTranslations(app);
    kv::host::installTermination();

    // The module is never unloaded from the process (no dlclose while Qt runs).
    static kv::host::ModuleFile module;
    kv::host::installDisplayLoss([] { module.unload(); });
    const QString path = options.modulePath.isEmpty() ? defaultModulePath() : options.modulePath;
    QString error;
    // From here every way out leaves with _Exit after flushing: the libraries' teardown at exit
    // (Qt SQL's post routines with a connection still registered, the module's statics) can now
    // and then never end, after a failed start too.
    const auto leave = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    if (!module.open(path, &error)) leave(fail(error));
    const quintptr handle = kv::host::startModule(module, options, &error);
    if (!handle) leave(fail(error));

    int result = 0;
    {
        kv::host::HostFrame frame(module, options.wideForms);
        if (!frame.embed(handle, &error)) {
            module.unload();
            leave(fail(error));
        }
        frame.setOwnLoopLevel(1); // app.exec()
        if (!options.screenshot.isEmpty()) frame.screenshotOnPaint(options.screenshot);
        frame.show();
        kv::host::windowsShown();
        result = app.exec();
        if (!frame.screenshotError().isEmpty()) result = fail(frame.screenshotError());
    }
    module.unload(); // the module has ended its session
    leave(result);
}
