// Main paths of the client dataset: structure, editing, navigation, field rules, text
// access, locate, bookmarks, event order, silent aborts and the controls' notifications.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataSource.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include "FakeAppServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace kv;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Four columns that the tests depend on in detail: ID is required, so a record without it can't be
// posted, and NAME holds 10 characters, so longer text is cut. The numbers after the type are the
// size and the flag after them is "required".
FieldDefs sampleDefs() {
    return {
        FieldDef{QStringLiteral("ID"), FieldType::Integer, 0, true},
        FieldDef{QStringLiteral("NAME"), FieldType::String, 10},
        FieldDef{QStringLiteral("AMOUNT"), FieldType::Float},
        FieldDef{QStringLiteral("BORN"), FieldType::Date},
    };
}

// Base of most tests here: a dataset in memory, without a server, open and empty when the test
// body starts. googletest builds a new object for each test, so no rows, handlers or formats of a
// field pass from one test to the next.
class DataSetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The definitions must be in place before createDataSet(), which builds the fields from
        // them and opens the dataset.
        ds.fieldDefs() = sampleDefs();
        ds.createDataSet();
    }
    // Adds a posted record at the end and leaves it current. AMOUNT and BORN stay null, which the
    // search for a null in the locate cases relies on.
    void add(int id, const QString& name) {
        ds.append();
        f("ID")->setAsInteger(id);
        f("NAME")->setAsString(name);
        ds.post();
    }
    // ID and record number agree for these rows (1, 2, 3), so the tests can use either, and the
    // third record is current afterwards.
    void addThree() {
        add(1, QStringLiteral("one"));
        add(2, QStringLiteral("two"));
        add(3, QStringLiteral("three"));
    }
    Field* f(const char* name) { return ds.fieldByName(QLatin1String(name)); }
    // Runs op and returns the message of its Error, or an empty text when nothing was thrown.
    // Comparing the result with a message therefore also fails when the expected error never came.
    QString errorOf(const std::function<void()>& op) {
        try {
            op();
        } catch (const Error& e) {
            return e.message();
        }
        return {};
    }
    ClientDataSet ds;
};

// Sets the process's formats for one test and puts the defaults back.
struct FormatScope {
    // This initializer runs before the body of the constructor, so it copies the settings as they
    // were before the two changes.
    FormatSettings saved = FormatSettings::process();
    FormatScope(const QString& dateFormat, QChar decimal) {
        FormatSettings::process().shortDateFormat = dateFormat;
        FormatSettings::process().decimalSeparator = decimal;
    }
    // Being a destructor, it restores the formats also when an assertion leaves the test early or
    // an exception passes through. Otherwise the process-wide settings would leak into later
    // tests.
    ~FormatScope() { FormatSettings::process() = saved; }
};

} // namespace

TEST_F(DataSetFixture, AppendPostAndBrowse) {
    addThree();
    EXPECT_EQ(ds.recordCount(), 3);
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    QStringList names;
    // The usual loop. The field is found as "name" although it was defined as "NAME": names are
    // compared without regard to case.
    for (ds.first(); !ds.eof(); ds.next())
        names << f("name")->asString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    // Stepping past the last record sets eof() but leaves that record current, so recNo() is still
    // 3.
    EXPECT_TRUE(ds.eof());
    EXPECT_EQ(ds.recNo(), 3);
    // last() sets eof() at once, without a further next(). prior() then clears it and lands on
    // record 2.
    ds.last();
    EXPECT_TRUE(ds.eof());
    ds.prior();
    EXPECT_FALSE(ds.eof());
    EXPECT_EQ(f("ID")->asInteger(), 2);
    ds.first();
    EXPECT_TRUE(ds.bof());
    // Moving back from the first record goes nowhere: bof() stays set and the record number stays
    // 1.
    ds.prior();
    EXPECT_TRUE(ds.bof());
    EXPECT_EQ(ds.recNo(), 1);
    // moveBy() returns the steps really taken: from record 1 of 3, a move of 5 stops at the last
    // record after 2 and sets eof().
    EXPECT_EQ(ds.moveBy(5), 2);
    EXPECT_TRUE(ds.eof());
    // Record numbers start at 1, unlike the row index of valueAt().
    ds.setRecNo(2);
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("two"));
}

TEST_F(DataSetFixture, InsertGoesBeforeTheCurrentRecord) {
    addThree();
    ds.setRecNo(2);
    // The new record takes the place of the current one, number 2, and pushes it down, which gives
    // 1, 9, 2, 3. NAME is left null; only ID is required.
    ds.insert();
    f("ID")->setAsInteger(9);
    ds.post();
    EXPECT_EQ(ds.recNo(), 2);
    QList<int> ids;
    for (ds.first(); !ds.eof(); ds.next())
        ids << f("ID")->asInteger();
    EXPECT_EQ(ids, (QList<int>{1, 9, 2, 3}));
}

TEST_F(DataSetFixture, EditCancelAndDelete) {
    addThree();
    ds.setRecNo(2);
    ds.edit();
    f("NAME")->setAsString(QStringLiteral("changed"));
    EXPECT_TRUE(ds.modified());
    // cancel() brings back the stored values, and the deletion that follows acts on the same
    // record, "two".
    ds.cancel();
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("two"));
    ds.deleteRecord();
    EXPECT_EQ(ds.recordCount(), 2);
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("three")); // the next row becomes current
    // The record deleted here is the last one, so there is no next row to take its place and the
    // one before it becomes current.
    ds.deleteRecord();
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("one"));
    ds.deleteRecord();
    EXPECT_TRUE(ds.isEmpty());
    // An empty dataset is at its beginning and at its end at the same time, so a loop on eof()
    // doesn't run even once.
    EXPECT_TRUE(ds.eof() && ds.bof());
    EXPECT_EQ(errorOf([&] { ds.deleteRecord(); }),
              QStringLiteral("No se puede realizar esta operación con el conjunto de datos vacío"));
    // Edit on an empty dataset inserts.
    ds.edit();
    EXPECT_EQ(ds.state(), DataSetState::Insert);
}

