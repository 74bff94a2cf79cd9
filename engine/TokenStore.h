#pragma once
// Tokens taken from other endpoints, kept for their lifetime and shared by every data module
// that holds the store (the workers of one run share one). Thread-safe: lookups run side by
// side; a missing token is fetched by one caller at a time, so callers that miss together make
// one token call and the others take what it kept.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

namespace kv {

class TokenStore {
public:
    explicit TokenStore(int defaultSeconds = 300) : m_defaultSeconds(defaultSeconds) {}

    struct Fetched {
        bool ok = false;
        QString value;
        QString why;                   // when !ok
        std::optional<qint64> seconds; // lifetime the token response gave; none: the default
    };
    struct Taken {
        Fetched fetched;
        bool cached = false; // came from the store, not from `fetch`
    };

    // The kept token of `key` while it is valid; else `fetch` runs (one caller at a time, a
    // nested fetch on the same thread included) and a token it got is kept for its lifetime.
    Taken take(const QString& key, const std::function<Fetched()>& fetch);
    // Drops the kept token of `key` when it is still `refused` (another caller may already
    // have kept a fresh one).
    void forget(const QString& key, const QString& refused);

    int defaultSeconds() const { return m_defaultSeconds; }

private:
    std::optional<QString> valid(const QString& key, const QDateTime& now);

    struct Kept {
        QString value;
        QDateTime expires;
    };
    const int m_defaultSeconds;
    std::mutex m_mutex;              // m_kept
    std::recursive_mutex m_fetching; // one fetch at a time
    QHash<QString, Kept> m_kept;
};

} // namespace kv
