/*
 * Hands out one shared instance of each hook, initially empty.
 */
#include "framework/forms/FormHooks.h"

namespace kv {

LanguageHook& languageHook() {
    static LanguageHook hook;
    return hook;
}

ExportHook& exportHook() {
    static ExportHook hook;
    return hook;
}

} // namespace kv
