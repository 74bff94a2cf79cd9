// OpenAPI descriptions read as catalogue groups: each construct's mapping, what is listed as
// not representable, reused codes, and documents far larger than usual.
#include "engine/OpenApiImport.h"
#include "platform/text/Error.h"

#include <gtest/gtest.h>

namespace {

// Maps OpenAPI text to a catalogue group with mapOpenApi and checks both what was produced and
// what was listed as left out. Several tests share the document below, in which each path
// exercises particular constructs; the others build small or very large documents of their own.
// Results are compared as text: itemsText flattens the items of an endpoint into one line, and
// reasonFor finds why something was not mapped. Item numbers and endpoint codes follow document
// order, so adding or moving a property or path here changes the expected values of several tests.
const char* const kDocument = R"(openapi: 3.0.3
info:
  title: Nómina externa
  description: Servicios de la nómina
servers:
  - url: https://{region}.api.example.com/v1/
    variables:
      region: { default: eu }
security:
  - bearer: []
components:
  securitySchemes:
    bearer: { type: http, scheme: bearer }
    clave: { type: apiKey, in: header, name: X-Api-Key }
  parameters:
    Canal:
      { name: X-Canal, in: header, required: true, schema: { type: string, example: web } }
  schemas:
    Linea:
      type: object
      properties:
        concepto: { type: string }
        valor: { type: number }
        detalle: { type: object, properties: { x: { type: string } } }
    Persona:
      type: object
      properties:
        nombre: { type: string, example: Ana }
        ingreso: { type: string, format: date, example: "2024-03-15" }
        edad: { type: integer }
        activo: { type: boolean, default: true }
        lineas: { type: array, items: { $ref: "#/components/schemas/Linea" } }
        etiquetas: { type: array, items: { type: string } }
        direccion: { type: object, properties: { calle: { type: string } } }
    Nodo:
      type: object
      properties:
        nombre: { type: string }
        hijo: { $ref: "#/components/schemas/Nodo" }
    A: { $ref: "#/components/schemas/B" }
    B: { $ref: "#/components/schemas/A" }
paths:
  /empleados:
    post:
      operationId: crearEmpleado
      summary: Crea un empleado
      parameters:
        - $ref: "#/components/parameters/Canal"
        - { name: X-Traza, in: header, schema: { type: string } }
      requestBody:
        content:
          application/json:
            schema:
              allOf:
                - $ref: "#/components/schemas/Persona"
                - { type: object, properties: { sueldo: { type: number, format: double } } }
    get:
      operationId: listarEmpleados
  /empleados/{id}:
    post:
      operationId: actualizarEmpleado
      parameters: [ { name: id, in: path, required: true, schema: { type: string } } ]
      requestBody: { content: { application/json: { schema: { $ref: "#/components/schemas/Persona" } } } }
  /token:
    post:
      operationId: obtenerToken
      security: []
      requestBody:
        content:
          application/x-www-form-urlencoded:
            schema:
              type: object
              properties:
                usuario: { type: string }
                lista: { type: array, items: { type: object, properties: { a: { type: string } } } }
  /arbol:
    post:
      operationId: guardarArbol
      security: [ { clave: [] } ]
      requestBody: { content: { application/json: { schema: { $ref: "#/components/schemas/Nodo" } } } }
  /ciclo:
    post:
      operationId: ciclo
      requestBody: { content: { application/json: { schema: { $ref: "#/components/schemas/A" } } } }
  /xml:
    post:
      operationId: enviarXml
      requestBody: { content: { application/xml: { schema: { type: object } } } }
)";

// Maps with group code 7, the code of the stored group used further down. The stored catalogue is
// passed as a plain pointer, so the caller keeps it alive during the call; null means that nothing
// is stored yet.
kv::OpenApiImport mapDocument(const QByteArray& doc = kDocument, const kv::Catalogue* stored = nullptr) {
    kv::OpenApiImportOptions o;
    o.groupCode = 7;
    o.stored = stored;
    return kv::mapOpenApi(doc, o);
}

