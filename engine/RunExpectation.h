#pragma once
// What a run expects of every response, beside the call's own result code (0 / -1):
//
//   status=200   status==200   status!=500   status=2xx     the HTTP status, or its class
//   $.data.id exists           $.error missing              a member path is there, or not
//   $.estado == "OK"           $.total != 0                 a member path equals a JSON value
//
// A path starts at "$" (the whole document) and descends with ".name" (letters, digits, "_" and
// "-"), ["any name"] (a JSON string) or [n] (an array index from 0). The value after == or != is
// one JSON value (a string in double quotes, a number, true, false, null, an array or an
// object); it equals the member when both are the same JSON value: 1 and 1.0 are equal, 1 and
// "1" are not. Spaces around the operators are free.
//
// A response that missed an expectation says which and why, in the system's words.

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <variant>

namespace kv {

class RunExpectation {
public:
    // Throws kv::Error naming what is wrong with the text.
    static RunExpectation parse(const QString& text);

    const QString& text() const { return m_text; }
    bool needsBody() const { return m_kind != Kind::Status; }

    // Why the response misses it; empty when it holds. `document` is the body read as JSON
    // (null when `bodyIsJson` is false); status 0 means no reply arrived.
    QString missed(int status, const QJsonValue& document, bool bodyIsJson) const;

private:
    enum class Kind { Status, Exists, Missing, Equals, NotEquals };
    using Step = std::variant<QString, int>; // a member name or an array index
    QString m_text;
    Kind m_kind = Kind::Status;
    int m_status = 0;   // 200, or the class 2 of "2xx" (then m_class)
    bool m_class = false;
    bool m_negated = false; // status!=
    QList<Step> m_path;
    QJsonValue m_value;
};

// The expectations of a run, judged together against one response: the body is read as JSON
// once, and only when a path needs it. Each missed one is "TEXT: why".
class RunExpectations {
public:
    RunExpectations() = default;
    explicit RunExpectations(QList<RunExpectation> list);
    // Parses every text; throws kv::Error for the first that is wrong.
    static RunExpectations parse(const QStringList& texts);

    bool isEmpty() const { return m_list.isEmpty(); }
    QStringList texts() const;
    QStringList missed(int status, const QByteArray& body) const;

private:
    QList<RunExpectation> m_list;
    bool m_needsBody = false;
};

} // namespace kv
