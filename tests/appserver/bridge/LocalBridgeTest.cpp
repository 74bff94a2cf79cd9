// Login, session guard, company access, methods and providers of the local bridge, on
// SQLite and on PostgreSQL.
#include "ServerFixture.h"

#include "appserver/Database.h"
#include "platform/text/Error.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <functional>
#include <sys/stat.h>

using namespace kvtest;
using kv::DataPacket;
using kv::Delta;
using kv::DeltaRow;
using kv::FieldType;
using kv::Params;
using kv::UpdateKind;

namespace {

// Returns the first column of the first row, or an invalid QVariant when the query finds nothing.
// An invalid value turns into 0 or an empty text, so a check such as "count is 1" fails plainly
// and nothing crashes. The query goes through the bridge's own open, so the session guard and the
// query checks apply to it as to a client's query and may throw.
QVariant scalar(kv::AppServer& b, const QString& sql, const Params& p = {}) {
    const DataPacket d = b.open(QStringLiteral("DtsPTemporal"), sql, p);
    return d.rows.isEmpty() ? QVariant() : d.rows.first().value(0);
}

// Runs one EjecutarSQL. The statement is a list: the SQL text first, then its values in order.
// Wrapping it in a QVariant keeps that list as one argument, not spread among the others. The
// tests expect 0 for success and 1 for failure, which is the opposite of what a row count would
// suggest.
int ejecutar(kv::AppServer& b, const QVariantList& stmt, QString* msg = nullptr) {
    QVariantList args{QVariant(stmt), QVariantList(), QString()};
    const int r = b.call(QStringLiteral("EjecutarSQL"), args).toInt();
    // The call takes the argument list by reference and leaves its message in the third item, so
    // it has to be read after the call. On success this overwrites whatever text the caller's
    // string held from an earlier failure.
    if (msg) *msg = args[2].toString();
    return r;
}

} // namespace

// Adds nothing to the fixture. It gives these tests a suite name of their own, to which the list
// of engines on the last line is tied.
class LocalBridgeTest : public ServerTest {};

// A login gives 0 when accepted and 1 when refused. Besides that result, each refusal must come
// with an error text and must leave the connection unable to call anything else.
TEST_P(LocalBridgeTest, LoginIsRefusedForUnknownUserWrongPasswordAndBlockedUser) {
    // The blocked flag selects the extra checks in the loop; it does not block anyone. In each
    // case one thing is wrong: BETO comes with the right password, so the block alone can refuse
    // him, and the empty user also comes with a right password.
    struct Case { const char* name; QString user; QString password; bool blocked; };
    const Case cases[] = {
        {"unknown user", QStringLiteral("NADIE"), kPassword, false},
        {"wrong password", QStringLiteral("ANA"), QStringLiteral("otra"), false},
        {"empty password", QStringLiteral("ANA"), QString(), false},
        {"empty user", QString(), kPassword, false},
        {"blocked user", QStringLiteral("BETO"), kPassword, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, so that no state of one refused login can influence the
        // next.
        auto b = connect();
        QVariantList reply;
        QString err;
        EXPECT_EQ(login(*b, c.user, c.password, &reply, &err), 1);
        EXPECT_FALSE(err.isEmpty());
        // bridgeOf may give a null pointer, and then the bridge's inner state is not looked at.
        // The checks made through the AppServer interface still run in that case.
        if (LocalBridge* lb = bridgeOf(*b)) {
            EXPECT_FALSE(lb->isLoggedIn());
        }
        if (c.blocked) {
            EXPECT_TRUE(err.contains(QStringLiteral("bloqueado"))) << err.toStdString();
            EXPECT_TRUE(reply.value(LocalBridge::ItemBlocked).toBool());
        }
        QVariantList args{QVariantList{1}};
        // The refusal must hold after the login too: the same connection asks for company 1 and
        // gets an exception, not a result code.
        EXPECT_THROW(b->call(QStringLiteral("AsignaEmpresa"), args), kv::Error);
    }
    // The password check is case-sensitive; the user code is not.
    auto b = connect();
    // The code is typed in lower case, and the bridge must report the stored form "ANA". Later
    // comparisons with COD_USUA depend on that one spelling.
    EXPECT_EQ(login(*b, QStringLiteral("ana"), kPassword), 0);
    if (LocalBridge* lb = bridgeOf(*b)) {
        EXPECT_EQ(lb->user(), QStringLiteral("ANA"));
    }
}

// The table is read through the administrator's own database handle, because a client's query on
// GN_UCLAV is refused, as the test of queries through DtsPTemporal shows.
TEST_P(LocalBridgeTest, PasswordsAreStoredOnlyAsSaltedHashes) {
    kv::server::Database& db = m_admin->database();
    QSqlQuery q = db.prepare(QStringLiteral("select COD_USUA, ALG_CLAV, ITE_CLAV, SAL_CLAV, HAS_CLAV from GN_UCLAV "
                                            "where COD_USUA in ('ANA', 'BETO') order by COD_USUA"),
                             {});
    db.exec(q);
    QStringList salts, hashes;
    while (q.next()) {
        EXPECT_EQ(q.value(1).toString(), "pbkdf2-sha256");
        EXPECT_EQ(q.value(2).toInt(), 1000);
        salts << q.value(3).toString();
        hashes << q.value(4).toString();
        EXPECT_FALSE(q.value(4).toString().contains(kPassword));
    }
    // This stops the test when a row is lacking, since the next checks index both lists with 0 and
    // 1 and would read past the end.
    ASSERT_EQ(hashes.size(), 2);
    // The same password gives different salts and hashes.
    EXPECT_NE(salts[0], salts[1]);
    EXPECT_NE(hashes[0], hashes[1]);
    // A new password replaces the old one.
    m_admin->setPassword(QStringLiteral("ANA"), QStringLiteral("nueva-clave"), 1000);
    // One connection serves both attempts, so this also shows that a refused login does not stop a
    // correct one from succeeding afterwards.
    auto b = connect();
    EXPECT_EQ(login(*b, QStringLiteral("ANA"), kPassword), 1);
    EXPECT_EQ(login(*b, QStringLiteral("ANA"), QStringLiteral("nueva-clave")), 0);
}

TEST_P(LocalBridgeTest, ReplyItemsFollowTheUsersCompanies) {
    auto b = connect();
    QVariantList reply;
    QString err;
    // The last argument asks for company 2 at login. It decides the company type in the reply and
    // the company the bridge is in afterwards, both checked below.
    ASSERT_EQ(login(*b, QStringLiteral("ANA"), kPassword, &reply, &err, 2), 0) << err.toStdString();
    // The items are read by index from here on, so a reply of another length must end the test
    // first.
    ASSERT_EQ(reply.size(), 16);
    // Of the three engines the suite runs with, SQLite alone is expected to answer "SQLITE";
    // Engine::Net must answer "PG" like PostgreSQL itself.
    EXPECT_EQ(reply[LocalBridge::ItemEngine].toString(), GetParam() == Engine::SQLite ? "SQLITE" : "PG");
    EXPECT_FALSE(reply[LocalBridge::ItemDatabase].toString().isEmpty());
    EXPECT_FALSE(reply[LocalBridge::ItemBlocked].toBool());
    EXPECT_TRUE(reply[LocalBridge::ItemCompaniesAllowed].toBool());
    EXPECT_EQ(reply[LocalBridge::ItemCompanyCodes].toString(), "1,2");
    // Paired by position: the comma of "Dos, S.A." must not split it.
    EXPECT_EQ(reply[LocalBridge::ItemCompanyNames].toString().split(',').size(), 2);
    EXPECT_EQ(reply[LocalBridge::ItemCompanyType].toString(), "2D");
    EXPECT_EQ(reply[LocalBridge::ItemDateFormat].toString(), "dd/mm/yyyy");
    EXPECT_GE(reply[LocalBridge::ItemThreads].toInt(), 1);
    EXPECT_FALSE(reply[LocalBridge::ItemVersion].toString().isEmpty());
    EXPECT_GT(reply[LocalBridge::ItemSession].toInt(), 0);
    if (LocalBridge* lb = bridgeOf(*b)) {
        EXPECT_EQ(lb->company(), 2);
    }

    // A company the user may not enter falls back to the first one allowed.
    auto c = connect();
    // Company 3 is asked for and not granted to ANA. Her list is "1,2", so the login still
    // succeeds and lands in company 1, whose type text is "1CSS" where company 2 gave "2D".
    ASSERT_EQ(login(*c, QStringLiteral("ANA"), kPassword, &reply, nullptr, 3), 0);
    EXPECT_EQ(reply[LocalBridge::ItemCompanyType].toString(), "1CSS");

    // A user without companies logs in, but item 6 says so.
    auto d = connect();
    // Result 0 with no company allowed is a valid state: the caller has to look at the reply item
    // as well as at the result before it goes on.
    ASSERT_EQ(login(*d, QStringLiteral("CARLA"), kPassword, &reply), 0);
    EXPECT_FALSE(reply[LocalBridge::ItemCompaniesAllowed].toBool());
    EXPECT_EQ(reply[LocalBridge::ItemCompanyCodes].toString(), "");
}

// Covers the guard on each kind of call: methods by name, a provider, a free query, a command and
// an apply. It then checks that neither a refused login nor a new Set_Appserver gets round it.
TEST_P(LocalBridgeTest, NothingButSetAppserverAndLoginAnswersBeforeLogin) {
    auto b = connect();
    const char* methods[] = {"AsignaEmpresa", "ActualizarSalidas", "Generic", "EjecutarSQL", "BuscarFechaServidor"};
    for (const char* m : methods) {
        SCOPED_TRACE(m);
        // One argument list serves all five methods although they do not take the same arguments.
        // That works because the guard has to answer before a method looks at what it was given.
        QVariantList args{QVariantList{QStringLiteral("FechaServidor")}, QVariantList(), QString()};
        try {
            b->call(QString::fromLatin1(m), args);
            // A recorded failure is not an exception, so it does not end up in the catch below.
            // The message check there tells the guard's refusal, which names ProgramLogin, from an
            // error about the arguments.
            ADD_FAILURE() << "answered before login";
        } catch (const kv::Error& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("ProgramLogin"))) << e.what();
        }
    }
    Params p;
    p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
    EXPECT_THROW(b->open(QStringLiteral("SPrvdrGnCiapi"), {}, p), kv::Error);
    EXPECT_THROW(b->open(QStringLiteral("DtsPTemporal"), QStringLiteral("select 1"), {}), kv::Error);
    EXPECT_THROW(b->execute(QStringLiteral("DtsPTemporal"), QStringLiteral("delete from GN_DTAPI"), {}), kv::Error);
    // The delta is empty, so there is nothing to store; the call must be refused all the same,
    // before its content matters.
    EXPECT_THROW(b->applyUpdates(QStringLiteral("SPridrGnDtapi"), {}, {}, Delta(), -1), kv::Error);
    // A refused login leaves the guard in place.
    login(*b, QStringLiteral("ANA"), QStringLiteral("mala"));
    EXPECT_THROW(b->open(QStringLiteral("DtsPTemporal"), QStringLiteral("select 1"), {}), kv::Error);
    auto c = loggedIn();
    // Through the network the session survives Set_Appserver, so the query still answers and no
    // file otra.db appears. The branch returns early because the checks after it expect the
    // opposite outcome and use the bridge pointer without testing it for null.
    if (throughNetwork()) {
        // A client never chooses the network server's database: Set_Appserver changes nothing.
        QVariantList elsewhere{QStringLiteral("SQLITE"), m_dir.filePath(QStringLiteral("otra.db"))};
        c->call(QStringLiteral("Set_Appserver"), elsewhere);
        EXPECT_EQ(scalar(*c, QStringLiteral("select count(*) from GN_EMPRE")).toInt(), 2); // the two ANA may enter
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("otra.db"))));
        return;
    }
    // Pointing a logged-in bridge at a database again ends its session: the login of one
    // database never opens another.
    QVariantList again{protocol(), m_server};
    c->call(QStringLiteral("Set_Appserver"), again);
    EXPECT_FALSE(bridgeOf(*c)->isLoggedIn());
    EXPECT_THROW(c->open(QStringLiteral("DtsPTemporal"), QStringLiteral("select 1"), {}), kv::Error);
    QVariantList company{QVariantList{1}};
    EXPECT_THROW(c->call(QStringLiteral("AsignaEmpresa"), company), kv::Error);
}

