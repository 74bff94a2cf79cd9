// The JSON helpers: string literals, the compact object of internal calls and the value at a
// dotted member path of a response.

#include "engine/JsonText.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

// The expected literal includes its surrounding quotes, as jsonString returns them.
struct EscapeCase {
    const char* name;
    QString text;
    QString literal;
};

class JsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

// Two separate checks: the exact spelling of the literal, and its meaning as read by Qt's own JSON
// parser. The first alone would accept a wrong expectation in the table, the second alone any
// other valid spelling, such as an escaped slash.
TEST_P(JsonStringTest, WritesAValidLiteralThatReadsBackTheSameText) {
    const EscapeCase& c = GetParam();
    const QString literal = kv::jsonString(c.text);
    EXPECT_EQ(literal, c.literal);
    // The literal is valid JSON and reads back exactly.
    const QByteArray doc = QByteArrayLiteral("{\"v\":") + literal.toUtf8() + '}';
    QJsonParseError pe;
    const QJsonDocument parsed = QJsonDocument::fromJson(doc, &pe);
    // Fatal, since a document that does not parse gives an empty object and the comparison below
    // would then just show an empty text.
    ASSERT_EQ(pe.error, QJsonParseError::NoError) << doc.constData();
    EXPECT_EQ(parsed.object().value(QStringLiteral("v")).toString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringTest,
    ::testing::Values(EscapeCase{"plain", QStringLiteral("abc 123"), QStringLiteral("\"abc 123\"")},
                      EscapeCase{"empty", QString(), QStringLiteral("\"\"")},
                      EscapeCase{"quote", QStringLiteral("a\"b"), QStringLiteral("\"a\\\"b\"")},
                      EscapeCase{"injection", QStringLiteral("x\",\"admin\":\"true"),
                                 QStringLiteral("\"x\\\",\\\"admin\\\":\\\"true\"")},
                      EscapeCase{"backslash", QStringLiteral("c:\\dir"), QStringLiteral("\"c:\\\\dir\"")},
                      EscapeCase{"crlf_tab", QStringLiteral("a\r\n\tb"), QStringLiteral("\"a\\r\\n\\tb\"")},
                      EscapeCase{"control", QString(QChar(0x01)) + QChar(0x1f), QStringLiteral("\"\\u0001\\u001f\"")},
                      EscapeCase{"non_ascii_kept", QStringLiteral("Nómina ✓"), QStringLiteral("\"Nómina ✓\"")},
                      EscapeCase{"slash_kept", QStringLiteral("a/b"), QStringLiteral("\"a/b\"")}),
    [](const auto& info) { return std::string(info.param.name); });

// The members come as a list of pairs because a QJsonObject or a map would keep a single "id". The
// bytes are compared exactly, so order and the absence of blanks between tokens are part of the
// contract.
TEST(CompactJsonObject, KeepsRepeatedMembersInOrderAndEscapes) {
    const QByteArray body = kv::compactJsonObject(
        {{QStringLiteral("id"), QStringLiteral("1")}, {QStringLiteral("id"), QStringLiteral("2")},
         {QStringLiteral("q"), QStringLiteral("say \"hi\"")}});
    EXPECT_EQ(body, QByteArrayLiteral("{\"id\":\"1\",\"id\":\"2\",\"q\":\"say \\\"hi\\\"\"}"));
    // No members still gives a complete object, not an empty text.
    EXPECT_EQ(kv::compactJsonObject({}), QByteArrayLiteral("{}"));
}

// Three outcomes are told apart: not parsed, parsed without the member, and found. The value alone
// is not enough, since a found null and a missing member both give an empty text.
struct PathCase {
    const char* name;
    QByteArray document;
    // Member names joined by dots; an empty path stands for the whole document.
    QString path;
    bool parsed;
    bool found;
    QString value;
    // Left null, the wording of the error is not checked; a failure must still give some reason.
    const char* why = nullptr; // part of the reason a value was not found
};

class JsonPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(JsonPathTest, FindsTheValue) {
    const PathCase& c = GetParam();
    const kv::JsonPathResult r = kv::jsonValueAtPath(c.document, c.path);
    EXPECT_EQ(r.parsed, c.parsed) << r.error.toStdString();
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.value, c.value);
    // Each failure, whether in the document or in the path, has to explain itself.
    if (!c.parsed || !c.found) {
        EXPECT_FALSE(r.error.isEmpty());
    }
    if (c.why) {
        // The expected text is UTF-8 with accents, as in "número", so it is decoded explicitly
        // before the search.
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.why))) << r.error.toStdString();
    }
}