// append() first settles the pending insert. The first record has been written to, so it is
// posted; the second has not, so it is cancelled without the check for the required ID, which
// would have thrown.
TEST_F(DataSetFixture, CheckBrowseModePostsAModifiedRecordAndDropsAnUntouchedOne) {
    ds.append();
    f("ID")->setAsInteger(1);
    ds.append(); // posts the first
    EXPECT_EQ(ds.recordCount(), 1);
    ds.append(); // the second was never modified: it is cancelled
    EXPECT_EQ(ds.recordCount(), 1);
    ds.cancel();
}

TEST_F(DataSetFixture, AppendRecordAndData) {
    // The values are taken in field order (ID, NAME, AMOUNT, BORN) and the record is posted in the
    // same call, so data() already holds it.
    ds.appendRecord({5, QStringLiteral("five"), 1.5, QDate(2020, 1, 2)});
    const DataPacket p = ds.data();
    ASSERT_EQ(p.rows.size(), 1);
    EXPECT_EQ(p.rows[0], (QVariantList{5, QStringLiteral("five"), 1.5, QDate(2020, 1, 2)}));
    EXPECT_EQ(p.fields.size(), 4);
}

TEST_F(DataSetFixture, FieldRules) {
    // Unknown field.
    EXPECT_EQ(errorOf([&] { ds.fieldByName(QStringLiteral("NOPE")); }),
              QStringLiteral("No se encontró el campo 'NOPE'"));
    // findField() answers a missing name with null where fieldByName() throws, so it is the one to
    // use when a field is optional.
    EXPECT_EQ(ds.findField(QStringLiteral("nope")), nullptr);
    // Writing outside edit or insert.
    EXPECT_EQ(errorOf([&] { f("NAME")->setAsString(QStringLiteral("x")); }),
              QStringLiteral("El conjunto de datos no está en edición ni en inserción"));
    // Text longer than the size is cut.
    ds.append();
    // The limit of 10 characters holds for both ways of writing, setAsString() and setValue(), and
    // the excess is dropped without an error.
    f("NAME")->setAsString(QStringLiteral("abcdefghijklmnop"));
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("abcdefghij"));
    f("NAME")->setValue(QStringLiteral("0123456789XYZ"));
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("0123456789"));
    // A required field must have a value; the record stays in insert.
    EXPECT_EQ(errorOf([&] { ds.post(); }), QStringLiteral("El campo 'ID' debe tener un valor"));
    // A refused post() loses nothing: the record is still being inserted, so the caller can fill
    // the missing value and post again, as happens below.
    EXPECT_EQ(ds.state(), DataSetState::Insert);
    // Messages name the field by its display label once it has one, and by its column name until
    // then.
    f("ID")->setDisplayLabel(QStringLiteral("Code"));
    f("ID")->setAsString(QString()); // empty text is null
    EXPECT_EQ(errorOf([&] { ds.post(); }), QStringLiteral("El campo 'Code' debe tener un valor"));
    f("ID")->setAsInteger(1);
    ds.post();
    // Read-only fields refuse writes.
    f("AMOUNT")->setReadOnly(true);
    // The read-only flag stops writes to AMOUNT alone: the record goes into edit as usual and its
    // other fields can be written.
    ds.edit();
    EXPECT_EQ(errorOf([&] { f("AMOUNT")->setAsFloat(2); }),
              QStringLiteral("El campo 'AMOUNT' no se puede modificar"));
    // Bad text for typed fields, and a value out of range.
    EXPECT_EQ(errorOf([&] { f("ID")->setAsString(QStringLiteral("12a")); }),
              QStringLiteral("'12a' is not a valid integer value"));
    EXPECT_EQ(errorOf([&] { f("BORN")->setText(QStringLiteral("31/02/2020")); }),
              QStringLiteral("'31/02/2020' is not a valid date"));
    // The text that could not be converted has left the former value in place; a failed write is
    // not half done.
    EXPECT_EQ(f("ID")->asInteger(), 1);
    ds.cancel();
}

TEST(FieldRanges, SmallIntRefusesValuesOutOfRange) {
    ClientDataSet ds;
    ds.addFieldDef(FieldDef{QStringLiteral("COD_EMPR"), FieldType::SmallInt});
    ds.createDataSet();
    ds.append();
    // 32767 is the top of a 16-bit integer. The next value up is refused, not wrapped round to a
    // negative one, and the accepted value remains.
    ds.fieldByName(QStringLiteral("COD_EMPR"))->setAsInteger(32767);
    EXPECT_THROW(ds.fieldByName(QStringLiteral("COD_EMPR"))->setAsInteger(32768), Error);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("COD_EMPR"))->asInteger(), 32767);
}

TEST_F(DataSetFixture, ValidateRefusesAndChangeFollows) {
    QStringList seen;
    // onValidate runs after the new value can be read through the field but before it is final.
    // Its exception puts the old value back and keeps onChange from running, which is why "bad"
    // shows up in seen once and not twice.
    f("NAME")->onValidate = [&](Field& fld) {
        seen << QStringLiteral("validate:") + fld.asString();
        if (fld.asString() == QLatin1String("bad")) throw Error(QStringLiteral("refused"));
    };
    f("NAME")->onChange = [&](Field& fld) { seen << QStringLiteral("change:") + fld.asString(); };
    ds.append();
    f("NAME")->setAsString(QStringLiteral("good"));
    EXPECT_THROW(f("NAME")->setAsString(QStringLiteral("bad")), Error);
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("good"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("validate:good"), QStringLiteral("change:good"),
                                 QStringLiteral("validate:bad")}));
    ds.cancel();
}

