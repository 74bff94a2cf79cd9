/*
 * Starts a session with a password that is fetched through a callback, and repeats the start when
 * a typed password is refused. startHostSession() hands the callback to startToolSession; the
 * callback returns the environment's password or opens askPassword(), which shows the previous
 * refusal above its prompt.
 */
#include "apps/kvelorim-host/HostLogin.h"

#include "platform/text/Error.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "shell/SDCOMConnection.h"

#include <QInputDialog>

namespace kv::host {

std::optional<QString> askPassword(const QString& user, const QString& refusal, int attempt) {
    QInputDialog dialog;
    dialog.setObjectName(QStringLiteral("DlgContrasena"));
    dialog.setWindowTitle(kv::application().title());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    QString label = QStringLiteral("Contraseña de %1:").arg(user);
    if (!refusal.isEmpty())
        label = QStringLiteral("%1\nIntento %2 de %3.\n\n%4").arg(refusal).arg(attempt).arg(kPasswordTries).arg(label);
    dialog.setLabelText(label);
    if (kv::Dialogs::current().exec(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

kv::SessionStartResult startHostSession(SDCOMConnection& connection, const QString& server, const QString& user,
                                        const QString& company) {
    const QString fromEnvironment = qEnvironmentVariable("KVELORIM_PASSWORD");
    QString refusal;
    for (int attempt = 1;; ++attempt) {
        // Reset for each attempt: it stays false if the start fails before asking for a password,
        // and then the error is passed on at once.
        bool typed = false;
        auto password = [&]() -> QString {
            if (!fromEnvironment.isEmpty()) return fromEnvironment;
            typed = true;
            const std::optional<QString> answer = askPassword(user, refusal, attempt);
            if (!answer) throw kv::Error(QStringLiteral("Inicio de sesión cancelado"));
            return *answer;
        };
        try {
            return kv::startToolSession(connection, kv::ToolLogin{server, user, password, company});
        } catch (const kv::Error& e) {
            // Only a refused login of a typed password is asked again.
            const bool refused = e.message().startsWith(QStringLiteral("Error al iniciar sesión"));
            // A cancelled dialog also sets typed, but its text lacks the refusal prefix, so it
            // leaves here too. Refusals 1 and 2 loop; the third meets 3 >= 3 and is rethrown.
            if (!typed || !refused || attempt >= kPasswordTries) throw;
            refusal = e.message();
            // The next attempt begins with a closed connection.
            if (connection.Connected()) connection.setConnected(false);
        }
    }
}

} // namespace kv::host
