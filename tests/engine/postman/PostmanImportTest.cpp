// Collections in both versions of the format, written as API teams publish them: folders into
// groups, every POST request imported or listed with its reason, authentication inherited and
// overridden, variables resolved (or listed when they have no value), bodies into elements or
// fields, and a second import that keeps the codes of the first.

#include "engine/PostmanImport.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QDate>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// Reads a whole file from the directory that the POSTMAN_FIXTURES macro names at compile time. A
// file that can't be opened records a failure with its name, but the call still returns an empty
// array, so the test runs on and its later checks fail as well.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(POSTMAN_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// The names of the POST requests of a collection, with their folder path, read on their own.
void posts(const QJsonArray& items, const QString& path, QStringList& out) {
    // The path grows with each level, giving "Empleados / Contratos / Registrar contrato". Any
    // object with an "item" key counts as a folder, even an empty one, and is never taken for a
    // request. The method must be exactly "POST".
    for (const QJsonValue& v : items) {
        const QJsonObject o = v.toObject();
        const QString where = path.isEmpty() ? o.value("name").toString() : path + " / " + o.value("name").toString();
        if (o.contains("item")) posts(o.value("item").toArray(), where, out);
        else if (o.value("request").toObject().value("method").toString() == "POST") out << where;
    }
}

// The result points into m, so m must outlive it. The first match wins, and nullptr means that the
// group or the endpoint is absent, which is why callers assert before they dereference.
const kv::CatalogueEndpoint* find(const kv::PostmanImport& m, const QString& group, const QString& name) {
    for (const kv::CatalogueGroup& g : m.groups)
        if (g.name == group)
            for (const kv::CatalogueEndpoint& e : g.endpoints)
                if (e.name == name) return &e;
    return nullptr;
}

// Takes notes on the request itself and on its parts, whose place is the request's path followed
// by a colon. Requiring the colon keeps a request apart from another whose name merely begins the
// same way. Without notes the result is empty, so a contains check fails.
QString notesOf(const kv::PostmanImport& m, const QString& where) {
    QStringList out;
    for (const kv::ImportNote& n : m.notes)
        if (n.where == where || n.where.startsWith(where + ":")) out << n.reason;
    return out.join(" | ");
}

// Flattens a list into one comparable text: "7:banco:S=-^6" is item 7, named banco, of type S,
// without a value and with item 6 as its parent. A missing value shows as "-", while an empty one
// leaves nothing after the equals sign. The names and values go into a single arg call, so a
// percent sign followed by a digit inside them isn't taken for a placeholder.
QString items(const QList<kv::CatalogueItem>& list) {
    QStringList out;
    for (const kv::CatalogueItem& i : list)
        out << QStringLiteral("%1:%2:%3=%4%5").arg(i.item).arg(i.name, i.type, i.value.value_or("-"),
                                                      i.parent ? QStringLiteral("^%1").arg(*i.parent) : QString());
    return out.join(" ");
}

// The parameter is the name of a fixture file.
class Collections : public ::testing::TestWithParam<const char*> {};

