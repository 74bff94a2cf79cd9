/*
 * Loads the module, starts it with the session values and keeps its window inside a frame.
 * ModuleFile wraps the exported functions and must be opened before it is started; startModule()
 * adds the password tries around start(). The handle it returns goes to HostFrame::embed(), after
 * which the frame's event filter passes size changes on and watches for the window's painting and
 * closing. Both objects rely on m_started, which makes resizing and unloading do nothing unless a
 * start has succeeded.
 */
#include "apps/kvelorim-host/ModuleHost.h"

#include "shell/CountedString.h"
#include "shell/KVelorimExports.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QInputDialog>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <dlfcn.h>

namespace kv::host {

namespace {

using Load = KvWindowHandle (*)(int32_t, const char16_t*, const char16_t*, const char16_t*, const char16_t*,
                                const char16_t*, const char16_t*, const char16_t*, const char16_t*);
using Unload = void (*)();
using Resize = void (*)(int32_t, int32_t);
using ResizeW = void (*)(const char16_t*, const char16_t*);
using Height = void (*)(int32_t);
using LastError = const char16_t* (*)();

// The pointer belongs to the string, so it is valid only while that string lives unchanged, as it
// does during a call.
const char16_t* wide(const QString& s) {
    return reinterpret_cast<const char16_t*>(s.utf16());
}

} // namespace

bool ModuleFile::open(const QString& path, QString* error) {
    if (m_handle) return true;
    // RTLD_NOW makes an unresolved function fail here with a message instead of at its first call;
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        if (error) *error = QStringLiteral("No se pudo cargar el módulo %1: %2").arg(path, QString::fromLocal8Bit(dlerror()));
        return false;
    }
    // Every entry point is checked up front because the other methods call what dlsym returns
    // without testing it. A function added to those methods belongs in this list.
    for (const char* name : {"MdlLoadDll", "MdlLoadDllW", "MdlUnLoadDll", "CambiarTamano", "CambiarTamanoW",
                             "CambiarAltura", "MdlLastError"})
        if (!dlsym(m_handle, name)) {
            if (error) *error = QStringLiteral("El módulo %1 no exporta %2").arg(path, QLatin1String(name));
            m_handle = nullptr; // left loaded: never closed while Qt runs
            return false;
        }
    return true;
}

quintptr ModuleFile::start(const StartValues& v, bool wideForm) {
    KvWindowHandle h = 0;
    if (wideForm) {
        auto load = reinterpret_cast<Load>(dlsym(m_handle, "MdlLoadDllW"));
        h = load(0, wide(v.protocol), wide(v.parLogin1), wide(v.server), wide(v.user), wide(v.password),
                 wide(v.empresaTipo), wide(v.filter), wide(v.versionDate));
    } else {
        // Named locals keep the counted strings alive until the module's call has returned.
        const kv::CountedString p2(v.protocol), p3(v.parLogin1), p4(v.server), p5(v.user), p6(v.password),
            p7(v.empresaTipo), p8(v.filter), p9(v.versionDate);
        auto load = reinterpret_cast<Load>(dlsym(m_handle, "MdlLoadDll"));
        h = load(0, p2.data(), p3.data(), p4.data(), p5.data(), p6.data(), p7.data(), p8.data(), p9.data());
    }
    m_started = h != 0;
    return quintptr(h);
}

QString ModuleFile::lastError() const {
    if (!m_handle) return {};
    return QString::fromUtf16(reinterpret_cast<LastError>(dlsym(m_handle, "MdlLastError"))());
}

// Height comes first and width second, the reverse of QSize's order.
void ModuleFile::resize(int alto, int ancho, bool wideForm) {
    if (!m_started) return;
    if (wideForm) {
        const kv::CountedString a(QString::number(alto)), w(QString::number(ancho));
        reinterpret_cast<ResizeW>(dlsym(m_handle, "CambiarTamanoW"))(a.data(), w.data());
    } else {
        reinterpret_cast<Resize>(dlsym(m_handle, "CambiarTamano"))(alto, ancho);
    }
}

void ModuleFile::height(int alto) {
    if (m_started) reinterpret_cast<Height>(dlsym(m_handle, "CambiarAltura"))(alto);
}

void ModuleFile::unload() {
    if (!m_started) return;
    // Cleared before the call, so that a repeated or re-entrant unload does nothing. The frame's
    // closeEvent, its destructor and main all call this.
    m_started = false;
    reinterpret_cast<Unload>(dlsym(m_handle, "MdlUnLoadDll"))();
}

// ---- the password

