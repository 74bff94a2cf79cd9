// Data files of a run: each CSV edge case as a row of a table (what the rows become, or why a
// row is refused), JSON Lines with arrays, and the files that stop the run before it starts.

#include "engine/RunData.h"

#include "platform/text/Error.h"

#include <gtest/gtest.h>

using kv::RunData;
using kv::RunDataRow;

namespace {

// The name becomes part of the test's name, so it keeps to letters, digits and underscores. The
// expected problem is a fragment of the message, not the whole of it.
struct CsvCase {
    const char* name;
    QByteArray text;
    // Each row: its --set texts, its --row texts, its problem (empty: none).
    QList<std::tuple<QStringList, QStringList, QString>> rows;
};

class Csv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(Csv, RowsBecomeTheValuesOfTheirColumns) {
    const QList<RunDataRow> rows = RunData::parseCsv(GetParam().text);
    ASSERT_EQ(rows.size(), GetParam().rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const auto& [sets, arrayRows, problem] = GetParam().rows.at(i);
        // Numbers count data rows from 1, leaving out the header and blank lines. In
        // empty_values_and_blank_lines the row "1," is number 2 although it is the fourth line of
        // the text.
        EXPECT_EQ(rows[i].number, i + 1);
        EXPECT_EQ(rows[i].sets, sets) << "row " << i + 1;
        EXPECT_EQ(rows[i].arrayRows, arrayRows) << "row " << i + 1;
        EXPECT_TRUE(rows[i].problem.contains(problem)) << rows[i].problem.toStdString();
        // Every text contains the empty one, so the check above passes for any problem when none
        // is expected. This one catches a good row that was refused.
        EXPECT_EQ(rows[i].problem.isEmpty(), problem.isEmpty()) << rows[i].problem.toStdString();
    }
}

// A refused row stays in the list without values and the rows after it are still read: in
// missing_column row 1 is refused and row 2 gives a=4. In array_cells_in_row_order the index in
// the header decides the row, not the column order, so l[1] comes out first as c=p,v=1. A comma or
// backslash inside a cell gets a backslash before it, because a bare comma separates cells: q,r
// becomes q\,r.
INSTANTIATE_TEST_SUITE_P(
    Rfc4180, Csv,
    ::testing::Values(
        CsvCase{"plain_lf", "a,b\n1,2\n3,4\n", {{{"a=1", "b=2"}, {}, ""}, {{"a=3", "b=4"}, {}, ""}}},
        CsvCase{"crlf_and_no_final_break",
                "a,b\r\n1,2\r\n3,4",
                {{{"a=1", "b=2"}, {}, ""}, {{"a=3", "b=4"}, {}, ""}}},
        CsvCase{"quotes_commas_and_doubled_quotes",
                "a,b\n\"x, y\",\"di \"\"hola\"\"\"\n",
                {{{"a=x, y", "b=di \"hola\""}, {}, ""}}},
        CsvCase{"line_breaks_inside_quotes",
                "a,b\n\"uno\r\ndos\",\"tres\nx\"\n9,8\n",
                {{{"a=uno\r\ndos", "b=tres\nx"}, {}, ""}, {{"a=9", "b=8"}, {}, ""}}},
        CsvCase{"utf8_byte_order_mark",
                "\xEF\xBB\xBFnombre,ciudad\nAna,Bogot\xC3\xA1\n",
                {{{"nombre=Ana", QString::fromUtf8("ciudad=Bogotá")}, {}, ""}}},
        CsvCase{"empty_values_and_blank_lines",
                "a,b\n,\n\n1,\n",
                {{{"a=", "b="}, {}, ""}, {{"a=1", "b="}, {}, ""}}},
        CsvCase{"missing_column",
                "a,b,c\n1,2\n4,5,6\n",
                {{{}, {}, "tiene 2 campos y el encabezado 3"}, {{"a=4", "b=5", "c=6"}, {}, ""}}},
        CsvCase{"extra_column", "a\n1,2\n", {{{}, {}, "tiene 2 campos y el encabezado 1"}}},
        CsvCase{"open_quote_at_the_end",
                "a,b\n1,2\n\"3,4\n",
                {{{"a=1", "b=2"}, {}, ""}, {{}, {}, "abre comillas sin cerrarlas"}}},
        CsvCase{"array_cells_in_row_order",
                "n,l[2].c,l[1].c,l[1].v,l[2].v\nA,x\\y,p,1,\"q,r\"\n",
                {{{"n=A"}, {"l:c=p,v=1", "l:c=x\\\\y,v=q\\,r"}, ""}}},
        CsvCase{"array_rows_count_from_one", "l[0].c\nx\n", {{{}, {}, "se numeran desde 1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunDataFiles, JsonLinesTakeValuesAndListsOfObjects) {
    const QList<RunDataRow> rows =
        RunData::parseJsonLines("{\"nombre\":\"Ana\",\"salario\":1500.5,\"activo\":true,\"lineas\":[{"
                                "\"concepto\":\"a,b\"},{\"concepto\":\"c\"}]}\n"
                                "\n"
                                "no es json\n"
                                "{\"anidado\":{\"x\":1}}\r\n"
                                "[1,2]\n");
    // Five lines give four rows, because the blank one is skipped. The three bad lines stay as
    // rows with a problem and do not stop the reading.
    ASSERT_EQ(rows.size(), 4);
    // The values come out ordered by key, not in the order of the line, where nombre is first.
    EXPECT_EQ(rows[0].sets, (QStringList{"activo=true", "nombre=Ana", "salario=1500.5"}));
    EXPECT_EQ(rows[0].arrayRows, (QStringList{"lineas:concepto=a\\,b", "lineas:concepto=c"}));
    EXPECT_TRUE(rows[0].problem.isEmpty());
    EXPECT_EQ(rows[1].line, 3);
    EXPECT_TRUE(rows[1].problem.contains("no es un objeto JSON")) << rows[1].problem.toStdString();
    EXPECT_TRUE(rows[2].problem.contains("anidado es un objeto"));
    EXPECT_TRUE(rows[3].problem.contains("se esperaba"));
}

TEST(RunDataFiles, AFileWithoutAUsableHeaderStopsTheRun) {
    // No text, blank lines only, a column without a name and a quote left open in the header.
    // Without columns no row can be given values, so the parser throws instead of reporting a
    // problem per row.
    for (const QByteArray& text :
         {QByteArray(""), QByteArray("\n\n"), QByteArray("a,,b\n1,2,3\n"), QByteArray("\"a\n")}) {
        EXPECT_THROW(RunData::parseCsv(text), kv::Error) << text.constData();
    }
    EXPECT_THROW(RunData::read(QStringLiteral("/nonexistent/datos.csv")), kv::Error);
}

} // namespace
