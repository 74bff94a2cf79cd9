#pragma once
// Which header and item names hold secrets, for everything that shows, prints or copies a
// request: their values are masked or stand as variables, never written out.

#include <QString>

namespace kv {

// True for names that contain key, secret, token, password, passwd, pwd, authorization or
// contraseña (any case), or one of the comma-separated names of KVELORIM_MASK_NAMES.
bool isSecretName(const QString& name);

} // namespace kv
