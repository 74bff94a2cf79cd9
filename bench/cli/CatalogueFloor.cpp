// The catalogue import written by hand: the floor `kvelorim catalogue import` is measured
// against. It reads the same file with QJsonDocument and stores the same rows on the same SQLite
// file, with the project's pragmas, in one transaction, with statements prepared once: each
// group and endpoint replaces the stored one of its code, an endpoint keeps its stored secrets.
//   catalogue_floor DATABASE FILE COMPANY USER

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The JSON document is walked from groups to endpoints to their headers and elements, and each
// level is written through statements compiled once. main opens the single connection, held in db,
// which check and prepare read directly, so it must be open before the first Statement is built. A
// Statement collects its parameters through chained calls and then runs, and the chain must follow
// the order of the question marks in its SQL. A failure seen by check throws to main's handler,
// and the process then ends without committing.
sqlite3* db = nullptr;

// SQLITE_ROW and SQLITE_DONE are normal results of a step, so they pass as SQLITE_OK does. The
// message is taken at once, because sqlite3_errmsg describes the latest call on the connection.
void check(int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    // The length -1 reads the SQL up to its terminating zero. SQLite keeps its own copy of the
    // text, so the temporary strings main joins for the longer inserts need to live only until
    // this call returns.
    check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr), sql);
    return st;
}

// Binds the values in order (QJsonValue: null, number or text) and runs the statement once.
struct Statement {
    explicit Statement(sqlite3_stmt* s) : st(s) {}
    sqlite3_stmt* st;
    std::vector<QByteArray> texts; // kept until the step
    // SQLite numbers parameters from 1. Each binding method advances this, so a skipped value
    // shifts all the later ones to the wrong column.
    int next = 1;
    Statement& text(const QByteArray& v) {
        // SQLITE_STATIC makes SQLite read these bytes in place at the step. Growing the vector
        // moves the QByteArray objects but not their heap data, so pointers bound earlier stay
        // valid.
        texts.push_back(v);
        sqlite3_bind_text(st, next++, texts.back().constData(), int(texts.back().size()), SQLITE_STATIC);
        return *this;
    }
    Statement& json(const QJsonValue& v) {
        // A key missing from the JSON reads as undefined and is stored as null, the same as an
        // explicit null.
        if (v.isNull() || v.isUndefined()) sqlite3_bind_null(st, next++);
        else if (v.isDouble()) sqlite3_bind_int(st, next++, v.toInt());
        else text(v.toString().toUtf8());
        return *this;
    }
    Statement& integer(int v) {
        sqlite3_bind_int(st, next++, v);
        return *this;
    }
    Statement& null() {
        sqlite3_bind_null(st, next++);
        return *this;
    }
    // Kept apart from done() so that a caller can read the columns of a returned row before the
    // reset discards them.
    int step() {
        const int rc = sqlite3_step(st);
        check(rc, "step");
        return rc;
    }
    void done() {
        // The bindings are cleared before the texts, so the statement never holds a pointer to
        // freed bytes. Setting next back to 1 makes the object ready for the following row.
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        texts.clear();
        next = 1;
    }
    void run() {
        step();
        done();
    }
};

} // namespace

