// What a run expects of its responses: each form of the grammar judged against a response
// (met, or missed with its reason), and the texts refused before a run starts.

#include "engine/RunExpectation.h"

#include "platform/text/Error.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: `expectation` is judged against a reply made of `status` and `body`. A row
// with status 0 describes a call that got no reply, so both a status form and a path form then
// miss with "no llegó respuesta".
struct JudgeCase {
    const char* name;
    const char* expectation;
    int status;
    QByteArray body;
    const char* missed; // nullptr: met; else a part of the reason
};

class Judge : public ::testing::TestWithParam<JudgeCase> {};

// Parses a list holding the one expectation of the row, so the judgement gives either an empty
// list (met) or exactly one reason.
TEST_P(Judge, AResponseMeetsOrMissesWithItsReason) {
    const JudgeCase& c = GetParam();
    const kv::RunExpectations e = kv::RunExpectations::parse({QString::fromUtf8(c.expectation)});
    const QStringList missed = e.missed(c.status, c.body);
    if (!c.missed) {
        EXPECT_TRUE(missed.isEmpty()) << missed.join(" | ").toStdString();
        return;
    }
    // An assertion that ends the test here, because first() on an empty list is not valid and the
    // checks below call it.
    ASSERT_EQ(missed.size(), 1);
    // The reason opens with the expectation itself, without its outer spaces, then a colon:
    // "status=200: " comes before "el estado fue 404". This is how a reader tells which
    // expectation failed when several are judged.
    EXPECT_TRUE(missed.first().startsWith(QString::fromUtf8(c.expectation).trimmed() + ": ")) << missed.first().toStdString();
    EXPECT_TRUE(missed.first().contains(QString::fromUtf8(c.missed))) << missed.first().toStdString();
}

// Each member serves some edge of the grammar: "x.y" can only be reached as a quoted name since a
// dot separates steps, `nada` is present although null, `total` is written 1.0 to be compared with
// 1, and `texto` holds the digit as a string, which must not equal the number 1.
const QByteArray kDoc = R"({"data":{"id":7,"tags":["a","b"],"x.y":true},"estado":"OK","total":1.0,"nada":null,
                           "lista":[{"n":1},{"n":2}],"texto":"1"})";

// The rows come mostly in pairs around a boundary. `lista` has two elements, so [1] is found and
// [2] is past the end. A null member exists and equals null, while an absent one fails even an
// equality with "el miembro no está" rather than with a value. The name of a row becomes the end
// of the test name, so it must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Judge,
    ::testing::Values(
        JudgeCase{"status_equal", "status=200", 200, kDoc, nullptr},
        JudgeCase{"status_double_equal_spaced", " status == 201 ", 201, kDoc, nullptr},
        JudgeCase{"status_other", "status=200", 404, kDoc, "el estado fue 404"},
        JudgeCase{"status_class", "status=2xx", 204, "", nullptr},
        JudgeCase{"status_class_missed", "status=2xx", 302, "", "el estado fue 302"},
        JudgeCase{"status_not", "status!=500", 503, kDoc, nullptr},
        JudgeCase{"status_not_missed", "status!=500", 500, kDoc, "el estado fue 500"},
        JudgeCase{"status_without_reply", "status=200", 0, "", "no llegó respuesta"},
        JudgeCase{"exists_nested", "$.data.id exists", 200, kDoc, nullptr},
        JudgeCase{"exists_null_member", "$.nada exists", 200, kDoc, nullptr},
        JudgeCase{"exists_absent", "$.data.nombre exists", 200, kDoc, "el miembro no está"},
        JudgeCase{"exists_through_a_scalar", "$.estado.id exists", 200, kDoc, "el miembro no está"},
        JudgeCase{"exists_index", "$.lista[1].n exists", 200, kDoc, nullptr},
        JudgeCase{"exists_index_past_end", "$.lista[2] exists", 200, kDoc, "el miembro no está"},
        JudgeCase{"exists_quoted_name", R"($.data["x.y"] exists)", 200, kDoc, nullptr},
        JudgeCase{"missing_absent", "$.error missing", 200, kDoc, nullptr},
        JudgeCase{"missing_present", "$.estado missing", 200, kDoc, "el miembro está: \"OK\""},
        JudgeCase{"equals_string", R"($.estado == "OK")", 200, kDoc, nullptr},
        JudgeCase{"equals_string_other", R"($.estado == "ERROR")", 200, kDoc, "el valor es \"OK\""},
        JudgeCase{"equals_number_any_form", "$.total == 1", 200, kDoc, nullptr},
        JudgeCase{"equals_text_is_not_number", "$.texto == 1", 200, kDoc, "el valor es \"1\""},
        JudgeCase{"equals_array", R"($.data.tags == ["a","b"])", 200, kDoc, nullptr},
        JudgeCase{"equals_object", R"($.lista[0] == {"n": 1.0})", 200, kDoc, nullptr},
        JudgeCase{"equals_null", "$.nada == null", 200, kDoc, nullptr},
        JudgeCase{"equals_absent", R"($.falta == "x")", 200, kDoc, "el miembro no está"},
        JudgeCase{"not_equals", "$.data.id != 8", 200, kDoc, nullptr},
        JudgeCase{"not_equals_missed", "$.data.id != 7", 200, kDoc, "el valor es 7"},
        JudgeCase{"root_scalar_document", R"($ == "OK")", 200, R"("OK")", nullptr},
        JudgeCase{"body_not_json", "$.estado exists", 200, "<html>hola</html>", "la respuesta no es JSON"},
        JudgeCase{"path_without_reply", "$.estado exists", 0, "", "no llegó respuesta"}),
    [](const auto& info) { return std::string(info.param.name); });