// The whole document must be valid even when the member comes early: in {"a":1} x the member is
// there, but the trailing text makes the result not parsed. 9223372036854775808 is one more than a
// signed 64-bit integer holds, and a double would round the long decimal. An object is returned
// compact: blanks between tokens go, while the one inside "a b" stays. A reason for a broken path
// names the point reached, 'data', and then the full path asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonPathTest,
    ::testing::Values(
        PathCase{"top_level", R"({"token":"abc"})", QStringLiteral("token"), true, true, QStringLiteral("abc")},
        PathCase{"nested", R"({"data":{"auth":{"token":"Bearer z"}}})", QStringLiteral("data.auth.token"), true, true,
                 QStringLiteral("Bearer z")},
        PathCase{"missing", R"({"data":{}})", QStringLiteral("data.token"), true, false, QString(),
                 "no tiene el miembro 'data.token'"},
        PathCase{"through_a_string", R"({"data":"x"})", QStringLiteral("data.token"), true, false, QString(),
                 "'data' es un texto, no un objeto con el miembro 'data.token'"},
        PathCase{"integer", R"({"n":42})", QStringLiteral("n"), true, true, QStringLiteral("42")},
        PathCase{"decimal", R"({"n":0.1})", QStringLiteral("n"), true, true, QStringLiteral("0.1")},
        PathCase{"boolean", R"({"b":true})", QStringLiteral("b"), true, true, QStringLiteral("true")},
        PathCase{"null", R"({"v":null})", QStringLiteral("v"), true, true, QString()},
        PathCase{"object", R"({"o":{"a":"1"}})", QStringLiteral("o"), true, true, QStringLiteral("{\"a\":\"1\"}")},
        PathCase{"array_document", R"(["a"])", QStringLiteral("a"), true, false, QString()},
        PathCase{"not_json", "<html>oops</html>", QStringLiteral("token"), false, false, QString()},
        // Numbers keep every digit as written: nothing goes through a double.
        PathCase{"integer_beyond_64_bits", R"({"n":9223372036854775808})", QStringLiteral("n"), true, true,
                 QStringLiteral("9223372036854775808")},
        PathCase{"long_decimal", R"({"n":-12345678901234567890.000000000001})", QStringLiteral("n"), true, true,
                 QStringLiteral("-12345678901234567890.000000000001")},
        PathCase{"exponent_as_written", R"({"n":1E+3})", QStringLiteral("n"), true, true, QStringLiteral("1E+3")},
        PathCase{"object_keeps_digits", "{\"o\": {\"n\" : 10000000000000000001, \"t\":\"a b\"}}", QStringLiteral("o"),
                 true, true, QStringLiteral("{\"n\":10000000000000000001,\"t\":\"a b\"}")},
        // A reply that is a bare scalar is the value of the empty path.
        PathCase{"scalar_true", "true", QString(), true, true, QStringLiteral("true")},
        PathCase{"scalar_text", " \"abc\" ", QString(), true, true, QStringLiteral("abc")},
        PathCase{"scalar_number", "2", QString(), true, true, QStringLiteral("2")},
        PathCase{"scalar_with_a_path", "2", QStringLiteral("n"), true, false, QString(),
                 "la respuesta es un número, no un objeto con el miembro 'n'"},
        PathCase{"array_with_a_path", R"([1])", QStringLiteral("n"), true, false, QString(), "la respuesta es un arreglo"},
        PathCase{"surrogate_pair", R"({"s":"\ud83d\ude00"})", QStringLiteral("s"), true, true, QStringLiteral("😀")},
        PathCase{"repeated_name_last_wins", R"({"a":1,"a":2})", QStringLiteral("a"), true, true, QStringLiteral("2")},
        PathCase{"lone_surrogate", R"({"s":"\ud83d"})", QStringLiteral("s"), false, false, QString()},
        PathCase{"text_after_the_value", R"({"a":1} x)", QStringLiteral("a"), false, false, QString()},
        PathCase{"leading_zero", R"({"a":01})", QStringLiteral("a"), false, false, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
