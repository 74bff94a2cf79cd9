/*
 * Keeps sessions and the replies to their changes as database rows, and decides at each load
 * whether a token still stands for a live session. A login's token is stored only as a hash, so
 * later calls hash the token they receive to find the row again. Replies hang on the session
 * number rather than the token, which is why they are deleted through the session row. Loading and
 * the two reply methods use statements kept prepared for one connection; the others prepare theirs
 * at each use.
 */
#include "Sessions.h"

#include "appserver/Database.h"
#include "platform/text/Text.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kv::netserver {

using server::Database;

namespace {

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// Last use is written at most this often: a call does not have to write to be counted.
constexpr qint64 kUseResolutionMs = 30000;

// Maps each byte to one character, so the length is kept and no byte can fail to decode; hashes
// are plain hex digits.
QString q(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

void prepared(QSqlQuery& q, server::Database& db, const QString& sql) {
    q = QSqlQuery(db.db());
    // Must come before prepare to take effect; rows are read once, front to back, so no result
    // needs caching for going back.
    q.setForwardOnly(true);
    if (!q.prepare(sql)) throw DatabaseError(q.lastError().text());
}

void run(QSqlQuery& q, const QVariantList& values) {
    // Positions count from 0 in the order of the question marks, so the list must follow the SQL
    // text.
    for (int i = 0; i < values.size(); ++i) q.bindValue(i, values[i]);
    if (!q.exec()) throw DatabaseError(q.lastError().databaseText().isEmpty() ? q.lastError().text()
                                                                               : q.lastError().databaseText());
}

} // namespace

void SessionStatements::prepareFor(server::Database& d) {
    // The same address means the statements are kept. A connection reopened inside the same
    // Database object is not noticed here: reset has to run first, since its null pointer forces a
    // new prepare.
    if (db == &d) return;
    db = &d;
    prepared(load, d, QStringLiteral("SELECT NUM_SESI, COD_USUA, COD_EMPR, USO_SESI, EXP_SESI FROM KV_SESION WHERE HAS_SESI = ?"));
    prepared(store, d, QStringLiteral("INSERT INTO KV_PETIC (NUM_SESI, IDE_PETI, RES_PETI, FEC_PETI) VALUES (?, ?, ?, ?)"));
    prepared(lookup, d, QStringLiteral("SELECT RES_PETI FROM KV_PETIC WHERE NUM_SESI = ? AND IDE_PETI = ?"));
}

void SessionStatements::reset() {
    load = QSqlQuery();
    store = QSqlQuery();
    lookup = QSqlQuery();
    db = nullptr;
}

std::string Sessions::newToken() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Error(QStringLiteral("No se pudo generar un testigo de sesión"));
    // Ten groups of 3 bytes give 40 characters and the last 2 bytes give 3 more; the single
    // padding sign is dropped.
    const QByteArray b = QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
                             .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return b.toStdString();
}

std::string Sessions::tokenHash(const std::string& t) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(t.data(), t.size(), md, &len, EVP_sha256(), nullptr) != 1)
        throw Error(QStringLiteral("No se pudo calcular el resumen del testigo de sesión"));
    // The 32 digest bytes become 64 lowercase hex digits, the form every query on HAS_SESI
    // compares with.
    return QByteArray(reinterpret_cast<const char*>(md), int(len)).toHex().toStdString();
}

std::string Sessions::create(Database& db, const LocalBridge::Session& s, const SessionLimits& limits) {
    const std::string token = newToken();
    // One reading serves both columns, so the absolute expiry is exactly maxMs after the first
    // recorded use. Later calls move USO_SESI but leave EXP_SESI alone.
    const qint64 now = nowMs();
    db.writeTransaction([&] {
        QSqlQuery ins = db.prepareOrdered(
            QStringLiteral("INSERT INTO KV_SESION (HAS_SESI, NUM_SESI, COD_USUA, COD_EMPR, USO_SESI, EXP_SESI) "
                           "VALUES (:H, :N, :U, :E, :T, :X)"),
            {q(tokenHash(token)), s.number, s.user, s.company, now, now + limits.maxMs});
        db.exec(ins);
    });
    return token;
}

