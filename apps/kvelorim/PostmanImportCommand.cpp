// catalogue import --postman: the POST requests of a collection (v2.0 or v2.1) become endpoints,
// each folder a group of the session's company; what the catalogue cannot hold is listed.
#include "OpenApiCommand.h"
#include "EngineSession.h"

#include "engine/PostmanImport.h"
#include "platform/text/Error.h"

#include <QFile>

#include <algorithm>

namespace kvcli {

// Reads a whole collection from a file or standard input, maps it against the catalogue already
// stored for the session's company, then stores the resulting groups one at a time. The mapping
// finishes before the first group is stored, so a document it rejects stores nothing.
int importPostman(Context& c, const QString& path) {
    const std::optional<QString> group = c.takeOption(QStringLiteral("--group"));
    c.expectNoMore();
    QFile f;
    const bool standardInput = path == QLatin1String("-");
    if (standardInput ? !f.open(stdin, QIODevice::ReadOnly) : (f.setFileName(path), !f.open(QIODevice::ReadOnly)))
        throw UsageError(QStringLiteral("No se pudo leer %1: %2").arg(path, f.errorString()));
    const QByteArray document = f.readAll();

    // Opened only after the document has been read, so an unreadable path fails without a login.
    EngineSession s(c);
    const kv::Catalogue stored = kv::readCatalogue(s.connection(), s.company());
    kv::PostmanImportOptions options;
    options.stored = &stored;
    options.firstGroup = importGroupCode(group, stored);
    kv::PostmanImport mapped;
    try {
        mapped = kv::mapPostmanCollection(document, options);
    } catch (const kv::Error& e) {
        throw ConfigError(QStringLiteral("%1: %2").arg(path, e.message()));
    }
    // Printed before the count is checked, so the reasons still appear when nothing could be
    // imported.
    for (const kv::ImportNote& n : mapped.notes) c.err << "kvelorim: " << n.where << ": " << n.reason << "\n";
    qsizetype at = 0;
    int stored_ = 0;
    for (const kv::CatalogueGroup& g : std::as_const(mapped.groups)) {
        if (g.endpoints.isEmpty()) continue;
        // The example rows form one flat list in group order: groups of 2, 0 and 3 endpoints take
        // rows 0-1, none and 2-4.
        storeImportedGroup(c, s, stored, g, mapped.exampleRows.mid(at, g.endpoints.size()));
        at += g.endpoints.size();
        stored_ += int(g.endpoints.size());
    }
    if (stored_ == 0)
        throw ConfigError(QStringLiteral("%1: ninguna petición POST de la colección se pudo importar").arg(path));
    return 0;
}

} // namespace kvcli
