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

namespace {

using kvcli::ConfigError;
using kvcli::Context;
using kvcli::Registration;
using kvcli::UsageError;

using kvcli::openAdmin;

const Registration serviceSet(
    {"service", "set"}, QStringLiteral("service set TIPO URL [--description TEXTO]"),
    QStringLiteral("guarda la dirección de un servicio (EML: el servicio de traducción)"), [](Context& c) {
        const auto description = c.takeOption(QStringLiteral("--description"));
        const QString type = c.takeArgument(QStringLiteral("el tipo de servicio"));
        const QString url = c.takeArgument(QStringLiteral("la dirección del servicio"));
        c.expectNoMore();
        kv::server::setService(*openAdmin(c), type, url, description.value_or(QString()));
        c.out << "Servicio " << type.trimmed().toUpper() << ": " << url.trimmed() << "\n";
        return 0;
    });

const Registration serviceList({"service", "list"}, QStringLiteral("service list"),
                               QStringLiteral("muestra las direcciones de los servicios"), [](Context& c) {
                                   c.expectNoMore();
                                   const auto services = kv::server::listServices(*openAdmin(c));
                                   if (services.isEmpty()) c.out << "No hay servicios\n";
                                   for (const auto& s : services)
                                       c.out << s.type << "\t" << kv::soap::shownAddress(s.url)
                                             << (s.description.isEmpty() ? QString() : "\t" + s.description) << "\n";
                                   return 0;
                               });

const Registration serviceRemove({"service", "remove"}, QStringLiteral("service remove TIPO"),
                                 QStringLiteral("borra la dirección de un servicio"), [](Context& c) {
                                     const QString type = c.takeArgument(QStringLiteral("el tipo de servicio"));
                                     c.expectNoMore();
                                     kv::server::removeService(*openAdmin(c), type);
                                     c.out << "Servicio " << type.trimmed().toUpper() << " borrado\n";
                                     return 0;
                                 });

const Registration userLanguage(
    {"user", "language"}, QStringLiteral("user language CODIGO N"),
    QStringLiteral("fija el idioma del usuario (0: sin traducción, las ventanas en español)"), [](Context& c) {
        const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
        const int language = kvcli::toInt(c.takeArgument(QStringLiteral("el idioma")), QStringLiteral("El idioma"), 0, 32767);
        c.expectNoMore();
        kv::server::setUserLanguage(*openAdmin(c), code, language);
        c.out << "Idioma de " << code << ": " << language << "\n";
        return 0;
    });

const Registration languageCheck(
    {"language", "check"}, QStringLiteral("language check ARCHIVO"),
    QStringLiteral("revisa un documento de idioma y nombra el miembro y la entrada que fallan"), [](Context& c) {
        const QString path = c.takeArgument(QStringLiteral("el archivo del documento"));
        c.expectNoMore();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw kv::Error(QStringLiteral("No se puede leer %1: %2").arg(path, file.errorString()));
        if (file.size() > kv::language::kMaxDocumentBytes)
            throw kv::Error(QStringLiteral("El documento de idioma supera el límite de %1 bytes (%2 bytes)")
                                .arg(kv::language::kMaxDocumentBytes)
                                .arg(file.size()));
        const auto doc = kv::language::parseDocument(QString::fromUtf8(file.readAll()));
        c.out << "Documento válido: " << doc.entries << " entradas; texto " << doc.texto.size() << ", etiqueta "
              << doc.etiqueta.size() << ", campo " << doc.campo.size() << " claves distintas\n";
        return 0;
    });

const Registration languageShow(
    {"language", "show"}, QStringLiteral("language show [--program PROGRAMA]"),
    QStringLiteral("muestra qué documento de idioma recibe el usuario y de dónde (servicio, copia en disco o ninguno)"),
    [](Context& c) {
        const QString program = c.takeOption(QStringLiteral("--program")).value_or(QStringLiteral("KVelorim"));
        c.expectNoMore();
        kvcli::EngineSession session(c);
        const kv::language::LanguageLookup lookup = kv::language::lookupLanguage(session.connection(), session.user());
        const kv::language::LanguageDocument doc = kv::language::fetchLanguageDocument(lookup, program);
        c.out << "Usuario: " << session.user() << "\n"
              << "Idioma: " << lookup.language << "\n"
              << "Servicio: " << (lookup.address.isEmpty() ? QStringLiteral("(ninguno)") : kv::soap::shownAddress(lookup.address))
              << "\n"
              << "Programa: " << program << "\n";
        static const char* sources[] = {"ninguno", "servicio", "memoria", "copia en disco"};
        c.out << "Documento: " << sources[int(doc.source)];
        if (!doc.text.isEmpty()) c.out << " (" << doc.text.toUtf8().size() << " bytes)";
        c.out << "\n";
        if (!doc.detail.isEmpty()) c.out << "Detalle: " << doc.detail << "\n";
        return 0;
    });

} // namespace