// Finds an endpoint by its exact name, or returns null. The pointer leads into r, so the import
// must be kept in a variable for as long as the result is used.
const kv::CatalogueEndpoint* endpoint(const kv::OpenApiImport& r, const QString& name) {
    for (const kv::CatalogueEndpoint& e : r.group.endpoints)
        if (e.name == name) return &e;
    return nullptr;
}

// Writes each item as number:name:type:value:parent, with "-" for a missing value or parent:
// "7:concepto:S:-:6" is item 7, without a value, a column of array 6. An empty value would show as
// nothing between the colons, so it stays distinct from a missing one. The last four fields are
// replaced in a single arg call, so a "%" sequence inside a value is not expanded again.
QString itemsText(const QList<kv::CatalogueItem>& items) {
    QStringList out;
    for (const kv::CatalogueItem& i : items)
        out << QStringLiteral("%1:%2:%3:%4:%5")
                   .arg(i.item)
                   .arg(i.name, i.type, i.value.value_or(QStringLiteral("-")),
                        i.parent ? QString::number(*i.parent) : QStringLiteral("-"));
    return out.join(QLatin1Char(' '));
}

// Returns the reason of the first entry with exactly this place, or an empty string when there is
// none, which then fails the prefix comparison in the tests.
QString reasonFor(const kv::OpenApiImport& r, const QString& where) {
    for (const kv::OpenApiUnmapped& u : r.unmapped)
        if (u.where == where) return u.reason;
    return QString();
}

} // namespace

// Follows one operation through every mapped field. Numbering runs on from headers to elements:
// X-Canal is 1, so the body starts at 2. Parts that can't be represented take no number, which is
// why sueldo is 9, straight after the array's two columns, although etiquetas, direccion and
// lineas.detalle come before it.
TEST(OpenApiImport, JsonBodyBecomesTypedElementsArraysAndHeaders) {
    const kv::OpenApiImport r = mapDocument();
    EXPECT_EQ(r.group.code, 7);
    EXPECT_EQ(r.group.name, QStringLiteral("Nómina externa"));
    const kv::CatalogueEndpoint* e = endpoint(r, "crearEmpleado");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->url, QStringLiteral("https://eu.api.example.com/v1")); // variables filled, no trailing slash
    EXPECT_EQ(e->resource, QStringLiteral("empleados"));
    EXPECT_EQ(e->bodyFormat, QStringLiteral("J"));
    EXPECT_EQ(e->auth, QStringLiteral("R"));                             // bearer security
    EXPECT_EQ(e->description, QStringLiteral("Crea un empleado"));
    // Only the required header is taken, with its example as the value; the optional X-Traza is
    // listed as unmapped.
    EXPECT_EQ(itemsText(e->headers), QStringLiteral("1:X-Canal:S:web:-"));
    // Properties in document order, allOf parts merged, dates in the process's date format;
    // the array's object rows become its columns.
    EXPECT_EQ(itemsText(e->elements), QStringLiteral("2:nombre:S:Ana:- 3:ingreso:D:15/03/2024:- 4:edad:I:-:- "
                                                     "5:activo:S:true:- 6:lineas:A:-:- 7:concepto:S:-:6 "
                                                     "8:valor:F:-:6 9:sueldo:F:-:-"));
}

