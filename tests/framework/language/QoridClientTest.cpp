// The translation/specification client against a real SOAP server on loopback.

#include "QtPrint.h"
#include "SoapTestServer.h"
#include "framework/language/QORIDClientLibrary.h"

#include "platform/text/Error.h"

#include <QDateTime>
#include <QTimeZone>
#include <QFile>
#include <QTcpServer>
#include <QXmlStreamReader>
#include <functional>
#include <gtest/gtest.h>

namespace {

using kv::test::SoapTestServer;

QString wsdlFile() { return QStringLiteral(KV_SOURCE_DIR "/resources/soap/SKWsQorid.wsdl"); }

// The two suites built on this class, QoridTest and Especificacion, each start a server of their
// own and delete it at the end. They run one after the other, so the static pointer holds one
// server at a time. A test sets the reply with control(), points FURL at the server's url(), calls
// the client and reads what arrived with takeRequests().
class QoridTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new SoapTestServer(QStringLiteral("qorid"), wsdlFile(), QStringLiteral("/SKWsQorid.svc/soap"));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test talks to a server that
        // did not start.
        ASSERT_TRUE(server->started()) << qPrintable(server->startError());
        // Drops requests left by the previous test; the tests that expect exactly one request
        // would otherwise count those too.
        server->takeRequests();
    }
    // The usual SOAP settings with the total time cut to 800 ms, so the HungServer case ends in a
    // timeout quickly.
    static kv::HttpSettings quick() {
        kv::HttpSettings s = kv::soap::soapHttpSettings();
        s.totalTimeoutMs = 800;
        return s;
    }
    static SoapTestServer* server;
};
SoapTestServer* QoridTest::server = nullptr;

// Port 0 lets the system pick a free port. It has to be read before close(), after which
// serverPort() returns 0; once closed, a connection to it finds no listener.
QString closedPortUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/SKWsQorid.svc/soap").arg(port);
}

// One reply and what the caller must see. result is the return value and exitCode what
// lastExitCode() reports, and the two are independent: ExitCodeThree returns 0 with exit code 3
// and no document.
struct Case {
    const char* name;
    QJsonObject control;
    int result;
    const char* document; // element 0 of pDataOUT (null: empty)
    const char* error;    // part of pStError (null: empty)
    int exitCode;
    // A function instead of a string, so the closed port is picked while the test runs and not
    // when the cases are registered.
    std::function<QString()> url = {}; // default: the server
};

// gtest finds this by argument lookup and prints the case name; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Especificacion : public QoridTest, public ::testing::WithParamInterface<Case> {};

TEST_P(Especificacion, Outcome) {
    const Case& c = GetParam();
    server->control(c.control);
    TQORIDClientObject client(quick());
    client.FURL = c.url ? c.url() : server->url();
    // Both outputs start with stale values to prove that the call overwrites them on success and
    // on failure alike.
    QVariant out = QStringLiteral("left over");
    QString error = QStringLiteral("left over");
    EXPECT_EQ(client.Especificacion(QVariantList{2, QStringLiteral("P")}, out, error), c.result);
    // The output is a list of one element even when the call fails, so callers can index it
    // without checking the result first.
    ASSERT_EQ(out.toList().size(), 1);
    if (c.document) {
        EXPECT_EQ(out.toList().at(0).toString(), QString::fromUtf8(c.document));
    }
    else EXPECT_TRUE(out.toList().at(0).isNull());
    // An expected error is matched by a part, since the full text also carries details such as the
    // address; without one the text must be exactly empty.
    if (c.error) {
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << qPrintable(error);
    }
    else EXPECT_EQ(error, QString());
    EXPECT_EQ(client.lastExitCode(), c.exitCode);
    // Checked for all cases, though only AddressSecretsHidden puts this word into the address.
    EXPECT_FALSE(error.contains(QStringLiteral("secreto")));
}

const char* kDoc = R"({"texto":{"traducciones":[{"original":"Guardar","traducido":"Save"}]}})";

