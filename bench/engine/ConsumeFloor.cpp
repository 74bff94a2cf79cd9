/*
 * Runs one API call from stored structure to stored outcome, using prepared SQLite statements and
 * one libcurl handle. The constructor opens the database and prepares everything; `consume` then
 * reads the endpoint's items, commits the request rows, builds the JSON document, posts it and
 * commits the answer with its measurements. The rows of one call are tied together by the company
 * and a new `ideTran`. Statements, connection and curl handle are shared by successive calls, so
 * an object must serve one `consume` at a time. SQLite errors throw, while a failed transfer is
 * recorded as an outcome.
 */
#include "ConsumeFloor.h"

#include "platform/text/Text.h"

#include <QDate>
#include <QDateTime>
#include <chrono>
#include <openssl/ssl.h>
#include <stdexcept>
#include <string>

namespace kv::bench {

namespace {

// Appends a JSON string literal of UTF-8 text: quotes, backslashes and control characters
// escaped, everything else as it is.
void appendJson(QByteArray& out, const QByteArray& text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != '"' && c != '\\') {
            out += ch;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        }
    }
    out += '"';
}

// "dd/mm/yyyy" to the document's date form.
QByteArray jsonDate(const QByteArray& text) {
    // "05/03/2024" becomes "2024-03-05T00:00:00". Empty text or an impossible date does not fail:
    // it is sent as the first day of 1899.
    const QDate d = QDate::fromString(QString::fromUtf8(text), QStringLiteral("dd/MM/yyyy"));
    if (!d.isValid()) return QByteArrayLiteral("1899-01-01T00:00:00");
    return d.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + "T00:00:00";
}

// libcurl may deliver the body in several pieces, so each is appended. Returning anything other
// than the size received would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* target) {
    static_cast<QByteArray*>(target)->append(data, qsizetype(size * n));
    return size * n;
}

// The status line and the header lines of the reply (each ending in CR LF), and the TLS
// version and cipher while the connection is open.
struct Head {
    // Must be set before the transfer starts, because `headerLine` asks this handle for the TLS
    // session.
    CURL* handle = nullptr;
    QByteArray status, lines, tlsVersion, tlsCipher;
    long long headerBytesOut = 0; // the request's header lines as they went out
};
// The request's header lines are counted as libcurl sends them: the request size it reports
// also holds the part of the body that went out with them.
int requestHeaderBytes(CURL*, curl_infotype type, char*, size_t size, void* target) {
    if (type == CURLINFO_HEADER_OUT) static_cast<Head*>(target)->headerBytesOut += (long long)size;
    return 0;
}
// libcurl calls this once per header line. A status line opens a new reply, so the lines kept so
// far are dropped: after an interim reply such as 100, only the headers of the last one remain.
size_t headerLine(char* data, size_t size, size_t n, void* target) {
    auto* head = static_cast<Head*>(target);
    const QByteArray h(data, qsizetype(size * n));
    if (h.startsWith("HTTP/")) {
        head->status = h.trimmed();
        head->lines.clear();
        curl_tlssessioninfo* info = nullptr;
        // The session pointer is valid only during the transfer, so it is read here and not after
        // it. The cast to `SSL` holds only for the OpenSSL backend, hence the check. With plain
        // HTTP both texts stay empty and are stored as null.
        if (head->tlsVersion.isEmpty() && curl_easy_getinfo(head->handle, CURLINFO_TLS_SSL_PTR, &info) == CURLE_OK &&
            info && info->backend == CURLSSLBACKEND_OPENSSL && info->internals) {
            const SSL* ssl = static_cast<const SSL*>(info->internals);
            head->tlsVersion = SSL_get_version(ssl);
            head->tlsCipher = SSL_get_cipher_name(ssl);
        }
    } else if (h != "\r\n") {
        head->lines += h;
    }
    return size * n;
}

// Copies the text, because SQLite's pointer is valid only until the next step of the statement. A
// null column gives an empty array.
QByteArray column(sqlite3_stmt* st, int i) {
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
}

} // namespace

