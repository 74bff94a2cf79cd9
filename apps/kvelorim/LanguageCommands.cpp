// Administration of the translation service and of users' languages, and two checks of
// language documents: what a file holds and which document a user gets.
#include "AdminOpen.h"
#include "Commands.h"
#include "EngineSession.h"

#include "appserver/ServiceAdmin.h"
#include "framework/language/LanguageDocument.h"
#include "framework/language/LanguageStart.h"
#include "platform/net/SoapClient.h"
#include "platform/text/Error.h"
#include "shell/SessionValues.h"

#include <QFile>

#include <QJsonArray>
#include <QJsonObject>

namespace {

using kvcli::ConfigError;
using kvcli::Context;
using kvcli::Registration;
using kvcli::UsageError;

using kvcli::openAdmin;

// Each command here is a pair of namespace-scope objects, a Help and a Registration, that carry
// the same words. A command renamed in one must be renamed in the other.
const kvcli::Help serviceSetHelp({"service", "set"}, {
    .description = QStringLiteral("Guarda la dirección URL del servicio TIPO (EML: el servicio de traducción de las ventanas)."),
    .options = {{QStringLiteral("--description TEXTO"), QStringLiteral("una descripción del servicio")}},
    .examples = {QStringLiteral("kvelorim service set EML http://127.0.0.1:54310/SKWsQorid.svc/soap")}});
const Registration serviceSet(
    {"service", "set"}, QStringLiteral("service set TIPO URL [--description TEXTO]"),
    QStringLiteral("guarda la dirección de un servicio (EML: el servicio de traducción)"), [](Context& c) {
        // Taken before the positional arguments, so that TEXTO has already left the list when TIPO
        // and URL are read from it.
        const auto description = c.takeOption(QStringLiteral("--description"));
        const QString type = c.takeArgument(QStringLiteral("el tipo de servicio"));
        const QString url = c.takeArgument(QStringLiteral("la dirección del servicio"));
        c.expectNoMore();
        // The object openAdmin returns is a temporary that lasts until the end of this statement,
        // long enough for the call that uses it. Without --description an empty text is passed,
        // which is not the same as asking to keep an earlier one.
        kv::server::setService(*openAdmin(c), type, url, description.value_or(QString()));
        // The message tidies its own copies; setService received the text as typed. For " eml "
        // the line shows EML. It is printed only if the call returned without throwing.
        c.out << "Servicio " << type.trimmed().toUpper() << ": " << url.trimmed() << "\n";
        return 0;
    });

const kvcli::Help serviceListHelp({"service", "list"}, {
    .description = QStringLiteral("Muestra el tipo, la dirección y la descripción de cada servicio guardado."),
    .options = {{QStringLiteral("--format text|json"), QStringLiteral("la forma de la salida (por omisión text)")}},
    .examples = {QStringLiteral("kvelorim service list"), QStringLiteral("kvelorim service list --format json")}});
const Registration serviceList({"service", "list"}, QStringLiteral("service list [--format text|json]"),
                               QStringLiteral("muestra las direcciones de los servicios"), [](Context& c) {
                                   // The format is taken out first, because expectNoMore would
                                   // otherwise find --format among the leftovers.
                                   const kvcli::OutputFormat format = c.takeFormat();
                                   c.expectNoMore();
                                   // Held by value, so the list stays usable after the temporary
                                   // administration object of this statement is gone.
                                   const auto services = kv::server::listServices(*openAdmin(c));
                                   if (format == kvcli::OutputFormat::Json) {
                                       // Shape "kvelorim-services" 1: resources/json-schema/services.schema.json.
                                       QJsonArray list;
                                       // Both output forms pass the address through shownAddress
                                       // instead of printing the stored url; a new form of output
                                       // should do the same.
                                       for (const auto& s : services)
                                           list.append(QJsonObject{{QStringLiteral("type"), s.type},
                                                                   {QStringLiteral("url"), kv::soap::shownAddress(s.url)},
                                                                   {QStringLiteral("description"), s.description}});
                                       // With no services the member is an empty array, and the
                                       // text message below is not printed, so the output stays
                                       // valid JSON.
                                       kvcli::printJson(c.out, {{QStringLiteral("format"), QStringLiteral("kvelorim-services")},
                                                                {QStringLiteral("version"), 1},
                                                                {QStringLiteral("services"), list}});
                                       return 0;
                                   }
                                   // An empty list is a normal result: the loop that follows does
                                   // nothing and the command still returns 0.
                                   if (services.isEmpty()) c.out << "No hay servicios\n";
                                   // Fields are separated by tabs. The third one and its tab
                                   // appear only when there is a description, so a reader of this
                                   // output must accept lines of two or three fields.
                                   for (const auto& s : services)
                                       c.out << s.type << "\t" << kv::soap::shownAddress(s.url)
                                             << (s.description.isEmpty() ? QString() : "\t" + s.description) << "\n";
                                   return 0;
                               });

const kvcli::Help serviceRemoveHelp({"service", "remove"}, {
    .description = QStringLiteral("Borra la dirección del servicio TIPO."),
    .examples = {QStringLiteral("kvelorim service remove EML")}});
const Registration serviceRemove({"service", "remove"}, QStringLiteral("service remove TIPO"),
                                 QStringLiteral("borra la dirección de un servicio"), [](Context& c) {
                                     const QString type = c.takeArgument(QStringLiteral("el tipo de servicio"));
                                     c.expectNoMore();
                                     // The result is not inspected: a failure has to arrive as an
                                     // exception, which skips the confirmation below.
                                     kv::server::removeService(*openAdmin(c), type);
                                     c.out << "Servicio " << type.trimmed().toUpper() << " borrado\n";
                                     return 0;
                                 });

const kvcli::Help userLanguageHelp({"user", "language"}, {
    .description = QStringLiteral("Fija el idioma N del usuario CODIGO: sus ventanas se traducen con el documento que envía el servicio de traducción (0: sin traducción, las ventanas en español)."),
    .examples = {QStringLiteral("kvelorim user language ANA 2")}});
const Registration userLanguage(
    {"user", "language"}, QStringLiteral("user language CODIGO N"),
    QStringLiteral("fija el idioma del usuario (0: sin traducción, las ventanas en español)"), [](Context& c) {
        const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
        // The range is the non-negative half of a signed 16-bit number. 0 is accepted because it
        // is a real choice, a user without translation, and not a missing value.
        const int language = kvcli::toInt(c.takeArgument(QStringLiteral("el idioma")), QStringLiteral("El idioma"), 0, 32767);
        c.expectNoMore();
        kv::server::setUserLanguage(*openAdmin(c), code, language);
        c.out << "Idioma de " << code << ": " << language << "\n";
        return 0;
    });

const kvcli::Help languageCheckHelp({"language", "check"}, {
    .description = QStringLiteral("Revisa un documento de idioma (docs/language.md) y nombra el miembro y la entrada que fallan."),
    .examples = {QStringLiteral("kvelorim language check resources/language/2/KVelorim.json")}});
const Registration languageCheck(
    {"language", "check"}, QStringLiteral("language check ARCHIVO"),
    QStringLiteral("revisa un documento de idioma y nombra el miembro y la entrada que fallan"), [](Context& c) {
        const QString path = c.takeArgument(QStringLiteral("el archivo del documento"));
        c.expectNoMore();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw kv::Error(QStringLiteral("No se puede leer %1: %2").arg(path, file.errorString()));
        // The size is tested before readAll, so an oversized file is refused without being loaded
        // into memory. A file of exactly kMaxDocumentBytes passes, since only a larger one is
        // refused.
        if (file.size() > kv::language::kMaxDocumentBytes)
            throw kv::Error(QStringLiteral("El documento de idioma supera el límite de %1 bytes (%2 bytes)")
                                .arg(kv::language::kMaxDocumentBytes)
                                .arg(file.size()));
        // Parsing is the whole check: there is no status to test, so the summary is reached only
        // when parseDocument returns normally, and its exception carries the explanation
        // otherwise.
        const auto doc = kv::language::parseDocument(QString::fromUtf8(file.readAll()));
        // The first number counts entries and the other three count the distinct keys held per
        // kind, so the three need not add up to the first.
        c.out << "Documento válido: " << doc.entries << " entradas; texto " << doc.texto.size() << ", etiqueta "
              << doc.etiqueta.size() << ", campo " << doc.campo.size() << " claves distintas\n";
        return 0;
    });

const kvcli::Help languageShowHelp({"language", "show"}, {
    .description = QStringLiteral("Inicia sesión y muestra qué documento de idioma recibe el usuario y de dónde: del servicio, de la memoria, de la copia en disco o ninguno."),
    .options = {{QStringLiteral("--program PROGRAMA"), QStringLiteral("el programa cuyo documento se busca (por omisión KVelorim)")}, {QStringLiteral("--format text|json"), QStringLiteral("la forma de la salida (por omisión text)")}},
    .examples = {QStringLiteral("kvelorim --user ANA language show")}});
// The usage text starts with [--user U] because this command opens a session as a user, unlike the
// ones above that go through openAdmin.
const Registration languageShow(
    {"language", "show"}, QStringLiteral("[--user U] language show [--program PROGRAMA] [--format text|json]"),
    QStringLiteral("muestra qué documento de idioma recibe el usuario y de dónde (servicio, copia en disco o ninguno)"),
    [](Context& c) {
        // Without --program the document looked up is that of KVelorim; the name is passed on as
        // given and repeated in the output.
        const QString program = c.takeOption(QStringLiteral("--program")).value_or(QStringLiteral("KVelorim"));
        const kvcli::OutputFormat format = c.takeFormat();
        c.expectNoMore();
        kvcli::EngineSession session(c);
        // The work has two steps. The lookup uses the connection to find the user's language and
        // the service address; the fetch then works from that result and the program name.
        // Printing both results shows which step left the user without a document.
        const kv::language::LanguageLookup lookup = kv::language::lookupLanguage(session.connection(), session.user());
        const kv::language::LanguageDocument doc = kv::language::fetchLanguageDocument(lookup, program);
        // Indexed by the numeric value of doc.source, so the order must match the enumeration: 0
        // is "ninguno", 1 "servicio", 2 "memoria", 3 "copia en disco". A new source needs its name
        // here at the same position, or the index would read past the end of the array.
        static const char* sourceNames[] = {"ninguno", "servicio", "memoria", "copia en disco"};
        // In JSON an absent service address is null and an absent document has 0 bytes, while
        // detail is present even when empty. A program can thus rely on the same members in every
        // answer; the text form leaves out what is empty.
        if (format == kvcli::OutputFormat::Json) {
            // Shape "kvelorim-language" 1: resources/json-schema/language.schema.json.
            kvcli::printJson(
                c.out, {{QStringLiteral("format"), QStringLiteral("kvelorim-language")},
                        {QStringLiteral("version"), 1},
                        {QStringLiteral("user"), session.user()},
                        {QStringLiteral("language"), lookup.language},
                        {QStringLiteral("service"), lookup.address.isEmpty() ? QJsonValue()
                                                                             : QJsonValue(kv::soap::shownAddress(lookup.address))},
                        {QStringLiteral("program"), program},
                        {QStringLiteral("source"), QLatin1String(sourceNames[int(doc.source)])},
                        {QStringLiteral("bytes"), doc.text.isEmpty() ? 0 : int(doc.text.toUtf8().size())},
                        {QStringLiteral("detail"), doc.detail}});
            return 0;
        }
        c.out << "Usuario: " << session.user() << "\n"
              << "Idioma: " << lookup.language << "\n"
              << "Servicio: " << (lookup.address.isEmpty() ? QStringLiteral("(ninguno)") : kv::soap::shownAddress(lookup.address))
              << "\n"
              << "Programa: " << program << "\n";
        c.out << "Documento: " << sourceNames[int(doc.source)];
        // The size is that of the UTF-8 form, not the number of characters: "año" has 3 characters
        // and counts as 4 bytes. The JSON member bytes is computed in the same way, so both
        // outputs agree.
        if (!doc.text.isEmpty()) c.out << " (" << doc.text.toUtf8().size() << " bytes)";
        c.out << "\n";
        if (!doc.detail.isEmpty()) c.out << "Detalle: " << doc.detail << "\n";
        return 0;
    });

} // namespace
