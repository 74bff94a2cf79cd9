// Administration commands: the database schema, companies, users and what each user may use.
#include "AdminOpen.h"
#include "Commands.h"

#include "appserver/Admin.h"
#include "appserver/Database.h"
#include "platform/text/Error.h"

#include <QSqlQuery>
#include <cstdio>
#include <memory>
#include <termios.h>
#include <unistd.h>

namespace kvcli {

// Turns a failure to open into ConfigError. Only the construction is covered: an Error thrown
// later by a method of the returned object keeps its own type. The caller owns the object, and
// several commands below use it as a temporary that is destroyed at the end of the statement,
// before their message is written.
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
    // Tested before the environment, so the option is refused even when KVELORIM_PASSWORD is set.
    if (c.takeOption(QStringLiteral("--password")))
        throw UsageError(
            QStringLiteral("La contraseña no se pasa como argumento: use KVELORIM_PASSWORD o la terminal"));
    // A variable that is set but empty is an error and does not fall through to the terminal, so a
    // script with a blank value stops here instead of prompting.
    if (qEnvironmentVariableIsSet("KVELORIM_PASSWORD")) {
        const QString p = qEnvironmentVariable("KVELORIM_PASSWORD");
        if (p.isEmpty()) throw ConfigError(QStringLiteral("KVELORIM_PASSWORD está vacía"));
        return p;
    }
    if (!kvcli::terminalAvailable())
        throw ConfigError(QStringLiteral("Sin terminal para pedir la contraseña: defina KVELORIM_PASSWORD"));
    const QString first = kvcli::readHiddenLine("Contraseña: ");
    const QString second = kvcli::readHiddenLine("Repita la contraseña: ");
    if (first != second) throw UsageError(QStringLiteral("Las contraseñas no coinciden"));
    // Two empty lines match each other, so the comparison above does not catch them.
    if (first.isEmpty()) throw UsageError(QStringLiteral("La contraseña no puede estar vacía"));
    return first;
}

// Whether the company's catalogue has the group (a grant of a missing one would be silent).
bool groupExists(kv::server::Admin& admin, int company, int group) {
    kv::server::Database& db = admin.database();
    // Both columns are needed, since the group is looked up within one company: the same number in
    // another company does not count.
    QSqlQuery q = db.prepareOrdered(
        QStringLiteral("SELECT COUNT(*) FROM GN_GIAPI WHERE COD_EMPR = :E AND COD_GRUP = :G"), {company, group});
    db.exec(q);
    // COUNT gives one row even when nothing matches, so the answer lies in the value; next is
    // still needed to step onto that row.
    return q.next() && q.value(0).toInt() > 0;
}

// Shared by the commands that act inside one company. The option has no default: leaving it out is
// a usage error, so access is never given in a company nobody named.
int companyOption(Context& c) {
    const auto v = c.takeOption(QStringLiteral("--company"));
    if (!v) throw UsageError(QStringLiteral("Falta --company N"));
    // The same bounds as in company add, so a code accepted there is accepted here too; change
    // them together.
    return kvcli::toInt(*v, QStringLiteral("La empresa"), 1, 32767);
}

// Keeps the Admin in a variable because three calls need it. The version is read after
// initDatabase has returned, so the line printed shows the schema as it stands after the work.
const Registration
    dbInit({"db", "init"}, QStringLiteral("db init"),
           QStringLiteral("crea la base de datos o la actualiza a la última versión del esquema"),
           [](Context& c) {
               c.expectNoMore();
               auto admin = openAdmin(c);
               admin->initDatabase();
               c.out << "Base de datos " << admin->database().spec().display() << ": esquema versión "
                     << admin->schemaVersion() << "\n";
               return 0;
           });

const Registration companyAdd({"company", "add"}, QStringLiteral("company add CODIGO NOMBRE"),
                              QStringLiteral("agrega una empresa"), [](Context& c) {
                                  const int code =
                                      kvcli::toInt(c.takeArgument(QStringLiteral("el código de la empresa")),
                                                   QStringLiteral("El código de la empresa"), 1, 32767);
                                  // Checked by hand because join would turn an empty list into an
                                  // empty name.
                                  if (c.args.isEmpty())
                                      throw UsageError(QStringLiteral("Falta el nombre de la empresa"));
                                  // Everything after the code is the name, joined with single
                                  // spaces, so it needs no quotes: "company add 5 Casa Central"
                                  // gives company 5 the name "Casa Central". There is no
                                  // expectNoMore here, as no argument can be left over; the list
                                  // is cleared to mark them all as used.
                                  const QString name = c.args.join(QLatin1Char(' '));
                                  c.args.clear();
                                  openAdmin(c)->addCompany(code, name);
                                  c.out << "Empresa " << code << " agregada: " << name << "\n";
                                  return 0;
                              });

