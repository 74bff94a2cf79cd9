// The JSON request document: the exact layout, escaping, array rows, dates and the current row.
// The request elements are loaded locally into the data module's dataset; no server is needed.

#include "engine/TDtmVelorim.h"

#include "platform/text/Text.h"
#include "shell/SDCOMConnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using kv::FieldDef;
using kv::FieldType;

namespace {

// One row for setElements. The order of the fields matters, because the tests fill them by
// position.
struct Element {
    int secItem;
    // A variant and not a string, so that a case can store a null name.
    QVariant name;
    // The code decides how the element is written: "S" and "I" become quoted text, "A" a list of
    // row objects, "D" a converted date, and "X" is left out.
    QString type;
    QVariant value;
    // Left out, it is null and the element stands at the top level. A number makes it a child of
    // that element, and BuildJsonRequest then writes no top-level member for it: in only_children,
    // element 5 with parent 4 gives an empty document.
    QVariant secItct = {};
};

class JsonBuilderTest : public ::testing::Test {
protected:
    JsonBuilderTest() : dtm(&connection, nullptr, kv::HttpSettings{}) {}

    // Opens the data module's dataset with these rows. A test that never calls it works on a
    // closed dataset, which AClosedElementsDataSetGivesADocumentWithoutMembers relies on.
    void setElements(const QList<Element>& elements) {
        kv::DataPacket p;
        // The rows appended below carry bare values without names, so their order must match this
        // list: a new field here needs a value at the same place there.
        p.fields = {FieldDef{QStringLiteral("SEC_ITEM"), FieldType::SmallInt, 0, true},
                    FieldDef{QStringLiteral("NMB_ITEM"), FieldType::String, 100, false},
                    FieldDef{QStringLiteral("TYP_ITEM"), FieldType::String, 1, false},
                    FieldDef{QStringLiteral("TYP_DATA"), FieldType::String, 1, false},
                    FieldDef{QStringLiteral("VAL_ITEM"), FieldType::String, 100, false},
                    FieldDef{QStringLiteral("SEC_ITCT"), FieldType::SmallInt, 0, false}};
        for (const Element& e : elements)
            p.rows.append({e.secItem, e.name, QStringLiteral("E"), e.type, e.value, e.secItct});
        dtm.SClntGnDrapiElements->setData(p);
    }

    // Stores array rows for an array element, as the extended data's after-post does.
    void setRows(int secItem, const QStringList& columns, const QList<QStringList>& rows) {
        // A scratch dataset that lives only until its bytes are saved. The order of the steps
        // counts: field definitions, then createDataSet, then the records.
        kv::ClientDataSet ds;
        for (const QString& c : columns) ds.addFieldDef(FieldDef{c, FieldType::String, 50, true});
        ds.createDataSet();
        for (const QStringList& r : rows) {
            QVariantList values;
            for (const QString& v : r) values.append(v);
            ds.appendRecord(values);
        }
        // The key is the element's number as decimal text, so the rows for SEC_ITEM 2 are stored
        // under "2". BuildJsonRequest finds them by that number, not by the element's name.
        dtm.Complex().setImage(QString::number(secItem), ds.saveToBytes());
    }

