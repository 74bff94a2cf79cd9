/*
 * Parses the texts of expectations and judges them against a response. parse() settles a text into
 * either a status test or a path with a test on the member it leads to, and throws on anything
 * else, so judging deals with well-formed steps. RunExpectations decodes the body once at most and
 * hands the same document to the expectations it holds; missed() walks the path through it and
 * returns the reason, or an empty text when the expectation holds.
 */
#include "engine/RunExpectation.h"

#include "platform/text/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>

namespace kv {
namespace {

Error wrong(const QString& text, const QString& why) {
    return Error(QStringLiteral("La expectativa \"%1\" no se entiende: %2").arg(text, why));
}

// isLetterOrNumber() goes by Unicode, so $.año needs no quotes.
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-');
}

// One JSON value (a scalar too), or nothing when the text is not exactly one.
std::optional<QJsonValue> jsonValue(const QString& text) {
    QJsonParseError error{};
    // Inside brackets a scalar becomes an array that fromJson() takes. The size test refuses an
    // empty text (no element) and 1, 2 (two).
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !d.isArray() || d.array().size() != 1) return std::nullopt;
    return d.array().first();
}

bool sameJson(const QJsonValue& a, const QJsonValue& b) {
    if (a.isDouble() && b.isDouble()) return a.toDouble() == b.toDouble();
    if (a.isArray() && b.isArray()) {
        const QJsonArray x = a.toArray(), y = b.toArray();
        if (x.size() != y.size()) return false;
        for (qsizetype i = 0; i < x.size(); ++i)
            if (!sameJson(x.at(i), y.at(i))) return false;
        return true;
    }
    if (a.isObject() && b.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        if (x.size() != y.size()) return false;
        // With equal sizes, finding each member of x in y leaves no room for extra members in y;
        // their order does not matter.
        for (auto it = x.begin(); it != x.end(); ++it)
            if (!y.contains(it.key()) || !sameJson(it.value(), y.value(it.key()))) return false;
        return true;
    }
    return a == b;
}

// The value as an administrator reads it in a message, cut short.
QString shown(const QJsonValue& v) {
    QString text;
    if (v.isObject()) text = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    else if (v.isArray()) text = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    else {
        // toJson() works on an array or object, so the scalar goes in a one-element array and the
        // brackets are cut off: ["10"] gives "10", with the quotes that tell it from the number
        // 10.
        const QByteArray inArray = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        text = QString::fromUtf8(inArray.mid(1, inArray.size() - 2));
    }
    return text.size() > 80 ? text.left(80) + QStringLiteral("…") : text;
}

} // namespace