TEST_P(Collections, EveryPostRequestIsImportedOrListed) {
    const QByteArray text = fixture(GetParam());
    kv::PostmanImportOptions options;
    options.firstGroup = 10;
    const kv::PostmanImport m = kv::mapPostmanCollection(text, options);
    QStringList expected;
    posts(QJsonDocument::fromJson(text).object().value("item").toArray(), {}, expected);
    ASSERT_FALSE(expected.isEmpty());
    // The expected list comes from walking the raw JSON, independently of the importer, so a
    // request dropped silently shows up here.
    EXPECT_EQ(m.posts, expected.size());
    int endpoints = 0;
    for (const kv::CatalogueGroup& g : m.groups) endpoints += int(g.endpoints.size());
    int listed = 0;
    for (const QString& where : std::as_const(expected)) {
        // Endpoints carry only the last part of the path. The comparison below uses startsWith
        // because a repeated name gets a suffix, as in "Crear pedido (2)".
        const QString name = where.section(" / ", -1);
        bool imported = false;
        for (const kv::CatalogueGroup& g : m.groups)
            for (const kv::CatalogueEndpoint& e : g.endpoints) imported = imported || e.name.startsWith(name);
        // A note alone doesn't mean refusal, since imported requests have notes too, for example
        // about a disabled entry. Only a note placed on exactly this request and ending in ": no
        // se importa" counts.
        const bool refused = notesOf(m, where).contains("no se importa") &&
                             std::any_of(m.notes.begin(), m.notes.end(), [&](const kv::ImportNote& n) {
                                 return n.where == where && n.reason.endsWith(": no se importa");
                             });
        // Exactly one of the two must hold: a request both imported and refused fails just like
        // one that is neither.
        EXPECT_TRUE(imported != refused) << where.toStdString() << ": " << notesOf(m, where).toStdString();
        listed += refused ? 1 : 0;
    }
    // The total catches what the check by name can't: two requests with one name would both match
    // a single endpoint, but the sum would then be one short.
    EXPECT_EQ(endpoints + listed, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Versions, Collections, ::testing::Values("nomina-v21.json", "tienda-v20.json"));

TEST(PostmanImport, FoldersAuthenticationVariablesAndBodiesOfAVersion21Collection) {
    kv::PostmanImportOptions options;
    options.firstGroup = 10;
    const kv::PostmanImport m = kv::mapPostmanCollection(fixture("nomina-v21.json"), options);
    QStringList groups;
    for (const kv::CatalogueGroup& g : m.groups) groups << QStringLiteral("%1 %2").arg(g.code).arg(g.name);
    // Codes run on from firstGroup. A nested folder is a group of its own under its full path, and
    // requests outside any folder, such as "Salud", go to a group named "Nómina API".
    EXPECT_EQ(groups, (QStringList{"10 Empleados", "11 Empleados / Contratos", "12 Documentos", "13 Nómina API"}));

    const kv::CatalogueEndpoint* create = find(m, "Empleados", "Crear empleado");
    ASSERT_TRUE(create);
    EXPECT_EQ(create->url, "https://api.example.com");
    EXPECT_EQ(create->resource, "v1/empleados?origen=coleccion");
    EXPECT_EQ(create->bodyFormat, "J");
    EXPECT_EQ(create->auth, "R");
    EXPECT_EQ(create->token.value_or(""), "Bearer tok-pruebas-1"); // the collection's, a variable in a variable
    EXPECT_EQ(items(create->headers), "1:X-Empresa:S=7");
    // Elements continue the numbering of the headers: X-Empresa is 1, so the body starts at 2. The
    // date is expected through formatDate, so this check follows that function's format.
    EXPECT_EQ(items(create->elements), "2:nombre:S=Ana Pérez 3:salario:F=1500.5 4:ingreso:D=" +
                                           kv::formatDate(QDate(2024, 3, 15)) +
                                           " 5:activo:S=true 6:cuentas:A=- 7:banco:S=-^6 8:numero:S=-^6");
    EXPECT_TRUE(notesOf(m, "Empleados / Crear empleado").contains("deshabilitado en la colección"));
    EXPECT_TRUE(notesOf(m, "Empleados / Crear empleado").contains("el número 1500.5 se envía como el texto"));

    const kv::CatalogueEndpoint* contract = find(m, "Empleados / Contratos", "Registrar contrato");
    ASSERT_TRUE(contract);
    EXPECT_EQ(contract->token.value_or(""), "Basic " + QByteArray("nomina:s3cr3t").toBase64()); // the folder's
    // A variable without a value is noted, yet the request is still imported.
    EXPECT_TRUE(notesOf(m, "Empleados / Contratos / Registrar contrato").contains("la variable {{empleado}} no tiene valor"));
    const kv::CatalogueEndpoint* cancel = find(m, "Empleados / Contratos", "Anular contrato");
    ASSERT_TRUE(cancel);
    EXPECT_FALSE(cancel->token.has_value()); // noauth overrides the folder
    EXPECT_EQ(cancel->bodyFormat, "F");
    // With no headers before them, the form fields start at 1.
    EXPECT_EQ(items(cancel->elements), "1:contrato:S=C-1 2:motivo:S=fin de obra");

    const kv::CatalogueEndpoint* upload = find(m, "Documentos", "Subir soporte");
    ASSERT_TRUE(upload);
    // Only the text field becomes an element; the attached file appears in the notes instead.
    EXPECT_EQ(items(upload->elements), "1:tipo:S=cedula");
    const QString uploadNotes = notesOf(m, "Documentos / Subir soporte");
    EXPECT_TRUE(uploadNotes.contains("un archivo adjunto no se representa")) << uploadNotes.toStdString();
    EXPECT_TRUE(uploadNotes.contains("un endpoint de formulario no envía el token")) << uploadNotes.toStdString();
    EXPECT_TRUE(notesOf(m, "Documentos / Consultar por GraphQL").contains("cuerpo de tipo graphql"));
    EXPECT_TRUE(notesOf(m, "Documentos / Enviar XML").contains("cuerpo text/xml"));
    EXPECT_TRUE(notesOf(m, "Documentos / Ruta con variable").contains("variables de ruta sin valor"));
    // Requests with other methods are noted too, although they don't count as posts.
    EXPECT_TRUE(notesOf(m, "Empleados / Listar empleados").contains("método GET no admitido"));

    const kv::CatalogueEndpoint* health = find(m, "Nómina API", "Salud");
    ASSERT_TRUE(health);
    // The API key authentication arrives as an ordinary header, not as a token.
    EXPECT_EQ(items(health->headers), "1:X-Api-Key:S=clave-pruebas");
    EXPECT_TRUE(notesOf(m, "Salud").contains("es un secreto guardado como valor de encabezado"));
}

TEST(PostmanImport, AVersion20CollectionAndASecondImportKeepTheCodes) {
    kv::PostmanImportOptions options;
    options.firstGroup = 5;
    const kv::PostmanImport first = kv::mapPostmanCollection(fixture("tienda-v20.json"), options);
    const kv::CatalogueEndpoint* order = find(first, "Pedidos", "Crear pedido");
    ASSERT_TRUE(order);
    EXPECT_EQ(order->token.value_or(""), "Bearer abc.def"); // v2.0 writes the auth as an object
    EXPECT_EQ(items(order->headers), "1:X-Canal:S=web");  // the header block as one text
    // The fields of the array's objects hang from item 3 without values; their sample values go to
    // exampleRows, one text per object.
    EXPECT_EQ(items(order->elements), "2:cliente:I=10 3:lineas:A=- 4:sku:S=-^3 5:cantidad:I=-^3");
    ASSERT_EQ(first.exampleRows.value(0), (QStringList{"lineas:sku=A1,cantidad=2", "lineas:sku=B2,cantidad=1"}));
    ASSERT_TRUE(find(first, "Pedidos", "Crear pedido (2)")); // two requests of one name stay two
    EXPECT_TRUE(notesOf(first, "Ingresar").contains("autenticación digest no se representa"));
    EXPECT_TRUE(notesOf(first, "Catálogo").contains("método GET"));

    // Stored, then imported again beside another group that took the next code: same codes.
    kv::Catalogue stored;
    // The stored catalogue holds the first import plus a foreign group with code 7. Starting the
    // second import at 6 instead of 5 makes the test tell kept codes from newly assigned ones.
    stored.groups = first.groups;
    kv::CatalogueGroup other;
    other.code = 7;
    other.name = "Otro";
    kv::CatalogueEndpoint taken;
    taken.code = 50;
    taken.name = "Ocupado";
    other.endpoints = {taken};
    stored.groups << other;
    // Only a pointer is handed over, so stored must be complete before the next call and stay
    // alive during it.
    options.stored = &stored;
    options.firstGroup = 6;
    const kv::PostmanImport second = kv::mapPostmanCollection(fixture("tienda-v20.json"), options);
    // The sizes are asserted first because the loops use one index for both imports.
    ASSERT_EQ(second.groups.size(), first.groups.size());
    for (qsizetype g = 0; g < first.groups.size(); ++g) {
        EXPECT_EQ(second.groups[g].code, first.groups[g].code) << first.groups[g].name.toStdString();
        ASSERT_EQ(second.groups[g].endpoints.size(), first.groups[g].endpoints.size());
        for (qsizetype e = 0; e < first.groups[g].endpoints.size(); ++e)
            EXPECT_EQ(second.groups[g].endpoints[e].code, first.groups[g].endpoints[e].code);
    }
}

TEST(PostmanImport, ADocumentThatIsNoCollectionIsRefused) {
    kv::PostmanImportOptions options;
    options.firstGroup = 1;
    // Three ways to be refused: text that isn't JSON, a collection with a v1.0.0 schema, and valid
    // JSON of another kind. Each must throw kv::Error; another exception type fails the check.
    for (const QByteArray& text : {QByteArray("no es json"), QByteArray(R"({"info":{"schema":"https://x/collection/v1.0.0/"}})"),
                                   QByteArray(R"({"openapi":"3.0.0"})")}) {
        EXPECT_THROW(kv::mapPostmanCollection(text, options), kv::Error) << text.toStdString();
    }
}

} // namespace