int main(int argc, char** argv) {
    // The program name counts as an argument, so four real ones make 5. Exit code 2 means wrong
    // usage, 1 a failed import and 0 success.
    if (argc != 5) {
        std::fprintf(stderr, "uso: catalogue_floor BASE ARCHIVO EMPRESA USUARIO\n");
        return 2;
    }
    try {
        QFile f(QString::fromLocal8Bit(argv[2]));
        if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("no se pudo leer el archivo");
        // Content that does not parse to a JSON object gives an empty root. The group loop then
        // has nothing to do and the count printed is 0.
        const QJsonObject root = QJsonDocument::fromJson(f.read(f.size())).object();
        const int company = std::atoi(argv[3]);
        const QByteArray user = argv[4];
        // Taken once, so every row of one import carries the same time.
        const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();

        // Without SQLITE_OPEN_CREATE a missing database is an error instead of a new empty file.
        check(sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr), "open");
        check(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), "wal");
        check(sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), "synchronous");
        // Another connection's lock is waited for up to 30 seconds before a statement fails as
        // busy.
        sqlite3_busy_timeout(db, 30000);
        const char* audit = "ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR";
        Statement delGroup{prepare("DELETE FROM GN_GIAPI WHERE COD_EMPR = ? AND COD_GRUP = ?")};
        Statement insGroup{prepare((std::string("INSERT INTO GN_GIAPI (") + audit +
                                    ", COD_GRUP, NMB_GRUP, DES_GRUP, IND_ACTI) VALUES (?, ?, 'A', ?, ?, ?, ?, ?)")
                                       .c_str())};
        Statement secrets{prepare("SELECT AUT_TOKN, AUT_PASS FROM GN_CIAPI WHERE COD_EMPR = ? AND COD_ENDP = ?")};
        Statement delItems{prepare("DELETE FROM GN_DEAPI WHERE COD_EMPR = ? AND COD_ENDP = ?")};
        Statement delEndpoint{prepare("DELETE FROM GN_CIAPI WHERE COD_EMPR = ? AND COD_ENDP = ?")};
        Statement insEndpoint{prepare(
            (std::string("INSERT INTO GN_CIAPI (") + audit +
             ", COD_ENDP, COD_GRUP, NMB_ENDP, MET_ENDP, URL_ENDP, RES_ENDP, AUT_ENDP, AUT_USUA, DES_ENDP, BDY_FRMT, "
             "AUT_UENP, AUT_CNDP, AUT_ITEM, AUT_TOKN, AUT_PASS) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
             "?, ?, ?, ?)")
                .c_str())};
        Statement insItem{prepare((std::string("INSERT INTO GN_DEAPI (") + audit +
                                   ", COD_ENDP, SEC_ITEM, NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT, USE_ENDP, "
                                   "END_CODE, VAL_ENDP) VALUES (?, ?, 'A', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                      .c_str())};
        // IMMEDIATE takes the write lock here instead of at the first write, so the wait for
        // another writer happens before any row is read or changed.
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), "begin");
        long rows = 0;
        for (const QJsonValue gv : root.value(QStringLiteral("groups")).toArray()) {
            const QJsonObject g = gv.toObject();
            const int group = g.value(QStringLiteral("code")).toInt();
            // Only the group's own row is deleted here. Stored endpoints of the group that the
            // file does not list are not touched by any statement of this loop.
            delGroup.integer(company).integer(group).run();
            insGroup.text(user).text(now).integer(company).integer(group).json(g.value(QStringLiteral("name")))
                .json(g.value(QStringLiteral("description"))).json(g.value(QStringLiteral("active"))).run();
            ++rows;
            for (const QJsonValue ev : g.value(QStringLiteral("endpoints")).toArray()) {
                const QJsonObject e = ev.toObject();
                const int code = e.value(QStringLiteral("code")).toInt();
                QByteArray token, password;
                bool hasToken = false, hasPassword = false;
                // The stored secrets must be read before delEndpoint removes the row that holds
                // them. An endpoint not stored yet returns no row and both flags stay false.
                secrets.integer(company).integer(code);
                if (secrets.step() == SQLITE_ROW) {
                    // The type is asked for before the text, since a conversion could change it.
                    // The flags keep a null secret apart from an empty one, which the QByteArray
                    // alone would not show clearly to the insert below.
                    hasToken = sqlite3_column_type(secrets.st, 0) != SQLITE_NULL;
                    hasPassword = sqlite3_column_type(secrets.st, 1) != SQLITE_NULL;
                    token = reinterpret_cast<const char*>(sqlite3_column_text(secrets.st, 0));
                    password = reinterpret_cast<const char*>(sqlite3_column_text(secrets.st, 1));
                }
                // The reset ends the query and invalidates its column pointers. Both texts have
                // been copied into QByteArrays by then.
                secrets.done();
                delItems.integer(company).integer(code).run();
                delEndpoint.integer(company).integer(code).run();
                const QJsonValue from = e.value(QStringLiteral("tokenFrom"));
                // The 18 parameters are bound in the column order of the insert: 13 here, three
                // for the token's source and two for the secrets.
                insEndpoint.text(user).text(now).integer(company).integer(code).integer(group)
                    .json(e.value(QStringLiteral("name"))).json(e.value(QStringLiteral("method")))
                    .json(e.value(QStringLiteral("url"))).json(e.value(QStringLiteral("resource")))
                    .json(e.value(QStringLiteral("auth"))).json(e.value(QStringLiteral("tls")))
                    .json(e.value(QStringLiteral("description"))).json(e.value(QStringLiteral("bodyFormat")));
                // Both branches must bind exactly three values, or the secrets after them would
                // land in the wrong columns.
                if (from.isObject())
                    insEndpoint.text("S").json(from[QStringLiteral("endpoint")]).json(from[QStringLiteral("item")]);
                else
                    insEndpoint.null().null().null();
                hasToken ? insEndpoint.text(token) : insEndpoint.null();
                hasPassword ? insEndpoint.text(password) : insEndpoint.null();
                insEndpoint.run();
                ++rows;
                // One loop serves both lists: "H" reads the headers and "E" the elements, and the
                // letter itself is stored in TYP_ITEM.
                for (const char* kind : {"H", "E"}) {
                    const bool header = kind[0] == 'H';
                    for (const QJsonValue iv : e.value(header ? QStringLiteral("headers") : QStringLiteral("elements")).toArray()) {
                        const QJsonObject it = iv.toObject();
                        const QJsonValue src = it.value(QStringLiteral("from"));
                        insItem.text(user).text(now).integer(company).integer(code).json(it.value(QStringLiteral("item")))
                            .json(it.value(QStringLiteral("name"))).text(kind).json(it.value(QStringLiteral("type")))
                            .json(it.value(QStringLiteral("value"))).json(it.value(QStringLiteral("parent")));
                        if (src.isObject())
                            insItem.text("S").json(src[QStringLiteral("endpoint")]).json(src[QStringLiteral("item")]);
                        else
                            insItem.null().null().null();
                        insItem.run();
                        // Only inserted rows are counted. One group with one endpoint, two headers
                        // and three elements gives 1 + 1 + 5 = 7.
                        ++rows;
                    }
                }
            }
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), "commit");
        // Finalizing comes first because sqlite3_close refuses to close a connection that still
        // has prepared statements.
        for (Statement* s : {&delGroup, &insGroup, &secrets, &delItems, &delEndpoint, &insEndpoint, &insItem})
            sqlite3_finalize(s->st);
        sqlite3_close(db);
        std::printf("%ld filas\n", rows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "catalogue_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