TEST_P(LocalBridgeTest, CompaniesTheUserMayNotEnterAreRefused) {
    auto b = loggedIn();
    QVariantList ok{QVariantList{2}};
    EXPECT_NO_THROW(b->call(QStringLiteral("AsignaEmpresa"), ok));
    if (LocalBridge* lb = bridgeOf(*b)) {
        EXPECT_EQ(lb->company(), 2);
    }
    // A refused change of company must leave the current one as it was: the bridge stays in 2 and
    // falls neither to 3 nor to none.
    QVariantList bad{QVariantList{3}};
    EXPECT_THROW(b->call(QStringLiteral("AsignaEmpresa"), bad), kv::Error);
    if (LocalBridge* lb = bridgeOf(*b)) {
        EXPECT_EQ(lb->company(), 2);
    }

    const char* providers[] = {"SPrvdrGnGiapiInfo", "SPrvdrGnCiapi", "SPrvdrGnDeapiHeader", "SPrvdrGnDeapiElements",
                               "SPridrGnDtapi", "SPrvdrGnDrapiHeader", "SPrvdrGnDrapiElements", "SPrvdrInternalCiapi"};
    for (const char* name : providers) {
        SCOPED_TRACE(name);
        Params p;
        // The company is checked in the query's parameters, apart from the company the session is
        // in. The bridge is in company 2 here, yet 1 is accepted below because ANA may enter it,
        // while 3 is refused.
        p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 3);
        p.add(QStringLiteral("P_COD_USUA"), FieldType::String, QStringLiteral("ANA"));
        EXPECT_THROW(b->open(QString::fromLatin1(name), {}, p), kv::DatabaseError);
        // P_COD_EMPR was added first, so it is item 0. Changing that value alone and getting an
        // answer proves that the company caused the refusal. SPrvdrGnDeapiElements is given no
        // P_COD_ENDP here and must still answer.
        p[0].value = 1;
        EXPECT_NO_THROW(b->open(QString::fromLatin1(name), {}, p));
    }
    Params e;
    // This dataset calls its company parameter PSM_COD_EMPR. A check that knew the name P_COD_EMPR
    // alone would let company 3 through.
    e.add(QStringLiteral("PSM_COD_EMPR"), FieldType::SmallInt, 3);
    EXPECT_THROW(b->open(QStringLiteral("DtsGnEmpre"), {}, e), kv::DatabaseError);
    // Another user's groups are not listed.
    Params g;
    // Company 1 is allowed to ANA, so the refusal can come from nothing but the user code of
    // somebody else.
    g.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
    g.add(QStringLiteral("P_COD_USUA"), FieldType::String, QStringLiteral("BETO"));
    EXPECT_THROW(b->open(QStringLiteral("SPrvdrGnGiapiInfo"), {}, g), kv::DatabaseError);

    // An apply of a row of company 3 fails; the row of company 1 is stored.
    const DataPacket shape = b->open(QStringLiteral("SPridrGnDtapi"), {}, {});
    Delta d;
    d.fields = shape.fields;
    // Fills one insert by walking the fields and choosing each value by name. A column that is not
    // named gets a null, so the row always has as many values as there are fields.
    auto row = [&](int company, const QString& id) {
        DeltaRow r;
        r.kind = UpdateKind::Insert;
        for (const kv::FieldDef& f : d.fields) {
            const QString n = f.name;
            if (n == "ACT_USUA") r.newValues << QStringLiteral("ANA");
            else if (n == "ACT_HORA") r.newValues << QDateTime::currentDateTime();
            else if (n == "ACT_ESTA") r.newValues << QStringLiteral("A");
            else if (n == "COD_EMPR") r.newValues << company;
            else if (n == "COD_ENDP") r.newValues << 1;
            else if (n == "IDE_TRAN") r.newValues << id;
            else r.newValues << QVariant();
        }
        return r;
    };
    d.rows << row(3, QStringLiteral("T3")) << row(1, QStringLiteral("T1"));
    // The maximum of -1 means no limit, so the error in the first row does not stop the second.
    // Row 3/T3 is at index 0, which is the index reported, and the count of 1 below is row 1/T1.
    const kv::ApplyResult res = b->applyUpdates(QStringLiteral("SPridrGnDtapi"), {}, {}, d, -1);
    ASSERT_EQ(res.errors.size(), 1);
    EXPECT_EQ(res.errors[0].row, 0);
    EXPECT_EQ(scalar(*b, QStringLiteral("select count(*) from GN_DTAPI")).toInt(), 1);
}