RunExpectation RunExpectation::parse(const QString& given) {
    RunExpectation e;
    e.m_text = given.trimmed();
    const QString& t = e.m_text;
    if (t.isEmpty()) throw wrong(given, QStringLiteral("está vacía"));
    if (t.startsWith(QLatin1String("status"))) {
        QString rest = t.mid(6).trimmed();
        // The longer operators are tried first: with = ahead of ==, the second = would stay in the
        // state.
        if (rest.startsWith(QLatin1String("!="))) {
            e.m_negated = true;
            rest = rest.mid(2);
        } else if (rest.startsWith(QLatin1String("=="))) {
            rest = rest.mid(2);
        } else if (rest.startsWith(QLatin1Char('='))) {
            rest = rest.mid(1);
        } else {
            throw wrong(t, QStringLiteral("después de status va =, == o != y el estado (200, 2xx)"));
        }
        rest = rest.trimmed();
        // Covers the length and the first digit, 1 to 5; the branches below check the rest.
        // status!=5xx ends with m_negated, m_class and m_status 5, while 600 is refused.
        const bool digits3 = rest.size() == 3 && rest.at(0) >= QLatin1Char('1') && rest.at(0) <= QLatin1Char('5');
        if (digits3 && rest.at(1).isDigit() && rest.at(2).isDigit()) {
            e.m_status = rest.toInt();
        } else if (digits3 && rest.mid(1).compare(QLatin1String("xx"), Qt::CaseInsensitive) == 0) {
            e.m_status = rest.at(0).digitValue();
            e.m_class = true;
        } else {
            throw wrong(t, QStringLiteral("el estado es de tres cifras (200) o una clase (2xx): \"%1\"").arg(rest));
        }
        e.m_kind = Kind::Status;
        return e;
    }
    if (!t.startsWith(QLatin1Char('$')))
        throw wrong(t, QStringLiteral("empieza con status o con una ruta desde $ ($.data.id)"));
    // at stands at the start of a step, or where the path ends: a character other than . or [. For
    // $.items[0].id == 5 the steps are items, 0 and id, and the space stops the loop. A bare $
    // leaves the path empty, which means the whole document.
    qsizetype at = 1;
    while (at < t.size()) {
        const QChar c = t.at(at);
        if (c == QLatin1Char('.')) {
            const qsizetype start = ++at;
            while (at < t.size() && isNameChar(t.at(at))) ++at;
            if (at == start)
                throw wrong(t, QStringLiteral("falta el nombre del miembro después del punto (use [\"nombre\"] "
                                              "para otros caracteres)"));
            e.m_path.append(t.mid(start, at - start));
        } else if (c == QLatin1Char('[')) {
            const qsizetype close = t.indexOf(QLatin1Char(']'), at);
            // A quoted name may hold "]": its end is the closing quote that a "]" follows.
            if (at + 1 < t.size() && t.at(at + 1) == QLatin1Char('"')) {
                // Starts after the opening quote. An escaped character is passed over, so \" does
                // not end the name.
                qsizetype end = at + 2;
                bool escaped = false;
                for (; end < t.size(); ++end) {
                    if (escaped) escaped = false;
                    else if (t.at(end) == QLatin1Char('\\')) escaped = true;
                    else if (t.at(end) == QLatin1Char('"')) break;
                }
                if (end + 1 >= t.size() || t.at(end + 1) != QLatin1Char(']'))
                    throw wrong(t, QStringLiteral("falta el cierre \"] del nombre entre comillas"));
                // The slice keeps both quotes so that JSON decodes the escapes: in $["a.b"] at is
                // 1 and end is 6, which takes 5 characters from 2, and parsing goes on at 8.
                const std::optional<QJsonValue> name = jsonValue(t.mid(at + 1, end - at));
                if (!name || !name->isString())
                    throw wrong(t, QStringLiteral("el nombre entre corchetes no es un texto JSON"));
                e.m_path.append(name->toString());
                at = end + 2;
            } else {
                if (close < 0) throw wrong(t, QStringLiteral("falta el ] del índice"));
                bool ok = false;
                const QString inside = t.mid(at + 1, close - at - 1);
                // toInt() fails on overflow but ignores spaces around the number, so the trimmed()
                // test is what refuses [ 1 ].
                const int index = inside.toInt(&ok);
                if (!ok || index < 0 || inside.trimmed() != inside)
                    throw wrong(t, QStringLiteral("el índice es un número desde 0: [%1]").arg(inside));
                e.m_path.append(index);
                at = close + 1;
            }
        } else {
            break;
        }
    }
    // The words must match whole and a path takes no single =, so $.a = 1 falls to the last
    // branch.
    const QString rest = t.mid(at).trimmed();
    if (rest == QLatin1String("exists")) {
        e.m_kind = Kind::Exists;
    } else if (rest == QLatin1String("missing")) {
        e.m_kind = Kind::Missing;
    } else if (rest.startsWith(QLatin1String("==")) || rest.startsWith(QLatin1String("!="))) {
        e.m_kind = rest.startsWith(QLatin1Char('=')) ? Kind::Equals : Kind::NotEquals;
        const std::optional<QJsonValue> v = jsonValue(rest.mid(2).trimmed());
        if (!v)
            throw wrong(t, QStringLiteral("después de %1 va un valor JSON (\"OK\", 10, true, null): %2")
                               .arg(rest.left(2), rest.mid(2).trimmed()));
        e.m_value = *v;
    } else {
        throw wrong(t, QStringLiteral("después de la ruta va exists, missing, == VALOR o != VALOR"));
    }
    return e;
}

