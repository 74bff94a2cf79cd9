// kvelorim catalogue import --curl: command lines of the kind API documentation shows, with
// every shell quoting form, each imported into an endpoint and consumed; at a recording server
// the engine's request matches the one the real curl sends for the same line (run by bash):
// method, path and query, headers, form bodies byte for byte (or field for field where the
// import says the encoding differs), JSON bodies member for member in order with the values
// the engine's rule writes (every value a JSON string, a date with its time). What a line
// cannot become is listed on standard error.
#include "tests/support/http/RawHttpServer.h"

#include "engine/ImportedEndpoints.h"
#include "engine/OrderedJson.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using kv::OrderedJson;
using kv::test::RawHttpServer;

struct Outcome {
    int code;
    QString out;
    QString err;
};

// Picks how strictly the two request bodies are compared. Json and Fields are for lines where the
// engine writes the same content in another form, so that a raw comparison would fail.
enum class Body {
    Json,   // same members in order, values by the engine's rule
    Bytes,  // the same bytes
    Fields, // the same fields and values (the import notes that the encoding differs)
};

struct LineCase {
    const char* name;
    const char* line; // {{BASE}} stands for the recording server
    Body body;
    const char* note = nullptr; // a part of what the import must say on standard error
};

// What the engine sends for a value of the example: every scalar as a JSON string.
OrderedJson engineRule(const OrderedJson& v) {
    // Builds the value expected from the engine out of the JSON curl sent, calling itself for
    // nested members. Only a bare date matches: 2024-03-01 becomes 2024-03-01T00:00:00, while
    // 2024-03-31T00:00:00 already has its time and passes unchanged. The match is on shape alone,
    // so 2024-99-99 would get a time too.
    static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    OrderedJson out;
    out.type = OrderedJson::Type::String;
    switch (v.type) {
    case OrderedJson::Type::String: out.text = date.match(v.text).hasMatch() ? v.text + "T00:00:00" : v.text; break;
    // The result is already an empty string at this point, so null comes out as "".
    case OrderedJson::Type::Null: break;
    case OrderedJson::Type::Object: {
        out.type = OrderedJson::Type::Object;
        for (const auto& [name, member] : v.members) {
            // Arrays are rebuilt here and not by the recursive call, since the columns depend on
            // all the rows together. An array reached in another way, such as a top-level one,
            // falls to the default branch and isn't expanded.
            if (member.type == OrderedJson::Type::Array) {
                // An array of objects: every row with every column, in the order columns first appear.
                QStringList columns;
                // First pass over the rows, to fix the columns before a row is written. For
                // {"documento":"1020","nombre":"Luz"} and {"nombre":"Mar","documento":1021} the
                // columns are documento, nombre, so the second row comes out as documento "1021",
                // nombre "Mar".
                for (const OrderedJson& row : member.items)
                    for (const auto& [c, cell] : row.members)
                        if (!columns.contains(c)) columns << c;
                OrderedJson rows;
                rows.type = OrderedJson::Type::Array;
                for (const OrderedJson& row : member.items) {
                    OrderedJson r;
                    r.type = OrderedJson::Type::Object;
                    for (const QString& c : columns) {
                        // The cell begins as an empty string, which is what remains if the row
                        // lacks the column: with columns a and b, the row {"a":"3"} gets b as "".
                        // If a row repeats a name, the last value wins, as the loop doesn't stop
                        // at the first match.
                        OrderedJson cell;
                        cell.type = OrderedJson::Type::String;
                        for (const auto& [n, value] : row.members)
                            if (n == c) cell = engineRule(value);
                        r.members.emplace_back(c, cell);
                    }
                    rows.items.push_back(r);
                }
                out.members.emplace_back(name, rows);
            } else {
                out.members.emplace_back(name, engineRule(member));
            }
        }
        break;
    }
    default: out.text = v.text; // numbers and booleans as their JSON text
    }
    return out;
}

