// Export of a dataset as tab-separated text and as its XML data packet.
#include "platform/data/ClientDataSet.h"
#include "platform/data/DataExport.h"
#include "platform/data/Field.h"
#include "platform/text/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

kv::FieldDef def(const char* name, kv::FieldType type, int size = 0, kv::FieldKind kind = kv::FieldKind::Data) {
    kv::FieldDef d;
    d.name = QString::fromLatin1(name);
    d.type = type;
    d.size = size;
    d.kind = kind;
    return d;
}

// Code, name, amount, a calculated field and the audit columns.
std::unique_ptr<kv::ClientDataSet> employees(const QList<QVariantList>& rows) {
    auto ds = std::make_unique<kv::ClientDataSet>();
    ds->addFieldDef(def("COD_EMPL", kv::FieldType::String, 10));
    ds->addFieldDef(def("NOM_EMPL", kv::FieldType::WideString, 40));
    ds->addFieldDef(def("SAL_EMPL", kv::FieldType::Integer));
    // The calculated field takes a place in every row list, so the rows below pass a null
    // QVariant() as their fourth value. None of the expected texts has a column for it.
    ds->addFieldDef(def("CALCULADO", kv::FieldType::String, 10, kv::FieldKind::Calculated));
    ds->addFieldDef(def("ACT_USUA", kv::FieldType::String, 8));
    // The lower-case name puts the audit rule to the test: without audit, the expected lines lack
    // this column as well as ACT_USUA.
    ds->addFieldDef(def("act_esta", kv::FieldType::String, 1));
    ds->createDataSet();
    for (const QVariantList& r : rows) ds->appendRecord(r);
    return ds;
}

// A file that cannot be opened gives a marker text, so that a missing file is not taken for the
// empty one expected of an empty dataset.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<sin archivo>");
}

} // namespace

TEST(DataExport, TextLinesFollowTheFieldsAndTheAuditRule) {
    QTemporaryDir dir;
    // All cases write to this one path, so an export must replace what is there: the 18 bytes of
    // "with audit" are followed by the 7 bytes of "empty first field".
    const QString path = dir.filePath("datos.txt");
    struct Case {
        const char* name;
        QList<QVariantList> rows;
        bool audit;
        QByteArray text;
    };
    // Each tab, CR and LF inside a value becomes one space, so "Ana\r\nMaría" gets two. A null
    // gives an empty column and keeps its tab. The literal is split after \xb1 because the hex
    // escape would otherwise take in the "e" of "ez".
    const Case cases[] = {
        {"empty dataset", {}, false, ""},
        {"without audit", {{"E1", "Ana", 100, QVariant(), "ADM", "A"}}, false, "E1\tAna\t100\r\n"},
        {"with audit", {{"E1", "Ana", 100, QVariant(), "ADM", "A"}}, true, "E1\tAna\t100\tADM\tA\r\n"},
        {"empty first field", {{QVariant(), "Ana", QVariant(), QVariant(), "ADM", "A"}}, false, "\tAna\t\r\n"},
        {"tabs and line breaks", {{"E\t1", "Ana\r\nMaría", 5, QVariant(), "ADM", "A"}}, false, "E 1\tAna  María\t5\r\n"},
        {"non-ASCII", {{"E2", "Núñez €", 7, QVariant(), "ADM", "A"}}, false, "E2\tN\xc3\xba\xc3\xb1""ez \xe2\x82\xac\t7\r\n"},
        {"two records", {{"E1", "Ana", 1, QVariant(), "ADM", "A"}, {"E2", "Beto", 2, QVariant(), "ADM", "A"}}, false,
         "E1\tAna\t1\r\nE2\tBeto\t2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ds = employees(c.rows);
        kv::exportDataSetText(*ds, path, c.audit);
        EXPECT_EQ(readFile(path), c.text);
    }
}

TEST(DataExport, TheCurrentRecordStaysAndAPendingEditIsPosted) {
    QTemporaryDir dir;
    auto ds = employees({{"E1", "Ana", 1, QVariant(), "A", "A"}, {"E2", "Beto", 2, QVariant(), "A", "A"},
                         {"E3", "Carla", 3, QVariant(), "A", "A"}});
    // Record numbers start at 1, so this is Beto's record.
    ds->setRecNo(2);
    ds->edit();
    ds->fieldByName("NOM_EMPL")->setAsString("Bernardo");
    int scrolls = 0;
    // The handler is set after setRecNo, so it counts just the moves that the export causes.
    ds->afterScroll = [&](kv::ClientDataSet&) { ++scrolls; };
    kv::exportDataSetText(*ds, dir.filePath("x.txt"), false);
    EXPECT_EQ(ds->recNo(), 2);
    EXPECT_EQ(ds->state(), kv::DataSetState::Browse);
    EXPECT_EQ(scrolls, 0); // no handler of a move runs for the records read
    EXPECT_EQ(readFile(dir.filePath("x.txt")), QByteArray("E1\tAna\t1\r\nE2\tBernardo\t2\r\nE3\tCarla\t3\r\n"));
}

TEST(DataExport, XmlHoldsEveryFieldAndReadsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("datos.xml");
    // XML parsers turn a raw tab or line break in an attribute into a space, so María's value
    // comes back intact only if these were written as character references.
    for (const QList<QVariantList>& rows :
         {QList<QVariantList>{}, QList<QVariantList>{{"E1", "Ana\tMaría\r\n", 100, QVariant(), "ADM", "A"}}}) {
        auto ds = employees(rows);
        kv::exportDataSetXml(*ds, path);
        kv::ClientDataSet back;
        back.loadFromFile(path);
        ASSERT_EQ(back.recordCount(), rows.size());
        // The XML export has no audit switch and keeps the audit columns, even when there are no
        // rows.
        EXPECT_TRUE(back.findField("ACT_USUA"));
        if (!rows.isEmpty()) {
            EXPECT_EQ(back.fieldByName("NOM_EMPL")->asString(), QStringLiteral("Ana\tMaría\r\n"));
        }
    }
}

TEST(DataExport, AFailedWriteIsAnErrorAndLeavesNoFile) {
    QTemporaryDir dir;
    auto ds = employees({{"E1", "Ana", 1, QVariant(), "A", "A"}});
    EXPECT_THROW(kv::exportDataSetText(*ds, dir.filePath("no/such/folder/x.txt"), false), kv::Error);
    QDir().mkpath(dir.filePath("carpeta"));
    EXPECT_THROW(kv::exportDataSetXml(*ds, dir.filePath("carpeta")), kv::Error); // a folder is never replaced
    // The filter passes over the folder "carpeta", so an empty list means that neither failed
    // export left a file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}
