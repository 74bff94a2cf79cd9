/*
 * Routes the module's start, tear-down and text size call either to callbacks that a window layer
 * registers or, when no form-creating callback is set, to a single connection kept here. Both
 * kinds of start store the host's values first.
 */
#include "shell/ModuleHooks.h"

#include "platform/text/Error.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"

#include <QRegularExpression>
#include <memory>

namespace kv {

namespace {
std::unique_ptr<SDCOMConnection> g_connection;

int decimal(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    // The pattern refuses texts that toInt would accept, such as " 12" with its blank. Overflow is
    // left to toInt: "2147483648" matches the pattern but leaves ok false, so it throws too.
    const int v = re.match(text).hasMatch() ? text.toInt(&ok, 10) : 0;
    if (!ok) throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}
} // namespace

ModuleHooks& moduleHooks() {
    // Built on first use, so a static initialiser in another source can fill it whatever the
    // initialisation order.
    static ModuleHooks hooks;
    return hooks;
}

SDCOMConnection* moduleConnection() {
    return g_connection.get();
}

quintptr moduleLoad(const QString& protocolo, const QString& parLogin1, const QString& servidor,
                    const QString& usuario, const QString& parLogin2, const QString& empresaTipo,
                    const QString& filtro, const QString& versionFecha) {
    storeHostValues(protocolo, parLogin1, servidor, usuario, parLogin2, empresaTipo, filtro, versionFecha);
    if (moduleHooks().createModuleForms) return moduleHooks().createModuleForms();

    // No window layer: the session start alone, on a connection the module keeps.
    g_connection.reset();
    // Held locally until the start succeeds: a throw below destroys it and leaves g_connection
    // null, so moduleUnload finds no session to end.
    auto connection = std::make_unique<SDCOMConnection>();
    connection->setObjectName(QStringLiteral("DCOMCnction"));
    gStNombProg = QStringLiteral("KVelorim");
    const SessionStartResult r = startSession(*connection);
    if (r.outcome != SessionStartResult::Outcome::Started || r.terminate)
        throw Error(r.messages.join(QStringLiteral("\r\n")));
    g_connection = std::move(connection);
    return 0;
}

void moduleUnload() {
    if (moduleHooks().destroyModuleForms) moduleHooks().destroyModuleForms();
    if (g_connection) {
        endSession(*g_connection);
        g_connection.reset();
    }
}

void moduleCambiarTamanoText(const QString& alto, const QString& ancho) {
    const int a = decimal(alto);
    const int w = decimal(ancho);
    if (moduleHooks().cambiarTamano) moduleHooks().cambiarTamano(a, w);
}

} // namespace kv