    // Must stay above `dtm`: members are built in declaration order and destroyed in reverse, so
    // the connection exists before the data module gets its address and outlives it.
    SDCOMConnection connection;
    TDtmVelorim dtm;
};

TEST_F(JsonBuilderTest, LayoutOfATextAnArrayAndADateMember) {
    // The date text is read with this process-wide setting. Setting it here keeps the result
    // independent of the machine and of tests that ran earlier.
    kv::FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
    setElements({{1, QStringLiteral("nombre"), QStringLiteral("S"), QStringLiteral("Ana")},
                 {2, QStringLiteral("items"), QStringLiteral("A"), QString()},
                 {3, QStringLiteral("fecha"), QStringLiteral("D"), QStringLiteral("31/12/2023")}});
    setRows(2, {QStringLiteral("codigo"), QStringLiteral("valor")}, {{QStringLiteral("7"), QStringLiteral("x")}});
    // Compared character by character, line breaks and tabs included. A list ends with its own
    // line break after "]", and the separator ",\r\n" comes after that, which is why the comma
    // stands alone on a line. The date 31/12/2023 comes out as 2023-12-31T00:00:00.
    const QString expected = QStringLiteral("{\r\n"
                                            "\t\"nombre\":\"Ana\",\r\n"
                                            "\t\"items\":[\r\n"
                                            "\t\t{\r\n"
                                            "\t\t\t\"codigo\":\"7\",\r\n"
                                            "\t\t\t\"valor\":\"x\"\r\n"
                                            "\t\t}\r\n"
                                            "\t]\r\n"
                                            ",\r\n"
                                            "\t\"fecha\":\"2023-12-31T00:00:00\"\r\n"
                                            "}");
    EXPECT_EQ(dtm.BuildJsonRequest(), expected);
}

struct LayoutCase {
    const char* name;
    QList<Element> elements;
    QString expected;
};

// JsonBuilderTest already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class JsonLayoutTest : public JsonBuilderTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(JsonLayoutTest, Builds) {
    setElements(GetParam().elements);
    EXPECT_EQ(dtm.BuildJsonRequest(), GetParam().expected);
}

