/*
 * Hands each gRPC log message to libraryMessage and, in a server process, turns failed TLS
 * handshakes into a counted line through logLine. routeRpcLog stores the process's role before it
 * installs the callback, so the callback finds it set.
 */
#include "appserver/network/RpcLog.h"

#include "platform/text/ProcessLog.h"

#include <grpc/support/log.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>

namespace kv::net {

namespace {

bool g_server = false;

void onRpcLog(gpr_log_func_args* a) {
    const QString text = QString::fromUtf8(a->message ? a->message : "");
    libraryMessage("grpc", QStringLiteral("%1:%2 %3").arg(QString::fromUtf8(a->file ? a->file : "")).arg(a->line).arg(text));
    if (!g_server || a->severity != GPR_LOG_SEVERITY_ERROR || !text.contains(QLatin1String("Handshake failed"))) return;
    static std::mutex m;
    static std::chrono::steady_clock::time_point last{};
    static int unsaid = 0;
    const std::lock_guard lock(m);
    // Counted before the time check, so failures inside the minute wait for the next line: after
    // one logged at 0 s, those at 10, 20 and 70 s come out as 3.
    ++unsaid;
    const auto now = std::chrono::steady_clock::now();
    if (last != std::chrono::steady_clock::time_point{} && now - last < std::chrono::minutes(1)) return;
    last = now;
    logLine(QStringLiteral("%1 conexión(es) de clientes no completaron la negociación TLS (un certificado que no "
                           "se acepta, una versión de TLS antigua o un cliente que no habla TLS)")
                .arg(unsaid));
    unsaid = 0;
}

} // namespace

void routeRpcLog(bool server) {
    static std::once_flag once;
    std::call_once(once, [server] {
        g_server = server;
        gpr_set_log_function(onRpcLog);
    });
}

} // namespace kv::net
