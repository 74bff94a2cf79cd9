// Tokens taken from another endpoint, kept for their lifetime when the cache is on.

#include "engine/TDtmVelorim.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString tokenKey(int endpoint, const QString& item) {
    return QString::number(endpoint) + QLatin1Char('/') + item;
}

// Seconds the token stays valid by its response: "expires_in" of the response object, else
// the "exp" of the token when it is a JWT; nullopt when neither says.
std::optional<qint64> lifetimeOf(const QByteArray& response, const QString& token, const QDateTime& now) {
    const QJsonObject o = QJsonDocument::fromJson(response).object();
    const QJsonValue expiresIn = o.value(QLatin1String("expires_in"));
    bool ok = false;
    if (expiresIn.isDouble()) return qint64(expiresIn.toDouble());
    if (expiresIn.isString()) {
        const qint64 n = expiresIn.toString().trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    // "Bearer header.payload.signature" or the bare token.
    const QStringList parts = token.trimmed().section(QLatin1Char(' '), -1).split(QLatin1Char('.'));
    if (parts.size() == 3) {
        const QByteArray payload = QByteArray::fromBase64(
            parts[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        const QJsonValue exp = QJsonDocument::fromJson(payload).object().value(QLatin1String("exp"));
        if (exp.isDouble()) return qint64(exp.toDouble()) - now.toSecsSinceEpoch();
    }
    return std::nullopt;
}

} // namespace

void TDtmVelorim::setTokenCache(bool enabled, int defaultSeconds) {
    m_tokenCache = enabled && defaultSeconds >= 0;
    m_tokenDefaultSeconds = defaultSeconds;
    m_tokens.clear();
}

TDtmVelorim::Obtained TDtmVelorim::tokenFromEndpoint(int endpoint, const QString& item) {
    m_lastTokenCached = false;
    if (!m_tokenCache) return fetchFromEndpoint(endpoint, item);
    const QString key = tokenKey(endpoint, item);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (const auto it = m_tokens.constFind(key); it != m_tokens.cend() && now < it->expires) {
        m_lastTokenCached = true;
        return Obtained{true, it->value, {}};
    }
    m_tokens.remove(key);
    m_lastInternalBody.clear();
    const Obtained got = fetchFromEndpoint(endpoint, item);
    if (got.ok) {
        const qint64 seconds = lifetimeOf(m_lastInternalBody, got.value, now).value_or(m_tokenDefaultSeconds);
        if (seconds > 0) m_tokens.insert(key, CachedToken{got.value, now.addSecs(seconds)});
    }
    return got;
}

void TDtmVelorim::forgetToken(const kv::EndpointInfo& info) {
    if (info.autCndp) m_tokens.remove(tokenKey(*info.autCndp, info.autItem));
}