// Two layers are tested: the check of the statement's text, through the bridge, and then the
// database's read-only mode, called directly so that the text check plays no part.
TEST_P(LocalBridgeTest, QueriesThroughTemporalCannotChangeData) {
    auto b = loggedIn();
    ASSERT_EQ(ejecutar(*b, {QStringLiteral("insert into GN_DZEL (ACT_USUA, ACT_HORA, ACT_ESTA, COD_VARI, COD_PROG) "
                                           "values ('ANA', :H, 'A', 'EML', 'http://x')"),
                            QDateTime::currentDateTime()}),
              0);
    struct Case { const char* name; const char* sql; bool pgOnly; };
    // The ways a write might hide in a query: a returning clause that gives rows, a common table
    // expression, a second statement with and without blanks or comments around the semicolon. The
    // last case is a plain read, refused because of its table.
    const Case cases[] = {
        {"delete returning", "delete from GN_DZEL returning COD_VARI", false},
        {"update returning", "update GN_DZEL set COD_PROG = 'y' returning COD_PROG", false},
        {"cte with delete", "with d as (delete from GN_DZEL returning *) select * from d", false},
        {"with clause before a delete", "with d as (select 1) delete from GN_DZEL", false},
        {"select then delete", "select 1; delete from GN_DZEL", false},
        {"select then delete, no blank", "select 1;delete from GN_DZEL;", false},
        {"comment hides nothing", "select 1 /* ; */ ; delete from GN_DZEL", false},
        {"plain delete", "delete from GN_DZEL", false},
        {"create table", "create table X_EVIL (a int)", false},
        {"login secrets", "select * from GN_UCLAV", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(b->open(QStringLiteral("DtsPTemporal"), QString::fromLatin1(c.sql), {}), kv::DatabaseError);
        // The second provider also runs the text the client sends, so each statement is tried
        // through both.
        EXPECT_THROW(b->open(QStringLiteral("DtsPGnNotas"), QString::fromLatin1(c.sql), {}), kv::DatabaseError);
        // Counting by the original COD_PROG catches both kinds of damage: a delete leaves 0 rows,
        // and an update to 'y' leaves a row that no longer matches.
        EXPECT_EQ(scalar(*b, QStringLiteral("select count(*) from GN_DZEL where COD_PROG = 'http://x'")).toInt(), 1);
    }
    // A ';' inside a literal is no statement separator, and the query is answered.
    EXPECT_EQ(scalar(*b, QStringLiteral("select COD_PROG from GN_DZEL where COD_VARI <> 'a;b'")).toString(), "http://x");
    // Executed commands are exactly one statement, and cannot grant access.
    EXPECT_THROW(b->execute(QStringLiteral("DtsPTemporal"),
                            QStringLiteral("update GN_DZEL set COD_PROG = 'z'; delete from GN_DZEL"), {}),
                 kv::DatabaseError);
    // GN_UEMPR holds the companies each user may enter. Stored, this row would let ANA into
    // company 3, so a single, well-formed insert must be refused for its table alone.
    EXPECT_THROW(b->execute(QStringLiteral("DtsPTemporal"),
                            QStringLiteral("insert into GN_UEMPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR, "
                                           "TIP_USUA) values ('ANA', '2024-01-01', 'A', 'ANA', 3, 'A')"),
                            {}),
                 kv::DatabaseError);
    QString msg;
    // The same kind of refusal through EjecutarSQL comes back as result 1 with a message, where
    // execute throws. Callers of the two have to test for failure in different ways.
    EXPECT_EQ(ejecutar(*b, {QStringLiteral("update GN_USUAR set IND_BLOQ = 'N'")}, &msg), 1);
    EXPECT_FALSE(msg.isEmpty());
    // Here 1 is the number of rows changed, not a failure code as in the check above: the table
    // holds one row and the update has no condition.
    EXPECT_EQ(b->execute(QStringLiteral("DtsPTemporal"), QStringLiteral("update GN_DZEL set COD_PROG = :P_U"),
                         [] { Params p; p.add(QStringLiteral("P_U"), FieldType::String, QStringLiteral("http://z")); return p; }()),
              1);
    EXPECT_EQ(scalar(*b, QStringLiteral("select COD_PROG from GN_DZEL")).toString(), "http://z");

    // Below the text checks, the read-only mode itself refuses a write.
    kv::server::Database& db = m_admin->database();
    // This goes straight to the database handle, past the bridge and its checks, so that the
    // refusal can come from the read-only mode alone.
    EXPECT_THROW(db.readOnly([&] { db.exec(QStringLiteral("delete from GN_DZEL")); }), kv::DatabaseError);
    EXPECT_EQ(scalar(*b, QStringLiteral("select count(*) from GN_DZEL")).toInt(), 1);
    // The mode has to end even though the function run inside it threw. If it stayed on, this
    // handle would refuse each later write.
    EXPECT_NO_THROW(db.exec(QStringLiteral("update GN_DZEL set COD_PROG = 'despues'"))); // writes work again
}

TEST_P(LocalBridgeTest, TemporalAppliesResolveAgainstTheTableOfTheirQuery) {
    auto b = loggedIn();
    ASSERT_EQ(ejecutar(*b, {QStringLiteral("insert into GN_DZEL (ACT_USUA, ACT_HORA, ACT_ESTA, COD_VARI, COD_PROG) "
                                           "values ('ANA', :H, 'A', 'EML', 'http://x')"),
                            QDateTime::currentDateTime()}),
              0);
    // The table is named in lower case to check that the apply below finds GN_DZEL whatever the
    // spelling in the query.
    const QString sql = QStringLiteral("select * from gn_dzel where COD_VARI = :P_T");
    Params p;
    p.add(QStringLiteral("P_T"), FieldType::String, QStringLiteral("EML"));
    const DataPacket d = b->open(QStringLiteral("DtsPTemporal"), sql, p);
    ASSERT_EQ(d.rows.size(), 1);
    // The apply needs a key to find the row it changes. A free query has no fixed key list, so the
    // field itself has to carry the mark.
    EXPECT_TRUE(d.fields[d.indexOf(QStringLiteral("COD_VARI"))].inKey);
    Delta delta;
    delta.fields = d.fields;
    DeltaRow m;
    m.kind = UpdateKind::Modify;
    m.oldValues = d.rows[0];
    m.newValues = d.rows[0];
    const int url = d.indexOf(QStringLiteral("COD_PROG"));
    m.newValues[url] = QStringLiteral("http://nuevo");
    // One flag for each field, in field order, true for COD_PROG alone. The two value lists are
    // otherwise equal copies of the row that was read.
    for (int i = 0; i < d.fields.size(); ++i) m.changed << (i == url);
    delta.rows << m;
    // The query and its parameters are sent again with the delta, since DtsPTemporal serves any
    // table and the text is what tells which one to change. A maximum of 0 allows no failing row.
    const kv::ApplyResult r = b->applyUpdates(QStringLiteral("DtsPTemporal"), sql, p, delta, 0);
    EXPECT_TRUE(r.committed);
    EXPECT_TRUE(r.errors.isEmpty());
    EXPECT_EQ(scalar(*b, QStringLiteral("select COD_PROG from GN_DZEL")).toString(), "http://nuevo");

    // The tables that grant access are not changed this way.
    const DataPacket grants = b->open(QStringLiteral("DtsPTemporal"), QStringLiteral("select * from GN_UEMPR"), {});
    Delta g;
    g.fields = grants.fields;
    DeltaRow add;
    add.kind = UpdateKind::Insert;
    // A copy of a real grant with another company, so the row is complete and valid in itself. Its
    // refusal cannot be put down to a lacking value.
    add.newValues = grants.rows[0];
    add.newValues[grants.indexOf(QStringLiteral("COD_EMPR"))] = 3;
    g.rows << add;
    // The whole call throws, although -1 would tolerate any number of row errors: the table is
    // refused before its rows are considered.
    EXPECT_THROW(b->applyUpdates(QStringLiteral("DtsPTemporal"), QStringLiteral("select * from GN_UEMPR"), {}, g, -1),
                 kv::DatabaseError);
    QVariantList three{QVariantList{3}};
    // Confirms from the outside that no grant was stored before the exception.
    EXPECT_THROW(b->call(QStringLiteral("AsignaEmpresa"), three), kv::Error);
}

TEST_P(LocalBridgeTest, EjecutarSqlBindsValuesInOrderOfAppearance) {
    auto b = loggedIn();
    // Whole seconds, so the value read back can be compared for equality without depending on how
    // finely each engine stores a time.
    const QDateTime when(QDate(2024, 3, 5), QTime(10, 20, 30));
    ASSERT_EQ(ejecutar(*b, {QStringLiteral("insert into GN_DTAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN) "
                                           "values (:P_U, :P_H, 'A', :P_COD_EMPR, :P_E, :P_IDE_TRAN)"),
                            QStringLiteral("ANA"), when, 1, 7, QStringLiteral("GUID-1")}),
              0);
    // The statement of the invocation: values in the order the names appear.
    const QString text(QString::fromUtf8(std::string(1200, 'x').c_str()));
    QString msg;
    // Traced through: -1 goes to COD_RETO, the long text to MEN_RETO, 1 to COD_EMPR and "GUID-1"
    // to IDE_TRAN. The blanks before the where and at the end are part of the test, as they must
    // not disturb the search for names.
    ASSERT_EQ(ejecutar(*b,
                       {QStringLiteral("Update GN_DTAPI set COD_RETO = :P_COD_RETO , MEN_RETO = :P_MEN_RETO     where "
                                       "COD_EMPR = :P_COD_EMPR and IDE_TRAN = :P_IDE_TRAN            "),
                        -1, text, 1, QStringLiteral("GUID-1")},
                       &msg),
              0)
        << msg.toStdString();
    const DataPacket d = b->open(QStringLiteral("DtsPTemporal"),
                                 QStringLiteral("select COD_RETO, MEN_RETO, ACT_HORA, COD_ENDP from GN_DTAPI"), {});
    ASSERT_EQ(d.rows.size(), 1);
    EXPECT_EQ(d.rows[0][0].toInt(), -1);
    EXPECT_EQ(d.rows[0][1].toString().size(), 1200); // kept whole
    EXPECT_EQ(d.rows[0][2].toDateTime(), when);
    EXPECT_EQ(d.rows[0][3].toInt(), 7);
    // The types come from the columns of the table, for fields 0 and 2 of the query.
    EXPECT_EQ(d.fields[0].type, FieldType::SmallInt);
    EXPECT_EQ(d.fields[2].type, FieldType::DateTime);

    // A parameter tested only for null works on both backends, null or not.
    for (const QVariant& v : {QVariant(), QVariant(QStringLiteral("GUID-1"))}) {
        Params p;
        p.add(QStringLiteral("P_I"), FieldType::String, v);
        EXPECT_EQ(scalar(*b, QStringLiteral("select count(*) from GN_DTAPI where (:P_I is null or IDE_TRAN = :P_I)"), p)
                      .toInt(),
                  1);
    }
    // :C occurs twice and one value is given: a repeated name takes a single value, counted where
    // it first appears.
    EXPECT_EQ(ejecutar(*b, {QStringLiteral("update GN_DTAPI set COD_RETO = 2 where :C IS NOT NULL and COD_EMPR = :C"), 1}), 0);
    EXPECT_EQ(scalar(*b, QStringLiteral("select COD_RETO from GN_DTAPI")).toInt(), 2);

    // A colon inside a literal is no parameter; a wrong count of values is an error.
    EXPECT_EQ(ejecutar(*b, {QStringLiteral("update GN_DTAPI set MEN_RETO = 'a:b' where IDE_TRAN = :P_I"),
                            QStringLiteral("GUID-1")}),
              0);
    EXPECT_EQ(scalar(*b, QStringLiteral("select MEN_RETO from GN_DTAPI")).toString(), "a:b");
    // Two names and one value. The mismatch is reported as result 1 with a text, the same way as
    // the unknown table in the next statement.
    EXPECT_EQ(ejecutar(*b, {QStringLiteral("update GN_DTAPI set COD_RETO = :A where IDE_TRAN = :B"), 1}, &msg), 1);
    EXPECT_FALSE(msg.isEmpty());
    EXPECT_EQ(ejecutar(*b, {QStringLiteral("update NO_TABLE set X = 1")}, &msg), 1);
    EXPECT_FALSE(msg.isEmpty());
    // Values travel as values: a quote cannot end the literal.
    ASSERT_EQ(ejecutar(*b, {QStringLiteral("update GN_DTAPI set MEN_RETO = :M"), QStringLiteral("x'); delete from GN_DTAPI; --")}),
              0);
    EXPECT_EQ(scalar(*b, QStringLiteral("select count(*) from GN_DTAPI")).toInt(), 1);
}

TEST_P(LocalBridgeTest, ApplyReportsFailingRowsAndHonoursMaxErrors) {
    auto b = loggedIn();
    Params key;
    // The key is used for each read of this test. The transaction "TX" does not exist at first, so
    // the opening read yields fields without rows.
    key.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
    key.add(QStringLiteral("P_IDE_TRAN"), FieldType::String, QStringLiteral("TX"));
    const DataPacket shape = b->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, key);
    // The provider does not hand out IDE_DRAP, a column the table does have. Its rows therefore
    // have to be found again by their other columns, which is what the modify and delete below
    // rely on.
    ASSERT_EQ(shape.indexOf(QStringLiteral("IDE_DRAP")), -1);
    EXPECT_EQ(shape.fields[shape.indexOf(QStringLiteral("COD_EMPR"))].type, FieldType::SmallInt);
    EXPECT_EQ(shape.fields[shape.indexOf(QStringLiteral("IDE_TRAN"))].size, 36);
    // An invalid value drops the item's name as well as the value. That is how the middle row
    // below is made to lack a required column while the others are complete.
    auto row = [&](int sec, QVariant itct, QVariant idx, QVariant val) {
        DeltaRow r;
        r.kind = UpdateKind::Insert;
        for (const kv::FieldDef& f : shape.fields) {
            const QString n = f.name;
            if (n == "ACT_USUA") r.newValues << QStringLiteral("ANA");
            else if (n == "ACT_HORA") r.newValues << QDateTime::currentDateTime();
            else if (n == "ACT_ESTA") r.newValues << QStringLiteral("A");
            else if (n == "COD_EMPR") r.newValues << 1;
            else if (n == "COD_ENDP") r.newValues << 5;
            else if (n == "IDE_TRAN") r.newValues << QStringLiteral("TX");
            else if (n == "SEC_ITEM") r.newValues << sec;
            else if (n == "NMB_ITEM") r.newValues << (val.isValid() ? QVariant(QStringLiteral("item%1").arg(sec)) : QVariant());
            else if (n == "TYP_ITEM") r.newValues << QStringLiteral("E");
            else if (n == "TYP_DATA") r.newValues << QStringLiteral("S");
            else if (n == "VAL_ITEM") r.newValues << val;
            else if (n == "SEC_ITCT") r.newValues << itct;
            else if (n == "IDX_EXTN") r.newValues << idx;
            else r.newValues << QVariant();
        }
        return r;
    };
    Delta d;
    d.fields = shape.fields;
    // Element 4 and the array cell numbered 4 (row count + 1) coincide on SEC_ITEM; the
    // middle row lacks a required value (its name).
    d.rows << row(4, {}, {}, QStringLiteral("a")) << row(5, {}, {}, QVariant()) << row(4, 3, 1, QStringLiteral("cell"));

    // No error allowed: nothing is stored.
    kv::ApplyResult r0 = b->applyUpdates(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}, d, 0);
    EXPECT_FALSE(r0.committed);
    ASSERT_EQ(r0.errors.size(), 1);
    EXPECT_EQ(r0.errors[0].row, 1);
    EXPECT_EQ(b->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, key).rows.size(), 0);

    // No limit: the two valid rows are stored, colliding SEC_ITEM and all.
    kv::ApplyResult r1 = b->applyUpdates(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}, d, -1);
    EXPECT_TRUE(r1.committed);
    ASSERT_EQ(r1.errors.size(), 1);
    EXPECT_EQ(r1.errors[0].row, 1);
    EXPECT_FALSE(r1.errors[0].message.isEmpty());
    const DataPacket stored = b->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, key);
    ASSERT_EQ(stored.rows.size(), 2);

    // Modify and delete resolve against the transaction columns, nulls included.
    const int val = stored.indexOf(QStringLiteral("VAL_ITEM"));
    DeltaRow mod;
    mod.kind = UpdateKind::Modify;
    // Both stored rows have SEC_ITEM 4 and differ in SEC_ITCT and IDX_EXTN, null in one and 3 and
    // 1 in the other. A comparison that never matches a null would miss one of them, whichever
    // comes second in the packet.
    mod.oldValues = stored.rows[1];
    mod.newValues = stored.rows[1];
    mod.newValues[val] = QStringLiteral("changed");
    for (int i = 0; i < stored.fields.size(); ++i) mod.changed << (i == val);
    DeltaRow del;
    del.kind = UpdateKind::Delete;
    // A delete carries the old values alone, as there is no new state to store.
    del.oldValues = stored.rows[0];
    Delta d2;
    d2.fields = stored.fields;
    d2.rows << mod << del;
    kv::ApplyResult r2 = b->applyUpdates(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}, d2, 0);
    EXPECT_TRUE(r2.committed);
    EXPECT_TRUE(r2.errors.isEmpty()) << (r2.errors.isEmpty() ? "" : r2.errors[0].message.toStdString());
    const DataPacket after = b->open(QStringLiteral("SPrvdrGnDrapiElements"), {}, key);
    ASSERT_EQ(after.rows.size(), 1);
    EXPECT_EQ(after.rows[0][val].toString(), "changed");
    // Modifying it again from the old values finds it changed... the key still matches, so
    // a row that no longer exists is the conflict.
    kv::ApplyResult r3 = b->applyUpdates(QStringLiteral("SPrvdrGnDrapiElements"), {}, {}, d2, -1);
    ASSERT_EQ(r3.errors.size(), 1);
    EXPECT_EQ(r3.errors[0].row, 1);
}

