#pragma once
// Opening the stored content of a note's file: the bytes are written under the file's base
// name (separators, "..", control characters replaced) into the user's private folder (0700,
// the file 0600 without execute bit) and handed to the desktop's opener. Launchers and
// programs are never opened.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

namespace kv::notes {

// The name a stored file is written under: the last part of `path` (after "/" or "\"), each
// control character, separator and ":" replaced by "_", ".." by "_", leading dots and blanks
// dropped, at most 120 characters (the extension kept); "archivo" when nothing is left.
QString safeFileName(const QString& path);

// The private folder the files are opened from (created 0700 when missing).
QString privateFolder();

// True for content or names the opener must not run: ".desktop" launchers, ELF programs and
// scripts that start with "#!".
bool isLauncherOrProgram(const QString& name, const QByteArray& content);

// Writes `content` and opens it; returns the file written. Throws kv::Error with the reason.
QString openStoredFile(const QString& path, const QByteArray& content);

// The seam the opening goes through (QDesktopServices::openUrl unless a test set another).
using Opener = std::function<bool(const QUrl&)>;
void setOpener(Opener opener); // empty: the desktop's opener

// The largest file a note accepts (setting KVELORIM_NOTE_FILE_MAX_BYTES; default 10 MB).
qint64 maxFileBytes();

} // namespace kv::notes