// Prepares each statement once, so `consume` pays only for binding and stepping.
ConsumeFloor::ConsumeFloor(const QString& dbPath, const QByteArray& url, const QByteArray& user, int company,
                           int endpoint, long connectTimeoutMs, long totalTimeoutMs)
    : m_url(url), m_user(user), m_company(company), m_endpoint(endpoint), m_connectTimeoutMs(connectTimeoutMs),
      m_totalTimeoutMs(totalTimeoutMs) {
    // Opened without the create flag: a wrong path fails here instead of producing an empty
    // database.
    check(sqlite3_open_v2(dbPath.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr), "open");
    // The project's connection settings.
    run("PRAGMA journal_mode=WAL");
    // In WAL mode this setting syncs the log at checkpoints and not at every commit, which weighs
    // directly on the time of both write transactions.
    run("PRAGMA synchronous=NORMAL");
    // When another connection holds the lock, SQLite retries for up to 30 seconds before reporting
    // busy.
    check(sqlite3_busy_timeout(m_db, 30000), "busy timeout");
    // The order by `SEC_ITEM` matters beyond reading: it fixes the order of the document's members
    // and decides which array column comes first. `readStructure` reads these columns by position.
    m_structure = prepare("SELECT SEC_ITEM, NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT FROM GN_DEAPI "
                          "WHERE COD_EMPR = ? AND COD_ENDP = ? ORDER BY SEC_ITEM");
    m_begin = prepare("BEGIN");
    m_commit = prepare("COMMIT");
    m_insertTransaction = prepare("INSERT INTO GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) "
                                  "VALUES (?, ?, 'A', ?, ?, ?)");
    m_insertRow = prepare("INSERT INTO GN_DRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN, SEC_ITEM, "
                          "NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT, IDX_EXTN) "
                          "VALUES (?, ?, 'A', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    m_outcome = prepare("UPDATE GN_DTAPI SET COD_RETO = ?, MEN_RETO = ? WHERE COD_EMPR = ? AND IDE_TRAN = ?");
    m_callStart = prepare("INSERT INTO GN_RSAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_TRAN, NUM_INTE, FEC_INIC) "
                          "VALUES (?, ?, 'A', ?, ?, 1, ?)");
    m_response = prepare("UPDATE GN_RSAPI SET COD_HTTP = ?, ENC_RESP = ?, CUE_RESP = ? WHERE COD_EMPR = ? AND IDE_TRAN = ?");
    m_evidence = prepare("INSERT INTO GN_EVAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, IDE_TRAN, SEC_LLAM, TIP_LLAM, "
                         "URL_LLAM, FEC_INIC, NUM_INTE, COD_HTTP, COD_RETO, TIE_TOTA, TIE_CONE, TIE_TLS, TIE_PRIM, "
                         "BYT_ENVI, BYT_RECI, DIR_REMO, PUE_REMO, VER_TLS, CIF_TLS, TXT_ERRO) "
                         "VALUES (?, ?, 'A', ?, ?, 1, 'P', ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    m_curl = curl_easy_init();
    if (!m_curl) throw std::runtime_error("curl_easy_init");
}

// The statements go first, since `sqlite3_close` refuses to close a connection that still has
// unfinalized ones. Finalizing a null statement does nothing.
ConsumeFloor::~ConsumeFloor() {
    for (sqlite3_stmt* st :
         {m_structure, m_begin, m_commit, m_insertTransaction, m_insertRow, m_outcome, m_callStart, m_response, m_evidence})
        sqlite3_finalize(st);
    sqlite3_close(m_db);
    curl_easy_cleanup(m_curl);
}

// Done and row are normal results of a step, so they pass along with OK. The message comes from
// the connection's latest error, so call this right after the operation it judges.
void ConsumeFloor::check(int rc, const char* what) const {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(m_db));
}

// For statements that return no rows. The reset comes before the check so that the statement can
// be used again even when the step failed; the code judged is that of the step itself. A reset
// keeps the bound values.
void ConsumeFloor::step(sqlite3_stmt* st, const char* what) const {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    check(rc, what);
}

void ConsumeFloor::run(const char* sql) const {
    check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), sql);
}

sqlite3_stmt* ConsumeFloor::prepare(const char* sql) const {
    sqlite3_stmt* st = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and reused for a long time.
    check(sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr), sql);
    return st;
}

QList<ConsumeFloor::Item> ConsumeFloor::readStructure() {
    QList<Item> items;
    sqlite3_bind_int(m_structure, 1, m_company);
    sqlite3_bind_int(m_structure, 2, m_endpoint);
    int rc;
    while ((rc = sqlite3_step(m_structure)) == SQLITE_ROW) {
        // A null `SEC_ITCT` reads as 0, which is how the rest of the code recognises a top-level
        // item.
        items.append(Item{sqlite3_column_int(m_structure, 0), column(m_structure, 1), column(m_structure, 2),
                          column(m_structure, 3), column(m_structure, 4),
                          sqlite3_column_type(m_structure, 4) == SQLITE_NULL, sqlite3_column_int(m_structure, 5)});
    }
    // Ends the read before the error check, so a failure halfway does not leave the statement
    // open.
    sqlite3_reset(m_structure);
    check(rc, "structure");
    return items;
}

