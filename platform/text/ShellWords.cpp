/*
 * Splits a command line into commands and words in a single pass over the text, without running
 * anything. Reader's main loop looks at one character at a time, adds to the current word and
 * hands double-quoted and $'…' stretches to their own methods. Finished words move into the
 * current command, and finished commands into the result. The position, the line counter and the
 * half-built word are shared by all these methods, so each one must leave the position just after
 * what it consumed and count the newlines it passed.
 */
#include "platform/text/ShellWords.h"

#include "platform/text/Error.h"

namespace kv {
namespace {

class Reader {
public:
    // CR LF is folded before scanning, so the rest of the class counts lines by LF alone; a lone
    // CR stays an ordinary character.
    explicit Reader(QString text) : m_s(std::move(text)) { m_s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

    // Meant for one call per Reader: the position and the result list are not reset. The end of
    // the text closes the last word and command just as a separator would, but with an empty
    // separator.
    QList<ShellCommand> run() {
        startCommand();
        while (m_at < m_s.size()) {
            const QChar c = m_s.at(m_at);
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
                endWord();
                ++m_at;
            } else if (c == QLatin1Char('\n')) {
                endWord();
                ++m_at;
                ++m_line;
                endCommand(QStringLiteral("\n"));
            } else if (c == QLatin1Char('#') && !m_inWord) {
                while (m_at < m_s.size() && m_s.at(m_at) != QLatin1Char('\n')) ++m_at;
            } else if (c == QLatin1Char(';') || c == QLatin1Char('&') || c == QLatin1Char('|')) {
                if (c == QLatin1Char('&') && m_inWord && m_word.text.endsWith(QLatin1Char('>'))) {
                    m_word.text += c; // 2>&1 stays one redirection
                    ++m_at;
                    continue;
                }
                endWord();
                QString op(c);
                ++m_at;
                // Only "&" and "|" can double. In ";;" the second ";" finds no words, and
                // endCommand drops it.
                if (c != QLatin1Char(';') && m_at < m_s.size() && m_s.at(m_at) == c) {
                    op += c;
                    ++m_at;
                }
                endCommand(op);
            } else if ((c == QLatin1Char('<') || c == QLatin1Char('>')) ) {
                // A redirection, with the file descriptor written before it ("2>").
                bool digits = m_inWord && !m_word.text.isEmpty();
                // Digits directly before the sign are its file descriptor and stay in the word;
                // other text is a word of its own. So "2>" is one word, while "foo>" gives "foo"
                // and ">".
                for (const QChar d : std::as_const(m_word.text)) digits = digits && d.isDigit();
                if (m_inWord && !digits) endWord();
                m_inWord = true;
                m_word.operatorWord = true;
                m_word.text += c;
                ++m_at;
                // For "2>&1" the word grows from "2>" to "2>&" here, and the digit loop below
                // completes it. A file name after the sign is not taken in: "2>out" gives "2>" and
                // then the ordinary word "out".
                while (m_at < m_s.size() && (m_s.at(m_at) == c || m_s.at(m_at) == QLatin1Char('&'))) {
                    m_word.text += m_s.at(m_at);
                    ++m_at;
                }
                while (m_at < m_s.size() && m_s.at(m_at).isDigit()) m_word.text += m_s.at(m_at++);
                endWord();
            } else if (c == QLatin1Char('\\')) {
                ++m_at;
                // A backslash at the very end of the text has nothing to escape and is dropped.
                if (m_at >= m_s.size()) break;
                if (m_s.at(m_at) == QLatin1Char('\n')) {
                    ++m_at; // the line goes on
                    ++m_line;
                    continue;
                }
                m_inWord = true;
                m_word.text += m_s.at(m_at++);
            } else if (c == QLatin1Char('\'')) {
                // Set even when nothing stands between the quotes, so '' yields an empty word
                // instead of vanishing. The other two quote forms do the same.
                m_inWord = true;
                const qsizetype close = m_s.indexOf(QLatin1Char('\''), m_at + 1);
                if (close < 0) throw open(QStringLiteral("simples"));
                const QString inside = m_s.mid(m_at + 1, close - m_at - 1);
                // The quoted text is taken in one piece, so its newlines are counted here to keep
                // later line numbers right.
                m_line += int(inside.count(QLatin1Char('\n')));
                m_word.text += inside;
                m_at = close + 1;
            } else if (c == QLatin1Char('$') && m_at + 1 < m_s.size() && m_s.at(m_at + 1) == QLatin1Char('\'')) {
                m_inWord = true;
                m_at += 2;
                ansiC();
            } else if (c == QLatin1Char('"')) {
                m_inWord = true;
                ++m_at;
                doubleQuoted();
            } else {
                m_inWord = true;
                noteExpansion(c);
                m_word.text += c;
                ++m_at;
            }
        }
        endWord();
        endCommand(QString());
        return m_out;
    }

private:
    Error open(const QString& kind) const {
        return Error(QStringLiteral("Comillas %1 sin cerrar en la línea %2").arg(kind).arg(m_line));
    }

