// Every value a client or the server sends comes back with its type and its value, typed
// nulls included; malformed messages are refused with a text, never taken as something else.

#include "appserver/network/ValueCodec.h"
#include "platform/text/Error.h"

#include <QDate>
#include <QDateTime>
#include <QPointF>
#include <QStringList>
#include <gtest/gtest.h>
#include <limits>

using namespace kv;
using namespace kv::net;

namespace {

// The name becomes the suffix of the generated test name through the lambda at the end of the
// instantiation, so it must be unique in the list and hold nothing but letters, digits and
// underscores.
struct Case {
    const char* name;
    QVariant value;
};

// Parsing goes into a second message, so nothing that lives just in the first object can reach
// fromWire.
QVariant roundTrip(const QVariant& v) {
    pb::Value w;
    toWire(v, &w);
    // Through the bytes, as the transport carries them.
    pb::Value back;
    // EXPECT, because the ASSERT macros return without a value and do not compile in a function
    // that returns one.
    EXPECT_TRUE(back.ParseFromString(w.SerializeAsString()));
    return fromWire(back);
}

class ValueRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(ValueRoundTrip, ComesBackWithItsTypeAndValue) {
    const QVariant& in = GetParam().value;
    const QVariant out = roundTrip(in);
    // Validity, type and nullness are compared on their own because QVariant equality lets
    // differences in them pass: an int 1 equals a qlonglong 1, and a null int equals a plain 0,
    // since both hold the default value.
    EXPECT_EQ(out.isValid(), in.isValid());
    EXPECT_EQ(out.metaType(), in.metaType()) << out.metaType().name();
    EXPECT_EQ(out.isNull(), in.isNull());
    EXPECT_EQ(out, in);
    // Two QDateTime are equal when they name the same instant, whatever their clock. 23:59:58.999
    // at -05:00 equals 04:59:58.999 UTC of the next day, so the time spec and the offset need
    // their own checks.
    if (in.metaType().id() == QMetaType::QDateTime) {
        EXPECT_EQ(out.toDateTime().timeSpec(), in.toDateTime().timeSpec());
        EXPECT_EQ(out.toDateTime().offsetFromUtc(), in.toDateTime().offsetFromUtc());
    }
}

// Mixes an integer, a text outside ASCII and an invalid value. The last one must keep its key in
// the map, not vanish from it.
QVariantMap sampleMap() {
    QVariantMap m;
    m.insert(QStringLiteral("COD_EMPR"), 1);
    m.insert(QStringLiteral("NMB_ENDP"), QStringLiteral("Ñandú"));
    m.insert(QStringLiteral("AUT_TOKN"), QVariant());
    return m;
}

const QDate kDay(2026, 12, 24);
// Non-zero milliseconds show a codec that rounds to seconds. So close to midnight, the case at
// -05:00 also falls on another day in UTC, the 25th.
const QTime kTime(23, 59, 58, 999);

// Values sit where a near type would lose them: 4000000000 is past int, -9007199254740993 is one
// step beyond what a double holds exactly, and 18446744073709551615 is past any signed 64-bit
// type. Null and invalid cases come in pairs: NullDate is a null variant, while InvalidDate is a
// non-null variant holding an invalid QDate. Texts and bytes with embedded zeros are given an
// explicit length, or they would end at the first zero.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueRoundTrip,
    ::testing::Values(
        Case{"Invalid", QVariant()}, Case{"NullString", QVariant(QMetaType::fromType<QString>())},
        Case{"NullInt", QVariant(QMetaType::fromType<int>())}, Case{"NullDate", QVariant(QMetaType::fromType<QDate>())},
        Case{"NullDateTime", QVariant(QMetaType::fromType<QDateTime>())},
        Case{"NullBytes", QVariant(QMetaType::fromType<QByteArray>())}, Case{"True", QVariant(true)},
        Case{"False", QVariant(false)}, Case{"IntMin", QVariant(std::numeric_limits<int>::min())},
        Case{"UInt", QVariant(4000000000u)}, Case{"LongLong", QVariant(qlonglong(-9007199254740993LL))},
        Case{"ULongLong", QVariant(qulonglong(18446744073709551615ULL))}, Case{"Double", QVariant(0.1 + 0.2)},
        Case{"NegativeZero", QVariant(-0.0)}, Case{"EmptyString", QVariant(QStringLiteral(""))},
        Case{"Unicode", QVariant(QStringLiteral("Año nuevo € 𝄞 \r\n"))},
        Case{"EmbeddedNul", QVariant(QString::fromUtf8("a\0b", 3))},
        Case{"Bytes", QVariant(QByteArray("\x00\xff\x80 binario", 12))}, Case{"EmptyBytes", QVariant(QByteArray(""))},
        Case{"Date", QVariant(kDay)}, Case{"DateBeforeCommonEra", QVariant(QDate(-44, 3, 15))},
        Case{"InvalidDate", QVariant(QDate())}, Case{"Time", QVariant(kTime)}, Case{"Midnight", QVariant(QTime(0, 0))},
        Case{"InvalidTime", QVariant(QTime())}, Case{"LocalDateTime", QVariant(QDateTime(kDay, kTime))},
        Case{"UtcDateTime", QVariant(QDateTime(kDay, kTime, Qt::UTC))},
        Case{"OffsetDateTime", QVariant(QDateTime(kDay, kTime, Qt::OffsetFromUTC, -5 * 3600))},
        Case{"InvalidDateTime", QVariant(QDateTime())},
        Case{"List", QVariant(QVariantList{1, QStringLiteral("dos"), QVariant(), kDay, QVariantList{true}})},
        Case{"EmptyList", QVariant(QVariantList())}, Case{"Map", QVariant(sampleMap())},
        Case{"StringList", QVariant(QStringList{QStringLiteral("a"), QString()})}),
    [](const auto& info) { return std::string(info.param.name); });

