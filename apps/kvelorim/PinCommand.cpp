// `kvelorim endpoint pin CODE [PIN | --clear]`: the public keys an endpoint's server must
// present (libcurl's pinned public key form, "sha256//BASE64", several joined with ";").
#include "Commands.h"
#include "EngineSession.h"

#include "platform/text/Error.h"

namespace {

using kvcli::Context;
using kvcli::UsageError;

// Each part: "sha256//" and the base64 of a 32-byte digest.
void checkPin(const QString& pin) {
    // One unsuitable part rejects the whole text. That includes the empty part after a trailing
    // ";", which lacks the prefix.
    const QStringList parts = pin.split(QLatin1Char(';'));
    for (const QString& part : parts) {
        const QString p = part.trimmed();
        // Skips the 8 characters of "sha256//". It runs before the prefix is tested, which is
        // harmless: mid gives an empty text when the part is shorter. A 32-byte digest takes 11
        // groups of 4 characters, hence the 44 in the message.
        const auto decoded =
            QByteArray::fromBase64Encoding(p.mid(8).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!p.startsWith(QLatin1String("sha256//")) || !decoded || decoded.decoded.size() != 32)
            throw UsageError(
                QStringLiteral("El pin \"%1\" no es válido: se espera sha256// y el SHA-256 de la clave "
                               "pública en base64 (44 caracteres), varios separados por \";\"")
                    .arg(p));
    }
    // The limit applies to the text as given, separators included. A pin has 8 + 44 = 52
    // characters, so nine joined with ";" take 476 and fit, while ten take 529 and do not.
    if (pin.size() > 500)
        throw UsageError(QStringLiteral("Los pines de un endpoint no pueden pasar de 500 caracteres"));
}

// One command with three actions: --clear deletes, a pin stores, and neither shows what is stored.
// All three first confirm that the endpoint exists in the session's company.
int pinCommand(Context& c) {
    const int code = kvcli::toInt(c.takeArgument(QStringLiteral("el código del endpoint")),
                                  QStringLiteral("el código del endpoint"), 1, 32767);
    const bool clear = c.takeFlag(QStringLiteral("--clear"));
    std::optional<QString> pin;
    // Only a word that does not begin with "--" is taken as the pin, so a mistyped option stays in
    // the list for expectNoMore.
    if (!c.args.isEmpty() && !c.args.first().startsWith(QLatin1String("--"))) pin = c.args.takeFirst();
    c.expectNoMore();
    if (clear && pin) throw UsageError(QStringLiteral("Use un pin o --clear, no los dos"));
    if (pin) checkPin(*pin);

    kvcli::EngineSession s(c);
    TDtmVelorim& dtm = s.dtm();
    kv::Params p;
    p.add("P_COD_EMPR", kv::FieldType::SmallInt, s.company());
    p.add("P_COD_ENDP", kv::FieldType::SmallInt, code);
    // The left join returns the endpoint even without a pin; its second column is then null, which
    // reads as an empty text further down.
    const kv::DataPacket e = s.connection().open(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral(
            "Select e.COD_ENDP, k.PIN_CLAV from GN_CIAPI e left join GN_PCAPI k on k.COD_EMPR = e.COD_EMPR "
            "and k.COD_ENDP = e.COD_ENDP where e.COD_EMPR = :P_COD_EMPR and e.COD_ENDP = :P_COD_ENDP"),
        p);
    if (e.rows.isEmpty())
        throw kv::Error(
            QStringLiteral("No existe el endpoint %1 en la empresa %2").arg(code).arg(s.company()));
    QString error;
    // The delete does not depend on a pin being stored, so clearing twice gives the same answer.
    if (clear) {
        if (dtm.EjecutarSQL(
                QStringLiteral(
                    "Delete from GN_PCAPI where COD_EMPR = :P_COD_EMPR and COD_ENDP = :P_COD_ENDP"),
                {s.company(), code}, &error) != 0)
            throw kv::Error(QStringLiteral("No se pudo quitar el pin: %1").arg(error));
        c.out << "Endpoint " << code << ": sin pin\n";
        return 0;
    }
    if (!pin) {
        const QString stored = e.rows.first().value(1).toString();
        c.out << "Endpoint " << code << ": " << (stored.isEmpty() ? QStringLiteral("sin pin") : stored)
              << "\n";
        return 0;
    }
    // A single statement covers first use and change; it needs (COD_EMPR, COD_ENDP) to be unique
    // in GN_PCAPI. A new row gets ACT_ESTA 'A', a changed one 'M'. The new text replaces the old
    // one whole, so adding a key means giving the earlier ones again.
    if (dtm.EjecutarSQL(
            QStringLiteral(
                "Insert into GN_PCAPI (ACT_USUA, ACT_HORA, ACT_ESTA, COD_EMPR, COD_ENDP, PIN_CLAV) "
                "values (:P_ACT_USUA, :P_ACT_HORA, 'A', :P_COD_EMPR, :P_COD_ENDP, :P_PIN_CLAV) on "
                "conflict (COD_EMPR, COD_ENDP) do update set PIN_CLAV = excluded.PIN_CLAV, "
                "ACT_USUA = excluded.ACT_USUA, ACT_HORA = excluded.ACT_HORA, ACT_ESTA = 'M'"),
            {s.user(), QDateTime::currentDateTime(), s.company(), code, pin->trimmed()}, &error) != 0)
        throw kv::Error(QStringLiteral("No se pudo guardar el pin: %1").arg(error));
    c.out << "Endpoint " << code << ": " << pin->trimmed() << "\n";
    return 0;
}

const kvcli::Help pinRegistrationHelp({"endpoint", "pin"}, {
    .description = QStringLiteral("Sin pin muestra las claves públicas fijadas del endpoint CODIGO; con pin las fija (sha256// y el SHA-256 de la clave pública en base64, varias separadas por \";\"); --clear las quita. Una llamada a un servidor que presenta otra clave termina con -1 sin enviar nada."),
    .options = {{QStringLiteral("--clear"), QStringLiteral("quita las claves fijadas")}},
    .examples = {QStringLiteral("kvelorim endpoint pin 102 'sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"), QStringLiteral("kvelorim endpoint pin 102 --clear")}});
const kvcli::Registration pinRegistration(
    {"endpoint", "pin"},
    QStringLiteral("[--user U] [--company N] endpoint pin CODIGO [sha256//BASE64[;...] | --clear]"),
    QStringLiteral(
        "muestra, fija o quita las claves públicas que debe presentar el servidor del endpoint; otra clave "
        "termina la llamada con -1 sin enviar nada"),
    pinCommand);

} // namespace
