/*
 * Reads, edits and writes INI text as an ordered list of sections with ordered key/value entries,
 * matching names without regard to letter case. Reading decodes the bytes, lets Boost's parser
 * build a tree, and then scans the raw lines again for faults the tree cannot place or show.
 * setValue() refuses whatever would not survive a write followed by a read, and save() replaces
 * the target file only once the new content is complete.
 */
#include "platform/text/IniFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <unistd.h>

namespace kv {

namespace pt = boost::property_tree;

// The base class is built before the members, so `file` and `reason` are still intact when the
// message is composed; they are moved from only afterwards. A line of 0 means unknown and leaves
// the line out of the message.
IniError::IniError(QString file, int line, QString reason)
    : Error(line > 0 ? QStringLiteral("%1, línea %2: %3").arg(file).arg(line).arg(reason)
                     : QStringLiteral("%1: %2").arg(file, reason)),
      m_file(std::move(file)), m_line(line), m_reason(std::move(reason)) {}

namespace {

QString displayName(const QString& fileName) {
    return fileName.isEmpty() ? QStringLiteral("(texto)") : fileName;
}

int lineOfOffset(const QByteArray& text, qsizetype offset) {
    return int(text.left(offset).count('\n')) + 1;
}

// The comparisons need Boost's exact wording; a message that matches none of them is passed on
// untranslated.
QString spanishReason(const std::string& message) {
    if (message == "'=' character not found in line") return QStringLiteral("falta \"=\" en la línea");
    if (message == "duplicate key name") return QStringLiteral("clave repetida");
    if (message == "duplicate section name") return QStringLiteral("sección repetida");
    if (message == "unmatched '['") return QStringLiteral("falta \"]\" en el nombre de la sección");
    if (message == "key expected") return QStringLiteral("falta la clave antes de \"=\"");
    return QString::fromStdString(message);
}

// The raw lines, as the parser sees them, for naming the line of a fault the tree cannot
// show: a key before any section, or a name repeated with other letter case.
struct RawLine {
    int number;
    QString section;  // trimmed name of the section this line is in (empty before any)
    bool isSection;
    QString key;      // trimmed key of a key line
};

QList<RawLine> rawLines(const QString& text) {
    QList<RawLine> out;
    QString section;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            section = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed();
            out.append({i + 1, section, true, {}});
        } else {
            out.append({i + 1, section, false, line.left(line.indexOf(QLatin1Char('='))).trimmed()});
        }
    }
    return out;
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The second line naming a section (or a key of one section) already seen, letter case aside.
int repeatedNameLine(const QList<RawLine>& lines) {
    // Exact repeats of a key already fail in the parser, so this mainly finds names differing in
    // case: "[A]", "x=1", "X=2" returns 3. It also finds a repeated header whose first section had
    // no keys, which the parser drops without complaint. Returns 0 when nothing repeats.
    QStringList sectionsSeen;
    QStringList keysSeen;
    for (const RawLine& l : lines) {
        if (l.isSection) {
            for (const QString& s : sectionsSeen)
                if (sameName(s, l.section)) return l.number;
            sectionsSeen << l.section;
            // Keys need to be unique only within their section.
            keysSeen.clear();
        } else {
            for (const QString& k : keysSeen)
                if (sameName(k, l.key)) return l.number;
            keysSeen << l.key;
        }
    }
    return 0;
}

// The parser trims names and reads line by line, so a name with outer blanks or a line break would
// come back changed.
bool nameReadsBack(const QString& name) {
    return !name.isEmpty() && name == name.trimmed() && !name.contains(QLatin1Char('\n')) &&
           !name.contains(QLatin1Char('\r')) && !name.contains(QChar(0));
}

} // namespace

