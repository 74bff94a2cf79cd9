// What scripts read: --format json of log, log --show, catalogue, service list, language show
// and the run summary, each checked against its schema file in resources/json-schema; data on
// standard output only; --quiet; and the shell completion that reads the same documents.
#include "ProgramRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kv::test::kvelorim;
using kv::test::ProgramRun;

namespace {

// The sample API on a free loopback port, and a demo database whose endpoints use it, with one
// consumption already recorded.
class DemoSite {
public:
    // The first call builds the site and later calls return the same one, so what one test records
    // in the database is still there for the next.
    static DemoSite& get() {
        static DemoSite site;
        return site;
    }
    // The tests pass the database and the credentials this way, so their argument lists name
    // neither. runProgram inserts these after it has removed the tester's own values.
    QStringList env() const {
        return {QStringLiteral("KVELORIM_SERVER=") + db, QStringLiteral("KVELORIM_USER=DEMO"),
                QStringLiteral("KVELORIM_PASSWORD=demo")};
    }
    QString db;
    QString transaction; // the consumption made at start
    // Deleted with its contents when the site goes, which is after the destructor body has stopped
    // the API. Files the tests write here need no clean-up of their own.
    QTemporaryDir dir;

private:
    DemoSite() {
        db = dir.filePath(QStringLiteral("demo.db"));
        api.setProgram(QStringLiteral(KV_SAMPLE_API_EXE));
        // Port 0 lets the system choose a free port, so the address is known only from the line
        // the API prints at start.
        api.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
        api.start();
        // No event loop runs here, so readLine would find nothing until this wait has taken in the
        // first output. It gives up after 20 seconds, and the check on the line then fails.
        api.waitForReadyRead(20000);
        const QString line = QString::fromUtf8(api.readLine()).trimmed();
        EXPECT_TRUE(line.startsWith(QLatin1String("atiende en "))) << line.toStdString();
        // "atiende en " is 11 characters long, so "atiende en X" leaves "X". A change to that
        // wording must change this number too.
        const QString url = line.mid(11);
        const ProgramRun demo = kvelorim(
            {QStringLiteral("--server"), db, QStringLiteral("demo"), QStringLiteral("--api-url"), url},
            {QStringLiteral("KVELORIM_PASSWORD=demo")});
        // A constructor cannot use ASSERT. A failure here is recorded in the test that first asked
        // for the site, and construction goes on.
        EXPECT_EQ(demo.code, 0) << demo.err.toStdString();
        // Needs the database made just above, since that is where endpoint 102 is looked up and
        // where the consumption is recorded.
        const ProgramRun consumed = kvelorim({QStringLiteral("consume"), QStringLiteral("102"),
                                              QStringLiteral("--set"), QStringLiteral("nombre=Ana")},
                                             env());
        EXPECT_EQ(consumed.code, 0) << consumed.err.toStdString();
        // The id is taken from standard error as everything after the first "Transaccion: ", less
        // the surrounding white space: "Transaccion: abc\n" gives "abc".
        transaction = consumed.err.section(QStringLiteral("Transaccion: "), 1).trimmed();
    }
    ~DemoSite() {
        api.kill();
        api.waitForFinished(5000);
    }
    QProcess api;
};

// The document's problems against its schema (empty when it holds).
QString schemaProblems(const QString& schema, const QString& document) {
    // The checker gets the schema's path as its only argument and the document on standard input.
    // The write channel has to be closed, or a reader waiting for the end of its input would not
    // finish.
    QProcess check;
    check.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(KV_SOURCE_DIR "/scripts/check-json"),
                 QStringLiteral(KV_SOURCE_DIR "/resources/json-schema/") + schema});
    check.write(document.toUtf8());
    check.closeWriteChannel();
    check.waitForFinished(30000);
    // The exit code is added to the checker's own words, so a failure that prints nothing still
    // gives a non-empty answer and fails the caller's comparison with an empty string.
    return check.exitCode() == 0
               ? QString()
               : QString::fromUtf8(check.readAllStandardError()) + QStringLiteral(" (exit ") +
                     QString::number(check.exitCode()) + QLatin1Char(')');
}

struct JsonCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    // "@tx" stands for the id of the site's transaction. The table is filled before the tests run,
    // when that id does not exist yet, so the test swaps it in.
    QStringList args;
    const char* schema;
};