TEST_P(LocalBridgeTest, ProvidersAnswerTheirQueriesWithSchemaTypes) {
    auto b = loggedIn();
    // Of the two groups inserted below, 10 is granted and 11 is not. Both belong to company 1 and
    // have the same IND_ACTI, so the grant is what separates them.
    m_admin->grantGroup(QStringLiteral("ANA"), 1, 10);
    kv::server::Database& db = m_admin->database();
    const QDateTime now = QDateTime::currentDateTime();
    // Writes through the administrator's handle, with the values bound in the order their names
    // appear. An invalid QVariant in the list is stored as null.
    auto ins = [&](const QString& sql, const QVariantList& v) {
        QSqlQuery q = db.prepareOrdered(sql, v);
        db.exec(q);
    };
    ins(QStringLiteral("insert into GN_GIAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_GRUP, NMB_GRUP, DES_GRUP, IND_ACTI) "
                       "values ('X', :H, 'A', :E, :G, :N, 'd', :A)"),
        {now, 1, 10, QStringLiteral("Diez"), QStringLiteral("S")});
    ins(QStringLiteral("insert into GN_GIAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_GRUP, NMB_GRUP, DES_GRUP, IND_ACTI) "
                       "values ('X', :H, 'A', :E, :G, :N, 'd', :A)"),
        {now, 1, 11, QStringLiteral("Once (sin permiso)"), QStringLiteral("S")});
    // The order 2, 1, 3 makes a lacking sort visible. Item 2 is of type H, the other two of type
    // E, and item 3 is the one with a SEC_ITCT. The elements query should thus give 1 and 3, and
    // the header query one row.
    for (int sec : {2, 1, 3})
        ins(QStringLiteral("insert into GN_DEAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, SEC_ITEM, NMB_ITEM, "
                           "TYP_ITEM, TYP_DATA, VAL_ITEM, SEC_ITCT) values ('X', :H, 'A', 1, 7, :S, :N, :T, 'S', 'v', :C)"),
            {now, sec, QStringLiteral("n%1").arg(sec), sec == 2 ? QStringLiteral("H") : QStringLiteral("E"),
             sec == 3 ? QVariant(1) : QVariant()});

    Params p;
    p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
    p.add(QStringLiteral("P_COD_USUA"), FieldType::String, QStringLiteral("ana"));
    // The provider has a query of its own, so the text sent along must not be run; it would not
    // even parse. The user code is in lower case and must still match ANA.
    const DataPacket groups = b->open(QStringLiteral("SPrvdrGnGiapiInfo"), QStringLiteral("ignored text"), p);
    ASSERT_EQ(groups.rows.size(), 1);
    EXPECT_EQ(groups.rows[0][groups.indexOf(QStringLiteral("NMB_GRUP"))].toString(), "Diez");
    EXPECT_EQ(groups.fields[groups.indexOf(QStringLiteral("COD_GRUP"))].type, FieldType::Integer);
    EXPECT_EQ(groups.fields[groups.indexOf(QStringLiteral("NMB_GRUP"))].size, 100);
    EXPECT_EQ(groups.rows[0][groups.indexOf(QStringLiteral("ACT_HORA"))].metaType().id(), QMetaType::QDateTime);
    // PostgreSQL folds unquoted names to lower case. Clients look fields up by upper-case names,
    // so the names have to come out the same on each engine.
    for (const kv::FieldDef& f : groups.fields) {
        EXPECT_EQ(f.name, f.name.toUpper());
    }

    Params e;
    e.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
    e.add(QStringLiteral("P_COD_ENDP"), FieldType::SmallInt, 7);
    const DataPacket elems = b->open(QStringLiteral("SPrvdrGnDeapiElements"), {}, e);
    ASSERT_EQ(elems.rows.size(), 2);
    EXPECT_EQ(elems.rows[0][elems.indexOf(QStringLiteral("SEC_ITEM"))].toInt(), 1);
    EXPECT_FALSE(elems.rows[0][elems.indexOf(QStringLiteral("SEC_ITCT"))].isValid()); // null is invalid
    // The internal consumption's five lines give the same rows.
    const DataPacket internal = b->open(
        QStringLiteral("SPrvdrGnDeapiElements"),
        QStringLiteral("Select * from GN_DEAPI\r\n where COD_EMPR = :P_COD_EMPR\r\n   and COD_ENDP = :P_COD_ENDP\r\n"
                       "   and TYP_ITEM = 'E'\r\n order by SEC_ITEM asc"),
        e);
    // The client's text has carriage returns and line breaks in it. Comparing the complete rows
    // checks both the values and their order.
    EXPECT_EQ(internal.rows, elems.rows);
    const DataPacket headers = b->open(QStringLiteral("SPrvdrGnDeapiHeader"), {}, e);
    ASSERT_EQ(headers.rows.size(), 1);

    // The query-by-example dataset takes the client's query, read-only.
    const DataPacket empty = b->open(QStringLiteral("SPrvdrGnInfoEmpty"),
                                     QStringLiteral("Select  cod_empr, cod_empl from  bi_emple where 1 = 0 "), {});
    // The condition 1 = 0 gives no rows, so the types checked next cannot have been taken from
    // values; they have to come from the schema.
    ASSERT_EQ(empty.fields.size(), 2);
    EXPECT_EQ(empty.fields[0].name, "COD_EMPR");
    EXPECT_EQ(empty.fields[0].type, FieldType::SmallInt);
    EXPECT_EQ(empty.fields[1].type, FieldType::Float);
    EXPECT_TRUE(empty.fields[0].required);
    EXPECT_TRUE(empty.rows.isEmpty());
    // A column of a joined table keeps its type but not the other table's required rule.
    const DataPacket joined = b->open(QStringLiteral("DtsPTemporal"),
                                      QStringLiteral("select c.COD_EMPR, e.NOM_EMPR from GN_UEMPR c, GN_EMPRE e "
                                                     "where c.COD_EMPR = e.COD_EMPR"),
                                      {});
    EXPECT_EQ(joined.fields[1].type, FieldType::FixedString);
    EXPECT_EQ(joined.fields[1].size, 80);
    EXPECT_FALSE(joined.fields[1].required);

    const DataPacket users = b->open(QStringLiteral("DtsPGnUsuar"), QStringLiteral("select cod_usua,nom_usua from gn_usuar"), {});
    EXPECT_EQ(users.fields.size(), 2);
    EXPECT_EQ(users.rows.size(), 3);
    Params em;
    em.add(QStringLiteral("PSM_COD_EMPR"), FieldType::SmallInt, 2);
    const DataPacket company = b->open(QStringLiteral("DtsGnEmpre"), {}, em);
    ASSERT_EQ(company.rows.size(), 1);
    EXPECT_EQ(company.fields[company.indexOf(QStringLiteral("NOM_EMPR"))].type, FieldType::FixedString);
    // The column is a FixedString of size 80, yet the name must arrive without padding blanks.
    EXPECT_EQ(company.rows[0][company.indexOf(QStringLiteral("NOM_EMPR"))].toString(), "Dos, S.A.");

    // An expression column takes its type from its values.
    const DataPacket count = b->open(QStringLiteral("DtsPExiste"), QStringLiteral("SELECT COUNT(*) AS EXISTE FROM GN_DEAPI"), {});
    EXPECT_EQ(count.fields[0].name, "EXISTE");
    // The count takes in all three rows inserted above, the header as well as the elements.
    EXPECT_EQ(count.rows[0][0].toInt(), 3);
    EXPECT_THROW(b->open(QStringLiteral("NoSuchProvider"), {}, {}), kv::DatabaseError);
}

