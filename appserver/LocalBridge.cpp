/*
 * Serves an application's remote calls against one database: login, session checks, client SQL,
 * provider reads and delta writes. setAppserver() must open the database and programLogin() must
 * succeed before the other calls work; from then on the user, company, session number and granted
 * companies kept in the object steer each request. requireSession() reads the user's state again,
 * so blocks and revoked grants apply to sessions already open. Named methods enter through call(),
 * while open(), execute(), applyUpdates() and applyBatch() are entered directly. Writes end in
 * applyStep(), which picks table and key and hands the delta to an ApplyRunner.
 */
#include "appserver/LocalBridge.h"

#include "appserver/ApplyRunner.h"
#include "appserver/ClientSql.h"
#include "appserver/Database.h"
#include "appserver/PacketReader.h"
#include "appserver/PasswordHash.h"
#include "appserver/ProviderRegistry.h"
#include "appserver/ServerFunctions.h"
#include "appserver/SqlText.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QFileInfo>
#include <algorithm>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSysInfo>

using namespace kv;
using namespace kv::server;

namespace {

// One text for every company refusal here, also given to ApplyRunner for rows of a company the
// user may not touch.
const QString kNoAccess = QStringLiteral("Usuario No tiene permiso de acceso a ésta empresa!!!");
const QString kBadLogin = QStringLiteral("Usuario o contraseña inválidos");

// Used by the login and by requireSession(), so a user blocked in mid-session reads the same text
// as one refused at the door.
QString blockedMessage(const QString& user) {
    return QStringLiteral("El usuario \"%1\" está bloqueado. Verifique Permisos de Usuarios y Empresas.").arg(user);
}

// __DATE__ pads a one-digit day with a second space, as in "Jan  5 2025"; simplified() removes it
// so the format matches, giving 05/01/2025. If parsing still fails, today's date is returned.
QString buildDate() {
    const QDate d = QDate::fromString(QString::fromLatin1(__DATE__).simplified(), QStringLiteral("MMM d yyyy"));
    return (d.isValid() ? d : QDate::currentDate()).toString(QStringLiteral("dd/MM/yyyy"));
}

} // namespace

LocalBridge::LocalBridge() = default;
LocalBridge::~LocalBridge() = default;

QString LocalBridge::serverVersion() { return QStringLiteral("KVelorim 0.1.0"); }

// A snapshot of the whole session state, which setSession() can put back.
LocalBridge::Session LocalBridge::session() const { return {m_loggedIn, m_user, m_company, m_session, m_companies}; }

// Changes only the members. The database's client context keeps its former values until the next
// requireSession() sets it from them.
void LocalBridge::setSession(const Session& s) {
    m_loggedIn = s.loggedIn;
    m_user = s.user;
    m_company = s.company;
    m_session = s.number;
    m_companies = s.companies;
}

bool LocalBridge::isConfigured() const { return m_db && m_db->isOpen(); }

// Throws when no open database exists, so callers can use the reference without testing it.
Database& LocalBridge::database() {
    if (!isConfigured())
        throw Error(QStringLiteral("El servidor de aplicaciones no tiene base de datos: llame antes a Set_Appserver"));
    return *m_db;
}

// Looks at the flag alone and does not touch the database; requireSession() is the check that
// does.
void LocalBridge::requireLogin(const QString& what) const {
    if (!m_loggedIn)
        throw Error(QStringLiteral("Sesión no iniciada: inicie sesión con ProgramLogin antes de usar %1").arg(what));
}

void LocalBridge::endSession() {
    // The clients' connection sees no company until the next login says which.
    if (isConfigured()) m_db->setClientContext(QString(), {}, 0);
    m_loggedIn = false;
    m_user.clear();
    m_companies.clear();
    m_company = 0;
    m_session = 0;
}

