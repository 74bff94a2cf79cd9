/*
 * Gives engine tests a seeded database, a logged-in session and a data module working on it. The
 * constructor keeps a strict order: it seeds the database, stores the login values, starts the
 * session and then creates the module with that session's user and company. A test next stores a
 * catalogue, calls prepare to open a transaction, fills array rows with goToElement and addRow,
 * and reads the result back through the query helpers. Queries and exec go through the session,
 * while seed opens the database directly. Steps whose result is checked throw Error, so a test
 * does not go on from a wrong state. The free functions build catalogue values in memory.
 */
#include "EngineTestEnv.h"

#include "appserver/Database.h"
#include <QSqlQuery>

#include "appserver/Admin.h"
#include "platform/text/Error.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"
#include "platform/text/Text.h"
#include "tests/support/http/TestHttpServer.h"


namespace kv::test {

// Returned by value, so a test can change one limit for its own environment.
HttpSettings EngineTestEnv::defaultHttp() {
    HttpSettings s;
    s.caBundle = TestHttpServer::caFile();
    s.connectTimeoutMs = 5000;
    s.totalTimeoutMs = 10000;
    return s;
}

QString EngineTestEnv::freshPgServer() {
    const QString uri = qEnvironmentVariable("KV_TEST_PG_URI").trimmed();
    if (uri.isEmpty()) return {};
    // Eight characters of a new GUID keep runs on one PostgreSQL database apart. A URI without a
    // query gets "?schema=kv_engine_...", one that has a query gets "&schema=...".
    const QString schema = QStringLiteral("kv_engine_") + newGuidText().left(8).toLower();
    return uri + (uri.contains(QLatin1Char('?')) ? QStringLiteral("&schema=") : QStringLiteral("?schema=")) + schema;
}

EngineTestEnv::EngineTestEnv(const HttpSettings& http, const QString& server, const std::function<QString()>& network) {
    dbPath = server.isEmpty() ? dir.filePath(QStringLiteral("engine.db")) : server;
    QString protocol = server.isEmpty() ? QStringLiteral("SQLITE") : QStringLiteral("PG");
    {
        // The block ends the Admin object before the session logs in.
        server::Admin admin(dbPath);
        admin.addCompany(1, QStringLiteral("Empresa Uno"));
        admin.addUser(QStringLiteral("TESTER"), QStringLiteral("Tester"), QStringLiteral("secreto"), 1000);
        admin.grantAccess(QStringLiteral("TESTER"), 1, QStringLiteral("C"), QStringLiteral("SS"));
        for (int g = 1; g <= 3; ++g) admin.grantGroup(QStringLiteral("TESTER"), 1, g);
    }
    connection.setObjectName(QStringLiteral("DCOMCnction"));
    gStNombProg = QStringLiteral("KVelorim");
    QString serverText = dbPath;
    // Only the login goes to the network address; dbPath keeps naming the database itself, which
    // seed still needs.
    if (network) {
        protocol = QStringLiteral("DCOM");
        serverText = network();
    }
    storeHostValues(protocol, QString(), serverText, QStringLiteral("TESTER"), QStringLiteral("secreto"),
                    QStringLiteral("1CSS"), QString(), QString());
    const SessionStartResult r = startSession(connection);
    // A started session that also asks to terminate counts as a failure.
    if (r.outcome != SessionStartResult::Outcome::Started || r.terminate)
        throw Error(QStringLiteral("session start failed: ") + r.messages.join(QStringLiteral(" | ")));
    dtm = std::make_unique<TDtmVelorim>(&connection, nullptr, http);
    dtm->setUsuario(gStCodiUsua);
    dtm->setEmpresa(qint16(currentCompany()));
}

EngineTestEnv::~EngineTestEnv() {
    // The module holds a pointer to the connection, so it goes before the session ends.
    dtm.reset();
    endSession(connection);
}

void EngineTestEnv::store(const Catalogue& catalogue) { storeCatalogue(connection, catalogue, 1, QStringLiteral("TESTER")); }

DataPacket EngineTestEnv::query(const QString& sql, const Params& extra) {
    Params p;
    // The company is added here for each query, so callers must not pass P_COD_EMPR again.
    p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
    for (const Param& x : extra.items()) p.add(x.name, x.type, x.value);
    return connection.open(QStringLiteral("DtsPTemporal"), sql, p);
}

void EngineTestEnv::exec(const QString& sql, const QVariantList& values) {
    QString error;
    const int r = dtm->EjecutarSQL(sql, values, &error);
    if (r != 0) throw Error(QStringLiteral("EjecutarSQL refused: ") + error);
}

void EngineTestEnv::seed(const QString& sql, const QVariantList& values) {
    kv::server::Database db;
    db.open(kv::server::parseServerLocation(dbPath));
    QSqlQuery q = db.prepareOrdered(sql, values);
    db.exec(q);
}

void EngineTestEnv::prepare(int group, int endpointCode, bool elements) {
    // The order is fixed: the endpoint is looked up after its group, and the transaction is opened
    // for that endpoint before its headers and elements are loaded.
    dtm->OpenDataQuerys();
    if (!dtm->LocalizeDataGroupApis(group)) throw Error(QStringLiteral("group not found"));
    if (!dtm->LocalizeEndpointApis(endpointCode)) throw Error(QStringLiteral("endpoint not found"));
    dtm->AddRequestTransactioToDataBase();
    dtm->OpenInfoDataHeadersFromDataBase();
    if (elements) dtm->OpenInfoDataElementsFromDataBase();
}

void EngineTestEnv::goToElement(const QString& name) {
    if (!dtm->SClntGnDrapiElements->locate(QStringLiteral("NMB_ITEM"), {name}))
        throw Error(QStringLiteral("no element ") + name);
}

void EngineTestEnv::addRow(const QStringList& values) {
    ClientDataSet& x = *dtm->ClntExtendedData;
    x.append();
    // Values go by column position: {"A1", "10"} fills fields 0 and 1. The row joins the array at
    // post.
    for (int i = 0; i < values.size(); ++i) x.field(i)->setAsString(values[i]);
    x.post();
}

QVariantList EngineTestEnv::transactionRow(const QString& ideTran) {
    Params p;
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ideTran);
    const DataPacket d = query(
        QStringLiteral("Select COD_RETO, MEN_RETO from GN_DTAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN"), p);
    // An empty list means no such transaction; a row whose result is still unset has two values,
    // the first null.
    if (d.rows.isEmpty()) return {};
    return d.rows.first();
}

