// OpenAPI descriptions read as catalogue groups: each construct's mapping, what is listed as
// not representable, reused codes, and documents far larger than usual.
#include "engine/OpenApiImport.h"
#include "platform/text/Error.h"

#include <gtest/gtest.h>

namespace {

// Feeds OpenAPI and Swagger texts written inline to kv::mapOpenApi and checks both halves of what
// comes back: the group of endpoints and the list of what was left out, each entry with its place
// and reason. Most checks go through small helpers that run the import with a fixed group code,
// find an endpoint by name, find a reason by place, and flatten items into one line of text, so
// that one string comparison covers codes, order, types, values and parents together. Several
// tests import the same constant description, and each import builds its own result, so the tests
// depend on no order among themselves.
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

// Runs the import with group code 7, which is why the tests expect 7 and why a stored group must
// carry that code to be taken as the same one. The stored catalogue is passed as a plain pointer,
// so it has to live through the call; null means that there are no earlier codes to respect. A
// test that needs another option, such as the server address, has to fill in the options itself.
kv::OpenApiImport mapDocument(const QByteArray& doc = kDocument, const kv::Catalogue* stored = nullptr) {
    kv::OpenApiImportOptions o;
    o.groupCode = 7;
    o.stored = stored;
    return kv::mapOpenApi(doc, o);
}

// Returns a pointer into the result's own list, so the result must be a named variable that
// outlives the pointer, not a temporary. The first endpoint with that name wins, and null means it
// was not imported.
const kv::CatalogueEndpoint* endpoint(const kv::OpenApiImport& r, const QString& name) {
    for (const kv::CatalogueEndpoint& e : r.group.endpoints)
        if (e.name == name) return &e;
    return nullptr;
}

// Writes each item as code:name:type:value:parent, joined by spaces. A dash stands for no value or
// no parent, so a value that is present but empty shows as nothing between its colons and stays
// distinguishable. For example, 7:concepto:S:-:6 is item 7, a text without a value, which is a
// column of array item 6.
QString itemsText(const QList<kv::CatalogueItem>& items) {
    QStringList out;
    // The code is filled in first and the four texts in a single arg call. That call replaces its
    // markers in one pass, so a name or value that itself contains something like %4 is not
    // expanded again.
    for (const kv::CatalogueItem& i : items)
        out << QStringLiteral("%1:%2:%3:%4:%5")
                   .arg(i.item)
                   .arg(i.name, i.type, i.value.value_or(QStringLiteral("-")),
                        i.parent ? QString::number(*i.parent) : QStringLiteral("-"));
    return out.join(QLatin1Char(' '));
}

// Gives the first reason listed for exactly that place; later entries for the same place do not
// show. A place that is not listed gives an empty string, which fails the startsWith and contains
// checks of the callers, so a missing entry cannot pass for a match.
QString reasonFor(const kv::OpenApiImport& r, const QString& where) {
    for (const kv::OpenApiUnmapped& u : r.unmapped)
        if (u.where == where) return u.reason;
    return QString();
}

} // namespace

// Codes run through the headers first and then the elements, in one sequence per endpoint: the
// header takes 1, so the body starts at 2. Columns are numbered right after their array, and so
// sueldo, which follows lineas in the merged body, gets 9 after columns 7 and 8. Properties that
// are left out (etiquetas, direccion, detalle) use up no code.
TEST(OpenApiImport, JsonBodyBecomesTypedElementsArraysAndHeaders) {
    const kv::OpenApiImport r = mapDocument();
    EXPECT_EQ(r.group.code, 7);
    EXPECT_EQ(r.group.name, QStringLiteral("Nómina externa"));
    const kv::CatalogueEndpoint* e = endpoint(r, "crearEmpleado");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->url, QStringLiteral("https://eu.api.example.com/v1")); // variables filled, no trailing slash
    // The resource has no leading slash and the address no trailing one, so joining the two with a
    // single slash gives the operation's full address.
    EXPECT_EQ(e->resource, QStringLiteral("empleados"));
    EXPECT_EQ(e->bodyFormat, QStringLiteral("J"));
    EXPECT_EQ(e->auth, QStringLiteral("R"));                             // bearer security
    EXPECT_EQ(e->description, QStringLiteral("Crea un empleado"));
    // The required header is found through its reference and takes the schema's example as its
    // value. X-Traza is optional, so it is absent here and appears in the list of what was left
    // out.
    EXPECT_EQ(itemsText(e->headers), QStringLiteral("1:X-Canal:S:web:-"));
    // Properties in document order, allOf parts merged, dates in the process's date format;
    // the array's object rows become its columns.
    EXPECT_EQ(itemsText(e->elements), QStringLiteral("2:nombre:S:Ana:- 3:ingreso:D:15/03/2024:- 4:edad:I:-:- "
                                                     "5:activo:S:true:- 6:lineas:A:-:- 7:concepto:S:-:6 "
                                                     "8:valor:F:-:6 9:sueldo:F:-:-"));
}

