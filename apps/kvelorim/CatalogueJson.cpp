// The catalogue of a company as a JSON file (docs/catalogue-format.md): import and export.
// Both log in as the user, and go through the application server like the windows do.
#include "Commands.h"
#include "EngineSession.h"
#include "OpenApiCommand.h"

#include "engine/CatalogueFile.h"
#include "platform/text/Error.h"

#include <QFile>
#include <QSaveFile>
#include <utility>

namespace {

using kvcli::Context;
using kvcli::EngineSession;
using kvcli::Registration;
using kvcli::UsageError;

// Picks one of four sources. --openapi, --curl and --postman are tried in that order, and the
// first one present hands c, with its remaining words, to its own importer. Only without them is
// the positional file read, parsed and stored here.
int importCatalogue(Context& c) {
    if (const std::optional<QString> openApi = c.takeOption(QStringLiteral("--openapi")))
        return kvcli::importOpenApi(c, *openApi);
    if (const std::optional<QString> curl = c.takeOption(QStringLiteral("--curl"))) return kvcli::importCurl(c, *curl);
    if (const std::optional<QString> postman = c.takeOption(QStringLiteral("--postman")))
        return kvcli::importPostman(c, *postman);
    const QString path = c.takeArgument(QStringLiteral("el archivo del catálogo"));
    c.expectNoMore();
    // "-": the file comes through standard input.
    QFile f;
    // One QFile serves both sources: it is opened on the process's stdin for "-" and otherwise
    // given the path first. Its errorString then explains a failure in either case.
    const bool fromStdin = path == QLatin1String("-");
    if (fromStdin ? !f.open(stdin, QIODevice::ReadOnly) : (f.setFileName(path), !f.open(QIODevice::ReadOnly)))
        throw UsageError(QStringLiteral("No se pudo leer %1: %2").arg(fromStdin ? QStringLiteral("la entrada estándar") : path,
                                                                       f.errorString()));
    // Read in one piece of the file's size (readAll grows its buffer to the next power of two).
    QByteArray text = !fromStdin && f.size() > 0 ? f.read(f.size()) : f.readAll();
    // A failed read can return fewer bytes or none without throwing, so the error state is tested
    // before the text is parsed as if it were whole.
    if (f.error() != QFileDevice::NoError)
        throw UsageError(QStringLiteral("No se pudo leer %1: %2").arg(fromStdin ? QStringLiteral("la entrada estándar") : path,
                                                                       f.errorString()));
    kv::CatalogueRows catalogue;
    try {
        // The exchange leaves text empty, so this function no longer holds the file's bytes while
        // the parsed rows are being stored.
        catalogue = kv::parseCatalogueRows(std::exchange(text, QByteArray()));
    } catch (const kv::Error& e) {
        throw UsageError(QStringLiteral("%1: %2").arg(path, e.message()));
    }
    // The session starts after the file has been read and parsed, so a bad file is reported
    // without logging in.
    EngineSession s(c);
    // The company in the file does not choose the target; the session does. A file of company 3
    // imported in a session of company 1 is stored in 1, with this notice, which --quiet silences.
    if (catalogue.company && *catalogue.company != s.company())
        c.notes() << "kvelorim: aviso: el archivo es de la empresa " << *catalogue.company << "; se importa en la empresa "
              << s.company() << "\n";
    // The counts are copied before catalogue is moved into storeCatalogue, because the moved-from
    // object can no longer be relied on for the final message.
    const int groups = catalogue.groupCount, endpoints = catalogue.endpointCount;
    kv::storeCatalogue(s.connection(), std::move(catalogue), s.company());
    c.out << "Catálogo importado en la empresa " << s.company() << ": " << groups << " grupo(s), " << endpoints
          << " endpoint(s)\n";
    return 0;
}

int exportCatalogue(Context& c) {
    // The flag is removed before --output looks for its value. In "--output --include-secrets" the
    // option is then left without a value and reported, instead of writing to a file named like
    // the flag.
    const bool secrets = c.takeFlag(QStringLiteral("--include-secrets"));
    const std::optional<QString> output = c.takeOption(QStringLiteral("--output"));
    c.expectNoMore();
    EngineSession s(c);
    const QByteArray text = kv::writeCatalogue(kv::readCatalogue(s.connection(), s.company()), secrets);
    // No --output and "--output -" both mean standard output, and nothing but the JSON is written
    // there.
    if (!output || *output == QLatin1String("-")) {
        c.out << QString::fromUtf8(text);
        return 0;
    }
    // QSaveFile writes to a temporary file and puts it in place of the target only at commit. If
    // opening, setting permissions or writing fails, the exception leaves without a commit and an
    // existing export stays as it was.
    QSaveFile f(*output);
    // The file is the owner's only from its first byte, whatever the umask.
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        f.write(text) != text.size() || !f.commit())
        throw kv::Error(QStringLiteral("No se pudo escribir %1: %2").arg(*output, f.errorString()));
    // The confirmation goes through notes to the error stream, so it obeys --quiet.
    c.notes() << "Catálogo de la empresa " << s.company() << " escrito en " << *output << "\n";
    return 0;
}

