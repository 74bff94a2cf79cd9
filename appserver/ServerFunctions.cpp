#include "appserver/ServerFunctions.h"

#include "appserver/CatalogueImport.h"
#include "appserver/Database.h"
#include "appserver/NoteFunctions.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"

#include <QDateTime>
#include <QSqlQuery>

namespace kv::server {
namespace {

QDateTime serverNow(Database& db) {
    if (db.backend() == Backend::PostgreSQL) {
        QSqlQuery q = db.prepare(QStringLiteral("SELECT LOCALTIMESTAMP"), {});
        db.exec(q);
        if (q.next()) return q.value(0).toDateTime();
    }
    return QDateTime::currentDateTime();
}

struct TakenNumber {
    int number = -1;
    bool numbered = false;
    QString message; // why there is no number (number < 0)
    QString refusal; // the call itself is refused: bad inputs, a company the user may not enter
};

TakenNumber takeConsecutive(FunctionContext& ctx, const QVariantList& in) {
    TakenNumber t;
    if (in.size() < 3) {
        t.refusal = QStringLiteral("Se esperan empresa, documento y fecha");
        return t;
    }
    const int empresa = in[0].toInt();
    const int documento = in[1].toInt();
    const QDate fecha = in[2].toDate().isValid() ? in[2].toDate() : in[2].toDateTime().date();
    if (empresa != ctx.company || !fecha.isValid()) {
        t.refusal = empresa != ctx.company ? QStringLiteral("Usuario No tiene permiso de acceso a ésta empresa!!!")
                                           : QStringLiteral("La fecha del consecutivo no es válida");
        return t;
    }
    ctx.db.writeTransaction([&] {
        t = TakenNumber{};
        QSqlQuery q = ctx.db.prepareOrdered(
            QStringLiteral("SELECT d.CON_LINE, d.COD_CONS, c.PER_CONS FROM GN_DOCUM d LEFT JOIN GN_CONSE c "
                           "ON c.COD_EMPR = d.COD_EMPR AND c.COD_CONS = d.COD_CONS WHERE d.COD_EMPR = :E AND d.COD_DOCU = :D"),
            {empresa, documento});
        ctx.db.exec(q);
        if (!q.next()) {
            t.message = QStringLiteral("El documento %1 no existe").arg(documento);
            return;
        }
        if (q.value(0).toString() != QLatin1String("S")) {
            t.number = 0;
            return;
        }
        t.numbered = true;
        const int cons = q.value(1).toInt();
        const QString kind = q.value(2).toString().left(1).toUpper();
        if (kind == QLatin1String("P")) {
            // The row lock of the update orders concurrent takes; RETURNING hands out the
            // number the counter stood at.
            QSqlQuery u = ctx.db.prepareOrdered(
                QStringLiteral("UPDATE GN_CONSE SET NUM_CONS = NUM_CONS + 1 WHERE COD_EMPR = :E AND COD_CONS = :C "
                               "RETURNING NUM_CONS - 1"),
                {empresa, cons});
            ctx.db.exec(u);
            if (u.next()) {
                t.number = u.value(0).toInt();
                return;
            }
        } else if (kind == QLatin1String("A") || kind == QLatin1String("M")) {
            const int mes = kind == QLatin1String("A") ? 0 : fecha.month();
            QSqlQuery u = ctx.db.prepareOrdered(
                QStringLiteral("UPDATE GN_PERCO SET NUM_CONS = NUM_CONS + 1 WHERE COD_EMPR = :E AND COD_CONS = :C AND "
                               "ANO_PERI = :A AND MES_PERI = :M AND (MAX_CONS = 0 OR NUM_CONS <= MAX_CONS) "
                               "RETURNING NUM_CONS - 1"),
                {empresa, cons, fecha.year(), mes});
            ctx.db.exec(u);
            if (u.next()) {
                t.number = u.value(0).toInt();
                return;
            }
            QSqlQuery p = ctx.db.prepareOrdered(
                QStringLiteral("SELECT NUM_CONS FROM GN_PERCO WHERE COD_EMPR = :E AND COD_CONS = :C AND ANO_PERI = :A AND "
                               "MES_PERI = :M"),
                {empresa, cons, fecha.year(), mes});
            ctx.db.exec(p);
            if (p.next()) {
                t.number = -2;
                t.message = QStringLiteral("El consecutivo superó su límite");
                return;
            }
        }
        t.number = -3;
        t.message = QStringLiteral("No existe consecutivo para el periodo");
    });
    return t;
}

} // namespace

ServerFunctions::ServerFunctions() {
    // The logged-in user's own mailbox for alert mail: outputs [message, display name,
    // mailbox, mailbox password]. Only the user's own row: client SQL never reads the password.
    add(QStringLiteral("BuzonUsuario"), [](FunctionContext& ctx, const QVariantList&, QVariantList& out) {
        QSqlQuery q = ctx.db.prepareOrdered(
            QStringLiteral("SELECT NOM_USUA, USU_MBOX, PAS_MBOX FROM GN_USUAR WHERE UPPER(COD_USUA) = UPPER(:U)"), {ctx.user});
        ctx.db.exec(q);
        if (!q.next()) {
            out = {QStringLiteral("El usuario %1 no existe").arg(ctx.user)};
            return 1;
        }
        out = {QString(), kv::trimmed(q.value(0).toString()), kv::trimmed(q.value(1).toString()),
               kv::trimmed(q.value(2).toString())};
        return 0;
    });
    // The server's date and time: outputs [message, date-time].
    add(QStringLiteral("FechaServidor"), [](FunctionContext& ctx, const QVariantList&, QVariantList& out) {
        out = {QString(), serverNow(ctx.db)};
        return 0;
    });
    // The number a document receives, taken from its consecutive: inputs [company, document,
    // date]; outputs [message, number, "S" when the document is numbered, else "N"]. It hands
    // out what a read of the counter shows and advances the counter in the same statement, so
    // two clients never receive one number. Results as a read of the counter gives them: the
    // number, 0 for a document that is not numbered, -1 no such document, -2 the period's
    // counter passed its limit, -3 no counter for the date's period.
    add(QStringLiteral("TomarConsecutivo"), [](FunctionContext& ctx, const QVariantList& in, QVariantList& out) {
        const TakenNumber t = takeConsecutive(ctx, in);
        if (!t.refusal.isEmpty()) {
            out = {t.refusal};
            return 1;
        }
        out = {t.message, t.number, t.numbered ? QStringLiteral("S") : QStringLiteral("N")};
        return 0;
    });
    // The same, answering 1 with the message when no number could be taken.
    add(QStringLiteral("SiguienteConsecutivo"), [](FunctionContext& ctx, const QVariantList& in, QVariantList& out) {
        const TakenNumber t = takeConsecutive(ctx, in);
        if (!t.refusal.isEmpty() || t.number < 0) {
            out = {t.refusal.isEmpty() ? t.message : t.refusal};
            return 1;
        }
        out = {QString(), t.number};
        return 0;
    });
    // A company's API catalogue in one transaction (appserver/CatalogueImport.h).
    add(QStringLiteral("GuardarCatalogo"), guardarCatalogo);
    // Note numbers and the content of note files (appserver/NoteFunctions.h).
    addNoteFunctions(*this);
}

ServerFunctions& ServerFunctions::instance() {
    static ServerFunctions f;
    return f;
}

void ServerFunctions::add(const QString& name, ServerFunction fn) {
    for (auto& entry : m_functions)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = std::move(fn);
            return;
        }
    m_functions.append({name, std::move(fn)});
}

bool ServerFunctions::contains(const QString& name) const {
    for (const auto& entry : m_functions)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QStringList ServerFunctions::names() const {
    QStringList n;
    for (const auto& entry : m_functions) n << entry.first;
    return n;
}

int ServerFunctions::call(const QString& name, FunctionContext& ctx, const QVariantList& in, QVariantList& out) const {
    for (const auto& entry : m_functions)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            try {
                return entry.second(ctx, in, out);
            } catch (const Error& e) {
                out = {QStringLiteral("Error en la función remota '%1': %2").arg(name, e.message())};
                return 1;
            }
        }
    out = {QStringLiteral("Función remota desconocida: '%1'").arg(name)};
    return 1;
}

} // namespace kv::server
