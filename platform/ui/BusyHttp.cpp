/*
 * Hands HttpClient a runner that passes each transfer to runBusy; a static flag turns repeat calls
 * into no-ops.
 */
#include "platform/ui/BusyHttp.h"

#include "platform/net/HttpClient.h"
#include "platform/ui/BusyCall.h"

namespace kv {

void installBusyTransfers() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    HttpClient::setTransferRunner(
        [](const std::function<HttpResponse()>& transfer) { return runBusy<HttpResponse>(transfer); });
}

} // namespace kv
