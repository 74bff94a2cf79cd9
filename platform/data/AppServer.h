#pragma once
// The application server as its clients see it: late-bound methods called by name with
// arguments passed by reference, and named providers that open, execute and apply.
// Implemented by the in-process server (appserver/) and, later, by the network client.

#include "platform/data/DataTypes.h"

namespace kv {

// One write of a batch: an apply of a provider's delta (as applyUpdates takes it), or a
// statement with its values (as the method EjecutarSQL takes them: the statement first).
struct WriteStep {
    enum class Kind { Apply, Statement };
    Kind kind = Kind::Statement;
    QString provider; // Apply
    QString commandText;
    Params params;
    Delta delta;
    int maxErrors = -1;
    QVariantList statement; // Statement
    // Runs only when every step before it in the batch succeeded (see WriteStepResult);
    // otherwise it is skipped and stores nothing.
    bool onlyAfterSuccess = false;

    static WriteStep apply(QString provider, QString commandText, Params params, Delta delta, int maxErrors);
    static WriteStep sql(const QString& statement, const QVariantList& values);
};

// What a step answered: what it would have answered alone.
struct WriteStepResult {
    ApplyResult apply;    // Apply
    int code = 0;         // Statement: EjecutarSQL's 0 (done) or 1 (refused, with `message`)
    QString message;
    QString error;        // the step raised this instead of answering (an apply's refusal)
    bool databaseError = false; // ... as a kv::DatabaseError
    bool skipped = false; // onlyAfterSuccess and an earlier step did not succeed

    // Answered without raising, every row stored, a statement done.
    bool succeeded() const { return !skipped && error.isEmpty() && code == 0 && apply.committed && apply.errors.isEmpty(); }
    // Raises what the step raised, if it did.
    void raise() const;
};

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

    // Runs the steps in order and answers one result per step. A server runs them in one
    // database transaction on one round trip, each step undoing only itself when it fails;
    // this one sends them one by one. Throws kv::Error only for what fails the whole batch
    // (the session, the transport).
    virtual QList<WriteStepResult> applyBatch(const QList<WriteStep>& steps);
};

} // namespace kv
