// The record capture dialog on a real application server (SQLite): titles, incremental
// search, and accepting a row into a target dataset under each permission and setup fault.

#include "platform/text/Text.h"
#include "platform/ui/ScriptedDialogs.h"
#include "tests/framework/qbe/QbeFixture.h"
#include "windows/TCaptura.h"

#include "framework/controls/TMorvexDate.h"
#include "framework/qbe/TKQBE.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QTest>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::test;

namespace {

// Runs the capture dialog against BI_EMPLE rows served by a real server, with a fresh dialog and
// target dataset for each test. SetUp() wires the dialog's query to the server connection. A test
// then fills in variables, destinations and settings, calls mostrar() to show the dialog, and
// checks the current row, the target's fields and the messages the scripted dialogs collected. The
// settings behind gCaptura() and FormatSettings::process() are shared by the whole process, so
// they are set up and put back around each test. The last test drives the related dialogs for
// pictures.
class Captura : public ::testing::Test {
protected:
    // The query is sorted by COD_EMPL, so record numbers are predictable in the tests: record 1 is
    // Ana and record 2 is employee 2, Luis.
    void SetUp() override {
        fx = QbeFixture::create();
        FormatSettings::process().shortDateFormat = QStringLiteral("dd/mm/yyyy");
        gCaptura() = TCapturaAjustes{};
        c = std::make_unique<TCaptura>();
        c->CdsTmp->setRemoteServer(&fx->env->connection);
        c->CdsTmp->setCommandText(QStringLiteral("select COD_EMPL, NOM_EMPL, FEC_NACI from BI_EMPLE order by COD_EMPL"));
        c->FBoAbrir = true;
        // The target's field names differ from the query's columns, so a value can only arrive
        // through the pairing of FVariables with FDestino. NOMBRE is field 1, the index the checks
        // use.
        destino.addFieldDef({"EMPLEADO", FieldType::Float});
        destino.addFieldDef({"NOMBRE", FieldType::String, 40});
        destino.createDataSet();
    }
    // Besides restoring defaults, this drops the lookUp pointer, which one test sets to a local
    // object that no longer exists when this runs.
    void TearDown() override {
        gCaptura() = TCapturaAjustes{};
        FormatSettings::process() = FormatSettings{};
    }
    // The query must be open once show() returns. A failed ASSERT leaves only this helper, so the
    // calling test still carries on.
    void mostrar() {
        c->show();
        ASSERT_TRUE(c->CdsTmp->active());
    }
    // Declared before the dialog so that it is destroyed after it: the dialog's dataset refers to
    // the connection held here.
    std::unique_ptr<QbeFixture> fx;
    std::unique_ptr<TCaptura> c;
    ClientDataSet destino;
    ScriptedDialogs dlg;
};

TEST_F(Captura, TitulosYBusquedaIncremental) {
    // Two titles for a query of three columns: the mismatch is reported and the columns keep their
    // field names, yet the dialog stays usable.
    gCaptura().titulos = {"Código", "Nombre"};
    mostrar();
    EXPECT_EQ(dlg.messages(), QStringList({"[Error en TITULOS][Falta definicion de titulos]"}));
    EXPECT_EQ(c->CdsTmp->field(1)->displayLabel(), QStringLiteral("NOM_EMPL"));
    EXPECT_TRUE(c->BitBtnAceptar->isEnabled());
    EXPECT_TRUE(c->LblVersion->text().startsWith(QStringLiteral("Versión ")));
    // Text field: case-insensitive prefix.
    c->CmbCampos->setCurrentIndex(1);
    // Setting the index in code is not a user's click, so the handler is called by hand to switch
    // the searched column.
    c->CmbCamposClick();
    // Keys arrive one at a time, so the box holds "l" and then "lu", which is the start of Luis in
    // record 2.
    QTest::keyClicks(c->edtBusqueda, QStringLiteral("lu"));
    EXPECT_EQ(c->CdsTmp->recNo(), 2);
    QTest::keyClicks(c->edtBusqueda, QStringLiteral("x"));
    EXPECT_EQ(c->CdsTmp->recNo(), 2); // no match: the position stays
    // Numeric field: a letter gives the previous text back and leaves the position.
    c->CmbCampos->setCurrentIndex(0);
    // The search box still holds "lux" from the previous column. It has to be emptied here, or the
    // next digit would be added to that text.
    c->CmbCamposClick();
    EXPECT_TRUE(c->edtBusqueda->text().isEmpty());
    QTest::keyClicks(c->edtBusqueda, QStringLiteral("3"));
    EXPECT_EQ(c->CdsTmp->recNo(), 3);
    // Filled beforehand so that the refused letter can be seen to clear it, while the search box
    // goes back to "3".
    c->edtValor->setText(QStringLiteral("9"));
    QTest::keyClicks(c->edtBusqueda, QStringLiteral("a"));
    EXPECT_EQ(c->edtBusqueda->text(), QStringLiteral("3"));
    EXPECT_TRUE(c->edtValor->text().isEmpty());
    EXPECT_EQ(c->CdsTmp->recNo(), 3);
    // Search by value.
    c->edtValor->setText(QStringLiteral("1"));
    // The code column is still the chosen one, so the value 1 moves the dataset from record 3 to
    // record 1.
    c->SpeedButton1Click();
    EXPECT_EQ(c->CdsTmp->recNo(), 1);
}

// One accept: the dialog's setup and the permissions, then the expected result, message, collected
// values and target name.
struct AceptarCase {
    const char* name;
    // Paired by position: the value of variables[i] goes to the field destinos[i].
    QStringList variables, destinos;
    const char* insertar;
    const char* editar;
    bool conRegistro;  // the target holds a record in browse state
    bool ok;
    const char* mensaje; // empty: none
    const char* valores;  // FValores joined with "|"
    const char* nombre;   // the target's NOMBRE after (empty: unchanged or none)
};
// Record 2 is accepted in each case, so a success collects "2|Luis". Where a variable does not
// exist, it comes second, after a valid one: the valid first value must not reach the target
// either. A refused edit still counts as accepted: the values are collected and only the target
// stays as it was.
const AceptarCase kAceptar[] = {
    {"MayusculasYBlancos", {" cod_empl ", "Nom_Empl"}, {"empleado", " NOMBRE"}, "S", "S", false, true, "", "2|Luis", "Luis"},
    {"SinPermisoDeEdicion", {"COD_EMPL", "NOM_EMPL"}, {"EMPLEADO", "NOMBRE"}, "S", "N", true, true, "", "2|Luis", "Viejo"},
    {"EdicionPermitida", {"COD_EMPL", "NOM_EMPL"}, {"EMPLEADO", "NOMBRE"}, "N", "S", true, true, "", "2|Luis", "Luis"},
    {"VariableVacia", {"COD_EMPL", " "}, {"EMPLEADO", "NOMBRE"}, "S", "S", false, false, "[Error en VARIABLES][Linea (2) vacia ]", "", ""},
    {"VariableInexistenteNoEscribeNada", {"NOM_EMPL", "NO_HAY"}, {"NOMBRE", "EMPLEADO"}, "S", "S", false, false,
     "[Error en VARIABLES][no existe variable <NO_HAY> en Query ]", "", ""},
    {"VariableInexistenteNoEditaElRegistro", {"NOM_EMPL", "NO_HAY"}, {"NOMBRE", "EMPLEADO"}, "S", "S", true, false,
     "[Error en VARIABLES][no existe variable <NO_HAY> en Query ]", "", "Viejo"},
    {"FaltanDestinos", {"COD_EMPL", "NOM_EMPL"}, {"EMPLEADO"}, "S", "S", false, false, "[Error en DESTINO][Linea (2) vacia ]", "", ""},
    {"SinVariables", {}, {}, "S", "S", false, false, "[Error en VARIABLES][No hay variables definidas ]", "", ""},
};
class Aceptar : public Captura, public ::testing::WithParamInterface<AceptarCase> {};
TEST_P(Aceptar, ValoresYDestino) {
    const AceptarCase& k = GetParam();
    // With a record present the accept edits it, so permisoEditar decides: "N" leaves "Viejo" even
    // though inserting is allowed, and "S" writes "Luis" even though it is not.
    if (k.conRegistro) destino.appendRecord({9.0, "Viejo"});
    gCaptura().permisoInsertar = QString::fromLatin1(k.insertar);
    gCaptura().permisoEditar = QString::fromLatin1(k.editar);
    c->FVariables = k.variables;
    c->FDestino = k.destinos;
    c->FDataSet = &destino;
    mostrar();
    c->CdsTmp->setRecNo(2);
    // The dialog raises the field's tag by 1000 while it writes, so that a change handler can tell
    // its writes from others. The tag is kept here to check both the raised value and its return.
    const int tag = destino.field(1)->tag();
    int tagVisto = 0;
    destino.field(1)->onChange = [&](Field& f) { tagVisto = f.tag(); };
    EXPECT_EQ(c->BitBtnAceptarClick(), k.ok);
    EXPECT_EQ(dlg.messages().join(QLatin1Char('\n')), QString::fromLatin1(k.mensaje));
    EXPECT_EQ(c->FValores.join(QLatin1Char('|')), QString::fromLatin1(k.valores));
    EXPECT_EQ(destino.field(1)->tag(), tag);
    // An empty expected name skips the check, so a wrong write into an empty target shows only
    // through the state check below.
    if (*k.nombre) {
        EXPECT_EQ(destino.field(1)->asString(), QString::fromLatin1(k.nombre));
    }
    if (!k.ok) { // nothing half-written
        EXPECT_EQ(destino.state(), DataSetState::Browse);
    }
    // Only a case that writes Luis fires onChange; elsewhere tagVisto stays 0. A tag of 5 would be
    // seen as 1005 during the write.
    if (*k.nombre && QString::fromLatin1(k.nombre) == QLatin1String("Luis")) {
        EXPECT_EQ(tagVisto, tag + 1000);
    }
    // A second accept starts its values afresh.
    if (k.ok) {
        // With two variables the list must hold two values again, not four.
        c->BitBtnAceptarClick();
        EXPECT_EQ(c->FValores.size(), k.variables.size());
    }
}
// The case names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Casos, Aceptar, ::testing::ValuesIn(kAceptar), [](const auto& i) { return std::string(i.param.name); });

// Stands in for the lookup component and keeps the value it is given. The initial text shows
// whether setValor() was called.
struct LookUp : TCapturaLookUp {
    QString campo, valor = QStringLiteral("sin tocar");
    QString name() const override { return QStringLiteral("LkpEmpleado"); }
    QString LookUpField() const override { return campo; }
    void setValor(const QString& v) override { valor = v; }
};

TEST_F(Captura, ComponenteLookUpYDobleClic) {
    LookUp lk;
    gCaptura().lookUp = &lk;
    gCaptura().permisoInsertar = QStringLiteral("S");
    c->FVariables = {"NOM_EMPL"};
    c->FDestino = {"NOMBRE"};
    c->FDataSet = &destino;
    // The lookup field is missing from the query although the variables and destinations are
    // valid, so the accept has to fail on the component alone.
    lk.campo = QStringLiteral("NO_ESTA");
    mostrar();
    EXPECT_FALSE(c->BitBtnAceptarClick());
    EXPECT_EQ(dlg.messages().last(), QStringLiteral(" Error de parametrización de componente [LkpEmpleado] campo LookUpField "
                                                    "[NO_ESTA] no encontrado en query de consulta "));
    // Blanks around the field name are ignored, as they are for the variables.
    lk.campo = QStringLiteral(" NOM_EMPL ");
    c->CdsTmp->setRecNo(1);
    c->DBGrid1DblClick();
    EXPECT_EQ(lk.valor, QStringLiteral("Ana"));
    EXPECT_EQ(gCaptura().seleccionDobleClic, 1);
    EXPECT_EQ(destino.field(1)->asString(), QStringLiteral("Ana"));
}

// With no rows there is nothing to accept, so the double click must neither collect values nor
// count as a selection.
TEST_F(Captura, DobleClicEnGrillaVaciaNoHaceNada) {
    c->CdsTmp->setCommandText(QStringLiteral("select COD_EMPL from BI_EMPLE where COD_EMPL > 100"));
    c->FVariables = {"COD_EMPL"};
    mostrar();
    EXPECT_FALSE(c->BitBtnAceptar->isEnabled());
    c->DBGrid1DblClick();
    EXPECT_EQ(gCaptura().seleccionDobleClic, 0);
    EXPECT_TRUE(c->FValores.isEmpty());
}

// The query button of the dialog upper-cases what it writes, never a value.
TEST_F(Captura, ConsultaEnMayusculasSinTocarValores) {
    mostrar();
    // The condition goes in before the existing "order by". Its keywords and column become upper
    // case, while the quoted 'Luis' keeps its case and so still matches one row.
    c->KSDBQbe1->Kquery(QStringLiteral(" where nom_empl = 'Luis'"));
    EXPECT_EQ(c->CdsTmp->commandText(),
              QStringLiteral("select COD_EMPL, NOM_EMPL, FEC_NACI from BI_EMPLE WHERE NOM_EMPL = 'Luis' order by COD_EMPL"));
    EXPECT_EQ(c->CdsTmp->recordCount(), 1);
}

} // namespace

