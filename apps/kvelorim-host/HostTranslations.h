#pragma once
// Qt's own texts (dialog buttons, the standard dialogs) in the system's Spanish, from the
// translations installed with Qt.

class QCoreApplication;

namespace kv::host {

// Loads qtbase_es from Qt's translations folder into `app`; false when it is not installed
// (Qt's texts then stay in English).
bool installQtTranslations(QCoreApplication& app);

} // namespace kv::host
