// Every program's --help and --version, kvelorim's command and group help, and the usage errors:
// Spanish text, no English from the libraries, exit 0 for help and 2 for a mistake.
#include "ProgramRun.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kv::test::kvelorim;
using kv::test::ProgramRun;
using kv::test::runProgram;

namespace {

// What Qt's or another library's command-line parser prints when a program leaves its command
// line to it, and English left in our own messages.
const char* const kLibraryEnglish[] = {"Usage:",        "Options:",         "Arguments:",    "Unknown option",
                                       "Displays help", "Displays version", "Missing value", "invalid",
                                       "listening on",  "error:",           "Port to listen"};

// The search is case-sensitive and finds parts of words, so a Spanish message containing "error:"
// in lower case fails too. Each word found is a failure of its own, shown with the whole text.
void expectNoLibraryEnglish(const QString& text) {
    for (const char* word : kLibraryEnglish)
        EXPECT_FALSE(text.contains(QLatin1String(word))) << word << " in:\n" << text.toStdString();
}

// The short names are also what --version must print first, which is why the tables hold names and
// not paths.
QString exe(const char* program) {
    const QString p = QLatin1String(program);
    if (p == QLatin1String("kvelorim")) return QStringLiteral(KVELORIM_EXE);
    if (p == QLatin1String("kvelorim-server")) return QStringLiteral(KV_SERVER_EXE);
    if (p == QLatin1String("kvelorim-host")) return QStringLiteral(KV_HOST_EXE);
    if (p == QLatin1String("kvelorim-translation-service")) return QStringLiteral(KV_TRANSLATION_EXE);
    // Any name not listed above ends here, so a new program needs a line of its own or its cases
    // would run the sample API.
    return QStringLiteral(KV_SAMPLE_API_EXE);
}

// A demo database for the commands that need one to reach their own checks.
class DemoDatabase {
public:
    // Built on the first call, so the database is made only if a case asks for it, and then shared
    // by the later ones.
    static const QString& path() {
        static DemoDatabase d;
        return d.m_path;
    }

private:
    // The initialiser of m_path uses m_dir, so m_dir has to stay declared before it.
    DemoDatabase() : m_path(m_dir.filePath(QStringLiteral("demo.db"))) {
        const ProgramRun r = kvelorim({QStringLiteral("--server"), m_path, QStringLiteral("demo")},
                                      {QStringLiteral("KVELORIM_PASSWORD=demo")});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
    }
    QTemporaryDir m_dir;
    QString m_path;
};

// Takes its own copy of the arguments and puts the database's path where "@demo" stands. The path
// cannot be written in the table, which is filled before the database exists.
QStringList withDemo(QStringList args) {
    for (QString& a : args)
        if (a == QLatin1String("@demo")) a = DemoDatabase::path();
    return args;
}

struct HelpCase {
    const char* name;
    // One of the names exe() knows.
    const char* program;
    QStringList args;
};

class HelpAndVersion : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpAndVersion, AnswersOnStandardOutputInSpanish) {
    const HelpCase& c = GetParam();
    // No user, password or database is passed: help and version have to answer without them.
    const ProgramRun r = runProgram(exe(c.program), c.args);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The answer was asked for, so it belongs on standard output, and a stray warning on the other
    // stream fails the case.
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    expectNoLibraryEnglish(r.out);
    if (c.args.contains(QStringLiteral("--version"))) {
        // The whole output must be one line such as "kvelorim-host 1.2.3". The pattern alone would
        // accept the name of any of the programs, so the next check ties it to the one that ran.
        static const QRegularExpression version(QStringLiteral("^kvelorim[-a-z]* \\d+\\.\\d+\\.\\d+\\n$"));
        EXPECT_TRUE(version.match(r.out).hasMatch()) << r.out.toStdString();
        // The space after the name matters: without it "kvelorim" would also accept a line that
        // starts with "kvelorim-host".
        EXPECT_TRUE(r.out.startsWith(QLatin1String(c.program) + QLatin1Char(' '))) << r.out.toStdString();
    } else {
        // Holds for --help, -h and the help command alike, for a single command, a group or the
        // whole program.
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Uso: "))) << r.out.toStdString();
    }
}