const Registration
    userAdd({"user", "add"}, QStringLiteral("user add CODIGO --name NOMBRE"),
            QStringLiteral("agrega un usuario; la contraseña viene de KVELORIM_PASSWORD o de la terminal"),
            [](Context& c) {
                const auto name = c.takeOption(QStringLiteral("--name"));
                // Read before the database is opened, so a refused or mistyped password ends the
                // command with nothing changed.
                const QString password = readPassword(c);
                const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
                // name is an optional and is dereferenced below, so this test has to stay ahead of
                // addUser.
                if (!name) throw UsageError(QStringLiteral("Falta --name NOMBRE"));
                c.expectNoMore();
                openAdmin(c)->addUser(code, *name, password);
                c.out << "Usuario " << code << " agregado\n";
                return 0;
            });

const Registration userPassword({"user", "password"}, QStringLiteral("user password CODIGO"),
                                QStringLiteral("cambia la contraseña (KVELORIM_PASSWORD o la terminal)"),
                                [](Context& c) {
                                    // Follows the same rules as user add: environment first, then
                                    // the terminal asked twice. The old password is not asked for.
                                    const QString password = readPassword(c);
                                    const QString code =
                                        c.takeArgument(QStringLiteral("el código del usuario"));
                                    c.expectNoMore();
                                    openAdmin(c)->setPassword(code, password);
                                    c.out << "Contraseña de " << code << " cambiada\n";
                                    return 0;
                                });

const Registration userBlock({"user", "block"}, QStringLiteral("user block CODIGO"),
                             QStringLiteral("bloquea al usuario: no puede iniciar sesión"), [](Context& c) {
                                 const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
                                 // Comes once the code has been taken, so anything still left is
                                 // an extra argument, and the command stops before it opens the
                                 // database.
                                 c.expectNoMore();
                                 openAdmin(c)->blockUser(code);
                                 c.out << "Usuario " << code << " bloqueado\n";
                                 return 0;
                             });

const Registration userUnblock({"user", "unblock"}, QStringLiteral("user unblock CODIGO"),
                               QStringLiteral("desbloquea al usuario"), [](Context& c) {
                                   const QString code =
                                       c.takeArgument(QStringLiteral("el código del usuario"));
                                   c.expectNoMore();
                                   openAdmin(c)->unblockUser(code);
                                   c.out << "Usuario " << code << " desbloqueado\n";
                                   return 0;
                               });

// Every argument is checked before openAdmin, so a usage error never touches the database. A
// missing --type is an error, but a missing --perms is accepted and passed on as an empty string,
// which the confirmation shows as a pair of empty quotes.
const Registration userAccess(
    {"user", "access"}, QStringLiteral("user access CODIGO --company N --type C|D|A --perms LETRAS"),
    QStringLiteral("la empresa en la que el usuario puede entrar, con su tipo y sus permisos"),
    [](Context& c) {
        const int company = companyOption(c);
        const auto type = c.takeOption(QStringLiteral("--type"));
        const auto perms = c.takeOption(QStringLiteral("--perms"));
        const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
        c.expectNoMore();
        if (!type) throw UsageError(QStringLiteral("Falta --type C|D|A"));
        // Case and outer spaces are forgiven: "d" becomes "D" and is what gets passed on, while
        // the error message quotes the text as typed.
        const QString t = type->trimmed().toUpper();
        if (t != QLatin1String("C") && t != QLatin1String("D") && t != QLatin1String("A"))
            throw UsageError(QStringLiteral("Tipo de Usuario Inválido: \"%1\" (C, D o A)").arg(*type));
        openAdmin(c)->grantAccess(code, company, t, perms.value_or(QString()));
        c.out << "Usuario " << code << ": empresa " << company << ", tipo " << t << ", permisos \""
              << perms.value_or(QString()) << "\"\n";
        return 0;
    });

// Ties one API group of one company to a user. Unlike the other user commands it queries the
// database before it writes, so the group number is parsed first and one Admin serves both the
// check and the grant.
const Registration
    userGrant({"user", "grant"}, QStringLiteral("user grant CODIGO --company N --group GRUPO"),
              QStringLiteral("un grupo de API que el usuario puede usar en la empresa"), [](Context& c) {
                  const int company = companyOption(c);
                  const auto group = c.takeOption(QStringLiteral("--group"));
                  const QString code = c.takeArgument(QStringLiteral("el código del usuario"));
                  c.expectNoMore();
                  if (!group) throw UsageError(QStringLiteral("Falta --group G"));
                  // The upper bound is the largest value a 32-bit int holds, as the group is kept
                  // in an int.
                  const int g = kvcli::toInt(*group, QStringLiteral("El grupo"), 1, 2147483647);
                  auto admin = openAdmin(c);
                  // Without this test a mistyped group would be reported as granted; the message
                  // tells the operator to import the company's catalogue first.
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