// Flattens a value to one line, so that a single string comparison covers member names, order,
// values and types. Strings keep their quotes and numbers have none, so "1000" and 1000 differ.
// Names aren't quoted and nothing is escaped, so the result is for comparing and not for parsing.
QString shown(const OrderedJson& v) {
    switch (v.type) {
    case OrderedJson::Type::Object: {
        QStringList m;
        for (const auto& [n, x] : v.members) m << n + ":" + shown(x);
        return "{" + m.join(",") + "}";
    }
    case OrderedJson::Type::Array: {
        QStringList m;
        for (const OrderedJson& x : v.items) m << shown(x);
        return "[" + m.join(",") + "]";
    }
    case OrderedJson::Type::String: return "\"" + v.text + "\"";
    case OrderedJson::Type::Null: return "null";
    default: return v.text;
    }
}

struct Request {
    QByteArray method, target, body;
    QList<QPair<QByteArray, QByteArray>> headers; // name lower-case
    // Returns the first header with that name. The argument has to be lower-case, because parse()
    // stores names that way and the comparison is exact. An absent header and one with no value
    // both give an empty result.
    QByteArray header(const QByteArray& name) const {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return {};
    }
};

// Splits a first line such as POST /v1/ping HTTP/1.1 at its spaces into method and target. value()
// returns an empty item for a missing position, so a short or empty first line leaves empty fields
// and doesn't fail an index check.
Request parse(const QByteArray& raw) {
    Request r;
    const QList<QByteArray> lines = RawHttpServer::headLines(raw);
    const QList<QByteArray> first = lines.value(0).split(' ');
    r.method = first.value(0);
    r.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon divides name from value, so a value with colons of its own, such as
        // the address in Referer, stays whole. A line without a colon, or with nothing before it,
        // is skipped.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) r.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    r.body = RawHttpServer::body(raw);
    return r;
}

// The headers both must send alike: the transport's own (Host, User-Agent unless given,
// Accept unless given, encodings, length) left out.
QList<QPair<QByteArray, QByteArray>> compared(const Request& r, const Request& curl) {
    // Both sides are filtered by what curl sent: the test calls this once with the engine's
    // request and once with curl's, passing curl's as the second argument each time, so the
    // conditional rules drop the same names from both lists.
    QList<QPair<QByteArray, QByteArray>> out;
    for (const auto& h : r.headers) {
        static const QList<QByteArray> transport{"host", "accept-encoding", "content-length", "expect", "connection"};
        if (transport.contains(h.first)) continue;
        if (h.first == "user-agent" && curl.header("user-agent").startsWith("curl/")) continue;
        if (h.first == "accept" && curl.header("accept") == "*/*") continue;
        // The multipart type carries a boundary made up for each request, and the engine's body is
        // read as an encoded form, so this header can't match.
        if (h.first == "content-type" && curl.header("content-type").startsWith("multipart/form-data")) continue;
        out.append(h);
    }
    // Sorting makes header order irrelevant, while a missing, extra or repeated header still shows
    // up as a difference.
    std::sort(out.begin(), out.end());
    return out;
}

// The fields of a multipart/form-data body, in order.
QList<QPair<QString, QString>> multipartFields(const Request& r) {
    // In the body each part starts with two dashes and the boundary named in the header. The
    // header is cut at =, so for multipart/form-data; boundary=abc the delimiter is --abc. A
    // quoted boundary would keep its quotes and match nothing.
    const QByteArray boundary = "--" + r.header("content-type").split('=').value(1).trimmed();
    QList<QPair<QString, QString>> out;
    qsizetype at = 0;
    while ((at = r.body.indexOf(boundary, at)) >= 0) {
        at += boundary.size();
        const qsizetype headEnd = r.body.indexOf("\r\n\r\n", at);
        // After the closing delimiter no blank line follows, so the search fails and the loop ends
        // there.
        if (headEnd < 0) break;
        const QByteArray head = r.body.mid(at, headEnd - at);
        const qsizetype next = r.body.indexOf("\r\n" + boundary, headEnd);
        if (next < 0) break;
        static const QRegularExpression name(QStringLiteral("name=\"([^\"]*)\""));
        // The value starts after the four bytes that end the part's head and stops before the CRLF
        // that belongs to the next delimiter. With headEnd at 100 and next at 107 it has 3 bytes,
        // as in Ana; an empty value has next at 104 and length 0.
        out.append({name.match(QString::fromUtf8(head)).captured(1), QString::fromUtf8(r.body.mid(headEnd + 4, next - headEnd - 4))});
        // Goes back to that delimiter, not past it: the loop condition finds it again and it opens
        // the next part.
        at = next;
    }
    return out;
}

