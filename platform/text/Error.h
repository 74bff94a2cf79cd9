#pragma once
// The module's exceptions. Errors carry the system's fixed texts; `Abort` cancels an
// operation without any message (the "silent" abort of event handlers).

#include <QString>
#include <exception>
#include <string>

namespace kv {

class Error : public std::exception {
public:
    explicit Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A database error: failed SQL, a refused apply, a reconcile conflict.
class DatabaseError : public Error {
public:
    using Error::Error;
};

// A text that does not convert to the value asked for (a number, a date).
class ConversionError : public Error {
public:
    using Error::Error;
};

// Raised by an event handler to cancel the operation silently.
class Abort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

} // namespace kv