// The place names how much was lost. An operation is written as its method and path, a body
// property adds "cuerpo." and its name, and a column is addressed through its array, as in
// cuerpo.lineas.detalle. An entry under the bare operation does not by itself mean that the
// operation is gone: POST /empleados is listed for its optional header and is still imported.
TEST(OpenApiImport, WhatTheCatalogueCannotHoldIsListed) {
    const kv::OpenApiImport r = mapDocument();
    struct Case {
        const char* where;
        const char* reasonStart;
    };
    // Only the start of each reason is compared, so the rest of the wording can change without
    // touching this table. The two circular references differ in effect: Nodo reaches itself
    // through a property and loses only that property, while A and B lead to nothing but each
    // other, which leaves the body without a schema and drops the whole operation.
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
    // The exact list proves both directions: operations that lost only a property or an optional
    // header are still there, and those with a path parameter, an endless reference or an XML body
    // are not. The order is that of the document.
    QStringList names;
    for (const kv::CatalogueEndpoint& e : r.group.endpoints) names << e.name;
    EXPECT_EQ(names, (QStringList{"crearEmpleado", "obtenerToken", "guardarArbol"}));
}

// An operation's own security replaces the document's bearer default. The empty list gives N, and
// the API key also gives N but adds a header without a value, to be filled in later. That header
// takes code 1, so the tree's body starts at 2, while the token operation has no header and its
// body starts at 1.
TEST(OpenApiImport, FormBodiesApiKeysAndOperationsWithoutSecurity) {
    const kv::OpenApiImport r = mapDocument();
    const kv::CatalogueEndpoint* token = endpoint(r, "obtenerToken");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->bodyFormat, QStringLiteral("F"));
    EXPECT_EQ(token->auth, QStringLiteral("N")); // "security: []" needs none
    EXPECT_EQ(itemsText(token->elements), QStringLiteral("1:usuario:S:-:-"));
    const kv::CatalogueEndpoint* tree = endpoint(r, "guardarArbol");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->auth, QStringLiteral("N"));
    EXPECT_EQ(itemsText(tree->headers), QStringLiteral("1:X-Api-Key:S:-:-"));
    EXPECT_EQ(itemsText(tree->elements), QStringLiteral("2:nombre:S:-:-"));
}

// Both the paths and the properties are deliberately out of alphabetical order: /b comes before
// /a, and z before a. A reader that sorted its keys would swap the endpoints, and with them their
// codes. The body also checks that a charset after the media type is ignored and that a type list
// of string and null counts as a plain string.
TEST(OpenApiImport, JsonDocumentsKeepTheirMemberOrder) {
    const QByteArray json = R"({"openapi":"3.1.0","info":{"title":"T"},"servers":[{"url":"http://127.0.0.1:9/"}],
      "paths":{"/b":{"post":{"operationId":"zeta","requestBody":{"content":{"application/json;charset=utf-8":
        {"schema":{"type":"object","properties":{"z":{"type":["string","null"]},"a":{"type":"integer"}}}}}}}},
               "/a":{"post":{"summary":"alfa"}}}})";
    const kv::OpenApiImport r = mapDocument(json);
    // The size is asserted, not just expected, because the lines below index into the list and
    // must not run when an endpoint is missing.
    ASSERT_EQ(r.group.endpoints.size(), 2);
    EXPECT_EQ(r.group.endpoints[0].name, QStringLiteral("zeta"));
    EXPECT_EQ(r.group.endpoints[0].code, 1);
    EXPECT_EQ(itemsText(r.group.endpoints[0].elements), QStringLiteral("1:z:S:-:- 2:a:I:-:-"));
    EXPECT_EQ(r.group.endpoints[1].name, QStringLiteral("alfa")); // summary when there is no operationId
    // A POST operation without a requestBody is still imported, just with no elements.
    EXPECT_TRUE(r.group.endpoints[1].elements.isEmpty());
}

// Endpoints are matched by name within the stored group of the same code, while the codes already
// in use count across all groups. Here 1, 2 and 3 are taken: obtenerToken finds itself and keeps
// 2, and the two new endpoints get 4 and 5 in document order. The code of "retirado" stays
// reserved although the document no longer has that operation.
TEST(OpenApiImport, StoredEndpointsKeepTheirCodesAndOthersAreNeverTaken) {
    kv::Catalogue stored;
    // This group has a different code from the import's, so it contributes nothing but a taken
    // code, 1.
    kv::CatalogueGroup other{1, "Otro", "", "S", {}};
    other.endpoints.append(kv::CatalogueEndpoint{});
    other.endpoints.last().code = 1;
    kv::CatalogueGroup mine{7, "Mi grupo", "propio", "N", {}};
    for (auto [code, name] : {std::pair{2, "obtenerToken"}, std::pair{3, "retirado"}}) {
        mine.endpoints.append(kv::CatalogueEndpoint{});
        mine.endpoints.last().code = code;
        mine.endpoints.last().name = QString::fromUtf8(name);
    }
    // The groups are copied in here, so both have to be complete before this line; endpoints
    // appended to them afterwards would not reach the catalogue that the import reads.
    stored.groups = {other, mine};
    const kv::OpenApiImport r = mapDocument(kDocument, &stored);
    EXPECT_EQ(r.group.name, QStringLiteral("Mi grupo")); // a stored group keeps its own name and state
    EXPECT_EQ(r.group.active, QStringLiteral("N"));
    EXPECT_EQ(endpoint(r, "obtenerToken")->code, 2);
    EXPECT_EQ(endpoint(r, "crearEmpleado")->code, 4); // 1 belongs to another group, 3 to a stored endpoint
    EXPECT_EQ(endpoint(r, "guardarArbol")->code, 5);
}

