#include "framework/forms/FormHooks.h"

namespace kv {

ExportHook& exportHook() {
    static ExportHook hook;
    return hook;
}

} // namespace kv