    // Marks the word when a shell would substitute something at this character; the text itself is
    // left alone. A "$" counts only before a name, digit, brace, parenthesis or special parameter,
    // so "$5" is marked but "$ " or a final "$" is not. Single-quoted, $'…' and backslash-escaped
    // characters never pass through here, which is why they leave the flag unset.
    void noteExpansion(QChar c) {
        if (c == QLatin1Char('`')) m_word.expands = true;
        if (c == QLatin1Char('$') && m_at + 1 < m_s.size()) {
            const QChar n = m_s.at(m_at + 1);
            if (n.isLetter() || n == QLatin1Char('_') || n == QLatin1Char('{') || n == QLatin1Char('(') ||
                n.isDigit() || QStringLiteral("@*#?$!-").contains(n))
                m_word.expands = true;
        }
    }

    // Entered just after the opening quote and leaves the position after the closing one. The word
    // is not ended there, so a"b c"d comes out as the single word ab cd.
    void doubleQuoted() {
        while (true) {
            if (m_at >= m_s.size()) throw open(QStringLiteral("dobles"));
            const QChar c = m_s.at(m_at);
            if (c == QLatin1Char('"')) {
                ++m_at;
                return;
            }
            if (c == QLatin1Char('\\') && m_at + 1 < m_s.size()) {
                const QChar n = m_s.at(m_at + 1);
                if (n == QLatin1Char('\n')) {
                    m_at += 2;
                    ++m_line;
                    continue;
                }
                // Before any other character the backslash falls through and is kept as text, so
                // "\n" in double quotes stays two characters.
                if (n == QLatin1Char('$') || n == QLatin1Char('`') || n == QLatin1Char('"') || n == QLatin1Char('\\')) {
                    m_word.text += n;
                    m_at += 2;
                    continue;
                }
            }
            if (c == QLatin1Char('\n')) ++m_line;
            noteExpansion(c);
            m_word.text += c;
            ++m_at;
        }
    }

