#include "engine/OrderedJson.h"

#include "platform/text/Error.h"

namespace kv {
namespace {

constexpr int kMaxDepth = 200;

class Parser {
public:
    explicit Parser(const QString& s) : m_s(s) {}

    OrderedJson document() {
        OrderedJson v = value(0);
        space();
        if (m_at != m_s.size()) fail(QStringLiteral("texto después del valor"));
        return v;
    }

private:
    [[noreturn]] void fail(const QString& what) const {
        throw Error(QStringLiteral("JSON no válido: %1 en la posición %2").arg(what).arg(m_at + 1));
    }
    void space() {
        while (m_at < m_s.size() && (m_s.at(m_at) == QLatin1Char(' ') || m_s.at(m_at) == QLatin1Char('\t') ||
                                     m_s.at(m_at) == QLatin1Char('\n') || m_s.at(m_at) == QLatin1Char('\r')))
            ++m_at;
    }
    bool take(QChar c) {
        space();
        if (m_at < m_s.size() && m_s.at(m_at) == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool word(const char* w) {
        const QLatin1String l(w);
        if (m_s.mid(m_at, l.size()) != l) return false;
        m_at += l.size();
        return true;
    }

    OrderedJson value(int depth) {
        if (depth > kMaxDepth) fail(QStringLiteral("anidamiento de más de %1 niveles").arg(kMaxDepth));
        space();
        if (m_at >= m_s.size()) fail(QStringLiteral("falta un valor"));
        OrderedJson v;
        const QChar c = m_s.at(m_at);
        if (c == QLatin1Char('{')) {
            ++m_at;
            v.type = OrderedJson::Type::Object;
            if (take(QLatin1Char('}'))) return v;
            do {
                space();
                if (m_at >= m_s.size() || m_s.at(m_at) != QLatin1Char('"')) fail(QStringLiteral("falta el nombre de un miembro"));
                QString name = string();
                if (!take(QLatin1Char(':'))) fail(QStringLiteral("falta \":\""));
                v.members.emplace_back(std::move(name), value(depth + 1));
            } while (take(QLatin1Char(',')));
            if (!take(QLatin1Char('}'))) fail(QStringLiteral("falta \",\" o \"}\""));
        } else if (c == QLatin1Char('[')) {
            ++m_at;
            v.type = OrderedJson::Type::Array;
            if (take(QLatin1Char(']'))) return v;
            do v.items.push_back(value(depth + 1));
            while (take(QLatin1Char(',')));
            if (!take(QLatin1Char(']'))) fail(QStringLiteral("falta \",\" o \"]\""));
        } else if (c == QLatin1Char('"')) {
            v.type = OrderedJson::Type::String;
            v.text = string();
        } else if (word("true") || word("false")) {
            v.type = OrderedJson::Type::Bool;
            v.text = c == QLatin1Char('t') ? QStringLiteral("true") : QStringLiteral("false");
        } else if (word("null")) {
            v.type = OrderedJson::Type::Null;
        } else {
            v.type = OrderedJson::Type::Number;
            v.text = number();
        }
        return v;
    }

    QString number() {
        const qsizetype start = m_at;
        const auto digits = [&] {
            const qsizetype from = m_at;
            while (m_at < m_s.size() && m_s.at(m_at).isDigit() && m_s.at(m_at).unicode() < 128) ++m_at;
            return m_at > from;
        };
        if (m_at < m_s.size() && m_s.at(m_at) == QLatin1Char('-')) ++m_at;
        if (m_at < m_s.size() && m_s.at(m_at) == QLatin1Char('0')) ++m_at;
        else if (!digits()) fail(QStringLiteral("valor desconocido"));
        if (m_at < m_s.size() && m_s.at(m_at) == QLatin1Char('.')) {
            ++m_at;
            if (!digits()) fail(QStringLiteral("faltan cifras después del punto"));
        }
        if (m_at < m_s.size() && (m_s.at(m_at) == QLatin1Char('e') || m_s.at(m_at) == QLatin1Char('E'))) {
            ++m_at;
            if (m_at < m_s.size() && (m_s.at(m_at) == QLatin1Char('+') || m_s.at(m_at) == QLatin1Char('-'))) ++m_at;
            if (!digits()) fail(QStringLiteral("faltan cifras del exponente"));
        }
        return m_s.mid(start, m_at - start);
    }

    QString string() {
        ++m_at; // the opening quote
        QString out;
        while (true) {
            if (m_at >= m_s.size()) fail(QStringLiteral("texto sin cerrar"));
            const QChar c = m_s.at(m_at++);
            if (c == QLatin1Char('"')) return out;
            if (c.unicode() < 0x20) fail(QStringLiteral("carácter de control sin escapar en un texto"));
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (m_at >= m_s.size()) fail(QStringLiteral("texto sin cerrar"));
            const QChar e = m_s.at(m_at++);
            switch (e.toLatin1()) {
            case '"': out += QLatin1Char('"'); break;
            case '\\': out += QLatin1Char('\\'); break;
            case '/': out += QLatin1Char('/'); break;
            case 'b': out += QChar(8); break;
            case 'f': out += QChar(12); break;
            case 'n': out += QLatin1Char('\n'); break;
            case 'r': out += QLatin1Char('\r'); break;
            case 't': out += QLatin1Char('\t'); break;
            case 'u': {
                bool ok = false;
                const uint u = m_s.mid(m_at, 4).toUInt(&ok, 16);
                if (!ok || m_s.mid(m_at, 4).size() != 4) fail(QStringLiteral("escape \\u incompleto"));
                m_at += 4;
                out += QChar(char16_t(u)); // surrogate pairs come as two escapes, as UTF-16 holds them
                break;
            }
            default: fail(QStringLiteral("escape desconocido \\%1").arg(e));
            }
        }
    }

    const QString& m_s;
    qsizetype m_at = 0;
};

} // namespace

OrderedJson OrderedJson::parse(const QString& text) { return Parser(text).document(); }

} // namespace kv