TEST_F(DataSetFixture, TextAccessUsesTheProcessFormats) {
    // The scope lasts to the end of the test, so each reading and each writing below uses the
    // comma and the year-first date.
    FormatScope scope(QStringLiteral("yyyy-mm-dd"), QLatin1Char(','));
    ds.append();
    f("ID")->setAsInteger(1);
    f("AMOUNT")->setText(QStringLiteral("12,5"));
    f("BORN")->setText(QStringLiteral("2023-12-31"));
    ds.post();
    EXPECT_DOUBLE_EQ(f("AMOUNT")->asFloat(), 12.5);
    EXPECT_EQ(f("AMOUNT")->text(), QStringLiteral("12,5"));
    EXPECT_EQ(f("BORN")->asString(), QStringLiteral("2023-12-31"));
    // A date read as a date-time is the midnight that begins that day.
    EXPECT_EQ(f("BORN")->asDateTime(), QDateTime(QDate(2023, 12, 31), QTime(0, 0)));
    EXPECT_EQ(f("ID")->asString(), QStringLiteral("1"));
    ds.edit();
    // With a comma as decimal separator, a point is an error. Were it ignored or accepted, "12.5"
    // could end up as another number.
    EXPECT_THROW(f("AMOUNT")->setText(QStringLiteral("12.5")), Error); // the other separator
    // A number written to a text field goes through the same formats, so the stored text has the
    // comma: 0.25 becomes "0,25".
    f("NAME")->setAsFloat(0.25);
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("0,25"));
    ds.cancel();
}

TEST(FieldTypes, TypedAccessAcrossTypes) {
    ClientDataSet ds;
    ds.fieldDefs() = {
        {QStringLiteral("S"), FieldType::String, 20}, {QStringLiteral("B"), FieldType::Boolean},
        {QStringLiteral("L"), FieldType::LargeInt},   {QStringLiteral("T"), FieldType::DateTime},
        {QStringLiteral("X"), FieldType::Blob},       {QStringLiteral("M"), FieldType::Memo},
    };
    ds.createDataSet();
    ds.append();
    auto* s = ds.fieldByName(QStringLiteral("S"));
    // The column holds text: the integer is stored as "42" and converted back when read.
    s->setAsInteger(42);
    EXPECT_EQ(s->asInteger(), 42);
    // The text is read in lower case and given back as "True", so a boolean doesn't return the
    // exact text that was written.
    ds.fieldByName(QStringLiteral("B"))->setAsString(QStringLiteral("true"));
    EXPECT_TRUE(ds.fieldByName(QStringLiteral("B"))->asBoolean());
    EXPECT_EQ(ds.fieldByName(QStringLiteral("B"))->asString(), QStringLiteral("True"));
    // 2 to the 40th doesn't fit in 32 bits, so a conversion through a plain integer anywhere on
    // the way would show here.
    ds.fieldByName(QStringLiteral("L"))->setAsLargeInt(1LL << 40);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("L"))->asLargeInt(), 1LL << 40);
    const QDateTime when(QDate(2023, 12, 31), QTime(12, 30, 5));
    ds.fieldByName(QStringLiteral("T"))->setAsDateTime(when);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("T"))->asString(), QStringLiteral("31/12/2023 12:30:05"));
    // The length is passed because the first byte is zero: without it the array would end before
    // its first byte.
    ds.fieldByName(QStringLiteral("X"))->setAsBytes(QByteArray("\x00\x01", 2));
    // Binary content has no text form, so the field shows a fixed mark in its place.
    EXPECT_EQ(ds.fieldByName(QStringLiteral("X"))->text(), QStringLiteral("(BLOB)"));
    ds.fieldByName(QStringLiteral("M"))
        ->setAsString(QString(500, QLatin1Char('m'))); // memo has no size limit
    EXPECT_EQ(ds.fieldByName(QStringLiteral("M"))->asString().size(), 500);
    // A record that is being inserted has no stored value behind it, so the old value is null
    // although S now holds 42.
    EXPECT_TRUE(ds.fieldByName(QStringLiteral("S"))->oldValue().isNull());
    ds.post();
    EXPECT_FALSE(ds.fieldByName(QStringLiteral("T"))->isNull());
    ds.fieldByName(QStringLiteral("T"))->setVisible(false);
    EXPECT_FALSE(ds.fieldByName(QStringLiteral("T"))->visible());
}

// ---- locate

struct LocateCase {
    const char* name;
    // Field names separated by ";". The entries of values go with them in the same order.
    QString keys;
    QVariantList values;
    // The first flag ignores case and the second accepts a value that is only the beginning of the
    // field. Both are off by default.
    LocateOptions options;
    int expectedRecNo; // 0: not found
};

class LocateTest : public DataSetFixture, public ::testing::WithParamInterface<LocateCase> {};

// Two records have ID 3, so the search by ID alone must stop at the first, record 3, while ID and
// NAME together reach record 4. Each case starts from record 1.
TEST_P(LocateTest, FindsTheFirstMatch) {
    add(1, QStringLiteral("Alpha"));
    add(2, QStringLiteral("beta"));
    add(3, QStringLiteral("Betamax"));
    add(3, QStringLiteral("gamma"));
    ds.first();
    const LocateCase& c = GetParam();
    const bool found = ds.locate(c.keys, c.values, c.options);
    EXPECT_EQ(found, c.expectedRecNo != 0);
    EXPECT_EQ(ds.recNo(), c.expectedRecNo != 0 ? c.expectedRecNo : 1); // not found: stays
}

