#pragma once
// The command registry of the `kvelorim` command line. Each file of commands registers its
// handlers with a static Registration:
//
//   static const kvcli::Registration reg({"user", "add"}, "user add CODIGO --name NOMBRE",
//                                        "adds a user", [](kvcli::Context& c) { ... return 0; });
//
// A handler gets the server text (--server, else KVELORIM_SERVER, else the per-user file)
// and the arguments after its command words, and returns the exit code. One rule for every
// command: 0 success, 1 a call was sent and its result is -1, 2 anything else that stops a
// command (usage, configuration, validation, login, a database it must not touch: UsageError,
// ConfigError, any kv::Error).
//
// `kvelorim COMMAND --help` prints the command's usage without running it.

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kvcli {

struct Context {
    QString server;   // the server text, never empty
    bool serverGiven; // --server was on the command line
    QStringList args; // the arguments after the command words
    QTextStream& out;
    QTextStream& err;
    // Global --user and --company of the commands that log in (empty when not given).
    QString user = {};
    QString company = {};

    // Removes "--name VALUE" or "--name=VALUE" from args; empty when absent. A missing
    // value is a usage error.
    std::optional<QString> takeOption(const QString& name);
    // Removes "--name"; true when it was there.
    bool takeFlag(const QString& name);
    // The next positional argument, removed; a usage error naming `what` when missing.
    QString takeArgument(const QString& what);
    // A usage error when arguments are left.
    void expectNoMore();
};

// Reads one line from the terminal with its echo off, after writing `prompt` to standard
// error: standard input when it is a terminal, else /dev/tty (so a body can come through a pipe
// while the password is typed). Used for passwords, which are never arguments.
QString readHiddenLine(const char* prompt);
// Whether a terminal can be asked (standard input or /dev/tty).
bool terminalAvailable();

// Text for the console: control characters and bidirectional overrides escaped
// (kv::escapedControls); with keepLines, line breaks and tabs stay as they are.
QString shownText(const QString& text, bool keepLines = false);
// A header or item name whose value is never shown: names containing key, secret, token,
// password, passwd, pwd, authorization or contraseña (any case), and the names or parts of names
// listed in KVELORIM_MASK_NAMES (separated by commas).
bool isSecretName(const QString& name);
// Writes a response body to standard output as it is; on a terminal a missing final line break
// is added (piped output stays byte-exact).
void printBody(QTextStream& out, const QString& text);

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A configuration error (exit code 2 without the usage line): a server text that cannot be
// read, a database that cannot be opened, a missing password source.
class ConfigError : public std::runtime_error {
public:
    explicit ConfigError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

using Handler = std::function<int(Context&)>;

struct Command {
    QStringList path; // command words, e.g. {"user", "add"}
    QString usage;
    QString summary;
    Handler handler;
};

void registerCommand(const QStringList& path, const QString& usage, const QString& summary, Handler handler);
const QList<Command>& commands();

struct Registration {
    Registration(const QStringList& path, const QString& usage, const QString& summary, Handler handler) {
        registerCommand(path, usage, summary, std::move(handler));
    }
};

// Integer argument within [min, max]; a usage error naming `what` otherwise.
int toInt(const QString& text, const QString& what, int min, int max);

// Runs the command line; the exit code.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace kvcli
