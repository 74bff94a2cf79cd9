// The binary image and the XML data packet: round trips of every type and of the change
// log, damaged images, and packets as other programs of the format write them.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataImage.h"
#include "platform/text/Error.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>

using namespace kv;

namespace {

// Checks that a ClientDataSet saved as a binary image or as an XML packet loads back with the same
// fields, rows and change log, and that damaged input is refused with a clear text. allTypes,
// fullRow and sparseRow supply columns and values, matched by position, so they have to change
// together. fill turns them into a dataset with settled rows and a pending log. For a round trip,
// snap copies the state of the source and of the loaded dataset and expectSame compares the
// copies. messageOf turns a thrown Error into text for the tests that check wording.
FieldDefs allTypes() {
    return {
        {QStringLiteral("S"), FieldType::String, 10, true},
        {QStringLiteral("FX"), FieldType::FixedString, 3},
        {QStringLiteral("W"), FieldType::WideString, 5},
        {QStringLiteral("M"), FieldType::Memo},
        {QStringLiteral("I2"), FieldType::SmallInt},
        {QStringLiteral("I4"), FieldType::Integer},
        {QStringLiteral("I8"), FieldType::LargeInt},
        {QStringLiteral("R8"), FieldType::Float},
        {QStringLiteral("D"), FieldType::Date},
        {QStringLiteral("DT"), FieldType::DateTime},
        {QStringLiteral("B"), FieldType::Boolean},
        {QStringLiteral("BL"), FieldType::Blob},
    };
}

// Gives one value for each field of allTypes, in the same order. Row 0 holds -32768 and
// 2147483647, the limits of 16 and 32 bits; 1 << 50 needs more than 32 bits, and the first text
// has characters that XML must escape. The byte array is given its length, 3, because it begins
// with a zero byte that would otherwise end it.
QVariantList fullRow(int i) {
    return {QStringLiteral("é<&\"%1").arg(i),
            QStringLiteral("abc"),
            QStringLiteral("ñandú"),
            QStringLiteral("line 1\r\nline 2\ttab"),
            -32768 + i,
            2147483647 - i,
            qlonglong(1) << 50,
            0.1 + i,
            QDate(2023, 12, 31),
            QDateTime(QDate(2023, 12, 31), QTime(12, 30, 0, 123)),
            i % 2 == 0,
            QByteArray("\x00\xff\x10", 3)};
}

// The 12 must equal the number of fields in allTypes. Only S, the required field, gets a value;
// the other eleven stay invalid variants and stand for nulls.
QVariantList sparseRow() {
    QVariantList v(12);
    v[0] = QStringLiteral("only");
    return v;
}

// A dataset with plain rows and every kind of logged change.
void fill(ClientDataSet& ds) {
    ds.fieldDefs() = allTypes();
    ds.createDataSet();
    ds.appendRecord(fullRow(0));
    ds.appendRecord(fullRow(1));
    ds.appendRecord(sparseRow());
    ds.appendRecord(fullRow(3));
    // Makes the four rows the baseline. Without this they would still be in the log as inserts,
    // and the steps below would not be changes to settled rows.
    ds.mergeChangeLog();
    // The log gets one edit (row 0, with one value replaced and one set to null), one delete
    // (last() stands on fullRow(3)) and one insert (fullRow(4)).
    ds.first();
    ds.edit();
    ds.fieldByName(QStringLiteral("S"))->setAsString(QStringLiteral("changed"));
    ds.fieldByName(QStringLiteral("R8"))->clear();
    ds.post();
    ds.last();
    ds.deleteRecord();
    ds.appendRecord(fullRow(4));
    // Set after the last append, so the rows are filled while I4 still accepts values. The round
    // trip expects this flag back.
    ds.fieldByName(QStringLiteral("I4"))->setReadOnly(true);
}

// Holds its parts by value, so a snapshot taken before a load can be compared with the dataset
// afterwards.
struct Snapshot {
    DataPacket data;
    Delta delta;
    int changes;
};

Snapshot snap(const ClientDataSet& ds) {
    return {ds.data(), ds.delta(), ds.changeCount()};
}

// The size checks are ASSERTs because the loops index both lists. A failed one leaves only this
// function; the calling test goes on. Old values are compared as well as new ones, since undoing
// an edit or a delete depends on them.
void expectSame(const Snapshot& a, const Snapshot& b) {
    EXPECT_EQ(a.data.fields, b.data.fields);
    ASSERT_EQ(a.data.rows.size(), b.data.rows.size());
    for (qsizetype i = 0; i < a.data.rows.size(); ++i)
        EXPECT_EQ(a.data.rows[i], b.data.rows[i]) << "row " << i;
    EXPECT_EQ(a.changes, b.changes);
    ASSERT_EQ(a.delta.rows.size(), b.delta.rows.size());
    for (qsizetype i = 0; i < a.delta.rows.size(); ++i) {
        EXPECT_EQ(a.delta.rows[i].kind, b.delta.rows[i].kind) << "delta row " << i;
        EXPECT_EQ(a.delta.rows[i].oldValues, b.delta.rows[i].oldValues) << "delta row " << i;
        EXPECT_EQ(a.delta.rows[i].newValues, b.delta.rows[i].newValues) << "delta row " << i;
    }
}

// Catches kv::Error only; another exception type passes through and fails the test. If nothing is
// thrown, the result is a marker that matches none of the expected texts, so a load that wrongly
// succeeds shows up as a wrong message.
QString messageOf(const std::function<void()>& op) {
    try {
        op();
    } catch (const Error& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class ImageFormats : public ::testing::TestWithParam<bool> {}; // true: XML

TEST_P(ImageFormats, RoundTripKeepsFieldsRowsAndTheChangeLog) {
    ClientDataSet a;
    fill(a);
    const bool xml = GetParam();
    const QByteArray bytes = xml ? a.saveToXml() : a.saveToBytes();
    ClientDataSet b;
    xml ? b.loadFromXml(bytes) : b.loadFromBytes(bytes);
    expectSame(snap(a), snap(b));
    // Asks the live fields of the loaded dataset, where the comparison above looked at the field
    // definitions.
    EXPECT_TRUE(b.fieldByName(QStringLiteral("S"))->required());
    EXPECT_TRUE(b.fieldByName(QStringLiteral("I4"))->readOnly());
    EXPECT_EQ(b.fieldByName(QStringLiteral("W"))->size(), 5);
    // Cancelling the loaded log gives the server's rows back.
    b.cancelUpdates();
    // Undoes the log on both sides: S in row 0 goes from "changed" back to its first text,
    // fullRow(3) returns and fullRow(4) goes. b can match only if its image carried the old
    // values.
    a.cancelUpdates();
    expectSame(snap(a), snap(b));
}

TEST_P(ImageFormats, FilesPickTheirFormatFromTheContent) {
    ClientDataSet a;
    fill(a);
    QTemporaryDir dir;
    // The extension says nothing about the format and loadFromFile is not told it, so the same
    // name serves both runs.
    const QString path = dir.filePath(QStringLiteral("rows.dat"));
    a.saveToFile(path, GetParam());
    ClientDataSet b;
    b.loadFromFile(path);
    expectSame(snap(a), snap(b));
    EXPECT_THROW(b.loadFromFile(dir.filePath(QStringLiteral("missing"))), Error);
}

// Runs each test of the suite once per format; the lambda ends the test names in Xml or Binary
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Both, ImageFormats, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? std::string("Xml") : std::string("Binary");
});

TEST(BinaryImage, LoadKeepsCalculatedFieldsOfTheTarget) {
    ClientDataSet a;
    a.addFieldDef({QStringLiteral("NAME"), FieldType::String, 50});
    a.createDataSet();
    a.appendRecord({QStringLiteral("x")});
    ClientDataSet b;
    // Only the calculated field is defined here, and the dataset is not created by hand. NAME has
    // to come from the image and UP has to survive beside it.
    b.addFieldDef({QStringLiteral("UP"), FieldType::String, 50, false, false, false, FieldKind::Calculated});
    // Set before the load, because the check reads UP straight after it. The handler needs both
    // fields: NAME "x" from the image gives UP "X".
    b.onCalcFields = [](ClientDataSet& d) {
        d.fieldByName(QStringLiteral("UP"))
            ->setAsString(d.fieldByName(QStringLiteral("NAME"))->asString().toUpper());
    };
    b.loadFromBytes(a.saveToBytes());
    EXPECT_EQ(b.fieldByName(QStringLiteral("UP"))->asString(), QStringLiteral("X"));
}

TEST(BinaryImage, DamagedImagesFailWithAClearError) {
    ClientDataSet a;
    fill(a);
    const QByteArray image = a.saveToBytes();

    // No bytes at all and, below, bytes of another format are refused with the same text.
    EXPECT_EQ(messageOf([&] {
                  ClientDataSet b;
                  b.loadFromBytes(QByteArray());
              }),
              QStringLiteral("Imagen de datos no válida: no es una imagen de datos"));
    EXPECT_EQ(messageOf([&] {
                  ClientDataSet b;
                  b.loadFromBytes(QByteArray("<xml/>"));
              }),
              QStringLiteral("Imagen de datos no válida: no es una imagen de datos"));
    // One missing byte spoils the checksum too, so this text shows that the length is checked
    // first.
    EXPECT_EQ(messageOf([&] {
                  ClientDataSet b;
                  b.loadFromBytes(image.left(image.size() - 1));
              }),
              QStringLiteral("Imagen de datos no válida: la imagen está incompleta"));
    QByteArray future = image;
    // Byte 4 holds the version. It lies in the first 20 bytes, which the checksum does not cover,
    // so the error comes from the version alone.
    future[4] = char(9);
    EXPECT_EQ(messageOf([&] {
                  ClientDataSet b;
                  b.loadFromBytes(future);
              }),
              QStringLiteral("Imagen de datos no válida: la versión 9 no se admite"));
    QByteArray flipped = image;
    // Flipping one bit is sure to change the byte, while the length and the version stay as they
    // were, so the checksum has to notice.
    flipped[image.size() / 2] = char(flipped[image.size() / 2] ^ 0x40);
    EXPECT_EQ(messageOf([&] {
                  ClientDataSet b;
                  b.loadFromBytes(flipped);
              }),
              QStringLiteral("Imagen de datos no válida: la imagen está dañada (la suma de comprobación no coincide)"));

    // A failed load leaves the target as it was.
    ClientDataSet target;
    fill(target);
    // The target has rows and a pending log, so a load that cleared or filled it before finding
    // the damage would show as a difference.
    const Snapshot before = snap(target);
    EXPECT_THROW(target.loadFromBytes(flipped), Error);
    expectSame(before, snap(target));
}

// Images written earlier stay readable: the checksum is the IEEE CRC-32 (the standard check
// value of "123456789", and of nothing).
TEST(BinaryImage, ChecksumIsTheIeeeCrc32) {
    // The round trips would still pass with a different checksum, since saving and loading would
    // change together. Fixed numbers catch that.
    EXPECT_EQ(DataImage::checksum("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(DataImage::checksum("", 0), 0u);
}

TEST(BinaryImage, FuzzedImagesNeverCrash) {
    ClientDataSet a;
    fill(a);
    const QByteArray image = a.saveToBytes();
    // The fixed seed gives the same 3000 images on each run, so a failure can be repeated.
    QRandomGenerator rng(20231231);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray damaged = image;
        // The rounds take turns: 0 cuts the image short, 1 overwrites bytes, 2 overwrites bytes
        // and then corrects the checksum.
        const int kind = round % 3;
        if (kind == 0) {
            // bounded excludes its upper limit, so the image loses at least one byte.
            damaged.truncate(qsizetype(rng.bounded(quint32(image.size()))));
        } else {
            const int flips = 1 + int(rng.bounded(4u));
            for (int k = 0; k < flips; ++k) {
                const qsizetype at = qsizetype(rng.bounded(quint32(image.size())));
                // The new byte can happen to equal the old one, so an image of this kind may come
                // out unchanged and load. That is why a round without an error is accepted.
                damaged[at] = char(rng.bounded(256u));
            }
            if (kind == 2 && damaged.size() > 20) {
                // Mend the checksum so the damage reaches the row reader itself.
                const quint32 crc =
                    qToLittleEndian(DataImage::checksum(damaged.constData() + 20, damaged.size() - 20));
                // The checksum takes four bytes at offset 8 in little-endian order and covers the
                // bytes from offset 20 to the end. Changes to these two numbers in the format have
                // to be repeated here, or kind 2 stops reaching the code behind the checksum.
                std::memcpy(damaged.data() + 8, &crc, 4);
            }
        }
        ClientDataSet b;
        try {
            b.loadFromBytes(damaged);
        } catch (const Error& e) {
            ++refused;
            // Whatever part of the reader finds the damage, the text must start the same way.
            // Exceptions other than Error are not caught and fail the test.
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Imagen de datos no válida"))) << e.what();
        }
    }
    // Kinds 0 and 1 have 1000 rounds each and so give at most 2000 refusals. Passing this limit
    // needs refusals among the images with a corrected checksum as well.
    EXPECT_GT(refused, 2000);
}

TEST(XmlPacket, WritesTheFormatOfTheDataPacket) {
    ClientDataSet ds;
    ds.fieldDefs() = allTypes();
    ds.createDataSet();
    ds.appendRecord(fullRow(0));
    // Empties the log, so the packet has a bare PARAMS element and no row states.
    ds.mergeChangeLog();
    ds.fieldByName(QStringLiteral("I4"))->setReadOnly(true);
    const QString xml = QString::fromUtf8(ds.saveToXml());
    EXPECT_TRUE(
        xml.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>")));
    // Each fragment is looked up by itself, so the order of attributes within ROW is left open.
    // WIDTH of a wide string counts two bytes per character: size 5 is written as 10. Milliseconds
    // follow the seconds without a separator, so 12:30:00 and 123 ms become 12:30:00123. The bytes
    // 00 FF 10 are AP8Q in Base64.
    for (const char* part :
         {"<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>",
          "<FIELD attrname=\"S\" fieldtype=\"string\" required=\"true\" WIDTH=\"10\"/>",
          "<FIELD attrname=\"FX\" fieldtype=\"string\" SUBTYPE=\"FixedChar\" WIDTH=\"3\"/>",
          "<FIELD attrname=\"W\" fieldtype=\"string.uni\" WIDTH=\"10\"/>",
          "<FIELD attrname=\"M\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>",
          "<FIELD attrname=\"I2\" fieldtype=\"i2\"/>",
          "<FIELD attrname=\"I4\" fieldtype=\"i4\" readonly=\"true\"/>",
          "<FIELD attrname=\"I8\" fieldtype=\"i8\"/>",
          "<FIELD attrname=\"R8\" fieldtype=\"r8\"/>",
          "<FIELD attrname=\"D\" fieldtype=\"date\"/>",
          "<FIELD attrname=\"DT\" fieldtype=\"dateTime\"/>",
          "<FIELD attrname=\"B\" fieldtype=\"boolean\"/>",
          "<FIELD attrname=\"BL\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>",
          "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW ",
          "D=\"20231231\"",
          "DT=\"20231231T12:30:00123\"",
          "B=\"TRUE\"",
          "R8=\"0.1\"",
          "BL=\"AP8Q\"",
          "</ROWDATA></DATAPACKET>"})
        EXPECT_TRUE(xml.contains(QString::fromUtf8(part))) << part << "\n" << xml.toStdString();
    // The file is well-formed XML.
    QXmlStreamReader r(xml);
    // atEnd also turns true after a parse error, so the loop ends either way and hasError tells
    // the two apart.
    while (!r.atEnd())
        r.readNext();
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
}

TEST(XmlPacket, ChangeLogUsesRowStatesAndTheChangeLogParameter) {
    ClientDataSet ds;
    ds.fieldDefs() = {{QStringLiteral("ID"), FieldType::Integer},
                      {QStringLiteral("N"), FieldType::String, 10}};
    ds.createDataSet();
    ds.appendRecord({1, QStringLiteral("a")});
    ds.appendRecord({2, QStringLiteral("b")});
    ds.mergeChangeLog();
    ds.first();
    ds.edit();
    ds.fieldByName(QStringLiteral("N"))->setAsString(QStringLiteral("A"));
    ds.post();
    ds.appendRecord({3, QStringLiteral("c")});
    const QString xml = QString::fromUtf8(ds.saveToXml());
    // The numbers come in threes: row, the row it replaces, kind of change. Rows count from 1 in
    // written order, so 2 1 8 says that row 2 is the edited form of row 1, and 4 0 4 that row 4 is
    // an insert with no earlier row.
    EXPECT_TRUE(xml.contains(QStringLiteral("<PARAMS CHANGE_LOG=\"2 1 8 4 0 4\"/>"))) << xml.toStdString();
    // An edited record takes two ROW elements: the old values with state 1, then state 8 with only
    // the changed field, so ID is left out. The untouched row has no RowState.
    EXPECT_TRUE(
        xml.contains(QStringLiteral("<ROW RowState=\"1\" ID=\"1\" N=\"a\"/><ROW RowState=\"8\" N=\"A\"/>"
                                    "<ROW ID=\"2\" N=\"b\"/><ROW RowState=\"4\" ID=\"3\" N=\"c\"/>")))
        << xml.toStdString();
}

TEST(XmlPacket, ReadsPacketsAsOtherProgramsWriteThem) {
    // The line break in NOTE is written as character references because an XML parser turns a
    // literal one inside an attribute into a space. The indentation between elements must not be
    // taken for data.
    const QByteArray packet = R"(<?xml version="1.0" standalone="yes"?>
<DATAPACKET Version="2.0">
  <METADATA>
    <FIELDS>
      <FIELD attrname="CODE" fieldtype="i4" readonly="true" SUBTYPE="Autoinc"/>
      <FIELD attrname="NAME" fieldtype="string.uni" WIDTH="200"/>
      <FIELD attrname="NOTE" fieldtype="bin.hex" SUBTYPE="WideText"/>
      <FIELD attrname="PRICE" fieldtype="fixed" DECIMALS="3" WIDTH="32"/>
      <FIELD attrname="WHEN" fieldtype="dateTime"/>
      <FIELD attrname="ACTIVE" fieldtype="boolean"/>
      <FIELD attrname="SMALL" fieldtype="ui1"/>
    </FIELDS>
    <PARAMS DEFAULT_ORDER="1" LCID="1033"/>
  </METADATA>
  <ROWDATA>
    <ROW CODE="1" NAME="Caf&#233;" NOTE="a&#13;&#10;b" PRICE="12.500" WHEN="20260918T12:00:00000" ACTIVE="FALSE" SMALL="7"/>
    <ROW RowState="4" CODE="2" NAME="New"/>
    <ROW CODE="3" NAME="A name longer than the hundred characters that the declared width of two hundred bytes allows, kept whole"/>
  </ROWDATA>
</DATAPACKET>)";
    ClientDataSet ds;
    ds.loadFromXml(packet);
    ASSERT_EQ(ds.recordCount(), 3);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NAME"))->dataType(), FieldType::WideString);
    // WIDTH 200 is in bytes and allows 100 characters, but the third row has a name of 105, and
    // cutting it would lose data.
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NAME"))->size(), 105); // widened to the longest value
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NOTE"))->dataType(), FieldType::Memo);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("Café"));
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NOTE"))->asString(), QStringLiteral("a\r\nb"));
    EXPECT_DOUBLE_EQ(ds.fieldByName(QStringLiteral("PRICE"))->asFloat(), 12.5);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("WHEN"))->asDateTime(),
              QDateTime(QDate(2026, 9, 18), QTime(12, 0)));
    EXPECT_FALSE(ds.fieldByName(QStringLiteral("ACTIVE"))->asBoolean());
    // Tells a stored FALSE from a missing value; the second row, which has no ACTIVE attribute,
    // has to be null.
    EXPECT_FALSE(ds.fieldByName(QStringLiteral("ACTIVE"))->isNull());
    EXPECT_EQ(ds.fieldByName(QStringLiteral("SMALL"))->asInteger(), 7);
    // The packet has no CHANGE_LOG, so the RowState 4 of the second row is enough to count it as
    // an insert.
    EXPECT_EQ(ds.changeCount(), 1);
    ds.next();
    EXPECT_TRUE(ds.fieldByName(QStringLiteral("ACTIVE"))->isNull());
}

