#pragma once
// The launcher's command line, read before any application object exists, so --help and
// --version work without a display.
//
//   kvelorim-host [--server SPEC] [--user U] [--company N] --endpoint E [--mode parameters|json]
//                 [--screenshot FILE]

#include <QString>
#include <QStringList>
#include <optional>

namespace kv::host {

struct HostOptions {
    QString server;  // --server: SQLite file, sqlite:PATH or postgresql:// URI; empty: the default
    QString user;    // --user, else KVELORIM_USER (trimmed)
    QString company; // --company; empty: the user's first
    int endpoint = 0;
    bool json = false; // --mode json
    QString screenshot; // --screenshot FILE: the window as a PNG, drawn off screen, then the end
};

struct ParsedOptions {
    std::optional<HostOptions> options; // set when the launcher is to run
    int exitCode = 0;                   // otherwise: 0 after --help / --version, 2 for a usage error
    QString out;                        // text for standard output (help, version)
    QString error;                      // text for standard error (usage errors)
};

// `args` as main received them, program name first. Reads KVELORIM_USER when --user is absent.
ParsedOptions parseHostOptions(const QStringList& args);
QString hostHelpText();
QString hostVersionText();

} // namespace kv::host
