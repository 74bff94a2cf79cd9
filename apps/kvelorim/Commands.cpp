#include "Commands.h"

#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"

#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace kvcli {
namespace {

QList<Command>& registry() {
    static QList<Command> list;
    return list;
}

void printUsage(QTextStream& s) {
    s << "Uso: kvelorim [--server S] COMANDO ...\n"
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

} // namespace

void registerCommand(const QStringList& path, const QString& usage, const QString& summary, Handler handler) {
    registry().append(Command{path, usage, summary, std::move(handler)});
}

const QList<Command>& commands() {
    return registry();
}

std::optional<QString> Context::takeOption(const QString& name) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) throw UsageError(QStringLiteral("Falta el valor de %1").arg(name));
            const QString v = args[i + 1];
            args.remove(i, 2);
            return v;
        }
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
    // Global options come before the command words.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printUsage(out);
            return 0;
        }
        if (a == QLatin1String("--server")) {
            if (args.isEmpty()) {
                err << "kvelorim: falta el valor de --server\n";
                return 2;
            }
            server = args.takeFirst();
        } else if (a.startsWith(QLatin1String("--server="))) {
            server = a.mid(9);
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
            err << "kvelorim: opción desconocida: " << a << "\n";
            printUsage(err);
            return 2;
        }
    }
    if (args.isEmpty() || args.first() == QLatin1String("help")) {
        printUsage(args.isEmpty() ? err : out);
        return args.isEmpty() ? 2 : 0;
    }
    if (server.trimmed().isEmpty()) server = kv::server::defaultServerText();

    const Command* best = nullptr;
    for (const Command& c : registry())
        if (c.path.size() <= args.size() && args.mid(0, c.path.size()) == c.path &&
            (!best || c.path.size() > best->path.size()))
            best = &c;
    if (!best) {
        err << "kvelorim: comando desconocido: " << args.join(QLatin1Char(' ')) << "\n";
        printUsage(err);
        return 2;
    }
    Context ctx{server, args.mid(best->path.size()), out, err, user, company};
    try {
        try {
            if (kv::server::isNetworkServerText(server)) kv::server::networkComputerName(server);
            else kv::server::parseServerLocation(server);
        } catch (const kv::Error& e) {
            throw ConfigError(e.message());
        }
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
        return 1;
    }
}

QString readHiddenLine(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios old{};
    const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    int ch;
    while ((ch = std::fgetc(stdin)) != EOF && ch != '\n')
        line.push_back(char(ch));
    if (tty) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputc('\n', stderr);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromStdString(line);
}

} // namespace kvcli
