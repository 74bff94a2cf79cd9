/*
 * Checks reading, changing and saving of INI text through IniFile, both in memory and on disk.
 * Text is parsed into ordered sections and keys whose names match in any case, and setValue,
 * toUtf8 and save take the opposite way, so several tests write a file and parse it again to
 * compare. Bad input is expected to raise an error that carries the file and line, and names or
 * values that could not survive the round trip are refused before they are stored.
 */
#include "platform/text/IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using kv::IniError;
using kv::IniFile;

namespace {

// The QByteArray is built from a C string and so ends at the first zero byte; a text with a zero
// inside has to be given to IniFile::parse with its length.
IniFile parse(const char* text) { return IniFile::parse(QByteArray(text), QStringLiteral("help.ini")); }

} // namespace

TEST(IniFile, ValuesStayAsWrittenAndNamesMatchInAnyCase) {
    // Line ends are mixed on purpose, CRLF first and then LF. A semicolon inside a value is kept,
    // since a comment is recognised only where it starts the line, and the blanks around the
    // equals sign belong to neither side.
    const IniFile ini = parse("; comment\r\n"
                              "[SQL]\r\n"
                              "A.COD_EMPL = in ('a ;b','c')\r\n"
                              "ruta=C:\\Morvex\\Ayuda\\x.chm\r\n"
                              "lista=a,b,c\r\n"
                              "vacio=\r\n"
                              "# also a comment\n"
                              "[Order]\n"
                              "1=COD_EMPL - ASC\n");
    EXPECT_EQ(ini.sections(), (QStringList{"SQL", "Order"}));
    EXPECT_EQ(ini.keys("sql"), (QStringList{"A.COD_EMPL", "ruta", "lista", "vacio"}));
    EXPECT_EQ(ini.value("sql", "a.cod_empl"), QStringLiteral("in ('a ;b','c')"));
    EXPECT_EQ(ini.value("SQL", "RUTA"), QStringLiteral("C:\\Morvex\\Ayuda\\x.chm"));
    EXPECT_EQ(ini.value("SQL", "lista"), QStringLiteral("a,b,c"));
    // value() returns an optional, so this holds only if the key exists with an empty value; a
    // missing key would compare unequal to the empty string.
    EXPECT_EQ(ini.value("SQL", "vacio"), QString());
    EXPECT_FALSE(ini.value("SQL", "A").has_value());  // a dotted key is one name, not a path
    EXPECT_FALSE(ini.value("Nada", "x").has_value());
    EXPECT_EQ(ini.value("Nada", "x", "def"), QStringLiteral("def"));
}

// The text is a QByteArray rather than a C string so that a case can hold a zero byte. Lines count
// from 1.
struct Refusal {
    const char* name;
    QByteArray text;
    int line;
};

class IniFileRefuses : public testing::TestWithParam<Refusal> {};