// The gate for work on behalf of a user. It reloads m_companies, so checkCompany() and the
// contexts built afterwards work with the current grants. With currentCompany, a chosen company
// that is no longer granted is refused, but the session stays open so the user can pick another;
// company 0, none chosen, passes.
void LocalBridge::requireSession(const QString& what, bool currentCompany) {
    requireLogin(what);
    // A block or a revoked grant takes effect at the next call, whatever the login found.
    const Database::UserState st = database().userState(m_user);
    if (!st.found || st.blocked) {
        // Copied because endSession() clears m_user before the message is built.
        const QString user = m_user;
        endSession();
        throw DatabaseError(st.found ? blockedMessage(user)
                                     : QStringLiteral("El usuario \"%1\" ya no existe: inicie sesión de nuevo").arg(user));
    }
    m_companies = st.companies;
    // Set before the company check, so the clients' connection already carries the fresh grants
    // even when that check throws.
    database().setClientContext(m_user, m_companies.keys(), m_session);
    if (currentCompany && m_company != 0 && !m_companies.contains(m_company)) throw DatabaseError(kNoAccess);
}

// Arguments are both input and output: results are written back into args at fixed positions, and
// the return value is the method's code or result. Names are compared without regard to case or
// surrounding spaces.
QVariant LocalBridge::call(const QString& method, QVariantList& args) {
    // Grows the list with nulls up to the position asked for, so a caller that sent one argument
    // still gets its answers in 1 and 2. Growing can move the elements, so do not keep a returned
    // reference across a call with a higher index.
    auto arg = [&](int i) -> QVariant& {
        while (args.size() <= i) args.append(QVariant());
        return args[i];
    };
    const QString m = method.trimmed();
    auto is = [&](const char* name) { return m.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };

    if (is("Set_Appserver")) {
        setAppserver(arg(0).toString(), arg(1).toString());
        return {};
    }
    if (is("ProgramLogin")) {
        QVariantList out;
        QString err;
        const int r = programLogin(arg(0).toList(), out, err);
        arg(1) = out;
        arg(2) = err;
        return r;
    }
    // An unknown name is rejected before the session check, so it costs no query. A name added
    // here also needs its branch below, because what no branch takes ends in
    // buscarFechaServidor().
    static const char* const known[] = {"AsignaEmpresa", "ActualizarSalidas", "Generic", "EjecutarSQL",
                                        "BuscarFechaServidor"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || is(k);
    if (!isKnown) throw Error(QStringLiteral("Método desconocido del servidor de aplicaciones: %1").arg(method));
    // Choosing another company and recording the exit still work for a revoked company.
    requireSession(m, !is("AsignaEmpresa") && !is("ActualizarSalidas"));

    if (is("AsignaEmpresa")) {
        asignaEmpresa(arg(0));
        return {};
    }
    if (is("ActualizarSalidas")) {
        actualizarSalidas(arg(0).toString());
        return {};
    }
    if (is("Generic")) {
        QVariantList out;
        const int r = generic(arg(0).toList(), out);
        arg(1) = out;
        return r;
    }
    if (is("EjecutarSQL")) {
        QString msg;
        const int r = ejecutarSql(arg(0).toList(), msg);
        arg(1) = QVariantList();
        arg(2) = msg;
        return r;
    }
    return buscarFechaServidor();
}

// ----- session -----

void LocalBridge::setAppserver(const QString& protocol, const QString& server) {
    // Parsed before anything is cleared: a malformed location throws with the current session and
    // database intact. After that the session is gone even if open() throws, though the old
    // database then stays in place.
    const ServerLocation spec = parseServerLocation(server, protocol);
    m_loggedIn = false;
    m_user.clear();
    m_companies.clear();
    m_company = 0;
    m_session = 0;
    auto db = std::make_unique<Database>();
    db->open(spec);
    m_applyPlans.clear(); // its kept statements belong to the connection that closes now
    m_db = std::move(db);
}

// Returns 0 on success and 1 on refusal, with the reason in err. The old login is dropped at once,
// so a failed attempt leaves nobody logged in. The input needs eight elements, of which 1 to 7 are
// read: user, password, type, company, program, address and protocol.
int LocalBridge::programLogin(const QVariantList& in, QVariantList& out, QString& err) {
    m_loggedIn = false;
    out.clear();
    // Filled to full length first, so the items can be assigned by index and a refusal still
    // returns a complete list.
    for (int i = 0; i < LoginItemCount; ++i) out.append(QVariant());
    if (!isConfigured()) {
        err = QStringLiteral("El servidor de aplicaciones no tiene base de datos: llame antes a Set_Appserver");
        return 1;
    }
    if (in.size() < 8) {
        err = QStringLiteral("Datos de inicio de sesión incompletos: se esperaban 8 elementos");
        return 1;
    }
    Database& db = *m_db;
    out[ItemEngine] = db.backend() == Backend::SQLite ? QStringLiteral("SQLITE") : QStringLiteral("PG");
    out[ItemDatabase] = db.backend() == Backend::SQLite ? QFileInfo(db.spec().path).absoluteFilePath()
                                                        : db.spec().database;
    out[ItemServer] = db.backend() == Backend::SQLite ? QSysInfo::machineHostName() : db.spec().host;
    out[ItemBlocked] = false;
    out[ItemCompaniesAllowed] = false;
    out[ItemVersion] = serverVersion();
    out[ItemVersionDate] = buildDate();
    out[ItemDateFormat] = QStringLiteral("dd/mm/yyyy");
    out[ItemThreads] = 1;
    out[ItemTrace] = false;

    const QString user = kv::trimmed(in[1].toString());
    // Taken as typed: unlike the other texts, the password is not trimmed, since spaces may belong
    // to it.
    const QString password = in[2].toString();
    const QString typeIn = kv::trimmed(in[3].toString()).toUpper();
    const int companyIn = in[4].toInt();

    try {
        // The name is matched without regard to case, and the stored spelling in code is what the
        // session uses from then on. The LEFT JOIN keeps a user without a password row: its hash
        // fields are then empty, its iterations 0, and verify() decides on them.
        QSqlQuery q = db.prepareOrdered(
            QStringLiteral("SELECT u.COD_USUA, u.NOM_USUA, u.IND_BLOQ, c.ALG_CLAV, c.ITE_CLAV, c.SAL_CLAV, c.HAS_CLAV "
                           "FROM GN_USUAR u LEFT JOIN GN_UCLAV c ON c.COD_USUA = u.COD_USUA "
                           "WHERE UPPER(u.COD_USUA) = UPPER(:U)"),
            {user});
        db.exec(q);
        PasswordHash stored;
        QString code, name;
        bool blocked = false, found = false;
        if (!user.isEmpty() && q.next()) {
            found = true;
            code = q.value(0).toString();
            name = q.value(1).toString();
            blocked = q.value(2).toString().trimmed().toUpper() == QLatin1String("S");
            stored.algorithm = q.value(3).toString();
            stored.iterations = q.value(4).toInt();
            stored.salt = QByteArray::fromBase64(q.value(5).toString().toLatin1());
            stored.hash = QByteArray::fromBase64(q.value(6).toString().toLatin1());
        }
        // Releases the read before the transaction that writes the session row.
        q.finish();
        if (!found) {
            // Spend the same time as a real check, so the answer does not tell which users exist.
            PasswordHash::create(password, PasswordHash::defaultIterations());
            err = kBadLogin;
            out[ItemMessage] = err;
            return 1;
        }
        // The password is checked before the block, so only someone who knows it learns the
        // account is blocked. A wrong password and an unknown user get the same message.
        if (!stored.verify(password)) {
            err = kBadLogin;
            out[ItemMessage] = err;
            return 1;
        }
        out[ItemUserName] = name;
        if (blocked) {
            err = blockedMessage(code);
            out[ItemMessage] = err;
            out[ItemBlocked] = true;
            return 1;
        }

        // Companies the user may enter, with their names.
        QSqlQuery c = db.prepareOrdered(
            QStringLiteral("SELECT p.COD_EMPR, p.TIP_USUA, p.PER_USUA, e.NOM_EMPR FROM GN_UEMPR p "
                           "LEFT JOIN GN_EMPRE e ON e.COD_EMPR = p.COD_EMPR WHERE p.COD_USUA = :U ORDER BY p.COD_EMPR"),
            {code});
        db.exec(c);
        QStringList codes, names;
        QHash<int, QString> companies;
        // QHash has no order, so this list remembers the rows as sorted by COD_EMPR; its first
        // entry is the default company.
        QList<int> order;
        while (c.next()) {
            const int n = c.value(0).toInt();
            // Type in upper case followed by the permission: "a" and "3" give "A3".
            // ItemCompanyType later puts the company in front, so company 5 becomes "5A3".
            QString type = kv::trimmed(c.value(1).toString()).toUpper() + kv::trimmed(c.value(2).toString());
            companies.insert(n, type);
            order << n;
            codes << QString::number(n);
            QString nm = kv::trimmed(c.value(3).toString());
            if (nm.isEmpty()) nm = QStringLiteral("Empresa %1").arg(n);
            // The two lists are paired by position: a comma inside a name would shift them.
            names << nm.replace(QLatin1Char(','), QLatin1Char(' '));
        }
        c.finish();
        // The requested company if it is granted, else the first granted one: asking for 7 with
        // grants 2 and 5 gives 2. With no grants the 7 is kept for the answer and the session row,
        // but m_company becomes 0 below.
        const int company = companies.contains(companyIn) ? companyIn : (order.isEmpty() ? companyIn : order.first());
        out[ItemCompaniesAllowed] = !order.isEmpty();
        out[ItemCompanyCodes] = codes.join(QLatin1Char(','));
        out[ItemCompanyNames] = names.join(QLatin1Char(','));
        // Without a grant, only the first letter of the type sent by the client follows the
        // number: "admin" and company 7 give "7A".
        out[ItemCompanyType] = QString::number(company) +
                               (companies.contains(company) ? companies.value(company) : typeIn.left(1));
        out[ItemMessage] = QString();

        qint64 session = 0;
        const QDateTime now = QDateTime::currentDateTime();
        db.writeTransaction([&] {
            // Values go by position, in the order of the placeholders. ACT_ESTA is the literal 'A'
            // and takes none, so eight values fill nine columns. The texts are cut to 40, 64 and
            // 20 characters.
            QSqlQuery s = db.prepareOrdered(
                QStringLiteral("INSERT INTO GN_SESIO (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, NOM_PROG, COD_EMPR, DIR_IPAD, "
                               "PRO_TOCO, FEC_ENTR) VALUES (:A, :H, 'A', :U, :P, :E, :I, :R, :F) RETURNING NUM_SESI"),
                {code, now, code, kv::trimmed(in[5].toString()).left(40), company,
                 kv::trimmed(in[6].toString()).left(64), kv::trimmed(in[7].toString()).left(20), now});
            db.exec(s);
            // Assigned anew on each run, so a transaction that is repeated leaves the number of
            // the row that was kept.
            session = s.next() ? s.value(0).toLongLong() : 0;
        });
        out[ItemSession] = int(session);

        // The members change only after the session row is written, and m_loggedIn comes last: an
        // error before that point leaves the object logged out.
        m_user = code;
        m_companies = companies;
        db.setClientContext(code, companies.keys(), session);
        m_company = companies.contains(company) ? company : 0;
        m_session = session;
        m_loggedIn = true;
        err.clear();
        return 0;
    } catch (const Error& e) {
        err = QStringLiteral("Error al validar el usuario: %1").arg(e.message());
        out[ItemMessage] = err;
        return 1;
    }
}

// Tests against the grants requireSession() loaded. A value that does not convert to an integer is
// refused like a foreign company.
void LocalBridge::checkCompany(const QVariant& company) const {
    bool ok = false;
    const int n = company.toInt(&ok);
    if (!ok || !m_companies.contains(n)) throw DatabaseError(kNoAccess);
}

// Accepts the number itself or a list whose first element is the number. An empty list does not
// convert and is refused; on refusal the current company stays as it was.
void LocalBridge::asignaEmpresa(const QVariant& arg) {
    const QVariant v = arg.metaType().id() == QMetaType::QVariantList && !arg.toList().isEmpty() ? arg.toList().first()
                                                                                                 : arg;
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!ok || !m_companies.contains(n)) throw Error(kNoAccess);
    m_company = n;
}

