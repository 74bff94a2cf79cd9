/*
 * Turns one command line into one handler call and one exit code. Commands and their help texts
 * collect in two static registries while the program starts; run then takes the global options,
 * picks the command with the longest matching path, checks the database and calls the handler. The
 * handler consumes the words of its Context piece by piece and ends with expectNoMore, so that
 * nothing typed goes unnoticed. Errors thrown on the way become a message and exit code 2. The
 * same usage and help texts feed both the printed help and the shell completion. Password prompts
 * use the terminal directly, even when standard input is redirected.
 */
#include "Commands.h"
#include "DatabaseCheck.h"

#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"
#include "platform/text/SecretNames.h"
#include "platform/text/Text.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace kvcli {
namespace {

// The list lives inside the function so that it is built at first use. Static objects in several
// source files add to it, and C++ does not fix the order in which those files are initialised.
QList<Command>& registry() {
    static QList<Command> list;
    return list;
}

// Kept in a function for the same reason as registry. The key is the command path joined by
// pathKey, such as "db init".
QHash<QString, HelpText>& helpRegistry() {
    static QHash<QString, HelpText> help;
    return help;
}

QString pathKey(const QStringList& path) { return path.join(QLatin1Char(' ')); }

// Sorts a copy, by path word by word, so "catalogue" comes before "catalogue export". The registry
// keeps its own order, and pointers into it, as run and complete hold them, stay valid.
QList<Command> sortedCommands() {
    QList<Command> sorted = registry();
    std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return a.path < b.path; });
    return sorted;
}

const char* const kGlobalOptions =
    "  --server S     la base de datos o el servidor: una ruta de archivo SQLite, sqlite:RUTA, una\n"
    "                 URI postgresql://USUARIO@EQUIPO/BASE[?schema=ESQUEMA] o\n"
    "                 dcom://EQUIPO[:PUERTO][,EQUIPO[:PUERTO]] (el servidor de red). Por omisión\n"
    "                 KVELORIM_SERVER; si no, $XDG_DATA_HOME/kvelorim/kvelorim.db\n"
    "                 (~/.local/share/kvelorim/kvelorim.db)\n"
    "  --user U       el usuario de las órdenes que inician sesión (por omisión KVELORIM_USER)\n"
    "  --company N    la empresa (por omisión la primera del usuario)\n"
    "  -q, --quiet    sin líneas de progreso ni avisos (los errores se escriben igual)\n"
    "  -h, --help     esta ayuda; kvelorim COMANDO --help: la de un comando\n"
    "  --version      la versión del programa\n";

const char* const kEnvironment =
    "  KVELORIM_SERVER     la base de datos o el servidor cuando no se da --server\n"
    "  KVELORIM_USER       el usuario cuando no se da --user\n"
    "  KVELORIM_PASSWORD   la contraseña del usuario (si no está, se pide en la terminal; nunca\n"
    "                      es un argumento)\n";

// Whether the command's usage names the login options (its handler logs in).
bool logsIn(const Command& c) { return c.usage.contains(QLatin1String("--user U")); }

// `text` in lines of at most `width` characters, each after `indent` spaces but the first.
QString wrapped(const QString& text, int indent, int width = 96) {
    // The width includes the indent. With indent 26 and width 96, a line of 40 characters still
    // takes a word of 29 (26 + 40 + 1 + 29 = 96), but one of 30 starts a new line. A word longer
    // than the room left stands on a line of its own, uncut.
    QString out, line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > width) {
            out += line + QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return out + line;
}

void printItems(QTextStream& s, const QList<HelpItem>& items) {
    for (const HelpItem& i : items) {
        const QString name = QStringLiteral("  ") + i.name;
        // The text begins at column 26. A name that fills the column would touch it, so such a
        // name gets its own line and the text starts below, at the same indent.
        if (name.size() < 26) s << name.leftJustified(26) << wrapped(i.text, 26) << "\n";
        else s << name << "\n" << QString(26, QLatin1Char(' ')) << wrapped(i.text, 26) << "\n";
    }
}