// The document is "{\r\n", the members joined by ",\r\n", then "\r\n}", so no members leaves two
// line breaks in a row. A skipped "X" element must not leave a stray comma between its neighbours.
// A list without rows keeps the line breaks around the empty place. A null name drops the value
// too: "lost" does not appear in the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonLayoutTest,
    ::testing::Values(
        LayoutCase{"no_elements", {}, QStringLiteral("{\r\n\r\n}")},
        LayoutCase{"only_children",
                   {{5, QStringLiteral("hijo"), QStringLiteral("S"), QStringLiteral("v"), 4}},
                   QStringLiteral("{\r\n\r\n}")},
        LayoutCase{"extended_between_scalars",
                   {{1, QStringLiteral("a"), QStringLiteral("S"), QStringLiteral("1")},
                    {2, QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("ignored")},
                    {3, QStringLiteral("b"), QStringLiteral("I"), QStringLiteral("2")}},
                   QStringLiteral("{\r\n\t\"a\":\"1\",\r\n\t\"b\":\"2\"\r\n}")},
        LayoutCase{"array_without_rows",
                   {{1, QStringLiteral("lista"), QStringLiteral("A"), QString()}},
                   QStringLiteral("{\r\n\t\"lista\":[\r\n\r\n\t]\r\n\r\n}")},
        LayoutCase{"null_name_writes_empty_value",
                   {{1, QVariant(), QStringLiteral("S"), QStringLiteral("lost")}},
                   QStringLiteral("{\r\n\t\"\":\"\"\r\n}")},
        LayoutCase{"null_value_is_empty",
                   {{1, QStringLiteral("a"), QStringLiteral("S"), QVariant()}},
                   QStringLiteral("{\r\n\t\"a\":\"\"\r\n}")},
        LayoutCase{"quote_cannot_inject_a_member",
                   {{1, QStringLiteral("user"), QStringLiteral("S"), QStringLiteral("x\",\"role\":\"admin")}},
                   QStringLiteral("{\r\n\t\"user\":\"x\\\",\\\"role\\\":\\\"admin\"\r\n}")},
        LayoutCase{"control_characters_escaped",
                   {{1, QStringLiteral("nota"), QStringLiteral("S"), QStringLiteral("l1\r\nl2\\")}},
                   QStringLiteral("{\r\n\t\"nota\":\"l1\\r\\nl2\\\\\"\r\n}")}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the escaping through an independent parser, where the layout cases compare only the text.
TEST_F(JsonBuilderTest, AValueWithAQuoteStaysOneMemberOfValidJson) {
    setElements({{1, QStringLiteral("user"), QStringLiteral("S"), QStringLiteral("x\",\"role\":\"admin")},
                 {2, QStringLiteral("n"), QStringLiteral("S"), QStringLiteral("a\\b\tc")}});
    QJsonParseError pe;
    // BuildJsonRequest returns a QString, while the parser takes UTF-8 bytes.
    const QJsonObject o = QJsonDocument::fromJson(dtm.BuildJsonRequest().toUtf8(), &pe).object();
    ASSERT_EQ(pe.error, QJsonParseError::NoError);
    // QJsonObject returns its keys sorted, so "n" comes before "user" although it was written
    // second. Had the quote ended the value early, "role" would show up as a third key.
    EXPECT_EQ(o.keys(), (QStringList{QStringLiteral("n"), QStringLiteral("user")}));
    EXPECT_EQ(o.value(QStringLiteral("user")).toString(), QStringLiteral("x\",\"role\":\"admin"));
    EXPECT_EQ(o.value(QStringLiteral("n")).toString(), QStringLiteral("a\\b\tc"));
}

// Uses lists of three columns and of one, so the comma between columns is checked with several and
// with none.
TEST_F(JsonBuilderTest, ArrayRowsWriteEveryColumnInColumnOrder) {
    setElements({{1, QStringLiteral("tres"), QStringLiteral("A"), QString()},
                 {2, QStringLiteral("uno"), QStringLiteral("A"), QString()}});
    setRows(1, {QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3")},
            {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
             {QStringLiteral("d"), QStringLiteral("e\""), QStringLiteral("f")}});
    setRows(2, {QStringLiteral("solo")}, {{QStringLiteral("1")}});
    // The direct call returns just the row objects, without the brackets or the member name, which
    // BuildJsonRequest adds. Rows are joined by ",\r\n" and the last one has nothing after it. The
    // quote in "e\"" shows that cell values are escaped too.
    EXPECT_EQ(dtm.GetJSonFromArrayType(1), QStringLiteral("\t\t{\r\n"
                                                          "\t\t\t\"c1\":\"a\",\r\n"
                                                          "\t\t\t\"c2\":\"b\",\r\n"
                                                          "\t\t\t\"c3\":\"c\"\r\n"
                                                          "\t\t},\r\n"
                                                          "\t\t{\r\n"
                                                          "\t\t\t\"c1\":\"d\",\r\n"
                                                          "\t\t\t\"c2\":\"e\\\"\",\r\n"
                                                          "\t\t\t\"c3\":\"f\"\r\n"
                                                          "\t\t}"));
    EXPECT_EQ(dtm.GetJSonFromArrayType(2), QStringLiteral("\t\t{\r\n\t\t\t\"solo\":\"1\"\r\n\t\t}"));
    // No element and no rows are stored under 9: the answer is an empty text, not an error.
    EXPECT_EQ(dtm.GetJSonFromArrayType(9), QString());

    QJsonParseError pe;
    // The same rows once more inside the whole document, to show that the fragments and what
    // surrounds them form valid JSON.
    const QJsonObject o = QJsonDocument::fromJson(dtm.BuildJsonRequest().toUtf8(), &pe).object();
    ASSERT_EQ(pe.error, QJsonParseError::NoError);
    EXPECT_EQ(o.value(QStringLiteral("tres")).toArray().size(), 2);
    EXPECT_EQ(o.value(QStringLiteral("tres")).toArray().at(1).toObject().value(QStringLiteral("c3")).toString(),
              QStringLiteral("f"));
    EXPECT_EQ(o.value(QStringLiteral("uno")).toArray().at(0).toObject().value(QStringLiteral("solo")).toString(),
              QStringLiteral("1"));
}

TEST_F(JsonBuilderTest, TheCurrentRowStaysWhereItWas) {
    setElements({{1, QStringLiteral("a"), QStringLiteral("S"), QStringLiteral("1")},
                 {2, QStringLiteral("b"), QStringLiteral("S"), QStringLiteral("2")},
                 {3, QStringLiteral("c"), QStringLiteral("S"), QStringLiteral("3")}});
    // Moves to the second of three rows. A build that left the cursor on the first or the last row
    // would then be noticed, as recNo counts from 1.
    dtm.SClntGnDrapiElements->first();
    dtm.SClntGnDrapiElements->next();
    dtm.BuildJsonRequest();
    EXPECT_EQ(dtm.SClntGnDrapiElements->recNo(), 2);
}

TEST_F(JsonBuilderTest, AClosedElementsDataSetGivesADocumentWithoutMembers) {
    // Confirms the precondition: the fixture has just been built and nothing has been loaded. The
    // result is the same text as for an open dataset without rows.
    EXPECT_FALSE(dtm.SClntGnDrapiElements->active());
    EXPECT_EQ(dtm.BuildJsonRequest(), QStringLiteral("{\r\n\r\n}"));
}

struct DateCase {
    const char* name;
    QString shortDateFormat;
    QString text;
    QString expected;
};

class ConvertDateTest : public ::testing::TestWithParam<DateCase> {
protected:
    // The format is shared by the whole process. Without this reset, the format of the last case
    // would carry over into tests that run later in the same process.
    void TearDown() override { kv::FormatSettings::process() = kv::FormatSettings{}; }
};

TEST_P(ConvertDateTest, UsesTheProcessShortDateFormat) {
    kv::FormatSettings::process().shortDateFormat = GetParam().shortDateFormat;
    EXPECT_EQ(TDtmVelorim::ConvertDateToJSONFormat(GetParam().text), GetParam().expected);
}

// The format alone decides which number is the day: under dd/mm/yyyy, 5/3/2024 is the 5th of
// March. 12/31/2023 would need a month 31, so it gives the fallback 1899-01-01, as do an empty
// text and one that is no date; nothing is thrown. Month and day are padded to two digits but the
// year is not, so 0049 is written as 49.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertDateTest,
    ::testing::Values(
        DateCase{"day_month_year", QStringLiteral("dd/mm/yyyy"), QStringLiteral("31/12/2023"),
                 QStringLiteral("2023-12-31T00:00:00")},
        DateCase{"month_day_year", QStringLiteral("mm/dd/yyyy"), QStringLiteral("12/31/2023"),
                 QStringLiteral("2023-12-31T00:00:00")},
        DateCase{"iso_order", QStringLiteral("yyyy-mm-dd"), QStringLiteral("2023-12-31"),
                 QStringLiteral("2023-12-31T00:00:00")},
        DateCase{"single_digits_padded", QStringLiteral("dd/mm/yyyy"), QStringLiteral("5/3/2024"),
                 QStringLiteral("2024-03-05T00:00:00")},
        DateCase{"year_below_a_thousand_as_its_number", QStringLiteral("dd/mm/yyyy"), QStringLiteral("1/2/0049"),
                 QStringLiteral("49-02-01T00:00:00")},
        DateCase{"time_of_day_dropped", QStringLiteral("dd/mm/yyyy"), QStringLiteral("31/12/2023 23:59:58"),
                 QStringLiteral("2023-12-31T00:00:00")},
        DateCase{"wrong_order_for_format", QStringLiteral("dd/mm/yyyy"), QStringLiteral("12/31/2023"),
                 QStringLiteral("1899-01-01T00:00:00")},
        DateCase{"not_a_date", QStringLiteral("dd/mm/yyyy"), QStringLiteral("mañana"),
                 QStringLiteral("1899-01-01T00:00:00")},
        DateCase{"empty", QStringLiteral("dd/mm/yyyy"), QString(), QStringLiteral("1899-01-01T00:00:00")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
