// kvelorim: the command line of the application server and of the consumption engine.
// The commands live in the *Commands.cpp files beside this one; each registers itself.
#include "platform/text/CoreDumps.h"
#include "Commands.h"

#include "platform/text/ProcessLog.h"

#include <openssl/crypto.h>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // The TLS library stays as it is until the process ends: its own clean-up at exit would run
    // while the RPC runtime's threads may still be closing a channel's connection, and they would
    // then use freed state. The first initialisation decides, so it comes before anything else.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Passwords and tokens stay out of core dumps (KVELORIM_ALLOW_CORE_DUMPS=1 keeps them).
    kv::keepSecretsOutOfCoreDumps();
    kv::installProcessLog("kvelorim"); // before the application object: its own warnings too
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    args.removeFirst();
    const int rc = kvcli::run(args, out, err);
    out.flush();
    err.flush();
    // Every command has ended its sessions and written its files. The libraries' teardown at
    // exit (Qt SQL's post routines with a connection a library still holds, the RPC runtime's
    // globals) can wait on threads of theirs and, now and then, never end.
    std::fflush(nullptr);
    std::_Exit(rc);
}
