#pragma once
// The suite's installation folder, where its shared settings files live ("Version/help.ini",
// "Version/Textos.ini"): the environment setting MORVEX_HOME, else "morvex" in the user's data
// folder ($XDG_DATA_HOME, by default ~/.local/share).

#include <QString>

namespace kv {

QString suiteFolder();
// A file under the suite's folder, e.g. suiteFile("Version/Textos.ini").
QString suiteFile(const QString& relativePath);

} // namespace kv
