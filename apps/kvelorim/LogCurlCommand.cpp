/*
 * Turns a recorded transaction into a curl command on the output stream, with its notes kept apart
 * so the command can be redirected alone.
 */
#include "LogCurlCommand.h"
#include "EngineSession.h"

#include "engine/CurlCommand.h"

namespace kvcli {

int printCurlCommand(EngineSession& session, Context& c, const QString& guid, bool includeSecrets) {
    kv::CurlCommandOptions options;
    options.includeSecrets = includeSecrets;
    const kv::CurlCommandText text =
        kv::curlCommandForTransaction(session.connection(), session.company(), guid, options);
    c.out << text.command << "\n";
    // Flushed first, so on a shared terminal the command precedes its notes.
    c.out.flush();
    for (const QString& note : text.notes)
        c.notes() << "kvelorim: " << note << "\n";
    c.err.flush();
    return 0;
}

} // namespace kvcli
