// Administration commands: the database schema, companies, users and what each user may use.
#include "AdminOpen.h"
#include "Commands.h"
#include "DatabaseCheck.h"

#include "appserver/Admin.h"
#include "appserver/Database.h"
#include "appserver/Schema.h"
#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <cstdio>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace kvcli {

// Builds the Admin on c.server and turns a failure to open it into a ConfigError, which run prints
// without the command's usage line. The caller owns the Admin; the short commands below use it as
// a temporary, so it is gone by the end of their statement.
std::unique_ptr<kv::server::Admin> openAdmin(const Context& c) {
    try {
        return std::make_unique<kv::server::Admin>(c.server);
    } catch (const kv::Error& e) {
        throw ConfigError(e.message());
    }
}

} // namespace kvcli

namespace {

using kvcli::ConfigError;
using kvcli::Context;
using kvcli::Registration;
using kvcli::UsageError;

using kvcli::openAdmin;

// The password from KVELORIM_PASSWORD, or asked twice on the terminal with echo off.
// Never an argument: it would show in the process list and the shell history.
QString readPassword(Context& c) {
    // Taken only to be refused. --password X and --password=X both end here, before the handlers
    // read their positional argument, so the word after --password cannot be mistaken for the
    // user's code.
    if (c.takeOption(QStringLiteral("--password")))
        throw UsageError(
            QStringLiteral("La contraseña no se pasa como argumento: use KVELORIM_PASSWORD o la terminal"));
    // A variable that is set but empty is an error, not a reason to ask on the terminal: a script
    // whose variable came out blank stops here instead of waiting for an answer.
    if (qEnvironmentVariableIsSet("KVELORIM_PASSWORD")) {
        const QString p = qEnvironmentVariable("KVELORIM_PASSWORD");
        if (p.isEmpty()) throw ConfigError(QStringLiteral("KVELORIM_PASSWORD está vacía"));
        return p;
    }
    // Without this test readHiddenLine would find no terminal and return an empty line twice; the
    // two would match, and the error would speak of an empty password instead of the missing
    // terminal.
    if (!kvcli::terminalAvailable())
        throw ConfigError(QStringLiteral("Sin terminal para pedir la contraseña: defina KVELORIM_PASSWORD"));
    const QString first = kvcli::readHiddenLine("Contraseña: ");
    const QString second = kvcli::readHiddenLine("Repita la contraseña: ");
    // The comparison comes first, so one empty and one filled answer count as a mismatch; the next
    // test is left with the case of two empty answers.
    if (first != second) throw UsageError(QStringLiteral("Las contraseñas no coinciden"));
    if (first.isEmpty()) throw UsageError(QStringLiteral("La contraseña no puede estar vacía"));
    return first;
}

// Whether the company's catalogue has the group (a grant of a missing one would be silent).
bool groupExists(kv::server::Admin& admin, int company, int group) {
    // The check runs on the Admin's own database, the one the grant then goes to. The values stand
    // in the order of the placeholders: company for :E, group for :G.
    kv::server::Database& db = admin.database();
    QSqlQuery q = db.prepareOrdered(
        QStringLiteral("SELECT COUNT(*) FROM GN_GIAPI WHERE COD_EMPR = :E AND COD_GRUP = :G"), {company, group});
    db.exec(q);
    // COUNT(*) gives one row even when nothing matches, so the answer is in the value and not in
    // the row's presence. A query that yields no row counts as a missing group.
    return q.next() && q.value(0).toInt() > 0;
}

// Reads --company from the words after the command. run has already moved a --company placed
// before the command words into the Context's company field, so "--company 1 user access ANA"
// still ends in the missing-option error here.
int companyOption(Context& c) {
    const auto v = c.takeOption(QStringLiteral("--company"));
    if (!v) throw UsageError(QStringLiteral("Falta --company N"));
    return kvcli::toInt(*v, QStringLiteral("La empresa"), 1, 32767);
}

// Help texts and registrations are objects at namespace scope: building them when the program
// starts is what makes a command known, and nothing in this file calls them. The help is found
// again by its path, so both objects must spell {"db", "init"} alike.
const kvcli::Help dbInitHelp({"db", "init"}, {
    .description = QStringLiteral("Crea las tablas de KVelorim en una base vacía (un archivo SQLite que no existe o está vacío, o un esquema PostgreSQL sin tablas) y la deja en la última versión del esquema. En una base de KVelorim de una versión anterior no cambia nada y nombra \"kvelorim db upgrade\". No toca la base de otro programa. En PostgreSQL, el usuario de la URI debe poder crear tablas en el esquema: use ?schema=ESQUEMA o una base cuyo dueño sea ese usuario."),
    .examples = {QStringLiteral("kvelorim --server /srv/kvelorim/sitio.db db init"), QStringLiteral("kvelorim --server 'postgresql://kvelorim@db.ejemplo/kvelorim?schema=kvelorim' db init")}});
const Registration
    dbInit({"db", "init"}, QStringLiteral("db init"),
           QStringLiteral("crea las tablas de KVelorim en una base vacía, en la última versión del esquema"),
           [](Context& c) {
               c.expectNoMore();
               // The recorded version is read before openAdmin because opening migrates an older
               // database, and that would skip the copy db upgrade takes first. If the latest
               // version were 5, a recorded 3 would be refused here, while 5, or a value of 0 or
               // less, would go on to initDatabase.
               const int before = kvcli::recordedSchemaVersion(c.server);
               if (before > 0 && before < kv::server::Schema::latestVersion())
                   throw ConfigError(QStringLiteral("La base de datos %1 tiene el esquema versión %2: actualícela con "
                                                    "\"kvelorim db upgrade\" (hace antes una copia)")
                                         .arg(kv::server::parseServerLocation(c.server).display())
                                         .arg(before));
               auto admin = openAdmin(c);
               admin->initDatabase();
               // The version shown is asked of the Admin after initDatabase, so it reports the
               // state reached and not the one intended.
               c.out << "Base de datos " << admin->database().spec().display() << ": esquema versión "
                     << admin->schemaVersion() << "\n";
               return 0;
           });

// A copy of an SQLite database, whole and consistent, in a new file (VACUUM INTO).
void copySqlite(const QString& path, const QString& target) {
    if (QFileInfo::exists(target)) throw UsageError(QStringLiteral("La copia %1 ya existe: elija otra con --backup").arg(target));
    // Qt replaces an existing connection when a second one is added under the same name; the UUID
    // keeps this temporary connection apart from those the process already has.
    const QString name = QStringLiteral("kvcli-backup-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Failures are collected as text rather than thrown inside the block, so the connection is
    // closed and removed on the failing paths too.
    QString problem;
    {
        // db and q must be destroyed before removeDatabase is called: Qt warns that the connection
        // is still in use, and its queries stop working, if it is removed while such objects live.
        // The enclosing block is there to end them in time.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (!db.open()) problem = db.lastError().text();
        else if (!q.prepare(QStringLiteral("VACUUM INTO ?"))) problem = q.lastError().text();
        else {
            // The target is bound as a value, so a path with quotes or spaces needs no escaping in
            // the SQL text.
            q.addBindValue(target);
            if (!q.exec()) problem = q.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // Thrown before upgradeDatabase opens the database through Admin, so a failed copy stops the
    // migration from starting.
    if (!problem.isEmpty())
        throw ConfigError(QStringLiteral("No se pudo copiar %1 en %2: %3 (no se actualizó nada)").arg(path, target, problem));
}

// Works in a fixed order: take the options, refuse a network server, compare versions, secure a
// copy, and only then open the database, because opening is what migrates it. --backup counts only
// on the SQLite path and --backup-done only on the PostgreSQL one.
int upgradeDatabase(Context& c) {
    const std::optional<QString> backup = c.takeOption(QStringLiteral("--backup"));
    const bool backupDone = c.takeFlag(QStringLiteral("--backup-done"));
    c.expectNoMore();
    // Tested before parseServerLocation, which run also calls only for texts that do not name a
    // network server.
    if (kv::server::isNetworkServerText(c.server))
        throw UsageError(QStringLiteral("El servidor de red actualiza su base al empezar: use db upgrade con la base "
                                        "PostgreSQL (postgresql://...)"));
    const kv::server::ServerLocation spec = kv::server::parseServerLocation(c.server);
    const int latest = kv::server::Schema::latestVersion();
    const int before = kvcli::recordedSchemaVersion(c.server);
    // Leaves before any copy or opening, so repeating the command on a current database does not
    // pile up backup files.
    if (before == latest) {
        c.out << "Base de datos " << spec.display() << ": ya tiene el esquema versión " << latest
              << "; no se cambió nada\n";
        return 0;
    }
    QString copy;
    // Only a recorded version above zero and below the latest calls for a copy. With any other
    // value the code goes straight to openAdmin, and copy stays empty, which also drops the line
    // about the copy at the end.
    if (before > 0 && before < latest) {
        if (spec.backend == kv::server::Backend::SQLite) {
            // The default name stands beside the database and carries the old version and the
            // local time: /srv/sitio.db at version 3 gives /srv/sitio.db.v3- followed by date,
            // time and .bak. The time goes down to the second, so a second copy within the same
            // second meets the existing file and is refused by copySqlite.
            copy = backup.value_or(QStringLiteral("%1.v%2-%3.bak")
                                       .arg(spec.path)
                                       .arg(before)
                                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
            copySqlite(spec.path, copy);
        } else if (!backupDone) {
            // For PostgreSQL the copy is the administrator's to make, so the first call stops with
            // a pg_dump command filled in from the URI. spec.password is not among the values put
            // in. The schema option appears only when the URI names a schema, and in lower case,
            // the form to which PostgreSQL folds unquoted names: ?schema=Sitio gives
            // --schema=sitio.
            throw ConfigError(
                QStringLiteral("Antes de actualizar una base PostgreSQL haga una copia, por ejemplo:\n"
                               "  pg_dump --format=custom --file=kvelorim-v%1.dump 'postgresql://%2@%3:%4/%5'%6\n"
                               "y repita la orden con --backup-done (docs/guia/administrador.md, secciones "
                               "\"Copias\" y \"Actualizaciones\")")
                    .arg(before)
                    .arg(spec.user, spec.host)
                    .arg(spec.port)
                    .arg(spec.database,
                         spec.schema.isEmpty() ? QString() : QStringLiteral(" --schema=") + spec.schema.toLower()));
        }
    }
    auto admin = openAdmin(c); // opening migrates
    admin->initDatabase();
    // before was read ahead of the migration, so the line can show both ends, such as 3 -> 5.
    c.out << "Base de datos " << admin->database().spec().display() << ": esquema versión " << before << " -> "
          << admin->schemaVersion() << "\n";
    if (!copy.isEmpty()) c.out << "Copia de la versión " << before << ": " << copy << "\n";
    return 0;
}

// Each option is written as its name and placeholder in one string. commandOptions splits it at
// the space, so "--backup ARCHIVO" completes to files, while "--backup-done", with no second word,
// is known as a flag without a value.
const kvcli::Help dbUpgradeHelp({"db", "upgrade"}, {
    .description = QStringLiteral("Lleva una base de KVelorim de una versión anterior del esquema a la de este programa. "
                                  "Los demás comandos rechazan una base con un esquema anterior y nombran este. En SQLite "
                                  "toma antes una copia entera y consistente (VACUUM INTO) junto a la base; en PostgreSQL "
                                  "pide que se haga antes una copia con pg_dump (escribe la orden) y --backup-done. Una "
                                  "base ya al día no se toca; una de un esquema más nuevo se rechaza."),
    .options = {{QStringLiteral("--backup ARCHIVO"), QStringLiteral("SQLite: la copia (por omisión BASE.vN-FECHA-HORA.bak junto a la base)")},
                {QStringLiteral("--backup-done"), QStringLiteral("PostgreSQL: la copia con pg_dump ya está hecha")}},
    .examples = {QStringLiteral("kvelorim --server /srv/kvelorim/sitio.db db upgrade"),
                 QStringLiteral("pg_dump --format=custom --file=kvelorim.dump 'postgresql://kvelorim@db/kvelorim'"),
                 QStringLiteral("kvelorim --server 'postgresql://kvelorim@db/kvelorim' db upgrade --backup-done")}});
// The usage is more than text to show: commandOptions and positionalPlaceholders parse it for
// shell completion, so its brackets, spaces and placeholders have to keep this form.
const Registration dbUpgrade({"db", "upgrade"}, QStringLiteral("db upgrade [--backup ARCHIVO] [--backup-done]"),
                             QStringLiteral("actualiza el esquema de una base de una versión anterior, con una copia antes"),
                             upgradeDatabase);

const kvcli::Help companyAddHelp({"company", "add"}, {
    .description = QStringLiteral("Agrega la empresa CODIGO (un número de 1 a 32767) con el NOMBRE dado; el resto de la línea es el nombre."),
    .examples = {QStringLiteral("kvelorim company add 1 'Nómina Central'")}});
const Registration companyAdd({"company", "add"}, QStringLiteral("company add CODIGO NOMBRE"),
                              QStringLiteral("agrega una empresa"), [](Context& c) {
                                  // The code is taken first because all the words left after it
                                  // form the name. A code outside 1 to 32767 is refused before the
                                  // database is opened.
                                  const int code =
                                      kvcli::toInt(c.takeArgument(QStringLiteral("el código de la empresa")),
                                                   QStringLiteral("El código de la empresa"), 1, 32767);
                                  if (c.args.isEmpty())
                                      throw UsageError(QStringLiteral("Falta el nombre de la empresa"));
                                  // Words given without quotes are joined with one space, so
                                  // company add 1 Nómina Central and the quoted form give the same
                                  // name. Spaces inside a single quoted argument stay as typed.
                                  const QString name = c.args.join(QLatin1Char(' '));
                                  // The name has used up the remaining words, so clearing them
                                  // takes the place of the expectNoMore call of the other
                                  // commands.
                                  c.args.clear();
                                  // The message comes after the call, so an exception from
                                  // openAdmin or addCompany leaves it unprinted and reaches run.
                                  openAdmin(c)->addCompany(code, name);
                                  c.out << "Empresa " << code << " agregada: " << name << "\n";
                                  return 0;
                              });

// The password variable is declared here because the usage has no "--user U": printCommandHelp
// adds that variable by itself only for commands that log in, and this one does not.
const kvcli::Help userAddHelp({"user", "add"}, {
    .description = QStringLiteral("Agrega el usuario CODIGO (hasta 8 caracteres). La contraseña nunca es un argumento: se toma de KVELORIM_PASSWORD o se pide dos veces en la terminal, y se guarda solo como hash PBKDF2-HMAC-SHA256 con sal. Después, \"kvelorim user access\" le da una empresa y \"kvelorim user grant\" los grupos que puede usar."),
    .options = {{QStringLiteral("--name NOMBRE"), QStringLiteral("el nombre del usuario (obligatorio)")}},
    .environment = {{QStringLiteral("KVELORIM_PASSWORD"), QStringLiteral("la contraseña del usuario nuevo; sin ella se pide en la terminal")}},
    .examples = {QStringLiteral("kvelorim user add ANA --name 'Ana Pérez'")}});
const Registration
    userAdd({"user", "add"}, QStringLiteral("user add CODIGO --name NOMBRE"),
            QStringLiteral("agrega un usuario; la contraseña viene de KVELORIM_PASSWORD o de la terminal"),
            [](Context& c) {
                // --name and its value must leave c.args before the code is taken. With --name
                // 'Ana Pérez' ANA, takeArgument would otherwise return the name as the user's
                // code.
                const auto name = c.takeOption(QStringLiteral("--name"));
                const QString password = readPassword(c);
                const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
                if (!name) throw UsageError(QStringLiteral("Falta --name NOMBRE"));
                c.expectNoMore();
                openAdmin(c)->addUser(code, *name, password);
                c.out << "Usuario " << code << " agregado\n";
                return 0;
            });

const kvcli::Help userPasswordHelp({"user", "password"}, {
    .description = QStringLiteral("Cambia la contraseña del usuario CODIGO; la nueva viene de KVELORIM_PASSWORD o se pide dos veces en la terminal."),
    .environment = {{QStringLiteral("KVELORIM_PASSWORD"), QStringLiteral("la contraseña nueva; sin ella se pide en la terminal")}},
    .examples = {QStringLiteral("kvelorim user password ANA")}});
const Registration userPassword({"user", "password"}, QStringLiteral("user password CODIGO"),
                                QStringLiteral("cambia la contraseña (KVELORIM_PASSWORD o la terminal)"),
                                [](Context& c) {
                                    // The old password is not asked for: the command works on the
                                    // database through Admin and not through a session of the
                                    // user.
                                    const QString password = readPassword(c);
                                    const QString code =
                                        c.takeArgument(QStringLiteral("el código del usuario"));
                                    c.expectNoMore();
                                    openAdmin(c)->setPassword(code, password);
                                    c.out << "Contraseña de " << code << " cambiada\n";
                                    return 0;
                                });

const kvcli::Help userBlockHelp({"user", "block"}, {
    .description = QStringLiteral("Bloquea al usuario CODIGO: ya no puede iniciar sesión (las sesiones que tenga abiertas terminan en su próxima llamada)."),
    .examples = {QStringLiteral("kvelorim user block ANA")}});
const Registration userBlock({"user", "block"}, QStringLiteral("user block CODIGO"),
                             QStringLiteral("bloquea al usuario: no puede iniciar sesión"), [](Context& c) {
                                 // Needs only the user's code; any word left over is an error
                                 // before the database is opened.
                                 const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
                                 c.expectNoMore();
                                 openAdmin(c)->blockUser(code);
                                 c.out << "Usuario " << code << " bloqueado\n";
                                 return 0;
                             });

const kvcli::Help userUnblockHelp({"user", "unblock"}, {
    .description = QStringLiteral("Desbloquea al usuario CODIGO, que vuelve a poder iniciar sesión."),
    .examples = {QStringLiteral("kvelorim user unblock ANA")}});
const Registration userUnblock({"user", "unblock"}, QStringLiteral("user unblock CODIGO"),
                               QStringLiteral("desbloquea al usuario"), [](Context& c) {
                                   // The counterpart of user block, with the same order: take the
                                   // code, refuse leftovers, then open the database and change the
                                   // user.
                                   const QString code =
                                       c.takeArgument(QStringLiteral("el código del usuario"));
                                   c.expectNoMore();
                                   openAdmin(c)->unblockUser(code);
                                   c.out << "Usuario " << code << " desbloqueado\n";
                                   return 0;
                               });

const kvcli::Help userAccessHelp({"user", "access"}, {
    .description = QStringLiteral("Da al usuario CODIGO la entrada a la empresa N con su tipo y sus permisos; repetirlo "
                                  "cambia el tipo y los permisos. Tipos: C (la 2.ª letra decide si ejecuta: S ejecuta, N "
                                  "solo consulta), D (ejecuta) y A (consulta, y ve las columnas de auditoría al exportar). "
                                  "LETRAS son hasta cinco permisos, cada uno S o N: la 1.ª con la 2.ª habilita Aceptar y "
                                  "Selección; la 2.ª es obligatoria con el tipo C (sin ella el usuario no entra al "
                                  "programa); la 3.ª a la 5.ª son de otras ventanas de la suite."),
    .options = {{QStringLiteral("--company N"), QStringLiteral("la empresa (obligatoria)")}, {QStringLiteral("--type C|D|A"), QStringLiteral("el tipo de usuario (obligatorio)")}, {QStringLiteral("--perms LETRAS"), QStringLiteral("los permisos, S o N cada uno (por omisión ninguno; con el tipo C al menos dos)")}},
    .examples = {QStringLiteral("kvelorim user access ANA --company 1 --type C --perms SS")}});
// commandOptions passes over --company when it meets it in a usage, as it is also a global option.
// Completion still offers it for this command because the help above lists it among its options.
const Registration userAccess(
    {"user", "access"}, QStringLiteral("user access CODIGO --company N --type C|D|A --perms LETRAS"),
    QStringLiteral("la empresa en la que el usuario puede entrar, con su tipo y sus permisos"),
    [](Context& c) {
        // All options leave c.args before takeArgument, which returns the first word not starting
        // with "--". In --company 1 --type C ANA, taking the argument first would give "1" as the
        // user's code.
        const int company = companyOption(c);
        const auto type = c.takeOption(QStringLiteral("--type"));
        const auto perms = c.takeOption(QStringLiteral("--perms"));
        const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
        c.expectNoMore();
        if (!type) throw UsageError(QStringLiteral("Falta --type C|D|A"));
        // Case and outer spaces are forgiven, so " c" becomes "C". That form goes to grantAccess,
        // while the error below quotes the text as it was typed.
        const QString t = type->trimmed().toUpper();
        if (t != QLatin1String("C") && t != QLatin1String("D") && t != QLatin1String("A"))
            throw UsageError(QStringLiteral("Tipo de Usuario Inválido: \"%1\" (C, D o A)").arg(*type));
        // Without --perms an empty string is passed on, and the message shows it as a pair of
        // empty quotes. Letters that were given go to grantAccess as typed.
        openAdmin(c)->grantAccess(code, company, t, perms.value_or(QString()));
        c.out << "Usuario " << code << ": empresa " << company << ", tipo " << t << ", permisos \""
              << perms.value_or(QString()) << "\"\n";
        return 0;
    });

const kvcli::Help userGrantHelp({"user", "grant"}, {
    .description = QStringLiteral("Permite al usuario CODIGO usar el grupo de API GRUPO de la empresa N; el grupo debe existir en el catálogo de la empresa (impórtelo antes con \"kvelorim catalogue import\")."),
    .options = {{QStringLiteral("--company N"), QStringLiteral("la empresa (obligatoria)")}, {QStringLiteral("--group GRUPO"), QStringLiteral("el código del grupo (obligatorio)")}},
    .examples = {QStringLiteral("kvelorim user grant ANA --company 1 --group 10")}});
const Registration
    userGrant({"user", "grant"}, QStringLiteral("user grant CODIGO --company N --group GRUPO"),
              QStringLiteral("un grupo de API que el usuario puede usar en la empresa"), [](Context& c) {
                  const int company = companyOption(c);
                  const auto group = c.takeOption(QStringLiteral("--group"));
                  const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
                  c.expectNoMore();
                  if (!group) throw UsageError(QStringLiteral("Falta --group G"));
                  // The upper bound is the largest value of a 32-bit int, so each positive code
                  // the type can hold is accepted, and zero and negative ones are refused.
                  const int g = kvcli::toInt(*group, QStringLiteral("El grupo"), 1, 2147483647);
                  // Kept in a variable, unlike in the shorter commands, because the group check
                  // and the grant both need it. It is opened only after the whole command line has
                  // been accepted.
                  auto admin = openAdmin(c);
                  if (!groupExists(*admin, company, g))
                      throw UsageError(QStringLiteral("No existe el grupo %1 en la empresa %2 (importe antes su "
                                                      "catálogo)")
                                           .arg(g)
                                           .arg(company));
                  admin->grantGroup(code, company, g);
                  c.out << "Usuario " << code << ": grupo " << g << " de la empresa " << company << "\n";
                  return 0;
              });

} // namespace
