/*
 * Logs a connection in to the application server and turns the positional login reply into a
 * result struct and the process-wide session values. startSession derives its values first,
 * because the login arguments are built from them, then connects, logs in, reads permissions and
 * companies, and enters one company. Refusals return early with the fields read so far, while
 * failed logins and bad numbers throw. startToolSession fills the host values itself and may log
 * in twice; joinToolSession binds a further connection from the same values, so it depends on
 * their still being in place.
 */
#include "shell/SessionStart.h"

#include "appserver/ServerLocation.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "shell/SClientDataSet.h"
#include "shell/SDCOMConnection.h"

#include <QFileInfo>

#include <arpa/inet.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {

namespace {

const QString kDcom = QStringLiteral("DCOM");

// Empty text fails the conversion as well, so a missing company number throws here instead of
// passing as 0.
int toInteger(const QString& text) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok) throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

// Replies may be shorter than the highest item read. A missing item becomes an invalid QVariant,
// which then reads as empty text, 0 or false.
QVariant item(const QVariantList& reply, int i) {
    return i < reply.size() ? reply.at(i) : QVariant();
}
QString itemText(const QVariantList& reply, int i) {
    return item(reply, i).toString();
}

// Codes that both read as integers compare by value, so "01" equals " 1". If either does not, the
// trimmed texts must be identical, including case.
bool sameCode(const QString& a, const QString& b) {
    bool okA = false, okB = false;
    const int x = trimmed(a).toInt(&okA), y = trimmed(b).toInt(&okB);
    return okA && okB ? x == y : trimmed(a) == trimmed(b);
}

} // namespace

QString localAddress() {
    char host[256] = {};
    // The buffer starts zeroed and its last byte is withheld from the call, so the name stays
    // terminated even when it is cut short.
    if (gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &list) == 0 && list) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
            const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
            // The address has already been copied into text, so the list can be released before
            // the result is tested, on success and failure alike.
            freeaddrinfo(list);
            if (ok) return QString::fromLatin1(text);
        }
    }
    return QStringLiteral("127.0.0.1");
}