// Checks the two outcomes of something that can't be represented. A property or optional header is
// dropped and its endpoint stays; an unsupported method, path parameter or body type drops the
// whole operation.
TEST(OpenApiImport, WhatTheCatalogueCannotHoldIsListed) {
    const kv::OpenApiImport r = mapDocument();
    struct Case {
        const char* where;
        const char* reasonStart;
    };
    // Only the start of each reason is compared, so wording may follow it. For circular references
    // the prefix includes the chain of names, which shows where the loop closes.
    for (const Case& c : {
             Case{"GET /empleados", "método GET no admitido"},
             Case{"POST /empleados", "encabezado opcional X-Traza"},
             Case{"POST /empleados: cuerpo.etiquetas", "arreglo de valores simples"},
             Case{"POST /empleados: cuerpo.direccion", "objeto anidado"},
             Case{"POST /empleados: cuerpo.lineas.detalle", "columna que no es un valor simple"},
             Case{"POST /empleados/{id}", "parámetro de ruta {id}"},
             Case{"POST /token: cuerpo.lista", "un formulario solo lleva valores simples"},
             Case{"POST /arbol: cuerpo.hijo", "referencia circular: #/components/schemas/Nodo -> #/components/schemas/Nodo"},
             Case{"POST /ciclo", "referencia circular: #/components/schemas/A -> #/components/schemas/B -> "
                                 "#/components/schemas/A"},
             Case{"POST /xml", "tipo de cuerpo application/xml"},
         })
        EXPECT_TRUE(reasonFor(r, c.where).startsWith(QString::fromUtf8(c.reasonStart)))
            << c.where << ": " << reasonFor(r, c.where).toStdString();
    QStringList names;
    for (const kv::CatalogueEndpoint& e : r.group.endpoints) names << e.name;
    // Three of the seven operations remain, in document order. A cycle inside a property, as in
    // guardarArbol, costs only that property; in ciclo the body itself never resolves to a schema,
    // so the operation goes too.
    EXPECT_EQ(names, (QStringList{"crearEmpleado", "obtenerToken", "guardarArbol"}));
}

// Both operations override the document's global bearer security, one with an empty list and the
// other with an API key.
TEST(OpenApiImport, FormBodiesApiKeysAndOperationsWithoutSecurity) {
    const kv::OpenApiImport r = mapDocument();
    const kv::CatalogueEndpoint* token = endpoint(r, "obtenerToken");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->bodyFormat, QStringLiteral("F"));
    EXPECT_EQ(token->auth, QStringLiteral("N")); // "security: []" needs none
    EXPECT_EQ(itemsText(token->elements), QStringLiteral("1:usuario:S:-:-"));
    const kv::CatalogueEndpoint* tree = endpoint(r, "guardarArbol");
    ASSERT_TRUE(tree);
    // An API key is no bearer token, so the endpoint's auth stays "N" and the key becomes an
    // ordinary header item, with no value because the description gives none. It takes number 1,
    // so the body starts at 2.
    EXPECT_EQ(tree->auth, QStringLiteral("N"));
    EXPECT_EQ(itemsText(tree->headers), QStringLiteral("1:X-Api-Key:S:-:-"));
    EXPECT_EQ(itemsText(tree->elements), QStringLiteral("2:nombre:S:-:-"));
}

// Names are deliberately out of alphabetical order, z before a and /b before /a: a parser that
// sorts object members, as QJsonObject does, would swap both the items and the endpoint codes. The
// document also has a type list that includes "null" and a media type with a charset parameter,
// and both must map like their plain forms.
TEST(OpenApiImport, JsonDocumentsKeepTheirMemberOrder) {
    const QByteArray json = R"({"openapi":"3.1.0","info":{"title":"T"},"servers":[{"url":"http://127.0.0.1:9/"}],
      "paths":{"/b":{"post":{"operationId":"zeta","requestBody":{"content":{"application/json;charset=utf-8":
        {"schema":{"type":"object","properties":{"z":{"type":["string","null"]},"a":{"type":"integer"}}}}}}}},
               "/a":{"post":{"summary":"alfa"}}}})";
    const kv::OpenApiImport r = mapDocument(json);
    ASSERT_EQ(r.group.endpoints.size(), 2);
    EXPECT_EQ(r.group.endpoints[0].name, QStringLiteral("zeta"));
    EXPECT_EQ(r.group.endpoints[0].code, 1);
    EXPECT_EQ(itemsText(r.group.endpoints[0].elements), QStringLiteral("1:z:S:-:- 2:a:I:-:-"));
    EXPECT_EQ(r.group.endpoints[1].name, QStringLiteral("alfa")); // summary when there is no operationId
    EXPECT_TRUE(r.group.endpoints[1].elements.isEmpty());
}