// Base for the parameterised comparison and, under the alias CurlImportListed, for the tests after
// it. It is built anew for each test, so codes and groups from one test's import can't collide
// with another's.
class CurlCli : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        db = dir.filePath("curl.db");
        ASSERT_EQ(kvelorim({"demo", "--api-url", "http://127.0.0.1:1"}, false).code, 0);
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* v : {"KVELORIM_SERVER", "KVELORIM_USER", "KVELORIM_DEMO_PASSWORD"}) env.remove(v);
        env.insert("KVELORIM_PASSWORD", "pw-1");
        env.insert("KVELORIM_PBKDF2_ITERATIONS", "1000");
        env.insert("LC_ALL", "C.UTF-8"); // bash reads $'\u00ed' as UTF-8
        return env;
    }

    Outcome process(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }
    Outcome kvelorim(const QStringList& args, bool asUser = true) {
        return process(QStringLiteral(KVELORIM_EXE),
                       QStringList{"--server", db} + (asUser ? QStringList{"--user", "DEMO"} : QStringList{}) + args);
    }

    QTemporaryDir dir;
    QString db;
    RawHttpServer server;
};

class CurlImportCli : public CurlCli, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CurlImportCli, TheEndpointSendsWhatCurlSends) {
    const LineCase& c = GetParam();
    // url() may end in a slash, and the lines write {{BASE}}/path, so one slash is removed to
    // avoid //path in the target.
    const QString line = QString::fromUtf8(c.line).replace("{{BASE}}", server.url(QString()).chopped(server.url(QString()).endsWith('/') ? 1 : 0));

    // bash runs the line without a documentation prompt ("$ ") in front.
    const Outcome curl = process("bash", {"-c", (line.startsWith("$ ") ? line.mid(2) : line) + " >/dev/null"});
    // The output of curl isn't read, so it doesn't matter that in the line ending with a # comment
    // the appended redirection becomes part of that comment.
    ASSERT_EQ(curl.code, 0) << curl.err.toStdString();
    // Read now, as the consume below makes lastRequest() return the engine's request. The import
    // is then given the line as written, prompt included, since dropping the prompt is its part of
    // the work.
    const Request want = parse(server.lastRequest());

    const Outcome imported = kvelorim({"catalogue", "import", "--curl", line, "--group", "50"});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString() << imported.out.toStdString();
    ASSERT_EQ(kvelorim({"user", "grant", "DEMO", "--company", "1", "--group", "50"}, false).code, 0);
    if (c.note) {
        EXPECT_TRUE(imported.err.contains(QString::fromUtf8(c.note))) << imported.err.toStdString();
    }
    // Endpoints are listed with two spaces, the code and a tab. One line was imported, so the
    // first match is the endpoint to consume.
    static const QRegularExpression codeLine(QStringLiteral("^  (\\d+)\\t"), QRegularExpression::MultilineOption);
    const QString code = codeLine.match(imported.out).captured(1);
    ASSERT_FALSE(code.isEmpty()) << imported.out.toStdString();
    QStringList consume{"consume", code};
    static const QRegularExpression rowLine(QStringLiteral("^    fila del ejemplo: --row '(.*)'$"), QRegularExpression::MultilineOption);
    // The import prints each example row quoted for a shell, but QProcess passes arguments without
    // one. The pattern leaves out the outer quotes, and each '\'' is turned back into ', so
    // 'O'\''Brien' becomes O'Brien.
    for (auto it = rowLine.globalMatch(imported.out); it.hasNext();) consume << "--row" << it.next().captured(1).replace("'\\''", "'");

    const Outcome consumed = kvelorim(consume);
    ASSERT_EQ(consumed.code, 0) << consumed.err.toStdString() << consumed.out.toStdString();
    const Request got = parse(server.lastRequest());

