#pragma once
// Routes every HTTP transfer of the process through runBusy: while a call runs, the windows
// keep painting under the busy cursor and input waits. Installed once by the windows; calls
// made without a widget application (the command line) run as before.

namespace kv {

void installBusyTransfers();

} // namespace kv
