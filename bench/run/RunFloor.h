/*
 * Holds one database connection and one curl handle for the life of a Floor, and pushes data rows
 * through both, one after another on the calling thread. A caller reads the endpoint's items once
 * with structure(), then hands that list to row() for each data row. row() commits the request
 * side, performs the POST, then commits the answer, its timings and the outcome. Every statement
 * goes through a cache keyed by its SQL text, so its preparation is paid once per Floor. Failures
 * surface as std::runtime_error and end the run.
 */
#pragma once
// The by-hand floor of a run: libcurl reusing its connection and sending the run's request bytes,
// and the SQLite C API writing, per row, the same rows the run stores, on the same database with
// the same pragmas. Shared by the run benchmarks.

#include "platform/text/Text.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <curl/curl.h>
#include <map>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace {

// Owns the raw database handle, the curl handle and the cached statements. A copy would release
// them twice, so keep one instance and pass it by reference. Being in an unnamed namespace, each
// source file that includes this header gets its own separate type.
struct Floor {
    sqlite3* s = nullptr;
    CURL* curl = nullptr;
    // SQL text to prepared statement. The map owns the statements: callers of q() borrow them and
    // must not finalize them.
    std::map<std::string, sqlite3_stmt*> st;
    bool sameHead = true; // false: no user agent, no encodings offered

