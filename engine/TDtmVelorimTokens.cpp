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
    m_tokenStore =
        enabled && defaultSeconds >= 0 ? std::make_shared<kv::TokenStore>(defaultSeconds) : nullptr;
}

TDtmVelorim::Obtained TDtmVelorim::tokenFromEndpoint(int endpoint, const QString& item) {
    m_lastTokenCached = false;
    if (!m_tokenStore) return fetchFromEndpoint(endpoint, item);
    const kv::TokenStore::Taken taken = m_tokenStore->take(tokenKey(endpoint, item), [&] {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        m_lastInternalBody.clear();
        const Obtained got = fetchFromEndpoint(endpoint, item);
        kv::TokenStore::Fetched f{got.ok, got.value, got.why, std::nullopt};
        if (got.ok) f.seconds = lifetimeOf(m_lastInternalBody, got.value, now);
        return f;
    });
    m_lastTokenCached = taken.cached;
    return Obtained{taken.fetched.ok, taken.fetched.value, taken.fetched.why};
}

void TDtmVelorim::forgetToken(const kv::EndpointInfo& info, const QString& refused) {
    if (m_tokenStore && info.autCndp) m_tokenStore->forget(tokenKey(*info.autCndp, info.autItem), refused);
}
