// The document-attachment contracts, every operation once, against loopback SOAP servers that
// serve descriptions the tests own.

#include "QtPrint.h"
#include "SoapTestServer.h"
#include "framework/language/SHTTPRIOServiceManager.h"
#include "framework/language/SMTOMServiceManager.h"
#include "platform/text/Error.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using kv::soap::Kind;
using kv::soap::Record;
using kv::test::SoapTestServer;

// Sends each listed operation of the two attachment services to a loopback server and checks both
// directions. A case installs the server's answer, fills a request from its type description,
// makes the call, then inspects the recorded request and the decoded reply. The two servers are
// shared by the whole suite, so a case sets its own answer and empties the request log before it
// calls. A last test checks the service tables and that a password is refused over plain http.
const QString kMtomDc = QStringLiteral("http://schemas.datacontract.org/2004/07/MTOMServiceManager");
const QString kHttprioDc = QStringLiteral("http://schemas.datacontract.org/2004/07/HTTPRIOServiceManager");
// These two qualify the body element and begin the SOAPAction; the two above qualify the members
// of data-contract records.
const QString kMtomNs = QStringLiteral("Talvern.MTOM.Documentation");
const QString kHttprioNs = QStringLiteral("Talvern.HTTPRIO.Documentation");
// 2^40 + 1 = 1099511627777. Cut to 32 bits it would become 1, so a narrowing anywhere on the way
// to the wire shows up.
constexpr qlonglong kEmployee = (qlonglong(1) << 40) + 1;

// One row of expectations. They are written out here instead of being read from the service
// tables, so a changed name or namespace there makes a case fail.
struct Op {
    const char* service; // "mtom" or "httprio"
    const char* name;
    const char* body;    // the body's element (empty: the operation's name)
    const char* params;  // parameter=namespace ("dc" or "svc"), in order
    char result;         // S T_SALIDA, B bytes, I integer, O the record itself
    // True when the result element itself is in the data-contract namespace, false when only its
    // members are. It is read for 'S' results alone.
    bool resultInContract;
};

// GoogleTest finds this by argument-dependent lookup and prints the operation's name instead of
// the raw bytes of the struct.
void PrintTo(const Op& o, std::ostream* os) { *os << o.name; }

// Empty params mean that no parameter is looked for, not that the operation has none. Two rows
// have a body element named differently from the operation: LoadFileInServer, for one, travels as
// ObjectFileSOAP.
const Op kOps[] = {
    {"mtom", "LoadFileOnNativeStorage", "ObjectFileMTOM", "InfoFile=svc,InfoMessage=svc,ObjectFile=svc", 'O', false},
    {"mtom", "LoadFileOnNativeStorageLirmana", "", "P_ObjectFileSOAP=svc", 'S', true},
    {"mtom", "MigrateFileOnNativeStorage", "", "P_ObjectFileSOAP=svc", 'S', true},
    {"mtom", "ViewListOfAttachments", "", "", 'S', true},
    {"mtom", "GetFileFromNativeStorage", "", "", 'B', false},
    {"mtom", "DropFileOnNativeStorage", "", "", 'S', true},
    {"mtom", "DropAllFilesOnNativeStorage", "", "", 'S', true},
    {"mtom", "CreateItemsAppSettings", "", "", 'S', true},
    {"mtom", "SetDBConnectionAppSettings", "", "CONN=svc,PROVIDER=svc", 'S', true},
    {"mtom", "SetImpersonationAppSettings", "", "USER=svc,PASSWORD=svc,DOMAIN=svc", 'S', true},
    {"mtom", "IsServiceOnline", "", "", 'S', true},
    {"mtom", "LoadFileInServer", "ObjectFileSOAP", "InfoFile=svc,InfoMessage=svc,ObjectFile=svc,OptionsFile=svc", 'O', false},
    {"mtom", "GetFileUploadFromDataBase", "", "", 'B', false},
    {"mtom", "DeleteFileOnDataBase", "", "", 'S', true},
    {"mtom", "DeleteAllFileOnDataBase", "", "", 'S', true},
    {"mtom", "GetFileNameFromDataBase", "", "", 'S', true},
    {"mtom", "GetFileNameFromGuidW", "", "P_KEY_FILE=dc", 'S', true},
    {"mtom", "GetFileNameFromDataBaseW", "", "P_KEY_FILE=dc", 'S', true},
    {"mtom", "GetFileUploadFromDataBaseW", "", "P_KEY_FILE=dc", 'B', false},
    {"mtom", "DeleteFileOnDataBaseW", "", "P_KEY_FILE=dc", 'S', true},
    {"mtom", "DropFileOnNativeStorageW", "", "P_KEY_FILE=dc", 'S', true},
    {"mtom", "GetFileFromNativeStorageW", "", "P_KEY_FILE=dc", 'B', false},
    {"mtom", "GetFileFromStorageGUID", "", "P_KEY_FILE=dc", 'B', false},
    {"mtom", "ViewListOfAttachmentsW", "", "P_KEY_FILE=dc", 'S', true},
    {"httprio", "DeleteFileByKey", "", "", 'S', false},
    {"httprio", "GetFileNameByKey", "", "", 'S', false},
    {"httprio", "GetFileUploadByKey", "", "", 'B', false},
    {"httprio", "LoadInSGDServerWithSerial", "", "P_ObjectFileSOAP=svc", 'S', false},
    {"httprio", "LoadInIntegrationServer", "", "P_ObjectFileSOAP=svc", 'S', false},
    {"httprio", "GetInfoSerialToUploadFile", "", "", 'S', false},
    {"httprio", "GetInterfaceInstalledOnServer", "", "", 'I', false},
    {"httprio", "GetURLDocumentViewerOnServer", "", "", 'S', false},
    {"httprio", "IsServiceOnline", "", "", 'S', false},
    {"httprio", "ViewListSerialsBySerie", "", "", 'S', false},
    {"httprio", "ViewListSerialsByDependency", "", "", 'S', false},
    {"httprio", "GetInfoDocumentBySerie", "", "", 'S', false},
    {"httprio", "GetInfoExpedienteBySerie", "", "", 'S', false},
};