const HelpCase kHelpCases[] = {
    {"kvelorim_help", "kvelorim", {"--help"}},
    {"kvelorim_version", "kvelorim", {"--version"}},
    {"kvelorim_help_word", "kvelorim", {"help"}},
    {"kvelorim_help_all", "kvelorim", {"help", "--all"}},
    {"kvelorim_help_of_a_command", "kvelorim", {"help", "consume"}},
    {"group_db", "kvelorim", {"db", "--help"}},
    {"group_user", "kvelorim", {"user", "--help"}},
    {"group_catalogue", "kvelorim", {"catalogue", "--help"}},
    {"group_service", "kvelorim", {"service", "--help"}},
    {"group_language", "kvelorim", {"language", "--help"}},
    {"group_endpoint", "kvelorim", {"endpoint", "-h"}},
    {"server_help", "kvelorim-server", {"--help"}},
    {"server_version", "kvelorim-server", {"--version"}},
    {"host_help", "kvelorim-host", {"--help"}},
    {"host_version", "kvelorim-host", {"--version"}},
    {"translation_help", "kvelorim-translation-service", {"--help"}},
    {"translation_version", "kvelorim-translation-service", {"--version"}},
    {"sample_api_help", "kvelorim-sample-api", {"--help"}},
    {"sample_api_version", "kvelorim-sample-api", {"--version"}},
};

// The names in the table become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Programs, HelpAndVersion, ::testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Placeholders in English that the help once mixed with Spanish ones.
const QStringList kEnglishPlaceholders{"FILE", "TYPE",    "CODE",   "PATH",   "NAME",   "VALUE",
                                       "PORT", "ADDRESS", "DIR",    "FOLDER", "TEXT",   "USER",
                                       "HOST", "GROUP",   "COLUMN", "ARRAY",  "LETTERS"};

// One help text: every option its usage lines name is explained under "Opciones:", no
// placeholder is English, and there is an example to copy.
void expectWholeHelp(const QString& help, const QString& who) {
    // Adds the name of the help text to each failure below, since one test checks many of them.
    SCOPED_TRACE(who.toStdString());
    const QStringList lines = help.split(QLatin1Char('\n'));
    // Collects the line that starts with "Uso:" and the ones right after it that are indented by
    // five spaces, the width of "Uso: ". The first line that is neither ends the block, so later
    // indented text is not taken for usage.
    QStringList usage;
    for (const QString& l : lines) {
        if (l.startsWith(QLatin1String("Uso:")) || (!usage.isEmpty() && l.startsWith(QLatin1String("     "))))
            usage << l;
        else if (!usage.isEmpty())
            break;
    }
    // Ends only this function: the caller goes on with the next help text.
    ASSERT_FALSE(usage.isEmpty()) << help.toStdString();
    // Is -1 when there is no such section. That is a failure only once a usage line names an
    // option, so a command without options needs none.
    const qsizetype options = help.indexOf(QStringLiteral("\nOpciones:\n"));
    // Takes the name without its value: "[--data X]" and "--data=X" both give "--data".
    static const QRegularExpression option(QStringLiteral("(--[a-z][a-z0-9-]*)"));
    // Words of two or more capitals. An underscore counts as part of the word, so "FILE_X" is
    // compared whole and is not the same as "FILE".
    static const QRegularExpression placeholder(QStringLiteral("\\b([A-Z][A-Z_]{1,})\\b"));
    for (const QString& u : usage) {
        for (auto m = option.globalMatch(u); m.hasNext();) {
            const QString name = m.next().captured(1);
            if (name == QLatin1String("--user") || name == QLatin1String("--company") ||
                name == QLatin1String("--server"))
                continue; // the global options, explained by kvelorim --help
            ASSERT_GE(options, 0) << "no Opciones section for " << name.toStdString();
            // Looks only from the "Opciones:" heading on, and only at the start of a line indented
            // by two spaces, so a mention in the usage or inside another option's text does not
            // count as an explanation.
            EXPECT_TRUE(help.mid(options).contains(QStringLiteral("\n  ") + name))
                << name.toStdString() << " is not explained";
        }
        // Runs over the same usage lines; Spanish placeholders match the pattern too and pass
        // because they are not in the list.
        for (auto m = placeholder.globalMatch(u); m.hasNext();) {
            const QString word = m.next().captured(1);
            EXPECT_FALSE(kEnglishPlaceholders.contains(word))
                << word.toStdString() << " in " << u.toStdString();
        }
    }
    EXPECT_TRUE(help.contains(QStringLiteral("\nEjemplos:\n  "))) << "no example";
}

