// `kvelorim run` in one run of interleaved rounds against one loopback echo server (TCP_NODELAY,
// answers uncompressed):
//  - the by-hand floor: libcurl reusing its connection and sending the run's request bytes (head
//    and body), and the SQLite C API writing, per row, the same rows the run stores (transaction,
//    request rows, run link, call start, evidence with libcurl's timing, size and peer facts,
//    response with its headers, outcome) on the same database with the same pragmas; the
//    endpoint's structure read once per run, as the run does;
//  - `kvelorim run --parallel 1` and `--parallel 8` (every call a stored transaction);
//  - the command-line runners of two API clients people use, when their paths are given
//    (installed by bench/run/run-bench into a scratch folder), sending the same POSTs;
//  - with a server that waits 2 ms per request, --parallel 8 against --parallel 1.
// Figures: medians of the rounds, and ratios of medians measured in this run.
//
//   run_bench SCRATCH_DIR [--bru PATH] [--newman PATH] [--rounds N] [--rows N] [--serve SECONDS]
// (--serve: the database and the loopback server only, kept for that long, to profile by hand;
// RUN_BENCH_VERBOSE=1 prints each run's call-time line.)

#include "tests/support/http/TestHttpServer.h"

#include "platform/text/Text.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <map>
#include <sqlite3.h>
#include <stdexcept>
#include <thread>

namespace {

// Set once in main, as an absolute path, before anything reads it. db is derived from it, and both
// are shared by the child processes and the floor.
QString scratch;
QString db;
// Rows per run. floorRun and the CSV file both count to it, so --rows has to be parsed before the
// CSV is written.
int rows = 1000;

// Starts from the system environment, so the children keep PATH and the like, and adds the two
// settings the measured program is started with.
QProcessEnvironment environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KVELORIM_PASSWORD", "pw-1");
    env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
    return env;
}

// Runs a program to its end; the wall seconds, or throws with its output.
double timed(const QString& program, const QStringList& args, const QString& workDir = {},
             QString* out = nullptr) {
    QProcess p;
    p.setProcessEnvironment(environment());
    if (!workDir.isEmpty()) p.setWorkingDirectory(workDir);
    // Merged so that a failure message, or the summary line that runTime looks for, is captured
    // whichever stream it was written to.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    // Waits at most ten minutes. A program that cannot be started also ends up here, because the
    // wait returns false. The message carries just the last 2,000 bytes of output.
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("%1 %2 falló (%3): %4")
                                     .arg(program, args.join(' '))
                                     .arg(p.exitCode())
                                     .arg(QString::fromUtf8(p.readAll().right(2000)))
                                     .toStdString());
    // Read before the output is converted, so the figure covers process start to process end and
    // no text handling.
    const double s = double(t.nsecsElapsed()) / 1e9;
    if (out) *out = QString::fromUtf8(p.readAll());
    return s;
}

// For the set-up steps: the time is dropped, and a non-zero exit code still throws from timed and
// ends the bench.
void kvelorim(const QStringList& args) {
    timed(QStringLiteral(KVELORIM_EXE), QStringList{"--server", db} + args);
}

// ---- the floor

struct Floor {
    // One connection to the database and one libcurl handle, both kept for a whole run. row() uses
    // them for each data row, which is where the reuse of connection and statements comes from.
    sqlite3* s = nullptr;
    CURL* curl = nullptr;
    // Prepared statements keyed by their SQL text, owned here and finalized in the destructor.
    // Each distinct text is compiled once per Floor.
    std::map<std::string, sqlite3_stmt*> st;
    bool sameHead = true; // false: no user agent, no encodings offered

