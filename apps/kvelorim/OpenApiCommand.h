#pragma once
#include "Commands.h"

namespace kvcli {
// catalogue import --openapi FILE [--group CODE] [--server-url URL]
int importOpenApi(Context& c, const QString& path);
} // namespace kvcli