// The commands below a group word ("db", "user", ...), or below a command that is also a
// group ("catalogue": catalogue export, catalogue import).
QList<Command> groupMembers(const QStringList& prefix) {
    // The path must be longer than the prefix, so a command that is itself a group, like
    // "catalogue", is not listed among its own members. For {"db"} the result holds commands such
    // as db init and db upgrade.
    QList<Command> out;
    for (const Command& c : sortedCommands())
        if (c.path.size() > prefix.size() && c.path.mid(0, prefix.size()) == prefix) out << c;
    return out;
}

void printUsage(QTextStream& s) {
    s << "Uso: kvelorim [OPCIONES GLOBALES] COMANDO [ARGUMENTOS]\n"
         "La línea de órdenes de KVelorim: prepara la base de datos de un sitio (empresas,\n"
         "usuarios, catálogo de endpoints), consume endpoints sin ventanas y lee el registro de\n"
         "transacciones.\n\n"
         "Opciones globales (antes del comando):\n"
      << kGlobalOptions << "\nComandos:\n";
    for (const Command& c : sortedCommands())
        s << "  kvelorim " << c.usage << "\n      " << c.summary << "\n";
    s << "\nEntorno:\n"
      << kEnvironment
      << "\nCódigos de salida: 0 éxito; 1 se envió una llamada y su resultado es -1; 2 todo lo demás que\n"
         "detiene un comando (uso, configuración, validación, inicio de sesión).\n"
         "\nEjemplos:\n"
         "  kvelorim demo\n"
         "  KVELORIM_PASSWORD=demo kvelorim --server ~/.local/share/kvelorim/demo.db --user DEMO catalogue\n"
         "  kvelorim db --help\n";
    s.flush();
}

// How to fix a database refusal whose text is PostgreSQL's own. Since version 15 PostgreSQL
// lets only the database's owner create tables in the schema public.
QString fixFor(const QString& message) {
    // Both wordings are tested because PostgreSQL writes its messages in the server's language.
    // Any other message gives an empty string, so run can append the result to each error without
    // a condition.
    if (message.contains(QLatin1String("permission denied for schema"), Qt::CaseInsensitive) ||
        message.contains(QLatin1String("permiso denegado al esquema"), Qt::CaseInsensitive))
        return QStringLiteral(
            "kvelorim: el usuario de la URI no puede crear tablas en ese esquema. Dos arreglos:\n"
            "  - un esquema propio: añada ?schema=kvelorim a la URI (se crea si el usuario puede crear esquemas\n"
            "    en la base: GRANT CREATE ON DATABASE BASE TO USUARIO), o\n"
            "  - una base cuyo dueño sea ese usuario: CREATE DATABASE kvelorim OWNER USUARIO;\n"
            "  La preparación paso a paso: docs/guia/administrador.md, \"Un sitio con PostgreSQL\".\n");
    return {};
}

const char* const kHelpHint = "Use \"kvelorim --help\" para ver los comandos.\n";

