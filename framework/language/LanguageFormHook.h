#pragma once
// Plugs the language component, the translation client with its document cache, and the
// translation walk into the process form's language hook (framework/forms/FormHooks.h), and
// registers the module's SOAP contracts. The window layer calls it once when it registers
// itself with the module.

namespace kv::language {

void installLanguageHook();

} // namespace kv::language
