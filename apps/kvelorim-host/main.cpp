// kvelorim-host: logs in to the application server and opens the request structure window
// for one endpoint, as the catalogue does when the user picks it.
//
//   kvelorim-host [--server SPEC] [--user U] [--company N] --endpoint E [--mode parameters|json]
//
// The server text is the command line's (an SQLite file or a PostgreSQL URI; default
// KVELORIM_SERVER or the per-user database). The user comes from --user or KVELORIM_USER,
// the password from KVELORIM_PASSWORD or a password dialog.

#include "appserver/ServerLocation.h"
#include "engine/TDtmVelorim.h"
#include "platform/text/Error.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"
#include "windows/TFrmRequestStruct.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QInputDialog>
#include <cstdio>

namespace {

const QString kTitle = QStringLiteral("Cliente Runtime Consumo APIS x Demanda");

int fail(const QString& message) {
    std::fprintf(stderr, "kvelorim-host: %s\n", qPrintable(message));
    kv::Dialogs::current().messageBox(message, kTitle, kv::MsgIcon::Error, kv::MsgButtons::Ok);
    return 2;
}

kv::SessionStartResult login(SDCOMConnection& connection, const QString& protocol, const QString& server,
                             const QString& user, const QString& password, const QString& company) {
    kv::storeHostValues(protocol, QString(), server, user, password, company + QLatin1Char('C'), QString(),
                        QString());
    return kv::startSession(connection);
}

// Positions the data module on the group and endpoint `endpoint` of the user's catalogue.
bool locate(TDtmVelorim& dtm, int endpoint) {
    dtm.OpenDataQuerys();
    kv::ClientDataSet& groups = *dtm.SClntGnCiapiInfo;
    for (groups.first(); !groups.eof(); groups.next()) {
        const int group = groups.fieldByName(QStringLiteral("COD_GRUP"))->asInteger();
        if (dtm.LocalizeDataGroupApis(group) && dtm.LocalizeEndpointApis(endpoint))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvelorim-host"));
    kv::application().setTitle(kTitle);

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Abre la ventana de la petición de un endpoint."));
    cli.addHelpOption();
    const QCommandLineOption serverOpt(QStringLiteral("server"), QStringLiteral("Base de datos o URI"), QStringLiteral("SPEC"));
    const QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("Usuario"), QStringLiteral("U"));
    const QCommandLineOption companyOpt(QStringLiteral("company"), QStringLiteral("Empresa"), QStringLiteral("N"));
    const QCommandLineOption endpointOpt(QStringLiteral("endpoint"), QStringLiteral("Endpoint"), QStringLiteral("E"));
    const QCommandLineOption modeOpt(QStringLiteral("mode"), QStringLiteral("parameters o json"), QStringLiteral("MODE"),
                                     QStringLiteral("parameters"));
    cli.addOptions({serverOpt, userOpt, companyOpt, endpointOpt, modeOpt});
    cli.process(app);

    bool ok = false;
    const int endpoint = cli.value(endpointOpt).toInt(&ok);
    if (!ok || endpoint <= 0)
        return fail(QStringLiteral("Falta el endpoint: use --endpoint E"));
    const QString mode = cli.value(modeOpt).toLower();
    if (mode != QLatin1String("parameters") && mode != QLatin1String("json"))
        return fail(QStringLiteral("El modo es \"parameters\" o \"json\""));
    const QString user = kv::trimmed(cli.isSet(userOpt) ? cli.value(userOpt) : qEnvironmentVariable("KVELORIM_USER"));
    if (user.isEmpty())
        return fail(QStringLiteral("Falta el usuario: use --user U o defina KVELORIM_USER"));

    kv::server::ServerLocation spec;
    try {
        spec = kv::server::parseServerLocation(cli.value(serverOpt));
    } catch (const kv::Error& e) {
        return fail(e.message());
    }
    const bool sqlite = spec.backend == kv::server::Backend::SQLite;
    if (sqlite && !QFileInfo::exists(spec.path))
        return fail(QStringLiteral("No existe la base de datos %1").arg(spec.path));

    QString password = qEnvironmentVariable("KVELORIM_PASSWORD");
    if (password.isEmpty()) {
        password = QInputDialog::getText(nullptr, kTitle, QStringLiteral("Contraseña de %1:").arg(user),
                                         QLineEdit::Password, QString(), &ok);
        if (!ok)
            return 1;
    }

    SDCOMConnection connection;
    connection.setObjectName(QStringLiteral("DCOMCnction"));
    gStNombProg = QStringLiteral("KVelorim");
    const QString protocol = sqlite ? QStringLiteral("SQLITE") : QStringLiteral("PG");
    const QString server = sqlite ? spec.path : spec.uri;
    const QString company = kv::trimmed(cli.value(companyOpt));
    if (!company.isEmpty()) {
        const int number = company.toInt(&ok);
        if (!ok || number < 1 || number > 32767)
            return fail(QStringLiteral("La empresa es un número de 1 a 32767: %1").arg(company));
    }
    kv::SessionStartResult r;
    try {
        r = login(connection, protocol, server, user, password, company.isEmpty() ? QStringLiteral("0") : company);
        if (company.isEmpty() && r.outcome == kv::SessionStartResult::Outcome::Started &&
            !r.currentCompany.isEmpty() && r.currentCompany.size() != 1) {
            kv::endSession(connection);
            connection.setConnected(false);
            r = login(connection, protocol, server, user, password, r.currentCompany);
        }
    } catch (const kv::Error& e) {
        return fail(e.message());
    }
    if (r.outcome != kv::SessionStartResult::Outcome::Started || r.terminate)
        return fail(QStringLiteral("No se pudo iniciar sesión: ") + r.messages.join(QStringLiteral("; ")));
    // The session start enters the user's first company when the one asked for is not theirs.
    if (!company.isEmpty() && kv::trimmed(r.currentCompany).toInt() != company.toInt()) {
        kv::endSession(connection);
        return fail(QStringLiteral("El usuario \"%1\" no tiene acceso a la empresa %2").arg(user, company));
    }

    int result = 0;
    {
        TDtmVelorim dtm(&connection);
        dtm.setUsuario(gStCodiUsua);
        dtm.setEmpresa(qint16(kv::currentCompany()));
        try {
            if (!locate(dtm, endpoint)) {
                result = fail(QStringLiteral("El endpoint %1 no está en el catálogo del usuario").arg(endpoint));
            } else {
                const bool json = mode == QLatin1String("json");
                dtm.AddRequestTransactioToDataBase();
                dtm.OpenInfoDataHeadersFromDataBase();
                if (!json)
                    dtm.OpenInfoDataElementsFromDataBase();
                TFrmRequestStruct window(&dtm);
                kv::application().setMainWindow(&window);
                if (json) {
                    window.MemoCopy->clear();
                    window.ModoJSON();
                } else {
                    window.MemoJSON->setPlainText(dtm.BuildJsonRequest());
                    window.ModoParametros();
                }
                kv::Dialogs::current().exec(window);
                kv::application().setMainWindow(nullptr);
            }
        } catch (...) {
            kv::application().handleCurrentException();
            result = 1;
        }
    }
    kv::endSession(connection);
    return result;
}
