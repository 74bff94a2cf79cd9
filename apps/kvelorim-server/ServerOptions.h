#pragma once
// The settings of kvelorim-server: from the command line, or from an INI file (--config, section
// [server], the same names as the options); an option given on the command line wins.

#include <QString>
#include <QStringList>

namespace kv::netserver {

struct ServerOptions {
    QString listen = QStringLiteral("0.0.0.0:7650");
    QString database; // postgresql:// URI
    QString certFile, keyFile;
    QString clientCaFile;
    bool requireClientCert = false;
    int workers = 8;
    int sessionIdleMinutes = 30;
    int sessionMaxHours = 12;
    int graceSeconds = 30;
    int maxMessageBytes = 16 * 1024 * 1024;
    qint64 maxStreamBytes = 256LL * 1024 * 1024;
    int statementTimeoutSeconds = 60;
    // Client SQL: each statement's time, and its wait for a lock (0: none).
    int clientStatementTimeoutSeconds = 30;
    int clientLockTimeoutSeconds = 30;
    bool allowUnhardened = false;
    // Logins: their own workers (queue of 4 each), and the attempts of one address and the failures
    // of one user name per minute before the next are refused at once (0: no limit).
    int loginWorkers = 2;
    int loginAttemptsPerAddress = 60;
    int loginFailuresPerUser = 10; // serve client SQL on a site the hardening step has not run on
    int maxStreams = 100;
    // Calls beyond the busy workers wait in a queue of this many, each at most this long; past
    // either the call is turned away unrun (UNAVAILABLE) and the client sends it elsewhere.
    int queueSize = 256;
    int queueWaitSeconds = 30;

    QString check; // --check ADDR: ask a server's health and exit
    bool checkSite = false; // --check without an address: say whether the site's database is hardened

    // Parses the arguments (without the program name). Throws kv::Error with a text for the user.
    static ServerOptions parse(const QStringList& args);
    static QString usage();

    // The database as logs show it: never with its password.
    QString databaseForLog() const;
};

} // namespace kv::netserver
