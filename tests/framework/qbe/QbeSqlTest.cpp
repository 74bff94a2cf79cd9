// Criteria translation through the ad-hoc provider, on SQLite (and on PostgreSQL when built
// with KV_QBE_PG): each criterion gives exactly this condition and these bound values, and
// selects exactly these rows. Then random criteria: refused, or names, keywords and
// placeholders only, selecting a subset of the rows and changing nothing.

#include "framework/qbe/QbeFecha.h"
#include "framework/qbe/QbeSql.h"
#include "platform/text/Regex.h"
#include "tests/framework/qbe/QbeFixture.h"

#include "appserver/Admin.h"
#include "appserver/Database.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace kv;
using namespace kv::qbe;
using namespace kv::test;

namespace {

// Non-owning pointer to the one fixture of the whole run; QbeEnv owns the object. It is null when
// create() gave nothing, and null again once the environment is torn down, so a test must pass
// NEED_SERVER() before it dereferences it.
QbeFixture* gFixture = nullptr;

class QbeEnv : public ::testing::Environment {
public:
    // Runs once, before the first test. A null fixture is no failure at this point: NEED_SERVER()
    // decides between skip and failure test by test, so the tests that only translate text still
    // run without a server.
    void SetUp() override {
        m_fixture = QbeFixture::create();
        gFixture = m_fixture.get();
    }
    void TearDown() override {
        // The shared pointer is cleared before its owner is reset, so it never points to a
        // destroyed fixture.
        gFixture = nullptr;
        m_fixture.reset();
    }
    std::unique_ptr<QbeFixture> m_fixture;
};
// googletest takes ownership of the environment, so nothing here deletes it. The variable exists
// to make the registration run during static initialization, before the tests start; its value is
// not read.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QbeEnv);

// A macro and not a function, because FAIL() and GTEST_SKIP() return from the function they are
// written in: inside a helper they would leave only the helper, and the test would go on with a
// null gFixture. For the same reason it fits only in functions that return void. With
// KV_REQUIRE_PG set to 1, a run that was meant to have a server fails instead of passing by
// skipping everything.
#define NEED_SERVER()                                                                                     \
    do {                                                                                                  \
        if (!gFixture) {                                                                                  \
            if (qEnvironmentVariable("KV_REQUIRE_PG") == QLatin1String("1")) FAIL() << "KV_TEST_PG_URI is not set"; \
            GTEST_SKIP() << "KV_TEST_PG_URI not set";                                                     \
        }                                                                                                 \
    } while (0)

// The settings shared by the tests, with format and mask equal. With where = true the conditions
// begin with " where  "; with false they begin with " and ", for a statement that already has a
// where clause. Each call returns a fresh object, so a test can change its own copy.
Ajustes ajustes(bool where = true) {
    Ajustes a;
    a.clausulaWhere = where;
    a.formatoFecha = QStringLiteral("dd/mm/yyyy");
    a.mascaraFecha = QStringLiteral("dd/mm/yyyy");
    return a;
}

// Puts one criterion in the field whose Nombre is exactly campo and leaves the other fields as
// campos() gives them, so the result speaks of that criterion alone. A campo that matches no field
// sets nothing. CriterioInvalido passes through to the caller.
Criteria translate(char tabla, const QString& campo, const QString& criterio, const Ajustes& a = ajustes()) {
    QList<TArCampos> cs = QbeFixture::campos(tabla);
    for (TArCampos& c : cs)
        if (c.Nombre == campo) c.Criterio = criterio;
    return AsignarSQL(cs, a);
}

// One row holds one of three outcomes. A translated criterion has a condition, its values and its
// rows; a dropped one has "" as condition and selects the whole table; a refused one has a null
// condition, and then valores holds a piece of the error message and filas is not read.
struct Case {
    const char* name;
    char tabla;
    const char* campo;
    const char* criterio;
    const char* condicion; // after " where  "; empty: no condition; nullptr: refused
    const char* valores;   // bound values, "|"-separated; for a refusal, part of the reason
    const char* filas;     // keys of the selected rows
};

// Dates in a date-time column turn into half-open ranges. "> 02/01/2024" has to skip the whole
// day, so it is written as >= 2024-01-03 00:00:00, and "<= 02/01/2024" as < that same instant.
// "between 01/01/2024 and 02/01/2024" ends before 2024-01-03, and a list of two days needs four
// values. Note 3 is in neither the "=" rows (-5,1) nor the "<>" rows (2,4), since a null matches
// no comparison. In "x) or (1=1" the parenthesis closes nothing: the text is bound as a pattern
// and finds only note -5.
const Case kCases[] = {
    // Text: a bare value is a case-insensitive pattern; operators compare the column itself.
    {"TextoPatron", 'N', "TEM_NOTA", "ab%", "(UPPER(TEM_NOTA) like UPPER(:P_QBE1) ESCAPE '\\')", "ab%", "1,2"},
    {"TextoIgual", 'N', "TEM_NOTA", "= 'abc'", "(TEM_NOTA = :P_QBE1)", "abc", "1"},
    {"TextoEn", 'N', "TEM_NOTA", "in ('abc','Abd')", "(TEM_NOTA IN (:P_QBE1, :P_QBE2))", "abc|Abd", "1,2"},
    {"TextoInesNoEsOperador", 'N', "TEM_NOTA", "Inés", "(UPPER(TEM_NOTA) like UPPER(:P_QBE1) ESCAPE '\\')", "Inés", "3"},
    {"TextoPegadoEsValor", 'N', "TEM_NOTA", "x) or (1=1", "(UPPER(TEM_NOTA) like UPPER(:P_QBE1) ESCAPE '\\')", "x) or (1=1", "-5"},
    {"TextoConComillasDoblesSeDescarta", 'N', "TEM_NOTA", "= 'O''Brien'", "", "", "-5,1,2,3,4"},
    {"TextoNulo", 'E', "NOM_EMPL", "IS NULL", "(UPPER(NOM_EMPL) IS NULL)", "", "4"},
    {"TextoNoNulo", 'E', "NOM_EMPL", "is not null", "(UPPER(NOM_EMPL) IS NOT NULL)", "", "1,2,3"},
    {"TextoCadenaConOtroCampo", 'N', "TEM_NOTA", "= 'abc' or RMT_NOTA = 4", "(TEM_NOTA = :P_QBE1 or RMT_NOTA = :P_QBE2)",
     "abc|4", "1,4"},
    {"TextoMayorQue", 'N', "TEM_NOTA", "> 'b'", "(TEM_NOTA > :P_QBE1)", "b", "-5"},
    // Memo: patterns, null tests only as IS [NOT] NULL, "IN " dropped.
    {"MemoPatron", 'N', "LIT_NOTA", "ANULLA%", "(UPPER(LIT_NOTA) like UPPER(:P_QBE1) ESCAPE '\\')", "ANULLA%", "1"},
    {"MemoNulo", 'N', "LIT_NOTA", "IS NULL", "(LIT_NOTA IS NULL)", "", "2"},
    {"MemoEnSeDescarta", 'N', "LIT_NOTA", "in (a)", "", "", "-5,1,2,3,4"},
    // Numbers: values of the field's type, signed; chains and lists.
    {"NumeroNegativo", 'N', "RMT_NOTA", "-5", "(RMT_NOTA = :P_QBE1)", "-5", "-5"},
    {"NumeroMayor", 'N', "RMT_NOTA", ">2", "(RMT_NOTA > :P_QBE1)", "2", "3,4"},
    {"NumeroEntre", 'N', "RMT_NOTA", "between 1 and 3", "(RMT_NOTA BETWEEN :P_QBE1 AND :P_QBE2)", "1|3", "1,2,3"},
    {"NumeroNoEn", 'N', "RMT_NOTA", "not in (1,2)", "(RMT_NOTA NOT IN (:P_QBE1, :P_QBE2))", "1|2", "-5,3,4"},
    {"NumeroO", 'N', "RMT_NOTA", "1 or 4", "(RMT_NOTA = :P_QBE1 or RMT_NOTA = :P_QBE2)", "1|4", "1,4"},
    {"NumeroY", 'N', "RMT_NOTA", "> 1 and < 4", "(RMT_NOTA > :P_QBE1 and RMT_NOTA < :P_QBE2)", "1|4", "2,3"},
    {"NumeroReal", 'E', "COD_EMPL", "in (1, 3.0)", "(COD_EMPL IN (:P_QBE1, :P_QBE2))", "1|3", "1,3"},
    {"NumeroContraOtroCampo", 'N', "RMT_NOTA", "= RMT_NOTA", "(RMT_NOTA = RMT_NOTA)", "", "-5,1,2,3,4"},
    // Fixed-length text shown as "I": its own type, leading zeros kept.
    {"TextoFijoCeros", 'N', "CAM_NOTA", "0012", "(CAM_NOTA = :P_QBE1)", "0012", "1"},
    {"TextoFijoComillas", 'N', "CAM_NOTA", "'-5'", "(CAM_NOTA = :P_QBE1)", "-5", "4"},
    // Date-times: a date is its whole day.
    {"FechaHoraDia", 'N', "FEC_ALER", "02/01/2024", "((date_trunc('milliseconds', FEC_ALER) >= :P_QBE1 and date_trunc('milliseconds', FEC_ALER) < :P_QBE2))",
     "2024-01-02 00:00:00|2024-01-03 00:00:00", "-5,1"},
    {"FechaHoraMayor", 'N', "FEC_ALER", "> 02/01/2024", "(date_trunc('milliseconds', FEC_ALER) >= :P_QBE1)", "2024-01-03 00:00:00", "2"},
    {"FechaHoraMenorIgual", 'N', "FEC_ALER", "<= 02/01/2024", "(date_trunc('milliseconds', FEC_ALER) < :P_QBE1)", "2024-01-03 00:00:00", "-5,1,4"},
    {"FechaHoraDistinta", 'N', "FEC_ALER", "<> 02/01/2024", "((date_trunc('milliseconds', FEC_ALER) < :P_QBE1 or date_trunc('milliseconds', FEC_ALER) >= :P_QBE2))",
     "2024-01-02 00:00:00|2024-01-03 00:00:00", "2,4"},
    {"FechaHoraEntre", 'N', "FEC_ALER", "between 01/01/2024 and 02/01/2024",
     "((date_trunc('milliseconds', FEC_ALER) >= :P_QBE1 and date_trunc('milliseconds', FEC_ALER) < :P_QBE2))", "2024-01-01 00:00:00|2024-01-03 00:00:00", "-5,1,4"},
    {"FechaHoraConHora", 'N', "FEC_ALER", "= '02/01/2024 10:30'", "(date_trunc('milliseconds', FEC_ALER) = :P_QBE1)", "2024-01-02 10:30:00", "1"},
    {"FechaHoraEnLista", 'N', "FEC_ALER", "in (01/01/2024, 03/01/2024)",
     "(((date_trunc('milliseconds', FEC_ALER) >= :P_QBE1 and date_trunc('milliseconds', FEC_ALER) < :P_QBE2) or (date_trunc('milliseconds', FEC_ALER) >= :P_QBE3 and date_trunc('milliseconds', FEC_ALER) < :P_QBE4)))",
     "2024-01-01 00:00:00|2024-01-02 00:00:00|2024-01-03 00:00:00|2024-01-04 00:00:00", "2,4"},
    // Dates.
    {"Fecha", 'E', "FEC_NACI", "31/12/1985", "(date(FEC_NACI) = :P_QBE1)", "1985-12-31", "2"},
    {"FechaCitadaMayor", 'E', "FEC_NACI", ">= '01/01/1990'", "(date(FEC_NACI) >= :P_QBE1)", "1990-01-01", "1,3"},
    {"FechaMascaraIntacta", 'E', "FEC_NACI", "DD/MM/YYYY", "", "", "1,2,3,4"},
    {"FechaAMedias", 'E', "FEC_NACI", "12/mm/yyyy", "", "", "1,2,3,4"},
    // Expressions.
    {"Expresion", 'N', "RMT_NOTA", "expr(RMT_NOTA > 3 or TEM_NOTA = 'abc')",
     "((RMT_NOTA > :P_QBE1 OR TEM_NOTA = :P_QBE2))", "3|abc", "1,4"},
    {"ExpresionNot", 'N', "TEM_NOTA", "EXPR ( NOT (RMT_NOTA IN (1,2)) AND LIT_NOTA IS NOT NULL)",
     "((NOT (RMT_NOTA IN (:P_QBE1, :P_QBE2)) AND LIT_NOTA IS NOT NULL))", "1|2", "-5,3,4"},
    {"ExpresionConBorradoSeDescarta", 'N', "RMT_NOTA", "expr(RMT_NOTA > 0) delete", "", "", "-5,1,2,3,4"},
    {"BlancosSeDescartan", 'N', "RMT_NOTA", "   ", "", "", "-5,1,2,3,4"},
    // Refusals.
    {"TextoSinComillas", 'N', "TEM_NOTA", "= abc", nullptr, "entre comillas", ""},
    {"PuntoYComa", 'N', "RMT_NOTA", "1; delete from GN_NOTAS", nullptr, "carácter no permitido «;»", ""},
    {"Comentario", 'N', "RMT_NOTA", "1 -- x", nullptr, "sobra texto", ""},
    {"ComentarioBloque", 'N', "RMT_NOTA", "1 /* x */", nullptr, "carácter no permitido «*»", ""},
    {"Conversion", 'N', "RMT_NOTA", "= 1::text", nullptr, "número entero", ""},
    {"Funcion", 'N', "TEM_NOTA", "= lower('a')", nullptr, "entre comillas", ""},
    {"Subconsulta", 'N', "RMT_NOTA", "in (select 1)", nullptr, "número entero", ""},
    {"NumeroPegado", 'N', "RMT_NOTA", "x) or (1=1", nullptr, "número entero", ""},
    {"NumeroFueraDeRango", 'N', "RMT_NOTA", "99999999999", nullptr, "fuera de rango", ""},
    {"FechaInvalida", 'E', "FEC_NACI", "31/02/2024", nullptr, "fecha no válida para el formato dd/mm/yyyy", ""},
    {"NoFecha", 'E', "FEC_NACI", "mañana", nullptr, "fecha no válida", ""},
    {"ComillaSinCerrar", 'N', "TEM_NOTA", "= 'abc", nullptr, "comilla sin cerrar", ""},
    {"NombreNoOfrecido", 'N', "RMT_NOTA", "expr(ACT_USUA = 'x')", nullptr, "campo ofrecido", ""},
    {"NuloComoValor", 'N', "RMT_NOTA", "= NULL", nullptr, "se esperaba un valor", ""},
    {"SobraTexto", 'N', "RMT_NOTA", "= 1 2", nullptr, "sobra texto", ""},
    {"ColumnaDeOtroTipo", 'E', "FEC_NACI", "= NOM_EMPL", nullptr, "«NOM_EMPL» no es del tipo de «FEC_NACI»", ""},
    {"Caracter NUL", 'N', "TEM_NOTA", "a\x01" "b", nullptr, "carácter de control", ""},
    {"PatronTerminadoEnBarra", 'N', "TEM_NOTA", "ab\\", nullptr, "al final del patrón", ""},
};

class Traduccion : public ::testing::TestWithParam<Case> {};

TEST_P(Traduccion, CondicionValoresYFilas) {
    NEED_SERVER();
    const Case& c = GetParam();
    const QString criterio = QString::fromUtf8(c.criterio);
    // The test is for a null pointer, not for an empty text: "" means the criterion was accepted
    // and dropped, which is checked further down like any other translation.
    if (!c.condicion) {
        try {
            translate(c.tabla, QString::fromLatin1(c.campo), criterio);
            // Reached only when nothing was thrown. FAIL() records the failure and returns from
            // the test.
            FAIL() << "accepted";
        } catch (const CriterioInvalido& e) {
            // For a refusal valores is a fragment of the reason, so the wording around it may
            // change without touching the table. The next check pins the opening that comes before
            // the name of the field.
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.valores))) << e.message().toStdString();
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Criterio no válido en "))) << e.message().toStdString();
        }
        return;
    }
    const Criteria r = translate(c.tabla, QString::fromLatin1(c.campo), criterio);
    const QString cond = QString::fromUtf8(c.condicion);
    // The comparison is exact, down to the two blanks after "where". A dropped criterion must give
    // an empty text, with no "where" left behind.
    EXPECT_EQ(r.text, cond.isEmpty() ? QString() : QStringLiteral(" where  ") + cond);
    EXPECT_EQ(valuesText(r.values), QString::fromUtf8(c.valores));
    // Running the statement proves what the text comparison can't: that the database accepts the
    // condition, and that names and bound values together pick the intended rows.
    EXPECT_EQ(gFixture->keys(c.tabla, r), QString::fromLatin1(c.filas));
}

