// The language start-up end to end: the user's language and the service address through the
// real local bridge, the document from a SOAP server on loopback, the user's disk copy.

#include "LanguageFixture.h"
#include "QtPrint.h"
#include "SoapTestServer.h"
#include "appserver/ServiceAdmin.h"
#include "framework/forms/FormHooks.h"
#include "framework/language/LanguageFormHook.h"
#include "framework/language/TKLngStart.h"
#include "shell/SDCOMConnection.h"
#include "platform/text/Text.h"
#include "shell/SessionStart.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using kv::language::DocumentCache;
using kv::language::DocumentSource;
using kv::test::SoapTestServer;

// Follows the translation document from the language service, through the memory and disk copies,
// to translated windows, and checks which source each load used. One loopback server is shared by
// the suite, while each test has its own temporary folder and starts with nothing in memory. Order
// matters within a test: the first fetch leaves the copies that later loads find. The start-up
// test also goes through the application server, which supplies the user's language and the
// service address.
const QString kDoc = QStringLiteral(
    R"({"texto":{"traducciones":[{"original":"nombre","traducido":"Name"},{"original":"empleado","traducido":"Employee"}]}})");

class LanguageStartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new SoapTestServer(QStringLiteral("qorid"), QStringLiteral(KV_SOURCE_DIR "/resources/soap/SKWsQorid.wsdl"),
                                    QStringLiteral("/SKWsQorid.svc/soap"));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(server->started()) << qPrintable(server->startError());
        ASSERT_TRUE(dir.isValid());
        // Code that picks its own cache folder lands in the temporary one, not in the real user's.
        // The cache member below points at a path under the same folder.
        qputenv("XDG_CACHE_HOME", dir.filePath(QStringLiteral("cache")).toUtf8());
        // Limits the wait in the case where the service hangs to 1.5 seconds.
        qputenv("KVELORIM_SOAP_TIMEOUT_MS", "1500");
        // The memory copies belong to the process, and the server's address is the same for the
        // whole suite, so a document from an earlier test would answer in place of the service.
        DocumentCache::forgetAll();
        // The keys are language and program. Languages 2 and 3 have a document; 7 has none, which
        // the hook test relies on.
        server->control({{"documents", QJsonObject{{"2/KVelorim", kDoc}, {"3/KVelorim", kDoc}}}});
        server->takeRequests();
    }
    void TearDown() override {
        // The folder goes away with the fixture, so the variables must not outlive it.
        qunsetenv("XDG_CACHE_HOME");
        qunsetenv("KVELORIM_SOAP_TIMEOUT_MS");
    }
    // A null address stands for the test server; an empty one that is not null is passed on as
    // given.
    kv::language::LanguageDocument fetch(int language, const QString& address = {}) {
        return kv::language::fetchLanguageDocument({language, address.isNull() ? server->url() : address},
                                                   QStringLiteral("KVelorim"), cache);
    }

    QTemporaryDir dir;
    // Declared after dir because its path is built from it. 30 is the greatest age of a disk copy
    // in days: the cases below serve one of 29 and refuse one of 31.
    DocumentCache cache{dir.filePath(QStringLiteral("cache/kvelorim/language")), 30};
    static SoapTestServer* server;
};
SoapTestServer* LanguageStartTest::server = nullptr;

