/*
 * Creates and changes the rows for companies, users, passwords, mailboxes, company access and
 * groups, all through the one database object m_db. The methods that write these rows check what
 * they can from their arguments first, then open a write transaction in which the existence checks
 * and the writes run together. Whatever is refused is thrown as an Error with a message for the
 * operator. Access and groups need a user and a company that already exist, so those are added
 * first. Rows written here are stamped in the ACT_ columns with kAdminUser, the time and a state
 * letter.
 */
#include "appserver/Admin.h"

#include "appserver/PasswordHash.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QDateTime>
#include <QSqlQuery>

namespace kv::server {

// The text is parsed before the delegated constructor runs, so a location that cannot be parsed
// throws before anything is opened.
Admin::Admin(const QString& serverText) : Admin(parseServerLocation(serverText)) {}

// Opens the database at once, since the other methods, apart from initDatabase, use m_db without
// checking that it is open.
Admin::Admin(const ServerLocation& spec) { m_db.open(spec); }

void Admin::initDatabase() {
    // A closed database is reopened at the location m_db remembers; an open one is left as it is.
    if (!m_db.isOpen()) m_db.open(m_db.spec());
    // The clients' role and its privileges, again: a role named by a new setting gets them.
    if (m_db.backend() == Backend::PostgreSQL) m_db.writeTransaction([&] { m_db.grantClientRole(); });
}

int Admin::schemaVersion() { return m_db.schemaVersion(); }

// A guard for use inside a caller's transaction: it returns nothing and throws when the company
// has no row.
void Admin::requireCompany(int code) {
    // Values are passed as a list without names, so they must stand in the order in which the
    // placeholders appear in the SQL text.
    QSqlQuery q = m_db.prepareOrdered(QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE WHERE COD_EMPR = :E"), {code});
    m_db.exec(q);
    if (!q.next()) throw Error(QStringLiteral("La empresa %1 no existe").arg(code));
}

// Finds the user whatever the case typed and returns the code as stored: for "ana" with a stored
// "ANA" it returns "ANA". Callers must use that result, because their own statements compare
// COD_USUA exactly.
QString Admin::existingUser(const QString& codeIn) {
    const QString code = kv::trimmed(codeIn);
    QSqlQuery q = m_db.prepareOrdered(QStringLiteral("SELECT COD_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(:U)"), {code});
    m_db.exec(q);
    if (!q.next()) throw Error(QStringLiteral("El usuario \"%1\" no existe").arg(code));
    return q.value(0).toString();
}

void Admin::addCompany(int code, const QString& nameIn) {
    const QString name = kv::trimmed(nameIn);
    // 32767 is the largest signed 16-bit integer.
    if (code <= 0 || code > 32767) throw Error(QStringLiteral("Código de empresa inválido: %1 (1 a 32767)").arg(code));
    if (name.isEmpty()) throw Error(QStringLiteral("Falta el nombre de la empresa"));
    if (name.size() > 80) throw Error(QStringLiteral("El nombre de la empresa tiene más de 80 caracteres"));
    m_db.writeTransaction([&] {
        // Looked up inside the transaction that inserts, so a repeated code gets a clear message
        // instead of a database error.
        QSqlQuery q = m_db.prepareOrdered(QStringLiteral("SELECT COD_EMPR FROM GN_EMPRE WHERE COD_EMPR = :E"), {code});
        m_db.exec(q);
        if (q.next()) throw Error(QStringLiteral("La empresa %1 ya existe").arg(code));
        // INI_EMPR takes the first ten characters of the name, so "Comercial Andina" is stored
        // there as "Comercial " with its final space. NIT_EMPR and PAI_EMPR get the fixed values 0
        // and 1.
        QSqlQuery i = m_db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_EMPRE (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, INI_EMPR, NOM_EMPR, NIT_EMPR, "
                           "PAI_EMPR) VALUES (:A, :H, 'A', :E, :I, :N, 0, 1)"),
            {QString::fromLatin1(kAdminUser), QDateTime::currentDateTime(), code, name.left(10), name});
        m_db.exec(i);
    });
}

// Writes two rows in one transaction, the user in GN_USUAR and the password hash in GN_UCLAV. It
// gives no access to a company; grantAccess does that. An iterations value of zero or less selects
// the default count.
void Admin::addUser(const QString& codeIn, const QString& nameIn, const QString& password, int iterations) {
    const QString code = kv::trimmed(codeIn);
    const QString name = kv::trimmed(nameIn);
    if (code.isEmpty() || code.size() > 8 || code.contains(QLatin1Char(' ')))
        throw Error(QStringLiteral("Código de usuario inválido: \"%1\" (1 a 8 caracteres, sin espacios)").arg(code));
    if (name.isEmpty()) throw Error(QStringLiteral("Falta el nombre del usuario"));
    if (name.size() > 40) throw Error(QStringLiteral("El nombre del usuario tiene más de 40 caracteres"));
    if (password.isEmpty()) throw Error(QStringLiteral("La contraseña no puede estar vacía"));
    // Hashed before the transaction opens, so the repeated rounds do not prolong it.
    const PasswordHash h = PasswordHash::create(password, iterations > 0 ? iterations : PasswordHash::defaultIterations());
    m_db.writeTransaction([&] {
        // Codes that differ only in case count as the same user: "Ana" is refused when "ANA"
        // exists. existingUser relies on this to find a single row.
        QSqlQuery q = m_db.prepareOrdered(QStringLiteral("SELECT COD_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(:U)"), {code});
        m_db.exec(q);
        if (q.next()) throw Error(QStringLiteral("El usuario \"%1\" ya existe").arg(code));
        const QDateTime now = QDateTime::currentDateTime();
        QSqlQuery u = m_db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_USUAR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, NOM_USUA, COD_LANG, IND_BLOQ) "
                           "VALUES (:A, :H, 'A', :U, :N, 0, 'N')"),
            {QString::fromLatin1(kAdminUser), now, code, name});
        m_db.exec(u);
        // Algorithm and iteration count are stored beside the salt and hash, so each row tells how
        // it was made even if the default count changes later. Salt and hash are bytes and are
        // kept as Base64 text.
        QSqlQuery c = m_db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_UCLAV (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, ALG_CLAV, ITE_CLAV, SAL_CLAV, "
                           "HAS_CLAV) VALUES (:A, :H, 'A', :U, :G, :I, :S, :K)"),
            {QString::fromLatin1(kAdminUser), now, code, h.algorithm, h.iterations, QString::fromLatin1(h.salt.toBase64()),
             QString::fromLatin1(h.hash.toBase64())});
        m_db.exec(c);
    });
}