// googletest allows no blanks in the name of a parameterized test, so "Caracter NUL" is registered
// as CaracterNUL. The names must also stay unique within the table.
INSTANTIATE_TEST_SUITE_P(Casos, Traduccion, ::testing::ValuesIn(kCases), [](const auto& info) {
    QString n = QString::fromLatin1(info.param.name);
    n.remove(QLatin1Char(' '));
    return n.toStdString();
});

// The same criteria select the same rows on SQLite and on PostgreSQL (this table runs on both):
// letters outside ASCII fold as PostgreSQL's upper folds them, memo criteria follow the text
// fields' rule, and date-times match as the instants they are however they were written (a date
// alone, without seconds, with 'T', with milliseconds).
struct SameRowsCase {
    const char* name;
    const char* campo;
    const char* criterio;
    // RMT_NOTA of the expected rows among those that MismasFilas inserts, in ascending numeric
    // order and joined with ",".
    const char* filas;
};

// The backslashes are doubled once for C++: the criterion "100\\%%" is 100\%% at run time, an
// escaped percent sign followed by a wildcard. It finds "100% neto" (16) and must not find "1000
// neto" (18), which an unescaped percent sign would let in. For the day 05/02/2024 the edges are
// row 13, in its last millisecond, and row 14, at the midnight that begins the next day.
const SameRowsCase kSameRows[] = {
    {"TextoMinusculasAcentuadas", "TEM_NOTA", "árbol%", "10,11"},
    {"TextoMayusculasAcentuadas", "TEM_NOTA", "ÁRBOL%", "10,11"},
    {"TextoEnie", "TEM_NOTA", "ñandú", "12"},
    {"TextoInicialAcentuada", "TEM_NOTA", "ÉXITO", "15"},
    {"TextoIgualDistingueMayusculas", "TEM_NOTA", "= 'Ñandú'", "12"},
    {"TextoEnLista", "TEM_NOTA", "in ('árbol chico','Östlich')", "11,14"},
    {"MemoSinDistinguirMayusculas", "LIT_NOTA", "texto mixto", "10,11"},
    {"MemoPatron", "LIT_NOTA", "TEXTO%", "10,11,12"},
    {"MemoAcentuado", "LIT_NOTA", "árbol", "14,15"},
    {"MemoNulo", "LIT_NOTA", "IS NULL", "13,16,17,18"},
    // "\\" escapes the next character on both: "\\%" is a percent sign, "\\\\" a backslash.
    {"PatronPorcentajeEscapado", "TEM_NOTA", "100\\%%", "16"},
    {"PatronBarraEscapada", "TEM_NOTA", "c:\\\\%", "17"},
    {"FechaHoraDiaEscritoDeCualquierForma", "FEC_ALER", "05/02/2024", "10,11,12,13"},
    {"FechaHoraDiaCitado", "FEC_ALER", "= '05/02/2024'", "10,11,12,13"},
    {"FechaHoraDespuesDelDia", "FEC_ALER", "> 05/02/2024", "14"},
    {"FechaHoraDesdeElDia", "FEC_ALER", ">= 05/02/2024", "10,11,12,13,14"},
    {"FechaHoraAntesDelDia", "FEC_ALER", "< 05/02/2024", "15"},
    {"FechaHoraFueraDelDia", "FEC_ALER", "<> 05/02/2024", "14,15"},
    {"FechaHoraEntreDias", "FEC_ALER", "between 04/02/2024 and 05/02/2024", "10,11,12,13,15"},
    {"FechaHoraDiasEnLista", "FEC_ALER", "in (04/02/2024, 06/02/2024)", "14,15"},
    {"FechaHoraInstanteSinSegundos", "FEC_ALER", "= '05/02/2024 08:15'", "11"},
    {"FechaHoraInstanteConT", "FEC_ALER", "= '05/02/2024 09:00'", "12"},
    {"FechaHoraDespuesDeUnInstante", "FEC_ALER", "> '05/02/2024 08:15'", "12,13,14"},
    {"FechaHoraMedianoche", "FEC_ALER", "= '06/02/2024 00:00'", "14"},
};