// Fills every member: texts, integers, the 64-bit employee number, an enum by name, bytes of
// 0 bytes or 1 MB (alternating by operation), nested records.
void fill(Record& r, int& bytesTurn) {
    // Driven by the type description, so a member added there is filled with no change here; a
    // kind without a case stays unset.
    for (const kv::soap::Member& m : r.type()->members) {
        switch (m.kind) {
        // A member with a client name is set under that name, while its value carries the plain
        // one. The added characters must be escaped, or the XML would not parse.
        case Kind::Text: r.set(m.clientName.isEmpty() ? m.name : m.clientName, m.name + QStringLiteral(" <&>")); break;
        case Kind::Int: r.set(m.name, 3); break;
        case Kind::Long: r.set(m.name, kEmployee); break;
        // The name has to be one the enum knows; the last test shows set throwing on another.
        case Kind::Enum: r.set(m.name, QStringLiteral("SaveToDataService")); break;
        // The turn moves on with each bytes member, so two of them in one request get different
        // sizes.
        case Kind::Bytes: r.set(m.name, (bytesTurn++ % 2) ? QByteArray(1024 * 1024, '\x7f') : QByteArray()); break;
        // The inner record is filled before it is handed over, so nothing depends on whether
        // setRecord copies it. The turn counter runs on through it by reference. A record type
        // that contained itself would recurse without end.
        case Kind::Record: {
            Record inner(m.record);
            fill(inner, bytesTurn);
            r.setRecord(m.name, inner);
            break;
        }
        default: break;
        }
    }
}

// GoogleTest creates a new fixture object for each case, so the servers are static and outlive
// them all.
class DocumentServices : public ::testing::TestWithParam<Op> {
protected:
    // A server that fails to start is not reported here; each case that uses it checks started()
    // first.
    static void SetUpTestSuite() {
        const QString dir = SoapTestServer::supportDir();
        mtomServer = new SoapTestServer(QStringLiteral("mtom"), dir + QStringLiteral("/SMTOMServiceManager.wsdl"),
                                        QStringLiteral("/MTOMServiceManager"));
        httprioServer = new SoapTestServer(QStringLiteral("httprio"), dir + QStringLiteral("/SHTTPRIOServiceManager.wsdl"),
                                           QStringLiteral("/HTTPRIOServiceManager"));
    }
    static void TearDownTestSuite() {
        delete mtomServer;
        delete httprioServer;
    }
    static SoapTestServer* mtomServer;
    static SoapTestServer* httprioServer;
};
SoapTestServer* DocumentServices::mtomServer = nullptr;
SoapTestServer* DocumentServices::httprioServer = nullptr;