// Replaces the hash row instead of updating it, which also works for a user who has none yet.
void Admin::setPassword(const QString& codeIn, const QString& password, int iterations) {
    if (password.isEmpty()) throw Error(QStringLiteral("La contraseña no puede estar vacía"));
    const PasswordHash h = PasswordHash::create(password, iterations > 0 ? iterations : PasswordHash::defaultIterations());
    m_db.writeTransaction([&] {
        // Resolved before the delete, so an unknown user throws with nothing removed.
        const QString code = existingUser(codeIn);
        const QDateTime now = QDateTime::currentDateTime();
        QSqlQuery d = m_db.prepareOrdered(QStringLiteral("DELETE FROM GN_UCLAV WHERE COD_USUA = :U"), {code});
        m_db.exec(d);
        // The row is new but carries state 'M', not the 'A' of addUser, because for the user this
        // is a change.
        QSqlQuery c = m_db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_UCLAV (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, ALG_CLAV, ITE_CLAV, SAL_CLAV, "
                           "HAS_CLAV) VALUES (:A, :H, 'M', :U, :G, :I, :S, :K)"),
            {QString::fromLatin1(kAdminUser), now, code, h.algorithm, h.iterations, QString::fromLatin1(h.salt.toBase64()),
             QString::fromLatin1(h.hash.toBase64())});
        m_db.exec(c);
    });
}

// Shared by blockUser and unblockUser. Setting the state a user already has is no error; it only
// renews the stamp.
void Admin::setBlocked(const QString& codeIn, bool blocked) {
    m_db.writeTransaction([&] {
        const QString code = existingUser(codeIn);
        QSqlQuery q = m_db.prepareOrdered(
            QStringLiteral("UPDATE GN_USUAR SET IND_BLOQ = :B, ACT_USUA = :A, ACT_HORA = :H, ACT_ESTA = 'M' WHERE COD_USUA = :U"),
            {blocked ? QStringLiteral("S") : QStringLiteral("N"), QString::fromLatin1(kAdminUser),
             QDateTime::currentDateTime(), code});
        m_db.exec(q);
    });
}

// An empty address is allowed and clears the mailbox. The address is trimmed but the password is
// stored exactly as given, since spaces may belong to it.
void Admin::setMailbox(const QString& codeIn, const QString& address, const QString& password) {
    const QString mailbox = kv::trimmed(address);
    if (mailbox.size() > 100 || password.size() > 100)
        throw Error(QStringLiteral("El buzón y su contraseña tienen a lo sumo 100 caracteres"));
    // Refuses control characters, spaces, commas and angle brackets, so neither a list of
    // addresses nor a display name with the address in brackets gets through.
    for (QChar c : mailbox)
        if (c.unicode() <= 32 || c == QLatin1Char(',') || c == QLatin1Char('<') || c == QLatin1Char('>'))
            throw Error(QStringLiteral("Dirección de buzón no válida: \"%1\"").arg(address));
    if (!mailbox.isEmpty() && !mailbox.contains(QLatin1Char('@')))
        throw Error(QStringLiteral("Dirección de buzón no válida: \"%1\"").arg(address));
    m_db.writeTransaction([&] {
        const QString code = existingUser(codeIn);
        QSqlQuery q = m_db.prepareOrdered(
            QStringLiteral("UPDATE GN_USUAR SET USU_MBOX = :M, PAS_MBOX = :P, ACT_USUA = :A, ACT_HORA = :H, ACT_ESTA = 'M' "
                           "WHERE COD_USUA = :U"),
            {mailbox, password, QString::fromLatin1(kAdminUser), QDateTime::currentDateTime(), code});
        m_db.exec(q);
    });
}

