// A catalogue file read endpoint by endpoint (parseCatalogueRows, what the import uses) gives
// exactly the rows of the file read whole (parseCatalogue), and where the file is wrong it
// fails with the very message the whole reading gives, wherever the fault lies.
#include "engine/CatalogueFile.h"
#include "platform/text/Error.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// One endpoint object; `extra` goes in as further members.
std::string endpoint(int code, const std::string& extra = {}) {
    // `extra` follows the closing bracket of "elements", so it must begin with a comma. The code
    // also forms the name: code 2 gives "e2". Element 3 is a child of list 2, and element 4 takes
    // its value from endpoint 1, so the rows compared include links between items and between
    // endpoints.
    return R"({"code": )" + std::to_string(code) + R"(, "name": "e)" + std::to_string(code) +
           R"(", "url": "https://a.example/x", "headers": [{"item": 1, "name": "X-App", "value": "kv"}],
              "elements": [{"item": 2, "name": "lineas", "type": "A"}, {"item": 3, "name": "c", "parent": 2},
                           {"item": 4, "name": "t", "from": {"endpoint": 1, "item": "data.token"}}])" +
           extra + "}";
}

// `groups` is pasted in as it is, which lets a case close the list early and add a second "groups"
// member. `head` needs no trailing comma, as one is added here.
std::string file(const std::string& groups, const std::string& head = R"("format": "kvelorim-catalogue", "version": 1)") {
    return "{" + head + R"(, "groups": )" + groups + "}";
}

// Everything the server is sent, as one comparable value.
QVariantList sent(kv::CatalogueRows rows) {
    // An absent company becomes a null variant, so it differs from a company of 0. The order
    // matters to the test below, which reads the endpoint count at index 2.
    return {rows.company ? QVariant(*rows.company) : QVariant(), rows.groupCount, rows.endpointCount, rows.groups,
            rows.endpoints, rows.items.take()};
}

// Shared by both suites: valid files for CatalogueRowsTest, wrong ones for CatalogueFaultTest.
struct FileCase {
    const char* name;
    std::string json;
};

class CatalogueRowsTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(CatalogueRowsTest, ReadByEndpointGivesTheRowsOfTheWholeFile) {
    const QByteArray json = QByteArray::fromStdString(GetParam().json);
    QVariantList whole;
    // The whole reading is the reference. If it throws, the test stops here, since there would be
    // nothing to compare with.
    ASSERT_NO_THROW(whole = sent(kv::catalogueRows(kv::parseCatalogue(json))));
    QVariantList byEndpoint;
    ASSERT_NO_THROW(byEndpoint = sent(kv::parseCatalogueRows(json)));
    EXPECT_EQ(byEndpoint, whole);
    // Two empty results would be equal too, so a case must yield at least one endpoint to prove
    // something.
    EXPECT_GT(whole[2].toInt(), 0);
}

const std::string kTwo = "[" + endpoint(1) + ", " + endpoint(2) + "]";

// The first case with brackets also puts "format" last in the head, and lets endpoint 1 take its
// token from endpoint 2, which is read after it. Groups with a null or an empty "endpoints" stand
// before one with two endpoints, so the reader has to get past them and still find the third
// group's list.
INSTANTIATE_TEST_SUITE_P(
    Files, CatalogueRowsTest,
    ::testing::Values(
        FileCase{"plain", file(R"([{"code": 1, "name": "G", "endpoints": )" + kTwo + "}]")},
        // Brackets, quotes and escapes inside texts and unknown members must not move the ranges.
        FileCase{"brackets_and_escapes_in_texts",
                 file("[{\"code\": 1,\t\"name\": \"G ] } \\\" \\\\\",\r\n \"endpoints\" :\n[ " +
                      endpoint(1, R"(, "description": "}]{[ \"x\" \\ \u00e9 ñ", "tokenFrom": {"endpoint": 2, "item": "a]}"}, "token": "[{\"")") +
                      " ,\n" + endpoint(2) + " ] }, {\"code\": 2, \"name\": \"H\", \"endpoints\": [" + endpoint(3) + "]}]",
                      R"("version": 1, "company": 7, "format": "kvelorim-catalogue")")},
        FileCase{"groups_without_endpoints",
                 file(R"([{"code": 1, "name": "G", "endpoints": null}, {"code": 2, "name": "H", "endpoints": []},
                          {"code": 3, "name": "I", "endpoints": )" + kTwo + "}]")},
        FileCase{"a_member_given_twice_in_an_endpoint",
                 file(R"([{"code": 1, "name": "G", "endpoints": [)" + endpoint(1, R"(, "name": "otro")") + "]}]")},
        // Shapes read whole instead: escaped member names, members given twice, a byte order mark.
        FileCase{"escaped_name_of_groups", "{\"format\": \"kvelorim-catalogue\", \"version\": 1, \"group\\u0073\": [{"
                                           "\"code\": 1, \"name\": \"G\", \"endpoints\": " + kTwo + "}]}"},
        FileCase{"groups_given_twice", file(R"([{"code": 9, "name": "X", "endpoints": [)" + endpoint(9) + "]}], \"groups\": [" +
                                            R"({"code": 1, "name": "G", "endpoints": )" + kTwo + "}]")},
        FileCase{"endpoints_given_twice",
                 file(R"([{"code": 1, "name": "G", "endpoints": [)" + endpoint(5) + "], \"endpoints\": " + kTwo + "}]")},
        FileCase{"byte_order_mark", "\xEF\xBB\xBF" + file(R"([{"code": 1, "name": "G", "endpoints": )" + kTwo + "}]")}),
    [](const auto& info) { return std::string(info.param.name); });

