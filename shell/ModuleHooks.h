#pragma once
// What the window layer plugs into the entry points of the module. Until it registers
// itself, the start entry point runs the session start headless on a module-owned
// connection and returns 0; the size calls do nothing.
//
// The window layer (target kv_windows, linked whole into libKVelorim.so) fills moduleHooks()
// from a static initialiser of its own, e.g.
//     static const bool registered = [] { kv::moduleHooks().createModuleForms = ...; return true; }();

#include <QtGlobal>
#include <functional>

class SDCOMConnection;

namespace kv {

struct ModuleHooks {
    // Creates, in order, the data module, the catalogue window (whose start-up runs the
    // session start) and the capture dialog; returns the catalogue window's native handle.
    // Throws kv::Error with the start-up's failure.
    std::function<quintptr()> createModuleForms;
    // Frees the capture dialog, closes and frees the catalogue window, frees the data module.
    std::function<void()> destroyModuleForms;
    std::function<void(int alto, int ancho)> cambiarTamano;
    std::function<void(int alto)> cambiarAltura;
};

ModuleHooks& moduleHooks();

// The connection of a headless start (null when none is running).
SDCOMConnection* moduleConnection();

} // namespace kv

namespace kv {

// The entry points' work in C++ (the exports wrap these and catch every exception).
// Steps 1-5 of the start with the host's parameters 2-9, then the windows (through
// createModuleForms) or, without a window layer, the headless session start. Throws
// kv::Error with the start's failure.
quintptr moduleLoad(const QString& protocolo, const QString& parLogin1, const QString& servidor,
                    const QString& usuario, const QString& parLogin2, const QString& empresaTipo,
                    const QString& filtro, const QString& versionFecha);
void moduleUnload();
// Converts both decimal texts (Alto first), then calls cambiarTamano; throws kv::Error
// "'<text>' is not a valid integer value" without changing anything.
void moduleCambiarTamanoText(const QString& alto, const QString& ancho);

} // namespace kv
