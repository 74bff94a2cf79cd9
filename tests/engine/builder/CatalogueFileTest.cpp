// The catalogue file reader refuses every mistake with the member's path, before anything is
// stored: misspelt members, TLS names that would mean another version, addresses the engine
// cannot call, names with control characters, numbers out of every range.
#include "engine/CatalogueFile.h"
#include "platform/text/Error.h"

#include <gtest/gtest.h>

namespace {

// One endpoint inside a valid document; `endpoint` is spliced in as its members.
QByteArray document(const QByteArray& endpoint, const QByteArray& root = {}) {
    // Both arguments land right beside a comma. The text of `endpoint` follows one, so it needs at
    // least one member; `root` goes in before "groups", so it must end with its own comma. With
    // root `"company":1.5,` the text runs `"version":1,"company":1.5,"groups":[`. The spliced
    // members sit in the first endpoint of the first group, which is why the expected paths start
    // with groups[0].endpoints[0].
    return R"({"format":"kvelorim-catalogue","version":1,)" + root +
           R"("groups":[{"code":1,"name":"N","endpoints":[{"code":5,"name":"E",)" + endpoint + "}]}]}";
}

// `name` becomes the suffix of the test's name, so it must be unique within the suite and hold
// just letters, digits and underscores.
struct ImportCase {
    const char* name;
    QByteArray file;
    const char* says; // nullptr: accepted
};

class CatalogueStrictness : public ::testing::TestWithParam<ImportCase> {};

TEST_P(CatalogueStrictness, RefusesMistakesWithTheirPath) {
    const ImportCase& c = GetParam();
    // Accepted cases end here, because a null `says` must not reach the prefix comparison below.
    if (!c.says) {
        EXPECT_NO_THROW(kv::parseCatalogue(c.file));
        return;
    }
    try {
        kv::parseCatalogue(c.file);
        // Reached only when the parser threw nothing. An exception of another type than kv::Error
        // is not caught here and fails the test as well.
        FAIL() << "accepted";
    } catch (const kv::Error& e) {
        // Only the start of the message is compared, so a case may give the path and its colon and
        // leave the wording open, as ftp_address does. The expected text holds accented letters,
        // hence the conversion from UTF-8.
        EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.says))) << e.message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueStrictness,
    ::testing::Values(
        ImportCase{"valid", document(R"("url":"https://api.example.com","resource":"x","tls":"tls12")"), nullptr},
        ImportCase{"empty_tls_allowed", document(R"("url":"http://h","tls":"")"), nullptr},
        ImportCase{"misspelt_root_member",
                   R"({"format":"kvelorim-catalogue","version":1,"endpionts":[]})", "$.endpionts: miembro desconocido"},
        ImportCase{"misspelt_endpoint_member", document(R"("url":"http://h","tokn":"x")"),
                   "groups[0].endpoints[0].tokn: miembro desconocido"},
        ImportCase{"misspelt_item_member",
                   document(R"("url":"http://h","elements":[{"item":1,"name":"a","vale":"1"}])"),
                   "groups[0].endpoints[0].elements[0].vale: miembro desconocido"},
        ImportCase{"parent_on_a_header",
                   document(R"("url":"http://h","headers":[{"item":1,"name":"a","parent":2}])"),
                   "groups[0].endpoints[0].headers[0].parent: miembro desconocido"},
        ImportCase{"tls_with_a_dot", document(R"("url":"https://h","tls":"tls1.2")"),
                   "groups[0].endpoints[0].tls: \"tls1.2\" no es válido"},
        ImportCase{"tls_upper_case", document(R"("url":"https://h","tls":"TLS12")"), "groups[0].endpoints[0].tls:"},
        ImportCase{"ftp_address", document(R"("url":"ftp://h")"), "groups[0].endpoints[0].url:"},
        ImportCase{"address_without_host", document(R"("url":"http://")"), "groups[0].endpoints[0].url:"},
        ImportCase{"relative_address", document(R"("url":"api/v1")"), "groups[0].endpoints[0].url:"},
        ImportCase{"escape_in_endpoint_name",
                   R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N","endpoints":[{"code":5,"name":"E\u001b[2J","url":"http://h"}]}]})",
                   "groups[0].endpoints[0].name: contiene un carácter de control"},
        ImportCase{"line_break_in_group_name",
                   R"({"format":"kvelorim-catalogue","version":1,"groups":[{"code":1,"name":"N\nX","endpoints":[]}]})",
                   "groups[0].name: contiene un carácter de control"},
        ImportCase{"bidi_override_in_item_name",
                   document(R"("url":"http://h","elements":[{"item":1,"name":"a\u202Eb"}])"),
                   "groups[0].endpoints[0].elements[0].name: contiene un carácter de control"},
        ImportCase{"nul_in_resource", document(R"("url":"http://h","resource":"a\u0000b")"),
                   "groups[0].endpoints[0].resource: contiene un carácter de control"},
        ImportCase{"huge_number", document(R"("url":"http://h")", R"("company":1e300,)"), "$.company: fuera de rango"},
        ImportCase{"fraction", document(R"("url":"http://h")", R"("company":1.5,)"), "$.company: se esperaba un número entero"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