// Marks the session's row with the exit time and state 'M'. The login itself stays valid, so
// further calls still work, and a second exit overwrites the first.
void LocalBridge::actualizarSalidas(const QString& program) {
    Database& db = database();
    db.writeTransaction([&] {
        QSqlQuery q = db.prepareOrdered(
            QStringLiteral("UPDATE GN_SESIO SET FEC_SALI = :F, NOM_PROG = :P, ACT_HORA = :H, ACT_ESTA = 'M' "
                           "WHERE NUM_SESI = :S"),
            {QDateTime::currentDateTime(), kv::trimmed(program).left(40), QDateTime::currentDateTime(), m_session});
        db.exec(q);
    });
}

// The first element names the function and the rest are its arguments. A missing name is reported
// through out with code 1, not by an exception.
int LocalBridge::generic(const QVariantList& in, QVariantList& out) {
    if (in.isEmpty()) {
        out = {QStringLiteral("Generic: falta el nombre de la función")};
        return 1;
    }
    FunctionContext ctx{database(), m_user, m_company, m_companies.keys()};
    return ServerFunctions::instance().call(kv::trimmed(in[0].toString()), ctx, in.mid(1), out);
}

// Turns an Error that runStatement() lets through into a message and code 1, since a single
// statement has no batch that could run again.
int LocalBridge::ejecutarSql(const QVariantList& in, QString& msg) {
    try {
        return runStatement(in, msg);
    } catch (const Error& e) {
        msg = e.message();
        return 1;
    }
}

