/*
 * Judges from environment variables whether windows could be shown, and opens a trial X connection
 * only where X11 would be used. displayProblem() runs the cheap checks first and x11Reachable()
 * last; the first obstacle met supplies the message, and nullopt means none was found.
 */
#include "apps/kvelorim-host/HostDisplay.h"

#include <QLibrary>

namespace kv::host {

namespace {

// A connection to the X server that DISPLAY names, through the same library Qt's X11
// platform uses (loaded here only to ask).
bool x11Reachable() {
    QLibrary xcb(QStringLiteral("xcb"), 1);
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(xcb.resolve("xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(xcb.resolve("xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(xcb.resolve("xcb_disconnect"));
    if (!connect || !hasError || !disconnect) return true; // cannot ask: let Qt try
    void* c = connect(nullptr, nullptr);
    // xcb_connect reports failure through the object it returns, so the error check decides; a
    // failed connection must still be released with xcb_disconnect.
    const bool ok = c && hasError(c) == 0;
    if (c) disconnect(c);
    return ok;
}

} // namespace

std::optional<QString> displayProblem() {
    // Plugin arguments may follow a colon, so "offscreen:x=1" has to compare as "offscreen".
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM").section(QLatin1Char(':'), 0, 0).trimmed();
    const QString display = qEnvironmentVariable("DISPLAY");
    const bool wayland = !qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return QStringLiteral("la plataforma \"%1\" no muestra ventanas: ejecute kvelorim-host en una sesión "
                              "gráfica, sin QT_QPA_PLATFORM=%1")
            .arg(platform);
    if (platform.isEmpty() || platform == QLatin1String("xcb")) {
        // With no platform named, a Wayland session makes DISPLAY unnecessary; an explicit xcb
        // needs it even there.
        if (display.isEmpty() && (platform == QLatin1String("xcb") || !wayland))
            return QStringLiteral("no hay pantalla: kvelorim-host necesita una sesión gráfica (DISPLAY o "
                                  "WAYLAND_DISPLAY)");
        if (!display.isEmpty() && (platform == QLatin1String("xcb") || !wayland) && !x11Reachable())
            return QStringLiteral("no se puede abrir la pantalla %1").arg(display);
    }
    return std::nullopt;
}

} // namespace kv::host