const kvcli::Help importRegistrationHelp({"catalogue", "import"}, {
    .description = QStringLiteral("Guarda en la empresa los grupos, endpoints y estructuras de un archivo JSON (el formato de \"kvelorim catalogue export\", descrito en docs/catalogue-format.md), o convierte las operaciones POST de una descripción OpenAPI 3 o Swagger 2.0, o las órdenes curl POST de la documentación de una API, en los endpoints de un grupo, o las peticiones POST de una colección en endpoints de un grupo por carpeta, y lista lo que no pudo convertir. Un error en el archivo no guarda nada. \"-\" lee la entrada estándar."),
    .options = {{QStringLiteral("ARCHIVO|-"), QStringLiteral("el catálogo en JSON")}, {QStringLiteral("--openapi ARCHIVO|-"), QStringLiteral("una descripción OpenAPI 3 o Swagger 2.0 (YAML o JSON)")}, {QStringLiteral("--curl 'curl …'|ARCHIVO|-"), QStringLiteral("una orden curl, o un archivo de órdenes curl, leídas como las lee un shell POSIX y nunca ejecutadas")}, {QStringLiteral("--postman ARCHIVO|-"), QStringLiteral("una colección v2.0 o v2.1: cada carpeta un grupo, cada petición POST un endpoint")}, {QStringLiteral("--group CODIGO"), QStringLiteral("con --openapi o --curl: el grupo de los endpoints (por omisión uno nuevo); con --postman: el código desde el que se numeran los grupos nuevos")}, {QStringLiteral("--server-url URL"), QStringLiteral("con --openapi: la dirección base (por omisión la primera de servers)")}},
    .examples = {QStringLiteral("kvelorim --user ADMIN catalogue import catalogo.json"), QStringLiteral("kvelorim --user ADMIN catalogue import --openapi api.yaml --group 20"), QStringLiteral("kvelorim --user ADMIN catalogue import --curl \"curl -X POST https://api.example.com/v1/empleados --json '{\\\"nombre\\\":\\\"Ana\\\"}'\"")}});
// The "--user U" in this usage has an effect: logsIn looks for that exact text to decide whether
// the help shows the login options and variables.
const Registration importRegistration({"catalogue", "import"},
                                      QStringLiteral("[--user U] [--company N] catalogue import ARCHIVO|- | --openapi ARCHIVO|- "
                                                     "[--group CODIGO] [--server-url URL] | --curl 'curl …'|ARCHIVO|- "
                                                     "[--group CODIGO] | --postman ARCHIVO|- [--group CODIGO]"),
                                      QStringLiteral("guarda los grupos, endpoints y estructuras de un archivo JSON, o las "
                                                     "operaciones POST de una descripción OpenAPI 3 o Swagger 2.0 (JSON o YAML), o las "
                                                     "órdenes curl POST de la documentación de una API"),
                                      importCatalogue);
const kvcli::Help exportRegistrationHelp({"catalogue", "export"}, {
    .description = QStringLiteral("Escribe el catálogo de la empresa (grupos, endpoints y estructuras) como JSON, en la salida estándar o en un archivo que solo su dueño puede leer. Los tokens y contraseñas se omiten salvo con --include-secrets."),
    .options = {{QStringLiteral("--output ARCHIVO"), QStringLiteral("el archivo de salida (por omisión la salida estándar; \"-\" también)")}, {QStringLiteral("--include-secrets"), QStringLiteral("incluye tokens y contraseñas")}},
    .examples = {QStringLiteral("kvelorim --user ADMIN catalogue export --output catalogo.json")}});
// The login options stand before the command words, as run expects global options there.
// positionalPlaceholders cuts the usage after "catalogue export", so U and N are not taken for
// arguments.
const Registration exportRegistration(
    {"catalogue", "export"}, QStringLiteral("[--user U] [--company N] catalogue export [--output ARCHIVO] [--include-secrets]"),
    QStringLiteral("escribe el catálogo de la empresa como JSON (sin tokens ni contraseñas salvo --include-secrets)"),
    exportCatalogue);

} // namespace