// The start-up on both backends of the application server (PG with KV_TEST_PG_URI).
class LanguageStartBackends : public LanguageStartTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LanguageStartBackends, WindowAndDataModuleTranslatedThroughTheBridgeAndTheService) {
    QString db = dir.filePath(QStringLiteral("kv.db"));
    if (qstrcmp(GetParam(), "PG") == 0) {
        const QString uri = qEnvironmentVariable("KV_TEST_PG_URI").trimmed();
        if (uri.isEmpty()) {
            // A missing address normally skips the case; with KV_REQUIRE_PG set it fails, so a run
            // that demands PG cannot pass by skipping.
            if (qEnvironmentVariableIsSet("KV_REQUIRE_PG")) FAIL() << "KV_REQUIRE_PG is set but KV_TEST_PG_URI is not";
            GTEST_SKIP() << "KV_TEST_PG_URI is not set";
        }
        // The schema joins an existing query with & or starts one with ?. Eight characters of a
        // new GUID give each run a schema of its own.
        db = uri + (uri.contains(QLatin1Char('?')) ? QStringLiteral("&schema=") : QStringLiteral("?schema=")) +
             QStringLiteral("kv_language_") + kv::newGuidText().left(8).toLower();
    }
    {
        // The block ends the admin object before the session opens on the same database. The
        // language is stored under "ana" for the user added as "ANA", so the case of the code does
        // not matter here either.
        kv::server::Admin admin(db);
        admin.addCompany(1, QStringLiteral("Empresa Uno"));
        admin.addUser(QStringLiteral("ANA"), QStringLiteral("Ana"), QStringLiteral("secreta"), 1000);
        admin.grantAccess(QStringLiteral("ANA"), 1, QStringLiteral("C"), QStringLiteral("SS"));
        kv::server::setService(admin, QStringLiteral("eml"), server->url(), QStringLiteral("Traducción"));
        kv::server::setUserLanguage(admin, QStringLiteral("ana"), 2);
    }
    SDCOMConnection connection;
    connection.setObjectName(QStringLiteral("DCOMCnction"));
    kv::startToolSession(connection, kv::ToolLogin{db, QStringLiteral("ANA"), [] { return QStringLiteral("secreta"); }, {}});

    SmallWindow window;
    SmallDataModule dataModule;
    // Looks up language 2 and the service address through the connection, then fetches the
    // document. The window is passed here and to translateAll because the shared language
    // component is found through it.
    const auto doc = kv::language::startLanguage(connection, QStringLiteral("ANA"), QStringLiteral("KVelorim"), &window);
    EXPECT_EQ(doc.source, DocumentSource::Service) << qPrintable(doc.detail);
    kv::language::translateAll(&window, {&dataModule});
    // The label held "  Nombre " with a tab and the document has "nombre": blanks around the text
    // and letter case do not stop a match.
    EXPECT_EQ(window.LblNombre->text(), QStringLiteral("Name"));
    EXPECT_EQ(dataModule.CdsEmple->findField(QStringLiteral("COD_EMPL"))->displayLabel(), QStringLiteral("Employee"));
    EXPECT_EQ(kv::language::sharedLanguage(&window).objectName(), QStringLiteral("KLngDefiMorvex"));

    // A user code in other case finds the same user.
    EXPECT_EQ(kv::language::lookupLanguage(connection, QStringLiteral("ana")).language, 2);

    const auto requests = server->takeRequests();
    // The second lookup above asks only the bridge, so the service has seen a single request.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].body.contains("LangId>2</")) << requests[0].body.constData();
    EXPECT_TRUE(requests[0].body.contains("ProgramId>KVelorim</"));

    // Client SQL may not point the users at another service.
    QVariantList args{QVariantList{QStringLiteral("UPDATE GN_WEBSE SET WES_URLU = 'http://evil.example/'")},
                      QVariantList(), QString()};
    // The refusal comes back as a nonzero result with its message in the third argument, so args
    // has to be a variable that the call can write to.
    EXPECT_NE(connection.call(QStringLiteral("EjecutarSQL"), args).toInt(), 0);
    EXPECT_TRUE(args.value(2).toString().contains(QStringLiteral("GN_WEBSE"))) << qPrintable(args.value(2).toString());
    kv::endSession(connection);
}

