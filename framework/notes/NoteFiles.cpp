/*
 * Writes the stored bytes of a note's file into a private folder and has the desktop open the
 * result. The name is cleaned first, programs and launchers are refused before anything is
 * written, and the folder is checked on each opening. Failures surface as kv::Error.
 */
#include "framework/notes/NoteFiles.h"

#include "platform/text/Error.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <unistd.h>

namespace kv::notes {
namespace {

// Starts empty, which makes openStoredFile use the desktop's opener.
Opener& opener() {
    static Opener o;
    return o;
}

} // namespace

QString safeFileName(const QString& path) {
    QString name = path;
    // Cut before the replacing below, which would turn separators into underscores and keep the
    // folders in the name.
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) name = name.mid(cut + 1);
    QString out;
    for (QChar c : name) {
        const bool bad = c.unicode() < 32 || c.unicode() == 127 || c == QLatin1Char('/') || c == QLatin1Char('\\') ||
                         c == QLatin1Char(':') || c.category() == QChar::Other_Control ||
                         c.category() == QChar::Other_Format;
        out += bad ? QLatin1Char('_') : c;
    }
    while (out.contains(QLatin1String(".."))) out.replace(QLatin1String(".."), QLatin1String("_"));
    while (!out.isEmpty() && (out.front() == QLatin1Char('.') || out.front().isSpace())) out.remove(0, 1);
    while (!out.isEmpty() && out.back().isSpace()) out.chop(1);
    constexpr int kMax = 120;
    if (out.size() > kMax) {
        const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
        // The extension counts with its dot and is kept up to 16 characters. A name of 130
        // characters ending in .pdf becomes its first 116 plus those 4, which makes 120.
        const QString ext = dot > 0 && out.size() - dot <= 16 ? out.mid(dot) : QString();
        out = out.left(kMax - ext.size()) + ext;
    }
    return out.isEmpty() ? QStringLiteral("archivo") : out;
}

QString privateFolder() {
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString folder = base + QStringLiteral("/kvelorim-notas");
    if (!QDir().mkpath(folder)) throw Error(QStringLiteral("No se pudo crear la carpeta %1").arg(folder));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Read after the permissions were set, because mkpath accepts a folder that already exists,
    // with whatever owner and mode it has.
    const QFileInfo fi(folder);
    if (fi.isSymLink() || fi.ownerId() != uint(getuid()) ||
        (fi.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                             QFile::WriteOther | QFile::ExeOther)))
        throw Error(QStringLiteral("La carpeta %1 no es privada del usuario").arg(folder));
    return folder;
}

bool isLauncherOrProgram(const QString& name, const QByteArray& content) {
    if (name.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive)) return true;
    // The literal is split because E is a hexadecimal digit and would be read as part of the
    // escape.
    return content.startsWith("\x7f" "ELF") || content.startsWith("#!");
}

QString openStoredFile(const QString& path, const QByteArray& content) {
    const QString name = safeFileName(path);
    if (isLauncherOrProgram(name, content))
        throw Error(QStringLiteral("El archivo \"%1\" es un programa o un lanzador y no se abre").arg(name));
    const QString file = privateFolder() + QLatin1Char('/') + name;
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves an
    // earlier file of that name whole.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size()) throw Error(out.errorString());
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (!out.commit()) throw Error(out.errorString());
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const QUrl url = QUrl::fromLocalFile(file);
    const bool opened = opener() ? opener()(url) : QDesktopServices::openUrl(url);
    if (!opened) throw Error(QStringLiteral("No hay un programa que abra \"%1\"").arg(name));
    return file;
}

void setOpener(Opener o) {
    opener() = std::move(o);
}

qint64 maxFileBytes() {
    bool ok = false;
    const qint64 v = qEnvironmentVariable("KVELORIM_NOTE_FILE_MAX_BYTES").toLongLong(&ok);
    // An unset, non-numeric, zero or negative setting gives the default, 10485760 bytes.
    return ok && v > 0 ? v : qint64(10) * 1024 * 1024;
}

} // namespace kv::notes
