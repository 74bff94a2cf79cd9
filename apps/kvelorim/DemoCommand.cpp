// kvelorim demo: a demo SQLite database whose endpoints point at the bundled sample API.
#include "Commands.h"
#include "DatabaseCheck.h"
#include "EngineSession.h"

#include "appserver/Admin.h"
#include "appserver/ServerLocation.h"
#include "appserver/ServiceAdmin.h"
#include "engine/CatalogueFile.h"
#include "platform/text/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

using kvcli::ConfigError;
using kvcli::Context;
using kvcli::Registration;
using kvcli::UsageError;

const QString kDemoUser = QStringLiteral("DEMO");
// Used for the company created, the access granted, the catalogue stored and the login, which must
// all name the same company.
constexpr int kCompany = 1;

// The demo user's password: KVELORIM_PASSWORD, else the setting KVELORIM_DEMO_PASSWORD, whose
// default ("demo") is documented in the README.
QString demoPassword(QString* source) {
    // An empty variable counts as unset. With KVELORIM_PASSWORD empty and KVELORIM_DEMO_PASSWORD
    // set to abc, the result is abc and source names the second variable. The caller prints source
    // in place of the password.
    for (const char* name : {"KVELORIM_PASSWORD", "KVELORIM_DEMO_PASSWORD"}) {
        const QString v = qEnvironmentVariable(name);
        if (!v.isEmpty()) {
            *source = QString::fromLatin1(name);
            return v;
        }
    }
    *source = QStringLiteral("la contraseña de demostración por omisión (KVELORIM_DEMO_PASSWORD)");
    return QStringLiteral("demo");
}

// A value may be absent: for an array, for its columns, and for an item whose value comes from
// another endpoint. parent is the number of the array item that a column belongs to.
kv::CatalogueItem item(int n, const char* name, const char* type, const std::optional<QString>& value,
                       std::optional<int> parent = std::nullopt) {
    kv::CatalogueItem i;
    i.item = n;
    i.name = QString::fromUtf8(name);
    i.type = QString::fromLatin1(type);
    i.value = value;
    i.parent = parent;
    return i;
}

// Leaves auth, tokenFrom, headers and elements to the caller, and uses the name as the description
// too.
kv::CatalogueEndpoint endpoint(int code, const char* name, const QString& url, const char* resource, const char* format) {
    kv::CatalogueEndpoint e;
    e.code = code;
    e.name = QString::fromUtf8(name);
    e.description = e.name;
    e.url = url;
    e.resource = QString::fromLatin1(resource);
    e.bodyFormat = QString::fromLatin1(format);
    return e;
}

kv::Catalogue demoCatalogue(const QString& api) {
    // Names endpoint 101 and a dotted path. Endpoints 102 and 104 take their token from it, so the
    // token endpoint must keep this code.
    const kv::CatalogueSource token{101, QStringLiteral("data.authorization")};

    kv::CatalogueEndpoint auth = endpoint(101, "Token de acceso", api, "auth/token", "J");
    auth.elements = {item(1, "client_id", "S", QStringLiteral("kvelorim-demo")),
                     item(2, "grant_type", "S", QStringLiteral("client_credentials"))};

    kv::CatalogueEndpoint echo = endpoint(102, "Eco JSON", api, "echo/json", "J");
    echo.auth = QStringLiteral("R");
    echo.tokenFrom = token;
    echo.headers = {item(1, "X-Demo", "S", QStringLiteral("kvelorim"))};
    // Built apart because item() has no parameter for a source. Its number 7 falls between columns
    // 6 and 8 of array 5: a column is tied to its array by parent, not by its position.
    kv::CatalogueItem scheme = item(7, "esquema", "S", std::nullopt);
    scheme.from = kv::CatalogueSource{101, QStringLiteral("data.token_type")};
    echo.elements = {item(2, "nombre", "S", QString::fromUtf8("Ana Pérez")),
                     item(3, "salario", "F", QStringLiteral("1500.50")),
                     item(4, "ingreso", "D", QStringLiteral("15/03/2024")),
                     item(5, "lineas", "A", std::nullopt),
                     item(6, "concepto", "S", std::nullopt, 5),
                     scheme,
                     item(8, "valor", "S", std::nullopt, 5)};

    kv::CatalogueEndpoint form = endpoint(103, "Eco formulario", api, "echo/form", "F");
    form.elements = {item(1, "nombre", "S", QString::fromUtf8("Luis Gómez")), item(2, "ciudad", "S", QStringLiteral("Bogotá"))};

    kv::CatalogueEndpoint employees = endpoint(104, "Crear empleado", api, "employees", "J");
    employees.auth = QStringLiteral("R");
    employees.tokenFrom = token;
    employees.elements = {item(1, "name", "S", QStringLiteral("Carla Ruiz")), item(2, "role", "S", QStringLiteral("Analista"))};

    kv::CatalogueEndpoint flaky = endpoint(105, "Reintento", api, "flaky", "J");
    flaky.elements = {item(1, "intento", "S", QStringLiteral("uno"))};

    kv::CatalogueGroup nomina;
    nomina.code = 1;
    nomina.name = QString::fromUtf8("Nómina");
    nomina.description = QString::fromUtf8("Endpoints de demostración sobre la API de ejemplo");
    // The braces copy the endpoints, so later changes to auth, echo, form or employees would not
    // reach the group.
    nomina.endpoints = {auth, echo, form, employees};
    kv::CatalogueGroup red;
    red.code = 2;
    red.name = QStringLiteral("Red");
    red.description = QStringLiteral("Un servicio que falla una vez y responde al segundo intento");
    red.endpoints = {flaky};
    kv::Catalogue c;
    c.company = kCompany;
    c.groups = {nomina, red};
    return c;
}

