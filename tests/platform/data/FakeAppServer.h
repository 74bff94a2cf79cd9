#pragma once
// A test-only application server: serves one packet, records the deltas it is given and
// refuses the rows a test names.

#include "platform/data/AppServer.h"
#include "platform/text/Error.h"

#include <QSet>

class FakeAppServer : public kv::AppServer {
public:
    kv::DataPacket packet;
    QList<kv::Delta> applied;   // every delta received
    QSet<int> failRows;         // delta row indexes to refuse
    QVariantList serverRow;     // sent back with each refused row
    bool commitOnErrors = true; // store the other rows even when some failed (within maxErrors)
    int opens = 0;
    QString lastProvider, lastCommand;
    kv::Params lastParams;

    QVariant call(const QString& method, QVariantList&) override {
        throw kv::Error(QStringLiteral("Unknown method ") + method);
    }
    kv::DataPacket open(const QString& provider, const QString& commandText,
                        const kv::Params& params) override {
        ++opens;
        lastProvider = provider;
        lastCommand = commandText;
        lastParams = params;
        return packet;
    }
    int execute(const QString& provider, const QString& commandText, const kv::Params& params) override {
        lastProvider = provider;
        lastCommand = commandText;
        lastParams = params;
        return 1;
    }
    kv::ApplyResult applyUpdates(const QString& provider, const QString&, const kv::Params&,
                                 const kv::Delta& delta, int maxErrors) override {
        lastProvider = provider;
        applied.append(delta);
        kv::ApplyResult r;
        for (int i = 0; i < delta.rows.size(); ++i)
            if (failRows.contains(i))
                r.errors.append(kv::ApplyError{i, QStringLiteral("row %1 refused").arg(i), serverRow});
        r.committed = commitOnErrors && (maxErrors < 0 || r.errors.size() <= maxErrors);
        return r;
    }
};
