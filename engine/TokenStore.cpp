/*
 * Hands out a kept token until it expires and runs the caller's fetch when there is none. m_mutex
 * guards the map for short moments, while m_fetching is held through a whole fetch, so kept tokens
 * can still be read during a slow one.
 */
#include "engine/TokenStore.h"

namespace kv {

std::optional<QString> TokenStore::valid(const QString& key, const QDateTime& now) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_kept.constFind(key);
    if (it == m_kept.cend()) return std::nullopt;
    if (now < it->expires) return it->value;
    m_kept.erase(it);
    return std::nullopt;
}

TokenStore::Taken TokenStore::take(const QString& key, const std::function<Fetched()>& fetch) {
    if (auto v = valid(key, QDateTime::currentDateTimeUtc())) return Taken{Fetched{true, *v, {}, {}}, true};
    const std::lock_guard turn(m_fetching);
    // Whoever fetched while this caller waited may have kept it.
    if (auto v = valid(key, QDateTime::currentDateTimeUtc())) return Taken{Fetched{true, *v, {}, {}}, true};
    // The lifetime counts from before the request: asked at 12:00:00 with 60 seconds and answered
    // at 12:00:05, the token expires at 12:01:00.
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    Fetched got = fetch();
    if (got.ok) {
        const qint64 seconds = got.seconds.value_or(m_defaultSeconds);
        // A lifetime of zero or less is not kept, but this caller still gets the token.
        if (seconds > 0) {
            const std::lock_guard lock(m_mutex);
            m_kept.insert(key, Kept{got.value, asked.addSecs(seconds)});
        }
    }
    return Taken{std::move(got), false};
}

void TokenStore::forget(const QString& key, const QString& refused) {
    const std::lock_guard lock(m_mutex);
    const auto it = m_kept.find(key);
    if (it != m_kept.end() && it->value == refused) m_kept.erase(it);
}

} // namespace kv
