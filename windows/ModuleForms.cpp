// createModuleForms and its tear-down, registered with the entry points when the window
// layer is part of the module.
#include "windows/ModuleForms.h"

#include "engine/TDtmVelorim.h"
#include "framework/language/LanguageFormHook.h"
#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "shell/ModuleHooks.h"
#include "windows/TFrmVelorim.h"

#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <memory>

namespace kv {

namespace {

// A QPointer turns null when its object is deleted elsewhere, so a later tear-down or accessor
// meets null and not a dangling pointer.
QPointer<TDtmVelorim> g_dtm;
QPointer<TFrmVelorim> g_window;
QPointer<QObject> g_captura;

// Frees in reverse order of creation, the data module last because the window was built on it.
// onTerminate is cleared first so that closing the window cannot call it. With nothing running,
// each delete meets null and does nothing.
void destroyModuleForms() {
    Application& app = application();
    app.onTerminate = nullptr;
    delete g_captura.data();
    if (g_window) {
        g_window->close();
        if (app.mainWindow() == g_window) app.setMainWindow(nullptr);
        delete g_window.data();
    }
    delete g_dtm.data();
}

QString withoutPrefix(QString m) {
    // The prefix is seven characters long, its carriage return included: "MorveX\rFallo" becomes
    // "Fallo".
    if (m.startsWith(QLatin1String("MorveX\r"))) m = m.mid(7);
    return m;
}

quintptr createModuleForms() {
    auto* gui = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Checked before the tear-down below, so a refused start leaves windows that are already
    // running as they were.
    if (!gui || QThread::currentThread() != gui->thread())
        throw Error(QStringLiteral("El módulo necesita la aplicación Qt de ventanas (QApplication) del anfitrión en "
                                   "el hilo que llama a MdlLoadDll; no se creó nada"));
    destroyModuleForms(); // a second start replaces the first one's windows
    Application& app = application();
    app.resetTerminated();
    bool terminated = false;
    // The lambda refers to a local variable, so it serves only during the start: FormCreate may
    // end the program, and the flag is read right after it.
    app.onTerminate = [&terminated] { terminated = true; };

    std::unique_ptr<TDtmVelorim> dtm(new TDtmVelorim(nullptr, &app));
    dtm->setObjectName(QStringLiteral("DtmVelorim"));
    registerComponent(&app, dtm.get());
    std::unique_ptr<TFrmVelorim> window;
    std::unique_ptr<QObject> captura;
    try {
        window = std::make_unique<TFrmVelorim>(dtm.get());
        registerComponent(&app, window.get());
        app.setMainWindow(window.get());
        window->FormCreate();
        if (terminated) {
            QStringList texts;
            for (const QString& m : window->Sesion().messages) texts << withoutPrefix(m);
            if (texts.isEmpty()) texts << QStringLiteral("El programa terminó durante el inicio");
            throw Error(texts.join(QStringLiteral("\r\n")));
        }
        if (capturaFactory()) captura.reset(capturaFactory()(&app));
    } catch (...) {
        // Drops the lambda over the local flag, then undoes the start in reverse order before the
        // error goes on to the caller.
        app.onTerminate = nullptr;
        app.setMainWindow(nullptr);
        captura.reset();
        if (window) window->close();
        window.reset();
        dtm.reset();
        throw;
    }
    // From now on the module's terminate closes its own window; the host sees it close.
    QPointer<TFrmVelorim> w = window.get();
    // The zero timer puts the close off until the event loop runs, so the window is not closed
    // inside the code that asked to terminate.
    app.onTerminate = [w] {
        if (w) QTimer::singleShot(0, w, [w] { if (w) w->close(); });
    };
    g_dtm = dtm.release();
    g_window = window.release();
    g_captura = captura.release();
    return quintptr(g_window->winId());
}

// Its initialiser fills the hooks during static initialisation; the value itself carries no
// information.
const bool registered = [] {
    language::installLanguageHook(); // the process form's language start-up and translation
    ModuleHooks& h = moduleHooks();
    h.createModuleForms = createModuleForms;
    h.destroyModuleForms = destroyModuleForms;
    h.cambiarTamano = [](int alto, int ancho) {
        if (g_window) g_window->CambiarTamano(alto, ancho);
    };
    h.cambiarAltura = [](int alto) {
        if (g_window) g_window->CambiarAltura(alto);
    };
    return true;
}();

} // namespace

// The local static is made on the first call, so another source file can set the factory from its
// own static initialiser, whatever the order of initialisation.
std::function<QObject*(QObject* owner)>& capturaFactory() {
    static std::function<QObject*(QObject*)> f;
    return f;
}

TDtmVelorim* moduleDataModule() {
    return g_dtm;
}
TFrmVelorim* moduleWindow() {
    return g_window;
}
QObject* moduleCaptura() {
    return g_captura;
}

} // namespace kv
