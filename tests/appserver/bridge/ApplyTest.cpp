// Applies of many rows through the request-item provider, on SQLite and on PostgreSQL: a
// failing row among many is reported and the others are stored, the allowed number of errors
// decides whether anything is, and a change that would touch several rows is undone whole.
#include "ServerFixture.h"

#include "platform/text/Error.h"

using namespace kvtest;
using kv::DataPacket;
using kv::Delta;
using kv::DeltaRow;
using kv::FieldType;
using kv::Params;
using kv::UpdateKind;

namespace {

const QString kProvider = QStringLiteral("SPrvdrGnDrapiElements");
const QDateTime kStamp(QDate(2024, 2, 29), QTime(7, 5, 3, 9));

struct Cell {
    int company = 1;
    int sec = 0;
    QVariant name; // null: the row lacks a required value
    QVariant value;
};

DeltaRow insertRow(const kv::FieldDefs& fields, const Cell& c) {
    DeltaRow r;
    r.kind = UpdateKind::Insert;
    for (const kv::FieldDef& f : fields) {
        const QString n = f.name;
        if (n == "ACT_USUA") r.newValues << QStringLiteral("ANA");
        else if (n == "ACT_HORA") r.newValues << kStamp;
        else if (n == "ACT_ESTA") r.newValues << QStringLiteral("A");
        else if (n == "COD_EMPR") r.newValues << c.company;
        else if (n == "COD_ENDP") r.newValues << 5;
        else if (n == "IDE_TRAN") r.newValues << QStringLiteral("TX");
        else if (n == "SEC_ITEM") r.newValues << c.sec;
        else if (n == "NMB_ITEM") r.newValues << c.name;
        else if (n == "TYP_ITEM") r.newValues << QStringLiteral("E");
        else if (n == "TYP_DATA") r.newValues << QStringLiteral("S");
        else if (n == "VAL_ITEM") r.newValues << c.value;
        else r.newValues << QVariant();
    }
    return r;
}

// One value sent in a new row, in the column `field`, and the value the provider reads back.
struct StoredCase {
    const char* name;
    const char* field;
    QVariant sent;
    QVariant read; // invalid: null
};

// The wall-clock text a date-time is stored with, whatever zone rule it carries.
QString wallClock(const QDateTime& dt) {
    return dt.date().toString(Qt::ISODate) + QLatin1Char(' ') + dt.time().toString(QStringLiteral("HH:mm:ss.zzz"));
}

struct LimitCase {
    const char* name;
    int maxErrors;
    bool committed;
    int errors; // errors reported before the apply stopped (all of them when it did not)
};

} // namespace

class ApplyTest : public ServerTest {
protected:
    Params transaction() const {
        Params key;
        key.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
        key.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, QStringLiteral("TX"));
        return key;
    }
    DataPacket stored(kv::AppServer& b) const { return b.open(kProvider, {}, transaction()); }
    static void clear(kv::AppServer& b) {
        QVariantList args{QVariantList{QStringLiteral("delete from GN_DRAPI")}, QVariantList(), QString()};
        ASSERT_EQ(b.call(QStringLiteral("EjecutarSQL"), args).toInt(), 0) << args[2].toString().toStdString();
    }
};

class ApplyLimitTest : public ApplyTest {
protected:
    static const LimitCase kCases[];
};

const LimitCase ApplyLimitTest::kCases[] = {
    {"NoLimit", -1, true, 2}, {"AsManyAsFail", 2, true, 2}, {"OneLess", 1, false, 2}, {"None", 0, false, 1}};