// A command without a registered help text still gets its usage, summary and general options; each
// use of h is guarded for that case.
void printCommandHelp(QTextStream& s, const Command& c) {
    s << "Uso: kvelorim " << c.usage << "\n" << wrapped(c.summary, 0) << "\n";
    const HelpText* h = helpFor(c.path);
    if (h && !h->description.isEmpty()) s << "\n" << wrapped(h->description, 0) << "\n";
    if (h && !h->options.isEmpty()) {
        s << "\nOpciones:\n";
        printItems(s, h->options);
    }
    s << "\nOpciones globales: --server S"
      << (logsIn(c) ? ", --user U, --company N" : "") << ", --quiet (kvelorim --help).\n";
    s << "\nEntorno:\n";
    // Each command shows KVELORIM_SERVER. The user and password variables are added for commands
    // that log in, and the help's own entries come last, so a login command that also declared
    // KVELORIM_PASSWORD would show it twice.
    QList<HelpItem> env{{QStringLiteral("KVELORIM_SERVER"), QStringLiteral("la base de datos cuando no se da --server")}};
    if (logsIn(c))
        env << HelpItem{QStringLiteral("KVELORIM_USER"), QStringLiteral("el usuario cuando no se da --user")}
            << HelpItem{QStringLiteral("KVELORIM_PASSWORD"),
                        QStringLiteral("la contraseña (si no está, se pide en la terminal)")};
    if (h) env << h->environment;
    printItems(s, env);
    if (h && !h->examples.isEmpty()) {
        s << "\nEjemplos:\n";
        for (const QString& e : h->examples) s << "  " << e << "\n";
    }
    // Empty for most paths; filled when the command is also a group, so the help of catalogue
    // leads on to catalogue export and catalogue import.
    const QList<Command> members = groupMembers(c.path);
    if (!members.isEmpty()) {
        s << "\nOtros comandos de " << pathKey(c.path) << ":\n";
        for (const Command& m : members) s << "  kvelorim " << m.usage << "\n      " << m.summary << "\n";
    }
    s.flush();
}

// Used for a word that has commands below it but is none itself. run sends it to standard output
// when help was asked for and to the error stream after a wrong or missing word.
void printGroupHelp(QTextStream& s, const QStringList& prefix) {
    s << "Uso: kvelorim " << pathKey(prefix) << " COMANDO [ARGUMENTOS]\n\nComandos de " << pathKey(prefix) << ":\n";
    for (const Command& m : groupMembers(prefix)) s << "  kvelorim " << m.usage << "\n      " << m.summary << "\n";
    s << "\nkvelorim " << pathKey(prefix) << " COMANDO --help: la ayuda de un comando.\n";
    s.flush();
}

// Every command's whole help, one after another (the manual page's section of commands).
void printAllHelp(QTextStream& s) {
    bool first = true;
    for (const Command& c : sortedCommands()) {
        if (!first) s << "\n";
        first = false;
        printCommandHelp(s, c);
    }
}

// The options a command takes, with their placeholders: those of its help, then any its usage
// names that the help does not.
QList<QPair<QString, QString>> commandOptions(const Command& c) {
    QList<QPair<QString, QString>> out;
    // The first entry for a name wins. The help is read before the usage, so its placeholder
    // prevails when both name the option.
    auto add = [&](const QString& name, const QString& value) {
        for (const auto& o : out)
            if (o.first == name) return;
        out.append({name, value});
    };
    if (const HelpText* h = helpFor(c.path))
        for (const HelpItem& i : h->options) {
            // The first word is the option and the second its placeholder, so "--type C|D|A" gives
            // the pair --type and C|D|A. An empty second part marks a flag. Items that do not
            // start with a dash, such as "ARCHIVO|-", describe arguments and are left out.
            const QStringList words = i.name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (const QString& w : words.value(0).split(QStringLiteral(", ")))
                if (w.startsWith(QLatin1Char('-'))) add(w, words.value(1));
        }
    // Brackets become spaces, so "[--backup ARCHIVO]" falls apart into the option and its
    // placeholder.
    const QStringList words = QString(c.usage).replace(QLatin1Char('['), QLatin1Char(' '))
                                  .replace(QLatin1Char(']'), QLatin1Char(' '))
                                  .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The three options left out here are global ones, which belong before the command words. A
    // command with its own --company gets it from its help above.
    for (qsizetype i = 0; i < words.size(); ++i)
        if (words[i].startsWith(QLatin1String("--")) && words[i] != QLatin1String("--user") &&
            words[i] != QLatin1String("--company") && words[i] != QLatin1String("--server")) {
            // An option followed by another option, by a lone bar or by nothing takes no value: in
            // "[--backup ARCHIVO] [--backup-done]" the last word is stored with an empty
            // placeholder.
            const QString next = words.value(i + 1);
            add(words[i], next.startsWith(QLatin1Char('-')) || next == QLatin1String("|") ? QString() : next);
        }
    return out;
}

