// Session values: the filter reduction, the version split, the company/type split and the
// permission rules.
#include "shell/SessionValues.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <gtest/gtest.h>
#include <random>

namespace {

struct FilterCase {
    const char* name;
    const char* input;
    const char* expected;
};
// GoogleTest finds this overload through the namespace of the type and prints the case name in
// place of the struct's raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseFilterTest : public ::testing::TestWithParam<FilterCase> {};

// ParseFilter works in place: the text is cut into items, quoted stretches or single words, and
// replaced by the first item that begins with AND in any case, or by nothing.
TEST_P(ParseFilterTest, KeepsOnlyTheConditionBeginningWithAnd) {
    QString text = QString::fromUtf8(GetParam().input);
    kv::ParseFilter(text);
    EXPECT_EQ(text, QString::fromUtf8(GetParam().expected));
}

// An unquoted "AND COD_EMPR = 1" splits into AND, COD_EMPR, = and 1, so just the first word is
// left; quotes keep a condition whole. The test is for a prefix and not a word, which is why
// aNdroid and andy qualify.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFilterTest,
    ::testing::Values(
        FilterCase{"QuotedConditionBetweenWords", R"(CODIGO "AND COD_EMPR = 1" NOMBRE)", "AND COD_EMPR = 1"},
        FilterCase{"UnquotedConditionIsCutToItsFirstWord", "AND COD_EMPR = 1", "AND"},
        FilterCase{"NoItemBeginsWithAnd", "uno dos tres", ""},
        FilterCase{"PrefixMatchAnyCase", "x aNdroid y", "aNdroid"},
        FilterCase{"FirstOfSeveralInListOrderKeepsItsCase", R"("and a = 1" "AND b = 2")", "and a = 1"},
        FilterCase{"UnclosedQuoteGivesEmptyItemThenPlainItems", R"(uno "andy x)", "andy"},
        FilterCase{"LeadingBlankAddsAnEmptyItemFirst", "  AND", "AND"},
        FilterCase{"QuotedItemIsTrimmed", R"("  AND c = 'x'  " z)", "AND c = 'x'"},
        FilterCase{"OnlyQuotes", R"("""""")", ""}, FilterCase{"EmptyText", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The reduction read step by step on a text that shrinks, as the host's rules put it: the
// reference the module's linear reading must agree with.
QString referenceParseFilter(QString text) {
    const QChar blank(' '), quote('"');
    QStringList items;
    // Bounds the loop should a pass ever leave the text unchanged; the random texts have fewer
    // than 40 characters and stay far below the limit.
    int guard = 0;
    while (!kv::trimmed(text).isEmpty() && ++guard < 10000) {
        QString token;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c != blank && c != quote) token += c;
            // A word ends at a blank, or when it equals all that is left, as the last word has no
            // blank after it. A text starting with a blank ends an empty word at once: "  AND"
            // gives an empty item and then AND.
            if (c == blank || kv::trimmed(token) == kv::trimmed(text)) {
                items.append(kv::trimmed(token));
                const qsizetype at = token.isEmpty() ? -1 : text.indexOf(token);
                if (at >= 0) text.remove(at, token.size());
                text = kv::trimmed(text);
                break;
            }
            if (c == quote) {
                // Drops the first character, which is the quote only when the item starts with it.
                // For ab"cd the a goes, b becomes the item, and cd is left for the next pass.
                text.remove(0, 1);
                const qsizetype close = text.indexOf(quote);
                // Without a closing quote the item is empty and mid(0) keeps the remainder, so uno
                // "andy x gives uno, an empty item, andy and x.
                items.append(close < 0 ? QString() : kv::trimmed(text.left(close)));
                text = kv::trimmed(text.mid(close + 1));
                break;
            }
        }
    }
    text.clear();
    // Goes from last to first and overwrites the text on every match, so the earliest match wins.
    // Taking an item out while going backwards does not shift those still to be visited.
    for (qsizetype i = items.size() - 1; i >= 0; --i)
        if (kv::upperAscii(items.at(i)).startsWith("AND")) text = items.takeAt(i);
    return text;
}

// The fixed seed repeats the same 5000 texts on every run, so a failure can be reproduced. The
// alphabet is weighted towards the letters of AND, blanks, quotes and control characters, where
// the splitting rules meet.
TEST(ParseFilter, AgreesWithTheStepByStepReadingForAnyText) {
    const QString alphabet = QStringLiteral("aNDnd \"\t\x01x=;");
    std::mt19937 rng(12345);
    for (int n = 0; n < 5000; ++n) {
        QString text;
        const int len = int(rng() % 40);
        for (int i = 0; i < len; ++i)
            text += alphabet.at(int(rng() % alphabet.size()));
        QString parsed = text;
        kv::ParseFilter(parsed);
        EXPECT_EQ(parsed, referenceParseFilter(text)) << "filter: [" << text.toStdString() << "]";
        // A property checked apart from the reference: a result is either empty or begins with
        // AND, so an error shared by both readings could still show here.
        if (!parsed.isEmpty()) {
            EXPECT_TRUE(parsed.left(3).compare(QLatin1String("AND"), Qt::CaseInsensitive) == 0)
                << text.toStdString() << " -> " << parsed.toStdString();
        }
    }
}

TEST(ParseFilter, EndsOnALongText) {
    QString text;
    // Every seventh piece is a quote, 7143 in all. The number is odd, so the last one stays
    // unclosed and the closing condition is read as plain words.
    for (int i = 0; i < 50000; ++i)
        text += (i % 7 == 0) ? QStringLiteral("\" ") : QStringLiteral("ab ");
    text += QStringLiteral("AND x = 1");
    kv::ParseFilter(text); // linear: a quadratic reading would take minutes here
    EXPECT_TRUE(text.isEmpty() || text.startsWith("AND"));
}

TEST(StoreHostValues, ABlankFilterIsNotParsedAndTheFirstParameterOrderHolds) {
    kv::storeHostValues("SQLITE", "L1", "srv", "ADMIN", "L2", "12CSS", "   ", "1.0");
    // Parsing would have reduced the blanks to an empty text; keeping them shows that the step was
    // skipped.
    EXPECT_EQ(gStFiltro, "   ");
    kv::storeHostValues("SQLITE", "L1", "srv", "ADMIN", "L2", "12CSS", R"(a "AND x = 1")", "1.0");
    EXPECT_EQ(gStFiltro, "AND x = 1");
    EXPECT_EQ(gStProtocolo, "SQLITE");
    EXPECT_EQ(gStParLogin1, "L1");
    EXPECT_EQ(gStServidor, "srv");
    EXPECT_EQ(gStUsuario, "ADMIN");
    EXPECT_EQ(gStParLogin2, "L2");
    EXPECT_EQ(gStEmpresaTipo, "12CSS");
    // This and the next four values are not among the arguments. The two server names are the ones
    // under which SessionStartTest registers its factories, so changing them here means changing
    // them there.
    EXPECT_EQ(gStServerGUID, "{B2026824-899A-4943-9191-142A38FD3002}");
    EXPECT_EQ(gStServerName, "KVelorim.KVelorimDmr");
    EXPECT_EQ(gStServerGUIDNet, "{C6813A22-9651-4318-8E2A-641F26B2FDBA}");
    EXPECT_EQ(gStServerNameNet, "KVelorimBD.KVelorim");
    EXPECT_EQ(gStPublicKeyToken, "9a2d5c7e3b1f8046");
}

struct VersionCase {
    const char* name;
    const char* input;
    const char* version;
    const char* date;
};
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class ClientVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ClientVersionTest, SplitsAtTheFirstSemicolon) {
    // Both outputs start with a value no case expects, so a part that is absent must be cleared
    // and not left alone: "7.2.1" has to empty the date.
    QString version = "stale", date = "stale";
    kv::splitClientVersion(QString::fromUtf8(GetParam().input), version, date);
    EXPECT_EQ(version, QString::fromUtf8(GetParam().version));
    EXPECT_EQ(date, QString::fromUtf8(GetParam().date));
}

// Only the first semicolon divides: "7.2;a;b" gives version 7.2 and date a;b. The date is passed
// on as text, with no check of its form.
INSTANTIATE_TEST_SUITE_P(Cases, ClientVersionTest,
                         ::testing::Values(VersionCase{"NoSemicolon", "7.2.1", "7.2.1", ""},
                                           VersionCase{"VersionAndDate", "7.2.1;15/03/2024", "7.2.1",
                                                       "15/03/2024"},
                                           VersionCase{"SecondSemicolonKept", "7.2;a;b", "7.2", "a;b"},
                                           VersionCase{"OnlyDate", ";15/03/2024", "", "15/03/2024"},
                                           VersionCase{"Empty", "", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The letters are tried in the order C, D, A, each over the whole text, so the leftmost letter
// does not necessarily win. In "7DAC" the C at position 4 is found first and the company becomes
// 7DA. Positions count from 1, and 0 means an empty text, which is not an error, while a text
// without any of the letters is.
TEST(SplitEmpresaTipo, SearchesCThenDThenAOverTheWholeText) {
    auto et = kv::splitEmpresaTipo("12CSS");
    EXPECT_EQ(et.company, "12");
    EXPECT_EQ(et.type, "C");
    EXPECT_EQ(et.position, 3);
    et = kv::splitEmpresaTipo("7DAC"); // a "C" anywhere wins
    EXPECT_EQ(et.company, "7DA");
    EXPECT_EQ(et.position, 4);
    et = kv::splitEmpresaTipo("40DS");
    EXPECT_EQ(et.type, "D");
    EXPECT_EQ(kv::splitEmpresaTipo("").position, 0);
    try {
        kv::splitEmpresaTipo("12XS");
        FAIL() << "no error";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Tipo de Usuario Inválido"));
    }
}

// position is the place of the type letter, counted from 1, as splitEmpresaTipo returns it. It is
// passed separately from the text, so the two can disagree.
struct PermissionCase {
    const char* name;
    const char* user;
    const char* text;
    int position;
    bool access;
    int buttons;
    bool audit;
    const char* permiso2;
};
void PrintTo(const PermissionCase& c, std::ostream* os) {
    *os << c.name;
}

class PermissionsTest : public ::testing::TestWithParam<PermissionCase> {};

// The letters after the type decide. In "12CSS" the last S gives buttons 1 and in "12CSN" the N
// gives 0, both with access. Type A ignores them: "12ASS" gives buttons 0 and audit. A buttons
// value of -1 does not by itself mean refusal, as "12DX" has it with access granted.
TEST_P(PermissionsTest, FollowsTheTypeLetter) {
    const auto& c = GetParam();
    const auto p = kv::verifyPermissions(c.user, c.text, c.position);
    EXPECT_EQ(p.access, c.access);
    EXPECT_EQ(p.buttons, c.buttons);
    EXPECT_EQ(p.verAuditoria, c.audit);
    EXPECT_EQ(p.permiso[1], QString::fromUtf8(c.permiso2));
}

// Two cases refuse whatever the letters say: an empty user, and a text that ends before the
// position, such as "1C" with position 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionsTest,
    ::testing::Values(PermissionCase{"TypeCWithSS", "ADMIN", "12CSS", 3, true, 1, false, "S"},
                      PermissionCase{"TypeCWithExecuteN", "ADMIN", "12CSN", 3, true, 0, false, "N"},
                      PermissionCase{"TypeCWithNothingAfter", "ADMIN", "12C", 3, false, -1, false, ""},
                      PermissionCase{"TypeA", "ADMIN", "12ASS", 3, true, 0, true, "N"},
                      PermissionCase{"TypeDWithS", "ADMIN", "12DS", 3, true, 1, false, "S"},
                      PermissionCase{"TypeDWithOther", "ADMIN", "12DX", 3, true, -1, false, "S"},
                      PermissionCase{"EmptyUser", "", "12CSS", 3, false, -1, false, ""},
                      PermissionCase{"ServerTextShorterThanPosition", "ADMIN", "1C", 3, false, -1, false,
                                     ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
