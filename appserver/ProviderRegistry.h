#pragma once
// The named providers of the application server: for each one its query, how it treats the
// command text a client sends, and, for editable ones, the table and key an apply resolves
// against.

#include <QList>
#include <QString>
#include <QStringList>

namespace kv::server {

enum class ProviderKind {
    Fixed,       // runs its own query; the client's command text is ignored
    ClientQuery, // runs the query the client sends, read-only, one statement
    Temporal,    // any command text: a query runs read-only, a command is one statement
};

struct ProviderDef {
    QString name;
    ProviderKind kind = ProviderKind::Fixed;
    QString sql;             // Fixed: the query (":P_X" parameters)
    QString mainTable;       // table an apply writes; empty: the provider refuses changes
    QStringList keyFields;   // key the apply resolves updates and deletes against
    QStringList nullableKey; // key fields that may be null (compared null-safe)
    QString companyParam;    // parameter holding a company the user must be allowed to enter
    QString userParam;       // parameter that must name the logged-in user
};

class ProviderRegistry {
public:
    static const ProviderRegistry& instance();
    const ProviderDef* find(const QString& name) const; // case-insensitive; null when unknown
    const QList<ProviderDef>& all() const { return m_providers; }

private:
    ProviderRegistry();
    QList<ProviderDef> m_providers;
};

} // namespace kv::server