// The refusal has to come from toWire while writing, as a kv::Error; any other exception leaves
// the test and fails it.
TEST(ValueCodec, TypesTheWireDoesNotCarryAreRefusedByName) {
    pb::Value w;
    try {
        toWire(QVariant(QPointF(1, 2)), &w);
        // FAIL records the failure and returns, so the catch below does not take it for the
        // expected refusal.
        FAIL() << "a point went through";
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("QPointF"))) << e.what();
    }
}

TEST(ValueCodec, MalformedValuesAreRefusedWithAText) {
    struct Bad {
        const char* name;
        // Receives a fresh message and spoils it; a case that does nothing leaves a value with no
        // kind set.
        std::function<void(pb::Value&)> make;
    };
    // Limits are probed one step outside: a day has 86400000 ms, so the last valid time is
    // 86399999 and 86400000 is refused. The list case holds an item with no kind, the same fault
    // as the first case one level down, so the check must also run on nested values.
    const Bad cases[] = {
        {"no kind", [](pb::Value&) {}},
        {"null of an unknown type", [](pb::Value& v) { v.mutable_null()->set_type(pb::ValueType(99)); }},
        {"day out of range", [](pb::Value& v) { v.set_date(std::numeric_limits<qint64>::max()); }},
        {"time past midnight", [](pb::Value& v) { v.set_time(86400000); }},
        {"negative time", [](pb::Value& v) { v.set_time(-5); }},
        {"date-time offset", [](pb::Value& v) {
             // The other parts of the date-time are filled in, which leaves the offset of 90000 s,
             // 25 hours, as the odd one.
             auto* d = v.mutable_date_time();
             d->set_valid(true);
             d->set_julian_day(2461034);
             d->set_spec(pb::DateTime::OFFSET);
             d->set_offset_seconds(90000);
         }},
        {"map keys without values", [](pb::Value& v) { v.mutable_map()->add_keys("K"); }},
        {"bad value inside a list", [](pb::Value& v) { v.mutable_list()->add_items(); }},
    };
    for (const Bad& c : cases) {
        pb::Value v;
        c.make(v);
        try {
            fromWire(v);
            // Unlike FAIL, this records the failure and lets the loop go on to the remaining
            // cases.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Error& e) {
            // The common prefix tells a refusal by the codec from an Error raised for another
            // reason.
            EXPECT_TRUE(e.message().startsWith(QLatin1String("Mensaje mal formado"))) << c.name << ": " << e.what();
        }
    }
}

