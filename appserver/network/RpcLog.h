#pragma once
// The RPC runtime's own log lines (English, for its developers) go to the process log's debug
// file, never to standard error. A server says in Spanish, at most once a minute with a count,
// that clients failed the TLS handshake: the one runtime message an administrator may act on.

namespace kv::net {

// Once per process, before the first channel or server; `server`: the process is kvelorim-server.
void routeRpcLog(bool server);

} // namespace kv::net
