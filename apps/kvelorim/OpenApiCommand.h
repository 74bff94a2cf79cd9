#pragma once
#include "Commands.h"

#include "engine/CatalogueFile.h"

#include <optional>

namespace kvcli {
// catalogue import --openapi FILE [--group CODE] [--server-url URL]
int importOpenApi(Context& c, const QString& path);
// catalogue import --curl 'curl …'|FILE|- [--group CODE]
int importCurl(Context& c, const QString& given);
// catalogue import --postman FILE|- [--group FIRST]
int importPostman(Context& c, const QString& path);

class EngineSession;
// The group an import writes into: --group's code when given, else the one after the highest stored.
int importGroupCode(const std::optional<QString>& group, const kv::Catalogue& stored);
// Stores an imported group and tells what it holds (and the example's array rows per endpoint).
int storeImportedGroup(Context& c, EngineSession& s, const kv::Catalogue& stored, const kv::CatalogueGroup& group,
                       const QList<QStringList>& exampleRows);
} // namespace kvcli