QString demoDefaultPath() {
    // An unset or empty XDG_DATA_HOME falls back to the default that the XDG base directory
    // convention gives it.
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/kvelorim/demo.db");
}

// Replaces or creates the file, fills it through Admin, then logs in as the new user to store the
// catalogue. Nothing on disk is touched until the arguments, the backend and the demo mark of an
// existing file have been checked.
int demo(Context& c) {
    const bool force = c.takeFlag(QStringLiteral("--force"));
    std::optional<QString> api = c.takeOption(QStringLiteral("--api-url"));
    // The option wins over the variable and the variable over the built-in address.
    // qEnvironmentVariable uses its default only for an unset variable, so one set to empty gives
    // an empty address.
    const QString translation = c.takeOption(QStringLiteral("--translation-url"))
                                    .value_or(qEnvironmentVariable("KVELORIM_TRANSLATION_URL",
                                                                   QStringLiteral("http://127.0.0.1:54310/SKWsQorid.svc/soap")));
    c.expectNoMore();
    // The slashes at its end are dropped next, since the log and catalogue listings put their own
    // slash between address and resource.
    if (!api) api = qEnvironmentVariable("KVELORIM_SAMPLE_API_URL", QStringLiteral("http://127.0.0.1:8089"));
    while (api->endsWith(QLatin1Char('/'))) api->chop(1);

    // Never the working database by default: the demo has a file of its own.
    if (!c.serverGiven) c.server = demoDefaultPath();
    // c.server is settled first because EngineSession is later built from c and must open the same
    // file as spec.
    const kv::server::ServerLocation spec = kv::server::parseServerLocation(c.server);
    if (spec.backend != kv::server::Backend::SQLite)
        throw ConfigError(QStringLiteral("La demostración crea una base SQLite: use --server con una ruta de archivo"));
    if (QFileInfo::exists(spec.path)) {
        if (!force)
            throw ConfigError(QStringLiteral("Ya existe %1: use --force para crearla de nuevo").arg(spec.path));
        // Must come before the removal: isDemoDatabase is false for a file without the mark or one
        // that cannot be read, so --force leaves those alone.
        if (!kvcli::isDemoDatabase(spec.path))
            throw ConfigError(QStringLiteral("%1 no la creó \"kvelorim demo\": --force solo reemplaza una base de "
                                             "demostración")
                                  .arg(spec.path));
        // The -wal and -shm files are SQLite's write-ahead log and its index. Left behind, they
        // could be taken for those of the new database with the same name.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(spec.path + suffix);
    }
    // SQLite creates the file but not the folders above it.
    QDir().mkpath(QFileInfo(spec.path).absolutePath());

    QString source;
    // Read once, so that the user is created and logged in with the same password.
    const QString password = demoPassword(&source);
    {
        kv::server::Admin admin(spec);
        // Marked right after Admin is built, so a failure in a later step still leaves a file that
        // --force may replace.
        kvcli::markDemoDatabase(spec.path);
        admin.addCompany(kCompany, QStringLiteral("Empresa Demo"));
        admin.addUser(kDemoUser, QStringLiteral("Usuario Demo"), password);
        admin.grantAccess(kDemoUser, kCompany, QStringLiteral("C"), QStringLiteral("SS"));
        // Groups 1 and 2 are the codes given in demoCatalogue; a group added there needs a grant
        // here, or DEMO would not see it.
        admin.grantGroup(kDemoUser, kCompany, 1);
        admin.grantGroup(kDemoUser, kCompany, 2);
        // The demo's translation service (kvelorim-translation-service) and English for the user.
        kv::server::setService(admin, QStringLiteral("EML"), translation,
                               QString::fromUtf8("Servicio de traducción de demostración"));
        kv::server::setUserLanguage(admin, kDemoUser, 2);
    }
    // Overrides a user or company given on the command line, since the login must be the one just
    // created.
    c.user = kDemoUser;
    c.company = QString::number(kCompany);
    kvcli::EngineSession session(c, password);
    const kv::Catalogue catalogue = demoCatalogue(*api);
    kv::storeCatalogue(session.connection(), catalogue, kCompany, session.user());

    c.out << "Base de demostración: " << spec.path << "\n"
          << "Empresa " << kCompany << ", usuario " << kDemoUser << " (contraseña: " << source << ")\n"
          << catalogue.groups.size() << " grupos y " << catalogue.endpointCount() << " endpoints sobre " << *api
          << " (la API de ejemplo: kvelorim-sample-api)\n"
          << "Idioma del usuario: 2 (inglés), servicio de traducción " << translation << "\n"
          << "Pruebe: kvelorim --server " << spec.path << " --user " << kDemoUser << " catalogue\n";
    return 0;
}