class MismasFilas : public ::testing::TestWithParam<SameRowsCase> {
protected:
    // Rows written as other programs write them: the date-times as texts of several forms
    // (on PostgreSQL the same texts become timestamps).
    static void SetUpTestSuite() {
        // The set-up of the suite runs before the tests get to NEED_SERVER(), so it has to check
        // the fixture itself.
        if (!gFixture) return;
        server::Admin admin(gFixture->env->dbPath);
        server::Database& db = admin.database();
        // The nine rows go in as one statement inside one transaction: either all of them are
        // there for the tests or none is.
        db.writeTransaction([&] {
            // FOR_NOTA = 'TFRMU' marks the rows as belonging to this suite; the query of the test
            // and the clean-up both filter on it. Keys 10 to 18 stay clear of the fixture's own -5
            // and 1 to 4. Rows 10 to 13 fall on 5 February 2024, each written in another form, 14
            // is just after that day and 15 just before it.
            db.exec(QStringLiteral(
                "insert into GN_NOTAS (FOR_NOTA, RMT_NOTA, TEM_NOTA, LIT_NOTA, FEC_ALER, ACT_USUA, ACT_HORA, ACT_ESTA) "
                "values ('TFRMU', 10, 'ÁRBOL grande', 'Texto Mixto', '2024-02-05', 'X', '2024-01-01 08:00:00.000', 'A'), "
                "('TFRMU', 11, 'árbol chico', 'texto mixto', '2024-02-05 08:15', 'X', '2024-01-01 08:00:00.000', 'A'), "
                "('TFRMU', 12, 'Ñandú', 'TEXTO', '2024-02-05T09:00:00', 'X', '2024-01-01 08:00:00.000', 'A'), "
                "('TFRMU', 13, 'arbusto', NULL, '2024-02-05 23:59:59.999', 'X', '2024-01-01 08:00:00.000', 'A'), "
                "('TFRMU', 14, 'Östlich', 'ÁRBOL', '2024-02-06 00:00:00', 'X', '2024-01-01 08:00:00.000', 'A'), "
                "('TFRMU', 15, 'éxito', 'árbol', '2024-02-04 23:59:59', 'X', '2024-01-01 08:00:00.000', 'A'), "
                "('TFRMU', 16, '100% neto', NULL, NULL, 'X', '2024-01-01 08:00:00.000', 'A'), "
                "('TFRMU', 17, 'C:\\dir', NULL, NULL, 'X', '2024-01-01 08:00:00.000', 'A'), "
                "('TFRMU', 18, '1000 neto', NULL, NULL, 'X', '2024-01-01 08:00:00.000', 'A')"));
        });
    }
    // The rows must go when the suite ends: the other tests read the whole of the notes table and
    // would find keys 10 to 18 among their results.
    static void TearDownTestSuite() {
        if (!gFixture) return;
        server::Admin admin(gFixture->env->dbPath);
        server::Database& db = admin.database();
        db.writeTransaction([&] { db.exec(QStringLiteral("delete from GN_NOTAS where FOR_NOTA = 'TFRMU'")); });
    }
};