QString RunExpectation::missed(int status, const QJsonValue& document, bool bodyIsJson) const {
    if (m_kind == Kind::Status) {
        // Comes before the comparison so that status!=500 is missed, not met, when no reply came.
        if (status == 0) return QStringLiteral("no llegó respuesta");
        // For a class, integer division leaves the first digit: 204 / 100 is 2. A match with
        // m_negated set, or no match without it, is a miss.
        const bool match = m_class ? status / 100 == m_status : status == m_status;
        if (match == !m_negated) return {};
        return QStringLiteral("el estado fue %1").arg(status);
    }
    // Applies to missing and != as well: without a JSON document no path test holds.
    if (!bodyIsJson)
        return status == 0 ? QStringLiteral("no llegó respuesta") : QStringLiteral("la respuesta no es JSON");
    QJsonValue at = document;
    bool found = true;
    for (const Step& step : m_path) {
        if (const QString* name = std::get_if<QString>(&step)) {
            // contains() is true for a member that is null, so {"a":null} meets $.a exists and
            // misses $.a missing.
            if (!at.isObject() || !at.toObject().contains(*name)) {
                found = false;
                break;
            }
            at = at.toObject().value(*name);
        } else {
            const int index = std::get<int>(step);
            // parse() admits no negative index, so checking the upper bound is enough.
            if (!at.isArray() || index >= at.toArray().size()) {
                found = false;
                break;
            }
            at = at.toArray().at(index);
        }
    }
    switch (m_kind) {
    case Kind::Exists: return found ? QString() : QStringLiteral("el miembro no está");
    case Kind::Missing: return found ? QStringLiteral("el miembro está: %1").arg(shown(at)) : QString();
    case Kind::Equals:
        if (!found) return QStringLiteral("el miembro no está");
        return sameJson(at, m_value) ? QString() : QStringLiteral("el valor es %1").arg(shown(at));
    case Kind::NotEquals:
        // An absent member differs from the value, so != holds, whereas == above is missed.
        if (!found) return {};
        return sameJson(at, m_value) ? QStringLiteral("el valor es %1").arg(shown(at)) : QString();
    case Kind::Status: break;
    }
    return {};
}

RunExpectations::RunExpectations(QList<RunExpectation> list) : m_list(std::move(list)) {
    for (const RunExpectation& e : m_list) m_needsBody = m_needsBody || e.needsBody();
}

RunExpectations RunExpectations::parse(const QStringList& texts) {
    QList<RunExpectation> list;
    for (const QString& t : texts) list.append(RunExpectation::parse(t));
    return RunExpectations(std::move(list));
}

QStringList RunExpectations::texts() const {
    QStringList out;
    for (const RunExpectation& e : m_list) out << e.text();
    return out;
}

QStringList RunExpectations::missed(int status, const QByteArray& body) const {
    QStringList out;
    if (m_list.isEmpty()) return out;
    QJsonValue document;
    bool json = false;
    // Status tests do without the body, so it is not parsed when there is nothing else. With
    // status 0 json stays false and the path tests answer that no reply arrived.
    if (m_needsBody && status != 0) {
        QJsonParseError error{};
        const QJsonDocument d = QJsonDocument::fromJson(body, &error);
        json = error.error == QJsonParseError::NoError;
        if (json) {
            document = d.isObject() ? QJsonValue(d.object()) : QJsonValue(d.array());
        } else if (const std::optional<QJsonValue> scalar = jsonValue(QString::fromUtf8(body))) {
            document = *scalar; // a document of one plain value ("OK", 42)
            json = true;
        }
    }
    for (const RunExpectation& e : m_list) {
        // An empty reason means it holds. Otherwise the line is, for instance, status=200: el
        // estado fue 404.
        const QString why = e.missed(status, document, json);
        if (!why.isEmpty()) out << e.text() + QStringLiteral(": ") + why;
    }
    return out;
}

} // namespace kv