// "Beta" as a partial key passes over "beta" (record 2) because case still counts, and stops at
// "Betamax" (record 3). The text "2" is converted to the type of ID before comparing. "x" can't be
// converted, and that counts as not found and not as an error. A null value looks for a null
// field, and as AMOUNT was never filled, record 1 already matches.
INSTANTIATE_TEST_SUITE_P(
    Options, LocateTest,
    ::testing::Values(LocateCase{"Exact", "NAME", {QStringLiteral("beta")}, {}, 2},
                      LocateCase{"ExactIsCaseSensitive", "NAME", {QStringLiteral("BETA")}, {}, 0},
                      LocateCase{"CaseInsensitive", "NAME", {QStringLiteral("BETA")}, {true, false}, 2},
                      LocateCase{"PartialKey", "NAME", {QStringLiteral("Beta")}, {false, true}, 3},
                      LocateCase{"PartialCaseInsensitive", "NAME", {QStringLiteral("GAM")}, {true, true}, 4},
                      LocateCase{"IntegerKey", "ID", {3}, {}, 3},
                      LocateCase{"IntegerKeyAsText", "ID", {QStringLiteral("2")}, {}, 2},
                      LocateCase{"TwoKeys", "ID;NAME", {3, QStringLiteral("gamma")}, {}, 4},
                      LocateCase{"TwoKeysNoMatch", "ID;NAME", {2, QStringLiteral("gamma")}, {}, 0},
                      LocateCase{"NullMatchesNull", "AMOUNT", {QVariant()}, {}, 1},
                      LocateCase{"UnconvertibleValue", "ID", {QStringLiteral("x")}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemoteOpen, ASmallIntOutOfRangeIsRefusedThoughItIsAnInteger) {
    DataPacket packet;
    packet.fields = {{QStringLiteral("N"), FieldType::SmallInt}};
    // 40000 is a good 32-bit integer but over the 32767 of a SmallInt, so its type alone is not
    // enough for a packet value to be taken as it is.
    packet.rows = {{40000}};
    ClientDataSet ds;
    EXPECT_THROW(ds.setData(packet), Error);
}

TEST_F(DataSetFixture, LocateWithAnUnknownFieldFails) {
    addThree();
    // A wrong field name is a mistake of the caller and throws, even beside a valid one; it is not
    // reported as a search without result.
    EXPECT_EQ(errorOf([&] {
                  ds.locate(QStringLiteral("ID;NOPE"), {1, 2});
              }),
              QStringLiteral("No se encontró el campo 'NOPE'"));
}

TEST_F(DataSetFixture, BookmarksSurviveInsertsAndDieWithTheirRow) {
    addThree();
    ds.setRecNo(2);
    // A bookmark stands for the row and not for its position: taken at record 2, it finds the same
    // row as record 3 once another has been inserted at the front.
    const Bookmark b = ds.bookmark();
    ds.first();
    ds.insert();
    f("ID")->setAsInteger(0);
    ds.post();
    ds.last();
    ds.gotoBookmark(b);
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("two"));
    EXPECT_EQ(ds.recNo(), 3);
    ds.deleteRecord();
    // After the row is deleted, bookmarkValid() answers without throwing, while gotoBookmark()
    // throws. Code that keeps bookmarks across deletions can ask first.
    EXPECT_FALSE(ds.bookmarkValid(b));
    EXPECT_EQ(errorOf([&] { ds.gotoBookmark(b); }), QStringLiteral("No se encontró el registro"));
}

// ---- calculated fields and remote open

// Opening again with the same fields keeps them as they are; any difference from what a field
// holds now (another size, a flag a window set on it) builds them again from the packet.
TEST(RemoteOpen, OpeningAgainKeepsTheSameFieldsAndRebuildsChangedOnes) {
    FakeAppServer server;
    server.packet.fields = {{QStringLiteral("COD_ENDP"), FieldType::SmallInt, 0, true},
                            {QStringLiteral("NMB_ENDP"), FieldType::String, 100}};
    server.packet.rows = {{1, QStringLiteral("first")}};
    ClientDataSet ds;
    ds.setRemoteServer(&server);
    ds.setProviderName(QStringLiteral("SPrvdrGnCiapi"));
    // The calculated field comes from the window and not from the packet, so it has to survive
    // each way of opening below: with the fields kept and with the fields rebuilt.
    ds.addFieldDef(FieldDef{QStringLiteral("LABEL"), FieldType::String, 20, false, false, false, FieldKind::Calculated});
    ds.onCalcFields = [](ClientDataSet& d) {
        d.fieldByName(QStringLiteral("LABEL"))->setAsString(d.fieldByName(QStringLiteral("NMB_ENDP"))->asString());
    };
    ds.open();
    Field* name = ds.fieldByName(QStringLiteral("NMB_ENDP"));
    // The version changes when the fields are built again, so whoever keeps Field pointers can
    // compare it to learn whether they must be looked up again.
    const quint64 version = ds.fieldsVersion();

    ds.close();
    // Only the rows change here, so the field objects stay the same and the pointer taken before
    // closing shows the new value.
    server.packet.rows = {{2, QStringLiteral("second")}};
    ds.open();
    EXPECT_EQ(ds.fieldsVersion(), version);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NMB_ENDP")), name);
    EXPECT_EQ(name->asString(), QStringLiteral("second"));
    EXPECT_EQ(ds.fieldByName(QStringLiteral("LABEL"))->asString(), QStringLiteral("second"));

    name->setReadOnly(true); // what the packet says comes back at the next open
    ds.close();
    ds.open();
    EXPECT_NE(ds.fieldsVersion(), version);
    // The field is looked up again and the old pointer is not used: the fields were built anew, so
    // name can no longer be relied on.
    EXPECT_FALSE(ds.fieldByName(QStringLiteral("NMB_ENDP"))->readOnly());

    const quint64 rebuilt = ds.fieldsVersion();
    // A different size in the packet, from 100 to 40, is enough for a rebuild even though names
    // and types are the same.
    server.packet.fields[1].size = 40;
    ds.close();
    ds.open();
    EXPECT_NE(ds.fieldsVersion(), rebuilt);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NMB_ENDP"))->size(), 40);
    // The two fields of the packet and the calculated one, which the rebuild has kept without
    // duplicating it.
    EXPECT_EQ(ds.fieldCount(), 3);
}

TEST(RemoteOpen, OpensThroughTheProviderAndKeepsCalculatedFieldsAndHandlers) {
    FakeAppServer server;
    server.packet.fields = {{QStringLiteral("COD_ENDP"), FieldType::SmallInt, 0, true},
                            {QStringLiteral("NMB_ENDP"), FieldType::String, 100}};
    server.packet.rows = {{1, QStringLiteral("first")}, {2, QStringLiteral("second")}};
    ClientDataSet ds;
    ds.setRemoteServer(&server);
    ds.setProviderName(QStringLiteral("SPrvdrGnCiapi"));
    ds.setCommandText(QStringLiteral("select 1"));
    ds.params().add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt);
    // Parameters too are found without regard to case: the value set under the lower-case name
    // travels to the server under P_COD_EMPR.
    ds.params().setValue(QStringLiteral("p_cod_empr"), 5);
    ds.addFieldDef(FieldDef{QStringLiteral("LABEL"), FieldType::String, 120, false, false, false,
                            FieldKind::Calculated});
    int calcs = 0;
    ds.onCalcFields = [&](ClientDataSet& d) {
        ++calcs;
        // During the calculation the dataset is in a state of its own, and that state is what
        // allows the write to the calculated field below.
        EXPECT_EQ(d.state(), DataSetState::CalcFields);
        d.fieldByName(QStringLiteral("LABEL"))
            ->setAsString(d.fieldByName(QStringLiteral("NMB_ENDP"))->asString() + QStringLiteral("!"));
    };
    ds.open();
    EXPECT_EQ(server.lastProvider, QStringLiteral("SPrvdrGnCiapi"));
    EXPECT_EQ(server.lastCommand, QStringLiteral("select 1"));
    EXPECT_EQ(server.lastParams.byName(QStringLiteral("P_COD_EMPR")).value, QVariant(5));
    ASSERT_EQ(ds.fieldCount(), 3);
    EXPECT_EQ(ds.field(0)->dataType(), FieldType::SmallInt);
    EXPECT_TRUE(ds.field(0)->required());
    EXPECT_EQ(ds.fieldByName(QStringLiteral("LABEL"))->asString(), QStringLiteral("first!"));
    ds.next();
    EXPECT_EQ(ds.fieldByName(QStringLiteral("LABEL"))->asString(), QStringLiteral("second!"));
    // A lower bound only: both records were calculated, but how often each one is calculated again
    // is left open.
    EXPECT_GE(calcs, 2);
    // Calculated fields refuse writes outside the calculation; data fields refuse them inside.
    ds.edit();
    ds.fieldByName(QStringLiteral("NMB_ENDP"))->setAsString(QStringLiteral("edited"));
    // The calculated field follows the edit at once, before any post(), so a window shows
    // "edited!" while the user is still typing.
    EXPECT_EQ(ds.fieldByName(QStringLiteral("LABEL"))->asString(), QStringLiteral("edited!"));
    ds.cancel();

    // Field objects and their handlers survive a reopen.
    Field* name = ds.fieldByName(QStringLiteral("NMB_ENDP"));
    int changes = 0;
    // The handler hangs on the field object, so it lives on through the close and reopen because
    // the packet describes the same fields and they are not rebuilt.
    name->onChange = [&](Field&) { ++changes; };
    ds.close();
    EXPECT_FALSE(ds.active());
    ds.open();
    EXPECT_EQ(ds.fieldByName(QStringLiteral("NMB_ENDP")), name);
    ds.edit();
    name->setAsString(QStringLiteral("x"));
    EXPECT_EQ(changes, 1);
    ds.cancel();
    // One call for each open(). Moving, editing, calculating and cancelling all work on the rows
    // already in memory.
    EXPECT_EQ(server.opens, 2);
}

