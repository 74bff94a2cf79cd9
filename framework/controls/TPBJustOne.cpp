/*
 * Limits how many copies of the program run at once. The constructor calls Guard, which enters
 * this process in the registry, counts the matches and, above two, asks another instance to come
 * forward before calling Terminate.
 */
#include "framework/controls/TPBJustOne.h"

#include "platform/ui/Application.h"

#include <cstdio>
#include <unistd.h>

namespace {
kv::InstanceRegistry* g_registry = nullptr;
kv::InstanceRegistry* g_own = nullptr;
int g_lastCount = 0;
} // namespace

TPBJustOne::TPBJustOne(QObject* AOwner) : QObject(AOwner) { Guard(); }

int TPBJustOne::LastCount() { return g_lastCount; }

kv::InstanceRegistry& TPBJustOne::Registry() {
    // After SetRegistry(nullptr) the next call returns to the process's own registry.
    if (!g_registry) {
        if (!g_own)
            g_own = new kv::InstanceRegistry; // lives until the process ends
        g_registry = g_own;
    }
    return *g_registry;
}

kv::InstanceRegistry* TPBJustOne::SetRegistry(kv::InstanceRegistry* registry) {
    kv::InstanceRegistry* previous = g_registry;
    g_registry = registry;
    return previous;
}

std::function<void()>& TPBJustOne::Terminate() {
    static std::function<void()> terminate = [] {
        // _exit skips destructors and exit handlers, so the registry entry and the stdio buffers
        // are dealt with first.
        Registry().unregisterSelf();
        std::fflush(nullptr);
        ::_exit(0);
    };
    return terminate;
}

void TPBJustOne::Guard() {
    const QString title = kv::Application::instance().title().left(MaxNameLength);
    const QString className = kv::Application::windowClassName().left(MaxNameLength);
    g_lastCount = 0;
    if (title.isEmpty() || className.isEmpty())
        return; // a window without title or class matches nothing
    kv::InstanceRegistry& registry = Registry();
    // Registering first makes the count include this process.
    registry.registerSelf(title, className);
    const QList<kv::InstanceRegistry::Instance> matches = registry.running(title, className);
    g_lastCount = int(matches.size());
    if (matches.size() <= 2)
        return;
    // Searched from the end: for a, b, self it is b that comes forward.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        if (!kv::InstanceRegistry::isSelf(*it)) {
            kv::InstanceRegistry::requestFront(*it);
            break;
        }
    }
    Terminate()();
}