// The four texts fail at different stages: an object that is never closed, a YAML list that is
// never closed, a Swagger version that is not read, and a well-formed document whose root is a
// list.
TEST(OpenApiImport, RefusesWhatIsNoDescriptionAtAll) {
    for (const char* doc : {"{", "a: [", "swagger: '1.2'\npaths: {}", "- 1\n- 2"})
        EXPECT_THROW(mapDocument(doc), kv::Error) << doc;
    // A relative server address needs --server-url; given, it is used for every operation.
    const QByteArray relative = "openapi: 3.0.0\nservers: [{url: /v1}]\npaths: {/x: {post: {operationId: x}}}\n";
    // An address that cannot be used is not a reason to refuse the document. The operation is
    // listed instead, and the reason names the option that solves it.
    EXPECT_TRUE(reasonFor(mapDocument(relative), "POST /x").contains("--server-url"));
    kv::OpenApiImportOptions o;
    o.groupCode = 1;
    o.serverUrl = QStringLiteral("http://10.0.0.1:8080");
    // The given address replaces the relative one entirely; /v1 is not appended to it. Using
    // value(0) returns a default endpoint when the list is empty, so a failed import shows up as a
    // wrong address and not as an access out of range.
    EXPECT_EQ(kv::mapOpenApi(relative, o).group.endpoints.value(0).url, QStringLiteral("http://10.0.0.1:8080"));
}

// With nothing stored, codes run from 1 in document order, so the last endpoint's code equals the
// number of operations. Item codes start again in each endpoint: the last one still has items 1 to
// 3, with column b pointing to item 2.
TEST(OpenApiImport, FiveHundredOperationsAllBecomeEndpoints) {
    for (int operations : {500, 5000}) {
        QByteArray doc = "openapi: 3.0.0\nservers: [{url: 'https://api.example.com'}]\npaths:\n";
        // One arg call fills both places where %1 stands, so the path and the operationId of an
        // operation share the same number and every name is distinct.
        for (int i = 0; i < operations; ++i)
            doc += QStringLiteral("  /op%1:\n    post:\n      operationId: op%1\n      requestBody: {content: "
                                  "{application/json: {schema: {type: object, properties: {a: {type: string}, "
                                  "filas: {type: array, items: {type: object, properties: {b: {type: integer}}}}}}}}}\n")
                       .arg(i)
                       .toUtf8();
        const kv::OpenApiImport r = mapDocument(doc);
        ASSERT_EQ(r.group.endpoints.size(), operations);
        EXPECT_TRUE(r.unmapped.isEmpty());
        EXPECT_EQ(r.group.endpoints.last().code, operations);
        EXPECT_EQ(itemsText(r.group.endpoints.last().elements), QStringLiteral("1:a:S:-:- 2:filas:A:-:- 3:b:I:-:2"));
    }
}

namespace {

// Gives the whole list of what was left out, one entry per line. It is used only as the message of
// a failed check, where it tells why an expected endpoint is not there.
QString allReasons(const kv::OpenApiImport& r) {
    QStringList out;
    for (const kv::OpenApiUnmapped& u : r.unmapped) out << u.where + QStringLiteral(" => ") + u.reason;
    return out.join(QLatin1Char('\n'));
}

} // namespace