    explicit Floor(const QString& path) {
        // Opened without the create flag, so the database and its tables must already exist.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &s, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("sqlite open");
        // Write-ahead logging with NORMAL sync avoids a disk sync at each commit. The floor
        // commits twice per row, so these two settings weigh heavily on its time.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // Waits up to 30 s for a lock held by another connection instead of failing at once.
        sqlite3_busy_timeout(s, 30000);
        curl = curl_easy_init();
    }
    ~Floor() {
        // Statements go first, because sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        for (auto& [k, v] : st)
            sqlite3_finalize(v);
        sqlite3_close(s);
        curl_easy_cleanup(curl);
    }
    void exec(const char* sql) {
        if (sqlite3_exec(s, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(s));
    }
    // Returns the cached statement, reset and ready to bind, or prepares it on first use. A reset
    // keeps the old bindings, so callers must bind each parameter again or the previous row's
    // value is stored.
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
    // For statements that return no rows. The statement is left finished and gets its reset when
    // q() next hands it out.
    void done(sqlite3_stmt* p) {
        if (sqlite3_step(p) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(s));
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries can be passed, as the outcome
    // text does. Positions count from 1, and an empty array is stored as empty text, not NULL.
    static void text(sqlite3_stmt* p, int i, const QByteArray& v) {
        sqlite3_bind_text(p, i, v.constData(), int(v.size()), SQLITE_TRANSIENT);
    }
    // Serves both the body and the header callback; u is the QByteArray to append to. libcurl may
    // call it several times per reply, so it appends and never overwrites.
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
        // The column text is valid only until the next step, so it is copied into the list inside
        // the loop.
        while (sqlite3_step(structure) == SQLITE_ROW)
            items.append({sqlite3_column_int(structure, 0),
                          reinterpret_cast<const char*>(sqlite3_column_text(structure, 1))});
        return items;
    }

    // One data row: the same stored rows as a run's transaction, the same body, one reused connection.
    void row(const QByteArray& url, int endpoint, const QList<QPair<int, QByteArray>>& items,
             const QByteArray& runId, int number, const QByteArray& nombre, const QByteArray& salario) {
        // Ties the rows of this call together: the request, its elements, the run link, the call
        // start, the evidence and the outcome all carry it.
        const QByteArray guid = kv::newGuidText().toLatin1();
        // Taken once, so all rows written for this call share the same time.
        const QByteArray now = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz").toLatin1();
        // First of two transactions: all that is known before the call. It is committed before the
        // POST, so no write lock is held during the network wait.
        exec("BEGIN");
        sqlite3_stmt* t =
            q("INSERT INTO GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) VALUES "
              "('DEMO', ?, 'A', 1, ?, ?)");
        text(t, 1, now);
        sqlite3_bind_int(t, 2, endpoint);
        text(t, 3, guid);
        done(t);
        // One request row per element of the structure, so the two-element endpoints here store
        // two rows.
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
            // Any element not called "nombre" receives the salary, which fits just the two-element
            // structure that main imports.
            text(r, 6, name == "nombre" ? nombre : salario);
            done(r);
        }
        // Links the call to its run: runId is shared by all the rows of one floorRun, and number
        // is the data row counted from 1.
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

        // The values are inserted without JSON escaping. That holds because the generated names
        // and amounts contain no quotes, backslashes or control characters.
        const QByteArray body =
            "{\r\n\t\"nombre\":\"" + nombre + "\",\r\n\t\"salario\":\"" + salario + "\"\r\n}";
        curl_slist* h = curl_slist_append(nullptr, "Accept: application/json");
        h = curl_slist_append(h, "Content-Type: application/json");
        h = curl_slist_append(h, "Expect:");
        QByteArray answer, headers;
        // Clears the options of the previous row but keeps the handle's open connections, so from
        // the second row on the POST can reuse the first one's TCP connection.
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
        // Not copied by libcurl; body is a local that lives past the perform below.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, sink);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        // The same sink collects the header lines, status line included, into a separate buffer
        // that is later stored as ENC_RESP.
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, sink);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
        const CURLcode rc = curl_easy_perform(curl);
        // Safe to release here because the transfer is over and the next row resets the handle
        // before using it again.
        curl_slist_free_all(h);
        // The call's evidence, as the run reads it: times, sizes, the peer, the TLS session.
        long code = 0, port = 0, requestHead = 0, replyHead = 0;
        // The _T time values are whole microseconds and the sizes are bytes. Zeros stand for
        // anything libcurl does not fill in, such as the TLS time over plain http.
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
        // The string belongs to the handle and is valid until its next use, hence the copy into
        // address below.
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
        curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &port);
        curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &session); // none over http
        // Any failure or status other than 200 ends the whole bench, since a floor with failed
        // calls would look too fast. The first transaction of this row stays committed.
        if (rc != CURLE_OK || code != 200) throw std::runtime_error("floor POST failed");
        const QByteArray address = ip ? QByteArray(ip) : QByteArray();

        // Second transaction: reply, evidence and outcome are stored together, so a reader sees
        // either none or all of them.
        exec("BEGIN");
        // Completes the row inserted as the call start, found again by the guid.
        sqlite3_stmt* resp = q("UPDATE GN_RSAPI SET COD_HTTP = ?, ENC_RESP = ?, CUE_RESP = ? WHERE COD_EMPR "
                               "= 1 AND IDE_TRAN = ?");
        sqlite3_bind_int(resp, 1, int(code));
        text(resp, 2, headers);
        // Bound as a blob, so the reply bytes are stored as received, without being treated as
        // text.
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
        // Microseconds to milliseconds with the fraction kept: 1,500 becomes 1.5.
        sqlite3_bind_double(ev, 6, double(total) / 1000.0);
        sqlite3_bind_double(ev, 7, double(connect) / 1000.0);
        sqlite3_bind_double(ev, 8, double(tls) / 1000.0);
        sqlite3_bind_double(ev, 9, double(first) / 1000.0);
        // Head plus body in each direction, so the stored sizes cover the whole HTTP message and
        // not just its payload.
        sqlite3_bind_int64(ev, 10, sqlite3_int64(requestHead + up));
        sqlite3_bind_int64(ev, 11, sqlite3_int64(replyHead + down));
        text(ev, 12, address);
        sqlite3_bind_int(ev, 13, int(port));
        done(ev);
        sqlite3_stmt* out =
            q("UPDATE GN_DTAPI SET COD_RETO = 0, MEN_RETO = ? WHERE COD_EMPR = 1 AND IDE_TRAN = ?");
        // The status line and its line break take 17 bytes, so with at most 982 bytes of the reply
        // the text stays within 999.
        text(out, 1, "HTTP/1.1 200 OK\r\n" + answer.left(982));
        text(out, 2, guid);
        done(out);
        exec("COMMIT");
    }
};