TEST_P(DocumentServices, OperationOnTheWire) {
    const Op& op = GetParam();
    const bool isMtom = qstrcmp(op.service, "mtom") == 0;
    SoapTestServer& server = isMtom ? *mtomServer : *httprioServer;
    ASSERT_TRUE(server.started()) << qPrintable(server.startError());
    const QString name = QLatin1String(op.name);
    const QString ns = isMtom ? kMtomNs : kHttprioNs;
    const QString dc = isMtom ? kMtomDc : kHttprioDc;

    // What the server answers.
    const QJsonObject salida{{"dc:CODIGO_SALIDA", 7}, {"dc:DESCRIPCION_SALIDA", "ok " + name}};
    QJsonObject answer;
    const QString result = name + QStringLiteral("Result");
    switch (op.result) {
    case 'S':
        // In the data-contract namespace itself, or a member of the service namespace.
        if (op.resultInContract) {
            // The prefix is declared on the answer because the result element needs it too, as in
            // dc:IsServiceOnlineResult.
            answer = {{"attributes", QJsonObject{{"xmlns:dc", dc}}}, {"dc:" + result, salida}};
        } else {
            // Here the result element carries no prefix, so the declaration sits on the result,
            // where its members can use it.
            QJsonObject inner = salida;
            inner.insert("attributes", QJsonObject{{"xmlns:dc", dc}});
            answer = {{result, inner}};
        }
        break;
    // AQID is base64 for the bytes 1, 2, 3, which the reply check expects back.
    case 'B': answer = {{result, "AQID"}}; break;
    case 'I': answer = {{result, 42}}; break;
    // No Result element here: the reply is the record itself, with InfoMessage as a direct member.
    case 'O': answer = {{"attributes", QJsonObject{{"xmlns:dc", dc}}}, {"InfoMessage", salida}}; break;
    }
    server.control({{"answers", QJsonObject{{name, answer}}}});
    // Empties the log, so the count of one below covers this call alone.
    server.takeRequests();

    Record request = isMtom ? SMTOMServiceManager::request(name) : SHTTPRIOServiceManager::request(name);
    int bytesTurn = int(&op - kOps);
    fill(request, bytesTurn);
    Record reply = isMtom ? SMTOMServiceManager(server.url()).call(name, request)
                          : SHTTPRIOServiceManager(server.url()).call(name, request);

    const auto requests = server.takeRequests();
    // Fatal, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1);
    // The quotes belong to the header value, which reads
    // "Talvern.MTOM.Documentation/IMTOMServiceManager/IsServiceOnline" for that operation.
    EXPECT_EQ(requests[0].soapAction,
              QStringLiteral("\"%1/%2/%3\"").arg(ns, isMtom ? QStringLiteral("IMTOMServiceManager")
                                                            : QStringLiteral("IHTTPRIOServiceManager"), name));
    const auto elements = kv::test::elementsOf(requests[0].body);
    ASSERT_GE(elements.size(), 3);
    // The elements are in document order: the envelope, the body, then the body's child at index
    // 2. A SOAP header would shift this.
    EXPECT_EQ(elements[2].name, *op.body ? QLatin1String(op.body) : name);
    EXPECT_EQ(elements[2].ns, ns);

    // Each parameter in its namespace; record members in their record's.
    QStringList seen;
    const QStringList params = QString::fromLatin1(op.params).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // An entry such as P_KEY_FILE=dc splits into the element's name and the key of its namespace.
    for (const QString& p : params) {
        const QString param = p.section(QLatin1Char('='), 0, 0);
        const QString want = p.section(QLatin1Char('='), 1) == QLatin1String("dc") ? dc : ns;
        bool found = false;
        // Name and namespace must match on the same element; the right name in the other namespace
        // does not count.
        for (const auto& e : elements)
            if (e.name == param && e.ns == want) found = true;
        EXPECT_TRUE(found) << qPrintable(param) << " in " << qPrintable(want);
    }
    // These names are checked wherever they turn up, at any depth; a request without them passes
    // the loop.
    for (const auto& e : elements) {
        if (e.name == QLatin1String("FILE_")) ADD_FAILURE() << "FILE_ on the wire";
        if (e.name == QLatin1String("FILE")) {
            EXPECT_EQ(e.ns, dc);
        }
        if (e.name == QLatin1String("IDENTIFICACION_EMPLEADO")) {
            // The full decimal text, 1099511627777, must arrive.
            EXPECT_EQ(e.text, QString::number(kEmployee));
        }
        if (e.name == QLatin1String("OptionsFile")) {
            EXPECT_EQ(e.text, QStringLiteral("SaveToDataService"));
        }
        if (e.name == QLatin1String("CODIGO_PROGRAMA")) {
            EXPECT_EQ(e.ns, dc);
        }
        if (e.name == QLatin1String("ObjectFile") || e.name == QLatin1String("P_ObjectFileSOAP")) {
            // Decoding must give one of the two sizes that fill uses. 1048576 bytes travel as
            // 1398104 base64 characters, so content cut short on the way gives another size.
            const qsizetype size = QByteArray::fromBase64(e.text.toLatin1()).size();
            EXPECT_TRUE(size == 0 || size == 1024 * 1024) << size;
            if (size) seen << QStringLiteral("1MB");
        }
    }

    switch (op.result) {
    case 'S': {
        // Values are looked up without a prefix although the server sent them with one. The
        // description holds the operation's name, which ties the reply to this call.
        const Record s = reply.record(result);
        EXPECT_EQ(s.value(QStringLiteral("CODIGO_SALIDA")).toInt(), 7) << requests[0].body.left(300).constData();
        EXPECT_EQ(s.text(QStringLiteral("DESCRIPCION_SALIDA")), QStringLiteral("ok ") + name);
        break;
    }
    case 'B': EXPECT_EQ(reply.value(result).toByteArray(), QByteArray("\x01\x02\x03")); break;
    case 'I': EXPECT_EQ(reply.value(result).toInt(), 42); break;
    case 'O': EXPECT_EQ(reply.record(QStringLiteral("InfoMessage")).value(QStringLiteral("CODIGO_SALIDA")).toInt(), 7); break;
    }
}

