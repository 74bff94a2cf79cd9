// The catalogue import stores a company's groups, endpoints and structures in one server
// transaction: a row the database refuses leaves the stored catalogue as it was, a company the
// user may not enter is refused, and secrets the file leaves out are kept. SQLite and PostgreSQL.
#include "../bridge/ServerFixture.h"

#include "appserver/Database.h"
#include "engine/CatalogueFile.h"
#include "platform/data/PackedRows.h"
#include "platform/text/Error.h"

#include <QSqlQuery>

using namespace kvtest;
using kv::Catalogue;
using kv::CatalogueEndpoint;
using kv::CatalogueGroup;
using kv::CatalogueItem;

namespace {

CatalogueItem element(int n, const QString& name, const QString& value) {
    CatalogueItem it;
    it.item = n;
    it.name = name;
    it.value = value;
    return it;
}

CatalogueEndpoint endpoint(int code, const QString& url) {
    CatalogueEndpoint e;
    e.code = code;
    e.name = QStringLiteral("Endpoint %1").arg(code);
    e.url = url;
    e.description = QStringLiteral("Descripción %1").arg(code);
    e.resource = QStringLiteral("v1/x");
    e.token = QStringLiteral("Bearer secreto-%1").arg(code);
    e.headers = {element(1, QStringLiteral("X-App"), QStringLiteral("kvelorim"))};
    e.elements = {element(2, QStringLiteral("nombre"), QStringLiteral("Ana")),
                  element(3, QStringLiteral("valor"), QStringLiteral("10"))};
    return e;
}

CatalogueGroup group(int code, const QString& name, QList<CatalogueEndpoint> endpoints) {
    CatalogueGroup g;
    g.code = code;
    g.name = name;
    g.description = QStringLiteral("Grupo %1").arg(code);
    g.endpoints = std::move(endpoints);
    return g;
}

// What a comparison needs of a stored catalogue, in one text.
QString summary(const Catalogue& c) {
    QStringList out;
    for (const CatalogueGroup& g : c.groups) {
        out << QStringLiteral("G%1 %2").arg(g.code).arg(g.name);
        for (const CatalogueEndpoint& e : g.endpoints) {
            out << QStringLiteral(" E%1 %2 %3").arg(e.code).arg(e.url, e.token.value_or(QStringLiteral("-")));
            for (const CatalogueItem& it : e.headers + e.elements)
                out << QStringLiteral("  I%1 %2=%3").arg(it.item).arg(it.name, it.value.value_or(QStringLiteral("-")));
        }
    }
    return out.join(QLatin1Char('\n'));
}

// The row of endpoint 201 in group `group`, as a caller of "GuardarCatalogo" gives it.
QVariantMap endpoint201Row(int group) {
    return {{QStringLiteral("COD_ENDP"), 201},
            {QStringLiteral("COD_GRUP"), group},
            {QStringLiteral("NMB_ENDP"), QStringLiteral("Endpoint 201")},
            {QStringLiteral("MET_ENDP"), QStringLiteral("P")},
            {QStringLiteral("URL_ENDP"), QStringLiteral("https://b")},
            {QStringLiteral("RES_ENDP"), QStringLiteral("v1/x")},
            {QStringLiteral("AUT_ENDP"), QStringLiteral("N")},
            {QStringLiteral("DES_ENDP"), QStringLiteral("Descripción 201")},
            {QStringLiteral("BDY_FRMT"), QStringLiteral("J")}};
}

} // namespace

class CatalogueImportTest : public ServerTest {};

TEST_P(CatalogueImportTest, AFailingImportStoresNothing) {
    auto b = loggedIn();
    Catalogue first;
    first.groups = {group(1, QStringLiteral("Uno"), {endpoint(101, QStringLiteral("https://a.example"))})};
    ASSERT_NO_THROW(kv::storeCatalogue(*b, first, 1, QStringLiteral("ANA")));
    const QString before = summary(kv::readCatalogue(*b, 1));
    ASSERT_TRUE(before.contains(QStringLiteral("E101 https://a.example Bearer secreto-101")));

    // Group 1 and its endpoint change, group 2 is new; the last element of the last endpoint
    // has no name, which the database refuses after every other row has been written.
    Catalogue second;
    CatalogueEndpoint broken = endpoint(201, QStringLiteral("https://b.example"));
    broken.elements << element(4, QString(), QStringLiteral("x"));
    second.groups = {group(1, QStringLiteral("Cambiado"), {endpoint(101, QStringLiteral("https://nuevo.example"))}),
                     group(2, QStringLiteral("Dos"), {endpoint(202, QStringLiteral("https://c.example")), broken})};
    try {
        kv::storeCatalogue(*b, second, 1, QStringLiteral("ANA"));
        FAIL() << "the import should fail";
    } catch (const kv::Error& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("No se pudo guardar el catálogo: "))) << e.message().toStdString();
    }
    EXPECT_EQ(summary(kv::readCatalogue(*b, 1)), before);

    // The same file without the fault is stored whole.
    second.groups[1].endpoints[1].elements.removeLast();
    ASSERT_NO_THROW(kv::storeCatalogue(*b, second, 1, QStringLiteral("ANA")));
    const Catalogue after = kv::readCatalogue(*b, 1);
    ASSERT_EQ(after.groups.size(), 2);
    EXPECT_EQ(after.groups[0].name, QStringLiteral("Cambiado"));
    EXPECT_EQ(after.groups[1].endpoints.size(), 2);
    EXPECT_EQ(after.groups[0].endpoints[0].elements.size(), 2);
}