// 300 rows; row 120 lacks its name (the database refuses the statement), row 200 belongs to a
// company the user may not enter (refused before any statement).
TEST_P(ApplyLimitTest, FailingRowsAmongManyAreReportedAndTheOthersStoredWithinTheLimit) {
    auto b = loggedIn();
    for (const LimitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        clear(*b);
        const DataPacket shape = stored(*b);
        Delta d;
        d.fields = shape.fields;
        for (int i = 0; i < 300; ++i) {
            Cell cell{1, i + 1, QStringLiteral("item%1").arg(i), QStringLiteral("valor \"%1\" d'Ana").arg(i)};
            if (i == 120) cell.name = QVariant();
            if (i == 200) cell.company = 3;
            d.rows << insertRow(d.fields, cell);
        }
        const kv::ApplyResult r = b->applyUpdates(kProvider, {}, {}, d, c.maxErrors);
        EXPECT_EQ(r.committed, c.committed);
        ASSERT_EQ(r.errors.size(), c.errors);
        EXPECT_EQ(r.errors[0].row, 120);
        EXPECT_FALSE(r.errors[0].message.isEmpty());
        if (c.errors > 1) {
            EXPECT_EQ(r.errors[1].row, 200);
            EXPECT_EQ(r.errors[1].message, QStringLiteral("Usuario No tiene permiso de acceso a ésta empresa!!!"));
        }
        const DataPacket after = stored(*b);
        if (!c.committed) {
            EXPECT_EQ(after.rows.size(), 0);
            continue;
        }
        ASSERT_EQ(after.rows.size(), 298);
        const int sec = after.indexOf(QStringLiteral("SEC_ITEM"));
        const int val = after.indexOf(QStringLiteral("VAL_ITEM"));
        const int hora = after.indexOf(QStringLiteral("ACT_HORA"));
        QSet<int> secs;
        for (const QVariantList& row : after.rows) secs.insert(row[sec].toInt());
        EXPECT_FALSE(secs.contains(121));
        EXPECT_FALSE(secs.contains(201));
        EXPECT_TRUE(secs.contains(120) && secs.contains(122) && secs.contains(300));
        // Values and date-times arrive as they were sent.
        EXPECT_EQ(after.rows[0][val].toString(), QStringLiteral("valor \"0\" d'Ana"));
        EXPECT_EQ(after.rows[0][hora].toDateTime(), kStamp);
        // The database goes on working in the same session after the failures.
        Delta more;
        more.fields = shape.fields;
        more.rows << insertRow(more.fields, {1, 400, QStringLiteral("x"), QStringLiteral("y")});
        EXPECT_TRUE(b->applyUpdates(kProvider, {}, {}, more, 0).errors.isEmpty());
        EXPECT_EQ(stored(*b).rows.size(), 299);
    }
}

// Two request rows identical in every resolving column: a change of them would touch both, so
// it fails and is undone, while the changes around it are stored (or none, with no error
// allowed).
TEST_P(ApplyTest, AChangeThatWouldTouchSeveralRowsIsUndoneAndTheOthersStored) {
    auto b = loggedIn();
    for (const int maxErrors : {-1, 0}) {
        SCOPED_TRACE(maxErrors);
        clear(*b);
        Delta seed;
        seed.fields = stored(*b).fields;
        seed.rows << insertRow(seed.fields, {1, 7, QStringLiteral("dup"), QStringLiteral("old")})
                  << insertRow(seed.fields, {1, 7, QStringLiteral("dup"), QStringLiteral("old")})
                  << insertRow(seed.fields, {1, 8, QStringLiteral("one"), QStringLiteral("old")})
                  << insertRow(seed.fields, {1, 9, QStringLiteral("two"), QStringLiteral("old")});
        ASSERT_TRUE(b->applyUpdates(kProvider, {}, {}, seed, 0).errors.isEmpty());
        const DataPacket before = stored(*b);
        ASSERT_EQ(before.rows.size(), 4);
        const int sec = before.indexOf(QStringLiteral("SEC_ITEM"));
        const int val = before.indexOf(QStringLiteral("VAL_ITEM"));
        auto modify = [&](int secItem) {
            for (const QVariantList& row : before.rows)
                if (row[sec].toInt() == secItem) {
                    DeltaRow m;
                    m.kind = UpdateKind::Modify;
                    m.oldValues = row;
                    m.newValues = row;
                    m.newValues[val] = QStringLiteral("new");
                    for (int i = 0; i < row.size(); ++i) m.changed << (i == val);
                    return m;
                }
            return DeltaRow();
        };
        Delta d;
        d.fields = before.fields;
        d.rows << modify(8) << modify(7) << modify(9);
        const kv::ApplyResult r = b->applyUpdates(kProvider, {}, {}, d, maxErrors);
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_EQ(r.errors[0].row, 1);
        EXPECT_EQ(r.errors[0].message, QStringLiteral("La clave no identifica un único registro de GN_DRAPI"));
        EXPECT_EQ(r.committed, maxErrors < 0);
        QMap<int, QStringList> values;
        for (const QVariantList& row : stored(*b).rows) values[row[sec].toInt()] << row[val].toString();
        const QString changed = maxErrors < 0 ? QStringLiteral("new") : QStringLiteral("old");
        EXPECT_EQ(values[7], (QStringList{QStringLiteral("old"), QStringLiteral("old")}));
        EXPECT_EQ(values[8], QStringList{changed});
        EXPECT_EQ(values[9], QStringList{changed});
    }
}