INSTANTIATE_TEST_SUITE_P(Backends, LanguageStartBackends, ::testing::Values("SQLite", "PG"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(LanguageStartTest, ProcessFormHookFetchesAndTranslates) {
    // The hook is global to the process; the last line of this test puts an empty one back so that
    // later tests do not find it.
    kv::language::installLanguageHook();
    const kv::LanguageHook& hook = kv::languageHook();
    SmallWindow window;
    QObject* shared = hook.createComponent(&window);
    QString json;
    EXPECT_EQ(hook.especificacion(server->url(), 2, QStringLiteral("KVelorim"), json), 0);
    EXPECT_EQ(json, kDoc);
    // The server has no document for language 7, which the hook reports as a nonzero code.
    EXPECT_NE(hook.especificacion(server->url(), 7, QStringLiteral("KVelorim"), json), 0);
    shared->setProperty("JsonText", kDoc);
    hook.translate(shared, &window);
    EXPECT_EQ(window.LblNombre->text(), QStringLiteral("Name"));
    QObject* refused = hook.createComponent(&window);
    // Valid JSON, but a list where the document is an object. The hook must let no exception out
    // to the form.
    refused->setProperty("JsonText", QStringLiteral("[]"));
    EXPECT_NO_THROW(hook.translate(refused, &window));
    kv::languageHook() = kv::LanguageHook{};
}

TEST_F(LanguageStartTest, NoLanguageOrNoAddressCallsNothing) {
    // Each pair lacks one thing, the language or the address, and either is enough to stop before
    // a request.
    for (const auto& [language, address] : {std::pair{0, server->url()}, std::pair{2, QString(QLatin1String(""))}}) {
        const auto doc = fetch(language, address);
        EXPECT_EQ(doc.source, DocumentSource::None);
        EXPECT_TRUE(doc.text.isEmpty());
    }
    EXPECT_TRUE(server->takeRequests().isEmpty());
}

TEST_F(LanguageStartTest, FetchedOncePerLoadAndKeptOnDiskForTheUserOnly) {
    const auto first = fetch(2);
    EXPECT_EQ(first.source, DocumentSource::Service);
    EXPECT_EQ(first.text, kDoc);
    const auto again = fetch(2);
    EXPECT_EQ(again.source, DocumentSource::Memory);
    // Both loads together made one request; the second was answered from memory.
    EXPECT_EQ(server->takeRequests().size(), 1);
    const QFileInfo file(cache.fileOf(DocumentCache::key(server->url(), 2, QStringLiteral("KVelorim"))));
    ASSERT_TRUE(file.exists());
    // The mask keeps the group and other bits, which must all be clear; the owner's bits are not
    // checked.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                    QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

// One second load after a good first one: what has changed in between, and what the load and the
// disk copy must look like.
struct Outage {
    const char* name;
    QJsonObject mode;       // how the service answers after the first fetch
    int language;           // the language asked then
    int ageDays;            // age given to the disk copy
    DocumentSource source;  // what the second load gets
    bool copyKept;
};

void PrintTo(const Outage& o, std::ostream* os) { *os << o.name; }

class CacheCases : public LanguageStartTest, public ::testing::WithParamInterface<Outage> {};

TEST_P(CacheCases, SecondLoad) {
    const Outage& c = GetParam();
    // Leaves the disk copy of language 2 that every case starts from.
    ASSERT_EQ(fetch(2).source, DocumentSource::Service);
    const QString file = cache.fileOf(DocumentCache::key(server->url(), 2, QStringLiteral("KVelorim")));
    if (c.ageDays) {
        QFile f(file);
        // ReadWrite keeps the content, where WriteOnly alone would empty the file, and setFileTime
        // needs the file open.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(QDateTime::currentDateTime().addDays(-c.ageDays), QFileDevice::FileModificationTime);
    }
    // Without this the memory would answer, and neither the service nor the disk copy would be
    // tried.
    DocumentCache::forgetAll(); // the next module load
    server->control(c.mode);
    const auto doc = fetch(c.language);
    EXPECT_EQ(doc.source, c.source) << qPrintable(doc.detail);
    EXPECT_EQ(doc.text, c.source == DocumentSource::None ? QString() : kDoc);
    // This is the copy of language 2, also in the case that asks for language 3.
    EXPECT_EQ(QFileInfo::exists(file), c.copyKept);
}

// An outage keeps the copy, even one too old to serve, but exit code 3 is an answer from a working
// service and removes it. In the last case language 3 has no copy of its own, so it gets nothing
// rather than the text of language 2.
INSTANTIATE_TEST_SUITE_P(
    Loads, CacheCases,
    ::testing::Values(Outage{"OutageServedFromDisk", {{"mode", "fault500"}}, 2, 0, DocumentSource::Cache, true},
                      Outage{"HungServiceServedFromDisk", {{"mode", "hang"}}, 2, 0, DocumentSource::Cache, true},
                      Outage{"NoDocumentClearsTheCopy", {{"exitCode", 3}}, 2, 0, DocumentSource::None, false},
                      Outage{"CopyTooOld", {{"mode", "fault500"}}, 2, 31, DocumentSource::None, true},
                      Outage{"CopyWithinAge", {{"mode", "fault500"}}, 2, 29, DocumentSource::Cache, true},
                      Outage{"AnotherLanguageNeverServed", {{"mode", "fault500"}}, 3, 0, DocumentSource::None, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
