// Dates and times read from text: which forms are read, and which are refused.
#include "platform/text/Text.h"

#include <gtest/gtest.h>

namespace {

// One row drives both parsers: read holds the full date and time for parseDateTime, and its date
// part is what parseDate must give. A row that leaves read as {} expects a refusal from both.
struct DateTextCase {
    const char* name;
    const char16_t* text;
    const char* format; // the short date format
    QDateTime read;     // invalid: refused
};

// The time parts default to zero, so a text without a time is expected to read as midnight of that
// day.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

// The format decides which part is which: 1/2/2023 under dd/mm/yyyy is 1 February. Two-digit years
// turn at 50, so 49 reads as 2049 and 50 as 1950, while the four digits 0049 stay year 49. A
// separator is one character that is not a plain blank, and a character outside the basic plane,
// two UTF-16 units long, still counts as one.
const DateTextCase kCases[] = {
    {"DayMonthYear", u"31/12/2023", "dd/mm/yyyy", at(2023, 12, 31)},
    {"MonthDayYear", u"12/31/2023", "mm/dd/yyyy", at(2023, 12, 31)},
    {"YearMonthDay", u"2023-12-31", "yyyy-mm-dd", at(2023, 12, 31)},
    {"OneDigitParts", u"1/2/2023", "dd/mm/yyyy", at(2023, 2, 1)},
    {"TwoDigitYearThisCentury", u"1/2/49", "dd/mm/yy", at(2049, 2, 1)},
    {"TwoDigitYearLastCentury", u"1/2/50", "dd/mm/yy", at(1950, 2, 1)},
    {"FourDigitYearWithZeros", u"1/2/0049", "dd/mm/yyyy", at(49, 2, 1)},
    {"AnySeparators", u"1.2-2023", "dd/mm/yyyy", at(2023, 2, 1)},
    {"LetterSeparators", u"1ñ2€2023", "dd/mm/yyyy", at(2023, 2, 1)},
    {"SeparatorOutsideTheBasicPlane", u"1\U0001F4C52\U0001F4C52023", "dd/mm/yyyy", at(2023, 2, 1)},
    {"NoBreakSpaceIsASeparator", u"1\u00A02\u00A02023", "dd/mm/yyyy", at(2023, 2, 1)},
    {"BlanksAround", u" \t31/12/2023 \r\n", "dd/mm/yyyy", at(2023, 12, 31)},
    {"HoursAndMinutes", u"31/12/2023 23:59", "dd/mm/yyyy", at(2023, 12, 31, 23, 59)},
    {"WithSeconds", u"31/12/2023  7:05:09 ", "dd/mm/yyyy", at(2023, 12, 31, 7, 5, 9)},
    {"TimeAfterATab", u"31/12/2023\t1:2", "dd/mm/yyyy", at(2023, 12, 31, 1, 2)},
    {"Empty", u"", "dd/mm/yyyy", {}},
    {"OnlyBlanks", u"   ", "dd/mm/yyyy", {}},
    {"TwoParts", u"31/12", "dd/mm/yyyy", {}},
    {"FiveDigitYear", u"31/12/20234", "dd/mm/yyyy", {}},
    {"FiveDigitFirstPart", u"20231/12/31", "yyyy/mm/dd", {}},
    {"ThreeDigitMonth", u"31/012/2023", "dd/mm/yyyy", {}},
    {"BlankSeparator", u"31 12 2023", "dd/mm/yyyy", {}},
    {"TwoSeparators", u"31//12/2023", "dd/mm/yyyy", {}},
    {"NoSeparatorBeforeTime", u"31/12/2023T10:00", "dd/mm/yyyy", {}},
    {"ImpossibleDay", u"31/02/2023", "dd/mm/yyyy", {}},
    {"MonthZero", u"1/0/2023", "dd/mm/yyyy", {}},
    {"HourOnly", u"31/12/2023 10", "dd/mm/yyyy", {}},
    {"ThreeDigitMinutes", u"31/12/2023 10:300", "dd/mm/yyyy", {}},
    {"SecondsMissing", u"31/12/2023 10:30:", "dd/mm/yyyy", {}},
    {"ThreeDigitSeconds", u"31/12/2023 10:30:455", "dd/mm/yyyy", {}},
    {"ImpossibleHour", u"31/12/2023 24:00", "dd/mm/yyyy", {}},
    {"TextAfter", u"31/12/2023 10:30 h", "dd/mm/yyyy", {}},
    {"TextBefore", u"el 31/12/2023", "dd/mm/yyyy", {}},
    {"LeadingNoBreakSpace", u"\u00A031/12/2023", "dd/mm/yyyy", {}},
};

class DateTextTest : public ::testing::TestWithParam<DateTextCase> {};

// Each row must pass with both functions, so a bad time refuses the date as well: 31/12/2023 24:00
// gives no date from parseDate, although its date part is possible.
TEST_P(DateTextTest, ReadsTheFormsOfADateAndRefusesTheRest) {
    const DateTextCase& c = GetParam();
    kv::FormatSettings fs;
    fs.shortDateFormat = QString::fromLatin1(c.format);
    const QString text = QString::fromUtf16(c.text);
    // A refusal compares equal because {} is an invalid QDateTime, and the date() of that is an
    // invalid QDate.
    EXPECT_EQ(kv::parseDateTime(text, fs), c.read);
    EXPECT_EQ(kv::parseDate(text, fs), c.read.date());
}

// The row name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Texts, DateTextTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DateTextCase>& i) { return std::string(i.param.name); });

} // namespace