TEST(ProgramHelp, EveryCommandExplainsEachOptionItsUsageNames) {
    const ProgramRun all = kvelorim({QStringLiteral("help"), QStringLiteral("--all")});
    ASSERT_EQ(all.code, 0);
    // The split removes the separator, so each block but the first has lost its "Uso: " and gets
    // it back in the loop: "Uso: a\nx\nUso: b\ny" gives "Uso: a\nx" and "b\ny".
    const QStringList blocks = all.out.split(QStringLiteral("\nUso: "));
    // If the separator changed, the split would give one big block in which only the first usage
    // is checked. This minimum catches that.
    EXPECT_GT(blocks.size(), 20);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QString block = i == 0 ? blocks[i] : QStringLiteral("Uso: ") + blocks[i];
        // The block's first line serves as its name in the failure messages.
        expectWholeHelp(block, block.section(QLatin1Char('\n'), 0, 0));
    }
    for (const char* program :
         {"kvelorim-server", "kvelorim-translation-service", "kvelorim-sample-api", "kvelorim-host"}) {
        if (QLatin1String(program) == QLatin1String("kvelorim-host")) continue; // its options: HostTest
        expectWholeHelp(runProgram(exe(program), {QStringLiteral("--help")}).out, QLatin1String(program));
    }
}

struct UsageCase {
    const char* name;
    const char* program;
    QStringList args;
    // A part of the expected message, in UTF-8.
    const char* says;
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, ExitTwoWithASpanishMessageAndNoOutput) {
    const UsageCase& c = GetParam();
    // User and password are given so that a command gets as far as the mistake under test. The
    // database is named only by the cases that have "--server", "@demo".
    const ProgramRun r =
        runProgram(exe(c.program), withDemo(c.args),
                   {QStringLiteral("KVELORIM_PASSWORD=demo"), QStringLiteral("KVELORIM_USER=DEMO")});
    EXPECT_EQ(r.code, 2) << r.err.toStdString();
    // A script that reads standard output must get nothing from a call that was refused.
    EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
    // Read as UTF-8 because of the accents: as Latin-1 the "ó" of "opción" would become two
    // characters and never match.
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    // The message has to show the way on, either by pointing to --help or by giving the usage
    // itself.
    EXPECT_TRUE(r.err.contains(QLatin1String("--help")) || r.err.contains(QLatin1String("Uso:")))
        << r.err.toStdString();
    expectNoLibraryEnglish(r.err);
}

const UsageCase kUsageCases[] = {
    {"kvelorim_unknown_option", "kvelorim", {"--verbose", "log"}, "opción desconocida: --verbose"},
    {"kvelorim_unknown_command", "kvelorim", {"frob"}, "comando desconocido: frob"},
    {"kvelorim_group_without_command", "kvelorim", {"db"}, "falta el comando de db"},
    {"kvelorim_unknown_command_of_a_group", "kvelorim", {"user", "frob"}, "comando desconocido: user frob"},
    {"kvelorim_consume_without_endpoint", "kvelorim", {"--server", "@demo", "consume"}, "Falta el endpoint"},
    {"kvelorim_log_last_not_a_number", "kvelorim", {"--server", "@demo", "log", "--last", "cero"}, "--last"},
    {"kvelorim_unknown_format",
     "kvelorim",
     {"--server", "@demo", "catalogue", "--format", "xml"},
     "--format es text o json"},
    {"kvelorim_extra_argument", "kvelorim", {"--server", "@demo", "catalogue", "de-mas"}, "no reconocidos"},
    {"server_unknown_option", "kvelorim-server", {"--verbose"}, "Opción desconocida: --verbose"},
    {"server_without_database", "kvelorim-server", {"--listen", "127.0.0.1:0"}, "Falta la base de datos"},
    {"host_unknown_option", "kvelorim-host", {"--verbose"}, "opción desconocida: verbose"},
    {"translation_unknown_option",
     "kvelorim-translation-service",
     {"--verbose"},
     "opción desconocida: --verbose"},
    {"translation_bad_port", "kvelorim-translation-service", {"--port", "abc"}, "puerto no válido"},
    {"translation_missing_value", "kvelorim-translation-service", {"--listen"}, "falta el valor de --listen"},
    {"translation_missing_folder",
     "kvelorim-translation-service",
     {"--documents", "/no/existe"},
     "--documents"},
    {"sample_api_unknown_option", "kvelorim-sample-api", {"--verbose"}, "opción desconocida: --verbose"},
    {"sample_api_bad_port", "kvelorim-sample-api", {"--port", "99999"}, "puerto no válido"},
};

// The prefix is the same as for the help cases, but the full names differ by the suite:
// Programs/UsageErrors and Programs/HelpAndVersion.
INSTANTIATE_TEST_SUITE_P(Programs, UsageErrors, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