// A provider's query is kept prepared between calls: each call still reads the rows as they
// are then, for the parameters it gives (another endpoint, another company, none at all).
TEST_P(LocalBridgeTest, KeptProviderQueriesReadTheRowsOfEachCall) {
    auto b = loggedIn();
    kv::server::Database& db = m_admin->database();
    // The rows are written through the administrator's handle, not through the bridge, so the
    // bridge gets no sign that the data behind its prepared query has changed.
    auto add = [&](int company, int endpoint, int sec) {
        QSqlQuery q = db.prepareOrdered(
            QStringLiteral("insert into GN_DEAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, SEC_ITEM, NMB_ITEM, "
                           "TYP_ITEM, TYP_DATA, VAL_ITEM) values ('X', :H, 'A', :E, :P, :S, :N, 'E', 'S', 'v')"),
            {QDateTime::currentDateTime(), company, endpoint, sec, QStringLiteral("n%1").arg(sec)});
        db.exec(q);
    };
    // Gives the item names in the provider's order, joined by commas; no rows give an empty text.
    auto names = [&](const QVariant& company, const QVariant& endpoint) {
        Params p;
        p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, company);
        p.add(QStringLiteral("P_COD_ENDP"), FieldType::SmallInt, endpoint);
        const DataPacket d = b->open(QStringLiteral("SPrvdrGnDeapiElements"), {}, p);
        QStringList out;
        for (const QVariantList& r : d.rows) out << r[d.indexOf(QStringLiteral("NMB_ITEM"))].toString();
        return out.join(QLatin1Char(','));
    };
    add(1, 7, 1);
    add(2, 7, 5);
    add(1, 8, 9);
    // The rows of company 2 and of endpoint 8 are already there and must not show. The calls that
    // follow switch between keys, so a parameter left over from the call before would bring the
    // wrong names.
    EXPECT_EQ(names(1, 7), "n1");
    add(1, 7, 2);
    EXPECT_EQ(names(1, 7), "n1,n2");
    EXPECT_EQ(names(1, 8), "n9");
    EXPECT_EQ(names(2, 7), "n5");
    // A null endpoint equals nothing in SQL, so no row may come back, above all not those of the
    // previous call.
    EXPECT_EQ(names(1, QVariant()), "");
    db.exec(QStringLiteral("delete from GN_DEAPI where COD_EMPR = 1 and COD_ENDP = 7 and SEC_ITEM = 1"));
    EXPECT_EQ(names(1, 7), "n2");
}