// Returns 0 or 1, not a row count. The values after the SQL text are matched to its parameters by
// position, unlike execute(), which matches them by name.
int LocalBridge::runStatement(const QVariantList& in, QString& msg) {
    if (in.isEmpty()) {
        msg = QStringLiteral("EjecutarSQL: falta la sentencia");
        return 1;
    }
    try {
        Database& db = database();
        const ParsedSql p = parseSqlKept(in[0].toString());
        db.clientCommand(p, db.orderedValues(p, in.mid(1)));
        msg.clear();
        return 0;
    } catch (const BusyError&) {
        throw;
    } catch (const Error& e) {
        msg = e.message();
        return 1;
    }
}

QDateTime LocalBridge::buscarFechaServidor() {
    QVariantList out;
    FunctionContext ctx{database(), m_user, m_company, m_companies.keys()};
    ServerFunctions::instance().call(QStringLiteral("FechaServidor"), ctx, {}, out);
    // value() gives a null variant when the list is short, so a failed call yields an invalid date
    // and not an index error.
    return out.value(1).toDateTime();
}

// ----- providers -----

void LocalBridge::checkParams(const ProviderDef& def, const Params& params) const {
    if (!def.companyParam.isEmpty())
        if (const Param* p = params.find(def.companyParam); p && !p->isNull()) checkCompany(p->value);
    if (!def.userParam.isEmpty())
        if (const Param* p = params.find(def.userParam); p && !p->isNull())
            if (kv::trimmed(p->value.toString()).compare(m_user, Qt::CaseInsensitive) != 0)
                throw DatabaseError(QStringLiteral("El usuario \"%1\" solo puede consultar sus propios datos").arg(m_user));
}