// New rows of one apply, each with one value of a kind the columns convert: null and empty
// text, texts of several lengths and alphabets in the same column one after the other, a
// number and a date into a text column, a number given as text into an integer column, and
// stamps that differ from one row to the next or name the same instant in another zone.
TEST_P(ApplyTest, NewRowsStoreEachValueAsItsColumnTakesIt) {
    const QDateTime later = kStamp.addMSecs(1001);
    const QDateTime east = kStamp.toOffsetFromUtc(5 * 3600 + 1800);
    const QDateTime utc = kStamp.toUTC();
    const StoredCase cases[] = {
        {"NullText", "VAL_ITEM", QVariant(), QVariant()},
        {"EmptyText", "VAL_ITEM", QString(QLatin1String("")), QString(QLatin1String(""))},
        {"LongText", "VAL_ITEM", QStringLiteral("un texto largo de muchas letras"),
         QStringLiteral("un texto largo de muchas letras")},
        {"ShortTextAfterALongOne", "VAL_ITEM", QStringLiteral("ab"), QStringLiteral("ab")},
        {"TextWithAccentsAndSigns", "VAL_ITEM", QStringLiteral("ñandú 20 € \"ok\""), QStringLiteral("ñandú 20 € \"ok\"")},
        {"PlainTextAfterAccents", "VAL_ITEM", QStringLiteral("x"), QStringLiteral("x")},
        // An accent among the first eight characters, among the next eight, and after them.
        {"AccentInTheFirstEight", "VAL_ITEM", QStringLiteral("abcdéfghijklmnopq"), QStringLiteral("abcdéfghijklmnopq")},
        {"AccentInTheSecondEight", "VAL_ITEM", QStringLiteral("abcdefghijklmnÓpq"), QStringLiteral("abcdefghijklmnÓpq")},
        {"AccentAfterSixteen", "VAL_ITEM", QStringLiteral("abcdefghijklmnopü"), QStringLiteral("abcdefghijklmnopü")},
        {"SixteenPlainAfterAccents", "VAL_ITEM", QStringLiteral("abcdefghijklmnop"), QStringLiteral("abcdefghijklmnop")},
        {"NumberIntoText", "VAL_ITEM", 5, QStringLiteral("5")},
        {"DateIntoText", "VAL_ITEM", QDate(2024, 2, 29), QStringLiteral("2024-02-29")},
        {"NumberAsTextIntoInteger", "SEC_ITEM", QStringLiteral(" 42 "), 42},
        {"AnotherStamp", "ACT_HORA", later, wallClock(later)},
        {"TheFirstStampAgain", "ACT_HORA", kStamp, wallClock(kStamp)},
        {"TheSameInstantEastOfUtc", "ACT_HORA", east, wallClock(east)},
        {"TheSameInstantInUtc", "ACT_HORA", utc, wallClock(utc)},
        {"TheFirstStampOnceMore", "ACT_HORA", kStamp, wallClock(kStamp)},
    };
    auto b = loggedIn();
    clear(*b);
    const DataPacket shape = stored(*b);
    Delta d;
    d.fields = shape.fields;
    const int sec = shape.indexOf(QStringLiteral("SEC_ITEM"));
    const int val = shape.indexOf(QStringLiteral("VAL_ITEM"));
    const int hora = shape.indexOf(QStringLiteral("ACT_HORA"));
    ASSERT_TRUE(sec >= 0 && val >= 0 && hora >= 0);
    int n = 100;
    for (const StoredCase& c : cases) {
        DeltaRow row = insertRow(d.fields, {1, ++n, QStringLiteral("item"), QStringLiteral("v")});
        row.newValues[shape.indexOf(QLatin1String(c.field))] = c.sent;
        d.rows << row;
    }
    const kv::ApplyResult r = b->applyUpdates(kProvider, {}, {}, d, 0);
    ASSERT_TRUE(r.errors.isEmpty()) << r.errors[0].message.toStdString();
    QMap<int, QVariantList> back;
    for (const QVariantList& row : stored(*b).rows) back[row[sec].toInt()] = row;
    ASSERT_EQ(back.size(), qsizetype(std::size(cases)));
    n = 100;
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString field = QLatin1String(c.field);
        const int key = field == QLatin1String("SEC_ITEM") ? c.read.toInt() : n;
        ASSERT_TRUE(back.contains(key));
        const QVariantList& row = back[key];
        if (field == QLatin1String("ACT_HORA")) {
            EXPECT_EQ(wallClock(row[hora].toDateTime()), c.read.toString());
        } else if (field == QLatin1String("VAL_ITEM")) {
            EXPECT_EQ(row[val].isValid(), c.read.isValid());
            EXPECT_EQ(row[val].toString(), c.read.toString());
            EXPECT_EQ(wallClock(row[hora].toDateTime()), wallClock(kStamp));
        }
    }
}