TEST(XmlPacket, EmptyDatasetHasNoRows) {
    ClientDataSet ds;
    ds.addFieldDef({QStringLiteral("A"), FieldType::String, 4});
    ds.createDataSet();
    const QByteArray xml = ds.saveToXml();
    // Both spellings mean the same in XML, so either is accepted.
    EXPECT_TRUE(xml.contains("<ROWDATA></ROWDATA>") || xml.contains("<ROWDATA/>")) << xml.toStdString();
    ClientDataSet b;
    b.loadFromXml(xml);
    EXPECT_TRUE(b.isEmpty());
    // The field definitions have to arrive even when there is no row to show them.
    EXPECT_EQ(b.fieldCount(), 1);
}

// One refused packet: name becomes the test's suffix and message is a fragment that the error text
// has to contain.
struct BadXml {
    const char* name;
    const char* xml;
    const char* message;
};

class XmlErrors : public ::testing::TestWithParam<BadXml> {};

TEST_P(XmlErrors, MalformedPacketsFailClearly) {
    ClientDataSet ds;
    const QString m = messageOf([&] { ds.loadFromXml(QByteArray(GetParam().xml)); });
    EXPECT_TRUE(m.startsWith(QStringLiteral("Invalid XML data packet: "))) << m.toStdString();
    EXPECT_TRUE(m.contains(QLatin1String(GetParam().message))) << m.toStdString();
    // The dataset was not open before, and a failed load must not leave it open and half filled.
    EXPECT_FALSE(ds.active());
}

// The cases go from the parser's own errors to content errors in well-formed XML. In the last one,
// CHANGE_LOG speaks of row 9 while the packet has a single row.
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlErrors,
    ::testing::Values(
        BadXml{"NotXml", "hello", "line 1"}, BadXml{"OtherRoot", "<root/>", "not a DATAPACKET"},
        BadXml{"Truncated",
               "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/>",
               "line"},
        BadXml{"UnknownType",
               "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" "
               "fieldtype=\"weird\"/></FIELDS></METADATA></DATAPACKET>",
               "field type 'weird'"},
        BadXml{"BadValue",
               "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS></METADATA>"
               "<ROWDATA><ROW A=\"x1\"/></ROWDATA></DATAPACKET>",
               "'x1' is not a valid value for field 'A'"},
        BadXml{"BadChangeLog",
               "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS "
               "CHANGE_LOG=\"9 0 4\"/>"
               "</METADATA><ROWDATA><ROW A=\"1\"/></ROWDATA></DATAPACKET>",
               "CHANGE_LOG"}),
    [](const auto& info) { return std::string(info.param.name); });