// The reader remembers each column's last text and value, and each row's stored cells, from
// one read of a query to the next: a row changed in between (also to cells as long as before)
// reads as it is now, also when it comes back to what an earlier read saw.
TEST_P(LocalBridgeTest, RowsChangedBetweenTwoReadsOfTheSameQueryReadAsTheyAreNow) {
    auto b = loggedIn();
    kv::server::Database& db = m_admin->database();
    const QDateTime first(QDate(2024, 3, 1), QTime(8, 30, 0));
    // Differs from the first time in each part, from the year to the seconds, so a partly reused
    // value would show.
    const QDateTime second(QDate(2025, 11, 2), QTime(17, 5, 9));
    QSqlQuery ins = db.prepareOrdered(
        QStringLiteral("insert into GN_DEAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, SEC_ITEM, NMB_ITEM, "
                       "TYP_ITEM, TYP_DATA, VAL_ITEM) values ('X', :H, 'A', 1, 7, 1, 'uno', 'E', 'S', 'v')"),
        {first});
    db.exec(ins);
    kv::FieldDefs fields;
    // Keeps the field list for the lookup helper below and returns the single row, or an empty
    // list if there is none, so a failed read does not index past the end.
    auto read = [&] {
        Params p;
        p.add(QStringLiteral("P_COD_EMPR"), FieldType::SmallInt, 1);
        p.add(QStringLiteral("P_COD_ENDP"), FieldType::SmallInt, 7);
        const DataPacket d = b->open(QStringLiteral("SPrvdrGnDeapiElements"), {}, p);
        EXPECT_EQ(d.rows.size(), 1);
        fields = d.fields;
        return d.rows.value(0);
    };
    // The names are looked up in the fields of the latest read, so a read must come first. An
    // unknown name or an empty row yields an invalid value.
    auto at = [&](const QVariantList& row, const char* name) {
        DataPacket shape;
        shape.fields = fields;
        return row.value(shape.indexOf(QLatin1String(name)));
    };
    auto change = [&](const QDateTime& when, const QVariant& name, const QVariant& value) {
        QSqlQuery q = db.prepareOrdered(
            QStringLiteral("update GN_DEAPI set ACT_HORA = :H, NMB_ITEM = :N, VAL_ITEM = :V where COD_EMPR = 1 and "
                           "COD_ENDP = 7"),
            {when, name, value});
        db.exec(q);
    };
    QVariantList row = read();
    EXPECT_EQ(at(row, "ACT_HORA").toDateTime(), first);
    EXPECT_EQ(at(row, "NMB_ITEM").toString(), "uno");
    EXPECT_EQ(at(row, "VAL_ITEM").toString(), "v");

    change(first, QStringLiteral("tre"), QStringLiteral("v")); // the row as long as before
    EXPECT_EQ(at(read(), "NMB_ITEM").toString(), "tre");

    // All three columns change at once and one becomes null, so a text remembered for VAL_ITEM
    // must not stand in for the null.
    change(second, QStringLiteral("dos"), QVariant());
    row = read();
    EXPECT_EQ(at(row, "ACT_HORA").toDateTime(), second);
    EXPECT_EQ(at(row, "NMB_ITEM").toString(), "dos");
    EXPECT_TRUE(at(row, "VAL_ITEM").isNull());

    // The time and the name are again those of the first read, but the value is "w" where it was
    // "v". Handing back the row remembered from that read would fail on the last check.
    change(first, QStringLiteral("uno"), QStringLiteral("w"));
    row = read();
    EXPECT_EQ(at(row, "ACT_HORA").toDateTime(), first);
    EXPECT_EQ(at(row, "NMB_ITEM").toString(), "uno");
    EXPECT_EQ(at(row, "VAL_ITEM").toString(), "w");
}

// An open, answered or refused, ends with nothing left open on the connection: what the
// client writes next is stored for everyone, and the next open reads what others wrote since.
TEST_P(LocalBridgeTest, AnOpenAnsweredOrRefusedLeavesNothingOpen) {
    auto b = loggedIn();
    kv::server::Database& db = m_admin->database();
    // Counts through the administrator's handle, which sees the client's insert once it has been
    // committed. The -1 for an unreadable count can never equal the expected number.
    auto others = [&] {
        QSqlQuery q = db.prepareOrdered(QStringLiteral("select count(*) from GN_DZEL where COD_PROG = :P"),
                                        {QStringLiteral("visto")});
        db.exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    };
    const struct {
        const char* name;
        std::function<void()> open;
    } opens[] = {
        {"answered", [&] { scalar(*b, QStringLiteral("select count(*) from GN_DZEL")); }},
        {"unknown provider", [&] { EXPECT_THROW(b->open(QStringLiteral("NoSuchProvider"), {}, {}), kv::Error); }},
        {"refused query", [&] { EXPECT_THROW(scalar(*b, QStringLiteral("delete from GN_DZEL")), kv::Error); }},
        {"bad query", [&] { EXPECT_THROW(scalar(*b, QStringLiteral("select * from NO_SUCH_TABLE")), kv::Error); }},
    };
    // Numbers the rows stored so far. It makes the COD_VARI of each insert different, V1 to V4,
    // and is also the expected count after each round.
    int n = 0;
    for (const auto& o : opens) {
        SCOPED_TRACE(o.name);
        o.open();
        // If the open before it had left a transaction running, this insert would become part of
        // it and the count from the other handle would fall short.
        ASSERT_EQ(ejecutar(*b, {QStringLiteral("insert into GN_DZEL (ACT_USUA, ACT_HORA, ACT_ESTA, COD_VARI, COD_PROG) "
                                               "values ('ANA', :H, 'A', :V, 'visto')"),
                                QDateTime::currentDateTime(), QStringLiteral("V%1").arg(++n)}),
                  0);
        EXPECT_EQ(others(), n);
        // The new row was stored with 'A' and is set to 'M' from the other handle. A reader still
        // holding an older view would count n - 1: in the second round 1, not 2.
        db.exec(QStringLiteral("update GN_DZEL set ACT_ESTA = 'M'"));
        EXPECT_EQ(scalar(*b, QStringLiteral("select count(*) from GN_DZEL where ACT_ESTA = 'M'")).toInt(), n);
    }
}

TEST_P(LocalBridgeTest, GenericDispatchesToNamedFunctions) {
    auto b = loggedIn();
    // The first item names the function and carries its arguments; the second is replaced by the
    // answer, a message followed by the result.
    QVariantList args{QVariantList{QStringLiteral("FechaServidor")}, QVariantList()};
    EXPECT_EQ(b->call(QStringLiteral("Generic"), args).toInt(), 0);
    const QVariantList out = args[1].toList();
    ASSERT_EQ(out.size(), 2);
    EXPECT_TRUE(out[0].toString().isEmpty());
    // A margin of two minutes, because the time may come from the clock of a database server and
    // not from that of this process.
    EXPECT_LT(qAbs(out[1].toDateTime().secsTo(QDateTime::currentDateTime())), 120);

    QVariantList unknown{QVariantList{QStringLiteral("NoExiste"), 1}, QVariantList()};
    // An unknown function is an ordinary failure with result 1 and a message that names it. An
    // unknown method of the bridge itself throws, as the end of the test shows.
    EXPECT_EQ(b->call(QStringLiteral("Generic"), unknown).toInt(), 1);
    EXPECT_TRUE(unknown[1].toList().value(0).toString().contains(QStringLiteral("NoExiste")));

    // A consecutive number: two clients never receive the same one.
    kv::server::Database& db = m_admin->database();
    for (const QString& sql : {QStringLiteral("insert into GN_DOCUM values ('X', '2024-01-01', 'A', 1, 9, 'S', 4)"),
                               QStringLiteral("insert into GN_CONSE values ('X', '2024-01-01', 'A', 1, 4, 41, 'P')")})
        db.exec(sql);
    QVariantList c1{QVariantList{QStringLiteral("SiguienteConsecutivo"), 1, 9, QDate(2024, 5, 1)}, QVariantList()};
    EXPECT_EQ(b->call(QStringLiteral("Generic"), c1).toInt(), 0);
    EXPECT_EQ(c1[1].toList().value(1).toInt(), 41); // the number the counter showed, then advanced
    auto other = loggedIn();
    // The copy still holds the first answer, 41, in its second item, so the 42 expected below
    // proves that the answer was replaced.
    QVariantList c2 = c1;
    EXPECT_EQ(other->call(QStringLiteral("Generic"), c2).toInt(), 0);
    EXPECT_EQ(c2[1].toList().value(1).toInt(), 42);

    QVariantList none;
    EXPECT_EQ(b->call(QStringLiteral("BuscarFechaServidor"), none).metaType().id(), QMetaType::QDateTime);
    QVariantList exit{QStringLiteral("KVelorim")};
    // ANA has two sessions at this point, this one and the one that took the second number. The
    // count of 1 below means that leaving marks the caller's session and not the other.
    b->call(QStringLiteral("ActualizarSalidas"), exit);
    QSqlQuery q = db.prepareOrdered(QStringLiteral("select count(*) from GN_SESIO where FEC_SALI is not null and COD_USUA = :U"),
                                    {QStringLiteral("ANA")});
    db.exec(q);
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 1);
    QVariantList unknownMethod;
    EXPECT_THROW(b->call(QStringLiteral("NoSuchMethod"), unknownMethod), kv::Error);
}