TEST(ValueCodec, PacketsSplitIntoBoundedChunksAndComeBackWhole) {
    DataPacket p;
    p.fields = {{QStringLiteral("ID"), FieldType::Integer}, {QStringLiteral("TXT"), FieldType::Memo}};
    // Flags differ between the two fields, so the comparison of fields at the end is not made on
    // default values alone.
    p.fields[0].inKey = true;
    p.fields[0].required = true;
    // 3000 rows of 400 characters are 1200000 characters, more than the limit of 1048576 bytes, so
    // one chunk cannot hold them.
    for (int i = 0; i < 3000; ++i) p.rows.append({i, QString(400, QLatin1Char('x'))});
    std::vector<std::string> wire;
    // Each chunk is serialised inside the callback, so the test keeps bytes of its own and no
    // reference to the message it was handed.
    packetChunks(p, 1024 * 1024, [&](const pb::PacketChunk& c, qsizetype) { wire.push_back(c.SerializeAsString()); });
    ASSERT_GT(wire.size(), 1u);
    DataPacket back;
    for (const std::string& bytes : wire) {
        // The limit applies to the serialised size of the chunk, not just to the texts in it.
        EXPECT_LE(bytes.size(), 1024u * 1024u);
        pb::PacketChunk c;
        ASSERT_TRUE(c.ParseFromString(bytes));
        // Rows accumulate in the same packet, so chunks must be appended in the order they were
        // produced for the rows to match.
        appendChunk(c, back);
    }
    EXPECT_EQ(back.fields, p.fields);
    EXPECT_EQ(back.rows, p.rows);

    // An empty packet still brings its fields; a row of the wrong width is refused.
    DataPacket empty;
    empty.fields = p.fields;
    // Counts the calls, because the check inside the callback would never run, and never fail, if
    // no chunk were produced.
    int chunks = 0;
    packetChunks(empty, 1024, [&](const pb::PacketChunk& c, qsizetype) {
        ++chunks;
        DataPacket b;
        appendChunk(c, b);
        EXPECT_EQ(b.fields, empty.fields);
    });
    EXPECT_EQ(chunks, 1);
    // One value in the row, while the packet it is appended to already has the two fields read
    // above; that is why the filled packet is reused here and not a new one.
    pb::PacketChunk wrong;
    wrong.add_rows()->add_values()->set_int32_value(1);
    EXPECT_THROW(appendChunk(wrong, back), Error);
}

// Columns whose values share a type travel packed; any column that does not still comes back
// value for value with its types.
TEST(ValueCodec, PacketColumnsOfEveryShapeComeBackAsTheyWent) {
    const QDate day(2026, 12, 24);
    const QTime time(8, 30, 1, 250);
    // The name is also the field name and part of the failure trace. Each list needs four values,
    // since the loops below index rows 0 to 3 without checking.
    struct Column {
        const char* name;
        QVariantList values; // one per row, 4 rows
    };
    // Each column tests a way in which values can fail to share one type. An invalid QVariant, a
    // null variant with a type and a variant holding an empty value such as QString() or
    // QByteArray() are three different things and must stay so. In "large integers" just the first
    // value needs more than 32 bits, yet -1, 0 and 7 must also come back as qlonglong, not int.
    const Column columns[] = {
        {"texts with untyped nulls", {QStringLiteral("a"), QVariant(), QStringLiteral("ñ€"), QString()}},
        {"integers with typed nulls", {1, QVariant(QMetaType::fromType<int>()), -7, 2147483647}},
        {"all null", {QVariant(), QVariant(), QVariant(), QVariant()}},
        {"nulls of two kinds", {QVariant(), QVariant(QMetaType::fromType<QString>()), QStringLiteral("x"), 1}},
        {"mixed types", {1, QStringLiteral("uno"), 1.5, true}},
        {"doubles", {0.1, -0.0, 1e300, 3.0}},
        {"booleans", {true, false, QVariant(QMetaType::fromType<bool>()), true}},
        {"large integers", {qlonglong(1) << 40, qlonglong(-1), qlonglong(0), qlonglong(7)}},
        {"unsigned", {qulonglong(18446744073709551615ULL), qulonglong(0), qulonglong(1), qulonglong(2)}},
        {"blobs", {QByteArray("\x00\x01", 2), QByteArray(), QVariant(QMetaType::fromType<QByteArray>()), QByteArray("z")}},
        {"dates with an invalid one", {day, QDate(), day.addDays(1), QVariant(QMetaType::fromType<QDate>())}},
        {"times", {time, QTime(0, 0), QTime(23, 59, 59, 999), QVariant()}},
        {"local date-times", {QDateTime(day, time), QDateTime(day.addDays(-400), QTime(1, 2)), QVariant(), QDateTime(day, QTime(0, 0))}},
        {"date-times on two clocks",
         {QDateTime(day, time, Qt::UTC), QDateTime(day, time), QDateTime(day, time, Qt::OffsetFromUTC, 3600), QVariant()}},
        {"offset date-times", {QDateTime(day, time, Qt::OffsetFromUTC, -18000), QDateTime(day, time, Qt::OffsetFromUTC, -18000), QVariant(), QVariant()}},
        {"lists", {QVariantList{1, 2}, QVariant(), QVariantList(), QVariantList{QStringLiteral("x")}}},
    };
    DataPacket p;
    // Every field is declared Unknown, so the types of the values have to travel with the values
    // and cannot be taken from the field.
    for (const Column& c : columns) p.fields.append({QString::fromLatin1(c.name), FieldType::Unknown});
    // Turns the table on its side: the cases are written by column, while a packet holds rows.
    for (int r = 0; r < 4; ++r) {
        QVariantList row;
        for (const Column& c : columns) row << c.values[r];
        p.rows << row;
    }
    DataPacket back;
    packetChunks(p, 1024 * 1024, [&](const pb::PacketChunk& c, qsizetype) {
        pb::PacketChunk parsed;
        // A failed ASSERT leaves just this lambda, not the test; the row count checked after the
        // call then shows the missing rows.
        ASSERT_TRUE(parsed.ParseFromString(c.SerializeAsString()));
        appendChunk(parsed, back);
    });
    // Fatal, because the loops below index the rows and would read past the end of a shorter
    // packet.
    ASSERT_EQ(back.rows.size(), 4);
    for (int f = 0; f < int(std::size(columns)); ++f)
        for (int r = 0; r < 4; ++r) {
            // Names the column and the row in any failure below, which would otherwise show no
            // more than the two values.
            SCOPED_TRACE(std::string(columns[f].name) + " row " + std::to_string(r));
            const QVariant& in = p.rows[r][f];
            const QVariant& out = back.rows[r][f];
            EXPECT_EQ(out.isValid(), in.isValid());
            EXPECT_EQ(out.metaType(), in.metaType());
            EXPECT_EQ(out.isNull(), in.isNull());
            EXPECT_EQ(out, in);
            if (in.metaType().id() == QMetaType::QDateTime) {
                EXPECT_EQ(out.toDateTime().offsetFromUtc(), in.toDateTime().offsetFromUtc());
            }
        }
}

