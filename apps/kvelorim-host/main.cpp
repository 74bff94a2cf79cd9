// kvelorim-host: logs in to the application server and opens the request structure window
// for one endpoint, as the catalogue does when the user picks it. Options: HostOptions.h.
//
// The command line is read before any window system is touched (--help and --version work
// anywhere); without a display the launcher says so and exits 2.

#include "apps/kvelorim-host/HostDisplay.h"
#include "apps/kvelorim-host/HostLogin.h"
#include "apps/kvelorim-host/HostOptions.h"
#include "apps/kvelorim-host/HostTermination.h"
#include "apps/kvelorim-host/HostTranslations.h"
#include "engine/TDtmVelorim.h"
#include "framework/language/TKLngStart.h"
#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "shell/SDCOMConnection.h"
#include "shell/SessionStart.h"
#include "shell/SessionValues.h"
#include "windows/TFrmRequestStruct.h"

#include <QApplication>
#include <cstdio>

namespace {

const QString kTitle = QStringLiteral("Cliente Runtime Consumo APIS x Demanda");

int fail(const QString& message) {
    std::fprintf(stderr, "kvelorim-host: %s\n", qPrintable(message));
    if (!kv::host::terminationRequested()) // a launcher asked to end shows no more boxes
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
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const kv::host::ParsedOptions parsed = kv::host::parseHostOptions(args);
    if (!parsed.out.isEmpty()) std::fputs(parsed.out.toLocal8Bit().constData(), stdout);
    if (!parsed.error.isEmpty()) std::fputs(parsed.error.toLocal8Bit().constData(), stderr);
    if (!parsed.options) return parsed.exitCode;
    const kv::host::HostOptions& options = *parsed.options;
    if (!options.screenshot.isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen"); // drawn, never shown
    else if (const std::optional<QString> problem = kv::host::displayProblem()) {
        std::fprintf(stderr, "kvelorim-host: %s\n", qPrintable(*problem));
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvelorim-host"));
    kv::host::installQtTranslations(app);
    kv::host::installTermination();
    kv::application().setTitle(kTitle);

    SDCOMConnection connection;
    connection.setObjectName(QStringLiteral("DCOMCnction"));
    try {
        kv::host::startHostSession(connection, options.server, options.user, options.company);
    } catch (const kv::Error& e) {
        return fail(e.message());
    }

    int result = 0;
    {
        TDtmVelorim dtm(&connection);
        dtm.setUsuario(gStCodiUsua);
        dtm.setEmpresa(qint16(kv::currentCompany()));
        try {
            if (!locate(dtm, options.endpoint)) {
                result = fail(
                    QStringLiteral("El endpoint %1 no está en el catálogo del usuario").arg(options.endpoint));
            } else {
                dtm.AddRequestTransactioToDataBase();
                dtm.OpenInfoDataHeadersFromDataBase();
                if (!options.json) dtm.OpenInfoDataElementsFromDataBase();
                TFrmRequestStruct window(&dtm);
                kv::application().setMainWindow(&window);
                try { // the user's language, as the process window does at its start
                    kv::language::startLanguage(connection, gStCodiUsua, gStNombProg, &window);
                    kv::language::translateAll(&window, {&dtm});
                } catch (const kv::Error&) {
                }
                if (options.json) {
                    window.MemoCopy->clear();
                    window.ModoJSON();
                } else {
                    window.ModoParametros();
                }
                if (!options.screenshot.isEmpty()) {
                    window.show();
                    QApplication::processEvents();
                    if (!window.grab().save(options.screenshot))
                        result = fail(QStringLiteral("No se pudo guardar %1").arg(options.screenshot));
                } else {
                    kv::Dialogs::current().exec(window);
                }
                window.closeOnce(); // the loop may have ended without a close (the process is ending)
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