// The arguments a command takes in order (the placeholders of its usage after the command words).
QStringList positionalPlaceholders(const Command& c) {
    QString usage = c.usage;
    const QString words = pathKey(c.path);
    // Cutting after the command words also drops login options written before them, such as
    // "[--user U] [--company N]".
    const qsizetype at = usage.indexOf(words);
    if (at >= 0) usage = usage.mid(at + words.size());
    QStringList out;
    const QStringList tokens = usage.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString t = tokens[i];
        // From "CODIGO --company N --type C|D|A --perms LETRAS" only CODIGO remains: each option
        // outside brackets takes the next token with it as its value. A bracketed option is passed
        // over alone, and its value, ending in "]", is dropped by the test below.
        if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('['))) {
            if (t.startsWith(QLatin1String("--")) && !tokens.value(i + 1).startsWith(QLatin1Char('-')) &&
                !tokens.value(i + 1).startsWith(QLatin1Char('[')))
                ++i; // the option's value
            continue;
        }
        if (t == QLatin1String("|") || t.endsWith(QLatin1Char(']'))) continue;
        out << t;
    }
    return out;
}

// What a placeholder completes to: the completion script turns @archivo, @endpoint and
// @transaccion into files, endpoint codes and transaction ids; alternatives (C|D|A) are listed.
QStringList candidatesFor(const QString& placeholder) {
    // The file test comes before the split at bars, so "ARCHIVO|-" gives files and not a list of
    // two alternatives. The comparison ignores case, but alternatives are returned as they were
    // written.
    const QString p = placeholder.toUpper();
    if (p.contains(QLatin1String("ARCHIVO")) || p.contains(QLatin1String("CARPETA")) || p == QLatin1String("S"))
        return {QStringLiteral("@archivo")};
    if (p == QLatin1String("ENDPOINT") || p == QLatin1String("E")) return {QStringLiteral("@endpoint")};
    if (p == QLatin1String("GUID")) return {QStringLiteral("@transaccion")};
    if (placeholder.contains(QLatin1Char('|'))) {
        QStringList alternatives = placeholder.split(QLatin1Char('|'));
        // A dash among the alternatives is removed and file names are offered in its place.
        if (alternatives.removeAll(QStringLiteral("-"))) alternatives << QStringLiteral("@archivo");
        return alternatives;
    }
    return {};
}