TEST_P(CatalogueImportTest, CompaniesTheUserMayNotEnterAreRefused) {
    auto b = loggedIn();
    Catalogue c;
    c.groups = {group(1, QStringLiteral("Uno"), {endpoint(101, QStringLiteral("https://a.example"))})};
    EXPECT_THROW(kv::storeCatalogue(*b, c, 3, QStringLiteral("ANA")), kv::Error);
    EXPECT_TRUE(m_admin->database().isOpen());
    QSqlQuery q(m_admin->database().db());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM GN_GIAPI WHERE COD_EMPR = 3")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
    // Company 2 is one of ANA's.
    EXPECT_NO_THROW(kv::storeCatalogue(*b, c, 2, QStringLiteral("ANA")));
    EXPECT_EQ(kv::readCatalogue(*b, 2).groups.size(), 1);
}

TEST_P(CatalogueImportTest, SecretsLeftOutKeepTheirStoredValuesAndNullClearsThem) {
    auto b = loggedIn();
    Catalogue c;
    CatalogueEndpoint e = endpoint(101, QStringLiteral("https://a.example"));
    e.password = QStringLiteral("clave");
    c.groups = {group(1, QStringLiteral("Uno"), {e})};
    ASSERT_NO_THROW(kv::storeCatalogue(*b, c, 1, QStringLiteral("ANA")));
    // Token left out, password given as null.
    c.groups[0].endpoints[0].tokenGiven = false;
    c.groups[0].endpoints[0].token.reset();
    c.groups[0].endpoints[0].password.reset();
    c.groups[0].endpoints[0].url = QStringLiteral("https://otro.example");
    ASSERT_NO_THROW(kv::storeCatalogue(*b, c, 1, QStringLiteral("ANA")));
    const CatalogueEndpoint stored = kv::readCatalogue(*b, 1).groups.value(0).endpoints.value(0);
    EXPECT_EQ(stored.url, QStringLiteral("https://otro.example"));
    EXPECT_EQ(stored.token.value_or(QString()), QStringLiteral("Bearer secreto-101"));
    EXPECT_FALSE(stored.password.has_value());
}

// Each statement of the import runs for many rows with values and nulls that change from row to
// row: importing the same catalogue again leaves exactly the same catalogue, and item rows given
// as maps of column to value store what the table form stores.
TEST_P(CatalogueImportTest, ImportingTheSameCatalogueTwiceLeavesTheSameCatalogue) {
    auto b = loggedIn();
    Catalogue c;
    QList<CatalogueEndpoint> endpoints;
    for (int code = 101; code <= 104; ++code) {
        CatalogueEndpoint e = endpoint(code, QStringLiteral("https://%1.example").arg(code));
        CatalogueItem array = element(4, QStringLiteral("lineas"), QString());
        array.type = QStringLiteral("A");
        array.value.reset();
        CatalogueItem column = element(5, QStringLiteral("concepto"), QStringLiteral("c"));
        column.parent = 4;
        CatalogueItem fetched = element(6, QStringLiteral("token"), QString());
        fetched.value.reset();
        fetched.from = kv::CatalogueSource{101, QStringLiteral("data.token")};
        e.elements << array << column;
        if (code % 2 == 0) e.elements << fetched;
        if (code == 103) e.tokenFrom = kv::CatalogueSource{101, QStringLiteral("token")};
        endpoints << e;
    }
    c.groups = {group(1, QStringLiteral("Uno"), endpoints), group(2, QStringLiteral("Dos"), {endpoint(201, "https://b")})};
    ASSERT_NO_THROW(kv::storeCatalogue(*b, c, 1, QStringLiteral("ANA")));
    const QByteArray once = kv::writeCatalogue(kv::readCatalogue(*b, 1), true);
    ASSERT_NO_THROW(kv::storeCatalogue(*b, c, 1, QStringLiteral("ANA")));
    EXPECT_EQ(kv::writeCatalogue(kv::readCatalogue(*b, 1), true), once);
    EXPECT_TRUE(once.contains("data.token"));

    // The same items of endpoint 201 as maps of column to value.
    QVariantList items;
    for (const CatalogueItem& it : c.groups[1].endpoints[0].headers + c.groups[1].endpoints[0].elements)
        items << QVariantMap{{QStringLiteral("COD_ENDP"), 201},
                             {QStringLiteral("SEC_ITEM"), it.item},
                             {QStringLiteral("NMB_ITEM"), it.name},
                             {QStringLiteral("TYP_ITEM"), it.item == 1 ? QStringLiteral("H") : QStringLiteral("E")},
                             {QStringLiteral("TYP_DATA"), it.type},
                             {QStringLiteral("VAL_ITEM"), *it.value}};
    const QVariantList endpointRows{endpoint201Row(2)};
    QVariantList args{QVariant(QVariantList{QStringLiteral("GuardarCatalogo"), 1, QVariantList(), endpointRows, items}),
                      QVariant(QVariantList())};
    ASSERT_EQ(b->call(QStringLiteral("Generic"), args).toInt(), 0) << args.value(1).toList().value(0).toString().toStdString();
    EXPECT_EQ(kv::writeCatalogue(kv::readCatalogue(*b, 1), true), once);
}

