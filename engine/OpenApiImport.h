#pragma once
// An OpenAPI 3.0/3.1 or Swagger 2.0 description (JSON or YAML) read as one API group of the
// catalogue: every POST operation with a JSON or URL-encoded form body becomes an endpoint whose
// request structure follows the body's schema. What the catalogue cannot express is listed,
// never dropped without a word.

#include "engine/CatalogueFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kv {

struct OpenApiImportOptions {
    int groupCode = 0;        // the group the endpoints go to
    QString serverUrl;        // replaces the document's servers when given
    // The company's stored catalogue: an endpoint of the group with the same name keeps its
    // code (a second import updates instead of adding); new endpoints take the next free codes.
    const Catalogue* stored = nullptr;
};

struct OpenApiUnmapped {
    QString where;  // "POST /empleados/{id}", "POST /nomina: cuerpo.direccion"
    QString reason; // in the system's words
};

struct OpenApiImport {
    CatalogueGroup group;
    QList<OpenApiUnmapped> unmapped;
};

// Throws kv::Error when the document cannot be read at all (not YAML/JSON, neither OpenAPI 3
// nor Swagger 2.0, a member every operation reads of the wrong kind); everything narrower
// lands in `unmapped`, with its place in the document when a node is of the wrong kind.
OpenApiImport mapOpenApi(const QByteArray& document, const OpenApiImportOptions& options);

} // namespace kv