    EXPECT_EQ(got.method, want.method);
    EXPECT_EQ(got.target, want.target);
    const auto gotHeaders = compared(got, want), wantHeaders = compared(want, want);
    EXPECT_EQ(gotHeaders, wantHeaders) << "engine:\n" << RawHttpServer::headLines(server.lastRequest()).join('\n').toStdString();
    switch (c.body) {
    case Body::Bytes: EXPECT_EQ(got.body, want.body); break;
    case Body::Fields: {
        // Each side is decoded by its own format, as curl may have sent multipart while the
        // engine's body is read as a form. Without the check for an empty list, two failed
        // decodings would compare equal.
        const auto sent = want.header("content-type").startsWith("multipart/") ? multipartFields(want) : kv::formFields(want.body);
        EXPECT_FALSE(sent.isEmpty());
        EXPECT_EQ(kv::formFields(got.body), sent) << got.body.toStdString();
        break;
    }
    case Body::Json: {
        // The expected value starts from the body curl really sent, so quotes, escapes and
        // continued lines have already been resolved by bash and not by this test.
        const OrderedJson expected = engineRule(OrderedJson::parse(QString::fromUtf8(want.body)));
        const OrderedJson sent = OrderedJson::parse(QString::fromUtf8(got.body));
        EXPECT_EQ(shown(sent), shown(expected)) << got.body.toStdString();
        break;
    }
    }
}