DataPacket LocalBridge::runQuery(const QString& sql, const Params& params, const QString& mainTable,
                                 const QStringList& keyFields, bool readOnly, bool clientSql) {
    Database& db = database();
    PacketReader reader(db, mainTable, keyFields);
    reader.setClientQuery(clientSql);
    DataPacket packet;
    // Client queries are not switched to read-only here: on PostgreSQL they run read-only on the
    // clients' own connection; on SQLite the engine judges each one as it is prepared and
    // refuses one that would write (switching the connection would also expire every statement
    // kept prepared on it).
    if (readOnly && !clientSql)
        db.readOnly([&] { packet = reader.read(sql, params); });
    else packet = reader.read(sql, params);
    return packet;
}

DataPacket LocalBridge::open(const QString& provider, const QString& commandText, const Params& params) {
    // The session check and the read under one read lock, on one snapshot.
    DataPacket packet;
    // The packet is assigned whole inside the lambda. With no database there is no transaction to
    // open, and openChecked() throws by itself, first for a missing login.
    if (isConfigured()) database().readTransaction([&] { packet = openChecked(provider, commandText, params); });
    else packet = openChecked(provider, commandText, params);
    return packet;
}

DataPacket LocalBridge::openChecked(const QString& provider, const QString& commandText, const Params& params) {
    requireSession(provider);
    const ProviderDef* def = ProviderRegistry::instance().find(provider);
    if (!def) throw DatabaseError(QStringLiteral("Proveedor desconocido: %1").arg(provider));
    checkParams(*def, params);
    // A fixed provider runs its own SQL and ignores the client's commandText; the others run that
    // text as a client query.
    if (def->kind == ProviderKind::Fixed)
        return runQuery(def->sql, params, def->mainTable.isEmpty() ? mainTableOf(def->sql) : def->mainTable,
                        def->keyFields, false, false);
    const QString table = def->mainTable.isEmpty() ? mainTableOf(commandText) : def->mainTable;
    QStringList key = def->keyFields;
    // Without key fields in the provider, the key comes from the schema's primary key for the
    // table. A table the schema does not know leaves the key empty.
    if (key.isEmpty())
        if (const TableDef* t = Schema::instance().table(table)) key = t->primaryKey;
    return runQuery(commandText, params, table, key, true, true);
}