// Pictures of the query-by-example dialog (criteria, sort list, saved queries; the
// "&Consultas" page), the calendar and the capture dialog, written to $KV_SCREENSHOT_DIR.
namespace {
// Without the variable nothing is written and nothing can fail, so the pictures are optional.
void guardar(QWidget& w, const char* name) {
    const QString dir = qEnvironmentVariable("KV_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(w.grab().save(dir + QLatin1Char('/') + QLatin1String(name))) << name;
    }
}
} // namespace

TEST_F(Captura, Pantallas) {
    QTemporaryDir consultas;
    // Saved queries go to a temporary directory for this test; the variable is removed again at
    // the end.
    qputenv("KVELORIM_QUERIES_DIR", consultas.path().toUtf8());
    mostrar();
    c->resize(721, 409);
    QApplication::processEvents();
    EXPECT_EQ(c->width(), 721) << "the fields' widths make the dialog wider than its 721";
    EXPECT_LE(c->minimumSizeHint().width(), 721);
    c->DBGrid1->CrearVinculos({"NOM_EMPL"}, {QStringLiteral("https://portal.example/ver?K=") + EncriptarParametros("a&b&1&c")});
    QHeaderView* h = c->DBGrid1->horizontalHeader();
    const QPoint p(h->sectionViewportPosition(1) + 5, h->height() / 2);
    // A made-up move over the header of column 1, five pixels inside its left edge, makes the
    // linked title underline itself without a real pointer.
    QMouseEvent move(QEvent::MouseMove, p, h->viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(h->viewport(), &move);
    c->CdsTmp->setRecNo(2);
    EXPECT_TRUE(c->DBGrid1->titulo(1).underline);
    guardar(*c, "captura.png");

    TKQBE q(c.get());
    QList<TArCampos> campos = {{"COD_EMPL", "Código", "I", ">= 2", FieldType::Float},
                               {"NOM_EMPL", "Nombres", "S", "L%", FieldType::String},
                               {"FEC_NACI", "Fecha de Nacimiento", "D", {}, FieldType::Date}};
    // Registered before the call that opens the dialog, and run in place of its modal loop. The
    // cast holds only because a TKQBE is the next dialog to be executed.
    dlg.answerExec([&](QDialog& d) {
        auto& k = static_cast<TKQBE&>(d);
        d.resize(760, 420);
        k.sortList()->addItem(QStringLiteral("NOM_EMPL - ASC"));
        k.nuevaConsulta();
        k.setCriterio(0, QStringLiteral("between 1 and 3"));
        k.nuevaConsulta();
        k.renombrarConsulta(k.LstConsultas->item(1), QStringLiteral("Empleados 2024"));
        k.recordar(k.LstConsultas->item(0));
        guardar(d, "qbe-general.png");
        auto* pages = d.findChild<QTabWidget*>(QStringLiteral("PgCtrlQBE"));
        pages->setCurrentIndex(1);
        guardar(d, "qbe-consultas.png");
        return int(QDialog::Rejected);
    });
    qbe::Criteria cr;
    TFiltrosQBE f;
    f.contratos = true;
    f.contr[0] = QStringLiteral("GER");
    f.indicador = QStringLiteral("A");
    q.FboGn_LlamarQBE(false, false, QStringLiteral("dd/mm/yyyy"), false, false, cr, true, 3, campos, f,
                      QStringLiteral("BI_EMPLE"), true);

    TMorvexDate cal;
    cal.calendario()->setSelectedDate(QDate(2024, 3, 15));
    cal.show();
    // Selected again after show(), so the picture has this date even if showing the window moves
    // the selection.
    cal.calendario()->setSelectedDate(QDate(2024, 3, 15));
    guardar(cal, "calendario.png");
    qunsetenv("KVELORIM_QUERIES_DIR");
}
