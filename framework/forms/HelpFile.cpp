/*
 * Finds a module's help entry in the suite's settings file and opens it on the desktop.
 * showModuleHelp checks the file, the key and the opening in turn, and the first failure shows a
 * message and returns false.
 */
#include "framework/forms/HelpFile.h"

#include "platform/text/IniFile.h"
#include "platform/text/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kv {

QString helpIniPath() {
    return suiteFile(QStringLiteral("Version/help.ini"));
}

QString moduleHelpKey(const QString& programName) {
    // mid counts from 0, and a one-character name gives an empty key.
    return upperAscii(programName.mid(1, 2));
}

bool showModuleHelp(const QString& programName) {
    struct Cursor {
        // The destructor resets the cursor on each way out, early returns included.
        ~Cursor() { application().setScreenCursor(crDefault); }
    } cursor;
    const QString path = helpIniPath();
    const QString key = moduleHelpKey(programName);
    if (!QFileInfo(path).isFile()) {
        Dialogs::current().information(QStringLiteral("Archivo ") + path + QStringLiteral("\rNo Existe en el Disco Duro!!"));
        return false;
    }
    const IniFile ini = IniFile::load(path);
    const QString value = trimmed(ini.value(QStringLiteral("AYUDAS"), key, QString()));
    if (value.isEmpty()) {
        Dialogs::current().information(QStringLiteral("No Existe Seccion en Archivo ") + path +
                                       QStringLiteral("\rPara Modulo ") + key);
        return false;
    }
    QUrl url(value);
    if (url.scheme().size() < 2) { // a file path (a one-letter scheme would be a drive)
        QString file = value;
        // Resolving against the folder of help.ini keeps the result independent of the current
        // working directory.
        if (QFileInfo(file).isRelative()) file = QFileInfo(path).absoluteDir().filePath(file);
        url = QUrl::fromLocalFile(QDir::cleanPath(file));
    }
    if (!QDesktopServices::openUrl(url)) {
        Dialogs::current().information(QStringLiteral("No se pudo abrir la ayuda %1").arg(url.toDisplayString()));
        return false;
    }
    return true;
}

} // namespace kv
