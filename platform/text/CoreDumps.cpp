/*
 * Turns off core dumps and memory attachment for the calling process.
 */
#include "platform/text/CoreDumps.h"

#include <QByteArray>
#include <QtGlobal>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace kv {

void keepSecretsOutOfCoreDumps() {
    if (qgetenv("KVELORIM_ALLOW_CORE_DUMPS") == "1") return;
    // The hard limit is zero too, so without privilege the process cannot raise it again.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace kv