// Bodies that share component schemas, through $ref and through YAML aliases: each one reads
// them as written, however many others merged them before.
TEST(OpenApiImport, SharedSchemasAreReadAsWrittenByEveryBody) {
    // The order of the paths matters to the test. Bodies a, b and c merge further parts with Base
    // before d reads Base alone, so a merge that wrote into the shared schema would show up in d
    // as extra or changed properties. The anchor comun is used in the same way: c merges it first,
    // then e uses it both as a part of the body and as the rows of an array.
    const QByteArray doc = R"(openapi: 3.0.0
servers: [{url: 'https://api.example.com'}]
components:
  schemas:
    Base: {type: object, properties: {id: {type: string}, nombre: {type: string}}}
    Extendida:
      allOf: [{$ref: '#/components/schemas/Base'}, {properties: {nivel: {type: integer}}}]
x-comun: &comun {type: object, properties: {codigo: {type: integer}}}
paths:
  /a:
    post:
      operationId: a
      requestBody: {content: {application/json: {schema: {allOf: [{$ref: '#/components/schemas/Base'}, {properties: {extra: {type: number}}}]}}}}
  /b:
    post:
      operationId: b
      requestBody: {content: {application/json: {schema: {allOf: [{$ref: '#/components/schemas/Base'}, {properties: {id: {type: integer}}}]}}}}
  /c:
    post:
      operationId: c
      requestBody: {content: {application/json: {schema: {allOf: [{$ref: '#/components/schemas/Extendida'}, *comun]}}}}
  /d:
    post:
      operationId: d
      requestBody: {content: {application/json: {schema: {$ref: '#/components/schemas/Base'}}}}
  /e:
    post:
      operationId: e
      requestBody: {content: {application/json: {schema: {allOf: [*comun, {properties: {filas: {type: array, items: *comun}}}]}}}}
)";
    const kv::OpenApiImport r = mapDocument(doc);
    // In c the parts are nested: Extendida is itself a merge, giving id, nombre and nivel, and the
    // aliased part then adds codigo. In e the same node gives item 1 at the top level and item 3
    // as a column of array 2, so the two uses share the schema but not the item.
    const std::pair<const char*, const char*> expected[] = {
        {"a", "1:id:S:-:- 2:nombre:S:-:- 3:extra:F:-:-"},
        {"b", "1:id:I:-:- 2:nombre:S:-:-"}, // a later part's property replaces the earlier one in its place
        {"c", "1:id:S:-:- 2:nombre:S:-:- 3:nivel:I:-:- 4:codigo:I:-:-"},
        {"d", "1:id:S:-:- 2:nombre:S:-:-"}, // Base itself, untouched by the merges above
        {"e", "1:codigo:I:-:- 2:filas:A:-:- 3:codigo:I:-:2"},
    };
    for (const auto& [name, items] : expected) {
        const kv::CatalogueEndpoint* e = endpoint(r, QString::fromLatin1(name));
        ASSERT_TRUE(e) << name << "\n" << allReasons(r).toStdString();
        EXPECT_EQ(itemsText(e->elements), QString::fromLatin1(items)) << name;
    }
    // The same document read again gives the same endpoints.
    const kv::OpenApiImport again = mapDocument(doc);
    for (qsizetype i = 0; i < r.group.endpoints.size(); ++i)
        EXPECT_EQ(itemsText(again.group.endpoints[i].elements), itemsText(r.group.endpoints[i].elements));
}

// Schemas that repeat one another (each an allOf of the one before, twice, or YAML aliases of
// aliases) are read once per schema: forty levels would otherwise be 2^40 merges.
TEST(OpenApiImport, RepeatedSchemasAreReadOncePerSchema) {
    // The same chain is written twice, once with references between component schemas and once
    // with YAML aliases, because the two repeat a schema by different means: a reference is looked
    // up by its path, while an alias stands for the node that was already read.
    QByteArray refs = "openapi: 3.0.0\nservers: [{url: 'https://h.example'}]\ncomponents:\n  schemas:\n"
                      "    S0: {type: object, properties: {a: {type: string}}}\n";
    QByteArray aliases = "openapi: 3.0.0\nservers: [{url: 'https://h.example'}]\nx-s:\n"
                         "  - &s0 {type: object, properties: {a: {type: string}}}\n";
    // Each level merges the previous one twice and adds one property of its own. Level 1 is a, a,
    // b1, which leaves a and b1; level 2 merges that twice and adds b2. Counting upwards also
    // places every anchor before the aliases that name it, as YAML requires.
    for (int i = 1; i <= 40; ++i) {
        refs += QStringLiteral("    S%1: {allOf: [{$ref: '#/components/schemas/S%2'}, {$ref: '#/components/schemas/S%2'}, "
                               "{properties: {b%1: {type: integer}}}]}\n")
                    .arg(i)
                    .arg(i - 1)
                    .toUtf8();
        aliases += QStringLiteral("  - &s%1 {allOf: [*s%2, *s%2, {properties: {b%1: {type: integer}}}]}\n").arg(i).arg(i - 1).toUtf8();
    }
    refs += "paths: {/x: {post: {operationId: x, requestBody: {content: {application/json: {schema: {$ref: "
            "'#/components/schemas/S40'}}}}}}}\n";
    aliases += "paths: {/x: {post: {operationId: x, requestBody: {content: {application/json: {schema: *s40}}}}}}\n";
    for (const QByteArray& doc : {refs, aliases}) {
        const kv::OpenApiImport r = mapDocument(doc);
        ASSERT_EQ(r.group.endpoints.size(), 1) << allReasons(r).toStdString();
        const QList<kv::CatalogueItem>& elements = r.group.endpoints[0].elements;
        // The 41 elements are a plus b1 to b40. A property that is repeated by the second merge
        // keeps its first place, so a stays at the front and the last level's property ends the
        // list.
        ASSERT_EQ(elements.size(), 41);
        EXPECT_EQ(elements[0].name, QStringLiteral("a"));
        EXPECT_EQ(elements[40].name, QStringLiteral("b40"));
    }
}

// A node of another kind than the format gives it is refused with its place in the document:
// the whole document when it is one of the members every operation reads, else the operation
// (or the property) it belongs to, listed with the rest.
struct MalformedCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made only of
    // letters and digits, without spaces or punctuation.
    const char* name;
    const char* document;  // after the head below, unless it starts with '!'
    const char* where;     // the listed operation or property; nullptr: the document is refused
    const char* message;   // part of the refusal or of the listed reason
};

class MalformedNodes : public ::testing::TestWithParam<MalformedCase> {};