// kvelorim __complete WORD... CURRENT: the candidates for CURRENT, one a line.
void complete(QTextStream& s, QStringList words) {
    // The last word is the one being typed, possibly empty; the words before it are taken as
    // finished and decide what may follow.
    const QString current = words.isEmpty() ? QString() : words.takeLast();
    const QStringList globals{QStringLiteral("--server"), QStringLiteral("--user"), QStringLiteral("--company"),
                              QStringLiteral("--quiet"), QStringLiteral("--help"), QStringLiteral("--version")};
    auto print = [&](const QStringList& list) {
        for (const QString& w : list) s << w << "\n";
    };
    // Steps over the global options in front of the command, two words at a time for those with a
    // value. For {"--server"} alone i ends at 2, past the size of 1, which tells that the word
    // being typed is that option's value.
    qsizetype i = 0;
    while (i < words.size() && words[i].startsWith(QLatin1Char('-'))) {
        if (words[i] == QLatin1String("--server") || words[i] == QLatin1String("--user") ||
            words[i] == QLatin1String("--company"))
            ++i;
        ++i;
    }
    if (i > words.size()) { // the current word is a global option's value
        if (words.last() == QLatin1String("--server")) print({QStringLiteral("@archivo")});
        return;
    }
    const QStringList typed = words.mid(i);
    // Command words: the next word of every command whose path starts with the typed words.
    const Command* found = nullptr;
    // Goes over registry itself, because found keeps the address of an element; the list from
    // sortedCommands is a temporary and would leave the pointer dangling. The longest matching
    // path wins, as in run.
    for (const Command& c : registry())
        if (c.path.size() <= typed.size() && typed.mid(0, c.path.size()) == c.path &&
            (!found || c.path.size() > found->path.size()))
            found = &c;
    // Several commands can share the next word, as db init and db upgrade share "db", so each word
    // is kept once.
    QStringList next;
    for (const Command& c : sortedCommands())
        if (c.path.size() > typed.size() && c.path.mid(0, typed.size()) == typed && !next.contains(c.path[typed.size()]))
            next << c.path[typed.size()];
    // Reached when no command is complete yet, or when a complete one is also a group and the
    // current word is not an option. Global options are offered only before the first command
    // word. A found command goes on below, since it may have candidates of its own.
    if (!found || (found->path.size() == typed.size() && !next.isEmpty() && !current.startsWith(QLatin1Char('-')))) {
        if (current.startsWith(QLatin1Char('-')) && typed.isEmpty()) print(globals);
        else print(next);
        if (!found) return;
    }
    const QList<QPair<QString, QString>> options = commandOptions(*found);
    const QStringList rest = typed.mid(found->path.size());
    // If the last finished word is an option with a value, only that value is completed: after
    // "user access ANA --type" the candidates are C, D and A.
    if (!rest.isEmpty())
        for (const auto& o : options)
            if (o.first == rest.last() && !o.second.isEmpty()) {
                print(candidatesFor(o.second));
                return;
            }
    if (current.startsWith(QLatin1Char('-'))) {
        QStringList names{QStringLiteral("--help")};
        for (const auto& o : options) names << o.first;
        print(names);
        return;
    }
    // The next positional argument.
    qsizetype positional = 0;
    // Counts the arguments already given. An option with a separate value skips two words;
    // "--company=1" does not equal an option name, so it skips only itself, which is right as its
    // value is inside.
    for (qsizetype k = 0; k < rest.size(); ++k) {
        bool takesValue = false;
        for (const auto& o : options)
            if (o.first == rest[k]) takesValue = !o.second.isEmpty();
        if (rest[k].startsWith(QLatin1Char('-'))) k += takesValue ? 1 : 0;
        else ++positional;
    }
    // The words below the group were printed above; candidates for an argument are not mixed in
    // with them.
    if (found->path.size() == typed.size() && !next.isEmpty()) return;
    // Beyond the last placeholder value() returns an empty string, for which candidatesFor has no
    // candidates, so nothing is printed.
    print(candidatesFor(positionalPlaceholders(*found).value(positional)));
}

} // namespace

// Registration has to be finished before run starts: appending may move the list's elements, and
// run and complete hold pointers to them.
void registerCommand(const QStringList& path, const QString& usage, const QString& summary, Handler handler) {
    registry().append(Command{path, usage, summary, std::move(handler)});
}

// Gives the commands in the order they were registered, which depends on how the program was put
// together; the printed lists use sortedCommands instead.
const QList<Command>& commands() {
    return registry();
}

// The key is the path alone, so the order in which help and command are built does not matter. A
// second text for the same path replaces the first.
Help::Help(const QStringList& path, HelpText text) { helpRegistry().insert(pathKey(path), std::move(text)); }

// Returns null when the path has no help. The pointer leads into the registry and is good only
// until another Help is inserted.
const HelpText* helpFor(const QStringList& path) {
    const auto it = helpRegistry().constFind(pathKey(path));
    return it == helpRegistry().constEnd() ? nullptr : &*it;
}

// With quiet set, callers write to a stream over a string nobody reads, so they need no condition
// of their own. The string is emptied at each call to keep it from growing. Errors do not pass
// through here, which is why --quiet leaves them visible.
QTextStream& Context::notes() {
    static QString sink;
    static QTextStream none(&sink);
    if (!quiet) return err;
    sink.clear();
    return none;
}

OutputFormat Context::takeFormat() {
    const auto v = takeOption(QStringLiteral("--format"));
    if (!v || *v == QLatin1String("text")) return OutputFormat::Text;
    if (*v == QLatin1String("json")) return OutputFormat::Json;
    throw UsageError(QStringLiteral("--format es text o json: \"%1\"").arg(*v));
}

