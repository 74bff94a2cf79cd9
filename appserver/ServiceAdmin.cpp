/*
 * Administers the service addresses in GN_WEBSE and the language number of users in GN_USUAR. Each
 * change runs inside a write transaction on the Admin's database, while the two read functions
 * query it directly. Input is normalised or checked before it reaches SQL, and a failed check is
 * reported by throwing Error.
 */
#include "appserver/ServiceAdmin.h"

#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QUrl>

namespace kv::server {
namespace {

// Trims and uppercases before measuring, so " ws " becomes "WS" and passes. The SQL below compares
// UPPER(TIP_SERV) with this result, so a row stored in lower case is still found.
QString checkedType(const QString& type) {
    const QString t = upperAscii(trimmed(type));
    if (t.isEmpty() || t.size() > 3) throw Error(QStringLiteral("El tipo de servicio \"%1\" debe tener de 1 a 3 caracteres").arg(type));
    return t;
}

// Finds the user in any letter case but returns the code as stored, which lets setUserLanguage
// update with an exact match on COD_USUA.
QString storedUser(Database& db, const QString& code) {
    QSqlQuery q = db.prepareOrdered(QStringLiteral("SELECT COD_USUA FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(:U)"),
                                    {trimmed(code)});
    db.exec(q);
    if (!q.next()) throw Error(QStringLiteral("El usuario \"%1\" no existe").arg(code));
    return q.value(0).toString();
}

} // namespace

void setService(Admin& admin, const QString& type, const QString& url, const QString& description) {
    const QString t = checkedType(type);
    const QString address = trimmed(url);
    const QUrl u(address, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty())
        throw Error(QStringLiteral("La dirección \"%1\" no es una dirección http o https válida").arg(address));
    // listServices hands the address out as stored, so credentials have no place in it.
    if (!u.userInfo().isEmpty() || u.hasQuery())
        throw Error(QStringLiteral("La dirección del servicio no puede llevar usuario, contraseña ni consulta (\"?\")"));
    if (address.size() > 255) throw Error(QStringLiteral("La dirección del servicio supera los 255 caracteres"));
    Database& db = admin.database();
    // Delete and insert share one transaction because together they replace the type's address;
    // split, a failure between them would leave the type without any.
    db.writeTransaction([&] {
        QSqlQuery del = db.prepareOrdered(QStringLiteral("DELETE FROM GN_WEBSE WHERE UPPER(TIP_SERV) = :T"), {t});
        db.exec(del);
        QSqlQuery ins = db.prepareOrdered(
            QStringLiteral("INSERT INTO GN_WEBSE (ACT_USUA, ACT_HORA, ACT_ESTA, TIP_SERV, WES_URLU, DES_SERV) "
                           "VALUES (:A, :H, 'A', :T, :U, :D)"),
            {QString::fromLatin1(Admin::kAdminUser), QDateTime::currentDateTime(), t, address,
             description.isNull() ? QVariant(QString()) : QVariant(description.left(100))});
        db.exec(ins);
    });
}

QList<ServiceAddress> listServices(Admin& admin) {
    Database& db = admin.database();
    QSqlQuery q = db.prepareOrdered(QStringLiteral("SELECT TIP_SERV, WES_URLU, DES_SERV FROM GN_WEBSE ORDER BY TIP_SERV"), {});
    db.exec(q);
    QList<ServiceAddress> out;
    while (q.next()) out << ServiceAddress{q.value(0).toString(), q.value(1).toString(), q.value(2).toString()};
    return out;
}

void removeService(Admin& admin, const QString& type) {
    const QString t = checkedType(type);
    Database& db = admin.database();
    db.writeTransaction([&] {
        QSqlQuery q = db.prepareOrdered(QStringLiteral("DELETE FROM GN_WEBSE WHERE UPPER(TIP_SERV) = :T"), {t});
        db.exec(q);
        // Zero deleted rows means the type was not registered, and the caller gets an error
        // instead of a silent success.
        if (q.numRowsAffected() == 0) throw Error(QStringLiteral("No hay servicio de tipo %1").arg(t));
    });
}

void setUserLanguage(Admin& admin, const QString& user, int language) {
    // The upper bound is the largest signed 16-bit number.
    if (language < 0 || language > 32767) throw Error(QStringLiteral("El idioma debe ser un número de 0 a 32767"));
    Database& db = admin.database();
    db.writeTransaction([&] {
        const QString code = storedUser(db, user);
        QSqlQuery q = db.prepareOrdered(
            QStringLiteral("UPDATE GN_USUAR SET COD_LANG = :L, ACT_USUA = :A, ACT_HORA = :H, ACT_ESTA = 'M' WHERE COD_USUA = :U"),
            {language, QString::fromLatin1(Admin::kAdminUser), QDateTime::currentDateTime(), code});
        db.exec(q);
    });
}

int userLanguage(Admin& admin, const QString& user) {
    Database& db = admin.database();
    QSqlQuery q = db.prepareOrdered(QStringLiteral("SELECT COD_LANG FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(:U)"),
                                    {trimmed(user)});
    db.exec(q);
    if (!q.next()) throw Error(QStringLiteral("El usuario \"%1\" no existe").arg(user));
    // A NULL language reads as 0, so callers cannot tell it from a stored 0; a missing user throws
    // instead.
    return q.value(0).toInt();
}

} // namespace kv::server
