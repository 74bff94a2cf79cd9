#pragma once
// Ending the launcher from outside (SIGTERM, SIGINT, SIGHUP, the desktop session ending)
// closes its windows as the close box does, so each window runs its close rules; then the
// event loops end. A busy call in progress finishes first.

namespace kv::host {

// Installs the handlers; call once, after the application object exists.
void installTermination();

// The frame is shown and the event loop about to run: from now on a signal closes the windows
// by their rules (before, it ends the launcher at once).
void windowsShown();

// True once a termination was asked for: the launcher then shows no more message boxes.
bool terminationRequested();

// What a termination does, also callable directly: closes every window (waiting for a busy
// call to end); the event loops end when no window stays open.
void closeAllAndQuit();

// The exit code when the connection to the display is lost (a remote-desktop session dropped,
// the X server ended).
constexpr int kDisplayLostExit = 3;

// A lost display ends the launcher as SIGTERM does, as far as no window can be shown any more:
// each window is closed by its close rules (an unsent transaction goes, a sent one stays), then
// `unload` runs (the module ends its session) and the process ends at once with
// kDisplayLostExit. The window system reports the loss and would otherwise end the process
// with exit() from inside its event processing, running static destructors under live windows.
void installDisplayLoss(void (*unload)());

} // namespace kv::host
