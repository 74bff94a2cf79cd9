// Command lines read into words as a POSIX shell reads them: each quoting form checked against
// bash itself (the words it hands to printf), and the commands, operators, expansions and open
// quotes a reader of documentation lines must tell apart.

#include "platform/text/ShellWords.h"

#include "platform/text/Error.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

struct WordsCase {
    const char* name;
    const char* line;
};

class SameAsBash : public ::testing::TestWithParam<WordsCase> {};

TEST_P(SameAsBash, TheWordsAreTheOnesBashPasses) {
    const QString line = QString::fromUtf8(GetParam().line);
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C.UTF-8");
    bash.setProcessEnvironment(env);
    bash.start("bash", {"-c", "printf '%s\\0' " + line});
    ASSERT_TRUE(bash.waitForFinished(30000));
    ASSERT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
    QStringList expected = QString::fromUtf8(bash.readAllStandardOutput()).split(QChar(0));
    expected.removeLast(); // after the last NUL

    const QList<kv::ShellCommand> commands = kv::splitShellCommands(line);
    ASSERT_EQ(commands.size(), 1);
    QStringList words;
    for (const kv::ShellWord& w : commands.first().words) words << w.text;
    EXPECT_EQ(words, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Quoting, SameAsBash,
    ::testing::Values(
        WordsCase{"plain_words_tabs_spaces", "-X  POST\thttps://h/x"},
        WordsCase{"single_quotes_keep_everything", R"('a "b" \n $HOME `x` \' )"},
        WordsCase{"double_quotes_escape_four", R"("a \"b\" \\ \$HOME \` \n \x")"},
        WordsCase{"backslash_outside_quotes", R"(a\ b \"c\" \\d \'e)"},
        WordsCase{"backslash_newline_joins", "-H 'A: 1' \\\n  -d x\\\ny"},
        WordsCase{"backslash_newline_in_double_quotes", "\"uno \\\ndos\""},
        WordsCase{"newline_inside_quotes_kept", "'{\n  \"a\": 1\n}' \"x\ny\""},
        WordsCase{"ansi_c_escapes", R"($'a\tb\nc\\d\'e\"f\x41\101\u00e9\U0001F600\e\a')"},
        WordsCase{"ansi_c_bytes_of_utf8", R"($'\xc3\xb1and\303\272')"},
        WordsCase{"quotes_joined_in_one_word", R"(-H"Authorization: Bearer "'tok'"en"$'\x21')"},
        WordsCase{"empty_quoted_words", R"('' "" $'' x)"},
        WordsCase{"hash_inside_a_word", R"(a#b 'c' # comentario 'd')"},
        WordsCase{"unknown_ansi_escape_kept", R"($'\q\z')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShellCommands, OperatorsEndCommandsAndExpansionsAreMarkedNotDone) {
    const QList<kv::ShellCommand> c = kv::splitShellCommands(
        "curl -d \"t=$TOKEN\" 'https://h/$x' > out.json 2>&1 | jq .\r\n"
        "# una nota\n"
        "curl a;curl b && curl `id` || c $(whoami) &\n");
    ASSERT_EQ(c.size(), 6);
    EXPECT_EQ(c[0].line, 1);
    ASSERT_EQ(c[0].words.size(), 7);
    EXPECT_TRUE(c[0].words[2].expands);   // "t=$TOKEN"
    EXPECT_FALSE(c[0].words[3].expands);  // single-quoted
    EXPECT_TRUE(c[0].words[4].operatorWord);
    EXPECT_EQ(c[0].words[4].text, ">");
    EXPECT_EQ(c[0].words[5].text, "out.json");
    EXPECT_EQ(c[0].words[6].text, "2>&1");
    EXPECT_TRUE(c[0].words[6].operatorWord);
    EXPECT_EQ(c[0].separator, "|");
    EXPECT_EQ(c[1].words.first().text, "jq");
    EXPECT_EQ(c[2].line, 3);
    EXPECT_EQ(c[2].separator, ";");
    EXPECT_EQ(c[3].separator, "&&");
    EXPECT_TRUE(c[4].words[1].expands);
    EXPECT_EQ(c[4].separator, "||");
    EXPECT_TRUE(c[5].words[1].expands);
    EXPECT_EQ(c[5].separator, "&");
}

TEST(ShellCommands, AnOpenQuoteIsRefusedWithItsLine) {
    for (const auto& [text, kind] : {std::pair{"curl 'a", "simples"}, {"curl\n-d \"a", "dobles"}, {"x $'a", "$'"}}) {
        try {
            kv::splitShellCommands(QString::fromUtf8(text));
            ADD_FAILURE() << text;
        } catch (const kv::Error& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(kind))) << e.message().toStdString();
        }
    }
}

} // namespace