// The item rows of a call come as one table of values or packed in one byte array (as the
// client sends them): both store the same rows, and a pack cut short or of the wrong shape
// stores nothing.
TEST_P(CatalogueImportTest, ItemRowsAsATableOrPackedStoreTheSameAndABrokenPackStoresNothing) {
    auto b = loggedIn();
    const QStringList columns{QStringLiteral("COD_ENDP"), QStringLiteral("SEC_ITEM"), QStringLiteral("NMB_ITEM"),
                              QStringLiteral("TYP_ITEM"), QStringLiteral("TYP_DATA"), QStringLiteral("VAL_ITEM"),
                              QStringLiteral("SEC_ITCT")};
    const QList<QVariantList> rows{{201, 1, QStringLiteral("X-App"), QStringLiteral("H"), QStringLiteral("S"), QStringLiteral("kv"), QVariant()},
                                   {201, 2, QStringLiteral("lineas"), QStringLiteral("E"), QStringLiteral("A"), QVariant(), QVariant()},
                                   {201, 3, QStringLiteral("año"), QStringLiteral("E"), QStringLiteral("S"), QStringLiteral(""), 2},
                                   // a number column given as text stores the number
                                   {201, QStringLiteral("4"), QStringLiteral("x"), QStringLiteral("E"), QStringLiteral("S"), QVariant(), QStringLiteral(" 2 ")}};
    const QVariantList endpointRows{endpoint201Row(1)};
    const QVariantList groupRows{QVariantMap{{QStringLiteral("COD_GRUP"), 1},
                                             {QStringLiteral("NMB_GRUP"), QStringLiteral("Uno")},
                                             {QStringLiteral("DES_GRUP"), QStringLiteral("Grupo 1")},
                                             {QStringLiteral("IND_ACTI"), QStringLiteral("S")}}};
    const auto store = [&](const QVariantMap& items) {
        QVariantList args{QVariant(QVariantList{QStringLiteral("GuardarCatalogo"), 1, groupRows, endpointRows, items}),
                          QVariant(QVariantList())};
        const int rc = b->call(QStringLiteral("Generic"), args).toInt();
        return std::pair{rc, args.value(1).toList().value(0).toString()};
    };
    const auto stored = [&] {
        QSqlQuery q(m_admin->database().db());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT SEC_ITEM, NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT FROM GN_DEAPI "
                                          "WHERE COD_EMPR = 1 AND COD_ENDP = 201 ORDER BY SEC_ITEM")));
        QStringList out;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < 6; ++i) row << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            out << row.join(QLatin1Char('|'));
        }
        return out;
    };

    QVariantList table;
    for (const QVariantList& r : rows) table << QVariant(r);
    const auto [tableRc, tableMessage] = store({{QStringLiteral("COLUMNS"), columns}, {QStringLiteral("ROWS"), table}});
    ASSERT_EQ(tableRc, 0) << tableMessage.toStdString();
    const QStringList asTable = stored();
    ASSERT_EQ(asTable, (QStringList{QStringLiteral("1|X-App|H|S|kv|<null>"), QStringLiteral("2|lineas|E|A|<null>|<null>"),
                                    QStringLiteral("3|año|E|S||2"), QStringLiteral("4|x|E|S|<null>|2")}));

    kv::PackedRowsWriter packed;
    for (const QVariantList& r : rows)
        for (const QVariant& v : r) packed.value(v);
    const QByteArray bytes = packed.take();
    const auto [packedRc, packedMessage] = store({{QStringLiteral("COLUMNS"), columns}, {QStringLiteral("PACKED"), bytes}});
    ASSERT_EQ(packedRc, 0) << packedMessage.toStdString();
    EXPECT_EQ(stored(), asTable);

    // Broken packs: cut inside a text, a row short of a cell, an unknown tag.
    QByteArray unknownTag = bytes;
    unknownTag[0] = 'Z';
    for (const QByteArray& broken : {bytes.left(bytes.size() - 3), bytes.left(bytes.size() - 5), unknownTag}) {
        const auto [rc, message] =
            store({{QStringLiteral("COLUMNS"), columns}, {QStringLiteral("PACKED"), broken.isEmpty() ? QByteArray("x") : broken}});
        EXPECT_NE(rc, 0);
        EXPECT_TRUE(message.contains(QStringLiteral("cada fila de elementos tiene un valor por columna"))) << message.toStdString();
        EXPECT_EQ(stored(), asTable);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogueImportTest, ::testing::Values(Engine::SQLite, Engine::PG), engineName);
