#pragma once
// `kvelorim log --curl GUID [--include-secrets]`: a recorded transaction as a curl command line.

#include "Commands.h"

namespace kvcli {

class EngineSession;

// Prints the command on c.out and its notes (the variables it expects) on c.err.
int printCurlCommand(EngineSession& session, Context& c, const QString& guid, bool includeSecrets);

} // namespace kvcli