    // The escapes of $'…', from after the opening quote to after the closing one.
    void ansiC() {
        // Reads up to `most` hex digits and returns the value with the number of digits read; a
        // count of zero lets callers tell a missing number from a real 0.
        const auto hex = [&](int most) {
            uint v = 0;
            int n = 0;
            while (n < most && m_at < m_s.size() && isxdigit(m_s.at(m_at).toLatin1())) {
                v = v * 16 + uint(QString(m_s.at(m_at)).toUInt(nullptr, 16));
                ++m_at;
                ++n;
            }
            return std::pair{v, n};
        };
        // One character may need several escapes: \xC3\xA9 collects two bytes that become a single
        // é. Whatever adds other text must call flush first, or the bytes would land after it.
        QByteArray bytes; // \xHH and \NNN give bytes, read as UTF-8 together
        const auto flush = [&] {
            if (!bytes.isEmpty()) m_word.text += QString::fromUtf8(bytes);
            bytes.clear();
        };
        while (true) {
            if (m_at >= m_s.size()) throw open(QStringLiteral("$'"));
            const QChar c = m_s.at(m_at++);
            if (c == QLatin1Char('\'')) break;
            if (c != QLatin1Char('\\') || m_at >= m_s.size()) {
                flush();
                if (c == QLatin1Char('\n')) ++m_line;
                m_word.text += c;
                continue;
            }
            const QChar e = m_s.at(m_at++);
            if (e == QLatin1Char('x')) {
                const auto [v, n] = hex(2);
                if (n == 0) {
                    flush();
                    m_word.text += QStringLiteral("\\x");
                } else {
                    bytes += char(v);
                }
                continue;
            }
            if (e >= QLatin1Char('0') && e <= QLatin1Char('7')) {
                // Takes at most three octal digits, this one included: \101 gives 1*64 + 0*8 + 1 =
                // 65, "A". Three digits can reach 511, hence the mask to one byte below.
                uint v = uint(e.unicode() - '0');
                for (int n = 1; n < 3 && m_at < m_s.size() && m_s.at(m_at) >= QLatin1Char('0') && m_s.at(m_at) <= QLatin1Char('7'); ++n)
                    v = v * 8 + uint(m_s.at(m_at++).unicode() - '0');
                bytes += char(v & 0xFF);
                continue;
            }
            flush();
            switch (e.toLatin1()) {
            case 'n': m_word.text += QLatin1Char('\n'); break;
            case 't': m_word.text += QLatin1Char('\t'); break;
            case 'r': m_word.text += QLatin1Char('\r'); break;
            case 'a': m_word.text += QChar(7); break;
            case 'b': m_word.text += QChar(8); break;
            case 'e':
            case 'E': m_word.text += QChar(27); break;
            case 'f': m_word.text += QChar(12); break;
            case 'v': m_word.text += QChar(11); break;
            case '\\': m_word.text += QLatin1Char('\\'); break;
            case '\'': m_word.text += QLatin1Char('\''); break;
            case '"': m_word.text += QLatin1Char('"'); break;
            case '?': m_word.text += QLatin1Char('?'); break;
            case 'u':
            case 'U': {
                const auto [v, n] = hex(e == QLatin1Char('u') ? 4 : 8);
                if (n == 0) {
                    m_word.text += QLatin1Char('\\') + e;
                } else {
                    const char32_t cp = char32_t(v);
                    m_word.text += QString::fromUcs4(&cp, 1);
                }
                break;
            }
            default: m_word.text += QLatin1Char('\\') + e; // kept as written, as the shell does
            }
        }
        // Bytes written right before the closing quote are still pending here.
        flush();
    }

    // Harmless when no word is open. The test is m_inWord rather than the text, because a quoted
    // empty word has no text but must be kept.
    void endWord() {
        if (m_inWord) m_command.words.append(m_word);
        m_word = ShellWord{};
        m_inWord = false;
    }
    void startCommand() {
        m_command = ShellCommand{};
        m_command.line = m_line;
    }
    // Commands without words are dropped along with their separator, so blank lines leave no entry
    // and "a &&" followed by a newline keeps "&&" as the separator of a.
    void endCommand(const QString& separator) {
        if (!m_command.words.isEmpty()) {
            m_command.separator = separator;
            m_out.append(m_command);
        }
        startCommand();
    }

    QString m_s;
    qsizetype m_at = 0;
    int m_line = 1;
    ShellWord m_word;
    bool m_inWord = false;
    ShellCommand m_command;
    QList<ShellCommand> m_out;
};

} // namespace

QList<ShellCommand> splitShellCommands(const QString& text) { return Reader(text).run(); }

} // namespace kv