// Runs one row of the table. A row without a place expects the import to throw; a row with one
// expects the import to succeed and to list the reason there. In both cases only a part of the
// message is compared, so a row may give just the end of a long path.
TEST_P(MalformedNodes, AreRefusedWithTheirPath) {
    const MalformedCase& c = GetParam();
    const QByteArray head = "openapi: 3.0.0\nservers: [{url: 'https://api.example.com'}]\n";
    // The mark is cut off before the import, so a row consisting of nothing else is an empty
    // document. Rows that test the root, the servers or a JSON text need it, since the head would
    // come before their content.
    const QByteArray doc = c.document[0] == '!' ? QByteArray(c.document + 1) : head + c.document;
    if (!c.where) {
        try {
            mapDocument(doc);
            ADD_FAILURE() << "no refusal";
        } catch (const kv::Error& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.message))) << e.message().toStdString();
        }
        // Without this return the document would be imported a second time below, outside the try
        // block, and the expected refusal would end the test as an uncaught exception.
        return;
    }
    const kv::OpenApiImport r = mapDocument(doc);
    EXPECT_TRUE(reasonFor(r, QString::fromUtf8(c.where)).contains(QString::fromUtf8(c.message))) << allReasons(r).toStdString();
}

// The rows mark where the two kinds of refusal part. A servers member that is no list refuses the
// document, but a list with a bad entry is charged to the operation that uses it; a bad entry in
// the document's security refuses everything. A path item that is no object is listed under the
// path alone, because no method could be read from it. For a node reached by reference the message
// gives the path where the node is written, components.schemas.P, and not the place that refers to
// it.
INSTANTIATE_TEST_SUITE_P(
    OpenApiImport, MalformedNodes,
    ::testing::Values(
        MalformedCase{"ScalarDocument", "!x", nullptr, "es el valor \"x\" y debe ser un objeto"},
        MalformedCase{"EmptyDocument", "!", nullptr, "es nada y debe ser un objeto"},
        MalformedCase{"InfoText", "info: x\npaths: {}", nullptr, "info: se esperaba un objeto y hay el valor \"x\""},
        MalformedCase{"PathsList", "paths: [x]", nullptr, "paths: se esperaba un objeto y hay una lista"},
        MalformedCase{"ServersText", "!openapi: 3.0.0\nservers: x\npaths: {}", nullptr, "servers: se esperaba una lista"},
        MalformedCase{"SecurityOfTexts", "security: [x]\npaths: {}", nullptr, "security[0]: se esperaba un objeto"},
        MalformedCase{"SecuritySchemesText", "components: {securitySchemes: x}\npaths: {}", nullptr,
                      "components.securitySchemes: se esperaba un objeto"},
        MalformedCase{"KeyThatIsAList", "paths: {? [a, b] : x}", nullptr, "línea 3, columna 11: una clave que no es un texto"},
        MalformedCase{"AliasInsideItsAnchor", "x-a: &a [1, *a]\npaths: {}", nullptr, "alias dentro de su propia ancla"},
        MalformedCase{"UnclosedJson", "!{\"openapi\": \"3.0.0\", \"paths\": {", nullptr, "línea 1"},
        MalformedCase{"PathItemText", "paths: {/a: x}", "/a", "paths./a: se esperaba un objeto"},
        MalformedCase{"PostText", "paths: {/a: {post: x}}", "POST /a", "paths./a.post: se esperaba un objeto"},
        MalformedCase{"PostEmpty", "paths:\n  /a:\n    post:\n", "POST /a", "paths./a.post: se esperaba un objeto y hay nada"},
        MalformedCase{"RequestBodyText", "paths: {/a: {post: {requestBody: x}}}", "POST /a",
                      "paths./a.post.requestBody: se esperaba un objeto"},
        MalformedCase{"ParametersOfTexts", "paths: {/a: {post: {parameters: [x]}}}", "POST /a",
                      "paths./a.post.parameters[0]: se esperaba un objeto"},
        MalformedCase{"PathParametersText", "paths: {/a: {parameters: x, post: {}}}", "POST /a",
                      "paths./a.parameters: se esperaba una lista"},
        MalformedCase{"ParameterNameList", "paths: {/a: {post: {parameters: [{name: [x], in: header}]}}}", "POST /a",
                      "paths./a.post.parameters[0].name: se esperaba un texto"},
        MalformedCase{"ContentText", "paths: {/a: {post: {requestBody: {content: x}}}}", "POST /a",
                      "paths./a.post.requestBody.content: se esperaba un objeto"},
        MalformedCase{"MediaTypeText", "paths: {/a: {post: {requestBody: {content: {application/json: x}}}}}", "POST /a",
                      "paths./a.post.requestBody.content.application/json: se esperaba un objeto"},
        MalformedCase{"SchemaText", "paths: {/a: {post: {requestBody: {content: {application/json: {schema: x}}}}}}",
                      "POST /a", "content.application/json.schema: se esperaba un esquema"},
        MalformedCase{"RefList", "paths: {/a: {post: {requestBody: {$ref: [x]}}}}", "POST /a",
                      "paths./a.post.requestBody.$ref: se esperaba un texto"},
        MalformedCase{"PropertiesText", "paths: {/a: {post: {requestBody: {content: {application/json: {schema: {properties: x}}}}}}}",
                      "POST /a", "schema.properties: se esperaba un objeto"},
        MalformedCase{"AllOfText", "paths: {/a: {post: {requestBody: {content: {application/json: {schema: {allOf: x}}}}}}}",
                      "POST /a", "schema.allOf: se esperaba una lista"},
        MalformedCase{"AllOfOfTexts", "paths: {/a: {post: {requestBody: {content: {application/json: {schema: {allOf: [x]}}}}}}}",
                      "POST /a", "schema.allOf[0]: se esperaba un esquema"},
        MalformedCase{"ReferencedPartText",
                      "components: {schemas: {P: x}}\npaths: {/a: {post: {requestBody: {content: {application/json: "
                      "{schema: {allOf: [{$ref: '#/components/schemas/P'}]}}}}}}}",
                      "POST /a", "components.schemas.P: se esperaba un esquema"},
        MalformedCase{"PropertyText",
                      "paths: {/a: {post: {requestBody: {content: {application/json: {schema: {properties: {p: x, q: {}}}}}}}}}",
                      "POST /a: cuerpo.p", "schema.properties.p: se esperaba un esquema"},
        MalformedCase{"ItemsText",
                      "paths: {/a: {post: {requestBody: {content: {application/json: {schema: {properties: {p: {type: "
                      "array, items: x}, q: {}}}}}}}}}",
                      "POST /a: cuerpo.p", "schema.properties.p.items: se esperaba un esquema"},
        MalformedCase{"ServerOfTexts", "!openapi: 3.0.0\nservers: [x]\npaths: {/a: {post: {}}}", "POST /a",
                      "servers[0]: se esperaba un objeto"},
        MalformedCase{"ServerVariablesText", "paths: {/a: {post: {servers: [{url: 'https://{r}.x', variables: x}]}}}",
                      "POST /a", "paths./a.post.servers[0].variables: se esperaba un objeto"},
        MalformedCase{"OperationSecurityOfTexts", "paths: {/a: {post: {security: [x]}}}", "POST /a",
                      "paths./a.post.security[0]: se esperaba un objeto"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// JSON writes a character beyond U+FFFF as a pair of escapes (Python does by default): read as
// that character; an escaped backslash before "u" stays text, and half a pair is refused.
TEST(OpenApiImport, JsonSurrogatePairsAreOneCharacter) {
    // The raw string leaves the backslashes for the JSON reader to interpret. The pair d83d de00
    // gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, and it is written once in lower and once in
    // upper case because both are valid hexadecimal. In "ruta" the two backslashes are one escaped
    // backslash, so the ud83d after them is ordinary text.
    const QByteArray json = R"({"openapi": "3.0.0", "info": {"title": "N\u00f3mina \ud83d\ude00"},
      "servers": [{"url": "https://api.example.com"}],
      "paths": {"/a": {"post": {"operationId": "a", "requestBody": {"content": {"application/json": {"schema":
        {"properties": {"cara": {"type": "string", "example": "\uD83D\uDE00!"},
                        "ruta": {"type": "string", "example": "C:\\ud83d\\x"}}}}}}}}}})";
    const kv::OpenApiImport r = mapDocument(json);
    EXPECT_EQ(r.group.name, QStringLiteral("Nómina 😀"));
    ASSERT_EQ(r.group.endpoints.size(), 1);
    EXPECT_EQ(itemsText(r.group.endpoints[0].elements), QStringLiteral("1:cara:S:😀!:- 2:ruta:S:C:\\ud83d\\x:-"));

    // The two ways of having half a pair: a first half with nothing after it, and the halves in
    // reverse order, where the second half comes with no first one before it.
    for (const char* half : {R"({"openapi": "3.0.0",
  "info": {"title": "\ud83d"}})",
                             R"({"openapi": "3.0.0",
  "info": {"title": "\ude00\ud83d"}})"}) {
        try {
            mapDocument(half);
            ADD_FAILURE() << half;
        } catch (const kv::Error& e) {
            // The position is that of the escape itself. On the second line the title's opening
            // quote is character 21, so the backslash is at column 22 in both texts.
            EXPECT_TRUE(e.message().contains(QStringLiteral("línea 2, columna 22"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("la mitad de un carácter"))) << e.message().toStdString();
        }
    }
}