// Only a Temporal provider may run commands. Returns what clientCommand() reports.
int LocalBridge::execute(const QString& provider, const QString& commandText, const Params& params) {
    requireSession(provider);
    const ProviderDef* def = ProviderRegistry::instance().find(provider);
    if (!def) throw DatabaseError(QStringLiteral("Proveedor desconocido: %1").arg(provider));
    if (def->kind != ProviderKind::Temporal)
        throw DatabaseError(QStringLiteral("El proveedor %1 no ejecuta comandos").arg(def->name));
    Database& db = database();
    const ParsedSql p = parseSqlKept(commandText);
    return db.clientCommand(p, db.namedValues(p, params));
}

ApplyResult LocalBridge::applyUpdates(const QString& provider, const QString& commandText, const Params& params,
                                      const Delta& delta, int maxErrors) {
    // Asked before database(), so a caller who is not logged in hears about the login first.
    requireLogin(provider);
    Database& db = database();
    // PostgreSQL, or a transaction already open, takes the direct path: the session is checked and
    // then the step runs, with no further transaction started here.
    if (db.backend() != Backend::SQLite || db.inTransaction()) {
        requireSession(provider);
        return applyStep(provider, commandText, params, delta, maxErrors, true);
    }
    // On SQLite the session is read inside the apply's write transaction: the file is opened
    // for reading once, not once for the check and again for the rows.
    ApplyResult result;
    db.writeTransaction([&] {
        requireSession(provider);
        result = applyStep(provider, commandText, params, delta, maxErrors, true);
    });
    return result;
}

// Names not found are remembered too, as null pointers, so callers must test the result. Names
// come from clients, so the cache stops at 64 entries; later names are looked up each time.
const ProviderDef* LocalBridge::writingProvider(const QString& name) {
    // The registry and the schema never change while the process runs: what a name found once
    // it finds again.
    if (const auto it = m_writingProviders.constFind(name); it != m_writingProviders.cend()) return *it;
    const ProviderDef* def = ProviderRegistry::instance().find(name);
    if (m_writingProviders.size() < 64) m_writingProviders.insert(name, def);
    return def;
}

// The same bounded cache for tables, with null for a table the schema does not know.
const TableDef* LocalBridge::writtenTable(const QString& name) {
    if (const auto it = m_writtenTables.constFind(name); it != m_writtenTables.cend()) return *it;
    const TableDef* t = Schema::instance().table(name);
    if (m_writtenTables.size() < 64) m_writtenTables.insert(name, t);
    return t;
}

// Expects the session to be checked already. Table and key come from the provider; gaps are filled
// from the client's text for the table and from the schema for the key. commitHook is false inside
// a batch, which has a hook of its own.
ApplyResult LocalBridge::applyStep(const QString& provider, const QString& commandText, const Params& params,
                                   const Delta& delta, int maxErrors, bool commitHook) {
    const ProviderDef* def = writingProvider(provider);
    if (!def) throw DatabaseError(QStringLiteral("Proveedor desconocido: %1").arg(provider));
    checkParams(*def, params);
    QString table = def->mainTable;
    QStringList key = def->keyFields;
    QStringList nullable = def->nullableKey;
    if (table.isEmpty() && def->kind == ProviderKind::Temporal) {
        // The statements of the apply are the server's own; the client's text only names
        // the table they write.
        table = mainTableOf(commandText);
        checkWritableTable(table);
    }
    const TableDef* t = writtenTable(table);
    if (!t) throw DatabaseError(QStringLiteral("El proveedor %1 no admite cambios").arg(def->name));
    if (key.isEmpty()) key = t->primaryKey;
    // A request-item table read through the scratch provider has no surrogate column: it
    // resolves against the transaction columns as the request-item providers do.
    if (delta.fields.size() && std::any_of(key.begin(), key.end(), [&](const QString& k) {
            return std::none_of(delta.fields.begin(), delta.fields.end(),
                                [&](const FieldDef& f) { return f.name.compare(k, Qt::CaseInsensitive) == 0; });
        })) {
        if (const ProviderDef* alt = writingProvider(QStringLiteral("SPrvdrGnDrapiElements"));
            alt && alt->mainTable.compare(table, Qt::CaseInsensitive) == 0) {
            // Both lists are replaced together, because the nullable columns belong to the key
            // they were defined with. If the other provider writes another table, the first key
            // stays.
            key = alt->keyFields;
            nullable = alt->nullableKey;
        }
    }
    ApplyRunner runner(database(), *t, key, nullable);
    runner.setPlanCache(&m_applyPlans);
    // Hands over the grants so that rows can be held to the user's companies, with the same
    // refusal text as everywhere else.
    runner.setCompanies(m_companies.keys(), kNoAccess);
    if (commitHook && m_applyCommitHook) runner.setBeforeCommit(m_applyCommitHook);
    return runner.run(delta, maxErrors);
}

