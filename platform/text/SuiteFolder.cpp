/*
 * Builds paths under the suite's folder, which is worked out from the environment again on each
 * call.
 */
#include "platform/text/SuiteFolder.h"

#include "platform/text/Text.h"

#include <QDir>
#include <QStandardPaths>

namespace kv {

QString suiteFolder() {
    const QString home = qEnvironmentVariable("MORVEX_HOME");
    // A setting of blanks alone counts as unset.
    if (!trimmed(home).isEmpty()) return QDir::cleanPath(home);
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/morvex"));
}

QString suiteFile(const QString& relativePath) {
    return suiteFolder() + QLatin1Char('/') + relativePath;
}

} // namespace kv