// readOnly properties are the server's: they are not sent (listed instead); writeOnly ones are.
TEST(OpenApiImport, ReadOnlyPropertiesStayOutOfRequests) {
    // Marks a property as read-only in each way it can be written: directly on the property,
    // beside a reference, through an allOf whose referenced part has it, and on a column inside an
    // array's rows.
    const QByteArray doc = R"(openapi: 3.1.0
servers: [{url: 'https://petstore.example.com/v3'}]
components:
  schemas:
    Ident: {type: string, readOnly: true}
    Stamp: {type: string, format: date-time}
    Pet:
      type: object
      properties:
        id: {type: integer, format: int64, readOnly: true, example: 25}
        name: {type: string, example: doggie}
        password: {type: string, writeOnly: true}
        creado: {$ref: '#/components/schemas/Stamp', readOnly: true}
        clave: {allOf: [{$ref: '#/components/schemas/Ident'}]}
        tags:
          type: array
          items: {type: object, properties: {id: {type: integer, readOnly: true}, name: {type: string}}}
paths:
  /pet:
    post:
      operationId: addPet
      requestBody: {content: {application/json: {schema: {$ref: '#/components/schemas/Pet'}}}}
)";
    const kv::OpenApiImport r = mapDocument(doc);
    ASSERT_EQ(r.group.endpoints.size(), 1) << allReasons(r).toStdString();
    // The omitted properties take no code, so name is item 1 although id comes before it in the
    // schema. The column name is kept under tags, item 3, while its neighbour id is left out.
    EXPECT_EQ(itemsText(r.group.endpoints[0].elements),
              QStringLiteral("1:name:S:doggie:- 2:password:S:-:- 3:tags:A:-:- 4:name:S:-:3"));
    for (const char* where : {"POST /pet: cuerpo.id", "POST /pet: cuerpo.creado", "POST /pet: cuerpo.clave",
                              "POST /pet: cuerpo.tags.id"})
        EXPECT_TRUE(reasonFor(r, QString::fromLatin1(where)).startsWith(QStringLiteral("propiedad de solo lectura")))
            << where << "\n" << allReasons(r).toStdString();
}