TEST(RemoteOpen, WithoutProviderOrDefinitionsFails) {
    ClientDataSet ds;
    // With neither a provider to ask nor field definitions to build from, there is nothing to
    // open. The dataset stays closed, and moving in a closed dataset is an error too, not a step
    // that does nothing.
    EXPECT_THROW(ds.open(), Error);
    EXPECT_FALSE(ds.active());
    EXPECT_THROW(ds.first(), Error);
}

// ---- event order

namespace {

struct Recorder {
    std::vector<std::string> events;
    void hook(ClientDataSet& ds) {
        // Builds a handler that adds its own name to the shared list, so the list ends up in the
        // order in which the events fired.
        auto rec = [this](const char* n) { return [this, n](ClientDataSet&) { events.push_back(n); }; };
        ds.beforeOpen = rec("beforeOpen");
        ds.afterOpen = rec("afterOpen");
        ds.beforeClose = rec("beforeClose");
        ds.afterClose = rec("afterClose");
        ds.beforeInsert = rec("beforeInsert");
        ds.onNewRecord = rec("onNewRecord");
        ds.afterInsert = rec("afterInsert");
        ds.beforeEdit = rec("beforeEdit");
        ds.afterEdit = rec("afterEdit");
        ds.beforePost = rec("beforePost");
        ds.afterPost = rec("afterPost");
        ds.beforeCancel = rec("beforeCancel");
        ds.afterCancel = rec("afterCancel");
        ds.beforeDelete = rec("beforeDelete");
        ds.afterDelete = rec("afterDelete");
        ds.beforeScroll = rec("beforeScroll");
        ds.afterScroll = rec("afterScroll");
    }
};

struct EventCase {
    // One operation and the complete list of events it must fire. The list is compared whole and
    // in order, so an extra event fails the case as much as a missing one.
    const char* name;
    std::function<void(ClientDataSet&)> prepare; // before recording
    std::function<void(ClientDataSet&)> op;
    std::vector<std::string> expected;
};

// A free function, because the operations of the cases receive only the dataset and have no access
// to the fixture's f().
void setName(ClientDataSet& ds, const char* v) {
    ds.fieldByName(QStringLiteral("NAME"))->setAsString(QLatin1String(v));
}

} // namespace