// The session is judged again at every call: a block or a revoked company takes effect at
// the next one, on every kind of call.
TEST_P(LocalBridgeTest, BlockAndRevokedCompanyTakeEffectAtTheNextCall) {
    auto b = loggedIn();
    ASSERT_EQ(scalar(*b, QStringLiteral("select count(*) from GN_EMPRE")).toInt() > 0, true);
    kv::server::Database& db = m_admin->database();
    // The grant is removed behind the bridge's back, in the company the session is in. The bridge
    // can learn of it only by reading the grants again.
    db.exec(QStringLiteral("delete from GN_UEMPR where COD_USUA = 'ANA' and COD_EMPR = 1"));
    const QString noAccess = QStringLiteral("Usuario No tiene permiso de acceso a ésta empresa!!!");
    try {
        // The query touches no table at all, so the refusal has to come from the session and not
        // from a check of the data asked for.
        b->open(QStringLiteral("DtsPTemporal"), QStringLiteral("select 1"), {});
        ADD_FAILURE() << "a revoked company answered";
    } catch (const kv::Error& e) {
        EXPECT_EQ(e.message(), noAccess);
    }
    // The session is checked before the statement is run, so this throws; it does not return the
    // result 1 that a failing statement gives.
    EXPECT_THROW(ejecutar(*b, {QStringLiteral("delete from GN_DTAPI")}), kv::Error);
    QVariantList one{QVariantList{1}};
    EXPECT_THROW(b->call(QStringLiteral("AsignaEmpresa"), one), kv::Error);
    QVariantList two{QVariantList{2}};
    // Losing one company does not end the session: the user may still move to another and work
    // there without a new login. A block, tested next, does end it.
    b->call(QStringLiteral("AsignaEmpresa"), two); // another company still granted
    EXPECT_EQ(scalar(*b, QStringLiteral("select 7")).toInt(), 7);

    m_admin->blockUser(QStringLiteral("ANA"));
    struct Call { const char* name; std::function<void()> run; };
    const Call calls[] = {
        {"open", [&] { b->open(QStringLiteral("DtsPTemporal"), QStringLiteral("select 1"), {}); }},
        {"method", [&] {
             QVariantList none;
             b->call(QStringLiteral("BuscarFechaServidor"), none);
         }},
    };
    try {
        // Just one call is made here, since the first one after the block is the one that must
        // name it as the reason. After that the session is over, and the loop below checks merely
        // that the calls are refused.
        calls[0].run();
        ADD_FAILURE() << "a blocked user's call answered";
    } catch (const kv::Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("bloqueado"))) << e.message().toStdString();
    }
    // The session has ended: unblocking does not bring it back without a new login.
    m_admin->unblockUser(QStringLiteral("ANA"));
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.run(), kv::Error);
    }
    if (LocalBridge* lb = bridgeOf(*b)) {
        EXPECT_FALSE(lb->isLoggedIn());
    }
}

// What the user may enter follows the grants from one call to the next in both directions,
// also when they come back to what an earlier call read.
TEST_P(LocalBridgeTest, GrantsMadeAndTakenAfterTheLoginCountAtTheNextCall) {
    auto b = loggedIn();
    kv::server::Database& db = m_admin->database();
    QVariantList three{QVariantList{3}};
    EXPECT_THROW(b->call(QStringLiteral("AsignaEmpresa"), three), kv::Error);
    // Access to company 3 is granted while the session is open, and the very next call must
    // succeed without a new login.
    m_admin->grantAccess(QStringLiteral("ANA"), 3, QStringLiteral("C"), QStringLiteral("SS"));
    b->call(QStringLiteral("AsignaEmpresa"), three);
    EXPECT_EQ(scalar(*b, QStringLiteral("select 3")).toInt(), 3);
    // The second round returns to states the bridge has already read in the first, with and
    // without the grant. An answer remembered from then would be right by its content but could be
    // wrong by its time, so both directions are tried again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        db.exec(QStringLiteral("delete from GN_UEMPR where COD_USUA = 'ANA' and COD_EMPR = 3"));
        EXPECT_THROW(scalar(*b, QStringLiteral("select 3")), kv::Error);
        m_admin->grantAccess(QStringLiteral("ANA"), 3, QStringLiteral("C"), QStringLiteral("SS"));
        EXPECT_EQ(scalar(*b, QStringLiteral("select 3")).toInt(), 3);
    }
}

// Every kind of call re-reads the user: the first call after a block or a revoked company,
// whichever it is, is refused (the block test above reaches only an open first).
TEST_P(LocalBridgeTest, EveryKindOfCallIsRefusedAfterABlockOrARevokedCompany) {
    struct Call {
        const char* name;
        std::function<void(kv::AppServer&)> run;
    };
    // The condition 1 = 0 keeps the calls without effect, so each can run once before and once
    // after the change, in any order, without disturbing the other cases.
    const QString sql = QStringLiteral("select * from GN_DTAPI where 1 = 0");
    const Call calls[] = {
        {"open", [&](kv::AppServer& b) { b.open(QStringLiteral("DtsPTemporal"), sql, {}); }},
        {"execute", [&](kv::AppServer& b) { b.execute(QStringLiteral("DtsPTemporal"), QStringLiteral("delete from GN_DTAPI where 1 = 0"), {}); }},
        {"apply", [&](kv::AppServer& b) { b.applyUpdates(QStringLiteral("DtsPTemporal"), sql, {}, Delta(), -1); }},
        {"EjecutarSQL", [&](kv::AppServer& b) {
             QString msg;
             // A failure result becomes an exception here, so that the loop below has a single way
             // to recognise a refusal.
             if (ejecutar(b, {QStringLiteral("delete from GN_DTAPI where 1 = 0")}, &msg) != 0) throw kv::Error(msg);
         }},
        {"method", [&](kv::AppServer& b) {
             QVariantList none;
             b.call(QStringLiteral("BuscarFechaServidor"), none);
         }},
        // A batch checks once, before its first step, whichever kind of step comes first.
        {"batch, statement first", [&](kv::AppServer& b) {
             const QList<kv::WriteStepResult> r = b.applyBatch(
                 {kv::WriteStep::sql(QStringLiteral("delete from GN_DTAPI where 1 = 0"), {}),
                  kv::WriteStep::apply(QStringLiteral("DtsPTemporal"), sql, {}, Delta(), -1)});
             // A batch answers with a result for each step. The statement step is the one
             // inspected in both batches, at index 0 here and at index 1 in the next, and its
             // message is passed on as an exception.
             if (!r.value(0).succeeded()) throw kv::Error(r.value(0).message);
         }},
        {"batch, apply first", [&](kv::AppServer& b) {
             const QList<kv::WriteStepResult> r = b.applyBatch(
                 {kv::WriteStep::apply(QStringLiteral("DtsPTemporal"), sql, {}, Delta(), -1),
                  kv::WriteStep::sql(QStringLiteral("delete from GN_DTAPI where 1 = 0"), {})});
             if (!r.value(1).succeeded()) throw kv::Error(r.value(1).message);
         }},
    };
    kv::server::Database& db = m_admin->database();
    for (const bool block : {true, false}) {
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(c.name) + (block ? ", blocked" : ", company revoked"));
            // A login for each case, because a block ends the session for good and the case before
            // may have been one.
            auto b = loggedIn();
            // Running the call once first shows that it works with access, so the later refusal is
            // due to the change. It also gives the bridge the chance to remember something that
            // would then be out of date.
            c.run(*b); // answered before the change
            if (block) m_admin->blockUser(QStringLiteral("ANA"));
            else db.exec(QStringLiteral("delete from GN_UEMPR where COD_USUA = 'ANA' and COD_EMPR = 1"));
            try {
                c.run(*b);
                ADD_FAILURE() << "answered after the change";
            } catch (const kv::Error& e) {
                // The text tells the two reasons apart, so a call refused for some other cause
                // does not pass.
                EXPECT_TRUE(e.message().contains(block ? QStringLiteral("bloqueado") : QStringLiteral("permiso de acceso")))
                    << e.message().toStdString();
            }
            // Puts the user back as she was, or the login of the next case would be refused or
            // would land in company 2.
            if (block) m_admin->unblockUser(QStringLiteral("ANA"));
            else m_admin->grantAccess(QStringLiteral("ANA"), 1, QStringLiteral("C"), QStringLiteral("SS"));
        }
    }
}

