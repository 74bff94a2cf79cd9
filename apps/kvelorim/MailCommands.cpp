// Alert mail from the command line: the user's mailbox (administration) and a test alert that
// goes through the same settings file, mailbox and SMTP client as a note's alert.
#include "AdminOpen.h"
#include "Commands.h"
#include "EngineSession.h"

#include "appserver/Admin.h"
#include "platform/net/MailClient.h"
#include "platform/text/Error.h"
#include "platform/text/IniFile.h"
#include "platform/text/SuiteFolder.h"

#include <QDateTime>
#include <unistd.h>

namespace {

using kvcli::ConfigError;
using kvcli::Context;
using kvcli::Registration;
using kvcli::UsageError;

// The mailbox password from KVELORIM_MAIL_PASSWORD, or asked on the terminal. Never an argument.
QString mailPassword() {
    // Being set is what counts, not having content: a variable set to nothing gives an empty
    // password and no question is asked.
    if (qEnvironmentVariableIsSet("KVELORIM_MAIL_PASSWORD")) return qEnvironmentVariable("KVELORIM_MAIL_PASSWORD");
    // With input from a pipe or a scheduled job there is nobody to answer, so the command stops
    // with an explanation instead of reading the password from that input.
    if (!isatty(STDIN_FILENO))
        throw ConfigError(QStringLiteral("Sin terminal para pedir la contraseña del buzón: defina KVELORIM_MAIL_PASSWORD"));
    return kvcli::readHiddenLine("Contraseña del buzón: ");
}

int userMailbox(Context& c) {
    const auto address = c.takeOption(QStringLiteral("--address"));
    // Taken only to be refused. Left in the list it would be reported as just another leftover
    // argument, without telling the user where the password belongs.
    if (c.takeOption(QStringLiteral("--password")))
        throw UsageError(QStringLiteral("La contraseña no se pasa como argumento: use KVELORIM_MAIL_PASSWORD o la terminal"));
    const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
    c.expectNoMore();
    // A missing --address is an error, but one given as empty text is accepted and handled below.
    if (!address) throw UsageError(QStringLiteral("Falta --address BUZON"));
    // A blank address has no use for a password, so none is asked for: --address "" passes an
    // empty address and an empty password to setMailbox.
    const QString password = address->trimmed().isEmpty() ? QString() : mailPassword();
    kvcli::openAdmin(c)->setMailbox(code, *address, password);
    c.out << "Buzón de " << code << ": " << address->trimmed() << "\n";
    return 0;
}

// The checks go from the cheapest to the dearest: arguments, settings file, session, mailbox, and
// only then the mail server. A wrong settings file is thus reported before a session is opened.
int mailTest(Context& c) {
    const auto to = c.takeOption(QStringLiteral("--to"));
    c.expectNoMore();
    if (!to || to->trimmed().isEmpty()) throw UsageError(QStringLiteral("Falta --to DIRECCION"));
    const QString settingsPath = kv::suiteFile(QStringLiteral("Version/Textos.ini"));
    kv::MailServerSettings server;
    // Only the loading and reading of the settings are inside the try, so that their errors become
    // configuration errors. The variable is declared outside because the rest of the function
    // needs it.
    try {
        server = kv::MailServerSettings::fromIni(
            kv::IniFile::load(settingsPath, kv::IniFile::kDefaultMaxBytes, kv::IniFile::Encoding::Utf8OrWindows1252));
    } catch (const kv::Error& e) {
        throw ConfigError(QStringLiteral("Configuración de correo: %1").arg(e.message()));
    }
    // A file can be read without error and still name no server, which the catch above would not
    // notice.
    if (server.host.isEmpty())
        throw ConfigError(QStringLiteral("Configuración de correo: %1 no da SERVIDOR en la sección CORREO").arg(settingsPath));

    kvcli::EngineSession s(c);
    // The first list holds the name of the operation and the second starts empty; the call fills
    // the second, which is why args is a variable and is read again afterwards.
    QVariantList args{QVariant(QVariantList{QStringLiteral("BuzonUsuario")}), QVariant(QVariantList())};
    // On a result other than 0 the first element of the returned list is the error text.
    if (s.connection().call(QStringLiteral("Generic"), args).toInt() != 0)
        throw ConfigError(args.value(1).toList().value(0).toString());
    const QVariantList box = args.value(1).toList();
    // On success the positions are 1 name, 2 address and 3 password. value() gives an empty result
    // for a position that is absent, so a short list leads to the check below and not to an access
    // out of range.
    const QString name = box.value(1).toString(), mailbox = box.value(2).toString(), password = box.value(3).toString();
    // Only both being empty counts as having no mailbox; an address without a password goes on to
    // the send.
    if (mailbox.isEmpty() && password.isEmpty())
        throw ConfigError(QStringLiteral("El usuario %1 no tiene buzón de correo (kvelorim user mailbox %1 --address BUZON)")
                              .arg(s.user()));

    kv::MailMessage m;
    m.fromAddress = mailbox;
    m.fromName = name;
    m.to = {to->trimmed()};
    m.subject = QStringLiteral("Prueba de alerta de KVelorim");
    // The three texts are replaced in a single arg call, so a "%1" inside the user's name or the
    // path is not taken for a placeholder. Lines end in \r\n, as mail requires.
    m.body = QStringLiteral("Fecha: %1\r\nPrioridad: Media\r\n\r\n1: Mensaje de prueba de la configuración de correo\r\n"
                            "Texto: \r\nEnviado por el usuario %2 con la configuración de %3")
                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")), s.user(), settingsPath);
    // The same mailbox is the sender of the message and the account used with the server.
    const kv::MailOutcome r = kv::sendMail(server, {mailbox, password}, m);
    // A failed send comes back as an outcome and gives 1, while the configuration problems above
    // leave by exception.
    if (!r.sent()) {
        c.err << "kvelorim: " << r.message(server.host) << "\n";
        return 1;
    }
    c.out << "Alerta de prueba enviada a " << to->trimmed() << " por " << server.host << ":" << server.effectivePort()
          << "\n";
    return 0;
}

const kvcli::Help mailboxRegistrationHelp({"user", "mailbox"}, {
    .description = QStringLiteral("Guarda el buzón de correo del usuario CODIGO, desde el que salen sus alertas; la contraseña del buzón viene de KVELORIM_MAIL_PASSWORD o se pide en la terminal."),
    .options = {{QStringLiteral("--address BUZON"), QStringLiteral("la dirección del buzón (obligatoria)")}},
    .environment = {{QStringLiteral("KVELORIM_MAIL_PASSWORD"), QStringLiteral("la contraseña del buzón; sin ella se pide en la terminal")}},
    .examples = {QStringLiteral("kvelorim user mailbox ANA --address ana@ejemplo.com")}});
const Registration mailboxRegistration(
    {"user", "mailbox"}, QStringLiteral("user mailbox CODIGO --address BUZON"),
    QStringLiteral("el buzón de correo del usuario para las alertas (contraseña: KVELORIM_MAIL_PASSWORD o la terminal)"),
    userMailbox);
const kvcli::Help mailTestRegistrationHelp({"mail", "test"}, {
    .description = QStringLiteral("Envía una alerta de prueba con la configuración de la sección CORREO de $MORVEX_HOME/Version/Textos.ini (SERVIDOR, PORT, USEASSL, USETLS, USEAEXCHANGE) y el buzón del usuario. Nunca envía una contraseña sin TLS. Sale con 0 si se envió, 1 si se rechazó o falló, 2 por la configuración."),
    .options = {{QStringLiteral("--to DIRECCION"), QStringLiteral("el destinatario (obligatorio)")}},
    .environment = {{QStringLiteral("MORVEX_HOME"), QStringLiteral("la carpeta de la suite (por omisión ~/.local/share/morvex)")}, {QStringLiteral("KVELORIM_MAIL_CONNECT_TIMEOUT_MS"), QStringLiteral("el límite para conectar (por omisión 30000)")}, {QStringLiteral("KVELORIM_MAIL_TIMEOUT_MS"), QStringLiteral("el límite del envío (por omisión 120000)")}, {QStringLiteral("KVELORIM_CA_BUNDLE"), QStringLiteral("autoridades adicionales en las que confiar (PEM)")}},
    .examples = {QStringLiteral("kvelorim --user ANA mail test --to soporte@ejemplo.com")}});
const Registration mailTestRegistration(
    {"mail", "test"}, QStringLiteral("[--user U] mail test --to DIRECCION"),
    QStringLiteral("envía una alerta de prueba con la configuración CORREO de $MORVEX_HOME/Version/Textos.ini y el buzón "
                   "del usuario"),
    mailTest);

} // namespace