// Binds all twelve parameters on every call, nulls included, because values from the previous row
// survive the reset. `SQLITE_STATIC` means SQLite keeps only the pointers; the caller's buffers
// must live until the step at the end of this method.
void ConsumeFloor::insertRequestRow(const QByteArray& guid, const QByteArray& now, int sec, const QByteArray& name,
                                    const char* typItem, const QByteArray& typData, const QByteArray* value,
                                    int secItct, int idxExtn) {
    sqlite3_stmt* st = m_insertRow;
    sqlite3_bind_text(st, 1, m_user.constData(), int(m_user.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, now.constData(), int(now.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 3, m_company);
    sqlite3_bind_int(st, 4, m_endpoint);
    sqlite3_bind_text(st, 5, guid.constData(), int(guid.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 6, sec);
    sqlite3_bind_text(st, 7, name.constData(), int(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 8, typItem, 1, SQLITE_STATIC);
    sqlite3_bind_text(st, 9, typData.constData(), int(typData.size()), SQLITE_STATIC);
    // An empty value is stored as null, as the clients read it.
    if (value && !value->isEmpty())
        sqlite3_bind_text(st, 10, value->constData(), int(value->size()), SQLITE_STATIC);
    else
        sqlite3_bind_null(st, 10);
    // Only array cells carry the number of their array and their row, counted from 1. With
    // `secItct` 0 both columns are null and `idxExtn` is ignored.
    if (secItct) {
        sqlite3_bind_int(st, 11, secItct);
        sqlite3_bind_int(st, 12, idxExtn);
    } else {
        sqlite3_bind_null(st, 11);
        sqlite3_bind_null(st, 12);
    }
    step(st, "request row");
}

// Needs exactly five laps, in the order of `phaseUs`. Committing before the POST means that the
// request and the start of the call remain stored even if the process ends while waiting; it also
// keeps the database free of a write lock during the network time.
ConsumeFloor::Outcome ConsumeFloor::consume(const QList<FloorRow>& rows) {
    Outcome out;
    using Clock = std::chrono::steady_clock;
    auto mark = Clock::now();
    int phase = 0;
    // Each call closes one phase and starts the next. `phaseUs` has five places, so a sixth call
    // would write past its end.
    const auto lap = [&] {
        const auto now = Clock::now();
        out.phaseUs[phase++] = std::chrono::duration<double, std::micro>(now - mark).count();
        mark = now;
    };
    out.ideTran = kv::newGuidText().toLatin1();
    // Taken once and reused for every row of this call, including those written after the answer,
    // so the stored start time is the moment before the structure was read.
    const QByteArray now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
    const QList<Item> items = readStructure();
    lap();

    // Before anything is sent, in one write transaction: the transaction row, its request rows
    // (headers, top-level elements, then the array cells numbered after the elements) and the
    // record that the call starts.
    step(m_begin, "begin");
    sqlite3_bind_text(m_insertTransaction, 1, m_user.constData(), int(m_user.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_insertTransaction, 2, now.constData(), int(now.size()), SQLITE_STATIC);
    sqlite3_bind_int(m_insertTransaction, 3, m_company);
    sqlite3_bind_int(m_insertTransaction, 4, m_endpoint);
    sqlite3_bind_text(m_insertTransaction, 5, out.ideTran.constData(), int(out.ideTran.size()), SQLITE_STATIC);
    step(m_insertTransaction, "transaction row");
    QList<QPair<QByteArray, QByteArray>> headers;
    for (const Item& it : items)
        if (it.typItem == "H") {
            insertRequestRow(out.ideTran, now, it.secItem, it.name, "H", it.typData, &it.value, 0, 0);
            // Headers are stored as rows now and kept for the request, which is built after the
            // commit.
            headers.append({it.name, it.value});
        }
    int elements = 0, arraySec = 0;
    QByteArray lastTypData;
    QList<QByteArray> columns;
    for (const Item& it : items) {
        if (it.typItem != "E") continue;
        // Set before array columns are skipped, so it ends up as the type of the last element in
        // `SEC_ITEM` order, column or not. All array cells are stored with that type.
        lastTypData = it.typData;
        // An item that belongs to an array gives only its column name here; its rows are written
        // per entry of `rows` below.
        if (it.secItct) {
            columns.append(it.name);
            continue;
        }
        insertRequestRow(out.ideTran, now, it.secItem, it.name, "E", it.typData, &it.value, 0, 0);
        ++elements;
        if (it.typData == "A") arraySec = it.secItem;
    }
    // Cells are numbered on from the count of top-level elements. With 3 elements and 2 rows, the
    // first row takes 4 and 5 and the second 6 and 7.
    int sec = elements;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        // The first column, by `SEC_ITEM`, receives `concepto` and the second `valor`. `value()`
        // returns an empty name if the structure has fewer columns, where indexing would be out of
        // range.
        insertRequestRow(out.ideTran, now, ++sec, columns.value(0), "E", lastTypData, &rows[r].concepto, arraySec,
                         int(r + 1));
        insertRequestRow(out.ideTran, now, ++sec, columns.value(1), "E", lastTypData, &rows[r].valor, arraySec,
                         int(r + 1));
    }
    sqlite3_bind_text(m_callStart, 1, m_user.constData(), int(m_user.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_callStart, 2, now.constData(), int(now.size()), SQLITE_STATIC);
    sqlite3_bind_int(m_callStart, 3, m_company);
    sqlite3_bind_text(m_callStart, 4, out.ideTran.constData(), int(out.ideTran.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_callStart, 5, now.constData(), int(now.size()), SQLITE_STATIC);
    step(m_callStart, "call start");
    step(m_commit, "commit");
    lap();

    // The document: one member per top-level element, the array as its rows of objects.
    QByteArray& body = out.body;
    // Room for the fixed part plus 96 bytes per row, to avoid repeated growth: 100 rows reserve
    // 13696 bytes. It is only a hint, and longer documents still grow.
    body.reserve(4096 + rows.size() * 96);
    body += "{\r\n";
    // The loop skips items, so a position in the list cannot tell whether a comma is due.
    bool firstMember = true;
    for (const Item& it : items) {
        // Headers and array columns are not members of their own. An element of type "X" has its
        // request row stored above but is left out of the document.
        if (it.typItem != "E" || it.secItct || it.typData == "X") continue;
        if (!firstMember) body += ",\r\n";
        firstMember = false;
        body += '\t';
        appendJson(body, it.name);
        body += ':';
        if (it.typData == "A") {
            body += "[\r\n";
            for (qsizetype r = 0; r < rows.size(); ++r) {
                if (r > 0) body += ",\r\n";
                body += "\t\t{\r\n\t\t\t";
                appendJson(body, columns.value(0));
                body += ':';
                appendJson(body, rows[r].concepto);
                body += ",\r\n\t\t\t";
                appendJson(body, columns.value(1));
                body += ':';
                appendJson(body, rows[r].valor);
                body += "\r\n\t\t}";
            }
            body += "\r\n\t]\r\n";
        } else {
            // Every plain value goes out as a JSON string, numbers too, and an empty one as "".
            appendJson(body, it.typData == "D" ? jsonDate(it.value) : it.value);
        }
    }
    body += "\r\n}";

    lap();

    // The POST with the engine's options.
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Accept: application/json");
    list = curl_slist_append(list, "Content-Type: application/json");
    // A name with nothing after the colon removes the header libcurl would add by itself, so a
    // large body is sent without waiting for a 100 reply.
    list = curl_slist_append(list, "Expect:");
    for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).constData());
    QByteArray answer;
    Head head;
    head.handle = m_curl;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* c = m_curl;
    // Clears the options of the previous call, so everything the request needs has to be set again
    // below.
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, m_url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body, so it must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
    // An empty proxy also overrides the proxy variables of the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Empty text offers every encoding this libcurl supports and has the answer decoded before
    // `collect` receives it.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Closes the connection after the transfer, so each call pays for connecting and for TLS
    // again.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, m_connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, m_totalTimeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, headerLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &head);
    // libcurl calls the debug function only when verbose is on; without this the header bytes sent
    // would count as 0.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, requestHeaderBytes);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &head);
    const CURLcode rc = curl_easy_perform(c);
    // The handle uses the list during the transfer, so it can be freed only now.
    curl_slist_free_all(list);
    long code = 0;
    // Stays 0 when no status line arrived. It can be positive even though the transfer failed, for
    // instance on a timeout in the middle of the body.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    QByteArray text;
    if (rc != CURLE_OK) {
        out.error = errorBuffer;
        text = out.error;
    } else {
        // A 404 is a completed transfer: `code` becomes -1 but `error` stays empty, and the stored
        // text is the status line and the body. After a failed transfer, `code` keeps its initial
        // -1.
        out.code = code >= 200 && code < 300 ? 0 : -1;
        text = head.status + "\r\n" + answer;
    }

    lap();

    // After the answer, in one write transaction: the whole response, the evidence and the outcome (a success
    // text cut to 999 characters, the column keeps 1,000).
    step(m_begin, "begin");
    if (code > 0)
        sqlite3_bind_int(m_response, 1, int(code));
    else
        sqlite3_bind_null(m_response, 1);
    sqlite3_bind_text(m_response, 2, head.lines.constData(), int(head.lines.size()), SQLITE_STATIC);
    // Bound as a blob so that the answer is stored byte for byte, whatever its encoding.
    sqlite3_bind_blob(m_response, 3, answer.constData(), int(answer.size()), SQLITE_STATIC);
    sqlite3_bind_int(m_response, 4, m_company);
    sqlite3_bind_text(m_response, 5, out.ideTran.constData(), int(out.ideTran.size()), SQLITE_STATIC);
    step(m_response, "response");
    // The evidence of the call, as libcurl measured it.
    const auto msOf = [c](CURLINFO what) {
        curl_off_t us = 0;
        return curl_easy_getinfo(c, what, &us) == CURLE_OK ? double(us) / 1000.0 : 0.0;
    };
    long replyHead = 0, port = 0;
    curl_off_t up = 0, down = 0;
    char* ip = nullptr;
    // These figures belong to the transfer just made and must be read before the next `consume`
    // performs another.
    curl_easy_getinfo(c, CURLINFO_HEADER_SIZE, &replyHead);
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip);
    curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &port);
    sqlite3_stmt* ev = m_evidence;
    auto textOrNull = [ev](int i, const QByteArray& v) {
        if (v.isEmpty()) sqlite3_bind_null(ev, i);
        else sqlite3_bind_text(ev, i, v.constData(), int(v.size()), SQLITE_STATIC);
    };
    sqlite3_bind_text(ev, 1, m_user.constData(), int(m_user.size()), SQLITE_STATIC);
    sqlite3_bind_text(ev, 2, now.constData(), int(now.size()), SQLITE_STATIC);
    sqlite3_bind_int(ev, 3, m_company);
    sqlite3_bind_text(ev, 4, out.ideTran.constData(), int(out.ideTran.size()), SQLITE_STATIC);
    sqlite3_bind_text(ev, 5, m_url.constData(), int(m_url.size()), SQLITE_STATIC);
    sqlite3_bind_text(ev, 6, now.constData(), int(now.size()), SQLITE_STATIC);
    if (code > 0) sqlite3_bind_int(ev, 7, int(code));
    else sqlite3_bind_null(ev, 7);
    sqlite3_bind_int(ev, 8, out.code);
    // The times are all counted from the start of the transfer, so they include one another:
    // connecting in 5 ms and finishing TLS at 20 ms means that TLS itself took 15. Over plain HTTP
    // the TLS figure is 0.
    sqlite3_bind_double(ev, 9, msOf(CURLINFO_TOTAL_TIME_T));
    sqlite3_bind_double(ev, 10, msOf(CURLINFO_CONNECT_TIME_T));
    sqlite3_bind_double(ev, 11, msOf(CURLINFO_APPCONNECT_TIME_T));
    sqlite3_bind_double(ev, 12, msOf(CURLINFO_STARTTRANSFER_TIME_T));
    // Bytes in each direction are headers plus body. The sent headers come from the debug
    // callback's count, the received ones from libcurl.
    sqlite3_bind_int64(ev, 13, sqlite3_int64(head.headerBytesOut) + sqlite3_int64(up));
    sqlite3_bind_int64(ev, 14, sqlite3_int64(replyHead) + sqlite3_int64(down));
    textOrNull(15, ip ? QByteArray(ip) : QByteArray());
    if (port > 0) sqlite3_bind_int(ev, 16, int(port));
    else sqlite3_bind_null(ev, 16);
    textOrNull(17, head.tlsVersion);
    textOrNull(18, head.tlsCipher);
    textOrNull(19, rc == CURLE_OK ? QByteArray() : out.error.left(1000));
    step(ev, "evidence");
    // Cut as a `QString` and then encoded again, so that the limit counts characters and not
    // bytes; cutting the raw bytes could split a multi-byte character.
    const QByteArray kept = QString::fromUtf8(text).left(out.code == 0 ? 999 : 1000).toUtf8();
    sqlite3_bind_int(m_outcome, 1, out.code);
    sqlite3_bind_text(m_outcome, 2, kept.constData(), int(kept.size()), SQLITE_STATIC);
    sqlite3_bind_int(m_outcome, 3, m_company);
    sqlite3_bind_text(m_outcome, 4, out.ideTran.constData(), int(out.ideTran.size()), SQLITE_STATIC);
    step(m_outcome, "outcome");
    // The response, the evidence and the outcome become visible together.
    step(m_commit, "commit");
    lap();
    return out;
}

} // namespace kv::bench