// Accepts "--company 7" and "--company=7" and removes what it used from args. Only the first
// occurrence is taken, so a repeated option is left for expectNoMore to report. "--company="
// yields an empty string, which is different from the nullopt of an absent option. Names must
// match whole, so --backup does not catch --backup-done.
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

// Removes each repetition of the flag, so giving it twice is the same as once.
bool Context::takeFlag(const QString& name) {
    return args.removeAll(name) > 0;
}

// Skips only words that start with two dashes, so a lone "-" is returned as an argument, as
// catalogue import needs for standard input. Options with values must be taken before this call,
// or a value could be returned as the argument.
QString Context::takeArgument(const QString& what) {
    for (qsizetype i = 0; i < args.size(); ++i)
        if (!args[i].startsWith(QLatin1String("--"))) return args.takeAt(i);
    throw UsageError(QStringLiteral("Falta %1").arg(what));
}

// Meant to come after the last take call: whatever is still in args by then was recognised by
// nobody, such as a misspelt option.
void Context::expectNoMore() {
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("Argumentos no reconocidos: %1").arg(args.join(QLatin1Char(' '))));
}

// The compact form has no line breaks of its own, so each document fills exactly one line, and the
// flush hands it on at once.
void printJson(QTextStream& out, const QJsonObject& document) {
    out << QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)) << "\n";
    out.flush();
}

// Both bounds are included. Empty text, other characters and numbers too large for an int all fail
// the conversion and end in the same error. The typed text is inserted last, so a percent sign in
// it is not taken for a placeholder.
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

