#pragma once
// The consume cycle written by hand, as a careful engineer would without the data module: the
// floor the engine is measured against. It does the same durable work as the engine on the same
// SQLite file (same pragmas; the transaction row, the request rows, the record of the call
// started before it is sent, the whole response, the call's evidence read from libcurl and the
// outcome), builds the
// same JSON body from the same stored structure and posts it with libcurl using the engine's
// options, a new connection per call.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <curl/curl.h>
#include <sqlite3.h>

namespace kv::bench {

struct FloorRow {
    QByteArray concepto, valor;
};

class ConsumeFloor {
public:
    // `dbPath`: the engine's SQLite file; `url`: the endpoint's address; `user`: ACT_USUA.
    ConsumeFloor(const QString& dbPath, const QByteArray& url, const QByteArray& user, int company, int endpoint,
                 long connectTimeoutMs, long totalTimeoutMs);
    ~ConsumeFloor();
    ConsumeFloor(const ConsumeFloor&) = delete;
    ConsumeFloor& operator=(const ConsumeFloor&) = delete;

    struct Outcome {
        QByteArray ideTran;
        QByteArray body;   // the document sent
        int code = -1;     // 0 on a 2xx answer
        QByteArray error;  // set when something failed before the answer
        // Microseconds of each step: the structure read, the first write transaction, the
        // document, the POST, the second write transaction.
        double phaseUs[5] = {};
    };
    // One whole consume with `rows` array rows for the array element.
    Outcome consume(const QList<FloorRow>& rows);

private:
    struct Item {
        int secItem;
        QByteArray name, typItem, typData, value;
        bool valueNull;
        int secItct; // 0: top level
    };
    void check(int rc, const char* what) const;
    void step(sqlite3_stmt* st, const char* what) const;
    void run(const char* sql) const;
    sqlite3_stmt* prepare(const char* sql) const;
    QList<Item> readStructure();
    void insertRequestRow(const QByteArray& guid, const QByteArray& now, int sec, const QByteArray& name,
                          const char* typItem, const QByteArray& typData, const QByteArray* value, int secItct,
                          int idxExtn);

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_structure = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_insertTransaction = nullptr;
    sqlite3_stmt* m_insertRow = nullptr;
    sqlite3_stmt* m_outcome = nullptr;
    sqlite3_stmt* m_callStart = nullptr;
    sqlite3_stmt* m_response = nullptr;
    sqlite3_stmt* m_evidence = nullptr;
    CURL* m_curl = nullptr;
    QByteArray m_url, m_user;
    int m_company, m_endpoint;
    long m_connectTimeoutMs, m_totalTimeoutMs;
};

} // namespace kv::bench