class CatalogueFaultTest : public ::testing::TestWithParam<FileCase> {};

// Only kv::Error counts as a fault; another exception passes through and fails the test. The empty
// optional means that nothing was thrown, which stays distinct from an error with an empty
// message.
std::optional<QString> faultOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const kv::Error& e) {
        return e.message();
    }
    return std::nullopt;
}

TEST_P(CatalogueFaultTest, ReadByEndpointFailsWithTheMessageOfTheWholeFile) {
    const QByteArray json = QByteArray::fromStdString(GetParam().json);
    const std::optional<QString> whole = faultOf([&] { kv::parseCatalogue(json); });
    // Without this check, a file that both readings accept would compare as equal and pass.
    ASSERT_TRUE(whole.has_value()) << "the case must be a wrong file";
    // If the reading by endpoint accepts the file, faultOf gives an empty optional, which differs
    // from the message and fails the case.
    EXPECT_EQ(faultOf([&] { kv::parseCatalogueRows(json); }), whole);
}

// Stops right before the value of "endpoints". Each use has to supply that value and then close
// the group and the list with "}]".
const std::string kGroup = R"([{"code": 1, "name": "G", "endpoints": )";

// Several faults cannot be seen from one endpoint alone: endpoint 2 returns in a second group,
// text follows the closing brace, or the version is 2 while the endpoints are fine. In
// second_endpoint_without_url the first endpoint is valid, so the message has to give the position
// in the whole file. The group without a name also holds an incomplete endpoint, and both readings
// must report the same one of the two. The unknown member "x" is a list nested 400 deep.
INSTANTIATE_TEST_SUITE_P(
    Files, CatalogueFaultTest,
    ::testing::Values(
        FileCase{"no_comma_between_endpoints", file(kGroup + "[" + endpoint(1) + " " + endpoint(2) + "]}]")},
        FileCase{"comma_after_the_last_endpoint", file(kGroup + "[" + endpoint(1) + ",]}]")},
        FileCase{"syntax_error_inside_an_endpoint", file(kGroup + "[" + endpoint(1) + R"(, {"code": 2, "name": }]}])")},
        FileCase{"unterminated_text", file(kGroup + "[" + endpoint(1) + R"(, {"code": 2, "name": "e]}])")},
        FileCase{"text_after_the_object", file(kGroup + kTwo + "}]") + " x"},
        FileCase{"an_endpoint_that_is_not_an_object", file(kGroup + "[" + endpoint(1) + ", 5]}]")},
        FileCase{"endpoints_not_a_list", file(kGroup + "{}}]")},
        FileCase{"a_group_that_is_not_an_object", file("[7]")},
        FileCase{"endpoint_repeated_in_another_group",
                 file(kGroup + kTwo + R"(}, {"code": 2, "name": "H", "endpoints": [)" + endpoint(2) + "]}]")},
        FileCase{"second_endpoint_without_url",
                 file(kGroup + "[" + endpoint(1) + R"(, {"code": 2, "name": "e2", "url": null}]}])")},
        FileCase{"group_fault_before_its_endpoints", file(R"([{"code": 1, "endpoints": [{"code": 0}]}])")},
        FileCase{"unknown_member_deep_inside_an_endpoint",
                 file(kGroup + "[" + endpoint(1, ", \"x\": " + std::string(400, '[') + std::string(400, ']')) + "]}]")},
        FileCase{"unknown_member_of_a_group", file(R"([{"code": 1, "name": "G", "nota": [], "endpoints": )" + kTwo + "}]")},
        FileCase{"wrong_version", file(kGroup + kTwo + "}]", R"("format": "kvelorim-catalogue", "version": 2)")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
