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
// `kvelorim COMMAND --help` prints the command's whole help without running it: its usage and
// summary from the Registration, and what a Help beside it adds (every option with its default,
// the environment it reads, examples). `kvelorim GROUP --help` (db, user, catalogue, ...) lists
// the group's commands; `kvelorim help --all` prints every command's help (the manual page is
// made from it), and the shell completion asks `kvelorim __complete` (one source: this registry).
//
//   static const kvcli::Help help({"user", "add"}, {
//       .description = QStringLiteral("..."),
//       .options = {{"--name NOMBRE", "el nombre (obligatorio)"}},
//       .environment = {{"KVELORIM_PASSWORD", "la contraseña; sin ella se pide en la terminal"}},
//       .examples = {"KVELORIM_PASSWORD=... kvelorim user add ANA --name 'Ana Pérez'"}});

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kvcli {

// The form of a command's data on standard output: text for people, or one JSON document
// (the shapes are described in docs/json-output.md and resources/json-schema/).
enum class OutputFormat { Text, Json };

struct Context {
    QString server;   // the server text, never empty
    bool serverGiven; // --server was on the command line
    QStringList args; // the arguments after the command words
    QTextStream& out;
    QTextStream& err;
    // Global --user and --company of the commands that log in (empty when not given).
    QString user = {};
    QString company = {};
    // --quiet (before or after the command words): no progress lines and no notes.
    bool quiet = false;

    // Where progress lines and notes ("aviso: ...") go: standard error, or nowhere with --quiet.
    // Errors always go to err; data always to out.
    QTextStream& notes();
    // Removes "--format text|json"; a usage error for any other value.
    OutputFormat takeFormat();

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

// One entry of a command's help: an option with its placeholder ("--last N") or an
// environment variable, and what it does, with its default.
struct HelpItem {
    QString name;
    QString text;
};

struct HelpText {
    QString description = {};           // what the command does, beyond the one-line summary
    QList<HelpItem> options = {};       // every option of the command, defaults included
    QList<HelpItem> environment = {};   // the variables the command reads
    QStringList examples = {};          // command lines to copy
};

// Registers the help of the command at `path` (declared beside its Registration).
struct Help {
    Help(const QStringList& path, HelpText text);
};
// The help registered for a command path; null when it has none.
const HelpText* helpFor(const QStringList& path);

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

// Writes one JSON document (compact, on one line) with its shape's "format" and "version" first
// members as given by the caller: the data of a command run with --format json.
void printJson(QTextStream& out, const QJsonObject& document);

// Integer argument within [min, max]; a usage error naming `what` otherwise.
int toInt(const QString& text, const QString& what, int min, int max);

// Runs the command line; the exit code.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace kvcli
