#pragma once
// A collection of requests in the Postman Collection format (v2.0 and v2.1 JSON) read as groups
// of the catalogue: each folder a group (nested folders named by their path), the requests at
// the top a group named after the collection; every POST request an endpoint with its address,
// headers, bearer or basic authentication (its own, or inherited from its folders and the
// collection) and body (raw JSON into typed elements, URL-encoded and form-data fields).
// {{variables}} take the collection's values; the ones left without a value are listed, as is
// everything else the catalogue cannot hold.

#include "engine/CatalogueFile.h"
#include "engine/ImportedEndpoints.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace kv {

struct PostmanImportOptions {
    int firstGroup = 0; // new groups take codes from here up, skipping the company's codes
    // The company's stored catalogue: a group with a folder's name keeps its code, an endpoint
    // of it with a request's name keeps its code.
    const Catalogue* stored = nullptr;
};

struct PostmanImport {
    QList<CatalogueGroup> groups;
    QList<QStringList> exampleRows; // per endpoint, groups in order: the `--row` texts of its arrays
    QList<ImportNote> notes;
    int posts = 0; // POST requests found (imported or listed)
};

// Throws kv::Error when the document is not a v2.0 or v2.1 collection.
PostmanImport mapPostmanCollection(const QByteArray& json, const PostmanImportOptions& options);

} // namespace kv
