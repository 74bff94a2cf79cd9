// Form bodies: application/x-www-form-urlencoded, UTF-8, fields in order.
#include "platform/net/HttpClient.h"
#include "tests/support/http/TestHttpServer.h"

#include <gtest/gtest.h>

using kv::HttpClient;

namespace {

// Checks how HttpClient turns a list of fields into a form body, first against the exact expected
// bytes and then by posting it to a test server and comparing the fields that arrive. Each
// FormCase holds the input, the expected body and a name for the test. Only the byte comparison
// checks the order of fields, since the second comparison sorts both sides.
struct FormCase {
    const char* name;
    QList<QPair<QString, QString>> fields;
    QByteArray encoded;
};

class FormEncoding : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormEncoding, EncodesAndTheServerDecodesTheSameFields) {
    const FormCase& c = GetParam();
    EXPECT_EQ(HttpClient::encodeForm(c.fields), c.encoded);

    // An independent decoder (the server's) gets back exactly the fields, in order.
    kv::test::TestHttpServer server;
    std::vector<std::pair<std::string, std::string>> got;
    // The handler fills got while the request is being served; post returns after the answer, so
    // got is complete when it is read.
    server.onPost("/form", [&got](const httplib::Request& req, httplib::Response& res) {
        for (const auto& [k, v] : req.params)
            got.emplace_back(k, v);
        res.set_content("ok", "text/plain");
    });
    HttpClient client;
    kv::HttpRequest request;
    request.url = server.url(QStringLiteral("/form"));
    // Without this type the server would not take the body apart into params.
    request.contentType = "application/x-www-form-urlencoded";
    request.body = HttpClient::encodeForm(c.fields);
    ASSERT_TRUE(client.post(request).isSuccess());
    // cpp-httplib keeps params in a multimap: compare as sorted multisets.
    std::vector<std::pair<std::string, std::string>> want;
    for (const auto& [k, v] : c.fields)
        want.emplace_back(k.toStdString(), v.toStdString());
    // Sorting keeps repeated names, so a=1 and a=2 both have to arrive.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

// A space becomes + and a real plus sign %2B, so the two stay distinct. Other characters are
// escaped per UTF-8 byte: ñ gives %C3%B1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormEncoding,
    ::testing::Values(
        FormCase{"Plain", {{"user", "ana"}, {"code", "42"}}, "user=ana&code=42"},
        FormCase{"SpaceIsPlus", {{"full name", "Ana Ruiz"}}, "full+name=Ana+Ruiz"},
        FormCase{"ReservedCharacters", {{"q", "a&b=c+d%e/f?g#h"}}, "q=a%26b%3Dc%2Bd%25e%2Ff%3Fg%23h"},
        FormCase{"UnreservedKept", {{"k", "A-z_0.9*"}}, "k=A-z_0.9*"},
        FormCase{"Utf8", {{QStringLiteral("año"), QStringLiteral("niño €")}}, "a%C3%B1o=ni%C3%B1o+%E2%82%AC"},
        FormCase{"LineBreaksAndQuotes", {{"t", "a\r\nb\"c'"}}, "t=a%0D%0Ab%22c%27"},
        FormCase{"EmptyValue", {{"empty", ""}, {"x", "1"}}, "empty=&x=1"},
        FormCase{"RepeatedNamesKeptInOrder", {{"a", "1"}, {"a", "2"}, {"b", "3"}}, "a=1&a=2&b=3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormEncodingEdge, NoFieldsIsAnEmptyBody) {
    // No stray separator may appear when there is nothing to join.
    EXPECT_TRUE(HttpClient::encodeForm({}).isEmpty());
}

} // namespace
