// catalogue import --openapi: the POST operations of an OpenAPI description become endpoints of
// one group of the session's company; what the catalogue cannot hold is listed.
#include "OpenApiCommand.h"
#include "EngineSession.h"

#include "engine/OpenApiImport.h"
#include "platform/text/Error.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace kvcli {

// Reads the document, maps it against the stored catalogue and stores the one resulting group.
// Nothing is written until the mapping has produced at least one endpoint.
int importOpenApi(Context& c, const QString& path) {
    const std::optional<QString> group = c.takeOption(QStringLiteral("--group"));
    const std::optional<QString> serverUrl = c.takeOption(QStringLiteral("--server-url"));
    c.expectNoMore();
    QFile f;
    const bool standardInput = path == QLatin1String("-");
    // Both branches are true when opening failed. The comma sets the file name before the open
    // that needs it; "-" uses standard input instead.
    if (standardInput ? !f.open(stdin, QIODevice::ReadOnly) : (f.setFileName(path), !f.open(QIODevice::ReadOnly)))
        throw UsageError(QStringLiteral("No se pudo leer %1: %2").arg(path, f.errorString()));
    const QByteArray document = f.readAll();

    EngineSession s(c);
    const kv::Catalogue stored = kv::readCatalogue(s.connection(), s.company());
    kv::OpenApiImportOptions options;
    // A pointer to the local catalogue, which must stay alive until mapOpenApi has returned.
    options.stored = &stored;
    options.serverUrl = serverUrl.value_or(QString());
    options.groupCode = importGroupCode(group, stored);
    kv::OpenApiImport mapped;
    try {
        mapped = kv::mapOpenApi(document, options);
    } catch (const kv::Error& e) {
        throw ConfigError(QStringLiteral("%1: %2").arg(path, e.message()));
    }
    // Listed before the check for an empty group, so that a refused import still shows why each
    // operation was left out.
    for (const kv::OpenApiUnmapped& u : mapped.unmapped) c.err << "kvelorim: " << u.where << ": " << u.reason << "\n";
    if (mapped.group.endpoints.isEmpty())
        throw ConfigError(QStringLiteral("%1: ninguna operación POST del documento se pudo importar").arg(path));

    // Compares with the catalogue read before storing. With groups 1 and 2 stored, code 3 stays
    // new; code 2 turns the flag false for good.
    bool newGroup = true;
    for (const kv::CatalogueGroup& g : stored.groups) newGroup = newGroup && g.code != mapped.group.code;
    kv::Catalogue catalogue;
    catalogue.groups.append(mapped.group);
    kv::storeCatalogue(s.connection(), catalogue, s.company(), s.user());
    c.out << "Grupo " << mapped.group.code << " (" << mapped.group.name << ") de la empresa " << s.company() << ": "
          << mapped.group.endpoints.size() << " endpoint(s) importados\n";
    for (const kv::CatalogueEndpoint& e : mapped.group.endpoints)
        c.out << "  " << e.code << "\t" << e.name << "\t" << e.url << "/" << e.resource << "\n";
    if (newGroup)
        c.err << "kvelorim: el grupo " << mapped.group.code << " es nuevo; concédalo a sus usuarios con: kvelorim user "
              << "grant USUARIO --company " << s.company() << " --group " << mapped.group.code << "\n";
    return 0;
}

} // namespace kvcli
