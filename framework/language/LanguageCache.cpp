/*
 * Keeps language documents under a hashed key in two places: a process-wide table guarded by a
 * mutex, and one file per key in a folder. The two are independent: storing a file does not fill
 * the table, and the caller chooses which to consult. File age is taken from the modification
 * time, so no separate index is needed.
 */
#include "framework/language/LanguageCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

namespace kv::language {
namespace {

QMutex& memoryMutex() {
    static QMutex m;
    return m;
}
QHash<QString, QString>& memory() {
    static QHash<QString, QString> m;
    return m;
}

QString defaultFolder() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, since it would make the folder depend on the current
    // directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/kvelorim/language");
}

int defaultAge() {
    bool ok = false;
    const int days = qEnvironmentVariableIntValue("KVELORIM_LANGUAGE_CACHE_DAYS", &ok);
    // Zero is accepted as a limit; unset, non-numeric or negative values give 30.
    return ok && days >= 0 ? days : 30;
}

} // namespace

DocumentCache::DocumentCache() : DocumentCache(defaultFolder(), defaultAge()) {}
DocumentCache::DocumentCache(QString folder, int maxAgeDays) : m_folder(std::move(folder)), m_maxAgeDays(maxAgeDays) {}

QString DocumentCache::key(const QString& address, int language, const QString& program) {
    // The line breaks keep the parts apart: without them "a1" with language 2 and "a" with
    // language 12 would share a key.
    const QByteArray id = address.trimmed().toUtf8() + '\n' + QByteArray::number(language) + '\n' + program.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex());
}

// No value means the key was not seen yet, while an empty string is a remembered result.
std::optional<QString> DocumentCache::remembered(const QString& key) {
    QMutexLocker lock(&memoryMutex());
    const auto it = memory().constFind(key);
    if (it == memory().constEnd()) return std::nullopt;
    return it.value();
}

void DocumentCache::remember(const QString& key, const QString& text) {
    QMutexLocker lock(&memoryMutex());
    memory().insert(key, text);
}

void DocumentCache::forgetAll() {
    QMutexLocker lock(&memoryMutex());
    memory().clear();
}

QString DocumentCache::fileOf(const QString& key) const { return m_folder + QLatin1Char('/') + key + QStringLiteral(".json"); }

bool DocumentCache::store(const QString& key, const QString& text) const {
    if (!QDir().mkpath(m_folder)) return false;
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The text goes to a temporary file that replaces the old one at commit, so a failed write
    // leaves the earlier copy intact and returns false. Permissions are narrowed before any text
    // is written.
    QSaveFile file(fileOf(key));
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.toUtf8());
    return file.commit();
}

std::optional<CachedDocument> DocumentCache::any(const QString& key) const {
    QFile file(fileOf(key));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return CachedDocument{QString::fromUtf8(file.readAll()), QFileInfo(file).lastModified()};
}

std::optional<CachedDocument> DocumentCache::fresh(const QString& key) const {
    std::optional<CachedDocument> doc = any(key);
    // With a limit of 30 days, a copy stored on 1 March at 10:00 is served until 31 March at
    // 10:00.
    if (!doc || doc->stored.addDays(m_maxAgeDays) < QDateTime::currentDateTime()) return std::nullopt;
    return doc;
}

void DocumentCache::remove(const QString& key) const { QFile::remove(fileOf(key)); }

} // namespace kv::language