class EventOrderTest : public DataSetFixture, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventOrderTest, FiresInThePlatformOrder) {
    addThree();
    ds.first();
    // A linked control takes part because its edits belong to the order: "updateData" is the
    // moment the dataset collects what the control holds, and it must come before beforePost.
    DataSource source;
    source.setDataSet(&ds);
    FieldDataLink link;
    link.setDataSource(&source);
    link.setFieldName(QStringLiteral("NAME"));
    Recorder r;
    link.onUpdateData = [&] { r.events.push_back("updateData"); };
    const EventCase& c = GetParam();
    if (c.prepare) c.prepare(ds);
    // The control is marked as modified in each case, yet "updateData" is expected only where a
    // pending edit is posted. Append from browse, or a cancel, must not ask the control for its
    // text.
    link.setModified(); // the control holds an edit of its own
    // Hooked after the preparation, so the events of a prepared edit or append are not recorded.
    r.hook(ds);
    c.op(ds);
    EXPECT_THAT(r.events, ElementsAreArray(c.expected));
}

// The cases that surprise: a search that fails fires beforeScroll without an afterScroll, while
// one that finds the current record fires nothing. Deleting during an insert is a cancel and fires
// no delete events. Loading an image closes and opens the dataset, with a final afterScroll but no
// beforeScroll.
INSTANTIATE_TEST_SUITE_P(
    Operations, EventOrderTest,
    ::testing::Values(
        EventCase{"Append",
                  nullptr,
                  [](ClientDataSet& d) { d.append(); },
                  {"beforeInsert", "beforeScroll", "onNewRecord", "afterInsert", "afterScroll"}},
        EventCase{"Insert",
                  nullptr,
                  [](ClientDataSet& d) { d.insert(); },
                  {"beforeInsert", "beforeScroll", "onNewRecord", "afterInsert", "afterScroll"}},
        EventCase{"AppendPostsThePendingEdit",
                  [](ClientDataSet& d) {
                      // The edit has to change something: an untouched record would be cancelled
                      // by append() instead of posted, and the list would be another.
                      d.edit();
                      setName(d, "x");
                  },
                  [](ClientDataSet& d) { d.append(); },
                  {"updateData", "beforePost", "afterPost", "beforeInsert", "beforeScroll", "onNewRecord",
                   "afterInsert", "afterScroll"}},
        EventCase{"Edit", nullptr, [](ClientDataSet& d) { d.edit(); }, {"beforeEdit", "afterEdit"}},
        EventCase{"Post",
                  [](ClientDataSet& d) {
                      d.edit();
                      setName(d, "x");
                  },
                  [](ClientDataSet& d) { d.post(); },
                  {"updateData", "beforePost", "afterPost"}},
        EventCase{"Cancel",
                  [](ClientDataSet& d) { d.edit(); },
                  [](ClientDataSet& d) { d.cancel(); },
                  {"beforeCancel", "afterCancel"}},
        EventCase{"CancelInBrowseDoesNothing", nullptr, [](ClientDataSet& d) { d.cancel(); }, {}},
        EventCase{"Delete",
                  nullptr,
                  [](ClientDataSet& d) { d.deleteRecord(); },
                  {"beforeDelete", "beforeScroll", "afterDelete", "afterScroll"}},
        EventCase{"DeleteWhileInsertingCancels",
                  [](ClientDataSet& d) { d.append(); },
                  [](ClientDataSet& d) { d.deleteRecord(); },
                  {"beforeCancel", "afterCancel"}},
        EventCase{"Next", nullptr, [](ClientDataSet& d) { d.next(); }, {"beforeScroll", "afterScroll"}},
        EventCase{"LocateFound",
                  nullptr,
                  [](ClientDataSet& d) { d.locate(QStringLiteral("NAME"), {QStringLiteral("two")}); },
                  {"beforeScroll", "afterScroll"}},
        EventCase{"LocateOnTheCurrentRecordDoesNotScroll",
                  nullptr,
                  [](ClientDataSet& d) { d.locate(QStringLiteral("NAME"), {QStringLiteral("one")}); },
                  {}},
        EventCase{"LocateNotFound",
                  nullptr,
                  [](ClientDataSet& d) { d.locate(QStringLiteral("NAME"), {QStringLiteral("zzz")}); },
                  {"beforeScroll"}},
        EventCase{"Close", nullptr, [](ClientDataSet& d) { d.close(); }, {"beforeClose", "afterClose"}},
        EventCase{"LoadImage",
                  nullptr,
                  [](ClientDataSet& d) { d.loadFromBytes(d.saveToBytes()); },
                  {"beforeClose", "afterClose", "beforeOpen", "afterOpen", "afterScroll"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- silent abort

TEST_F(DataSetFixture, AbortInBeforeInsertLeavesTheDatasetAsItWas) {
    addThree();
    ds.setRecNo(2);
    // beforeInsert runs before anything has changed, so the abort has nothing to undo: state,
    // position and count are those of record 2 in browse.
    ds.beforeInsert = [](ClientDataSet&) { throw Abort(); };
    EXPECT_THROW(ds.append(), Abort);
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(ds.recNo(), 2);
    EXPECT_EQ(ds.recordCount(), 3);
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("two"));
}

TEST_F(DataSetFixture, AbortInOnNewRecordDropsTheNewRecord) {
    addThree();
    ds.setRecNo(3);
    // By the time onNewRecord runs the new record already exists, so here the abort has to remove
    // it and go back to the record that was current, the third.
    ds.onNewRecord = [](ClientDataSet&) { throw Abort(); };
    EXPECT_THROW(ds.insert(), Abort);
    EXPECT_EQ(ds.state(), DataSetState::Browse);
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("three"));
}

TEST_F(DataSetFixture, AbortInBeforePostKeepsTheEdit) {
    addThree();
    ds.beforePost = [](ClientDataSet&) { throw Abort(); };
    ds.first();
    ds.edit();
    setName(ds, "edited");
    EXPECT_THROW(ds.post(), Abort);
    // An abort before posting keeps the edit open with what was typed, so the user can correct it.
    // Only cancel(), which does not go through beforePost, gives the old value back.
    EXPECT_EQ(ds.state(), DataSetState::Edit);
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("edited"));
    ds.cancel();
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("one"));
}