// A Swagger 2.0 description maps to the same endpoints: the address from host, basePath and
// schemes; the body from its body or formData parameters; definitions and parameters by
// reference; the same list of what is left out.
TEST(OpenApiImport, SwaggerDescriptionsMapToTheSameEndpoints) {
    // The document sets defaults that single operations override: JSON as the body type and basic
    // authentication as the security. The form, upload and XML operations name their own consumes,
    // and the form also names its own security, so one text covers both the inherited and the
    // replaced settings.
    const QByteArray doc = R"(swagger: '2.0'
info: {title: Tienda}
host: petstore.example.com
basePath: /v2
schemes: [https, http]
consumes: [application/json]
securityDefinitions:
  clave: {type: apiKey, in: header, name: X-Api-Key}
  basica: {type: basic}
security: [{basica: []}]
parameters:
  Canal: {name: X-Canal, in: header, required: true, type: string, default: web}
definitions:
  Tag: {type: object, properties: {name: {type: string}}}
  Pet:
    type: object
    properties:
      id: {type: integer, readOnly: true}
      name: {type: string, example: doggie}
      tags: {type: array, items: {$ref: '#/definitions/Tag'}}
paths:
  /pet:
    get: {operationId: findPets}
    post:
      operationId: addPet
      parameters:
        - {in: body, name: body, required: true, schema: {$ref: '#/definitions/Pet'}}
        - $ref: '#/parameters/Canal'
  /pet/form:
    post:
      operationId: updatePetWithForm
      consumes: [application/x-www-form-urlencoded]
      security: [{clave: []}]
      parameters:
        - {name: name, in: formData, type: string}
        - {name: status, in: formData, type: string, default: sold}
        - {name: tags, in: formData, type: array, items: {type: string}}
        - {name: q, in: query, type: string}
  /pet/upload:
    post:
      operationId: uploadFile
      consumes: [multipart/form-data]
      parameters: [{name: file, in: formData, type: file}]
  /pet/xml:
    post:
      operationId: addPetXml
      consumes: [application/xml]
      parameters: [{in: body, name: body, schema: {$ref: '#/definitions/Pet'}}]
)";
    const kv::OpenApiImport r = mapDocument(doc);
    EXPECT_EQ(r.group.name, QStringLiteral("Tienda"));
    const kv::CatalogueEndpoint* add = endpoint(r, "addPet");
    ASSERT_TRUE(add) << allReasons(r).toStdString();
    EXPECT_EQ(add->url, QStringLiteral("https://petstore.example.com/v2"));
    EXPECT_EQ(add->resource, QStringLiteral("pet"));
    EXPECT_EQ(add->bodyFormat, QStringLiteral("J"));
    EXPECT_EQ(add->auth, QStringLiteral("R"));
    // The header gets code 1 although the body parameter is listed before it, because headers are
    // numbered ahead of elements whatever the order of the parameters. Its value comes from the
    // parameter's default.
    EXPECT_EQ(itemsText(add->headers), QStringLiteral("1:X-Canal:S:web:-"));
    EXPECT_EQ(itemsText(add->elements), QStringLiteral("2:name:S:doggie:- 3:tags:A:-:- 4:name:S:-:3"));
    const kv::CatalogueEndpoint* form = endpoint(r, "updatePetWithForm");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->bodyFormat, QStringLiteral("F"));
    EXPECT_EQ(form->auth, QStringLiteral("N"));
    EXPECT_EQ(itemsText(form->headers), QStringLiteral("1:X-Api-Key:S:-:-"));
    // Each formData parameter becomes one element, with its default as the value. The array tags
    // and the optional query parameter q are left out without losing the operation.
    EXPECT_EQ(itemsText(form->elements), QStringLiteral("2:name:S:-:- 3:status:S:sold:-"));
    struct Case {
        const char* where;
        const char* reasonStart;
    };
    // The basic scheme is listed under its own definition and not under an operation: addPet is
    // imported with R, and the entry tells what such endpoints send.
    for (const Case& c : {
             Case{"GET /pet", "método GET no admitido"},
             Case{"POST /pet: cuerpo.id", "propiedad de solo lectura"},
             Case{"POST /pet/form", "parámetro opcional q en query no incluido"},
             Case{"POST /pet/form: cuerpo.tags", "un formulario solo lleva valores simples"},
             Case{"POST /pet/upload", "parámetro de archivo file"},
             Case{"POST /pet/xml", "tipo de cuerpo application/xml"},
             Case{"securityDefinitions.basica", "los endpoints que lo usan envían Authorization"},
         })
        EXPECT_TRUE(reasonFor(r, c.where).startsWith(QString::fromUtf8(c.reasonStart)))
            << c.where << ": " << reasonFor(r, c.where).toStdString();
    // Five operations are described and two remain. The GET, the file upload and the XML body are
    // dropped whole, while the losses in the other two are limited to single properties or
    // parameters.
    EXPECT_EQ(r.group.endpoints.size(), 2);

    // Without host the address is asked for, as for a relative server of OpenAPI 3.
    const QByteArray hostless = "swagger: '2.0'\npaths: {/x: {post: {operationId: x}}}\n";
    EXPECT_TRUE(reasonFor(mapDocument(hostless), "POST /x").contains("--server-url"));
}

