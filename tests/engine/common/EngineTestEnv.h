#pragma once
// A real application server (the local bridge over an SQLite file in a temporary folder), a
// logged-in session through the shell's session start, and the data module on its connection.
// Company 1, user TESTER (password "secreto", type C), groups 1-3 granted.

#include "engine/CatalogueFile.h"
#include "engine/TDtmVelorim.h"
#include "shell/SDCOMConnection.h"

#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace kv::test {

class EngineTestEnv {
public:
    // `server`: a postgresql:// URI (with a schema of its own); empty: an SQLite file in a
    // temporary folder. `network`, when given, is called once the database is seeded and answers
    // the address of a network server over it: the session then goes through that server.
    explicit EngineTestEnv(const HttpSettings& http = defaultHttp(), const QString& server = {},
                           const std::function<QString()>& network = {});
    ~EngineTestEnv();

    // Short timeouts and the test CA; no environment overrides.
    static HttpSettings defaultHttp();
    // KV_TEST_PG_URI with a new schema; empty when the variable is not set.
    static QString freshPgServer();

    void store(const Catalogue& catalogue);
    // A query through the ad-hoc provider, with P_COD_EMPR = 1 and extra parameters.
    DataPacket query(const QString& sql, const Params& extra = {});
    // Executes a statement through EjecutarSQL; fails the test when the server refuses it.
    void exec(const QString& sql, const QVariantList& values = {});
    // Runs a statement as the database's owner: rows a fixture needs that the logged-in user
    // could not write (another user's notes).
    void seed(const QString& sql, const QVariantList& values = {});

    // Positions group and endpoint and opens a transaction with its copied structure.
    void prepare(int group, int endpoint, bool elements = true);
    // Moves the request elements onto the element named `name` (its array rows get loaded).
    void goToElement(const QString& name);
    // Appends one array row to the current array element.
    void addRow(const QStringList& values);

    // GN_DTAPI row of a transaction: {COD_RETO, MEN_RETO}; empty when absent.
    QVariantList transactionRow(const QString& ideTran);
    int requestRowCount(const QString& ideTran);

    QTemporaryDir dir;
    QString dbPath; // SQLite file, or the PostgreSQL URI
    SDCOMConnection connection;
    std::unique_ptr<TDtmVelorim> dtm;
};

// Builders for catalogue rows.
CatalogueEndpoint endpoint(int code, const QString& url, const QString& resource, const QString& bodyFormat = "J");
CatalogueItem item(int number, const QString& name, const QString& type, const std::optional<QString>& value,
                   std::optional<int> parent = std::nullopt);
CatalogueItem fetched(int number, const QString& name, int fromEndpoint, const QString& path);
Catalogue oneGroup(const QList<CatalogueEndpoint>& endpoints, int group = 1);

} // namespace kv::test
