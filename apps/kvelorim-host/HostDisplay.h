#pragma once
// Whether the launcher has a screen to show its windows on, asked before the application
// object is created: without one Qt would abort, and on the offscreen platform a message
// box that nobody can close would hang the process.

#include <QString>
#include <optional>

namespace kv::host {

// The reason there is no usable display, in the system's words; nullopt when there is one.
// Reads QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY, and for X11 tries a connection.
std::optional<QString> displayProblem();

} // namespace kv::host