class JsonOutput : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonOutput, IsOneDocumentOfItsSchemaOnStandardOutput) {
    DemoSite& site = DemoSite::get();
    // A copy, because the parameter is const and the placeholder is replaced in place.
    QStringList args = GetParam().args;
    for (QString& a : args)
        if (a == QLatin1String("@tx")) a = site.transaction;
    const ProgramRun r = kvelorim(args, site.env());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.endsWith(QLatin1Char('\n')));
    // Together with the check on the ending, a count of one means that the only line break is the
    // last character, so indented JSON or a second document would fail.
    EXPECT_EQ(r.out.count(QLatin1Char('\n')), 1) << "one document on one line";
    EXPECT_EQ(schemaProblems(QLatin1String(GetParam().schema), r.out), QString()) << r.out.toStdString();
}

const JsonCase kJsonCases[] = {
    {"catalogue", {"catalogue", "--format", "json"}, "catalogue-list.schema.json"},
    {"log", {"log", "--format", "json"}, "log.schema.json"},
    {"log_of_an_endpoint", {"log", "--endpoint", "102", "--last", "3", "--format=json"}, "log.schema.json"},
    {"log_show", {"log", "--show", "@tx", "--format", "json"}, "transaction.schema.json"},
    {"service_list", {"service", "list", "--format", "json"}, "services.schema.json"},
    {"language_show", {"language", "show", "--format", "json"}, "language.schema.json"},
};

