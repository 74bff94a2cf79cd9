// The query button and its dialog on a real application server: the analysis of command
// texts, the company restriction, criteria with bound values, the personnel joins (on
// SQLite, and on PostgreSQL when built with KV_QBE_PG), and the dialog's own rules.

#include "framework/qbe/TKQBE.h"
#include "framework/qbe/TKSDBQbe.h"
#include "platform/text/Text.h"
#include "platform/ui/Components.h"
#include "platform/ui/ScriptedDialogs.h"
#include "shell/SClientDataSet.h"
#include "tests/framework/qbe/QbeFixture.h"

#include <QListWidget>
#include <QTest>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// ---- analysis of command texts (no server needed)
struct AnalisisCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only characters gtest accepts there, with no spaces.
    const char* name;
    const char* sql;
    const char* tabla;
    // With alias true, tabla holds the alias and not the table: "GN_NOTAS N" gives "N".
    bool alias, join;
    // Expected select list joined with commas. It is filled only for joins; ColumnaFecFrom names
    // two columns and still expects an empty list.
    const char* campos;
    // Whether the main query has its own WHERE and a trailing ORDER BY. Such words inside quotes,
    // comments or a subselect must not count.
    bool where, cola;
};
// Most rows hide a keyword where a plain text search would trip. In SubconsultaEnSelect the inner
// "from T2 where B=1" must be passed over, leaving GN_X as the table, no WHERE, and the outer
// "order by M" as the tail. In Comentarios both the "from GN_Y where" after the dashes and the
// block comment are skipped.
const AnalisisCase kAnalisis[] = {
    {"Simple", "select * from GN_NOTAS", "GN_NOTAS", false, false, "", false, false},
    {"Alias", "SELECT N.* FROM GN_NOTAS N WHERE N.RMT_NOTA > 0", "N", true, false, "", true, false},
    {"AliasConAs", "select * from GN_NOTAS as N order by 1", "N", true, false, "", false, true},
    {"JoinYDistinct", "select distinct E.COD_EMPL, C.COD_CARG from BI_EMPLE E, NM_CONTR C where E.COD_EMPL = C.COD_EMPL",
     "E", true, true, "E.COD_EMPL,C.COD_CARG", true, false},
    {"ColumnaFecFrom", "select FEC_FROM, X_WHERE from GN_X", "GN_X", false, false, "", false, false},
    {"WhereEntreComillas", "select 'where' as W, \"FROM\" from GN_X where A = 'order by'", "GN_X", false, false, "", true, false},
    {"SubconsultaEnSelect", "select (select max(A) from T2 where B=1) as M from GN_X order by M", "GN_X", false, false, "", false, true},
    {"Join", "select * from BI_EMPLE E join NM_CONTR C on E.COD_EMPL = C.COD_EMPL", "E", true, true, "*", false, false},
    {"Comentarios", "select * -- from GN_Y where\nfrom GN_X /* where A = 1 order by */", "GN_X", false, false, "", false, false},
};
class Analisis : public ::testing::TestWithParam<AnalisisCase> {};
// where and cola are positions, negative when the clause is absent. Only the sign is compared, so
// a wrong but non-negative offset would pass here; the command texts checked in the server tests
// cover the exact place.
TEST_P(Analisis, TablaAliasJoinYClausulas) {
    const AnalisisCase& c = GetParam();
    const TAnalisisSQL a = TAnalisisSQL::de(QString::fromLatin1(c.sql));
    EXPECT_EQ(a.tabla, QString::fromLatin1(c.tabla));
    EXPECT_EQ(a.alias, c.alias);
    EXPECT_EQ(a.join, c.join);
    EXPECT_EQ(a.campos.join(QLatin1Char(',')), QString::fromLatin1(c.campos));
    EXPECT_EQ(a.where >= 0, c.where);
    EXPECT_EQ(a.cola >= 0, c.cola);
}
INSTANTIATE_TEST_SUITE_P(Casos, Analisis, ::testing::ValuesIn(kAnalisis),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- the button on a server
class QbeButton : public ::testing::Test {
protected:
    // Without a server the test is skipped, unless KV_REQUIRE_PG is "1", which turns the skip into
    // a failure. Both leave SetUp early with form, ds and qbe unset; gtest then skips the test
    // body but still runs TearDown, which therefore must not touch them.
    void SetUp() override {
        fx = QbeFixture::create();
        if (!fx) {
            if (qEnvironmentVariable("KV_REQUIRE_PG") == QLatin1String("1")) FAIL() << "KV_TEST_PG_URI is not set";
            GTEST_SKIP() << "KV_TEST_PG_URI not set";
        }
        // The format is shared by the whole process. The date masks and date criteria expected
        // below depend on it, so it is fixed before the button is built.
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
        form = std::make_unique<QWidget>();
        ds = new SClientDataSet(form.get());
        ds->setRemoteServer(&fx->env->connection);
        ds->setProviderName(QStringLiteral("DtsPTemporal"));
        qbe = new TKSDBQbe(form.get());
        qbe->setDataset(ds);
    }
    void TearDown() override { FormatSettings::process() = FormatSettings{}; }

    // Opens the base text first, so that the fields exist, then sets the company and initialises
    // the button. An empty company means no restriction. Call it again to change the base text;
    // tests that only change the company set FCodEmpr directly.
    void base(const QString& sql, const QString& empresa = {}) {
        ds->close();
        ds->setCommandText(sql);
        ds->open();
        qbe->FCodEmpr = empresa;
        qbe->Inicializar(false);
    }
    // Returns the key column as sorted text, such as "-5,1,2", and an empty string for no rows.
    // COD_EMPL is used if present, otherwise the first column. The numeric sort hides the row
    // order, so a test of ORDER BY must read the dataset itself, and the cursor is left at the
    // end.
    QString keys() {
        QStringList out;
        QList<int> k;
        Field* f = ds->findField(QStringLiteral("COD_EMPL"));
        if (!f) f = ds->field(0);
        for (ds->first(); !ds->eof(); ds->next()) k << f->asInteger();
        std::sort(k.begin(), k.end());
        for (int x : k) out << QString::number(x);
        return out.join(QLatin1Char(','));
    }
    // A dialog run that types `criterios` (by SQL name) and accepts with the button.
    void correr(const QList<std::pair<QString, QString>>& criterios, const QStringList& orden = {}) {
        // The script must be queued before the click, because the dialog runs inside qbe->click().
        // A name in criterios that matches no grid row is ignored without an error, so a misspelt
        // name shows up only as a different result.
        dlg.answerExec([=](QDialog& d) {
            auto& q = static_cast<TKQBE&>(d);
            for (const auto& [nombre, texto] : criterios)
                for (int i = 0; i < q.filas(); ++i)
                    if (q.nombreSql(i) == nombre) q.setCriterio(i, texto);
            // Entries go in as the dialog's own list texts, for example "RMT_NOTA - DESC".
            for (const QString& o : orden) q.sortList()->addItem(o);
            d.findChild<QPushButton*>(QStringLiteral("BtnAceptar"))->click();
            return d.result();
        });
        qbe->click();
    }

    // Members are destroyed in reverse order, so form goes before fx, which holds the connection
    // the dataset uses. Keep fx declared first. ds and qbe are plain pointers, created with form
    // as their parent and not deleted here.
    std::unique_ptr<QbeFixture> fx;
    std::unique_ptr<QWidget> form;
    SClientDataSet* ds = nullptr;
    TKSDBQbe* qbe = nullptr;
    ScriptedDialogs dlg;
};

TEST_F(QbeButton, RestriccionDeEmpresaYTextosFijos) {
    base(QStringLiteral("select COD_EMPL from BI_EMPLE"), QStringLiteral("1"));
    qbe->Kquery(QStringLiteral(" And  1=0"));
    EXPECT_EQ(ds->commandText(), QStringLiteral("select COD_EMPL from BI_EMPLE WHERE COD_EMPR = 1 And  1=0"));
    EXPECT_TRUE(ds->isEmpty());
    // False because the company restriction has already opened the WHERE, so further criteria must
    // start with AND, as the text above does.
    EXPECT_FALSE(qbe->clausulaWhere());
    // Each call starts again from the base text: the earlier "1=0" is gone and the four employees
    // of company 1 come back.
    qbe->Kquery(QString());
    EXPECT_EQ(keys(), QStringLiteral("1,2,3,4"));
    // Company "0": no restriction, the criteria start with " where ".
    qbe->FCodEmpr = QStringLiteral("0");
    EXPECT_TRUE(qbe->clausulaWhere());
    qbe->Kquery(QString());
    EXPECT_EQ(ds->commandText(), QStringLiteral("select COD_EMPL from BI_EMPLE"));
    // A company code that is not an integer never reaches the text.
    qbe->FCodEmpr = QStringLiteral("1 or 1=1");
    EXPECT_THROW(qbe->Kquery(QString()), Error);
    // A base text with its own WHERE and tag 0 joins with AND.
    base(QStringLiteral("select COD_EMPL from BI_EMPLE where COD_EMPL > 1"), QStringLiteral("1"));
    qbe->Kquery(QString());
    EXPECT_EQ(ds->commandText(), QStringLiteral("select COD_EMPL from BI_EMPLE where COD_EMPL > 1 AND COD_EMPR = 1"));
    EXPECT_EQ(keys(), QStringLiteral("2,3,4"));
    // With a base that has its own WHERE, tag 1 is expected to give the same text as tag 0.
    setTag(qbe, 1);
    qbe->Kquery(QString());
    EXPECT_EQ(ds->commandText(), QStringLiteral("select COD_EMPL from BI_EMPLE where COD_EMPL > 1 AND COD_EMPR = 1"));
}

TEST_F(QbeButton, DosConsultasPartenDelTextoBaseYElCriterioVuelve) {
    // The replace drops ADJ_X before the text is used, so the grid rows are 0 RMT_NOTA, 1
    // TEM_NOTA, 2 CAM_NOTA, 3 FEC_ALER and 4 LIT_NOTA. The row numbers used below rely on this
    // order.
    base(QStringLiteral("select RMT_NOTA, TEM_NOTA, CAM_NOTA, FEC_ALER, LIT_NOTA, ADJ_X from GN_NOTAS order by TEM_NOTA")
             .replace(QStringLiteral(", ADJ_X"), QString()));
    ds->params().add(QStringLiteral("P_HOST"), FieldType::Integer, 7);
    correr({{"RMT_NOTA", ">2"}});
    // The criterion is placed before the base's ORDER BY, and its value travels as the parameter
    // P_QBE1 instead of being written into the text.
    EXPECT_EQ(ds->commandText(),
              QStringLiteral("select RMT_NOTA, TEM_NOTA, CAM_NOTA, FEC_ALER, LIT_NOTA from GN_NOTAS where  (RMT_NOTA > :P_QBE1) "
                             "order by TEM_NOTA"));
    EXPECT_EQ(keys(), QStringLiteral("3,4"));
    // The next run shows the criterion again; a new one replaces the old, the order too.
    dlg.answerExec([](QDialog& d) {
        auto& q = static_cast<TKQBE&>(d);
        EXPECT_EQ(q.criterio(0), QStringLiteral(">2"));
        EXPECT_EQ(q.criterio(3), QStringLiteral("dd/mm/yyyy")); // an empty date row shows the mask
        q.setCriterio(0, QString());
        q.setCriterio(1, QStringLiteral("a%"));
        q.sortList()->addItem(QStringLiteral("RMT_NOTA - DESC"));
        d.findChild<QPushButton*>(QStringLiteral("BtnAceptar"))->click();
        return d.result();
    });
    qbe->click();
    // A "%" in the criterion gives a LIKE that ignores case. The C++ '\\' is a single backslash in
    // the SQL. The dialog's order replaces the base's "order by TEM_NOTA", and numbering starts
    // again at P_QBE1.
    EXPECT_EQ(ds->commandText(), QStringLiteral("select RMT_NOTA, TEM_NOTA, CAM_NOTA, FEC_ALER, LIT_NOTA from GN_NOTAS where  "
                                                "(UPPER(TEM_NOTA) like UPPER(:P_QBE1) ESCAPE '\\') order by RMT_NOTA DESC"));
    EXPECT_EQ(keys(), QStringLiteral("1,2"));
    // The host's parameter stays, the last run's values are replaced.
    ASSERT_NE(ds->params().find(QStringLiteral("P_HOST")), nullptr);
    EXPECT_EQ(ds->params().find(QStringLiteral("P_QBE1"))->value.toString(), QStringLiteral("a%"));
    // P_HOST and the new P_QBE1. A leftover from the first run would make it three.
    EXPECT_EQ(ds->params().size(), 2);
}

TEST_F(QbeButton, CamposOfrecidos) {
    base(QStringLiteral("select * from GN_NOTAS"));
    ds->findField(QStringLiteral("CAM_NOTA"))->setVisible(false);
    // The blanks around the name are deliberate: the exclusion must still match TEM_NOTA.
    qbe->ExcluirCampos = {QStringLiteral(" TEM_NOTA ")};
    qbe->ArmarCampos();
    QStringList nombres;
    for (const TArCampos& c : qbe->gArCampos) nombres << c.Nombre;
    EXPECT_FALSE(nombres.contains(QStringLiteral("CAM_NOTA")));
    EXPECT_FALSE(nombres.contains(QStringLiteral("TEM_NOTA")));
    EXPECT_FALSE(nombres.contains(QStringLiteral("ACT_USUA")));
    EXPECT_TRUE(nombres.contains(QStringLiteral("RMT_NOTA")));
    // The list was just set to a single name, so CAS_CONT can only have been added by ArmarCampos,
    // which completes the host's list with names of its own.
    EXPECT_TRUE(qbe->ExcluirCampos.contains(QStringLiteral("CAS_CONT")));
    // Initialising with true brings ACT_USUA back among the offered fields, after it was left out
    // with false.
    qbe->Inicializar(true);
    qbe->ArmarCampos();
    nombres.clear();
    for (const TArCampos& c : qbe->gArCampos) nombres << c.Nombre;
    EXPECT_TRUE(nombres.contains(QStringLiteral("ACT_USUA")));
}

TEST_F(QbeButton, ErrorDeConsultaNombraTextoYValores) {
    base(QStringLiteral("select RMT_NOTA, TEM_NOTA from GN_NOTAS"));
    // Swaps the base text after a good open, so the failure comes from Kquery's own open and not
    // from base().
    qbe->FSQLOrig = QStringLiteral("select NO_EXISTE from GN_NOTAS");
    Params p;
    p.add(QStringLiteral("P_QBE1"), FieldType::String, QStringLiteral("abc"));
    try {
        qbe->Kquery(qbe::Criteria{QStringLiteral(" where  (TEM_NOTA = :P_QBE1)"), p});
        FAIL() << "opened";
    } catch (const DatabaseError& e) {
        // The message closes with the full command text and then each parameter as "name = value",
        // separated by carriage returns. Only the end is compared, which leaves the start free to
        // differ between databases.
        EXPECT_TRUE(e.message().endsWith(QStringLiteral(
            "\rCriterio de Busqueda :\rselect NO_EXISTE from GN_NOTAS where  (TEM_NOTA = :P_QBE1)\rP_QBE1 = abc")))
            << e.what();
        EXPECT_EQ(qbe->FMensajeError, e.message());
    }
}

TEST_F(QbeButton, DialogoRechazaYSeQuedaAbierto) {
    base(QStringLiteral("select RMT_NOTA, TEM_NOTA, FEC_ALER from GN_NOTAS"));
    qbe->FormatoFecha = QStringLiteral("yyyy-mm-dd");
    dlg.answerExec([this](QDialog& d) {
        auto& q = static_cast<TKQBE&>(d);
        // The button's FormatoFecha replaces the process format while the dialog is up; the last
        // check of the test sees the old one back.
        EXPECT_EQ(FormatSettings::process().shortDateFormat, QStringLiteral("yyyy-mm-dd"));
        EXPECT_EQ(q.criterio(2), QStringLiteral("yyyy-mm-dd"));
        q.setCriterio(0, QStringLiteral("= 1; drop table GN_NOTAS"));
        auto* ok = d.findChild<QPushButton*>(QStringLiteral("BtnAceptar"));
        ok->click();
        EXPECT_TRUE(d.isVisible());
        // Positions count from 1: in "= 1; drop" the characters are "=", blank, "1", ";", so the
        // semicolon is the fourth. The refusal leaves the dialog open and the typed text as it
        // was.
        EXPECT_EQ(dlg.messages().last(),
                  QStringLiteral("Criterio no válido en RMT_NOTA: carácter no permitido «;» (posición 4)"));
        EXPECT_EQ(q.criterio(0), QStringLiteral("= 1; drop table GN_NOTAS"));
        // A picked date: the mask gives way, a typed operator gets the date quoted.
        q.insertarFecha(2, QDate(2024, 1, 2));
        EXPECT_EQ(q.criterio(2), QStringLiteral("2024-01-02"));
        // The typed text ends in a blank and the insertion adds another, hence the two blanks in
        // the expected ">=  '2024-01-02'".
        q.setCriterio(2, QStringLiteral(">= "));
        q.insertarFecha(2, QDate(2024, 1, 2));
        EXPECT_EQ(q.criterio(2), QStringLiteral(">=  '2024-01-02'"));
        // Clears the refused criterion, otherwise the second click would be rejected too.
        q.setCriterio(0, QString());
        ok->click();
        return d.result();
    });
    qbe->click();
    EXPECT_EQ(keys(), QStringLiteral("-5,1,2")); // from the second of January on
    EXPECT_EQ(FormatSettings::process().shortDateFormat, QStringLiteral("dd/mm/yyyy")); // restored at close
}

TEST_F(QbeButton, SinCriteriosPreguntaORestringe) {
    base(QStringLiteral("select RMT_NOTA, FEC_ALER from GN_NOTAS"));
    qbe->Restingir = true;
    dlg.answerExec([this](QDialog& d) {
        d.findChild<QPushButton*>(QStringLiteral("BtnAceptar"))->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(dlg.messages().last(), QStringLiteral("Query Restringido a Filtrar Siempre"));
        // Ends the scripted run as a cancel, since the restricted dialog never accepts without a
        // criterion.
        return int(QDialog::Rejected);
    });
    qbe->click();
    qbe->Restingir = false;
    dlg.answerExec([this](QDialog& d) {
        auto* ok = d.findChild<QPushButton*>(QStringLiteral("BtnAceptar"));
        ok->click(); // a date mask counts as empty: asked, "No" keeps the dialog open
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(dlg.messages().last(), QStringLiteral("Consulta Todos los Registros ?"));
        ok->click(); // "Yes"
        EXPECT_FALSE(d.isVisible());
        return d.result();
    });
    // Answers are used in order: the first click gets No and stays open, the second gets Yes and
    // closes. They must be queued before qbe->click(), which runs the whole dialog.
    dlg.answer(MsgResult::No);
    dlg.answer(MsgResult::Yes);
    // Closed first, so the rows read below can only come from the button opening the dataset
    // again.
    ds->close();
    qbe->click();
    EXPECT_EQ(keys(), QStringLiteral("-5,1,2,3,4"));
}

TEST_F(QbeButton, ListaDeOrdenYLimpiar) {
    base(QStringLiteral("select RMT_NOTA, TEM_NOTA, FEC_ALER from GN_NOTAS"));
    dlg.answerExec([](QDialog& d) {
        auto& q = static_cast<TKQBE&>(d);
        // ordenar works on the grid's current row, so each call needs the cell set first.
        q.grid()->setCurrentCell(0, 1);
        q.ordenar();
        q.ordenar(); // listed once
        q.grid()->setCurrentCell(1, 1);
        q.ordenar();
        QListWidget* l = q.sortList();
        EXPECT_EQ(l->count(), 2);
        l->setCurrentRow(1);
        // true means descending. It acts on the selected entry, TEM_NOTA, and moverOrden(-1) then
        // moves that same entry up one place.
        q.cambiarSentido(true);
        q.moverOrden(-1);
        EXPECT_EQ(l->item(0)->text(), QStringLiteral("TEM_NOTA - DESC"));
        EXPECT_EQ(l->item(1)->text(), QStringLiteral("RMT_NOTA - ASC"));
        q.setCriterio(0, QStringLiteral("1"));
        // Clears the criteria and puts the mask back in the date row, but keeps the order list:
        // both entries still reach the ORDER BY below.
        q.limpiar();
        EXPECT_EQ(q.criterio(0), QString());
        EXPECT_EQ(q.criterio(2), QStringLiteral("dd/mm/yyyy"));
        q.buscar(QStringLiteral("tem"));
        EXPECT_EQ(q.grid()->currentRow(), 1);
        // Some criterion is needed here, since accepting with none would raise the question about
        // all records, for which no answer is queued.
        q.setCriterio(0, QStringLiteral(">0"));
        d.findChild<QPushButton*>(QStringLiteral("BtnAceptar"))->click();
        return d.result();
    });
    qbe->click();
    EXPECT_TRUE(ds->commandText().endsWith(QStringLiteral(" order by TEM_NOTA DESC,RMT_NOTA ASC"))) << ds->commandText().toStdString();
    // Read in dataset order and not through keys(), which would sort the rows and hide the effect
    // of ORDER BY.
    QStringList temas;
    for (ds->first(); !ds->eof(); ds->next()) temas << ds->field(1)->asString();
    EXPECT_EQ(temas.first(), QStringLiteral("abc"));
}

TEST_F(QbeButton, AyudasDeEdicionYEnterAcepta) {
    base(QStringLiteral("select RMT_NOTA, TEM_NOTA, FEC_ALER from GN_NOTAS"));
    dlg.answerExec([](QDialog& d) {
        auto& q = static_cast<TKQBE&>(d);
        q.grid()->setCurrentCell(0, 1);
        q.elegirOperador(2); // "x >y Mayor que" replaces the criterion
        EXPECT_EQ(q.criterio(0), QStringLiteral(">"));
        q.grid()->setFocus();
        q.agregarOperador(QStringLiteral(" or ")); // the popup appends
        EXPECT_EQ(q.criterio(0), QStringLiteral("> or "));
        // What a double click does depends on the column: column 0 appends the SQL name, while
        // column 2 of a date row asks for a date.
        q.dobleClic(0, 1); // the SQL name appended
        EXPECT_EQ(q.criterio(0), QStringLiteral("> or RMT_NOTA"));
        q.setCriterio(0, QStringLiteral("> 3"));
        // A date picked from the type column of a date row.
        q.elegirFecha = [](const QDate&) { return std::optional<QDate>(QDate(2024, 1, 2)); };
        q.dobleClic(2, 2);
        EXPECT_EQ(q.criterio(2), QStringLiteral("02/01/2024"));
        // Back to the mask, which counts as empty, so the result rests on "> 3" alone.
        q.setCriterio(2, QStringLiteral("dd/mm/yyyy"));
        // "Formato Fecha" changes the run's format.
        q.elegirFormatoFecha(QStringLiteral("yyyy-mm-&dd"));
        EXPECT_EQ(q.FormatoFechaQBE(), QStringLiteral("yyyy-mm-dd"));
        // Enter anywhere accepts.
        QTest::keyClick(q.sortList(), Qt::Key_Return);
        EXPECT_FALSE(d.isVisible());
        return d.result();
    });
    qbe->click();
    EXPECT_EQ(keys(), QStringLiteral("4"));
}

// The personnel joins: contracts by value and indicator, biodata, with and without company
// and NRO_CONT.
struct JoinCase {
    const char* name;
    const char* sql;
    const char* empresa;
    const char* indicador;
    // Index into FFiltros.contr; -1 also leaves the contracts filter switched off.
    int fila;          // contract row (-1: none)
    const char* valor; // its value
    const char* nombre; // biodata "Nombres" value (empty: none)
    // Expected result of keys(): sorted employee codes, empty when no row may match.
    const char* filas;
    bool mayusculas = false; // SQLUpperCase: keywords and columns upper-cased, the base's values as they are
};
// CargoConEmpresa and CargoSinEmpresa expect the same rows for "GER" and "ger", so the match
// ignores case. In ValorPegadoEsValor the quote and the "or" must stay part of the value searched
// for, so nothing matches. In the last row 'Luis' must keep its case while the keywords around it
// are upper-cased, or the subselect would look for another name.
const JoinCase kJoins[] = {
    {"CargoConEmpresa", "select COD_EMPL, NOM_EMPL from BI_EMPLE", "1", "", 0, "GER", "", "1,3"},
    {"CargoSinEmpresa", "select COD_EMPL, NOM_EMPL from BI_EMPLE", "", "", 0, "ger", "", "1,3"},
    {"IndicadorActivos", "select COD_EMPL, NOM_EMPL from BI_EMPLE", "1", "A", -1, "", "", "1,3"},
    {"IndicadorYCargo", "select COD_EMPL, NOM_EMPL from BI_EMPLE", "1", "AI", 0, "AUX", "", "2,3"},
    {"FechaDeContrato", "select COD_EMPL, NOM_EMPL from BI_EMPLE", "1", "", 19, ">= 01/01/2022", "", "3"},
    {"ValorPegadoEsValor", "select COD_EMPL, NOM_EMPL from BI_EMPLE", "1", "", 0, "x') or ('1'='1", "", ""},
    {"ConNroCont", "select COD_EMPL, NRO_CONT, COD_CARG from NM_CONTR", "1", "I", -1, "", "", "2"},
    {"BiodataConAliasYWhere", "select C.COD_EMPL, C.NRO_CONT from NM_CONTR C where C.COD_EMPL < 4", "1", "", -1, "", "L%", "2"},
    {"MayusculasSinTocarValores",
     "select c.COD_EMPL, c.NRO_CONT from NM_CONTR c where c.COD_EMPL in (select COD_EMPL from BI_EMPLE where NOM_EMPL = 'Luis')",
     "1", "", -1, "", "L%", "2", true},
};
// Joins the server fixture with the table's parameters, so each row gets its own fixture and is
// skipped in the same way without a server.
class Join : public QbeButton, public ::testing::WithParamInterface<JoinCase> {};
TEST_P(Join, FiltrosDePersonal) {
    const JoinCase& c = GetParam();
    base(QString::fromLatin1(c.sql), QString::fromLatin1(c.empresa));
    // The search is case-sensitive, so a new row must write its "where" in lower case to get tag
    // 1.
    if (QString::fromLatin1(c.sql).contains(QLatin1String("where"))) setTag(qbe, 1);
    qbe->FFiltros.indicador = QString::fromLatin1(c.indicador);
    qbe->SQLUpperCase = c.mayusculas;
    if (c.fila >= 0) {
        qbe->FFiltros.contratos = true;
        qbe->FFiltros.contr[c.fila] = QString::fromLatin1(c.valor);
    }
    if (*c.nombre) {
        qbe->FFiltros.biodata = true;
        qbe->FFiltros.emple[0] = QString::fromLatin1(c.nombre);
    }
    // Must come before the criterion is built: it fills gArCampos, whose first entry gives the
    // column name below, and first() needs a list that is not empty.
    qbe->ArmarCampos();
    Params p;
    // Half lies below every positive employee code, so this criterion removes none of the expected
    // rows. It is there to show that a dialog value and the join's own filters work in one query.
    p.add(QStringLiteral("P_QBE1"), FieldType::Float, 0.5);
    // Puts the name the button gives the first field in place of the bare COD_EMPL, so the
    // criterion fits bases with and without an alias.
    qbe->KqueryJoin(qbe::Criteria{QStringLiteral(" where  (COD_EMPL > :P_QBE1)").replace(
                                      QStringLiteral("COD_EMPL"), qbe->gArCampos.first().Nombre),
                                  p});
    EXPECT_EQ(keys(), QString::fromLatin1(c.filas)) << ds->commandText().toStdString();
}
INSTANTIATE_TEST_SUITE_P(Casos, Join, ::testing::ValuesIn(kJoins), [](const auto& i) { return std::string(i.param.name); });

} // namespace