// Returns the handler's own code when it finishes, 0 for help, version and completion, and 2 for
// whatever stops the command earlier. The two streams are passed in, so results and messages can
// be kept apart.
int run(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QStringList args = arguments;
    QString server, user, company;
    bool serverGiven = false;
    bool quiet = false;
    // Global options come before the command words.
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString a = args.takeFirst();
        // Help and version answer as soon as they are met, whatever follows them and without
        // looking at a database.
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printUsage(out);
            return 0;
        }
        if (a == QLatin1String("--version")) {
            out << "kvelorim " << KVELORIM_VERSION << "\n";
            return 0;
        }
        if (a == QLatin1String("--quiet") || a == QLatin1String("-q")) {
            quiet = true;
        } else if (a == QLatin1String("--server")) {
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
            // Cuts at the first equals sign, so a value may contain further ones.
            const qsizetype eq = a.indexOf(QLatin1Char('='));
            (a.startsWith(QLatin1String("--user=")) ? user : company) = a.mid(eq + 1);
        } else {
            err << "kvelorim: opción desconocida: " << shownText(a) << "\n" << kHelpHint;
            return 2;
        }
    }
    // Handled before the checks on the server and the command, because completion runs on
    // unfinished lines and should not answer with errors.
    if (!args.isEmpty() && args.first() == QLatin1String("__complete")) {
        complete(out, args.mid(1));
        out.flush();
        return 0;
    }
    if (args.isEmpty()) {
        err << "kvelorim: falta el comando\n";
        printUsage(err);
        return 2;
    }
    if (args.first() == QLatin1String("help")) {
        // "help db init" is run again as "db init --help", so both forms share one path, including
        // the handling of groups and unknown words.
        if (args.size() == 2 && args[1] == QLatin1String("--all")) printAllHelp(out);
        else if (args.size() > 1) return run(args.mid(1) << QStringLiteral("--help"), out, err);
        else printUsage(out);
        return 0;
    }
    // An empty --server, as left by an unset shell variable, is refused rather than replaced by
    // the default, which could be another database than the one intended.
    if (serverGiven && server.trimmed().isEmpty()) {
        err << "kvelorim: --server está vacío: dé una ruta de archivo SQLite o una URI postgresql://\n";
        return 2;
    }
    if (serverGiven && !kv::server::isNetworkServerText(server)) {
        // A password on the command line shows in the process list and the shell's history.
        bool withPassword = false;
        // This parse only looks for passwords. A location that cannot be read is let through here
        // and reported further down, where parse errors become ConfigErrors with the usual
        // message.
        try {
            const kv::server::ServerLocation loc = kv::server::parseServerLocation(server);
            withPassword = !loc.password.isEmpty() || !loc.clientPassword.isEmpty();
        } catch (const kv::Error&) {
        }
        if (withPassword) {
            err << "kvelorim: las contraseñas de la base de datos no van en --server: cualquiera las vería en la lista de "
                   "procesos. Use KVELORIM_SERVER o un archivo de contraseñas de PostgreSQL (PGPASSFILE)\n";
            return 2;
        }
    }
    // After the checks above, an empty text can only mean that --server was not given.
    if (server.trimmed().isEmpty()) server = kv::server::defaultServerText();

    const Command* best = nullptr;
    // The longest path wins, so "catalogue import x" runs catalogue import even though catalogue
    // is a command too. The leftover words become the handler's args.
    for (const Command& c : registry())
        if (c.path.size() <= args.size() && args.mid(0, c.path.size()) == c.path &&
            (!best || c.path.size() > best->path.size()))
            best = &c;
    // Help is recognised anywhere after the global options, so adding --help to a finished command
    // line shows its help instead of running it.
    const bool wantsHelp = args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"));
    if (!best) {
        // A group word: its commands (on standard output with --help, else a usage error).
        QStringList prefix;
        // Extends the prefix while commands exist below it. For "db foo" it stops at {"db"} and
        // reports foo as unknown; for "db" alone there is no further word, and the message says
        // that the command is missing.
        for (const QString& w : args) {
            if (w.startsWith(QLatin1Char('-')) || groupMembers(prefix + QStringList{w}).isEmpty()) break;
            prefix << w;
        }
        if (!prefix.isEmpty()) {
            if (wantsHelp) {
                printGroupHelp(out, prefix);
                return 0;
            }
            const QString word = args.value(prefix.size());
            err << "kvelorim: " << (word.isEmpty() ? QStringLiteral("falta el comando de ") + pathKey(prefix)
                                                   : QStringLiteral("comando desconocido: ") + pathKey(prefix) +
                                                         QLatin1Char(' ') + shownText(word))
                << "\n";
            printGroupHelp(err, prefix);
            return 2;
        }
        err << "kvelorim: comando desconocido: " << shownText(args.first()) << "\n" << kHelpHint;
        return 2;
    }
    Context ctx{server, serverGiven, args.mid(best->path.size()), out, err, user, company};
    // Answered before the location and the database are checked, so help works on a machine with
    // no database yet.
    if (wantsHelp) {
        printCommandHelp(out, *best);
        return 0;
    }
    ctx.quiet = quiet || ctx.takeFlag(QStringLiteral("--quiet")) || ctx.takeFlag(QStringLiteral("-q"));
    try {
        try {
            // The results are thrown away: the calls serve only to reject a malformed location
            // before any database work, with its kv::Error turned into a ConfigError.
            if (kv::server::isNetworkServerText(server)) kv::server::networkComputerName(server);
            else kv::server::parseServerLocation(server);
        } catch (const kv::Error& e) {
            throw ConfigError(e.message());
        }
        // db init and demo create their database; every other command needs a KVelorim one.
        const QString first = best->path.value(0);
        // db harden changes the database's privileges, not its tables: it needs none of KVelorim's.
        const bool schemaCommand = best->path == QStringList{QStringLiteral("db"), QStringLiteral("init")} ||
                                   best->path == QStringList{QStringLiteral("db"), QStringLiteral("upgrade")} ||
                                   best->path == QStringList{QStringLiteral("db"), QStringLiteral("harden")};
        // Runs before the handler and tells checkDatabase what to expect. The three db commands
        // pass as Init, demo has its own case, and the rest ask for an existing KVelorim database.
        checkDatabase(server, schemaCommand ? DatabaseUse::Init
                                  : first == QLatin1String("demo") ? DatabaseUse::Demo : DatabaseUse::Existing);
        const int rc = best->handler(ctx);
        out.flush();
        return rc;
    } catch (const UsageError& e) {
        // Only a UsageError repeats the command's usage. The other two kinds print the message
        // and, for a known PostgreSQL refusal, the advice from fixFor.
        err << "kvelorim: " << e.message() << "\nUso: kvelorim " << best->usage << "\nUse \"kvelorim " << pathKey(best->path)
            << " --help\" para ver la ayuda del comando.\n";
        return 2;
    } catch (const ConfigError& e) {
        err << "kvelorim: " << e.message() << "\n" << fixFor(e.message());
        return 2;
    } catch (const kv::Error& e) {
        err << "kvelorim: " << e.message() << "\n" << fixFor(e.message());
        return 2;
    }
}

