#pragma once
// The suite's settings files (help settings, mail settings, saved queries): one reader and
// writer for all of them. Section and key names match case-insensitively and keep the case
// and order of the file; values are kept as written between the "=" and the end of the line
// (blanks around them dropped), so commas, semicolons, quotes and backslashes survive.
// Files are UTF-8; a NUL byte, bad UTF-8, a key before any section, a line without "=" or a
// repeated section or key is refused with the file and line.

#include "platform/text/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace kv {

// A settings file that could not be read or written. `line()` is 0 when the fault is not on
// one line (a missing file, an oversized file, a failed write).
class IniError : public Error {
public:
    IniError(QString file, int line, QString reason);
    const QString& file() const noexcept { return m_file; }
    int line() const noexcept { return m_line; }
    const QString& reason() const noexcept { return m_reason; }

private:
    QString m_file;
    int m_line;
    QString m_reason;
};

class IniFile {
public:
    static constexpr qint64 kDefaultMaxBytes = 16 * 1024 * 1024;

    IniFile() = default;

    // How the bytes of a file are read: UTF-8 only, or UTF-8 and, for a file that is not valid
    // UTF-8, Windows-1252 (settings files shared with the suite's older modules).
    enum class Encoding { Utf8, Utf8OrWindows1252 };

    // `fileName` only names the text in error messages.
    static IniFile parse(const QByteArray& utf8, const QString& fileName = QString(),
                         Encoding encoding = Encoding::Utf8);
    // Reads a file of at most `maxBytes` bytes.
    static IniFile load(const QString& path, qint64 maxBytes = kDefaultMaxBytes, Encoding encoding = Encoding::Utf8);

    QStringList sections() const;
    bool hasSection(const QString& section) const;
    QStringList keys(const QString& section) const;  // in file order; empty for no section
    bool contains(const QString& section, const QString& key) const;
    std::optional<QString> value(const QString& section, const QString& key) const;
    QString value(const QString& section, const QString& key, const QString& fallback) const;

    // Replaces the value of an existing key in place or appends the key (and its section).
    // Refuses names and values that would not read back as themselves.
    void setValue(const QString& section, const QString& key, const QString& value);
    bool remove(const QString& section, const QString& key);
    bool removeSection(const QString& section);
    void clear() { m_sections.clear(); }

    // The file's text. Sections without keys are not written (they would not read back).
    QByteArray toUtf8() const;
    // Writes the whole file through a temporary file in the same folder, synced and then
    // renamed into place: a reader sees the old file or the new one, never part of either.
    void save(const QString& path) const;

private:
    struct Section {
        QString name;
        QList<QPair<QString, QString>> entries;
    };
    const Section* find(const QString& section) const;
    Section* find(const QString& section);

    QList<Section> m_sections;
};

} // namespace kv