INSTANTIATE_TEST_SUITE_P(
    Replies, Especificacion,
    ::testing::Values(
        Case{"ExitCodeZero", {{"especification", kDoc}, {"exitCode", 0}}, 0, kDoc, nullptr, 0},
        Case{"ExitCodeThree", {{"especification", kDoc}, {"exitCode", 3}}, 0, nullptr, nullptr, 3},
        Case{"FaultUnder500", {{"mode", "fault500"}}, 1, nullptr, "El servicio falló: prueba", -1},
        Case{"FaultUnder200", {{"mode", "fault200"}}, 1, nullptr, "Falla bajo 200", -1},
        Case{"HtmlNotFound", {{"mode", "html404"}}, 1, nullptr, "no es un mensaje SOAP (HTTP/1.1 404 Not Found)", -1},
        Case{"WithoutResponseElement", {{"mode", "noResult"}}, 1, nullptr,
             "no contiene el elemento GetEspecificactionByLenguageResponse", -1},
        Case{"ResponseWithoutResult", {{"mode", "emptyResponse"}}, 1, nullptr,
             "no trae el resultado de GetEspecificactionByLenguage", -1},
        Case{"DocumentTypeDeclaration", {{"mode", "dtd"}}, 1, nullptr, "(DTD)", -1},
        // The charset: the XML declaration's, else the Content-Type's, else UTF-8.
        Case{"Latin1NamedByTheContentType", {{"mode", "latin1Header"}}, 0, "{\"texto\":\"Núñez\"}", nullptr, 0},
        Case{"Latin1NamedByTheDeclaration", {{"mode", "latin1Declared"}}, 0, "{\"texto\":\"Núñez\"}", nullptr, 0},
        // What is missing or malformed is said, never read as an empty document.
        Case{"MembersInAnotherNamespace", {{"mode", "otherNamespace"}}, 1, nullptr,
             "el miembro Especification de TServiceResponse llegó «http://tempuri.org/» y se esperaba "
             "«http://schemas.datacontract.org/2004/07/Lirmana.Qorid.Common»",
             -1},
        Case{"MultiRefEncoded", {{"mode", "multiRef"}}, 1, nullptr, "referencia multiRef (codificación SOAP)", -1},
        Case{"HungServer", {{"mode", "hang"}}, 1, nullptr, "No se pudo llamar al servicio", -1},
        Case{"UnreachablePort", {}, 1, nullptr, "No se pudo llamar al servicio http://127.0.0.1:", -1, closedPortUrl},
        // User information and query strings never reach a message.
        Case{"AddressSecretsHidden", {}, 1, nullptr, "No se pudo llamar", -1,
             [] { return closedPortUrl().replace(QStringLiteral("//"), QStringLiteral("//u:secreto@")) +
                         QStringLiteral("?clave=secreto"); }},
        Case{"NotHttp", {}, 1, nullptr, "no es una dirección http o https", -1,
             [] { return QStringLiteral("file:///etc/passwd"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QoridTest, RequestCarriesLanguageAndProgramAsTextInTheServiceNamespace) {
    server->control({{"especification", kDoc}, {"exitCode", 0}});
    TQORIDClientObject client(quick());
    client.FURL = server->url();
    QVariant out;
    QString error;
    ASSERT_EQ(client.Especificacion(QVariantList{2, QStringLiteral("P")}, out, error), 0) << qPrintable(error);
    const QList<kv::test::SoapRequest> requests = server->takeRequests();
    ASSERT_EQ(requests.size(), 1);
    // The quotes belong to the header value in SOAP 1.1, so they are part of the comparison.
    EXPECT_EQ(requests[0].soapAction, QStringLiteral("\"http://tempuri.org/IKWsQorid/GetEspecificactionByLenguage\""));
    EXPECT_EQ(requests[0].contentType, QStringLiteral("text/xml; charset=utf-8"));
    const auto elements = kv::test::elementsOf(requests[0].body);
    // Envelope, body, operation and its two parameters in document order, hence the operation at
    // index 2. Asserted because the lines below index up to 4.
    ASSERT_EQ(elements.size(), 5) << requests[0].body.constData();
    const QString tempuri = QStringLiteral("http://tempuri.org/");
    EXPECT_EQ(elements[2].name, QStringLiteral("GetEspecificactionByLenguage"));
    EXPECT_EQ(elements[2].ns, tempuri);
    EXPECT_EQ(elements[3].name + QLatin1Char('=') + elements[3].text, QStringLiteral("LangId=2"));
    EXPECT_EQ(elements[3].ns, tempuri);
    EXPECT_EQ(elements[4].name + QLatin1Char('=') + elements[4].text, QStringLiteral("ProgramId=P"));
    EXPECT_EQ(elements[4].ns, tempuri);
}

TEST_F(QoridTest, TranslateAndDiccionarioRoundTripTypedItemsAndNull) {
    const QDateTime when(QDate(2026, 12, 24), QTime(8, 30), QTimeZone::utc());
    // One value for each type the client must mark. 1 << 40 is 1099511627776, too large for a
    // 32-bit int, so it has to go out as xsd:long while 7 stays xsd:int; the invalid QVariant has
    // to go out as nil.
    const QVariantList in{QStringLiteral("texto <b>"), 7, qlonglong(1) << 40, 1.5, true, when, QVariant()};
    // Both operations take and return the same kind of list, so one set of expectations covers
    // them; only the method called and the action differ.
    for (const QString& operation : {QStringLiteral("Translate"), QStringLiteral("Diccionario")}) {
        server->control({{"result", 5}, {"error", "con aviso"}});
        TQORIDClientObject client(quick());
        client.FURL = server->url();
        QVariant out;
        QString error;
        const int result = operation == QLatin1String("Translate") ? client.Traducir(in, out, error)
                                                                     : client.Diccionario(in, out, error);
        // Result and error text are passed through as the service gave them: a nonzero result
        // still comes with its items.
        EXPECT_EQ(result, 5);
        EXPECT_EQ(error, QStringLiteral("con aviso"));
        const QVariantList items = out.toList();
        // Eight items although seven were sent: the server's reply is fixed and does not echo the
        // input.
        ASSERT_EQ(items.size(), 8);
        EXPECT_EQ(items[0], QVariant(QStringLiteral("hola <mundo>")));
        EXPECT_EQ(items[1].typeId(), QMetaType::Int);
        EXPECT_EQ(items[1].toInt(), 42);
        EXPECT_EQ(items[2].typeId(), QMetaType::LongLong);
        // This is 2^53 + 1, which a double cannot hold. Parsing it through a double would give
        // 9007199254740992 and fail here.
        EXPECT_EQ(items[2].toLongLong(), 9007199254740993LL);
        EXPECT_EQ(items[3].toDouble(), 2.5);
        EXPECT_EQ(items[4].typeId(), QMetaType::Bool);
        // QDateTime equality compares the moment, so the reply may use another notation for the
        // same time.
        EXPECT_EQ(items[5].toDateTime(), when);
        EXPECT_TRUE(items[6].isNull());
        EXPECT_EQ(items[7], QVariant(QStringLiteral("sin tipo")));

        // Taken inside the loop, so the second operation again finds exactly one request.
        const QList<kv::test::SoapRequest> requests = server->takeRequests();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].soapAction, QStringLiteral("\"http://tempuri.org/IKWsQorid/%1\"").arg(operation));
        QStringList sent;
        // Keeps just the list items and drops the envelope and the elements around them. A nil
        // item is noted without type or text.
        for (const auto& e : kv::test::elementsOf(requests[0].body))
            if (e.name == QLatin1String("anyType")) {
                EXPECT_EQ(e.ns, QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/Arrays"));
                sent << (e.nil ? QStringLiteral("nil") : e.xsiType + QLatin1Char('=') + e.text);
            }
        // The order must match the input. The markup in the first item comes back as plain text,
        // which shows that it was escaped on the way, and the time keeps its milliseconds and a
        // numeric offset.
        EXPECT_EQ(sent, (QStringList{QStringLiteral("xsd:string=texto <b>"), QStringLiteral("xsd:int=7"),
                                     QStringLiteral("xsd:long=1099511627776"), QStringLiteral("xsd:double=1.5"),
                                     QStringLiteral("xsd:boolean=true"),
                                     QStringLiteral("xsd:dateTime=2026-12-24T08:30:00.000+00:00"), QStringLiteral("nil")}));
    }
}

TEST_F(QoridTest, ServiceAddress) {
    // Empty: this machine, port 54310; with the description flag, the port's address read from it.
    EXPECT_EQ(TQORIDClientObject::ObtenerServicio(false, QString())->url(),
              QStringLiteral("http://localhost:54310/SKWsQorid.svc/soap"));
    EXPECT_EQ(TQORIDClientObject::ObtenerServicio(true, server->url() + QStringLiteral("?wsdl"))->url(), server->url());
    // A description that can't be fetched throws, unlike the service calls, which return 1 and
    // fill the error text. quick() keeps the wait short.
    EXPECT_THROW(TQORIDClientObject::ObtenerServicio(true, closedPortUrl() + QStringLiteral("?wsdl"), nullptr, quick()),
                 kv::Error);
}

// Needs no server: it compares the namespaces and actions used by the client with the service
// description file, so a change on one side alone fails here. It is a plain text search, so the
// attributes must stand in double quotes.
TEST(QoridContract, DescriptionNamesTheNamespacesOfTheTable) {
    QFile f(wsdlFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("targetNamespace=\"" + qorid::kServiceNs.toUtf8() + '"'));
    EXPECT_TRUE(text.contains("targetNamespace=\"" + qorid::kCommonNs.toUtf8() + '"'));
    EXPECT_TRUE(text.contains("targetNamespace=\"" + kv::soap::kArraysNs.toUtf8() + '"'));
    for (const kv::soap::Operation& op : qorid::service().operations)
        EXPECT_TRUE(text.contains("soapAction=\"" + op.action.toUtf8() + '"')) << qPrintable(op.name);
    // The address handed to wsdl() must end up as the location in the description it returns.
    EXPECT_TRUE(qorid::wsdl(QStringLiteral("http://127.0.0.1:9/x")).contains("location=\"http://127.0.0.1:9/x\""));
}

} // namespace