// The session is read with the rows of an apply: a user blocked since the last call stores
// none of them, and the same rows are stored once the block is lifted and the user logs in.
TEST_P(LocalBridgeTest, ABlockedUsersApplyStoresNoRow) {
    auto b = loggedIn();
    Delta d;
    // The fields are read while the user is still allowed to; after the block this open would be
    // refused as well.
    d.fields = b->open(QStringLiteral("SPridrGnDtapi"), {}, {}).fields;
    DeltaRow r;
    r.kind = UpdateKind::Insert;
    for (const kv::FieldDef& f : d.fields) {
        const QString n = f.name;
        if (n == "ACT_USUA") r.newValues << QStringLiteral("ANA");
        else if (n == "ACT_HORA") r.newValues << QDateTime::currentDateTime();
        else if (n == "ACT_ESTA") r.newValues << QStringLiteral("A");
        else if (n == "COD_EMPR") r.newValues << 1;
        else if (n == "COD_ENDP") r.newValues << 1;
        else if (n == "IDE_TRAN") r.newValues << QStringLiteral("BLOQ");
        else r.newValues << QVariant();
    }
    d.rows << r;
    kv::server::Database& db = m_admin->database();
    // Reads through the administrator's handle, since the blocked session could not run the query
    // itself.
    const auto stored = [&] {
        QSqlQuery q = db.prepareOrdered(QStringLiteral("select count(*) from GN_DTAPI where IDE_TRAN = :T"),
                                        {QStringLiteral("BLOQ")});
        db.exec(q);
        return q.next() ? q.value(0).toInt() : -1;
    };
    m_admin->blockUser(QStringLiteral("ANA"));
    try {
        // The maximum of -1 must not soften this into a row error: a blocked user's apply throws
        // as a whole.
        b->applyUpdates(QStringLiteral("SPridrGnDtapi"), {}, {}, d, -1);
        ADD_FAILURE() << "a blocked user's apply answered";
    } catch (const kv::Error& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("bloqueado"))) << e.message().toStdString();
    }
    EXPECT_EQ(stored(), 0);
    m_admin->unblockUser(QStringLiteral("ANA"));
    auto again = loggedIn();
    // The very same delta, sent from a new session because the old one ended with the block. The
    // count of 1 afterwards shows that no row was left over from the refused attempt.
    const kv::ApplyResult res = again->applyUpdates(QStringLiteral("SPridrGnDtapi"), {}, {}, d, -1);
    EXPECT_TRUE(res.committed);
    EXPECT_TRUE(res.errors.isEmpty());
    EXPECT_EQ(stored(), 1);
}

// A change found by a key without the company: the company condition of its statement follows
// the grants from one apply to the next, also when the apply before ran the same statement.
TEST_P(LocalBridgeTest, AChangeByKeyAloneFindsNoRowOfACompanyRevokedSinceTheLastApply) {
    auto b = connect();
    // The session is in company 2 while the row below belongs to company 1. Taking company 1 away
    // therefore leaves the session valid, and the change reaches the condition in the statement
    // itself.
    ASSERT_EQ(login(*b, QStringLiteral("ANA"), kPassword, nullptr, nullptr, 2), 0);
    kv::server::Database& db = m_admin->database();
    db.exec(QStringLiteral("insert into GN_DRAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, IDE_TRAN, "
                           "SEC_ITEM, NMB_ITEM, TYP_ITEM, TYP_DATA, VAL_ITEM) values ('ANA', '2024-02-29 07:05:03', "
                           "'A', 1, 5, 'REVO', 1, 'x', 'E', 'S', 'v0')"));
    const auto read = [&] {
        QSqlQuery q = db.prepareOrdered(QStringLiteral("select IDE_DRAP, VAL_ITEM from GN_DRAPI where IDE_TRAN = :T"),
                                        {QStringLiteral("REVO")});
        db.exec(q);
        return q.next() ? QVariantList{q.value(0), q.value(1)} : QVariantList();
    };
    // Neither the query nor the delta made from it contains COD_EMPR. The values sent cannot show
    // which company the row belongs to, so the database has to be asked while changing it.
    const QString sql = QStringLiteral("select IDE_DRAP, VAL_ITEM from GN_DRAPI where 1 = 0");
    Delta d;
    d.fields = b->open(QStringLiteral("DtsPTemporal"), sql, {}).fields;
    ASSERT_EQ(d.fields.size(), 2);
    const qint64 id = read().value(0).toLongLong();
    // Sends one modify, found by IDE_DRAP, which is not marked as changed. Each call works on a
    // copy of the delta, so the shared field list stays without rows.
    const auto change = [&](const QString& from, const QString& to) {
        DeltaRow r;
        r.kind = UpdateKind::Modify;
        r.oldValues = {id, from};
        r.newValues = {id, to};
        r.changed = {false, true};
        Delta one = d;
        one.rows = {r};
        return b->applyUpdates(QStringLiteral("DtsPTemporal"), sql, {}, one, -1);
    };
    const kv::ApplyResult granted = change(QStringLiteral("v0"), QStringLiteral("v1"));
    EXPECT_TRUE(granted.errors.isEmpty());
    ASSERT_EQ(read().value(1).toString(), QStringLiteral("v1"));

    db.exec(QStringLiteral("delete from GN_UEMPR where COD_USUA = 'ANA' and COD_EMPR = 1"));
    // The statement is the same as before and only its values differ, which is where a condition
    // kept from the earlier apply would still let company 1 through. The refusal is a row error
    // with the text for a row that is gone, so the caller is not told that it exists elsewhere.
    const kv::ApplyResult revoked = change(QStringLiteral("v1"), QStringLiteral("v2"));
    ASSERT_EQ(revoked.errors.size(), 1);
    EXPECT_EQ(revoked.errors[0].message,
              QStringLiteral("El registro de GN_DRAPI ya no existe o fue cambiado por otro usuario"));
    EXPECT_EQ(read().value(1).toString(), QStringLiteral("v1"));

    m_admin->grantAccess(QStringLiteral("ANA"), 1, QStringLiteral("C"), QStringLiteral("SS"));
    // The change starts from "v1", the value left by the refused attempt, and must work again as
    // soon as the grant is back.
    EXPECT_TRUE(change(QStringLiteral("v1"), QStringLiteral("v3")).errors.isEmpty());
    EXPECT_EQ(read().value(1).toString(), QStringLiteral("v3"));
}

TEST(DatabaseFiles, NewDatabaseAndItsFoldersAreTheOwnersOnly) {
    QTemporaryDir dir;
    // With an empty mask nothing is taken from the permissions asked for, so a file or folder
    // created without explicit limits would show it. The mask belongs to the whole process, hence
    // the restore right after the database is made.
    const mode_t old = ::umask(0);
    // Neither folder exists in the new temporary directory, so both have to be created along with
    // the file.
    const QString path = dir.filePath(QStringLiteral("a/b/kvelorim.db"));
    {
        // The checks run while this object is alive: SQLite removes the -wal and -shm files when
        // the last connection closes, and they would then no longer be there to examine.
        kv::server::Admin admin(path);
        admin.addCompany(1, QStringLiteral("Uno"));
        ::umask(old);
        for (const QString& f : {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0) << f.toStdString();
            // The mask 0777 leaves out the file type bits that stat also returns. 0600 is read and
            // write for the owner and nothing for the others.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << f.toStdString();
        }
        for (const QString& d : {dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("a/b"))}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(d).constData(), &st), 0);
            // A folder needs the execute bit to be entered, hence 0700 where the files have 0600.
            EXPECT_EQ(st.st_mode & 0777, 0700u) << d.toStdString();
        }
    }
    ::umask(old);
}

// Each TEST_P above runs once for each of the three engines, under the name that engineName gives
// it. The test of the file permissions is a plain TEST and runs once.
INSTANTIATE_TEST_SUITE_P(Backends, LocalBridgeTest, ::testing::Values(Engine::SQLite, Engine::PG, Engine::Net), engineName);