void Admin::blockUser(const QString& code) { setBlocked(code, true); }
void Admin::unblockUser(const QString& code) { setBlocked(code, false); }

// Sets a user's type and permissions in one company, replacing what was there. Type and letters
// are trimmed and upper-cased first, so "c" with "sn" is stored as "C" and "SN".
void Admin::grantAccess(const QString& userIn, int company, const QString& typeIn, const QString& permsIn) {
    const QString type = kv::trimmed(typeIn).toUpper();
    const QString perms = kv::trimmed(permsIn).toUpper();
    if (type != QLatin1String("C") && type != QLatin1String("D") && type != QLatin1String("A"))
        throw Error(QStringLiteral("Tipo de Usuario Inválido: \"%1\" (C, D o A)").arg(typeIn));
    // Up to five permission letters follow the type letter, each "S" or "N": 1 with 2 enables the
    // accept and selection buttons, 2 lets a user of type C run the process, 3 to 5 belong to other
    // windows of the suite. Without the second one a user of type C never gets in.
    const QString meaning = QStringLiteral(
        "LETRAS son hasta cinco permisos, cada uno S o N: 1.º con el 2.º habilita Aceptar y Selección; 2.º S "
        "ejecuta el proceso y N solo consulta (obligatorio con el tipo C: sin él el usuario no puede entrar al "
        "programa); 3.º a 5.º son de otras ventanas de la suite");
    // Fewer than five letters are accepted and stored without padding; types D and A may have
    // none.
    if (perms.size() > 5)
        throw Error(QStringLiteral("Permisos inválidos: \"%1\" tiene más de cinco letras. %2").arg(permsIn, meaning));
    for (QChar c : perms)
        if (c != QLatin1Char('S') && c != QLatin1Char('N'))
            throw Error(QStringLiteral("Permisos inválidos: \"%1\". %2").arg(permsIn, meaning));
    // With type C, "S" is refused for lack of a second letter, while "SN" is accepted and lets the
    // user consult without running the process.
    if (type == QLatin1String("C") && perms.size() < 2)
        throw Error(QStringLiteral("Permisos inválidos: con el tipo C y los permisos \"%1\" el usuario no puede "
                                   "entrar al programa. %2")
                        .arg(permsIn, meaning));
    m_db.writeTransaction([&] {
        // User and company are both checked before the delete, so a mistyped code does not cost
        // the user an existing grant.
        const QString user = existingUser(userIn);
        requireCompany(company);
        // Delete and insert leave one row for this user and company whether or not there was one
        // before, and the same statements serve a first grant and a change.
        QSqlQuery d = m_db.prepareOrdered(QStringLiteral("DELETE FROM GN_UEMPR WHERE COD_USUA = :U AND COD_EMPR = :E"),
                                          {user, company});
        m_db.exec(d);
        QSqlQuery i = m_db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_UEMPR (ACT_USUA, ACT_HORA, ACT_ESTA, COD_USUA, COD_EMPR, TIP_USUA, PER_USUA) "
                           "VALUES (:A, :H, 'A', :U, :E, :T, :P)"),
            {QString::fromLatin1(kAdminUser), QDateTime::currentDateTime(), user, company, type, perms});
        m_db.exec(i);
    });
}

// Follows the pattern of grantAccess, but the group is part of the key, so a user can hold several
// groups in one company.
void Admin::grantGroup(const QString& userIn, int company, int group) {
    if (group <= 0) throw Error(QStringLiteral("Código de grupo inválido: %1").arg(group));
    m_db.writeTransaction([&] {
        const QString user = existingUser(userIn);
        requireCompany(company);
        // Only the row for this same group is removed. Granting it twice therefore leaves one row
        // with a new stamp, and the user's other groups stay. The company comes first in the
        // values here, unlike in grantAccess, to match the SQL.
        QSqlQuery d = m_db.prepareOrdered(
            QStringLiteral("DELETE FROM GN_UGAPI WHERE COD_EMPR = :E AND COD_USUA = :U AND COD_GRUP = :G"),
            {company, user, group});
        m_db.exec(d);
        QSqlQuery i = m_db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_UGAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_USUA, COD_GRUP) "
                           "VALUES (:A, :H, 'A', :E, :U, :G)"),
            {QString::fromLatin1(kAdminUser), QDateTime::currentDateTime(), company, user, group});
        m_db.exec(i);
    });
}

} // namespace kv::server
