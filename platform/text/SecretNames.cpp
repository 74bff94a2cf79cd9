/*
 * Decides by substring, ignoring case, whether a name denotes a secret, from a fixed list and then
 * an environment list.
 */
#include "platform/text/SecretNames.h"

#include <QStringList>

namespace kv {

bool isSecretName(const QString& name) {
    const QString n = name.trimmed().toLower();
    static const char* const parts[] = {"key", "secret", "token", "password", "passwd", "pwd", "authorization"};
    for (const char* p : parts)
        if (n.contains(QLatin1String(p))) return true;
    if (n.contains(QString::fromUtf8("contraseña"))) return true;
    for (const QString& listed : qEnvironmentVariable("KVELORIM_MASK_NAMES").split(QLatin1Char(','))) {
        const QString l = listed.trimmed().toLower();
        // An unset variable splits into one empty entry, which every name would contain.
        if (!l.isEmpty() && n.contains(l)) return true;
    }
    return false;
}

} // namespace kv
