/*
 * Prepares a server with a small fixed set of notes, employees and contracts, and turns query
 * results into plain strings that tests can compare. create() has to come first, because keys()
 * and snapshot() query through the environment it builds. The expected keys in the tests follow
 * from the rows inserted here, so changing a row means rechecking those lists. A table letter
 * picks the data: 'E' for employees, anything else for notes.
 */
#include "tests/framework/qbe/QbeFixture.h"

#include "appserver/Admin.h"
#include "appserver/Database.h"

#include <QSqlQuery>

#include <algorithm>

namespace kv::test {

// Returns null only in the PostgreSQL build when no server is available; callers must check before
// using env.
std::unique_ptr<QbeFixture> QbeFixture::create() {
    auto f = std::make_unique<QbeFixture>();
#ifdef KV_QBE_PG
    const QString server = EngineTestEnv::freshPgServer();
    if (server.isEmpty()) return nullptr;
    f->env = std::make_unique<EngineTestEnv>(EngineTestEnv::defaultHttp(), server);
#else
    f->env = std::make_unique<EngineTestEnv>();
#endif
    EngineTestEnv& e = *f->env;
    // The fixture's rows go in straight through the administration connection.
    server::Admin admin(e.dbPath);
    server::Database& db = admin.database();
    // Writes each row in its own transaction. The values have to be listed in the order of the
    // placeholders in the text.
    auto insertar = [&db](const QString& sql, const QVariantList& values) {
        db.writeTransaction([&] {
            QSqlQuery q = db.prepareOrdered(sql, values);
            db.exec(q);
        });
    };
    const QString notas = QStringLiteral(
        "insert into GN_NOTAS (FOR_NOTA, RMT_NOTA, CAM_NOTA, TEM_NOTA, FEC_ALER, LIT_NOTA, ACT_USUA, ACT_HORA, ACT_ESTA) "
        "values (:P_FOR, :P_RMT, :P_CAM, :P_TEM, :P_FEC, :P_LIT, 'TESTER', :P_HORA, 'A')");
    // One fixed time for all rows, so that repeated runs store the same data. It is appended last
    // to each row because :P_HORA is the last placeholder.
    const QDateTime hora(QDate(2024, 1, 1), QTime(8, 0));
    auto dt = [](int y, int m, int d, int h, int mi, int s) { return QVariant(QDateTime(QDate(y, m, d), QTime(h, mi, s))); };
    // The rows are chosen for edge cases: "0012" and "12" are equal as numbers but not as text,
    // some cells are null, some texts look like SQL, and the dates include midnight and 23:59:59.
    const QList<QVariantList> rows = {
        {"TFRMA", 1, "0012", "abc", dt(2024, 1, 2, 10, 30, 0), "ANULLA texto"},
        {"TFRMA", 2, "12", "Abd", dt(2024, 1, 3, 0, 0, 0), QVariant()},
        {"TFRMB", 3, QVariant(), QString::fromUtf8("Inés"), QVariant(), "x) or (1=1"},
        {"TFRMB", 4, "-5", "O'Brien", dt(2024, 1, 1, 23, 59, 59), "in (a)"},
        {"TFRMC", -5, "X", "x) or (1=1", dt(2024, 1, 2, 0, 0, 0), "texto"},
    };
    for (QVariantList r : rows) {
        r << hora;
        insertar(notas, r);
    }
    const QString empl = QStringLiteral(
        "insert into BI_EMPLE (COD_EMPR, COD_EMPL, NOM_EMPL, FEC_NACI, ACT_USUA, ACT_HORA, ACT_ESTA) "
        "values (1, :P_COD, :P_NOM, :P_FEC, 'TESTER', :P_HORA, 'A')");
    // Employee 4 has neither name nor birth date, and gets no contract below.
    const QList<QVariantList> emps = {
        {1.0, "Ana", QDate(1990, 5, 1)},
        {2.0, "Luis", QDate(1985, 12, 31)},
        {3.0, QString::fromUtf8("Inés"), QDate(2000, 1, 1)},
        {4.0, QVariant(), QVariant()},
    };
    for (QVariantList r : emps) {
        r << hora;
        insertar(empl, r);
    }
    const QString contr = QStringLiteral(
        "insert into NM_CONTR (COD_EMPR, COD_EMPL, NRO_CONT, COD_CARG, FEC_INGR, IND_ACTI, ACT_USUA, ACT_HORA, ACT_ESTA) "
        "values (1, :P_COD, :P_NRO, :P_CARG, :P_FEC, :P_IND, 'TESTER', :P_HORA, 'A')");
    // Employee 3 has two contracts with different posts and indicators, which shows whether a join
    // repeats or loses a person. GER is found for 1 and 3.
    const QList<QVariantList> contratos = {
        {1.0, 1, "GER", QDate(2020, 1, 1), "A"},
        {2.0, 1, "AUX", QDate(2021, 6, 1), "I"},
        {3.0, 1, "AUX", QDate(2022, 3, 1), "A"},
        {3.0, 2, "GER", QDate(2023, 3, 1), "R"},
    };
    for (QVariantList r : contratos) {
        r << hora;
        insertar(contr, r);
    }
    return f;
}

QList<TArCampos> QbeFixture::campos(char tabla) {
    using FT = FieldType;
    if (tabla == 'E')
        return {
            {"NOM_EMPL", "Nombres", "S", {}, FT::String},
            {"COD_EMPL", QString::fromUtf8("Código"), "I", {}, FT::Float},
            {"FEC_NACI", "Fecha de Nacimiento", "D", {}, FT::Date},
        };
    // The kind letter and the field type are separate: CAM_NOTA is "I" although it is fixed-length
    // text.
    return {
        {"TEM_NOTA", "Tema", "S", {}, FT::String},
        {"CAM_NOTA", "Campo", "I", {}, FT::FixedString},
        {"RMT_NOTA", "Remitente", "I", {}, FT::Integer},
        {"FEC_ALER", "Fecha Alerta", "D", {}, FT::DateTime},
        {"LIT_NOTA", "Texto", "M", {}, FT::Memo},
    };
}

QString QbeFixture::baseSql(char tabla) {
    return tabla == 'E' ? QStringLiteral("select COD_EMPL from BI_EMPLE") : QStringLiteral("select RMT_NOTA from GN_NOTAS");
}

QString QbeFixture::keys(char tabla, const qbe::Criteria& c) {
    // The criteria text is appended as it is, so it must start with a blank and its own WHERE.
    // Only the key column is selected, hence value(0) below.
    const DataPacket d = env->query(baseSql(tabla) + c.text, c.values);
    QList<int> k;
    for (const QVariantList& r : d.rows) k << r.value(0).toInt();
    std::sort(k.begin(), k.end());
    QStringList out;
    for (int x : k) out << QString::number(x);
    return out.join(QLatin1Char(','));
}

// Comparing two snapshots shows whether notes or employees changed; NM_CONTR is not covered.
// Sorting by key keeps the text stable. A null and an empty string both give an empty cell.
QString QbeFixture::snapshot() {
    QStringList out;
    for (const char* sql : {"select * from GN_NOTAS order by RMT_NOTA", "select * from BI_EMPLE order by COD_EMPL"}) {
        const DataPacket d = env->query(QString::fromLatin1(sql));
        for (const QVariantList& r : d.rows) {
            QStringList cells;
            for (const QVariant& v : r) cells << v.toString();
            out << cells.join(QLatin1Char('|'));
        }
    }
    return out.join(QLatin1Char('\n'));
}

// Lists values in parameter order, without names. Dates get a fixed format, such as "2024-01-02
// 10:30:00", so the result doesn't depend on the date settings.
QString valuesText(const Params& p) {
    QStringList out;
    for (const Param& x : p.items()) {
        const QVariant& v = x.value;
        if (v.metaType().id() == QMetaType::QDateTime) out << v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        else if (v.metaType().id() == QMetaType::QDate) out << v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        else out << v.toString();
    }
    return out.join(QLatin1Char('|'));
}

} // namespace kv::test