// Times one whole floor run. The database is opened before the clock starts; preparing the
// statements, connecting on the first row and reading the structure all fall inside it.
double floorRun(const QByteArray& url, int endpoint, bool sameHead = true) {
    Floor f(db);
    f.sameHead = sameHead;
    const QByteArray runId = kv::newGuidText().toLatin1();
    QElapsedTimer t;
    t.start();
    const QList<QPair<int, QByteArray>> items = f.structure(endpoint);
    // Same values as the CSV in main: row 1 is "Persona 1" with 1001.50. Change both together, or
    // the floor and the runners send different bodies.
    for (int i = 1; i <= rows; ++i)
        f.row(url, endpoint, items, runId, i, "Persona " + QByteArray::number(i),
              QByteArray::number(1000 + i) + ".50");
    return double(t.nsecsElapsed()) / 1e9;
}

// The in-run time the run prints ("total X s"), beside the process's wall time.
double runTime(const QString& endpoint, int parallel, double* inRun) {
    QString out;
    // Returns the wall time of the whole process, start-up included, and passes the printed time
    // back through inRun.
    const double wall = timed(QStringLiteral(KVELORIM_EXE),
                              {"--server", db, "--user", "DEMO", "run", endpoint, "--data",
                               scratch + "/data.csv", "--parallel", QString::number(parallel)},
                              {}, &out);
    // A last line holding "total 1.23 s" yields 1.23. If nothing matches, the captured text is
    // empty and inRun becomes 0.
    static const QRegularExpression total(QStringLiteral("total ([0-9.]+) s"));
    *inRun = total.match(out).captured(1).toDouble();
    // Prints the last line of the output to stderr, which keeps the report on stdout clean.
    if (qEnvironmentVariableIsSet("RUN_BENCH_VERBOSE"))
        std::fprintf(stderr, "%s\n", qPrintable(out.trimmed().section('\n', -1)));
    return wall;
}

