#pragma once
// curl command lines, as API documentation shows them, read as endpoints of one group of the
// catalogue: the POST, its address with the query, headers, token and body (JSON into typed
// elements, a form into fields). The lines are read by a POSIX shell's quoting rules and never
// run. What the catalogue cannot hold (another method, a file, cookies, options the engine
// does not have) is listed, never dropped without a word; so is every place where the engine's
// JSON rule (every value a JSON string) or its form encoding changes what the API receives.

#include "engine/CatalogueFile.h"
#include "engine/ImportedEndpoints.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

struct CurlImportOptions {
    int groupCode = 0;
    // The company's stored catalogue: an endpoint of the group with the same name keeps its code.
    const Catalogue* stored = nullptr;
};

struct CurlImport {
    CatalogueGroup group;
    // Per endpoint of the group, in order: the rows its example's arrays had, as `--row` texts.
    QList<QStringList> exampleRows;
    QList<ImportNote> notes;
};

// Every command of the text that starts with "curl" (after an optional "$ " prompt). Throws
// kv::Error when the text cannot be read as shell words (an open quote).
CurlImport mapCurlCommands(const QString& text, const CurlImportOptions& options);

} // namespace kv
