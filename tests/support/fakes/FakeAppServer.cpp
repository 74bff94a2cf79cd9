/*
 * Answers calls from two tables, handlers and data packets, both looked up by upper-cased name.
 * Calls, opens and executes are recorded before anything can fail, so a test can also inspect a
 * request that ended in an exception. Applies are worked out on a copy of the provider's packet,
 * which replaces the stored one only when the errors stay within the caller's limit; a later open
 * then returns the changed rows.
 */
#include "tests/support/fakes/FakeAppServer.h"

#include "platform/text/Error.h"

namespace kv::test {

namespace {
// The stored row a delta row stands for: equal key fields, or equal old values when the
// packet has no key.
qsizetype findRow(const DataPacket& p, const Delta& d, const QVariantList& old) {
    QList<int> keys;
    for (int i = 0; i < d.fields.size(); ++i)
        if (d.fields.at(i).inKey) keys << i;
    for (qsizetype r = 0; r < p.rows.size(); ++r) {
        bool same = true;
        for (int i = 0; i < d.fields.size() && same; ++i) {
            if (!keys.isEmpty() && !keys.contains(i)) continue;
            const int col = p.indexOf(d.fields.at(i).name);
            // A field the packet lacks, or one without an old value, is passed over and does not
            // count as a difference.
            if (col < 0 || i >= old.size()) continue;
            same = p.rows.at(r).value(col) == old.at(i);
        }
        if (same) return r;
    }
    return -1;
}
} // namespace

QVariant FakeAppServer::call(const QString& method, QVariantList& args) {
    calls << method;
    // Copied before the handler runs, so what it writes into args reaches the caller but not this
    // record.
    callArgs << args;
    const auto it = m_methods.constFind(method.toUpper());
    if (it == m_methods.constEnd()) throw Error(QStringLiteral("Unknown method '%1'").arg(method));
    return (*it)(args);
}

DataPacket FakeAppServer::open(const QString& provider, const QString& commandText, const Params& params) {
    opened << provider;
    commandTexts << commandText;
    openParams << params;
    const auto it = m_packets.constFind(provider.toUpper());
    if (it == m_packets.constEnd())
        throw DatabaseError(QStringLiteral("Provider '%1' not found").arg(provider));
    return *it;
}

// Looks up no provider and changes no packet. It adds to commandTexts but not to openParams, so
// after an execute the two lists no longer share indexes.
int FakeAppServer::execute(const QString& provider, const QString& commandText, const Params& params) {
    commandTexts << commandText;
    return executeResult;
}

ApplyResult FakeAppServer::applyUpdates(const QString& provider, const QString&, const Params&,
                                        const Delta& delta, int maxErrors) {
    ++applyCount;
    lastDelta = delta;
    if (!failNextApply.isEmpty()) {
        // Kept aside and cleared before the throw, so only this one apply fails and a retry goes
        // through.
        const QString text = failNextApply;
        failNextApply.clear();
        throw DatabaseError(text);
    }
    ApplyResult result;
    // An unknown provider yields an empty packet that takes its fields from the delta, so an apply
    // can create a provider, whereas open would throw.
    DataPacket work = m_packets.value(provider.toUpper());
    if (work.fields.isEmpty()) work.fields = delta.fields;
    for (int i = 0; i < delta.rows.size(); ++i) {
        const DeltaRow& row = delta.rows.at(i);
        const QString refused = refuseRow ? refuseRow(row) : QString();
        // A refused row is reported by its index in the delta and skipped; later rows are still
        // tried.
        if (!refused.isEmpty()) {
            result.errors.append({i, refused, {}});
            continue;
        }
        QVariantList stored(work.fields.size());
        switch (row.kind) {
        case UpdateKind::Insert:
            for (int f = 0; f < delta.fields.size(); ++f) {
                const int col = work.indexOf(delta.fields.at(f).name);
                if (col >= 0) stored[col] = row.newValues.value(f);
            }
            work.rows.append(stored);
            break;
        case UpdateKind::Modify: {
            const qsizetype r = findRow(work, delta, row.oldValues);
            if (r < 0) {
                result.errors.append({i, QStringLiteral("Record not found or changed by another user"), {}});
                break;
            }
            for (int f = 0; f < delta.fields.size(); ++f) {
                const int col = work.indexOf(delta.fields.at(f).name);
                // Fields not marked as changed keep their stored value, even if the delta carries
                // another one for them.
                if (col >= 0 && f < row.changed.size() && row.changed.at(f))
                    work.rows[r][col] = row.newValues.value(f);
            }
            break;
        }
        case UpdateKind::Delete: {
            const qsizetype r = findRow(work, delta, row.oldValues);
            if (r < 0)
                result.errors.append({i, QStringLiteral("Record not found or changed by another user"), {}});
            else
                work.rows.removeAt(r);
            break;
        }
        }
    }
    // A negative limit accepts any number of errors. With limit 0 a single error discards the
    // whole copy; with limit 1 the same error is reported and the good rows are stored.
    if (maxErrors >= 0 && result.errors.size() > maxErrors) {
        result.committed = false;
        return result;
    }
    m_packets.insert(provider.toUpper(), work);
    return result;
}

} // namespace kv::test
