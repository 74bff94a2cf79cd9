#pragma once
// The launcher's side of the module: libKVelorim.so loaded with dlopen and started as the
// suite's host starts it (counted strings, or the W forms), and the frame that embeds the
// returned window. Module and launcher share one process and one QApplication, so the
// handle is resolved with QWidget::find and that widget is re-parented into the frame (a
// foreign-window container is for other processes' windows).
//
// The frame forwards its area's size (CambiarTamano, or CambiarAltura when only the height
// changed) and unloads the module when it closes; when the module's window closes itself the
// frame closes too. The library is never closed while Qt runs.

#include "apps/kvelorim-host/HostOptions.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <optional>

namespace kv::host {

constexpr int kPasswordTries = 3;

// The session values of a start, parameters 2 to 9.
struct StartValues {
    QString protocol, parLogin1, server, user, password, empresaTipo, filter, versionDate;
};

class ModuleFile {
public:
    // The module file, by full path; an error text when it cannot be loaded.
    bool open(const QString& path, QString* error);
    bool isOpen() const { return m_handle != nullptr; }
    // MdlLoadDll with counted strings, or MdlLoadDllW. 0 when the start failed (lastError()).
    quintptr start(const StartValues& v, bool wide);
    QString lastError() const;
    void resize(int alto, int ancho, bool wide);
    void height(int alto);
    // MdlUnLoadDll, once per start.
    void unload();
    bool started() const { return m_started; }

private:
    void* m_handle = nullptr;
    bool m_started = false;
};

// Asks for the password of `user`; `refusal` is the last refused login's text (empty on the
// first try), `attempt` counts from 1. nullopt when the user cancels.
using PasswordPrompt = std::function<std::optional<QString>(const QString& user, const QString& refusal, int attempt)>;
std::optional<QString> askPassword(const QString& user, const QString& refusal, int attempt);
PasswordPrompt& passwordPrompt(); // askPassword unless a test replaced it

// Starts the module for `o`: the password from KVELORIM_PASSWORD (one try), else from the
// prompt, asked again after a refused login, three tries in all. The handle, or 0 with the
// reason in *error ("Inicio de sesión cancelado" when the prompt was cancelled).
quintptr startModule(ModuleFile& module, const HostOptions& o, QString* error);

class HostFrame : public QMainWindow {
    Q_OBJECT
public:
    HostFrame(ModuleFile& module, bool wide);
    ~HostFrame() override;

    // Finds the module's window by its handle and places it in the frame's area; false with
    // the reason when the handle names no widget of this process.
    bool embed(quintptr handle, QString* error);
    QWidget* moduleWindow() const { return m_window; }
    QWidget* area() const { return m_area; }
    // Saves a PNG of the frame once the module's window has been painted, then closes.
    void screenshotOnPaint(const QString& file);
    // The depth of event loops the frame's own events run at (1 inside QApplication::exec,
    // 0 when the caller processes events itself); deeper loops are the module's own.
    void setOwnLoopLevel(int level) { m_ownLoopLevel = level; }
    // The last screenshot's failure, if any.
    const QString& screenshotError() const { return m_shotError; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void forwardSize(const QSize& before, const QSize& now);
    ModuleFile& m_module;
    bool m_wide;
    QWidget* m_area;
    QPointer<QWidget> m_window;
    QString m_shot;
    QString m_shotError;
    bool m_shotTaken = false;
    int m_ownLoopLevel = 0;
};

} // namespace kv::host