    // Opens without the create flag, so the database and its tables must already exist; a missing
    // file throws here.
    explicit Floor(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &s, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("sqlite open");
        // WAL mode stays with the database file, while synchronous applies to this connection
        // only. NORMAL under WAL avoids a disk sync at each commit, which weighs heavily on a
        // figure made of two commits per row.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // Waits up to 30 seconds for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(s, 30000);
        curl = curl_easy_init();
    }
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones. Closing also rolls back a transaction that an exception in row() left
    // open.
    ~Floor() {
        for (auto& [k, v] : st)
            sqlite3_finalize(v);
        sqlite3_close(s);
        curl_easy_cleanup(curl);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(s, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(s));
    }
    // Returns a statement ready to bind. A cached one is reset first, which rewinds it but keeps
    // its old bindings, so callers must bind every parameter again. The same text gives the same
    // statement, so two uses of one SQL string cannot overlap.
    sqlite3_stmt* q(const std::string& sql) {
        auto it = st.find(sql);
        if (it != st.end()) {
            sqlite3_reset(it->second);
            return it->second;
        }
        sqlite3_stmt* p = nullptr;
        if (sqlite3_prepare_v2(s, sql.c_str(), -1, &p, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(s));
        st[sql] = p;
        return p;
    }
    // For statements that return no rows: a row counts as a failure here, just as an error does.
    // The statement is not reset until q() next hands it out.
    void done(sqlite3_stmt* p) {
        if (sqlite3_step(p) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(s));
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so temporaries such as the outcome
    // text can be passed. Parameter indexes start at 1.
    static void text(sqlite3_stmt* p, int i, const QByteArray& v) {
        sqlite3_bind_text(p, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    // Receives both body and headers, in as many pieces as libcurl delivers, hence the append.
    // Returning any other count would make libcurl abort the transfer.
    static size_t sink(char* d, size_t n, size_t m, void* u) {
        static_cast<QByteArray*>(u)->append(d, qsizetype(n * m));
        return n * m;
    }

    // The endpoint's structure, read once per run as the run reads it.
    QList<QPair<int, QByteArray>> structure(int endpoint) {
        sqlite3_stmt* structure =
            q("SELECT SEC_ITEM, NMB_ITEM, TYP_DATA FROM GN_DEAPI WHERE COD_EMPR = 1 AND COD_ENDP = ? "
              "ORDER BY SEC_ITEM");
        sqlite3_bind_int(structure, 1, endpoint);
        QList<QPair<int, QByteArray>> items;
        // Column text is valid only until the next step, so each name is copied into its
        // QByteArray. Stepping to the end also finishes the read before row() starts writing.
        while (sqlite3_step(structure) == SQLITE_ROW)
            items.append({sqlite3_column_int(structure, 0),
                          reinterpret_cast<const char*>(sqlite3_column_text(structure, 1))});
        return items;
    }

    // One data row: the same stored rows as a run's transaction, the same body, one reused connection.
    void row(const QByteArray& url, int endpoint, const QList<QPair<int, QByteArray>>& items,
             const QByteArray& runId, int number, const QByteArray& nombre, const QByteArray& salario) {
        // This identifier ties together all the rows stored for one data row, and the later
        // updates find their targets by it. runId, by contrast, is the same for the whole run.
        const QByteArray guid = kv::newGuidText().toLatin1();
        const QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toLatin1();
        // The first transaction commits before the POST, so no write lock is held while waiting
        // for the network, and a failed call still leaves its request and start time stored.
        exec("BEGIN");
        sqlite3_stmt* t =
            q("INSERT INTO GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) VALUES "
              "('DEMO', ?, 'A', 1, ?, ?)");
        text(t, 1, now);
        sqlite3_bind_int(t, 2, endpoint);
        text(t, 3, guid);
        done(t);
        // One request row per item, all through the same cached statement. With an empty list none
        // is written, yet the body below still carries both values.
        for (const auto& [sec, name] : items) {
            sqlite3_stmt* r = q(
                "INSERT INTO GN_DRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN, SEC_ITEM, "
                "NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM) VALUES ('DEMO', ?, 'A', 1, ?, ?, ?, ?, 'E', 'S', "
                "?)");
            text(r, 1, now);
            sqlite3_bind_int(r, 2, endpoint);
            text(r, 3, guid);
            sqlite3_bind_int(r, 4, sec);
            text(r, 5, name);
            // Any item not named "nombre" takes the salario value, so this fits only endpoints
            // with those two elements.
            text(r, 6, name == "nombre" ? nombre : salario);
            done(r);
        }
        sqlite3_stmt* link =
            q("INSERT INTO GN_CRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_TRAN, IDE_CORR, NUM_FILA) "
              "VALUES ('DEMO', ?, 'A', 1, ?, ?, ?)");
        text(link, 1, now);
        text(link, 2, guid);
        text(link, 3, runId);
        sqlite3_bind_int(link, 4, number);
        done(link);
        sqlite3_stmt* start =
            q("INSERT INTO GN_RSAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_TRAN, NUM_INTE, FEC_INIC) "
              "VALUES ('DEMO', ?, 'A', 1, ?, 1, ?)");
        text(start, 1, now);
        text(start, 2, guid);
        text(start, 3, now);
        done(start);
        exec("COMMIT");

        // libcurl does not copy POSTFIELDS, so this buffer must outlive curl_easy_perform. The
        // line breaks and tab count towards the bytes sent.
        const QByteArray body =
            "{\r\n\t\"nombre\":\"" + nombre + "\",\r\n\t\"salario\":\"" + salario + "\"\r\n}";
        curl_slist* h = curl_slist_append(nullptr, "Accept: application/json");
        h = curl_slist_append(h, "Content-Type: application/json");
        // A name with nothing after the colon removes that header, so libcurl never pauses for a
        // 100-continue reply.
        h = curl_slist_append(h, "Expect:");
        QByteArray answer, headers;
        // Clears the previous row's options, including pointers to its dead buffers, but keeps the
        // live connection, which is what allows its reuse. Every option must therefore be set
        // again below.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        // The same request head as the run's: its user agent, and every encoding libcurl can
        // decode offered.
        if (sameHead) {
            curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
            curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        }
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, sink);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
        const CURLcode rc = curl_easy_perform(curl);
        // The list has to last through the transfer; freeing it before the result is checked
        // covers the throwing path too.
        curl_slist_free_all(h);
        // The call's evidence, as the run reads it: times, sizes, the peer, the TLS session.
        long code = 0, port = 0, requestHead = 0, replyHead = 0;
        curl_off_t total = 0, connect = 0, tls = 0, first = 0, up = 0, down = 0;
        char* ip = nullptr;
        curl_tlssessioninfo* session = nullptr;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total);
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect);
        curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &tls);
        curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &first);
        curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestHead);
        curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &replyHead);
        curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
        curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &session); // none over http
        // Checked before the second transaction opens, so a failed row keeps its start record
        // without a response. Any status but 200 stops the run.
        if (rc != CURLE_OK || code != 200) throw std::runtime_error("floor POST failed");
        // The address belongs to the curl handle and changes with later transfers, hence the copy;
        // a null one becomes empty text.
        const QByteArray address = ip ? QByteArray(ip) : QByteArray();

        exec("BEGIN");
        // Completes the row inserted before the call, matched by guid.
        sqlite3_stmt* resp = q("UPDATE GN_RSAPI SET COD_HTTP = ?, ENC_RESP = ?, CUE_RESP = ? WHERE COD_EMPR "
                               "= 1 AND IDE_TRAN = ?");
        sqlite3_bind_int(resp, 1, int(code));
        text(resp, 2, headers);
        sqlite3_bind_blob(resp, 3, answer.constData(), int(answer.size()), SQLITE_TRANSIENT);
        text(resp, 4, guid);
        done(resp);
        sqlite3_stmt* ev =
            q("INSERT INTO GN_EVAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_TRAN, SEC_LLAM, TIP_LLAM, "
              "URL_LLAM, FEC_INIC, NUM_INTE, COD_HTTP, COD_RETO, TIE_TOTA, TIE_CONE, TIE_TLS, TIE_PRIM, "
              "BYT_ENVI, BYT_RECI, DIR_REMO, PUE_REMO) VALUES ('DEMO', ?, 'A', 1, ?, 1, 'P', ?, ?, 1, ?, 0, "
              "?, ?, ?, ?, ?, ?, ?, ?)");
        text(ev, 1, now);
        text(ev, 2, guid);
        text(ev, 3, url);
        text(ev, 4, now);
        sqlite3_bind_int(ev, 5, int(code));
        // libcurl gives these times in microseconds and they are stored in milliseconds: 1500
        // becomes 1.5.
        sqlite3_bind_double(ev, 6, double(total) / 1000.0);
        sqlite3_bind_double(ev, 7, double(connect) / 1000.0);
        sqlite3_bind_double(ev, 8, double(tls) / 1000.0);
        sqlite3_bind_double(ev, 9, double(first) / 1000.0);
        // Bytes sent and received are each stored as head plus body.
        sqlite3_bind_int64(ev, 10, sqlite3_int64(requestHead + up));
        sqlite3_bind_int64(ev, 11, sqlite3_int64(replyHead + down));
        text(ev, 12, address);
        sqlite3_bind_int(ev, 13, int(port));
        done(ev);
        sqlite3_stmt* out =
            q("UPDATE GN_DTAPI SET COD_RETO = 0, MEN_RETO = ? WHERE COD_EMPR = 1 AND IDE_TRAN = ?");
        // The status line takes 17 bytes, so with at most 982 of the body the message never
        // exceeds 999.
        text(out, 1, "HTTP/1.1 200 OK\r\n" + answer.left(982));
        text(out, 2, guid);
        done(out);
        exec("COMMIT");
    }
};

} // namespace