// JSON texts are read by a JSON reader (strict: a mistake is named with its line and column);
// a text that only looks like JSON up to a name without quotes is YAML's flow style.
TEST(OpenApiImport, JsonTextsAreReadStrictlyAndFlowYamlAsYaml) {
    // One field serves both outcomes, since a row either gives a group name or is refused. The
    // rows give no mark of which one is meant; the text itself decides.
    struct Case {
        const char* text;
        const char* titleOrError; // the group's name, or part of the refusal
    };
    // Columns count from 1. In the row with 01, the zero at column 27 is already a complete
    // number, so the error falls on the 1 at column 28, where a comma or brace should be. An
    // unfinished string is reported at its opening quote, column 13, and not at the end of the
    // text. The row with a tab uses an ordinary literal so that a real control character reaches
    // the reader.
    const Case cases[] = {
        {R"({"openapi": "3.0.0", "info": {"title": "a\"b\\c\/d\u00e9\t"}, "paths": {}})", "a\"b\\c/dé\t"},
        {"\xEF\xBB\xBF{\"openapi\": \"3.0.0\", \"info\": {\"title\": \"con BOM\"}}", "con BOM"},
        {"{openapi: 3.0.0, info: {title: Flujo YAML}, paths: {}}", "Flujo YAML"},
        {"{\"openapi\": \"3.0.0\", # comentario\n \"info\": {\"title\": \"Con comentario\"}}", "Con comentario"},
        {R"({"openapi": "3.0.0"} x)", "línea 1, columna 22: hay texto después del final del documento"},
        {"{\"openapi\": \"3.0.0\",\n \"info\": {\"title\": \"a\tb\"}}", "línea 2, columna 22: carácter de control sin escapar"},
        {R"({"openapi": "3.0.0", "info": {"title": "\q"}})", "escape desconocido: \\q"},
        {R"({"openapi": "3.0.0", "x": 01})", "columna 28: se esperaba ',' o '}'"},
        {R"({"openapi": "3.0.0", "x": [1,]})", "columna 30: se esperaba un valor"},
        {R"({"openapi": "3.0)", "columna 13: el texto termina dentro de un valor entre comillas"},
        {R"({"openapi": "3.0.0", "x": -.5})", "columna 27: número no válido"},
    };
    for (const Case& c : cases) {
        const QString expected = QString::fromUtf8(c.titleOrError);
        // Whichever way the import ends, the result is held against the same text. A faulty
        // document that was imported would fail on the name, as its title is not the expected
        // message.
        try {
            EXPECT_EQ(mapDocument(c.text).group.name, expected) << c.text;
        } catch (const kv::Error& e) {
            EXPECT_TRUE(e.message().contains(expected)) << c.text << "\n" << e.message().toStdString();
        }
    }
    // Numbers keep the text they were written with.
    const QByteArray numbers = R"({"openapi": "3.0.0", "servers": [{"url": "https://h.example"}], "paths": {"/a": {"post":
      {"operationId": "a", "requestBody": {"content": {"application/json": {"schema": {"properties":
        {"x": {"type": "number", "example": -1.50e+3}, "y": {"type": "integer", "default": 12345678901234567890}}}}}}}}}})";
    // The integer 12345678901234567890 is larger than a signed 64-bit number can hold, and a
    // double would round it. Going through a number would also turn -1.50e+3 into another
    // spelling, so this passes only if the written text is carried through to the item's value.
    const kv::OpenApiImport r = mapDocument(numbers);
    ASSERT_EQ(r.group.endpoints.size(), 1);
    EXPECT_EQ(itemsText(r.group.endpoints[0].elements), QStringLiteral("1:x:F:-1.50e+3:- 2:y:I:12345678901234567890:-"));
}
