// kvelorim-host: logs in to the application server and opens the request structure window
// for one endpoint, as the catalogue does when the user picks it.
//
//   kvelorim-host [--server SPEC] [--user U] [--company N] --endpoint E [--mode parameters|json]
//
// The server text is the command line's (an SQLite file or a PostgreSQL URI; default
// KVELORIM_SERVER or the per-user database). The user comes from --user or KVELORIM_USER,
// the password from KVELORIM_PASSWORD or a password dialog.

#include "engine/TDtmVelorim.h"
#include "framework/language/TKLngStart.h"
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
#include <QInputDialog>
#include <cstdio>

namespace {

const QString kTitle = QStringLiteral("Cliente Runtime Consumo APIS x Demanda");

int fail(const QString& message) {
    std::fprintf(stderr, "kvelorim-host: %s\n", qPrintable(message));
    kv::Dialogs::current().messageBox(message, kTitle, kv::MsgIcon::Error, kv::MsgButtons::Ok);
    return 2;
}

// Positions the data module on the group and endpoint `endpoint` of the user's catalogue.
bool locate(TDtmVelorim& dtm, int endpoint) {
    dtm.OpenDataQuerys();
    kv::ClientDataSet& groups = *dtm.SClntGnCiapiInfo;
    for (groups.first(); !groups.eof(); groups.next()) {
        const int group = groups.fieldByName(QStringLiteral("COD_GRUP"))->asInteger();
        if (dtm.LocalizeDataGroupApis(group) && dtm.LocalizeEndpointApis(endpoint)) return true;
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
    const QCommandLineOption serverOpt(QStringLiteral("server"), QStringLiteral("Base de datos o URI"),
                                       QStringLiteral("SPEC"));
    const QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("Usuario"), QStringLiteral("U"));
    const QCommandLineOption companyOpt(QStringLiteral("company"), QStringLiteral("Empresa"),
                                        QStringLiteral("N"));
    const QCommandLineOption endpointOpt(QStringLiteral("endpoint"), QStringLiteral("Endpoint"),
                                         QStringLiteral("E"));
    const QCommandLineOption modeOpt(QStringLiteral("mode"), QStringLiteral("parameters o json"),
                                     QStringLiteral("MODE"), QStringLiteral("parameters"));
    const QCommandLineOption screenshotOpt(QStringLiteral("screenshot"),
                                           QStringLiteral("Guarda la ventana como PNG en ARCHIVO y termina"),
                                           QStringLiteral("ARCHIVO"));
    cli.addOptions({serverOpt, userOpt, companyOpt, endpointOpt, modeOpt, screenshotOpt});
    cli.process(app);

    bool ok = false;
    const int endpoint = cli.value(endpointOpt).toInt(&ok);
    if (!ok || endpoint <= 0) return fail(QStringLiteral("Falta el endpoint: use --endpoint E"));
    const QString mode = cli.value(modeOpt).toLower();
    if (mode != QLatin1String("parameters") && mode != QLatin1String("json"))
        return fail(QStringLiteral("El modo es \"parameters\" o \"json\""));
    const QString user =
        kv::trimmed(cli.isSet(userOpt) ? cli.value(userOpt) : qEnvironmentVariable("KVELORIM_USER"));
    if (user.isEmpty()) return fail(QStringLiteral("Falta el usuario: use --user U o defina KVELORIM_USER"));

    // The password: KVELORIM_PASSWORD, else asked in a dialog once the server and company were checked.
    auto password = [&]() -> QString {
        const QString fromEnvironment = qEnvironmentVariable("KVELORIM_PASSWORD");
        if (!fromEnvironment.isEmpty()) return fromEnvironment;
        bool given = false;
        const QString typed =
            QInputDialog::getText(nullptr, kTitle, QStringLiteral("Contraseña de %1:").arg(user),
                                  QLineEdit::Password, QString(), &given);
        if (!given) throw kv::Error(QStringLiteral("Inicio de sesión cancelado"));
        return typed;
    };

    SDCOMConnection connection;
    connection.setObjectName(QStringLiteral("DCOMCnction"));
    try {
        kv::startToolSession(connection,
                             kv::ToolLogin{cli.value(serverOpt), user, password, cli.value(companyOpt)});
    } catch (const kv::Error& e) {
        return fail(e.message());
    }

    int result = 0;
    {
        TDtmVelorim dtm(&connection);
        dtm.setUsuario(gStCodiUsua);
        dtm.setEmpresa(qint16(kv::currentCompany()));
        try {
            if (!locate(dtm, endpoint)) {
                result =
                    fail(QStringLiteral("El endpoint %1 no está en el catálogo del usuario").arg(endpoint));
            } else {
                const bool json = mode == QLatin1String("json");
                dtm.AddRequestTransactioToDataBase();
                dtm.OpenInfoDataHeadersFromDataBase();
                if (!json) dtm.OpenInfoDataElementsFromDataBase();
                TFrmRequestStruct window(&dtm);
                kv::application().setMainWindow(&window);
                try { // the user's language, as the process window does at its start
                    kv::language::startLanguage(connection, gStCodiUsua, gStNombProg, &window);
                    kv::language::translateAll(&window, {&dtm});
                } catch (const kv::Error&) {
                }
                if (json) {
                    window.MemoCopy->clear();
                    window.ModoJSON();
                } else {
                    window.MemoJSON->setPlainText(dtm.BuildJsonRequest());
                    window.ModoParametros();
                }
                if (cli.isSet(screenshotOpt)) {
                    window.show();
                    QApplication::processEvents();
                    if (!window.grab().save(cli.value(screenshotOpt))) result = fail(QStringLiteral("No se pudo guardar %1").arg(cli.value(screenshotOpt)));
                } else {
                    kv::Dialogs::current().exec(window);
                }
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