const kvcli::Help demoRegistrationHelp({"demo"}, {
    .description = QStringLiteral("Crea una base SQLite de demostración: la empresa 1, el usuario DEMO, dos grupos y cinco endpoints que apuntan a la API de ejemplo (kvelorim-sample-api). Sin --server la base es ~/.local/share/kvelorim/demo.db (nunca KVELORIM_SERVER). --force reemplaza solo una base que hizo demo, nunca una de trabajo."),
    .options = {{QStringLiteral("--api-url URL"), QStringLiteral("la API de ejemplo (por omisión KVELORIM_SAMPLE_API_URL, si no http://127.0.0.1:8089)")}, {QStringLiteral("--translation-url URL"), QStringLiteral("el servicio de traducción del usuario DEMO (por omisión KVELORIM_TRANSLATION_URL, si no http://127.0.0.1:54310/SKWsQorid.svc/soap)")}, {QStringLiteral("--force"), QStringLiteral("reemplaza una base de demostración que ya existe")}},
    .environment = {{QStringLiteral("KVELORIM_PASSWORD"), QStringLiteral("la contraseña del usuario DEMO (si no, KVELORIM_DEMO_PASSWORD)")}, {QStringLiteral("KVELORIM_DEMO_PASSWORD"), QStringLiteral("la contraseña de demostración (por omisión demo)")}, {QStringLiteral("KVELORIM_SAMPLE_API_URL"), QStringLiteral("la API de ejemplo cuando no se da --api-url")}, {QStringLiteral("KVELORIM_TRANSLATION_URL"), QStringLiteral("el servicio de traducción cuando no se da --translation-url")}},
    .examples = {QStringLiteral("kvelorim-sample-api --port 8089 &"), QStringLiteral("kvelorim demo"), QStringLiteral("kvelorim demo --api-url http://127.0.0.1:9000 --force")}});
// Nothing else in the file refers to demo: the command is reached through the function given here.
const Registration demoRegistration({"demo"},
                                    QStringLiteral("[--server ARCHIVO] demo [--api-url URL] [--translation-url URL] [--force]"),
                                    QStringLiteral("crea una base SQLite de demostración cuyos endpoints usan la API "
                                                   "de ejemplo en 127.0.0.1 (KVELORIM_SAMPLE_API_URL); sin --server, "
                                                   "en ~/.local/share/kvelorim/demo.db; --force solo reemplaza una "
                                                   "base que hizo demo"),
                                    demo);

} // namespace