namespace {

// The terminal to ask: standard input when it is one, else the process's controlling terminal.
int terminalFd(bool* opened) {
    *opened = false;
    // The caller closes the descriptor only when opened is true; closing standard input would take
    // it from the rest of the program. The fallback lets a password be asked for while standard
    // input is a pipe or a file, and O_CLOEXEC keeps the descriptor out of programs started later.
    // The result is negative when there is no terminal.
    if (isatty(STDIN_FILENO)) return STDIN_FILENO;
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd >= 0) *opened = true;
    return fd;
}

} // namespace

// Looks for the terminal the same way as readHiddenLine, so a true result means that function
// finds one to read from.
bool terminalAvailable() {
    bool opened = false;
    const int fd = terminalFd(&opened);
    if (opened) ::close(fd);
    return fd >= 0;
}

QString readHiddenLine(const char* prompt) {
    bool opened = false;
    const int fd = terminalFd(&opened);
    termios old{};
    // Stays false when the settings cannot be read, and then they are neither changed nor
    // restored.
    const bool tty = fd >= 0 && tcgetattr(fd, &old) == 0;
    // Echo goes off before the prompt shows, and what was typed already is kept (TCSANOW):
    // flushing here would drop a password typed as soon as the prompt appeared, and the read
    // would then wait for a line that never comes.
    if (tty) {
        // Changes a copy in which only ECHO is cleared. Line editing stays on, so the terminal
        // still delivers whole lines and the backspace key works.
        termios quiet = old;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fd, TCSANOW, &quiet);
    }
    // The prompt goes to stderr, so redirected standard output holds only the command's result.
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    std::string line;
    char ch = 0;
    // Reads one byte at a time and stops at the line's end, so text typed ahead for a second
    // prompt is not swallowed. With no terminal, or at end of input, the loop ends and the result
    // is what has arrived so far, possibly nothing.
    while (fd >= 0 && ::read(fd, &ch, 1) == 1 && ch != '\n')
        line.push_back(ch);
    // The saved settings go back before the descriptor is closed; otherwise the user's shell would
    // be left without echo.
    if (tty) tcsetattr(fd, TCSANOW, &old);
    if (opened) ::close(fd);
    // The user's Enter was not echoed, so the line break is written here to keep the next message
    // off the prompt's line.
    std::fputc('\n', stderr);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The bytes are turned into a QString only when the line is complete, so a letter like ñ, two
    // bytes in UTF-8, is not split.
    return QString::fromStdString(line);
}

// Used for words from the command line before they are printed in an error, since they may hold
// control characters that the terminal would act on.
QString shownText(const QString& text, bool keepLines) {
    return kv::escapedControls(text, keepLines);
}

bool isSecretName(const QString& name) {
    return kv::isSecretName(name);
}

// The line break is added only when the process's standard output is a terminal and the text lacks
// one, so the shell prompt starts on a new line. Output sent to a file or a pipe gets the text
// unchanged.
void printBody(QTextStream& out, const QString& text) {
    out << text;
    if (!text.endsWith(QLatin1Char('\n')) && isatty(STDOUT_FILENO)) out << '\n';
    out.flush();
}

} // namespace kvcli