TEST_P(MismasFilas, EnAmbosMotores) {
    NEED_SERVER();
    const SameRowsCase& c = GetParam();
    // Without the where flag the text begins with " and ", which is what lets it follow the where
    // clause of the query below.
    const Criteria r = translate('N', QString::fromLatin1(c.campo), QString::fromUtf8(c.criterio), ajustes(false));
    // An empty text would run as no filter at all and return the nine rows, so the test stops here
    // and shows the criterion that was dropped.
    ASSERT_FALSE(r.text.isEmpty()) << c.criterio;
    const DataPacket d =
        gFixture->env->query(QStringLiteral("select RMT_NOTA from GN_NOTAS where FOR_NOTA = 'TFRMU'") + r.text, r.values);
    // The query has no order by, so either engine may return the rows in any order. They are
    // sorted as integers and not as text before they are compared.
    QList<int> k;
    for (const QVariantList& row : d.rows) k << row.value(0).toInt();
    std::sort(k.begin(), k.end());
    QStringList got;
    for (int x : k) got << QString::number(x);
    EXPECT_EQ(got.join(QLatin1Char(',')), QString::fromLatin1(c.filas)) << r.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Casos, MismasFilas, ::testing::ValuesIn(kSameRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A logical field takes 0 or 1 only: any other value is refused, never read as false.
TEST(AsignarSQL, LogicoSoloCeroOUno) {
    // "2" is a valid integer and is still refused, and in "in (1, x)" a single bad item refuses
    // the whole list although 1 alone would pass.
    const struct {
        const char* criterio;
        const char* valores; // nullptr: refused
    } casos[] = {{"1", "true"}, {"= 0", "false"}, {"2", nullptr}, {"= si", nullptr}, {"in (1, x)", nullptr}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.criterio);
        // The field is built by hand, so this test needs no server. It carries "I", yet its type
        // is Boolean, and it is the type that makes the bound value true or false.
        QList<TArCampos> cs{{"IND_ACTI", "Activo", "I", QString::fromLatin1(c.criterio), FieldType::Boolean}};
        if (!c.valores) {
            EXPECT_THROW(AsignarSQL(cs, ajustes()), CriterioInvalido);
            continue;
        }
        const Criteria r = AsignarSQL(cs, ajustes());
        // "1" and "= 0" give the same text: the missing operator is supplied as "=", and the value
        // shows only in the bound list.
        EXPECT_EQ(r.text, QStringLiteral(" where  (IND_ACTI = :P_QBE1)"));
        EXPECT_EQ(valuesText(r.values), QString::fromLatin1(c.valores));
    }
}

// The example of the dialog: three fields, a sort item, the connectors in order.
TEST(AsignarSQL, EjemploConectoresYOrden) {
    NEED_SERVER();
    QList<TArCampos> cs = QbeFixture::campos('N');
    // The indexes follow the order of campos('N'): 0 is TEM_NOTA, 2 is RMT_NOTA and 3 is FEC_ALER.
    // The conditions come out in that order, and the placeholders are numbered straight through
    // them, the day taking P_QBE3 and P_QBE4.
    cs[0].Criterio = QStringLiteral("ab%");
    cs[2].Criterio = QStringLiteral(">1");
    cs[3].Criterio = QStringLiteral("02/01/2024");
    // Of these four items two reach the order by. BOGUS is not an offered field and leaves no
    // trace, and TEM_NOTA, listed with and without a direction, is written once.
    const QStringList orden = {"RMT_NOTA - DESC", "BOGUS - ASC", "TEM_NOTA", "TEM_NOTA - ASC"};
    Criteria r = AsignarSQL(cs, ajustes(), orden);
    EXPECT_EQ(r.text, QStringLiteral(" where  (UPPER(TEM_NOTA) like UPPER(:P_QBE1) ESCAPE '\\') and (RMT_NOTA > :P_QBE2) and "
                                     "((date_trunc('milliseconds', FEC_ALER) >= :P_QBE3 and date_trunc('milliseconds', FEC_ALER) < :P_QBE4)) "
                                     "order by RMT_NOTA DESC,TEM_NOTA ASC"));
    // Without the where flag every condition starts with " and "; the table prefix qualifies.
    Ajustes a = ajustes(false);
    a.tabla = QStringLiteral("GN_NOTAS");
    r = AsignarSQL(cs, a, {"RMT_NOTA - ASC"});
    EXPECT_TRUE(r.text.startsWith(QStringLiteral(" and (UPPER(GN_NOTAS.TEM_NOTA) like"))) << r.text.toStdString();
    EXPECT_TRUE(r.text.endsWith(QStringLiteral(" order by GN_NOTAS.RMT_NOTA ASC"))) << r.text.toStdString();
    // "1=1" gives the leading " and " a condition to join. Running the statement also shows that
    // the database takes the prefixed names, in the conditions and in the order by.
    const DataPacket d = gFixture->env->query(QStringLiteral("select RMT_NOTA from GN_NOTAS where 1=1") + r.text, r.values);
    ASSERT_EQ(d.rows.size(), 0); // "ab%" and the second of January: no row has both
    // A first row that is dropped writes no dangling " where ".
    cs = QbeFixture::campos('N');
    cs[4].Criterio = QStringLiteral("IN (x)");
    cs[2].Criterio = QStringLiteral("4");
    r = AsignarSQL(cs, ajustes());
    EXPECT_EQ(r.text, QStringLiteral(" where  (RMT_NOTA = :P_QBE1)"));
    // Over 4,000 characters: refused with its position.
    cs = QbeFixture::campos('N');
    // One character over the limit. The position in the message is one-based and names the first
    // character too many, 4001; the field appears by its caption, "Tema", and not by its column
    // name.
    cs[0].Criterio = QString(4001, QLatin1Char('a'));
    try {
        AsignarSQL(cs, ajustes());
        FAIL();
    } catch (const CriterioInvalido& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Criterio no válido en Tema: el criterio pasa de 4000 caracteres (posición 4001)"));
    }
}

// Every date format of the dialog formats and reads back; the mask check.
TEST(QbeFecha, FormatosYMascara) {
    // The 15th can't be taken for a month, so a format that swapped day and month would fail to
    // read back instead of giving another valid date.
    const QDate d(2024, 3, 15);
    const struct {
        const char* formato;
        const char* texto;
    } formatos[] = {{"mm/dd/yyyy", "03/15/2024"}, {"dd/mm/yyyy", "15/03/2024"}, {"yyyy/mm/dd", "2024/03/15"},
                    {"yyyy-mm-dd", "2024-03-15"}, {"yyyy/mmm/dd", "2024/MAR/15"}, {"yyyy-mmm-dd", "2024-MAR-15"},
                    {"yyyymmdd", "20240315"},     {"yyyyddmm", "20241503"}};
    for (const auto& f : formatos) {
        const QString fmt = QString::fromLatin1(f.formato);
        EXPECT_EQ(formatearFecha(d, fmt), QString::fromLatin1(f.texto)) << f.formato;
        EXPECT_EQ(leerFecha(QString::fromLatin1(f.texto), fmt).date, d) << f.formato;
        // A finished date is not incomplete, while the bare mask is. The second check matters for
        // a cell the user never filled: it is dropped and not refused.
        EXPECT_FALSE(fechaIncompleta(QString::fromLatin1(f.texto), fmt)) << f.formato;
        EXPECT_TRUE(fechaIncompleta(fmt, fmt)) << f.formato;
    }
    // Month names are read in Spanish ("dic") and in English ("Aug"), in any mix of capitals,
    // though they are written in capitals.
    EXPECT_EQ(leerFecha(u"2024/dic/01", QStringLiteral("yyyy/mmm/dd")).date, QDate(2024, 12, 1));
    EXPECT_EQ(leerFecha(u"2024-Aug-01", QStringLiteral("yyyy-mmm-dd")).date, QDate(2024, 8, 1));
    // A date without the separators of its format is not read, and neither is 20241315, whose
    // month would be 13.
    EXPECT_FALSE(leerFecha(u"2024MAR15", QStringLiteral("yyyy/mmm/dd")).valid());
    EXPECT_FALSE(leerFecha(u"20241315", QStringLiteral("yyyymmdd")).valid());
    // Mask letters left in the text count in either case, so "12/MM/YYYY" is unfinished. The M of
    // "MAR" on the next line is not mistaken for one.
    EXPECT_TRUE(fechaIncompleta(QStringLiteral("12/MM/YYYY"), QStringLiteral("dd/mm/yyyy")));
    EXPECT_FALSE(fechaIncompleta(QStringLiteral("2024/MAR/15"), QStringLiteral("yyyy/mm/dd")));
    // "2024/MAR/15" is not a date of "yyyy/mm/dd": refused, not skipped.
    Ajustes a = ajustes();
    a.formatoFecha = a.mascaraFecha = QStringLiteral("yyyy/mm/dd");
    QList<TArCampos> cs = QbeFixture::campos('E');
    cs[2].Criterio = QStringLiteral("2024/MAR/15");
    EXPECT_THROW(AsignarSQL(cs, a), CriterioInvalido);
    a.formatoFecha = a.mascaraFecha = QStringLiteral("yyyy/mmm/dd");
    // The text refused a moment ago is accepted once the format has a month name, and it is bound
    // in year-month-day order whatever the format of the dialog.
    EXPECT_EQ(valuesText(AsignarSQL(cs, a).values), QStringLiteral("2024-03-15"));
}

// A limit of the matcher is an answer of its own: 100,000 "=" stop the text-operator
// pattern on the JIT stack instead of reading as "no match".
TEST(Regex, LimiteEsRechazo) {
    // "in" counts as an operator only when a parenthesis follows, which the lookahead tests
    // without consuming it. That is why "Inés" does not match and can be read as a plain value.
    const Regex re(QStringLiteral(R"(^\s*(?:in\s*(?=\()|=|<>)+\s*.*$)"), Regex::CaseInsensitive);
    // The limit expected below belongs to the JIT matcher, so the test means nothing unless the
    // pattern was really compiled for it.
    ASSERT_TRUE(re.jitCompiled());
    EXPECT_TRUE(re.matches(u"= 'a'"));
    EXPECT_FALSE(re.matches(u"Inés"));
    try {
        re.match(QString(100000, QLatin1Char('=')));
        FAIL() << "no limit";
    } catch (const RegexLimitError& e) {
        EXPECT_EQ(e.code(), -46); // PCRE2_ERROR_JIT_STACKLIMIT
    }
    // Caseless and Unicode-aware; line breaks of any length become one blank.
    EXPECT_TRUE(Regex(QStringLiteral("^ÉS\\w$"), Regex::CaseInsensitive).matches(u"ésñ"));
    // "\r\n\r\n" is four characters and becomes a single blank; the lone "\r" at the end becomes a
    // blank too and is not trimmed.
    EXPECT_EQ(unaLinea(QStringLiteral("a\r\n\r\nb\nc\r")), QStringLiteral("a b c "));
    EXPECT_THROW(Regex(QStringLiteral("(")), Error);
}

// Random criteria built from the pieces that break naive translations.
TEST(AsignarSQL, Fuzz) {
    NEED_SERVER();
    // Zero stands for a variable that is missing or not a number, and then a random seed is taken.
    quint32 seed = quint32(qEnvironmentVariableIntValue("KV_FUZZ_SEED"));
    if (!seed) seed = QRandomGenerator::system()->generate();
    // Printed before the first round, so even a run that crashes leaves the seed with which to
    // repeat it.
    std::printf("fuzz seed %u (KV_FUZZ_SEED)\n", seed);
    QRandomGenerator rng(seed);
    // The pieces are joined with nothing between them, so they also form tokens that none of them
    // holds alone. Among them are a NUL, a high surrogate without its pair, line breaks, and
    // ACT_USUA, which is a real column but not an offered one.
    const QStringList piezas = {
        "'", "''", "(", ")", ",", ";", "--", "/*", "*/", "::", "expr(", "EXPR ( ", " or ", " and ", " not ", "in", "in (",
        "between", "is", "null", "NULL", "=", "<>", ">=", "<", "select", "delete", "drop", "\r\n", QString(QChar(0)),
        "Inés", "ñ", "€", "02/01/2024", "31/12/1985", "2024/MAR/15", "dd/mm/yyyy", "-5", "0012", "3.5", "RMT_NOTA",
        "TEM_NOTA", "FEC_ALER", "COD_EMPL", "NOM_EMPL", "FEC_NACI", "ACT_USUA", "x", " ", "%", "_", "'a'", "1",
        QString(QChar(0xD800))};
    // Names, keywords, placeholders, parentheses and operators: all a condition may hold.
    const Regex soloNombres(QStringLiteral(
        R"(^(?:\s+|where|and|or|not|in|between|is|null|like|upper|order|by|asc|desc|AND|OR|NOT|IN|BETWEEN|IS|NULL|UPPER|)"
        R"(date|date_trunc|'milliseconds'|ESCAPE|'\\'|)"
        R"(ASC|DESC|TEM_NOTA|CAM_NOTA|RMT_NOTA|FEC_ALER|LIT_NOTA|NOM_EMPL|COD_EMPL|FEC_NACI|:P_QBE\d+|[(),]|=|<>|<=|>=|<|>)*$)"));
    const QString antes = gFixture->snapshot();
    // Empty criteria add no condition, so these are the keys of the full tables, against which
    // each result is checked as a subset.
    const QString todasN = gFixture->keys('N', {}), todasE = gFixture->keys('E', {});
    int aceptados = 0, ejecutados = 0;
    const int rondas = 3000;
    for (int i = 0; i < rondas; ++i) {
        const char tabla = rng.bounded(2) ? 'N' : 'E';
        QList<TArCampos> cs = QbeFixture::campos(tabla);
        QString cell;
        // The upper bound is exclusive: a cell gets from 1 to 8 pieces.
        const int n = int(rng.bounded(1, 9));
        for (int k = 0; k < n; ++k) cell += piezas[rng.bounded(qsizetype(piezas.size()))];
        // About one cell in fifty gets 100,000 equal characters on top, far over the limit of
        // 4,000, to show that such a length ends in an ordinary refusal.
        if (rng.bounded(50) == 0) cell += QString(100000, QLatin1Char(rng.bounded(2) ? '=' : '('));
        cs[rng.bounded(qsizetype(cs.size()))].Criterio = cell;
        Criteria r;
        try {
            // CriterioInvalido is the one exception a bad cell may cause. Whatever else escapes,
            // such as an error of the matcher, ends the test as a failure.
            r = AsignarSQL(cs, ajustes());
        } catch (const CriterioInvalido&) {
            continue;
        }
        ++aceptados;
        // Checked before the text goes to the database: a fragment of the cell outside this
        // vocabulary stops the test here, without being run.
        ASSERT_TRUE(soloNombres.matches(r.text)) << "cell: " << cell.toStdString() << "\ntext: " << r.text.toStdString();
#ifdef KV_QBE_PG
        // A sample on PostgreSQL: every KV_FUZZ_PG_EVERY-th accepted text (default 20).
        const int cada = qMax(1, qEnvironmentVariableIntValue("KV_FUZZ_PG_EVERY") ? qEnvironmentVariableIntValue("KV_FUZZ_PG_EVERY") : 20);
        // Lets through the multiples of cada only: with 20, the 20th accepted text, the 40th and
        // so on.
        if (aceptados % cada) continue;
#endif
        ++ejecutados;
        QString got;
        try {
            got = gFixture->keys(tabla, r);
        } catch (const Error& e) {
            // A text that was accepted and that the database then rejects is a failure, but the
            // loop goes on, so one run can show several of them.
            ADD_FAILURE() << "cell: " << cell.toStdString() << "\ntext: " << r.text.toStdString() << "\n" << e.what();
            continue;
        }
        const QStringList todas = (tabla == 'N' ? todasN : todasE).split(QLatin1Char(','));
        // With no rows selected, got is an empty text. Skipping empty parts keeps it from being
        // looked up as a key.
        for (const QString& k : got.split(QLatin1Char(','), Qt::SkipEmptyParts))
            EXPECT_TRUE(todas.contains(k)) << cell.toStdString();
    }
    // One comparison covers all the rounds: had one of the executed statements changed a row, the
    // tables would differ from the snapshot taken at the start.
    EXPECT_EQ(gFixture->snapshot(), antes);
    std::printf("fuzz: %d of %d accepted, %d run\n", aceptados, rondas, ejecutados);
}

} // namespace