int EngineTestEnv::requestRowCount(const QString& ideTran) {
    // Headers, elements and array cells are counted alike.
    Params p;
    p.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, ideTran);
    return int(query(QStringLiteral("Select SEC_ITEM from GN_DRAPI where COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN"), p)
                   .rows.size());
}

CatalogueEndpoint endpoint(int code, const QString& url, const QString& resource, const QString& bodyFormat) {
    CatalogueEndpoint e;
    e.code = code;
    e.name = QStringLiteral("Endpoint %1").arg(code);
    e.description = e.name;
    e.url = url;
    e.resource = resource;
    e.bodyFormat = bodyFormat;
    return e;
}

CatalogueItem item(int number, const QString& name, const QString& type, const std::optional<QString>& value,
                   std::optional<int> parent) {
    CatalogueItem i;
    i.item = number;
    i.name = name;
    i.type = type;
    i.value = value;
    i.parent = parent;
    return i;
}

CatalogueItem fetched(int number, const QString& name, int fromEndpoint, const QString& path) {
    // The value stays unset because it is to come from the member at path in the other endpoint's
    // reply.
    CatalogueItem i = item(number, name, QStringLiteral("S"), std::nullopt);
    i.from = CatalogueSource{fromEndpoint, path};
    return i;
}

Catalogue oneGroup(const QList<CatalogueEndpoint>& endpoints, int group) {
    Catalogue c;
    CatalogueGroup g;
    g.code = group;
    g.name = QStringLiteral("Grupo %1").arg(group);
    g.description = g.name;
    g.endpoints = endpoints;
    c.groups.append(g);
    return c;
}

} // namespace kv::test
