/*
 * Builds the write steps of a batch and runs them in order, each as its own call to the server. A
 * step's refusal is kept as data in its result, where raise() can turn it back into an exception,
 * and it decides whether later onlyAfterSuccess steps run.
 */
#include "platform/data/AppServer.h"

#include "platform/text/Error.h"

namespace kv {

WriteStep WriteStep::apply(QString provider, QString commandText, Params params, Delta delta, int maxErrors) {
    WriteStep s;
    s.kind = Kind::Apply;
    s.provider = std::move(provider);
    s.commandText = std::move(commandText);
    s.params = std::move(params);
    s.delta = std::move(delta);
    s.maxErrors = maxErrors;
    return s;
}

WriteStep WriteStep::sql(const QString& statement, const QVariantList& values) {
    WriteStep s;
    s.statement.reserve(values.size() + 1);
    s.statement.append(statement);
    // Adds the values one by one, not as a nested list: a statement with two values gives a list
    // of three.
    s.statement.append(values);
    return s;
}

void WriteStepResult::raise() const {
    if (error.isEmpty()) return;
    if (databaseError) throw DatabaseError(error);
    throw Error(error);
}

QList<WriteStepResult> AppServer::applyBatch(const QList<WriteStep>& steps) {
    QList<WriteStepResult> out;
    out.reserve(steps.size());
    bool allSucceeded = true;
    for (const WriteStep& step : steps) {
        WriteStepResult r;
        if (step.onlyAfterSuccess && !allSucceeded) {
            r.skipped = true;
        } else if (step.kind == WriteStep::Kind::Apply) {
            try {
                r.apply = applyUpdates(step.provider, step.commandText, step.params, step.delta, step.maxErrors);
            } catch (const DatabaseError& e) {
                r.error = e.message();
                r.databaseError = true;
            }
        } else {
            // The arguments go by reference: the method's message comes back in the third one.
            QVariantList args{QVariant(step.statement), QVariant(QVariantList()), QVariant(QString())};
            r.code = call(QStringLiteral("EjecutarSQL"), args).toInt();
            r.message = args.value(2).toString();
        }
        // Once false it stays false, and a skipped step counts as not succeeded.
        allSucceeded = allSucceeded && r.succeeded();
        out.append(std::move(r));
    }
    return out;
}

} // namespace kv