QString operatingSystemUser() {
    // Looks up the effective user id, and falls back to the USER variable when the account has no
    // entry.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

void bindConnection(SDCOMConnection& c) {
    c.setComputerName(gStServidor);
    c.setServerGUID(gStServerGUID);
    c.setServerName(gStServerName);
    c.setServerGUIDNet(QString());
    c.setServerNameNet(QString());
    c.setPublicKeyToken(QString());
    // For the bridge, both identity pairs receive the bridge's ids and the computer name is
    // emptied. The server text in gStServidor then reaches it through Set_Appserver, not through
    // this binding.
    if (gStProtocolo != kDcom) {
        c.setComputerName(QString());
        c.setServerGUID(gStServerGUIDNet);
        c.setServerName(gStServerNameNet);
        c.setServerGUIDNet(gStServerGUIDNet);
        c.setServerNameNet(gStServerNameNet);
        c.setPublicKeyToken(gStPublicKeyToken);
    }
}

void deriveSessionValues(const QStringList& selectionFields) {
    gStUsuarioWindows = operatingSystemUser();
    gBoFiltroPendiente = false;
    const QString filter = upperAscii(trimmed(gStFiltro));
    if (!filter.isEmpty()) {
        // This is a plain substring test on upper-cased text: a field COD_PROG is found in "and
        // cod_prog = 1", but a field COD would be found there too. Empty names are skipped because
        // every text contains the empty string.
        for (const QString& f : selectionFields)
            if (!f.isEmpty() && filter.contains(upperAscii(f))) {
                gBoFiltroPendiente = true;
                break;
            }
    }
    // Cleared before the conditional copies, so an empty host value cannot leave the previous
    // session's user or company in place.
    gStCodiUsua.clear();
    gStLogin2.clear();
    gStCodiEmpr.clear();
    if (!gStUsuario.isEmpty()) gStCodiUsua = gStUsuario;
    if (!gStParLogin2.isEmpty()) gStLogin2 = gStParLogin2;
    if (!gStEmpresaTipo.isEmpty()) {
        // With "12CSN" the company is "12", the type "C" and the position 3.
        const EmpresaTipo et = splitEmpresaTipo(gStEmpresaTipo);
        gStCodiEmpr = et.company;
        gStEmprInicial = et.company;
        gStTipoUsua = et.type;
        gSmPosTipo = short(et.position);
    }
}

void assignCompany(SDCOMConnection& connection, const QString& companyCode) {
    gStCodiEmpr = companyCode;
    const int company = toInteger(companyCode);
    setCurrentCompany(company);
    // The server method takes a single argument that is itself a list, hence the list inside a
    // list.
    QVariantList args{QVariant(QVariantList{company})};
    connection.call(QStringLiteral("AsignaEmpresa"), args);
}

void loadProcessFlags(SClientDataSet& temporal) {
    gLstZelflags.clear();
    // Shared by the start, the normal end and the failure path, so the scratch dataset is handed
    // back closed and without SQL whichever way the function leaves.
    auto reset = [&] {
        temporal.close();
        temporal.clearSQL();
    };
    reset();
    try {
        temporal.setSQL({QStringLiteral("SELECT COD_VARI FROM GN_DZEL"),
                         QStringLiteral("WHERE UPPER(LTRIM(RTRIM(COD_PROG))) = :P_COD_PROG")});
        // The query trims and upper-cases the column, so the parameter needs the same treatment to
        // match: "KVelorim" is looked up as "KVELORIM".
        temporal.params().setValue(QStringLiteral("P_COD_PROG"), upperAscii(trimmed(gStNombProg)));
        temporal.open();
        // The field is fetched once, after the open, and gives the value of the current row as the
        // loop advances.
        Field* vari = temporal.fieldByName(QStringLiteral("COD_VARI"));
        for (temporal.first(); !temporal.eof(); temporal.next())
            gLstZelflags << upperAscii(trimmed(vari->asString()));
    } catch (...) {
        reset();
        throw;
    }
    reset();
}

void loadProcessFlags(SDCOMConnection& connection) {
    SClientDataSet temporal;
    temporal.setObjectName(QStringLiteral("CdsTemporal"));
    temporal.setProviderName(QStringLiteral("DtsPTemporal"));
    temporal.setRemoteServer(&connection);
    loadProcessFlags(temporal);
}

// Swallowing every exception lets callers run this just before throwing their own error without
// that error being replaced.
void endSession(SDCOMConnection& connection) noexcept {
    try {
        QVariantList args{gStNombProg};
        connection.call(QStringLiteral("ActualizarSalidas"), args);
    } catch (...) {
    }
}

SessionStartResult startSession(SDCOMConnection& connection, const QStringList& selectionFields) {
    SessionStartResult r;
    // An invalid company/type text throws here, before any connection is opened.
    deriveSessionValues(selectionFields);
    bindConnection(connection);
    gStDireccionIP = localAddress();

    connection.setConnected(true);
    // The bridge has to learn its protocol and database before the login, since the binding left
    // the computer name empty.
    if (gStProtocolo != kDcom) {
        QVariantList args{gStProtocolo, gStServidor};
        connection.call(QStringLiteral("Set_Appserver"), args);
    }

    // Login with the eight items; the company number must be an integer.
    const QVariantList input{gStParLogin1,           gStCodiUsua, gStLogin2,      gStTipoUsua,
                             toInteger(gStCodiEmpr), gStNombProg, gStDireccionIP, gStProtocolo};
    // The second and third arguments go in empty and are read back after the call as the reply
    // list and the error text.
    QVariantList args{QVariant(input), QVariant(QVariantList()), QVariant(QString())};
    const QVariant result = connection.call(QStringLiteral("ProgramLogin"), args);
    // Only 1 means failure; any other result continues with the reply.
    if (result.toInt() == 1)
        throw Error(QStringLiteral("Error al iniciar sesión: ") +
                    (args.size() > 2 ? args.at(2).toString() : QString()));
    const QVariantList reply = args.size() > 1 ? args.at(1).toList() : QVariantList();
    r.reply = reply;

    r.serverMessage = itemText(reply, 3);
    r.blocked = item(reply, 4).toBool();
    if (gStCodiUsua.isEmpty()) {
        r.outcome = SessionStartResult::Outcome::NoUser;
        r.terminate = true;
        r.messages << QStringLiteral("MorveX\rNo Existe Usuario de Conexión a MorveX!!");
        return r;
    }
    if (r.blocked) {
        r.outcome = SessionStartResult::Outcome::Blocked;
        r.terminate = true;
        r.messages << QStringLiteral("MorveX\r") + r.serverMessage;
        return r;
    }

    r.engine = itemText(reply, 0);
    gStMotor = r.engine;
    r.empresaTipo = itemText(reply, 11);
    gStEmpresaTipo = r.empresaTipo;

    // The server's text has just replaced the host's, and its letter may stand elsewhere: after a
    // host text "0C" (position 2), a reply "12CSN" has it at position 3. The host's position
    // serves only when the reply has no type letter.
    r.permissions = verifyPermissions(gStCodiUsua, gStEmpresaTipo, typeLetterPosition(gStEmpresaTipo, gSmPosTipo));
    storePermissions(r.permissions);
    // Refused access does not return: companies are still read and one is entered, so the outcome
    // can be Started while terminate is true. Callers must test both.
    if (!r.permissions.access) {
        r.terminate = true;
        r.messages << QStringLiteral("El Usuario No Tiene Permiso Para Acceder Al Programa");
    }

    r.companiesAllowed = item(reply, 6).toBool();
    if (!r.companiesAllowed) {
        r.outcome = SessionStartResult::Outcome::NoCompanies;
        r.messages << QStringLiteral("El Usuario \"") + gStCodiUsua +
                          QStringLiteral("\" no tiene permisos para la(s) empresa(s) del sistema.");
        return r;
    }

    // Company codes and names, paired by position.
    const QString codes = itemText(reply, 7), names = itemText(reply, 8);
    // Splitting an empty string would yield one empty item, and so a company without a code. The
    // guard keeps the list empty, which later leads to NoCompany.
    const QStringList codeList = codes.isEmpty() ? QStringList() : codes.split(QLatin1Char(','));
    const QStringList nameList = names.isEmpty() ? QStringList() : names.split(QLatin1Char(','));
    for (qsizetype i = 0; i < codeList.size(); ++i) {
        // Codes "1,2" with the single name "A" throw for index 1, whereas surplus names are
        // ignored.
        if (i >= nameList.size()) throw Error(QStringLiteral("List index out of bounds (%1)").arg(i));
        r.companies.append({codeList.at(i), nameList.at(i)});
    }

    // Date format of the process; the client date follows it when it reads as a date.
    r.dateFormat = itemText(reply, 13);
    if (!r.dateFormat.isEmpty()) {
        // A copy is taken because the next line changes the process format. The client date is
        // tried in the old format first, then in the new one, and is left untouched when neither
        // reads it.
        const FormatSettings before = FormatSettings::process();
        FormatSettings::process().shortDateFormat = r.dateFormat;
        QDateTime client = parseDateTime(gStFechaCliente, before);
        if (!client.isValid()) client = parseDateTime(gStFechaCliente);
        if (client.isValid()) gStFechaCliente = formatDateTime(client);
    }

    // First selection: the host's company when listed, else the first one.
    qsizetype selected = r.companies.isEmpty() ? -1 : 0;
    for (qsizetype i = 0; i < r.companies.size(); ++i)
        if (sameCode(r.companies.at(i).code, gStCodiEmpr)) {
            selected = i;
            break;
        }
    if (selected < 0) {
        r.outcome = SessionStartResult::Outcome::NoCompany;
        r.terminate = true;
        r.messages << QStringLiteral("Usuario No tiene permiso de acceso a ésta empresa!!!");
    } else {
        // assignCompany updates gStCodiEmpr, so currentCompany must be read after it.
        assignCompany(connection, trimmed(r.companies.at(selected).code));
        r.currentCompany = gStCodiEmpr;
        loadProcessFlags(connection);
    }

    r.serverVersion = itemText(reply, 9);
    r.serverDate = itemText(reply, 10);
    gInSesion12 = item(reply, 12).toInt();
    r.session12 = gInSesion12;
    // Without item 14 the default of one thread stands; an item that reads as 0 is raised to 1.
    if (reply.size() > 14) {
        r.threads = item(reply, 14).toInt();
        if (r.threads == 0) r.threads = 1;
    }
    if (reply.size() > 15) r.trace = item(reply, 15).toBool();

    const QString base = itemText(reply, 1), server = itemText(reply, 2);
    r.database = base;
    r.databaseServer = server;
    r.engineText = QStringLiteral("    Motor :") + r.engine;
    if (r.engine == QLatin1String("ORA"))
        r.engineText += QStringLiteral("  Base: ") + base + QStringLiteral("  Servidor: ") + server;
    else
        r.engineText += QStringLiteral("  Base:              ") + QStringLiteral("  Servidor: ") + base;
    r.engineText += QStringLiteral("     Protocolo: ") + gStProtocolo;
    gStServidorBD = server;
    gStBaseDatos = base;
    return r;
}

SessionStartResult startToolSession(SDCOMConnection& connection, const ToolLogin& login) {
    const QString company = trimmed(login.company);
    if (!company.isEmpty()) {
        bool ok = false;
        const int number = company.toInt(&ok);
        // Refusing 0 keeps it free for the first login below, which sends it when no company was
        // given.
        if (!ok || number < 1 || number > 32767)
            throw Error(QStringLiteral("La empresa es un número de 1 a 32767: %1").arg(company));
    }
    QString protocol, server;
    if (server::isNetworkServerText(login.server)) {
        // The network server: protocol "DCOM", its list of addresses as the computer name.
        protocol = kDcom;
        server = server::networkComputerName(login.server);
    } else {
        const server::ServerLocation location = server::parseServerLocation(login.server);
        const bool sqlite = location.backend == server::Backend::SQLite;
        if (sqlite && !QFileInfo::exists(location.path))
            throw Error(QStringLiteral(
                            "No existe la base de datos %1: créela con \"kvelorim db init\" o \"kvelorim demo\"")
                            .arg(location.path));
        protocol = sqlite ? QStringLiteral("SQLITE") : QStringLiteral("PG");
        server = sqlite ? location.path : location.uri;
    }
    const QString password = login.password ? login.password() : QString();
    gStNombProg = QStringLiteral("KVelorim");
    // The host values are stored anew for each login because startSession overwrites
    // gStEmpresaTipo with the server's text. Company "12" is sent as "12C".
    auto start = [&](const QString& companyCode) {
        storeHostValues(protocol, QString(), server, login.user, password, companyCode + QLatin1Char('C'),
                        QString(), QString());
        return startSession(connection);
    };
    SessionStartResult r = start(company.isEmpty() ? QStringLiteral("0") : company);
    // The first login sent "0C", with the letter at position 2, which also suits a one-character
    // company. A first company "12" needs it at position 3, so the session is ended, disconnected
    // and started again with "12C".
    if (company.isEmpty() && r.outcome == SessionStartResult::Outcome::Started &&
        !r.currentCompany.isEmpty() && r.currentCompany.size() != 1) {
        endSession(connection);
        connection.setConnected(false);
        r = start(r.currentCompany);
    }
    if (r.outcome != SessionStartResult::Outcome::Started || r.terminate) {
        QStringList texts;
        for (QString m : r.messages) {
            // The prefix is seven characters long, counting the carriage return.
            if (m.startsWith(QLatin1String("MorveX\r"))) m = m.mid(7);
            texts << m;
        }
        if (connection.Connected()) endSession(connection);
        throw Error(QStringLiteral("No se pudo iniciar sesión: ") + texts.join(QStringLiteral("; ")));
    }
    // The session start enters the user's first company when the one asked for is not theirs.
    if (!company.isEmpty() && trimmed(r.currentCompany).toInt() != company.toInt()) {
        endSession(connection);
        throw Error(
            QStringLiteral("El usuario \"%1\" no tiene acceso a la empresa %2").arg(login.user, company));
    }
    // The session is still open here, and the caller closes it with endSession.
    return r;
}

void joinToolSession(SDCOMConnection& connection, SDCOMConnection& owner) {
    // The binding reads the values stored by startToolSession, so another start in between would
    // point this connection at a different server than the owner's.
    bindConnection(connection);
    connection.setConnected(true);
    if (gStProtocolo != kDcom) {
        QVariantList args{gStProtocolo, gStServidor};
        connection.call(QStringLiteral("Set_Appserver"), args);
    }
    connection.joinSession(owner);
}

} // namespace kv