INSTANTIATE_TEST_SUITE_P(Commands, JsonOutput, ::testing::ValuesIn(kJsonCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text that is not JSON, or whose top level is not an object, gives an empty object. The lookups
// that follow then yield defaults, which the expectations have to tell from real values.
QJsonObject parsed(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

TEST(JsonOutputData, TellsTheSameTransactionAsTheTextAndMasksSecrets) {
    DemoSite& site = DemoSite::get();
    // Asks for the newest entry alone and expects the one made when the site was built. A test
    // that records another consumption must therefore not run before this one.
    const QJsonObject log = parsed(kvelorim({"log", "--last", "1", "--format", "json"}, site.env()).out);
    const QJsonObject first = log.value("transactions").toArray().first().toObject();
    EXPECT_EQ(first.value("transaction").toString(), site.transaction);
    EXPECT_EQ(first.value("endpoint").toInt(), 102);
    // The default is -9 because the expected value is 0: with the usual default a missing "result"
    // would read as 0 and pass.
    EXPECT_EQ(first.value("result").toInt(-9), 0);
    EXPECT_EQ(first.value("status").toString(), "HTTP/1.1 200 OK");
    const QJsonObject shown =
        parsed(kvelorim({"log", "--show", site.transaction, "--format", "json"}, site.env()).out);
    EXPECT_TRUE(shown.value("response").toString().startsWith("HTTP/1.1 200 OK\r\n"));
    // Stays false when no element is called "nombre", so a missing element fails just as a wrong
    // value does.
    bool named = false;
    for (const QJsonValue& e : shown.value("elements").toArray())
        if (e.toObject().value("name") == QLatin1String("nombre"))
            named = e.toObject().value("value") == QLatin1String("Ana");
    EXPECT_TRUE(named);
    // The token header's value is never in the document.
    for (const QJsonValue& h : shown.value("headers").toArray()) {
        // Matches part of the name in either case, so "authorization" and "Proxy-Authorization"
        // are held to the same mask.
        if (h.toObject().value("name").toString().contains("Authorization", Qt::CaseInsensitive)) {
            EXPECT_EQ(h.toObject().value("value").toString(), "********");
        }
    }
    // The catalogue's endpoints are the codes the text lists.
    const QJsonObject catalogue = parsed(kvelorim({"catalogue", "--format", "json"}, site.env()).out);
    QStringList codes;
    for (const QJsonValue& e : catalogue.value("endpoints").toArray())
        codes << QString::number(e.toObject().value("code").toInt());
    // Each code is looked for with four spaces before it and two after, as the listing sets it
    // out, so 102 is not found inside a longer number.
    const QString text = kvelorim({"catalogue"}, site.env()).out;
    for (const QString& code : codes)
        EXPECT_TRUE(text.contains("    " + code + "  ")) << code.toStdString();
    // Keeps the loop above from passing on an empty list. The completion case for endpoint codes
    // names the same number of codes, 101 to 105.
    EXPECT_EQ(codes.size(), 5);
}

TEST(JsonOutputData, RunSummaryIsTheDocumentAndTheRunIdGoesToStandardError) {
    DemoSite& site = DemoSite::get();
    const QString rows = site.dir.filePath("rows.csv");
    QFile f(rows);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A header and two data rows, hence the 2 expected for both "rows" and "ok". The column has
    // the name of the value that consume sets with --set.
    f.write("nombre\nAna\nLuis\n");
    // Closing flushes the rows to disk before the other process opens the file.
    f.close();
    const ProgramRun r = kvelorim({"run", "102", "--data", rows, "--format", "json"}, site.env());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(schemaProblems("run-summary.schema.json", r.out), QString()) << r.out.toStdString();
    const QJsonObject summary = parsed(r.out);
    EXPECT_EQ(summary.value("rows").toInt(), 2);
    EXPECT_EQ(summary.value("ok").toInt(), 2);
    EXPECT_TRUE(r.err.contains("Corrida: " + summary.value("run").toString())) << r.err.toStdString();
}

TEST(JsonOutputData, QuietSilencesNotesButNotErrors) {
    DemoSite& site = DemoSite::get();
    // An export to a file notes where it wrote; --quiet drops the note, not the file.
    const QString file = site.dir.filePath("catalogo.json");
    const ProgramRun noisy = kvelorim({"catalogue", "export", "--output", file}, site.env());
    ASSERT_EQ(noisy.code, 0) << noisy.err.toStdString();
    EXPECT_TRUE(noisy.err.contains("escrito en")) << noisy.err.toStdString();
    // Without this the file of the first run would satisfy the exists check below, even if the
    // quiet run wrote nothing.
    QFile::remove(file);
    const ProgramRun quiet = kvelorim({"--quiet", "catalogue", "export", "--output", file}, site.env());
    EXPECT_EQ(quiet.code, 0);
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();
    EXPECT_TRUE(QFile::exists(file));
    // The option is accepted after the command as well as before it, with the same effect.
    const ProgramRun afterCommand =
        kvelorim({"catalogue", "export", "--output", file, "--quiet"}, site.env());
    EXPECT_TRUE(afterCommand.err.isEmpty()) << afterCommand.err.toStdString();
    // Errors are written all the same.
    const ProgramRun refused =
        kvelorim({"--quiet", "log", "--show", "00000000-0000-0000-0000-000000000000"}, site.env());
    // The refusal keeps its exit code and its message under --quiet, so a script still learns why
    // it failed.
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("No existe la transacción")) << refused.err.toStdString();
}

struct CompletionCase {
    const char* name;
    // An empty last word means Tab was pressed after a space, with nothing typed yet.
    QStringList words; // after "kvelorim", the last one being completed
    // Words that must be among those offered; others may be offered too. "@tx" is replaced as in
    // JsonCase.
    QStringList expected;
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

// The completion script in bash, as a shell runs it on Tab.
TEST_P(Completion, OffersWhatTheCommandLineAccepts) {
    const QString bash = QStandardPaths::findExecutable(QStringLiteral("bash"));
    ASSERT_FALSE(bash.isEmpty());
    DemoSite& site = DemoSite::get();
    // Single quotes keep an empty word as an element of the bash array, where bare it would vanish
    // and shift the position being completed. A word in the table must not contain a single quote
    // itself.
    QStringList quoted;
    for (const QString& w : GetParam().words)
        quoted << QLatin1Char('\'') + w + QLatin1Char('\'');
    // Sets by hand what bash sets on Tab. The program is element 0, so the number of words is also
    // the index of the last one: {"user", "a"} gives three elements and COMP_CWORD=2.
    const QString script =
        QStringLiteral("source '" KV_SOURCE_DIR "/scripts/completion/kvelorim'\n"
                       "COMP_WORDS=('%1' %2); COMP_CWORD=%3; _kvelorim; printf '%s\\n' \"${COMPREPLY[@]}\"\n")
            .arg(QStringLiteral(KVELORIM_EXE), quoted.join(QLatin1Char(' ')))
            .arg(GetParam().words.size());
    // The site's environment lets the completion reach the demo database, where the endpoint codes
    // and transaction ids come from.
    const ProgramRun r = kv::test::runProgram(bash, {QStringLiteral("-c"), script}, site.env());
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // With nothing to offer, printf still prints one blank line, which is dropped here.
    const QStringList offered = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString e : GetParam().expected) {
        if (e == QLatin1String("@tx")) e = site.transaction;
        EXPECT_TRUE(offered.contains(e)) << e.toStdString() << " not in: " << r.out.toStdString();
    }
}

const CompletionCase kCompletionCases[] = {
    {"command", {"cons"}, {"consume"}},
    {"group_command", {"user", "a"}, {"access", "add"}},
    {"option", {"run", "102", "--re"}, {"--report", "--resume"}},
    {"option_alternatives", {"user", "access", "ANA", "--type", ""}, {"C", "D", "A"}},
    {"endpoint_codes", {"consume", ""}, {"101", "102", "103", "104", "105"}},
    {"transaction_ids", {"log", "--show", ""}, {"@tx"}},
    {"global_option", {"--q"}, {"--quiet"}},
};

INSTANTIATE_TEST_SUITE_P(Bash, Completion, ::testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
