#pragma once
// The launcher's command line, read before any application object exists, so --help and
// --version work without a display.
//
//   kvelorim-host [--server SPEC] [--user U] [--company N] [--type C|D|A] [--filter F]
//                 [--module PATH] [--w-forms] [--screenshot FILE]

#include <QString>
#include <QStringList>
#include <optional>

namespace kv::host {

struct HostOptions {
    QString server;      // --server: SQLite file, sqlite:PATH or postgresql:// URI; empty: the default
    QString user;        // --user, else KVELORIM_USER (trimmed)
    QString company;     // --company; "0": the user's first
    QString type;        // --type: the user-type letter (default "C")
    QString filter;      // --filter: the host filter of the main selection
    QString modulePath;  // --module; empty: libKVelorim.so beside the program
    bool wideForms = false; // --w-forms: the W start and size entry points
    QString screenshot;     // --screenshot FILE: a PNG of the frame once painted, then close
    // The protocol the module is started with: "PG" for a postgresql:// text, else "SQLITE".
    QString protocol() const;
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
// The ninth start parameter: "version;date" of this build.
QString hostVersionDate();

} // namespace kv::host
