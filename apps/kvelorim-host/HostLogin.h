#pragma once
// The launcher's login: the password from KVELORIM_PASSWORD, else a password dialog that
// may be answered again after a refused login, three tries in all, as a login window does.

#include "shell/SessionStart.h"

#include <functional>
#include <optional>

class SDCOMConnection;

namespace kv::host {

constexpr int kPasswordTries = 3;

// Asks for the password of `user` in a dialog shown through the dialogs seam. `refusal`
// is the last refused login's text (empty on the first try); `attempt` counts from 1.
// nullopt when the user cancels.
std::optional<QString> askPassword(const QString& user, const QString& refusal, int attempt);

// startToolSession with the password rule above. Raises kv::Error: the last refusal after
// the third try, "Inicio de sesión cancelado" when the dialog is cancelled, or any other
// failure of the start at once.
kv::SessionStartResult startHostSession(SDCOMConnection& connection, const QString& server, const QString& user,
                                        const QString& company);

} // namespace kv::host