std::optional<QString> askPassword(const QString& user, const QString& refusal, int attempt) {
    QInputDialog dialog;
    dialog.setObjectName(QStringLiteral("DlgContrasena"));
    dialog.setWindowTitle(QStringLiteral("Cliente Runtime Consumo APIS x Demanda"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    QString label = QStringLiteral("Contraseña de %1:").arg(user);
    if (!refusal.isEmpty())
        label = QStringLiteral("%1\nIntento %2 de %3.\n\n%4").arg(refusal).arg(attempt).arg(kPasswordTries).arg(label);
    dialog.setLabelText(label);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

// Returns a reference to the one shared prompt, so assigning to it changes what startModule()
// calls from then on.
PasswordPrompt& passwordPrompt() {
    static PasswordPrompt prompt = askPassword;
    return prompt;
}

quintptr startModule(ModuleFile& module, const HostOptions& o, QString* error) {
    StartValues v;
    v.protocol = o.protocol();
    v.server = o.server.trimmed();
    v.user = o.user;
    // Company and type travel as one text: "3" and "C" give "3C", and the default company gives
    // "0C".
    v.empresaTipo = o.company + o.type;
    v.filter = o.filter;
    v.versionDate = hostVersionDate();
    const QString fromEnvironment = qEnvironmentVariable("KVELORIM_PASSWORD");
    QString refusal;
    for (int attempt = 1;; ++attempt) {
        if (!fromEnvironment.isEmpty()) {
            v.password = fromEnvironment;
        } else {
            const std::optional<QString> typed = passwordPrompt()(o.user, refusal, attempt);
            if (!typed) {
                if (error) *error = QStringLiteral("Inicio de sesión cancelado");
                return 0;
            }
            v.password = *typed;
        }
        const quintptr h = module.start(v, o.wideForms);
        if (h) return h;
        const QString why = module.lastError();
        // Only a refused login of a typed password is asked again.
        const bool refused = why.startsWith(QStringLiteral("Error al iniciar sesión"));
        // The environment's password would be the same on each pass, so its first failure is
        // final. Typed refusals at attempts 1 and 2 ask again; at 3 the module's text is returned.
        if (!fromEnvironment.isEmpty() || !refused || attempt >= kPasswordTries) {
            if (error) *error = why.isEmpty() ? QStringLiteral("El módulo no se pudo iniciar") : why;
            return 0;
        }
        refusal = why;
    }
}

// ---- the frame

HostFrame::HostFrame(ModuleFile& module, bool wideForm) : m_module(module), m_wide(wideForm) {
    setObjectName(QStringLiteral("FrmHost"));
    setWindowTitle(QStringLiteral("Cliente Runtime Consumo APIS x Demanda"));
    m_area = new QWidget(this);
    m_area->setObjectName(QStringLiteral("PnlModulo"));
    auto* layout = new QVBoxLayout(m_area);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(m_area);
    // The area is watched, not the frame, because its size is the space the module's window really
    // gets.
    m_area->installEventFilter(this);
    resize(860, 600);
}

HostFrame::~HostFrame() {
    // Covers a frame destroyed without an accepted close. This body runs before Qt deletes the
    // child widgets, so the module is unloaded while the area still exists.
    m_module.unload();
}

bool HostFrame::embed(quintptr handle, QString* error) {
    // find() knows only widgets of this process and gives null for any other handle; a zero handle
    // takes the same error path.
    QWidget* w = handle ? QWidget::find(WId(handle)) : nullptr;
    if (!w) {
        if (error)
            *error = QStringLiteral("El identificador de ventana 0x%1 que devolvió el módulo no es una ventana de "
                                    "este proceso")
                         .arg(handle, 0, 16);
        return false;
    }
    m_window = w;
    w->setParent(m_area, Qt::Widget);
    m_area->layout()->addWidget(w);
    w->installEventFilter(this);
    // setParent() hides a widget, so it has to be shown again.
    w->show();
    // The invalid old size forces a full resize, since the area may have got its size before there
    // was a window to tell.
    forwardSize(QSize(), m_area->size());
    return true;
}

void HostFrame::forwardSize(const QSize& before, const QSize& now) {
    if (!m_window) return;
    // From 860x600 to 860x700 only height(700) is sent; to 900x700 it is resize(700, 900).
    if (before.isValid() && before.width() == now.width()) m_module.height(now.height());
    else m_module.resize(now.height(), now.width(), m_wide);
}

void HostFrame::screenshotOnPaint(const QString& file) {
    // Only stores the path; eventFilter() acts on the next paint of the module's window, so set it
    // before the frame is shown.
    m_shot = file;
}

bool HostFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area && event->type() == QEvent::Resize) {
        auto* r = static_cast<QResizeEvent*>(event);
        forwardSize(r->oldSize(), r->size());
    } else if (watched == m_window) {
        if (event->type() == QEvent::Close) {
            // The module closed its own window: the frame closes as well (and unloads it).
            QTimer::singleShot(0, this, [this] { close(); });
        } else if (event->type() == QEvent::Paint && !m_shot.isEmpty() && !m_shotTaken) {
            // Set at the first paint, because further paints during the delay, and those grab()
            // itself causes, would each schedule another picture.
            m_shotTaken = true;
            QTimer::singleShot(200, this, [this] {
                // A failed save is only recorded; main reads it after the event loop ends and
                // turns it into the exit code.
                if (!grab().save(m_shot, "PNG")) m_shotError = QStringLiteral("No se pudo guardar la imagen %1").arg(m_shot);
                close();
            });
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void HostFrame::closeEvent(QCloseEvent* e) {
    // A modal window of the module (or a call of it) runs its own event loop inside the module:
    // the modal window closes first, by its close rules, and the frame once every such loop
    // has returned (unloading under it would free the window the loop runs).
    QWidget* modal = QApplication::activeModalWidget();
    // With an own level of 1, a loop level of 2 means a nested loop is still running, even if no
    // modal window is visible. A module that is not started never delays the close.
    if (m_module.started() && ((modal && modal != this) || QThread::currentThread()->loopLevel() > m_ownLoopLevel)) {
        e->ignore();
        if (modal && modal != this) modal->close();
        // Each retry comes through this method again, so several stacked modal windows are closed
        // one after another.
        QTimer::singleShot(100, this, [this] { close(); });
        return;
    }
    // Removed before unloading, so that a close of the module's window during the unload does not
    // schedule another close of the frame.
    if (m_window) m_window->removeEventFilter(this);
    m_module.unload();
    QMainWindow::closeEvent(e);
}

} // namespace kv::host