IniFile IniFile::parse(const QByteArray& utf8, const QString& fileName, Encoding encoding) {
    const QString file = displayName(fileName);
    // A null byte is valid UTF-8, so the decoder would not report it.
    if (const qsizetype nul = utf8.indexOf('\0'); nul >= 0)
        throw IniError(file, lineOfOffset(utf8, nul), QStringLiteral("contiene un byte nulo"));

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(utf8);
    // UTF-8 is tried first, and the legacy encoding only when that fails. If Qt has no
    // windows-1252 codec, Latin-1 stands in; the two differ in bytes 0x80 to 0x9F, so 0x80 is the
    // euro sign in one and a control character in the other.
    if (decoder.hasError() && encoding == Encoding::Utf8OrWindows1252) {
        QStringDecoder legacy("windows-1252");
        text = legacy.isValid() ? QString(legacy.decode(utf8)) : QString::fromLatin1(utf8);
    } else if (decoder.hasError()) {
        // Find the first line that does not decode on its own.
        const QList<QByteArray> lines = utf8.split('\n');
        // Splitting the bytes is sound because a line feed never occurs inside a multi-byte UTF-8
        // sequence.
        for (int i = 0; i < lines.size(); ++i) {
            QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString decoded = d.decode(lines[i]);  // decoding happens on conversion
            if (d.hasError()) throw IniError(file, i + 1, QStringLiteral("no es texto UTF-8 válido"));
        }
        throw IniError(file, 0, QStringLiteral("no es texto UTF-8 válido"));
    }
    qsizetype start = 0;
    if (text.startsWith(QChar(0xFEFF))) start = 1;  // a byte-order mark is not part of the first line

    pt::ptree tree;
    std::istringstream in(text.mid(start).toStdString());
    try {
        pt::read_ini(in, tree);
    } catch (const pt::ini_parser_error& e) {
        throw IniError(file, int(e.line()), spanishReason(e.message()));
    }

    // Taken from the same text the parser read, without the byte-order mark, so both number the
    // lines alike.
    const QList<RawLine> lines = rawLines(text.mid(start));
    IniFile ini;
    for (const auto& [name, child] : tree) {
        if (child.empty()) {
            // A key outside every section: the tree keeps it beside the sections.
            int line = 0;
            for (const RawLine& l : lines)
                if (!l.isSection && l.section.isEmpty()) { line = l.number; break; }
            throw IniError(file, line, QStringLiteral("clave fuera de toda sección"));
        }
        Section s;
        s.name = QString::fromStdString(name);
        for (const auto& [key, leaf] : child)
            s.entries.append({QString::fromStdString(key), QString::fromStdString(leaf.data())});
        ini.m_sections.append(std::move(s));
    }
    if (const int line = repeatedNameLine(lines); line > 0)
        throw IniError(file, line, QStringLiteral("nombre repetido (las mayúsculas no distinguen)"));
    return ini;
}

IniFile IniFile::load(const QString& path, qint64 maxBytes, Encoding encoding) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw IniError(path, 0, QStringLiteral("no se pudo abrir: %1").arg(f.errorString()));
    if (f.size() > maxBytes)
        throw IniError(path, 0, QStringLiteral("supera el tamaño permitido (%1 bytes)").arg(maxBytes));
    // Asks for one byte beyond the limit, so a file that grew after the size check, or whose
    // reported size was too small, is still refused.
    const QByteArray bytes = f.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw IniError(path, 0, QStringLiteral("supera el tamaño permitido (%1 bytes)").arg(maxBytes));
    return parse(bytes, path, encoding);
}

// A linear search ignoring case; parse() refuses names that differ only in case, so there is one
// match at most.
const IniFile::Section* IniFile::find(const QString& section) const {
    for (const Section& s : m_sections)
        if (sameName(s.name, section)) return &s;
    return nullptr;
}

IniFile::Section* IniFile::find(const QString& section) {
    return const_cast<Section*>(std::as_const(*this).find(section));
}

QStringList IniFile::sections() const {
    QStringList out;
    for (const Section& s : m_sections) out << s.name;
    return out;
}

bool IniFile::hasSection(const QString& section) const { return find(section) != nullptr; }

// An unknown section gives an empty list, the same as a section without entries.
QStringList IniFile::keys(const QString& section) const {
    QStringList out;
    if (const Section* s = find(section))
        for (const auto& e : s->entries) out << e.first;
    return out;
}

// A key stored with an empty value counts as present.
bool IniFile::contains(const QString& section, const QString& key) const { return value(section, key).has_value(); }