TEST_F(DataSetFixture, AbortInBeforeDeleteAndBeforeScrollKeepTheRow) {
    addThree();
    ds.beforeDelete = [](ClientDataSet&) { throw Abort(); };
    EXPECT_THROW(ds.deleteRecord(), Abort);
    EXPECT_EQ(ds.recordCount(), 3);
    ds.beforeDelete = nullptr;
    ds.first();
    // Set after first(), which has to be free to move. The abort then stops next() before the
    // position changes.
    ds.beforeScroll = [](ClientDataSet&) { throw Abort(); };
    EXPECT_THROW(ds.next(), Abort);
    EXPECT_EQ(ds.recNo(), 1);
}

// ---- controls

namespace {
// Writes down each notification a control would receive, in order. It keeps no field and shows
// nothing, so the list is purely what the dataset and its source send.
class CountingLink : public DataLink {
public:
    std::vector<std::string> calls;

protected:
    void activeChanged() override { calls.push_back("active"); }
    void dataSetChanged() override { calls.push_back("dataSetChanged"); }
    void dataSetScrolled(int) override { calls.push_back("scrolled"); }
    void recordChanged(Field*) override { calls.push_back("recordChanged"); }
    void editingChanged() override { calls.push_back("editing"); }
    void updateData() override { calls.push_back("updateData"); }
};
} // namespace

TEST_F(DataSetFixture, DataLinksFollowTheDataset) {
    addThree();
    DataSource source;
    CountingLink link;
    link.setDataSource(&source);
    // A source without a dataset is not enough: a link is active only when the whole chain, link,
    // source and open dataset, is in place.
    EXPECT_FALSE(link.active());
    source.setDataSet(&ds);
    EXPECT_TRUE(link.active());
    // Drops the notifications caused by the connection itself, so the list below begins with
    // first().
    link.calls.clear();
    ds.first();
    ds.next();
    ds.edit();
    EXPECT_TRUE(link.editing());
    setName(ds, "x");
    ds.post();
    EXPECT_FALSE(link.editing());
    // first() gives "dataSetChanged" and next() only "scrolled". The edit and the write to NAME
    // bring "editing" and two "recordChanged". Then post() asks for pending text with
    // "updateData", leaves the edit with a second "editing" and ends with "dataSetChanged".
    EXPECT_THAT(link.calls, ElementsAre("dataSetChanged", "scrolled", "editing", "recordChanged",
                                        "recordChanged", "updateData", "editing", "dataSetChanged"));

    // Nested disable: nothing reaches the controls until the last enable, which sends one change.
    link.calls.clear();
    ds.disableControls();
    ds.disableControls();
    ds.first();
    ds.next();
    // Two disables need two enables: after this one the count is still above zero and the two
    // moves made meanwhile remain unreported.
    ds.enableControls();
    EXPECT_TRUE(link.calls.empty());
    ds.enableControls();
    EXPECT_THAT(link.calls, ElementsAre("dataSetChanged"));

    link.calls.clear();
    // Closing sends "active" and nothing else, so a control must clear itself on that call and not
    // wait for a change of data.
    ds.close();
    EXPECT_FALSE(link.active());
    EXPECT_THAT(link.calls, ElementsAre("active"));
}

TEST_F(DataSetFixture, FieldDataLinkShowsAndWritesItsField) {
    addThree();
    DataSource source;
    source.setDataSet(&ds);
    FieldDataLink link;
    QString shown;
    // The field is checked for null because a link without an open dataset has none, as the end of
    // this test shows.
    link.onDataChange = [&] { shown = link.field() ? link.field()->asString() : QString(); };
    QString typed;
    link.onUpdateData = [&] { link.field()->setAsString(typed); };
    link.setDataSource(&source);
    link.setFieldName(QStringLiteral("NAME"));
    ASSERT_NE(link.field(), nullptr);
    ds.first();
    EXPECT_EQ(shown, QStringLiteral("one"));
    ds.next();
    EXPECT_EQ(shown, QStringLiteral("two"));
    // The control edits: it puts the dataset in edit and its text is written on post.
    EXPECT_TRUE(link.edit());
    typed = QStringLiteral("typed");
    // Tells the link that the control holds text not yet written. post() then calls onUpdateData,
    // which puts typed into the field before the record is stored, and the mark is cleared
    // afterwards.
    link.setModified();
    ds.post();
    EXPECT_EQ(f("NAME")->asString(), QStringLiteral("typed"));
    EXPECT_FALSE(link.modified());
    // A read-only source refuses to edit.
    source.setAutoEdit(false);
    EXPECT_FALSE(link.edit());
    // Destroying the dataset leaves the link inactive, not dangling.
    {
        // Lives only inside this block, so it is destroyed while source and link still point to
        // it. The checks after the block show that its destruction detaches both.
        ClientDataSet other;
        other.fieldDefs() = sampleDefs();
        other.createDataSet();
        source.setDataSet(&other);
        EXPECT_TRUE(link.active());
    }
    EXPECT_EQ(source.dataSet(), nullptr);
    EXPECT_FALSE(link.active());
    EXPECT_EQ(link.field(), nullptr);
}

TEST(RemoteOpen, ABadPacketLeavesTheDatasetClosedAndEmpty) {
    FakeAppServer server;
    server.packet.fields = {{QStringLiteral("N"), FieldType::Integer}};
    // The first row is good and the second is not, so the failure comes when part of the packet
    // has been read. None of it may remain: the dataset is closed, without the good row.
    server.packet.rows = {{1}, {QStringLiteral("not a number")}};
    ClientDataSet ds;
    ds.setRemoteServer(&server);
    ds.setProviderName(QStringLiteral("P"));
    EXPECT_THROW(ds.open(), Error);
    EXPECT_FALSE(ds.active());
    // One field but two values in the second row: a row must have as many values as there are
    // fields.
    server.packet.rows = {{1}, {2, 3}};
    EXPECT_THROW(ds.open(), Error);
    // The same object opens normally after two failures, and its single record shows that nothing
    // of the earlier packets was left behind.
    server.packet.rows = {{7}};
    ds.open();
    EXPECT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(ds.fieldByName(QStringLiteral("N"))->asInteger(), 7);
}