// Each row becomes a test of its own, named by the last argument, so the names have to be unique
// and made of letters, digits and underscores. Raw string literals hand the backslashes to bash as
// written; rows in ordinary literals need them doubled. A row needs a note only where the import
// has something to report, and Bytes fits only where the engine repeats the body exactly.
INSTANTIATE_TEST_SUITE_P(
    Documentation, CurlImportCli,
    ::testing::Values(
        LineCase{"single_quoted_json", R"(curl -X POST '{{BASE}}/v1/employees' -H 'Content-Type: application/json' -d '{"name":"Ana Pérez","role":"Analista"}')", Body::Json},
        LineCase{"json_option", R"(curl {{BASE}}/api/users --json '{"name": "morpheus", "job": "leader"}')", Body::Json},
        LineCase{"double_quoted_escapes_and_query",
                 R"(curl -s -X POST "{{BASE}}/v2/payments?idempotent=true&source=docs" -H "Authorization: Bearer sk_live_abc.def-123" -H "Content-Type: application/json" -d "{\"amount\": 1000, \"currency\": \"EUR\"}")",
                 Body::Json, "el número 1000 se envía como el texto \"1000\""},
        LineCase{"form_from_several_data", "curl -X POST {{BASE}}/oauth/token -d grant_type=client_credentials -d client_id=abc -d client_secret=xyz", Body::Bytes},
        LineCase{"long_options_lower_case_headers",
                 R"(curl --request POST --url {{BASE}}/v1/messages --header 'accept: application/json' --header 'content-type: application/json' --data '{"to":"+573001234567","text":"Hola, mundo"}')",
                 Body::Json},
        LineCase{"ansi_c_quoting", R"(curl -X POST $'{{BASE}}/hooks/cat' -H $'X-Signature: sha256=ab\x63d' -H 'Content-Type: application/json' --data-raw $'{"text":"l\u00ednea uno\\nl\u00ednea dos","tab":"a\\tb","it\'s":"ok"}')", Body::Json},
        LineCase{"continued_lines_and_literals",
                 "curl -X POST {{BASE}}/v1/orders \\\n  -H \"Content-Type: application/json\" \\\n  -H \"X-Request-Id: 7f1c2b\" \\\n"
                 "  -d '{\n    \"order_id\": \"A-1001\",\n    \"quantity\": 3,\n    \"price\": 19.90,\n    \"gift\": false,\n    \"note\": null\n  }'",
                 Body::Json, "null se envía como el texto vacío"},
        LineCase{"array_of_objects_and_date",
                 R"(curl -X POST {{BASE}}/nomina/novedades -H 'Content-Type: application/json' -d '{"periodo":"2024-03-01","lineas":[{"concepto":"Sueldo","valor":"1500.00"},{"concepto":"Bono","valor":"200"}],"cierre":"2024-03-31T00:00:00"}')",
                 Body::Json, "la fecha \"2024-03-01\" se envía como \"2024-03-01T00:00:00\""},
        LineCase{"multipart_form", R"(curl -F 'name=Ana' -F "city=Bogotá" {{BASE}}/forms/contact)", Body::Fields, "-F envía multipart/form-data"},
        LineCase{"data_urlencode", R"(curl --data-urlencode "q=salario mínimo" --data-urlencode "lang=es" {{BASE}}/search)", Body::Fields, "se envía codificado como \"q=salario+m%C3%ADnimo\""},
        LineCase{"form_with_content_type", R"(curl -X POST "{{BASE}}/api/v1/login" -H "Content-Type: application/x-www-form-urlencoded" -d "username=ana&password=s3cr3t")", Body::Bytes},
        LineCase{"basic_user", R"(curl -u admin:Pa55word -H 'Content-Type: application/json' -X POST {{BASE}}/rest/api/2/issue -d '{"summary":"Falla en nómina","priority":"High"}')", Body::Json},
        LineCase{"attached_short_options", R"(curl -XPOST -H'Content-Type: application/json' {{BASE}}/_bulk -d'{"index":"empleados"}')", Body::Json},
        LineCase{"oauth2_bearer", R"(curl --oauth2-bearer eyJhbGciOi.payload.sig -H 'Content-Type: application/json' -d '{"event":"alta"}' {{BASE}}/events)", Body::Json},
        LineCase{"quotes_joined_in_one_word", R"(curl -H "Authorization: Bearer "'tok'"en-42" -H Content-Type:\ application/json -d '{"a":"b"}' {{BASE}}/v1/joined)", Body::Json},
        LineCase{"agent_and_referer", R"(curl -A 'KVelorim-Docs/1.0' -e 'https://docs.example.com/' --json '{"ping":"pong"}' {{BASE}}/diag)", Body::Json},
        LineCase{"data_binary_array_with_numbers",
                 R"(curl -X POST {{BASE}}/v1/empleados/lote --header "Content-Type: application/json" --data-binary '{"empresa":1,"empleados":[{"documento":"1020","nombre":"Luz"},{"nombre":"Mar","documento":1021}]}')",
                 Body::Json, "la fila 2 se envía con sus miembros en el orden de las columnas"},
        LineCase{"swagger_style", "curl -X 'POST' \\\n  '{{BASE}}/pet' \\\n  -H 'accept: application/json' \\\n  -H 'Content-Type: application/json' \\\n  -d '{\n  \"id\": 0,\n  \"name\": \"doggie\",\n  \"status\": \"available\"\n}'", Body::Json},
        LineCase{"unquoted_header_and_encoded_form", "curl {{BASE}}/api/otp -H X-Api-Version:2 -d 'phone=%2B573001234567&channel=sms'", Body::Bytes},
        LineCase{"backslashes_inside_double_quotes", R"(curl -H "Content-Type: application/json" -d "{\"id\":\"a\\\\b\",\"q\":\"say \\\"hi\\\"\",\"cost\":\"\$5\"}" {{BASE}}/escape)", Body::Json},
        LineCase{"prompt_prefix", R"($ curl -X POST {{BASE}}/v1/tokens -H 'Content-Type: application/json' -d '{"user":"ana","ttl":3600}')", Body::Json},
        LineCase{"empty_form_and_encoded_query", "curl -X POST '{{BASE}}/v1/notes?tag=n%C3%B3mina&x=a+b' -d ''", Body::Bytes},
        LineCase{"tabs_and_a_comment", "curl\t-X POST {{BASE}}/v1/ping\t-d 'a=1&b=dos'   # ejemplo de la guía", Body::Bytes},
        LineCase{"utf8_form_in_engine_encoding", R"(curl -d "nombre=Jos%C3%A9&cargo=Jefe+de+n%C3%B3mina&x=*-._" {{BASE}}/cargos)", Body::Bytes},
        LineCase{"output_options_listed", R"(curl -sS -i -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' -d '{"x":true}' {{BASE}}/quiet)", Body::Json,
                 "opciones de salida de curl que no cambian la petición: -s, -S, -i, -o, -w"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line and the remark it must produce. The last field separates lines refused outright from
// those that become an endpoint although part of the line is left out.
struct ListedCase {
    const char* name;
    const char* line;
    const char* listed; // what standard error must say
    bool imported;      // the line still becomes an endpoint
};

using CurlImportListed = CurlCli;

TEST_F(CurlImportListed, WhatALineCannotBecomeIsListedNeverDropped) {
    const QList<ListedCase> cases{
        {"get_method", "curl https://api.example.com/v1/employees", "método GET no admitido", false},
        {"put_method", "curl -X PUT https://api.example.com/v1/e/1 -d '{}'", "método PUT no admitido", false},
        {"data_from_file", "curl -d @body.json https://api.example.com/x", "el cuerpo se lee de un archivo", false},
        {"upload", "curl -T informe.pdf https://api.example.com/x", "sube un archivo", false},
        {"xml_body", "curl -H 'Content-Type: text/xml' -d '<a/>' https://api.example.com/soap", "tipo de cuerpo text/xml", false},
        {"not_json", "curl -H 'Content-Type: application/json' -d '{\"a\":' https://api.example.com/x", "el cuerpo no es JSON", false},
        {"json_array_body", "curl --json '[1,2]' https://api.example.com/x", "no es un objeto", false},
        {"file_field", "curl -F 'doc=@cv.pdf' -F 'nombre=Ana' https://api.example.com/cv", "un archivo adjunto (@cv.pdf)", true},
        {"cookie", "curl -b 'sid=1' -d 'a=1' https://api.example.com/x", "las cookies no forman parte", true},
        {"insecure_and_redirects", "curl -k -L -d 'a=1' https://api.example.com/x", "la verificación del certificado queda activa", true},
        {"form_with_token", "curl -H 'Authorization: Bearer t' -d 'a=1' https://api.example.com/x",
         "un endpoint de formulario no envía el token", true},
        {"shell_variable", "curl -H \"Authorization: Bearer $TOKEN\" --json '{}' https://api.example.com/x",
         "variables o sustituciones del shell que no se expanden", true},
        {"nested_object", "curl --json '{\"a\":{\"b\":1},\"c\":[1,2]}' https://api.example.com/x", "objeto anidado", true},
        {"array_row_without_a_member", "curl --json '{\"l\":[{\"a\":\"1\",\"b\":\"2\"},{\"a\":\"3\"}]}' https://api.example.com/x",
         "la fila 2 no tiene b: se envía \"\"", true},
        {"array_of_plain_values", "curl --json '{\"c\":[1,2]}' https://api.example.com/x", "arreglo de valores simples", true},
        {"pipe", "curl --json '{}' https://api.example.com/x | jq .", "lo que sigue a \"|\" (jq)", true},
        {"unknown_option", "curl --aws-sigv4 aws:amz --json '{}' https://api.example.com/x", "opción --aws-sigv4 aws:amz", true},
    };
    // Each line is imported by itself into group 60 of the same database and nothing is consumed.
    for (const ListedCase& c : cases) {
        const Outcome r = kvelorim({"catalogue", "import", "--curl", QString::fromUtf8(c.line), "--group", "60"});
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.listed))) << c.name << ": " << r.err.toStdString();
        // A remark alone doesn't make the import fail: the exit code is 2 only for a line that
        // gave no endpoint. As it is the only line of its run, the message that nothing could be
        // imported is expected too.
        EXPECT_EQ(r.code, c.imported ? 0 : 2) << c.name << ": " << r.err.toStdString();
        if (!c.imported) {
            EXPECT_TRUE(r.err.contains("ninguna orden curl se pudo importar")) << c.name;
        }
    }
}

TEST_F(CurlImportListed, AFileOfLinesBecomesOneGroupAndAnOpenQuoteStopsIt) {
    QFile f(dir.filePath("api.sh"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // CRLF and LF endings are mixed, and line numbers count from the comment: 1 the comment, 2 the
    // first POST, 3 the GET that is reported as línea 3. The last command takes two lines, joined
    // by the backslash. The GET is refused, yet two other commands remain, so the import still
    // returns 0.
    f.write("# Ejemplos de la guía\r\n"
            "curl -X POST https://api.example.com/v1/a --json '{\"x\":\"1\"}'\r\n"
            "curl https://api.example.com/v1/list\n"
            "curl -d 'b=2' \\\n   https://api.example.com/v1/a\n");
    f.close();
    const Outcome r = kvelorim({"catalogue", "import", "--curl", f.fileName(), "--group", "70"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("2 endpoint(s) importados")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("POST /v1/a (2)")) << r.out.toStdString(); // two lines, one path: two endpoints
    EXPECT_TRUE(r.err.contains("línea 3 (GET /v1/list): método GET no admitido")) << r.err.toStdString();
    // A second import of the same file updates the same endpoints.
    const Outcome again = kvelorim({"catalogue", "import", "--curl", f.fileName(), "--group", "70"});
    // The same pattern reads the codes of both runs in printed order; had the second import made
    // new endpoints, their codes would differ.
    static const QRegularExpression codes(QStringLiteral("^  (\\d+)\\t"), QRegularExpression::MultilineOption);
    QStringList first, second;
    for (auto it = codes.globalMatch(r.out); it.hasNext();) first << it.next().captured(1);
    for (auto it = codes.globalMatch(again.out); it.hasNext();) second << it.next().captured(1);
    EXPECT_EQ(first, second);

    // The quote before a=1 has no partner, so it takes in the address as well and no complete
    // command is left to import.
    const Outcome open = kvelorim({"catalogue", "import", "--curl", "curl -d 'a=1 https://api.example.com/x"});
    EXPECT_EQ(open.code, 2);
    EXPECT_TRUE(open.err.contains("Comillas simples sin cerrar en la línea 1")) << open.err.toStdString();
}

} // namespace

namespace {

// A collection imported by the command and consumed: the requests reach the server with the
// collection's address, token, headers and body.
TEST_F(CurlImportListed, ACollectionsRequestsAreSentAsTheCollectionDescribesThem) {
    QFile fixture(QStringLiteral(POSTMAN_FIXTURES "/nomina-v21.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    QByteArray text = fixture.readAll();
    QString base = server.url(QString());
    if (base.endsWith('/')) base.chop(1);
    // Replacing the host in the text points the collection at the recording server. The final
    // slash is taken off first because the paths that follow bring their own.
    text.replace("https://api.example.com", base.toUtf8());
    QFile f(dir.filePath("nomina.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
    f.close();
    const Outcome imported = kvelorim({"catalogue", "import", "--postman", f.fileName(), "--group", "80"});
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    EXPECT_TRUE(imported.err.contains("Documentos / Enviar XML: cuerpo text/xml")) << imported.err.toStdString();
    for (const char* g : {"80", "81"}) ASSERT_EQ(kvelorim({"user", "grant", "DEMO", "--company", "1", "--group", g}, false).code, 0);

    // Finds an endpoint's code by its name between two tabs in the import's output. The name goes
    // into the pattern unescaped, so it can't hold characters special to regular expressions; with
    // no match the code is empty.
    const auto codeOf = [&](const QString& name) {
        return QRegularExpression(QStringLiteral("^  (\\d+)\\t%1\\t").arg(name), QRegularExpression::MultilineOption)
            .match(imported.out)
            .captured(1);
    };
    const Outcome created = kvelorim({"consume", codeOf("Crear empleado"), "--row", "cuentas:banco=001,numero=123"});
    ASSERT_EQ(created.code, 0) << created.err.toStdString() << created.out.toStdString();
    Request r = parse(server.lastRequest());
    EXPECT_EQ(r.target, "/v1/empleados?origen=coleccion");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-pruebas-1");
    EXPECT_EQ(r.header("x-empresa"), "7");
    // Each scalar arrives as a string: the salary and the boolean in quotes, the date with its
    // time. The row given with --row keeps the leading zeros of 001, which a number would lose.
    EXPECT_EQ(shown(OrderedJson::parse(QString::fromUtf8(r.body))),
              R"({nombre:"Ana Pérez",salario:"1500.5",ingreso:"2024-03-15T00:00:00",activo:"true",cuentas:[{banco:"001",numero:"123"}]})");

    const Outcome cancelled = kvelorim({"consume", codeOf("Anular contrato")});
    ASSERT_EQ(cancelled.code, 0) << cancelled.err.toStdString();
    r = parse(server.lastRequest());
    EXPECT_EQ(r.target, "/v1/contratos/anular");
    // header() gives an empty value for a header that wasn't sent, so this expects no token on the
    // form request.
    EXPECT_EQ(r.header("authorization"), QByteArray());
    EXPECT_EQ(r.body, "contrato=C-1&motivo=fin+de+obra");
}

} // namespace