// The service goes into the test name because IsServiceOnline exists in both, and GoogleTest needs
// unique names.
INSTANTIATE_TEST_SUITE_P(Contracts, DocumentServices, ::testing::ValuesIn(kOps),
                         [](const auto& info) { return std::string(info.param.service) + "_" + info.param.name; });

TEST(DocumentContracts, TablesAndSafeguards) {
    // 24 and 13 are also the rows of kOps for each service, so an operation added to a table fails
    // here until it is counted.
    EXPECT_EQ(mtom::service().operations.size(), 24);
    EXPECT_EQ(httprio::service().operations.size(), 13);
    EXPECT_EQ(mtom::service().interfaceId, QStringLiteral("{2E7578E5-D34D-D431-3269-6611298C3921}"));
    EXPECT_EQ(httprio::service().interfaceId, QStringLiteral("{63664007-0552-36F4-6FF1-E7323B5501B5}"));
    // The names ending in 2 are aliases: the lookup gives the same type, and the type's own name
    // has no 2.
    EXPECT_EQ(mtom::recordType(QStringLiteral("T_SALIDA2")), mtom::recordType(QStringLiteral("T_SALIDA")));
    EXPECT_EQ(mtom::recordType(QStringLiteral("T_FILE_DATABASE2"))->name, QStringLiteral("T_FILE_DATABASE"));
    EXPECT_TRUE(kv::soap::registeredService(QStringLiteral("IMTOMServiceManager")));
    Record objectFile(mtom::recordType(QStringLiteral("ObjectFileSOAP")));
    // An unknown enum name is refused when it is set, before a request is sent.
    EXPECT_THROW(objectFile.set(QStringLiteral("OptionsFile"), QStringLiteral("SaveEverything")), kv::Error);

    // Passwords and connection texts go only over https or to this machine.
    Record imp = SMTOMServiceManager::request(QStringLiteral("SetImpersonationAppSettings"));
    imp.set(QStringLiteral("PASSWORD"), QStringLiteral("secreto"));
    // The host is not this machine, so the call has to throw. The message must mention https,
    // which a mere connection failure would not satisfy, and must not repeat the password.
    // ADD_FAILURE does not throw, so a call that returns is still reported.
    try {
        SMTOMServiceManager(QStringLiteral("http://files.example.com/MTOMServiceManager"))
            .call(QStringLiteral("SetImpersonationAppSettings"), imp);
        ADD_FAILURE() << "sent over plain http";
    } catch (const kv::Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("https"))) << qPrintable(e.message());
        EXPECT_FALSE(e.message().contains(QStringLiteral("secreto")));
    }
}

} // namespace