// A text that must not parse, with a fragment of the message that tells the user what is wrong
// with it.
struct WrongCase {
    const char* name;
    const char* text;
    const char* why;
};

class Wrong : public ::testing::TestWithParam<WrongCase> {};

TEST_P(Wrong, IsRefusedSayingWhat) {
    try {
        // The result is dropped because only the exception matters: reaching the next line means
        // the text was accepted, which fails the test. An exception of another type is not caught
        // below and fails it too.
        kv::RunExpectation::parse(QString::fromUtf8(GetParam().text));
        FAIL() << "accepted";
    } catch (const kv::Error& e) {
        EXPECT_TRUE(e.message().startsWith("La expectativa")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(GetParam().why))) << e.message().toStdString();
    }
}

// Several rows share a message on purpose: "20", "ok" and "6xx" are all answered with the
// three-digit rule, though 6xx has the right length and only its class is out of range. In the
// last row "1" alone would be a valid value; the "2" left after it makes the whole text refused.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Wrong,
    ::testing::Values(WrongCase{"empty", "  ", "está vacía"},
                      WrongCase{"status_no_operator", "status 200", "después de status"},
                      WrongCase{"status_two_digits", "status=20", "tres cifras"},
                      WrongCase{"status_word", "status=ok", "tres cifras"},
                      WrongCase{"status_class_six", "status=6xx", "tres cifras"},
                      WrongCase{"no_root", "data.id exists", "empieza con status"},
                      WrongCase{"dot_without_name", "$. exists", "falta el nombre"},
                      WrongCase{"index_not_number", "$.a[x] exists", "el índice"},
                      WrongCase{"index_negative", "$.a[-1] exists", "el índice"},
                      WrongCase{"quoted_name_unclosed", R"($["a exists)", "falta el cierre"},
                      WrongCase{"unknown_verb", "$.a present", "después de la ruta"},
                      WrongCase{"value_not_json", "$.estado == OK", "un valor JSON"},
                      WrongCase{"two_values", "$.estado == 1 2", "un valor JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Expectations, SeveralAreJudgedTogetherInTheirOrder) {
    const kv::RunExpectations e =
        kv::RunExpectations::parse({"status=200", "$.data.id exists", R"($.estado == "OK")"});
    // The texts come back in the order they were given.
    EXPECT_EQ(e.texts(), (QStringList{"status=200", "$.data.id exists", R"($.estado == "OK")"}));
    EXPECT_TRUE(e.missed(200, R"({"data":{"id":1},"estado":"OK"})").isEmpty());
    // This reply breaks all three at once: 500 is not 200, `data` is absent, and "KO" differs from
    // "OK". A first miss therefore does not stop the judging of the rest.
    const QStringList missed = e.missed(500, R"({"estado":"KO"})");
    // Must hold before the three indexes below are read.
    ASSERT_EQ(missed.size(), 3);
    EXPECT_TRUE(missed[0].startsWith("status=200: "));
    EXPECT_TRUE(missed[1].startsWith("$.data.id exists: "));
    EXPECT_TRUE(missed[2].startsWith(R"($.estado == "OK": )"));
}

} // namespace