// Runs one step and records its failure in the result instead of throwing, so the following steps
// still run unless they ask for success. Only a busy condition, or an exception that is no Error,
// leaves this function.
WriteStepResult LocalBridge::runStep(const WriteStep& step, bool allSucceeded) {
    WriteStepResult r;
    if (step.onlyAfterSuccess && !allSucceeded) {
        r.skipped = true;
        return r;
    }
    if (step.kind == WriteStep::Kind::Statement) {
        r.code = runStatement(step.statement, r.message);
        return r;
    }
    try {
        r.apply = applyStep(step.provider, step.commandText, step.params, step.delta, step.maxErrors, false);
    } catch (const BusyError&) {
        throw; // the whole batch runs again
    } catch (const DatabaseError& e) {
        r.error = e.message();
        r.databaseError = true;
    } catch (const Error& e) {
        r.error = e.message();
    }
    return r;
}

// Runs the steps in order and returns one result for each, in the same order. A failed step does
// not stop the batch, but a failed session check throws out of it.
QList<WriteStepResult> LocalBridge::applyBatch(const QList<WriteStep>& steps) {
    if (steps.isEmpty()) return {};
    Database& db = database();
    // On PostgreSQL a client statement cannot join the server's transaction.
    const bool apart = db.backend() == Backend::PostgreSQL;
    // The session is checked once per batch, before its first step: inside the batch's first
    // write transaction, its read of the user is no transaction of its own.
    bool sessionChecked = false;
    auto checkSession = [&] {
        if (sessionChecked) return;
        requireSession(steps.first().kind == WriteStep::Kind::Apply ? steps.first().provider
                                                                    : QStringLiteral("EjecutarSQL"));
        sessionChecked = true;
    };
    QList<WriteStepResult> out;
    out.reserve(steps.size());
    // True for an empty list, so a first step marked onlyAfterSuccess does run.
    auto succeededSoFar = [&] {
        return std::all_of(out.begin(), out.end(), [](const WriteStepResult& r) { return r.succeeded(); });
    };
    bool hookRan = false;
    // On PostgreSQL, the steps Apply, Apply, Statement, Apply make one transaction for 0 and 1,
    // the statement alone, and another transaction for 3. On SQLite all four share one.
    for (qsizetype i = 0; i < steps.size();) {
        if (apart && steps[i].kind == WriteStep::Kind::Statement) {
            checkSession();
            out.append(runStep(steps[i], succeededSoFar()));
            ++i;
            continue;
        }
        // Finds the end of the run of steps that can share a transaction: the next statement on
        // PostgreSQL, the end of the list otherwise. It is past i at least by one, so the loop
        // advances.
        qsizetype end = i;
        while (end < steps.size() && !(apart && steps[end].kind == WriteStep::Kind::Statement)) ++end;
        const bool last = end == steps.size();
        db.writeTransaction([&] {
            if (i == 0) sessionChecked = false; // a busy file runs the check again with the steps
            checkSession();
            out.resize(i); // a busy file runs these steps again
            for (qsizetype k = i; k < end; ++k) out.append(runStep(steps[k], succeededSoFar()));
            // Called inside the last transaction, so what the hook writes is committed together
            // with those steps. It sees the results of the whole batch.
            if (last && m_batchCommitHook) m_batchCommitHook(out);
        });
        hookRan = last;
        i = end;
    }
    // A batch that ends in a PostgreSQL statement has no last transaction to carry the hook, so it
    // gets one of its own here.
    if (!hookRan && m_batchCommitHook) db.writeTransaction([&] { m_batchCommitHook(out); });
    return out;
}
