// Consecutive numbers and the data export of the process form, on the real bridge.
#include "FormsFixture.h"

#include "framework/forms/TFrmFormaProcesos.h"
#include "framework/notes/TKNotas.h"
#include "platform/data/ClientDataSet.h"
#include "platform/ui/Resources.h"
#include "shell/SDataSource.h"

#include <QFile>

using namespace kv::test;

namespace {

// Checks the form's consecutive-number methods and its export menu against tables seeded for
// company 12. Set-up runs in a fixed order: the base fixture, then the rows, then the form is
// shown, so each test starts from the same counters. Reading and advancing are tested as two
// separate steps, and taking as one step that does both. The export tests build on this set-up and
// put a data set of their own behind the form's data source.
class ProcessServicesTest : public FormsFixture {
protected:
    void SetUp() override {
        FormsFixture::SetUp();
        // Company 12 (the starting one): documents 1 permanent, 2 annual (1..100), 3 monthly,
        // 4 not numbered, 5 numbered by a missing counter.
        for (const char* s : {"insert into GN_DOCUM values ('X', '2024-01-01', 'A', 12, 1, 'S', 1)",
                              "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 12, 2, 'S', 2)",
                              "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 12, 3, 'S', 3)",
                              "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 12, 4, 'N', 1)",
                              "insert into GN_DOCUM values ('X', '2024-01-01', 'A', 12, 5, 'S', 9)",
                              "insert into GN_CONSE values ('X', '2024-01-01', 'A', 12, 1, 7, 'P')",
                              "insert into GN_CONSE values ('X', '2024-01-01', 'A', 12, 2, 0, 'A')",
                              "insert into GN_CONSE values ('X', '2024-01-01', 'A', 12, 3, 0, 'M')",
                              "insert into GN_PERCO values ('X', '2024-01-01', 'A', 12, 2, 2024, 0, 1, 100)",
                              "insert into GN_PERCO values ('X', '2024-01-01', 'A', 12, 3, 2024, 5, 4, 0)"})
            sql(QString::fromLatin1(s));
        // A fatal failure here keeps the test body from running on a form that did not start; the
        // dialog texts say why.
        form.show();
        ASSERT_TRUE(form.started()) << dialogs.messages().join("|").toStdString();
    }
    TFrmFormaProcesos form;
    // Lies in month 5 of 2024, the period of the monthly row, so document 3 reads 4. One month
    // later no row matches and the read gives -3.
    const QDateTime may{QDate(2024, 5, 10), QTime(9, 0)};
};

TEST_F(ProcessServicesTest, ReadAndAdvanceGiveEachResult) {
    struct Case {
        const char* name;
        int document;
        QDateTime date;
        int read;
        bool advanced;
    };
    for (const Case& c : {Case{"permanent", 1, may, 7, true}, Case{"annual", 2, may, 1, true},
                          Case{"monthly", 3, may, 4, true}, Case{"month without counter", 3, may.addMonths(1), -3, true},
                          Case{"not numbered", 4, may, 0, true}, Case{"counter row missing", 5, may, -3, false},
                          Case{"no document", 99, may, -1, false}}) {
        // The read comes first because advancing moves the counter. The two results are
        // independent: a month without a counter reads -3 yet advances with true, while a missing
        // counter row reads -3 and advances with false.
        EXPECT_EQ(form.Leer_Consecutivo(12, c.document, c.date), c.read) << c.name;
        EXPECT_EQ(form.Actualizar_Consecutivo(12, c.document, c.date), c.advanced) << c.name;
    }
    // The loop read 7 and advanced once.
    EXPECT_EQ(form.Leer_Consecutivo(12, 1, may), 8);
    // An annual counter at its limit: read it, advance once past it, then -2 and no change.
    sql("update GN_PERCO set NUM_CONS = 100 where COD_CONS = 2");
    // The limit is inclusive: 100 is still handed out, the advance stores 101, and 101 is over the
    // limit, so the read turns to -2. The second advance returns true but leaves 101 in place.
    EXPECT_EQ(form.Leer_Consecutivo(12, 2, may), 100);
    EXPECT_TRUE(form.Actualizar_Consecutivo(12, 2, may));
    EXPECT_EQ(form.Leer_Consecutivo(12, 2, may), -2);
    EXPECT_TRUE(form.Actualizar_Consecutivo(12, 2, may));
    EXPECT_EQ(count("select NUM_CONS from GN_PERCO where COD_CONS = 2"), 101);
}

TEST_F(ProcessServicesTest, TakeHandsOutWhatAReadShowsUpToTheLimit) {
    QList<int> got;
    // From 1 to the limit of 100 there are 100 numbers, so the 101st take is the first to get -2.
    for (int i = 0; i < 101; ++i) got << form.Tomar_Consecutivo(12, 2, may);
    QList<int> expected;
    for (int i = 1; i <= 100; ++i) expected << i;
    expected << -2;
    EXPECT_EQ(got, expected);
    EXPECT_EQ(form.Tomar_Consecutivo(12, 4, may), 0);
    // Taking returns the number a read shows and then moves the counter by one.
    const int read = form.Leer_Consecutivo(12, 1, may);
    EXPECT_EQ(form.Tomar_Consecutivo(12, 1, may), read);
    EXPECT_EQ(form.Leer_Consecutivo(12, 1, may), read + 1);
    EXPECT_EQ(form.Tomar_Consecutivo(12, 99, may), -1);
}

// The process form's notes button counts the notes of the whole form for its user.
TEST_F(ProcessServicesTest, NotesButtonShowsWhetherTheFormHasNotes) {
    auto marked = [&] { return form.NotasMorvex->glyph().toImage() == kv::bitmap("NOTASB").toImage(); };
    // The mark is worked out on a click, so the form is clicked once before the note exists and
    // again after.
    form.NotasMorvexClick();
    EXPECT_FALSE(marked());
    sql(QStringLiteral("insert into GN_NOTAS (ACT_USUA, ACT_HORA, ACT_ESTA, FOR_NOTA, RMT_NOTA, TEM_NOTA, USU_NOTA, TIP_ALER) "
                       "values ('X', '2024-01-01', 'A', '%1', 1, 'de la forma', 'ANA', 'U')")
            .arg(form.NotasMorvex->Forma()));
    form.NotasMorvexClick();
    EXPECT_TRUE(marked());
}

// Three rows chosen for the text format: a tab, a line break, a null in each column and letters
// outside ASCII.
class ExportTest : public ProcessServicesTest {
protected:
    void SetUp() override {
        ProcessServicesTest::SetUp();
        data.addFieldDef({QStringLiteral("NOMBRE"), kv::FieldType::String, 20});
        data.addFieldDef({QStringLiteral("ACT_USUA"), kv::FieldType::String, 8});
        data.createDataSet();
        data.appendRecord({QStringLiteral("Año\tuno"), QStringLiteral("ANA")});
        data.appendRecord({QVariant(), QStringLiteral("LUIS")});
        data.appendRecord({QStringLiteral("línea\r\nrota"), QVariant()});
        // A row in the middle, so an export that left the cursor at either end would be noticed.
        data.setRecNo(2);
        form.DtsFrm->setDataSet(&data);
    }
    // The answer is queued before the trigger because the dialog asks for it during the trigger. A
    // file that cannot be opened gives a marker text, which keeps it apart from an empty file.
    QByteArray exported(QAction* item, const QString& name) {
        const QString file = dir.filePath(name);
        dialogs.answerText(file);
        item->trigger();
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(sin archivo)");
    }
    kv::ClientDataSet data;
};

TEST_F(ExportTest, TextAndXmlFromTheMenu) {
    gBoVerAuditoria = false;
    // ACT_USUA is left out while the flag is off. A tab becomes one space and CR LF becomes two,
    // so each record stays on one line; the null name gives an empty line.
    EXPECT_EQ(exported(form.Texto1, "a.txt"), QByteArray("Año uno\r\n\r\nlínea  rota\r\n"));
    gBoVerAuditoria = true;
    // With both columns, a null still keeps its place: the separator stands before LUIS and after
    // the last name.
    EXPECT_EQ(exported(form.Texto1, "b.txt"), QByteArray("Año uno\tANA\r\n\tLUIS\r\nlínea  rota\t\r\n"));
    EXPECT_EQ(data.recNo(), 2);
    kv::ClientDataSet back;
    const QByteArray xml = exported(form.XML1, "c.xml");
    back.loadFromXml(xml);
    // The XML keeps what the text export flattens: tab, line break and nulls come back as they
    // were.
    EXPECT_EQ(back.data().rows, data.data().rows);
    dialogs.answerCancel();
    form.Texto1->trigger();
    EXPECT_FALSE(QFile::exists(dir.filePath("d.txt")));
    // With no records the file is still created, with zero bytes.
    data.emptyDataSet();
    EXPECT_EQ(exported(form.Texto1, "e.txt"), QByteArray());
}

// A name typed without an extension gets the chosen filter's; a name with its own keeps it.
TEST_F(ExportTest, TheFiltersExtensionIsAddedToANameWithoutOne) {
    struct Case {
        QAction* item;
        const char* typed;
        const char* written;
    };
    for (const Case& c : {Case{form.Texto1, "informe", "informe.txt"}, Case{form.XML1, "datos", "datos.xml"},
                          Case{form.Texto1, "punto.", "punto.txt"}, Case{form.Texto1, "tabla.csv", "tabla.csv"}}) {
        dialogs.answerText(dir.filePath(c.typed));
        c.item->trigger();
        EXPECT_TRUE(QFile::exists(dir.filePath(c.written))) << c.typed;
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("informe")));
}

} // namespace