// Parsing must end in an IniError: a normal return runs into FAIL, and an exception of another
// type escapes the catch and fails the test as well.
TEST_P(IniFileRefuses, NamesTheFileAndLine) {
    try {
        IniFile::parse(GetParam().text, QStringLiteral("/x/help.ini"));
        FAIL() << "accepted";
    } catch (const IniError& e) {
        EXPECT_EQ(e.line(), GetParam().line) << e.message().toStdString();
        EXPECT_EQ(e.file(), QStringLiteral("/x/help.ini"));
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("/x/help.ini, línea %1: ").arg(GetParam().line)))
            << e.message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IniFileRefuses,
    testing::Values(Refusal{"KeyBeforeSection", "\n; c\nclave=1\n[S]\na=1\n", 3},
                    Refusal{"LineWithoutEquals", "[S]\na=1\nsuelta\n", 3},
                    Refusal{"RepeatedKey", "[S]\na=1\na=2\n", 3},
                    Refusal{"RepeatedKeyOtherCase", "[S]\nClave=1\nCLAVE=2\n", 3},
                    Refusal{"RepeatedSectionOtherCase", "[S]\na=1\n[s]\nb=1\n", 3},
                    Refusal{"UnclosedSection", "[S]\na=1\n[T\n", 3},
                    Refusal{"NulByte", QByteArray("[S]\na=1\nb=x\0y\n", 14), 3},
                    Refusal{"BadUtf8", "[S]\n\na=1\nb=\xff\xfe\n", 4}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST(IniFile, WritesWhatReadsBackInOrder) {
    IniFile ini;
    ini.setValue("SQL", "A.COD_EMPL", "in ('a ;b','c')");
    // The key holds characters that mean something elsewhere in the format, but not at its start,
    // and the long value shows that lines are not cut or wrapped on the way.
    ini.setValue("SQL", "Año 2024 #1;%", QString(5000, QLatin1Char('x')));
    ini.setValue("ORDER", "1", "COD_EMPL - DESC");
    ini.setValue("sql", "a.cod_empl", "= 5");  // replaced in place, keeping its first spelling
    const IniFile back = IniFile::parse(ini.toUtf8());
    EXPECT_EQ(back.sections(), (QStringList{"SQL", "ORDER"}));
    EXPECT_EQ(back.keys("SQL"), (QStringList{"A.COD_EMPL", "Año 2024 #1;%"}));
    EXPECT_EQ(back.value("SQL", "A.COD_EMPL"), QStringLiteral("= 5"));
    EXPECT_EQ(back.value("SQL", "año 2024 #1;%")->size(), 5000);

    EXPECT_TRUE(ini.remove("sql", "A.COD_EMPL"));
    EXPECT_TRUE(ini.removeSection("order"));
    // Section SQL stays because its second key is still there; only ORDER was removed as a whole.
    EXPECT_EQ(IniFile::parse(ini.toUtf8()).sections(), QStringList{"SQL"});
}

// Each key would be read as something else: a=b would split at its equals sign, [x would look like
// a section, ;x and #x like comments, and the blank before x would be trimmed. Line breaks and
// outer blanks in a value would be lost or start a new line in the same way.
TEST(IniFile, RefusesNamesAndValuesThatWouldNotReadBack) {
    IniFile ini;
    for (const char* key : {"a=b", "[x", ";x", "#x", " x", "", "x\ny"})
        EXPECT_THROW(ini.setValue("S", key, "v"), kv::Error) << key;
    for (const char* value : {"a\r\nb", " lead", "trail "}) {
        EXPECT_THROW(ini.setValue("S", "k", value), kv::Error);
    }
    EXPECT_THROW(ini.setValue("S]", "k", "v"), kv::Error);
    // The refused calls leave no trace: not even section S is created for a key or value that
    // fails.
    EXPECT_TRUE(ini.sections().isEmpty());
}

TEST(IniFile, SavesWholeFilesAndLoadsWithinTheSizeLimit) {
    QTemporaryDir dir;
    const QString path = dir.filePath("consulta.ini");
    IniFile ini;
    ini.setValue("SQL", "k", "v1");
    ini.save(path);
    ini.setValue("SQL", "k", "v2");
    ini.save(path);
    EXPECT_EQ(IniFile::load(path).value("SQL", "k"), QStringLiteral("v2"));
    // The second save replaces the first file under the same name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"consulta.ini"});  // no temporary left
    // The section line alone, [SQL], is five bytes, so a limit of 4 must refuse the file.
    EXPECT_THROW(IniFile::load(path, 4), IniError);
    EXPECT_THROW(IniFile::load(dir.filePath("none.ini")), IniError);
    // Saving does not create missing folders.
    EXPECT_THROW(ini.save(dir.filePath("no/such/folder/x.ini")), IniError);
}

TEST(IniFile, SharedSettingsFilesMayBeWindows1252) {
    // Byte F1 opens a four-byte sequence in UTF-8, and the letter i after it cannot continue one,
    // so strict parsing fails here. In Windows-1252 the same byte is ñ.
    const QByteArray legacy("[CORREO]\r\nSERVIDOR=correo.compa\xf1ia.com\r\nRUTA=C:\\MORVEX\\Version\r\n");
    EXPECT_THROW(IniFile::parse(legacy), IniError);
    const IniFile ini = IniFile::parse(legacy, QString(), IniFile::Encoding::Utf8OrWindows1252);
    EXPECT_EQ(ini.value("correo", "servidor"), QStringLiteral("correo.compañia.com"));
    EXPECT_EQ(ini.value("Correo", "Ruta"), QStringLiteral("C:\\MORVEX\\Version"));
    // A file that is UTF-8 stays UTF-8.
    EXPECT_EQ(IniFile::parse("[A]\nk=compañía\n", QString(), IniFile::Encoding::Utf8OrWindows1252).value("A", "k"),
              QStringLiteral("compañía"));
}
