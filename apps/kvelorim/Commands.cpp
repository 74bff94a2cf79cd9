/*
 * Holds the list of commands and runs one command line against it. Registration objects fill the
 * list during static initialisation; run then reads the global options, picks the command whose
 * words match, checks the server text and the database, and calls the handler with a Context. The
 * handler consumes its arguments through the take functions and can then call expectNoMore; a
 * UsageError, ConfigError or kv::Error that it throws becomes a message and exit code 2. The rest
 * is console help for the handlers: hidden input, escaped text and printed bodies.
 */
#include "Commands.h"
#include "DatabaseCheck.h"

#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"
#include "platform/text/SecretNames.h"
#include "platform/text/Text.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace kvcli {
namespace {

// The list is a local static so that it exists at the first call: the Registration objects of
// different source files are built in no set order, and a global list might not be ready for them.
QList<Command>& registry() {
    static QList<Command> list;
    return list;
}

void printUsage(QTextStream& s) {
    s << "Uso: kvelorim [--server S] COMANDO ...\n"
         "  --version    la versión del programa\n"
         "  -h, --help   esta ayuda; kvelorim COMANDO --help: la de un comando\n"
         "  --server S   una ruta de archivo SQLite, sqlite:RUTA, una URI postgresql://\n"
         "               o dcom://EQUIPO[:PUERTO][,EQUIPO[:PUERTO]] (el servidor de red)\n"
         "               (por omisión KVELORIM_SERVER, si no "
      << kv::server::defaultServerText()
      << ")\n"
         "  --user U     usuario de las órdenes que inician sesión (por omisión KVELORIM_USER)\n"
         "  --company N  empresa (por omisión la primera del usuario)\n\nComandos:\n";
    QList<Command> sorted = registry();
    std::sort(sorted.begin(), sorted.end(),
              [](const Command& a, const Command& b) { return a.path < b.path; });
    for (const Command& c : sorted)
        s << "  kvelorim " << c.usage << "\n      " << c.summary << "\n";
    s.flush();
}

const char* const kHelpHint = "Use \"kvelorim --help\" para ver los comandos.\n";

void printCommandHelp(QTextStream& s, const Command& c) {
    s << "Uso: kvelorim " << c.usage << "\n  " << c.summary << "\n";
    s.flush();
}

} // namespace

void registerCommand(const QStringList& path, const QString& usage, const QString& summary, Handler handler) {
    registry().append(Command{path, usage, summary, std::move(handler)});
}

const QList<Command>& commands() {
    return registry();
}

// Takes the first match and leaves a repeated option in args, where expectNoMore reports it. The
// word after the name is taken as the value whatever it looks like, so "--output
// --include-secrets" gives the value "--include-secrets".
std::optional<QString> Context::takeOption(const QString& name) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) throw UsageError(QStringLiteral("Falta el valor de %1").arg(name));
            const QString v = args[i + 1];
            args.remove(i, 2);
            return v;
        }
        // The "=" is part of the prefix, so "--outputs=x" does not match "--output". The value
        // runs to the end of the word, and "--output=" gives an empty string, not nullopt.
        if (args[i].startsWith(name + QLatin1Char('='))) {
            const QString v = args[i].mid(name.size() + 1);
            args.remove(i);
            return v;
        }
    }
    return std::nullopt;
}

bool Context::takeFlag(const QString& name) {
    return args.removeAll(name) > 0;
}

// Call this after the options are taken: it returns the first word without a leading "--", and the
// value of an option still in args would qualify. With "--group A f.json" left, it returns A.
QString Context::takeArgument(const QString& what) {
    for (qsizetype i = 0; i < args.size(); ++i)
        if (!args[i].startsWith(QLatin1String("--"))) return args.takeAt(i);
    throw UsageError(QStringLiteral("Falta %1").arg(what));
}

void Context::expectNoMore() {
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("Argumentos no reconocidos: %1").arg(args.join(QLatin1Char(' '))));
}

int toInt(const QString& text, const QString& what, int min, int max) {
    bool ok = false;
    // toInt gives 0 when the text is no number or overflows an int, so ok has to be tested as well
    // as the range; otherwise "abc" would pass for a range that includes 0.
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < min || n > max)
        throw UsageError(QStringLiteral("%1 debe ser un número entre %2 y %3: \"%4\"")
                             .arg(what)
                             .arg(min)
                             .arg(max)
                             .arg(text));
    return n;
}

