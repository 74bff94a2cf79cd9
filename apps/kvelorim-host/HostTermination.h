#pragma once
// Ending the launcher from outside (SIGTERM, SIGINT, SIGHUP, the desktop session ending)
// closes its windows as the close box does, so each window runs its close rules; then the
// event loops end. A busy call in progress finishes first.

namespace kv::host {

// Installs the handlers; call once, after the application object exists.
void installTermination();

// True once a termination was asked for: the launcher then shows no more message boxes.
bool terminationRequested();

// What a termination does, also callable directly: closes every window (waiting for a busy
// call to end); the event loops end when no window stays open.
void closeAllAndQuit();

} // namespace kv::host