// Takes a copy because sorting reorders it. With an even count it returns the upper of the two
// middle values: of 1, 2, 3 and 4 it gives 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Replaces any existing file. The data reaches the disk when f is closed at the end of the
// function, so a child process can read it right after the call.
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error(("cannot write " + path).toStdString());
    f.write(text);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "uso: run_bench CARPETA [--bru RUTA] [--newman RUTA] [--rounds N] [--rows N]\n");
        return 2;
    }
    // Made absolute because one of the runners is started in another working directory, where a
    // relative path would point elsewhere.
    scratch = QDir(args.takeFirst()).absolutePath();
    QString bru, newman;
    int rounds = 3;
    int serveSeconds = 0; // --serve N: set up, then only serve for N seconds (to profile by hand)
    // Options are read in pairs. An unknown name is dropped with its value, a single leftover
    // argument is ignored, and a number that does not parse becomes 0.
    while (args.size() >= 2) {
        const QString k = args.takeFirst(), v = args.takeFirst();
        if (k == "--bru")
            bru = v;
        else if (k == "--newman")
            newman = v;
        else if (k == "--rounds")
            rounds = v.toInt();
        else if (k == "--rows")
            rows = v.toInt();
        else if (k == "--serve")
            serveSeconds = v.toInt();
    }
    QDir().mkpath(scratch);
    db = scratch + "/bench.db";
    // Starts each bench from a new database, so rows from earlier benches do not weigh on the
    // inserts. Within one bench, the rows of all rounds pile up in it.
    QFile::remove(db);
    // The helpers report failure by throwing, so any failed step ends in the handler below with
    // exit code 1 and no figures.
    try {
        kv::test::TestHttpServer server; // sets TCP_NODELAY
        // The body back as JSON with its charset, as many APIs answer: the loopback server then
        // sends it uncompressed to every runner, so the figures time the clients and not the test
        // server's compressor (which costs more than the whole call for a body this small).
        server.onPost("/eco", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, "application/json; charset=utf-8");
        });
        // The sleep makes waiting dominate: 1,000 rows need at least 2 s one at a time, but about
        // 0.25 s with eight in flight. This shows what --parallel gains apart from processor cost.
        server.onPost("/lento", [](const httplib::Request& req, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            res.set_content(req.body, "application/json; charset=utf-8");
        });
        // Has to come first: the import below and the floor both work on this database, and the
        // floor cannot create it.
        kvelorim({"demo", "--api-url", server.baseUrl()});
        // Two endpoints with the same elements that differ in the path they call, 150 for /eco and
        // 151 for /lento. A single arg() fills both "%1" marks.
        writeFile(
            scratch + "/catalogue.json",
            QStringLiteral(
                R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"Banco","endpoints":[
                  {"code":150,"name":"Eco","url":"%1","resource":"eco","elements":[{"item":1,"name":"nombre"},{"item":2,"name":"salario"}]},
                  {"code":151,"name":"Lento","url":"%1","resource":"lento","elements":[{"item":1,"name":"nombre"},{"item":2,"name":"salario"}]}]}]})")
                .arg(server.baseUrl())
                .toUtf8());
        kvelorim({"--user", "DEMO", "catalogue", "import", scratch + "/catalogue.json"});
        // The column names equal the element names in the catalogue and the placeholders in the
        // other runners' requests, so the three must change together.
        QByteArray csv = "nombre,salario\n";
        for (int i = 1; i <= rows; ++i)
            csv += "Persona " + QByteArray::number(i) + "," + QByteArray::number(1000 + i) + ".50\n";
        writeFile(scratch + "/data.csv", csv);
        // The same POSTs for the other runners: a collection of one request with the row's values.
        const QByteArray url = server.url("/eco").toUtf8();
        QDir().mkpath(scratch + "/bru");
        writeFile(scratch + "/bru/bruno.json", R"({"version":"1","name":"banco","type":"collection"})");
        // The url is fixed when the file is written, because the server's address is known only
        // now. The double-brace names are filled by the runner from each CSV row.
        writeFile(scratch + "/bru/eco.bru",
                  "meta {\n  name: eco\n  type: http\n  seq: 1\n}\n\npost {\n  url: " + url +
                      "\n  body: json\n  auth: none\n}\n\nbody:json {\n  {\"nombre\":\"{{nombre}}\","
                      "\"salario\":\"{{salario}}\"}\n}\n");
        writeFile(
            scratch + "/newman.json",
            R"({"info":{"name":"banco","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
                  "item":[{"name":"eco","request":{"method":"POST","header":[{"key":"Content-Type","value":"application/json"}],
                  "body":{"mode":"raw","raw":"{\"nombre\":\"{{nombre}}\",\"salario\":\"{{salario}}\"}"},"url":")" +
                url + R"("}}]})");

        // Placed after the whole set-up, so the printed database, data file and server are ready
        // for use while this thread sleeps.
        if (serveSeconds > 0) {
            std::printf("sirviendo %s por %d s; base %s, datos %s/data.csv\n", qPrintable(server.baseUrl()),
                        serveSeconds, qPrintable(db), qPrintable(scratch));
            // Output to a pipe is buffered, so without the flush the address would appear only
            // after the wait is over.
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::seconds(serveSeconds));
            return 0;
        }
        // Seconds per runner, one entry per round.
        std::map<std::string, std::vector<double>> t;
        // Each round runs each side once, so a slow spell of the machine touches all of them and
        // the ratios of medians suffer less than with separate blocks.
        for (int r = 0; r < rounds; ++r) {
            double inRun = 0;
            t["floor"].push_back(floorRun(url, 150));
            // The floor again without the user agent and the offered encodings, to show what that
            // part of the request head costs.
            t["floor_plain"].push_back(floorRun(url, 150, false));
            // runTime overwrites inRun, so its value must be stored before the next call, as the
            // following line does.
            t["run1_wall"].push_back(runTime("150", 1, &inRun));
            t["run1"].push_back(inRun);
            t["run8_wall"].push_back(runTime("150", 8, &inRun));
            t["run8"].push_back(inRun);
            // Run inside the collection's folder, because the request file is given by a relative
            // name.
            if (!bru.isEmpty())
                t["bru"].push_back(timed(bru, {"run", "eco.bru", "--csv-file-path", scratch + "/data.csv"},
                                         scratch + "/bru"));
            if (!newman.isEmpty())
                t["newman"].push_back(timed(
                    newman, {"run", scratch + "/newman.json", "-d", scratch + "/data.csv", "--silent"}));
            // The wall time is dropped on purpose: process start-up would blur the effect of the 2
            // ms wait.
            runTime("151", 1, &inRun);
            t["slow1"].push_back(inRun);
            runTime("151", 8, &inRun);
            t["slow8"].push_back(inRun);
            std::fprintf(stderr, "ronda %d hecha\n", r + 1);
        }
        // A name that was never timed yields 0, so figures for the optional runners are printed
        // only when their path was given.
        const auto m = [&](const char* k) { return median(t[k]); };
        std::printf("%d filas, %d rondas, medianas (s):\n", rows, rounds);
        std::printf("  piso a mano (libcurl con reúso + SQLite C)  %.3f\n", m("floor"));
        std::printf("    el mismo sin ofrecer codificaciones        %.3f  (sin el agente ni las codificaciones del run)\n",
                    m("floor_plain"));
        std::printf("  kvelorim run --parallel 1                   %.3f  (proceso entero %.3f)\n", m("run1"),
                    m("run1_wall"));
        std::printf("  kvelorim run --parallel 8                   %.3f  (proceso entero %.3f)\n", m("run8"),
                    m("run8_wall"));
        if (!bru.isEmpty()) std::printf("  bru run --csv-file-path                     %.3f\n", m("bru"));
        if (!newman.isEmpty())
            std::printf("  newman run -d                               %.3f\n", m("newman"));
        std::printf("  servidor que espera 2 ms: --parallel 1 %.3f, --parallel 8 %.3f\n", m("slow1"),
                    m("slow8"));
        // Above 1 means the run is slower than the floor: 1.5 s against 1.0 s prints 1.50. The
        // in-run time is used, as the floor has no process start either.
        std::printf("Razones:\n  run --parallel 1 / piso: %.2f\n", m("run1") / m("floor"));
        std::printf("  run --parallel 1 / piso sin codificaciones: %.2f\n", m("run1") / m("floor_plain"));
        // Whole-process times on both sides here, since the other runners are measured from
        // outside only.
        if (!bru.isEmpty())
            std::printf("  bru / run --parallel 1 (proceso entero): %.2f\n", m("bru") / m("run1_wall"));
        if (!newman.isEmpty())
            std::printf("  newman / run --parallel 1 (proceso entero): %.2f\n", m("newman") / m("run1_wall"));
        // Both runs send the same number of rows, so the inverse ratio of their times is the
        // throughput gain: 2.4 s against 0.4 s prints 6.00.
        std::printf("  rendimiento con espera de 2 ms, --parallel 8 / --parallel 1: %.2f\n",
                    m("slow1") / m("slow8"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