int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    QString server, user, company;
    bool serverGiven = false;
    // Global options come before the command words.
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printUsage(out);
            return 0;
        }
        if (a == QLatin1String("--version")) {
            out << "kvelorim " << KVELORIM_VERSION << "\n";
            return 0;
        }
        if (a == QLatin1String("--server")) {
            if (args.isEmpty()) {
                err << "kvelorim: falta el valor de --server\n";
                return 2;
            }
            server = args.takeFirst();
            serverGiven = true;
        } else if (a.startsWith(QLatin1String("--server="))) {
            server = a.mid(9);
            serverGiven = true;
        } else if (a == QLatin1String("--user") || a == QLatin1String("--company")) {
            if (args.isEmpty()) {
                err << "kvelorim: falta el valor de " << a << "\n";
                return 2;
            }
            (a == QLatin1String("--user") ? user : company) = args.takeFirst();
        } else if (a.startsWith(QLatin1String("--user=")) || a.startsWith(QLatin1String("--company="))) {
            const qsizetype eq = a.indexOf(QLatin1Char('='));
            (a.startsWith(QLatin1String("--user=")) ? user : company) = a.mid(eq + 1);
        } else {
            err << "kvelorim: opción desconocida: " << shownText(a) << "\n" << kHelpHint;
            return 2;
        }
    }
    if (args.isEmpty() || args.first() == QLatin1String("help")) {
        printUsage(args.isEmpty() ? err : out);
        return args.isEmpty() ? 2 : 0;
    }
    // An empty --server is refused instead of falling back to the default, or a script whose
    // variable is unset would work on the default database.
    if (serverGiven && server.trimmed().isEmpty()) {
        err << "kvelorim: --server está vacío: dé una ruta de archivo SQLite o una URI postgresql://\n";
        return 2;
    }
    if (server.trimmed().isEmpty()) server = kv::server::defaultServerText();

    // The longest path that matches wins: "catalogue import f.json" picks {"catalogue", "import"}
    // even if {"catalogue"} is registered too. Equal paths keep the one registered first. best
    // points into the registry, so registering a command while one runs could leave it dangling.
    const Command* best = nullptr;
    for (const Command& c : registry())
        if (c.path.size() <= args.size() && args.mid(0, c.path.size()) == c.path &&
            (!best || c.path.size() > best->path.size()))
            best = &c;
    if (!best) {
        err << "kvelorim: comando desconocido: " << shownText(args.first()) << "\n" << kHelpHint;
        return 2;
    }
    Context ctx{server, serverGiven, args.mid(best->path.size()), out, err, user, company};
    // Looked for before the server text is parsed, so a command's help works with no usable
    // database.
    if (ctx.args.contains(QLatin1String("--help")) || ctx.args.contains(QLatin1String("-h"))) {
        printCommandHelp(out, *best);
        return 0;
    }
    try {
        try {
            if (kv::server::isNetworkServerText(server)) kv::server::networkComputerName(server);
            else kv::server::parseServerLocation(server);
        } catch (const kv::Error& e) {
            throw ConfigError(e.message());
        }
        // db init and demo create their database; every other command needs a KVelorim one.
        const QString first = best->path.value(0);
        checkDatabase(server, best->path == QStringList{QStringLiteral("db"), QStringLiteral("init")}
                                  ? DatabaseUse::Init
                                  : first == QLatin1String("demo") ? DatabaseUse::Demo : DatabaseUse::Existing);
        const int rc = best->handler(ctx);
        out.flush();
        return rc;
    } catch (const UsageError& e) {
        err << "kvelorim: " << e.message() << "\nUso: kvelorim " << best->usage << "\n";
        return 2;
    } catch (const ConfigError& e) {
        err << "kvelorim: " << e.message() << "\n";
        return 2;
    } catch (const kv::Error& e) {
        err << "kvelorim: " << e.message() << "\n";
        return 2;
    }
}

namespace {

// The terminal to ask: standard input when it is one, else the process's controlling terminal.
int terminalFd(bool* opened) {
    *opened = false;
    if (isatty(STDIN_FILENO)) return STDIN_FILENO;
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd >= 0) *opened = true;
    return fd;
}

} // namespace

bool terminalAvailable() {
    bool opened = false;
    const int fd = terminalFd(&opened);
    if (opened) ::close(fd);
    return fd >= 0;
}

QString readHiddenLine(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    bool opened = false;
    const int fd = terminalFd(&opened);
    termios old{};
    const bool tty = fd >= 0 && tcgetattr(fd, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also drops what was typed before the prompt, so it does not end up in the
        // password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line;
    char ch = 0;
    // One byte at a time, so that nothing after the line break is taken from the input. End of
    // input or a read error ends the line too.
    while (fd >= 0 && ::read(fd, &ch, 1) == 1 && ch != '\n')
        line.push_back(ch);
    if (tty) tcsetattr(fd, TCSAFLUSH, &old);
    if (opened) ::close(fd);
    // The Enter key was not echoed, so the cursor is still on the prompt's line.
    std::fputc('\n', stderr);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

QString shownText(const QString& text, bool keepLines) {
    return kv::escapedControls(text, keepLines);
}

bool isSecretName(const QString& name) {
    return kv::isSecretName(name);
}

void printBody(QTextStream& out, const QString& text) {
    out << text;
    // isatty looks at the process's standard output, not at out, so out is expected to write
    // there.
    if (!text.endsWith(QLatin1Char('\n')) && isatty(STDOUT_FILENO)) out << '\n';
    out.flush();
}

} // namespace kvcli
