// `kvelorim endpoint idempotency-key CODE [--on | --off]`: whether the endpoint's calls carry an
// Idempotency-Key header (the transaction's id, the same on every attempt and on a resend of a
// call whose outcome is unknown), so an API that keeps the keys does an operation once.
#include "Commands.h"
#include "EngineSession.h"

#include "platform/text/Error.h"

namespace {

using kvcli::Context;
using kvcli::UsageError;

// The setting has no column of its own: a row in GN_IKAPI for the company and endpoint means the
// header is sent, no row means it is not. The command reads that state, inserts or deletes the row
// when a flag asks for a change, and prints the state that results. With neither flag it only
// reads.
int idempotencyKeyCommand(Context& c) {
    const int code = kvcli::toInt(c.takeArgument(QStringLiteral("el código del endpoint")),
                                  QStringLiteral("el código del endpoint"), 1, 32767);
    const bool on = c.takeFlag(QStringLiteral("--on"));
    const bool off = c.takeFlag(QStringLiteral("--off"));
    // Follows the take calls, since whatever they have not removed counts as left over. Both
    // argument checks run before the session opens, so a mistyped command changes nothing.
    c.expectNoMore();
    if (on && off) throw UsageError(QStringLiteral("Use --on o --off, no los dos"));

    kvcli::EngineSession s(c);
    kv::Params p;
    p.add("P_COD_EMPR", kv::FieldType::SmallInt, s.company());
    p.add("P_COD_ENDP", kv::FieldType::SmallInt, code);
    // The left join keeps the endpoint's row even when GN_IKAPI has none for it. No row at all
    // therefore means an unknown endpoint, while a null second column means an endpoint without
    // the setting.
    const kv::DataPacket e = s.connection().open(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("Select e.COD_ENDP, k.COD_ENDP from GN_CIAPI e left join GN_IKAPI k on k.COD_EMPR = "
                       "e.COD_EMPR and k.COD_ENDP = e.COD_ENDP where e.COD_EMPR = :P_COD_EMPR and e.COD_ENDP = "
                       ":P_COD_ENDP"),
        p);
    if (e.rows.isEmpty())
        throw kv::Error(QStringLiteral("No existe el endpoint %1 en la empresa %2").arg(code).arg(s.company()));
    bool sends = !e.rows.first().value(1).isNull();
    QString error;
    // The stored state is tested along with the flag, so --on for an endpoint that already has its
    // row skips the insert and only reports.
    if (on && !sends) {
        // The values follow the order of the placeholders: user, time, company, endpoint. A result
        // other than 0 is a failure whose text is in error.
        if (s.dtm().EjecutarSQL(QStringLiteral("Insert into GN_IKAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, "
                                               "COD_ENDP) values (:P_ACT_USUA, :P_ACT_HORA, 'A', :P_COD_EMPR, "
                                               ":P_COD_ENDP)"),
                                {s.user(), QDateTime::currentDateTime(), s.company(), code}, &error) != 0)
            throw kv::Error(QStringLiteral("No se pudo guardar el ajuste: %1").arg(error));
        // Changed only once the insert has succeeded; a failure has already thrown, so the final
        // message never announces a state that was not stored.
        sends = true;
    } else if (off && sends) {
        if (s.dtm().EjecutarSQL(
                QStringLiteral("Delete from GN_IKAPI where COD_EMPR = :P_COD_EMPR and COD_ENDP = :P_COD_ENDP"),
                {s.company(), code}, &error) != 0)
            throw kv::Error(QStringLiteral("No se pudo quitar el ajuste: %1").arg(error));
        sends = false;
    }
    c.out << "Endpoint " << code << ": "
          << (sends ? QStringLiteral("envía Idempotency-Key (el identificador de la transacción)")
                    : QStringLiteral("sin Idempotency-Key"))
          << "\n";
    return 0;
}

const kvcli::Help idempotencyKeyHelp({"endpoint", "idempotency-key"}, {
    .description = QStringLiteral("Sin opción dice si las llamadas del endpoint CODIGO llevan la cabecera Idempotency-Key (el identificador de la transacción entre comillas, según el borrador de la IETF \"The Idempotency-Key HTTP Header Field\"); --on la activa y --off la quita. Una API que guarda las claves responde a una petición repetida sin hacer dos veces la operación."),
    .options = {{QStringLiteral("--on"), QStringLiteral("las llamadas del endpoint llevan Idempotency-Key")}, {QStringLiteral("--off"), QStringLiteral("las llamadas del endpoint ya no la llevan")}},
    .examples = {QStringLiteral("kvelorim endpoint idempotency-key 102 --on"), QStringLiteral("kvelorim endpoint idempotency-key 102")}});
const kvcli::Registration idempotencyKeyRegistration(
    {"endpoint", "idempotency-key"},
    QStringLiteral("[--user U] [--company N] endpoint idempotency-key CODIGO [--on | --off]"),
    QStringLiteral("muestra, activa o quita la cabecera Idempotency-Key de las llamadas del endpoint: el "
                   "identificador de la transacción, el mismo en cada intento y al reenviar una llamada de "
                   "resultado desconocido, para que la API no haga dos veces la misma operación"),
    idempotencyKeyCommand);

} // namespace