// Each case spoils one thing in a chunk that is otherwise good, so the refusal can be put down to
// that change.
TEST(ValueCodec, MalformedColumnsAreRefused) {
    DataPacket p;
    p.fields = {{QStringLiteral("A"), FieldType::Integer}};
    // The null in the middle puts null marks in the column, which one of the cases then makes too
    // long.
    p.rows = {{1}, {QVariant()}, {3}};
    pb::PacketChunk good;
    // The callback overwrites its target, which works because three small rows fit in one chunk of
    // 1024 bytes.
    packetChunks(p, 1024, [&](const pb::PacketChunk& c, qsizetype) { good = c; });
    struct Bad {
        const char* name;
        std::function<void(pb::PacketChunk&)> spoil;
    };
    // Three rows went in, so a row count of 5 asks for values that are not there, and one more
    // integer leaves a value that belongs to no row.
    const Bad cases[] = {
        {"more rows than values", [](pb::PacketChunk& c) { c.set_row_count(5); }},
        {"a value too many", [](pb::PacketChunk& c) { c.mutable_columns(0)->add_ints(9); }},
        {"null marks of another length", [](pb::PacketChunk& c) { c.mutable_columns(0)->add_nulls(true); }},
        {"unknown type", [](pb::PacketChunk& c) { c.mutable_columns(0)->set_type(pb::ValueType(77)); }},
        {"a column missing", [](pb::PacketChunk& c) { c.mutable_columns()->RemoveLast(); }},
        {"negative row count", [](pb::PacketChunk& c) { c.set_row_count(-1); }},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(b.name);
        // A copy, so that one case's damage does not carry over to the next.
        pb::PacketChunk c = good;
        b.spoil(c);
        DataPacket out;
        EXPECT_THROW(appendChunk(c, out), Error);
        EXPECT_TRUE(out.rows.isEmpty()); // nothing half-read
    }
}

// The message is read against a width given by the caller: the same bytes are accepted for 2
// fields and refused for 3.
TEST(ValueCodec, DeltaRowsOfTheWrongWidthAndUnknownKindsAreRefused) {
    DeltaRow row;
    row.kind = UpdateKind::Modify;
    row.oldValues = {1, QStringLiteral("a")};
    row.newValues = {1, QStringLiteral("b")};
    row.changed = {false, true};
    pb::DeltaRow w;
    toWire(row, &w);
    const DeltaRow back = fromWire(w, 2);
    EXPECT_EQ(back.oldValues, row.oldValues);
    EXPECT_EQ(back.newValues, row.newValues);
    EXPECT_EQ(back.changed, row.changed);
    EXPECT_THROW(fromWire(w, 3), Error);
    // Read again with the right width, so the kind is the one thing left to refuse.
    w.set_kind(7);
    EXPECT_THROW(fromWire(w, 2), Error);
}

} // namespace