// Codes 1, 2 and 3 are taken before the import. An operation whose name matches a stored endpoint
// of the same group keeps that code, and new ones continue after the highest code in use, in
// document order.
TEST(OpenApiImport, StoredEndpointsKeepTheirCodesAndOthersAreNeverTaken) {
    kv::Catalogue stored;
    kv::CatalogueGroup other{1, "Otro", "", "S", {}};
    other.endpoints.append(kv::CatalogueEndpoint{});
    other.endpoints.last().code = 1;
    kv::CatalogueGroup mine{7, "Mi grupo", "propio", "N", {}};
    // The second endpoint has no counterpart in the document; it is there to show that its code is
    // not handed out again.
    for (auto [code, name] : {std::pair{2, "obtenerToken"}, std::pair{3, "retirado"}}) {
        mine.endpoints.append(kv::CatalogueEndpoint{});
        mine.endpoints.last().code = code;
        mine.endpoints.last().name = QString::fromUtf8(name);
    }
    // The groups are copied into the catalogue, so this has to come after their endpoints are
    // filled in; later changes to the local groups would not reach it.
    stored.groups = {other, mine};
    const kv::OpenApiImport r = mapDocument(kDocument, &stored);
    EXPECT_EQ(r.group.name, QStringLiteral("Mi grupo")); // a stored group keeps its own name and state
    EXPECT_EQ(r.group.active, QStringLiteral("N"));
    EXPECT_EQ(endpoint(r, "obtenerToken")->code, 2);
    EXPECT_EQ(endpoint(r, "crearEmpleado")->code, 4); // 1 belongs to another group, 3 to a stored endpoint
    EXPECT_EQ(endpoint(r, "guardarArbol")->code, 5);
}

TEST(OpenApiImport, RefusesWhatIsNoDescriptionAtAll) {
    // In order: an unclosed JSON object, an unclosed YAML list, a Swagger 2.0 document and a
    // document whose root is a list. Each must throw instead of giving an empty group.
    for (const char* doc : {"{", "a: [", "swagger: '2.0'\npaths: {}", "- 1\n- 2"})
        EXPECT_THROW(mapDocument(doc), kv::Error) << doc;
    // A relative server address needs --server-url; given, it is used for every operation.
    const QByteArray relative = "openapi: 3.0.0\nservers: [{url: /v1}]\npaths: {/x: {post: {operationId: x}}}\n";
    // A missing server address does not throw: the operation is listed as unmapped, and its reason
    // names the option that solves it.
    EXPECT_TRUE(reasonFor(mapDocument(relative), "POST /x").contains("--server-url"));
    kv::OpenApiImportOptions o;
    o.groupCode = 1;
    o.serverUrl = QStringLiteral("http://10.0.0.1:8080");
    // value(0) gives a default endpoint when the list is empty, so a failed import shows up as a
    // mismatch and not as an out-of-range access.
    EXPECT_EQ(kv::mapOpenApi(relative, o).group.endpoints.value(0).url, QStringLiteral("http://10.0.0.1:8080"));
}

// Runs the same check at two sizes, ten times apart, to show that no operation is lost as the
// document grows.
TEST(OpenApiImport, FiveHundredOperationsAllBecomeEndpoints) {
    for (int operations : {500, 5000}) {
        QByteArray doc = "openapi: 3.0.0\nservers: [{url: 'https://api.example.com'}]\npaths:\n";
        // Each turn adds one operation, with both %1 marks replaced by the same number so that
        // paths and ids are unique.
        for (int i = 0; i < operations; ++i)
            doc += QStringLiteral("  /op%1:\n    post:\n      operationId: op%1\n      requestBody: {content: "
                                  "{application/json: {schema: {type: object, properties: {a: {type: string}, "
                                  "filas: {type: array, items: {type: object, properties: {b: {type: integer}}}}}}}}}\n")
                       .arg(i)
                       .toUtf8();
        const kv::OpenApiImport r = mapDocument(doc);
        // Must be fatal, because last() on an empty list is not allowed.
        ASSERT_EQ(r.group.endpoints.size(), operations);
        EXPECT_TRUE(r.unmapped.isEmpty());
        // Codes start at 1 and have no gaps, so the last one equals the number of operations. Item
        // numbers, by contrast, start again at 1 in each endpoint, which is why the last one still
        // reads 1, 2 and 3.
        EXPECT_EQ(r.group.endpoints.last().code, operations);
        EXPECT_EQ(itemsText(r.group.endpoints.last().elements), QStringLiteral("1:a:S:-:- 2:filas:A:-:- 3:b:I:-:2"));
    }
}