// A packet row is taken as it is only when every value already has its field's storage form;
// one value that is not (wherever it stands in the row) is converted as a field converts it.
struct PacketValueCase {
    const char* name;
    int column;
    // What the packet brings in that column and what the dataset must hold afterwards. The type
    // counts as well as the value.
    QVariant given, stored;
};

class PacketValueTest : public ::testing::TestWithParam<PacketValueCase> {};

TEST_P(PacketValueTest, TakesTheFieldsStorageForm) {
    const PacketValueCase& c = GetParam();
    const QDateTime at(QDate(2024, 5, 6), QTime(7, 8, 9));
    DataPacket packet;
    packet.fields = {{QStringLiteral("N"), FieldType::SmallInt},   {QStringLiteral("T"), FieldType::String, 5},
                     {QStringLiteral("L"), FieldType::LargeInt},   {QStringLiteral("F"), FieldType::Float},
                     {QStringLiteral("W"), FieldType::DateTime},   {QStringLiteral("B"), FieldType::Boolean}};
    // Each value here already has the storage form of its field, so this row must come back
    // unchanged. The second row differs from it in a single column, which shows that converting
    // one value disturbs neither its neighbours nor the other row.
    const QVariantList plain{1, QStringLiteral("abc"), qlonglong(7), 1.5, at, true};
    QVariantList row = plain;
    row[c.column] = c.given;
    packet.rows = {plain, row};
    QVariantList expected = plain;
    expected[c.column] = c.stored;

    FakeAppServer server;
    server.packet = packet;
    ClientDataSet opened;
    opened.setRemoteServer(&server);
    opened.setProviderName(QStringLiteral("P"));
    opened.open();
    ClientDataSet set;
    set.setData(packet);
    // The packet goes in by both roads, from a server through open() and directly through
    // setData(), and both must store the same.
    for (ClientDataSet* ds : {&opened, &set}) {
        SCOPED_TRACE(ds == &opened ? "open" : "setData");
        const DataPacket d = ds->data();
        ASSERT_EQ(d.rows.size(), 2);
        EXPECT_EQ(d.rows[0], plain);
        EXPECT_EQ(d.rows[1], expected);
        for (int i = 0; i < expected.size(); ++i) {
            // Comparing the values is not enough: QVariant treats an int 7 and a 64-bit 7 as
            // equal, so a value left unconverted would pass without this check of the type.
            EXPECT_EQ(d.rows[1][i].typeId(), expected[i].typeId()) << "column " << i;
        }
    }
}

// Text for a field of 5 is cut, "abcdefgh" to "abcde"; empty text becomes null; a date in a
// date-time column becomes its midnight. The cases cover the first column, the last and those
// between, since one wrong value anywhere in the row has to be noticed.
INSTANTIATE_TEST_SUITE_P(
    RemoteOpen, PacketValueTest,
    ::testing::Values(
        PacketValueCase{"TextInASmallIntFirst", 0, QStringLiteral("12"), 12},
        PacketValueCase{"TextLongerThanItsField", 1, QStringLiteral("abcdefgh"), QStringLiteral("abcde")},
        PacketValueCase{"EmptyTextIsNull", 1, QString(QStringLiteral("")), QVariant()},
        PacketValueCase{"NumberInATextField", 1, 42, QStringLiteral("42")},
        PacketValueCase{"IntegerInALargeInt", 2, 7, qlonglong(7)},
        PacketValueCase{"IntegerInAFloat", 3, 2, 2.0},
        PacketValueCase{"DateInADateTime", 4, QDate(2024, 1, 2), QDateTime(QDate(2024, 1, 2), QTime(0, 0))},
        PacketValueCase{"NumberInABooleanLast", 5, 0, false},
        PacketValueCase{"NullStaysNull", 3, QVariant(), QVariant()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataSetFixture, ADisabledSourceSilencesItsLinks) {
    addThree();
    DataSource source;
    source.setDataSet(&ds);
    CountingLink link;
    link.setDataSource(&source);
    int changes = 0;
    source.onDataChange = [&](DataSource&, Field*) { ++changes; };
    // Switching the source off makes its links inactive although the dataset stays open, and the
    // dataset itself still moves.
    source.setEnabled(false);
    EXPECT_FALSE(link.active());
    link.calls.clear();
    ds.first();
    ds.next();
    EXPECT_TRUE(link.calls.empty());
    EXPECT_EQ(changes, 0);
    source.setEnabled(true);
    EXPECT_TRUE(link.active());
    ds.next();
    // The count covers both the enabling and the move after it, so switching the source on reports
    // no change of its own to this handler.
    EXPECT_EQ(changes, 1);
}

TEST_F(DataSetFixture, ValueAtReadsAnyRowWithoutMoving) {
    addThree();
    ds.setRecNo(2);
    ds.edit();
    setName(ds, "pending");
    Field* name = f("NAME");
    EXPECT_EQ(ds.valueAt(0, name), QVariant(QStringLiteral("one")));
    // The index starts at 0, so row 1 is record 2, the one in edit, and the value is the pending
    // one and not the stored "two".
    EXPECT_EQ(ds.valueAt(1, name), QVariant(QStringLiteral("pending")));
    // Three rows have the indexes 0 to 2. An index past the end gives an invalid value and no
    // exception.
    EXPECT_FALSE(ds.valueAt(3, name).isValid());
    EXPECT_EQ(ds.recNo(), 2);
    EXPECT_EQ(ds.state(), DataSetState::Edit);
    FormatScope scope(QStringLiteral("dd/mm/yyyy"), QLatin1Char(','));
    // textOf() formats the value it is given and does not read the record, where AMOUNT is null.
    // With valueAt() it lets a grid draw any row without moving the dataset.
    EXPECT_EQ(f("AMOUNT")->textOf(2.5), QStringLiteral("2,5"));
    EXPECT_EQ(f("BORN")->textOf(QDate(2024, 2, 29)), QStringLiteral("29/02/2024"));
    ds.cancel();
}