std::optional<QString> IniFile::value(const QString& section, const QString& key) const {
    if (const Section* s = find(section))
        for (const auto& e : s->entries)
            if (sameName(e.first, key)) return e.second;
    return std::nullopt;
}

// The fallback serves only a missing section or key; a stored empty value is returned as it is.
QString IniFile::value(const QString& section, const QString& key, const QString& fallback) const {
    return value(section, key).value_or(fallback);
}

void IniFile::setValue(const QString& section, const QString& key, const QString& value) {
    // All checks come before any change, so a refused call leaves the content as it was. A section
    // "a]b" would read back as "a".
    if (!nameReadsBack(section) || section.contains(QLatin1Char(']')))
        throw Error(QStringLiteral("Nombre de sección no válido en un archivo de configuración: \"%1\"").arg(section));
    // An "=" would end the key early, and a leading "[", ";" or "#" would turn the line into a
    // header or a comment.
    if (!nameReadsBack(key) || key.contains(QLatin1Char('=')) || key.startsWith(QLatin1Char('[')) ||
        key.startsWith(QLatin1Char(';')) || key.startsWith(QLatin1Char('#')))
        throw Error(QStringLiteral("Nombre de clave no válido en un archivo de configuración: \"%1\"").arg(key));
    // The parser trims values, so " x" would read back as "x".
    if (value != value.trimmed() || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
        value.contains(QChar(0)))
        throw Error(QStringLiteral("El valor de \"%1\" no se puede guardar en un archivo de configuración: "
                                   "empieza o termina en blanco, o contiene un salto de línea")
                        .arg(key));
    Section* s = find(section);
    if (!s) {
        m_sections.append({section, {}});
        s = &m_sections.last();
    }
    for (auto& e : s->entries)
        if (sameName(e.first, key)) {
            // The entry keeps its position and the spelling of its key; only the value changes.
            e.second = value;
            return;
        }
    s->entries.append({key, value});
}

// Removing the last key leaves an empty section in memory, which sections() still lists but
// toUtf8() omits.
bool IniFile::remove(const QString& section, const QString& key) {
    Section* s = find(section);
    if (!s) return false;
    for (qsizetype i = 0; i < s->entries.size(); ++i)
        if (sameName(s->entries[i].first, key)) {
            s->entries.removeAt(i);
            return true;
        }
    return false;
}

bool IniFile::removeSection(const QString& section) {
    for (qsizetype i = 0; i < m_sections.size(); ++i)
        if (sameName(m_sections[i].name, section)) {
            m_sections.removeAt(i);
            return true;
        }
    return false;
}

// Comments and blank lines of a parsed file are not held in the sections, so they do not reappear
// here.
QByteArray IniFile::toUtf8() const {
    pt::ptree tree;
    for (const Section& s : m_sections) {
        // Boost writes a childless node as a top-level "name=" line, which parse() would then
        // refuse as a key outside every section.
        if (s.entries.isEmpty()) continue;
        pt::ptree child;
        // push_back, never put(): a dotted name is one key, not a path.
        for (const auto& e : s.entries) child.push_back({e.first.toStdString(), pt::ptree(e.second.toStdString())});
        tree.push_back({s.name.toStdString(), std::move(child)});
    }
    std::ostringstream out;
    pt::write_ini(out, tree);
    return QByteArray::fromStdString(out.str());
}

void IniFile::save(const QString& path) const {
    // The text is built before the file is opened, so a failure there touches nothing on disk.
    const QByteArray bytes = toUtf8();
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw IniError(path, 0, QStringLiteral("no se pudo escribir: %1").arg(f.errorString()));
    // QSaveFile writes to a temporary file. flush() hands Qt's buffer to the system so that
    // fdatasync() covers it, and the sync precedes the rename in commit(), so a crash should not
    // leave the final name on unwritten data. On failure the previous file stays in place.
    if (f.write(bytes) != bytes.size() || !f.flush() || ::fdatasync(f.handle()) != 0) {
        f.cancelWriting();
        throw IniError(path, 0, QStringLiteral("no se pudo escribir: %1").arg(f.errorString()));
    }
    if (!f.commit()) throw IniError(path, 0, QStringLiteral("no se pudo escribir: %1").arg(f.errorString()));
}

} // namespace kv
