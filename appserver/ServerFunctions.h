#pragma once
// The named server functions that `Generic` dispatches to. Each takes the inputs (the
// items after the function name) and fills the outputs (item 0 the message, items 1...
// the results); it answers 0 on success and 1 with a message on failure.

#include <QString>
#include <QVariantList>
#include <functional>

namespace kv::server {

class Database;

struct FunctionContext {
    Database& db;
    QString user;
    int company = 0;
    QList<int> companies; // the companies the user may enter
};

using ServerFunction = std::function<int(FunctionContext&, const QVariantList& inputs, QVariantList& outputs)>;

class ServerFunctions {
public:
    static ServerFunctions& instance();

    // Adds or replaces a function; names compare case-insensitively.
    void add(const QString& name, ServerFunction fn);
    bool contains(const QString& name) const;
    // Runs a function; an unknown name answers 1 with the message in outputs[0].
    int call(const QString& name, FunctionContext& ctx, const QVariantList& inputs, QVariantList& outputs) const;
    QStringList names() const;

private:
    ServerFunctions();
    QList<std::pair<QString, ServerFunction>> m_functions;
};

} // namespace kv::server
