#pragma once
// The one regular-expression holder of the system: PCRE2 over UTF-16, compiled once with
// JIT, Unicode letters and properties (UTF, UCP), and matched under a match limit, a depth
// limit and the JIT stack. Hitting a limit is an answer of its own (RegexLimitError), never a
// silent "no match": a caller that asked a question about a text must refuse what it could
// not decide.

#include "platform/text/Error.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <memory>

namespace kv {

// A limit of the matcher was reached (match limit, depth limit, heap limit or JIT stack).
class RegexLimitError : public Error {
public:
    RegexLimitError(QString message, int code) : Error(std::move(message)), m_code(code) {}
    int code() const { return m_code; } // the PCRE2 error code
private:
    int m_code;
};

class Regex {
public:
    enum Option { None = 0, CaseInsensitive = 1, MultiLine = 2, DotAll = 4 };
    // Throws kv::Error with the position when the pattern does not compile.
    explicit Regex(const QString& pattern, int options = None);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    struct Match {
        bool matched = false;
        QList<qsizetype> starts, ends; // per group, 0 = the whole match; -1 when unset
        qsizetype start(int group = 0) const { return starts.value(group, -1); }
        qsizetype end(int group = 0) const { return ends.value(group, -1); }
    };

    // Matches from `offset`. Throws RegexLimitError when a limit stopped the search.
    Match match(QStringView subject, qsizetype offset = 0) const;
    bool matches(QStringView subject) const { return match(subject).matched; }
    // Every non-overlapping match replaced by `replacement` (taken literally).
    QString replaceAll(QStringView subject, const QString& replacement) const;

    // Limits of every match (defaults suit texts typed by people).
    static constexpr uint32_t kMatchLimit = 1'000'000;
    static constexpr uint32_t kDepthLimit = 10'000;
    static constexpr size_t kHeapLimitKiB = 20'000;

    bool jitCompiled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kv
