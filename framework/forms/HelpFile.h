#pragma once
// The suite's help: the settings file "Version/help.ini" under the suite's folder names, in
// its section "AYUDAS", the help of each module by the module's two-letter key.

#include "platform/text/SuiteFolder.h"

#include <QString>

namespace kv {

QString helpIniPath();
// Characters 2-3 of the program name, upper-cased ("KVelorim": "VE").
QString moduleHelpKey(const QString& programName);
// Opens the module's help with the desktop's opener; a missing file, a missing key and a
// failed open are told in an information box. A relative value is taken from the folder of
// help.ini. Returns true when the help was handed to the opener.
bool showModuleHelp(const QString& programName);

} // namespace kv
