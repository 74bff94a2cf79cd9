// kvelorim: the command line of the application server and of the consumption engine.
// The commands live in the *Commands.cpp files beside this one; each registers itself.
#include "Commands.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    args.removeFirst();
    const int rc = kvcli::run(args, out, err);
    out.flush();
    err.flush();
    return rc;
}