// One connection applies to one table deltas whose fields differ: in another order, or with a
// field that is no column of the delta's own. Each row stores what its own fields say.
TEST_P(ApplyTest, DeltasOfOneTableWithOtherFieldsStoreEachByItsOwnFields) {
    auto b = loggedIn();
    clear(*b);
    const DataPacket shape = stored(*b);
    struct Case {
        const char* name;
        bool reversed;
        bool valueCalculated; // VAL_ITEM a calculated field: not stored
        int sec;
        QVariant read;
    };
    const Case cases[] = {
        {"AsRead", false, false, 1, QStringLiteral("v1")},
        {"Reversed", true, false, 2, QStringLiteral("v2")},
        {"ValueCalculated", false, true, 3, QVariant()},
        {"AsReadAgain", false, false, 4, QStringLiteral("v4")},
        {"ReversedAndCalculated", true, true, 5, QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Delta d;
        d.fields = shape.fields;
        if (c.reversed) std::reverse(d.fields.begin(), d.fields.end());
        if (c.valueCalculated)
            for (kv::FieldDef& f : d.fields)
                if (f.name == QLatin1String("VAL_ITEM")) f.kind = kv::FieldKind::Calculated;
        d.rows << insertRow(d.fields, {1, c.sec, QStringLiteral("item%1").arg(c.sec), QStringLiteral("v%1").arg(c.sec)});
        const kv::ApplyResult r = b->applyUpdates(kProvider, {}, {}, d, 0);
        ASSERT_TRUE(r.errors.isEmpty()) << r.errors[0].message.toStdString();
    }
    const DataPacket back = stored(*b);
    const int sec = back.indexOf(QStringLiteral("SEC_ITEM"));
    const int name = back.indexOf(QStringLiteral("NMB_ITEM"));
    const int val = back.indexOf(QStringLiteral("VAL_ITEM"));
    QMap<int, QVariantList> rows;
    for (const QVariantList& row : back.rows) rows[row[sec].toInt()] = row;
    ASSERT_EQ(rows.size(), qsizetype(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantList& row = rows[c.sec];
        EXPECT_EQ(row[name].toString(), QStringLiteral("item%1").arg(c.sec));
        EXPECT_EQ(row[val].isNull(), c.read.isNull());
        EXPECT_EQ(row[val].toString(), c.read.toString());
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, ApplyTest, ::testing::Values(Engine::SQLite, Engine::PG, Engine::Net), engineName);
INSTANTIATE_TEST_SUITE_P(Backends, ApplyLimitTest, ::testing::Values(Engine::SQLite, Engine::PG, Engine::Net), engineName);