LocalBridge::Session Sessions::load(Database& db, SessionStatements& st, const std::string& token,
                                    const SessionLimits& limits, const QString& what) {
    const QString again = QStringLiteral("inicie sesión con ProgramLogin antes de usar %1").arg(what);
    if (token.empty()) throw SessionRefused(QStringLiteral("Sesión no iniciada: %1").arg(again));
    const QString hash = q(tokenHash(token));
    st.prepareFor(db);
    QSqlQuery& s = st.load;
    run(s, {hash});
    if (!s.next()) {
        s.finish();
        throw SessionRefused(QStringLiteral("Sesión no iniciada: la sesión no existe o ya terminó; %1").arg(again));
    }
    LocalBridge::Session out;
    out.loggedIn = true;
    out.number = s.value(0).toLongLong();
    out.user = s.value(1).toString();
    out.company = s.value(2).toInt();
    const qint64 used = s.value(3).toLongLong(), expires = s.value(4).toLongLong();
    // The values are copied out by now; finishing releases the result before remove or the update
    // uses the same connection, and leaves the statement ready for the next call.
    s.finish();
    const qint64 now = nowMs();
    // Reaching a limit exactly already ends the session: with idleMs at 1800000, a use recorded
    // 1800000 ms ago is refused and one of 1799999 ms passes.
    if (now >= expires || now - used >= limits.idleMs) {
        remove(db, token);
        throw SessionRefused(QStringLiteral("Sesión no iniciada: la sesión expiró; %1").arg(again));
    }

    // The user's block flag and companies are read again by the bridge at the call itself.
    if (now - used >= kUseResolutionMs) {
        db.singleStatement([&] {
            QSqlQuery t = db.prepareOrdered(QStringLiteral("UPDATE KV_SESION SET USO_SESI = :T WHERE HAS_SESI = :H"),
                                            {now, hash});
            db.exec(t);
        });
    }
    return out;
}

void Sessions::saveCompany(Database& db, const std::string& token, int company) {
    db.singleStatement([&] {
        QSqlQuery t = db.prepareOrdered(QStringLiteral("UPDATE KV_SESION SET COD_EMPR = :E WHERE HAS_SESI = :H"),
                                        {company, q(tokenHash(token))});
        db.exec(t);
    });
}

void Sessions::remove(Database& db, const std::string& token) {
    const QString hash = q(tokenHash(token));
    // Replies go first, because the subquery finds their session number through the row that the
    // second statement deletes. One transaction keeps the two together.
    db.writeTransaction([&] {
        QSqlQuery p = db.prepareOrdered(
            QStringLiteral("DELETE FROM KV_PETIC WHERE NUM_SESI IN (SELECT NUM_SESI FROM KV_SESION WHERE HAS_SESI = :H)"),
            {hash});
        db.exec(p);
        QSqlQuery d = db.prepareOrdered(QStringLiteral("DELETE FROM KV_SESION WHERE HAS_SESI = :H"), {hash});
        db.exec(d);
    });
}

void Sessions::removeExpired(Database& db, const SessionLimits& limits) {
    // Both deletes use this same instant, so they select by the same limits. The conditions are
    // those of load turned round: now - used >= idleMs is the same as used <= now - idleMs.
    const qint64 now = nowMs();
    db.writeTransaction([&] {
        QSqlQuery p = db.prepareOrdered(
            QStringLiteral("DELETE FROM KV_PETIC WHERE NUM_SESI IN (SELECT NUM_SESI FROM KV_SESION "
                           "WHERE EXP_SESI <= :N OR USO_SESI <= :I)"),
            {now, now - limits.idleMs});
        db.exec(p);
        QSqlQuery d = db.prepareOrdered(QStringLiteral("DELETE FROM KV_SESION WHERE EXP_SESI <= :N OR USO_SESI <= :I"),
                                        {now, now - limits.idleMs});
        db.exec(d);
    });
}

std::optional<std::string> Sessions::storedReply(Database& db, SessionStatements& st, qint64 session,
                                                 const std::string& requestId) {
    st.prepareFor(db);
    run(st.lookup, {session, q(requestId)});
    // Stays empty when no row matches; a stored reply of zero length still comes back as a value,
    // so callers must test the optional and not the text.
    std::optional<std::string> out;
    if (st.lookup.next()) {
        const QByteArray b = st.lookup.value(0).toByteArray();
        out = std::string(b.constData(), size_t(b.size()));
    }
    st.lookup.finish();
    return out;
}

void Sessions::storeReply(Database& db, SessionStatements& st, qint64 session, const std::string& requestId,
                          const std::string& reply) {
    st.prepareFor(db);
    // Opens no transaction of its own, so the reply commits or rolls back with whatever the caller
    // has open on this connection.
    run(st.store, {session, q(requestId), QByteArray(reply.data(), qsizetype(reply.size())), nowMs()});
}

} // namespace kv::netserver
