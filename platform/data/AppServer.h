#pragma once
// The application server as its clients see it: late-bound methods called by name with
// arguments passed by reference, and named providers that open, execute and apply.
// Implemented by the in-process server (appserver/) and, later, by the network client.

#include "platform/data/DataTypes.h"

namespace kv {

class AppServer {
public:
    virtual ~AppServer() = default;

    // Calls a server method by name. Arguments are passed by reference: the method may
    // change any of them (output arrays, error texts). Throws kv::Error for an unknown method
    // or a failure of the transport.
    virtual QVariant call(const QString& method, QVariantList& args) = 0;

    // Opens a provider: the fields and rows of its query. `commandText` is used by the
    // providers that accept one. Throws kv::DatabaseError.
    virtual DataPacket open(const QString& provider, const QString& commandText, const Params& params) = 0;

    // Runs a provider's command without a result set; returns the rows affected.
    virtual int execute(const QString& provider, const QString& commandText, const Params& params) = 0;

    // Stores a change delta through a provider (see ApplyResult for maxErrors).
    virtual ApplyResult applyUpdates(const QString& provider, const QString& commandText, const Params& params,
                                     const Delta& delta, int maxErrors) = 0;
};

} // namespace kv
