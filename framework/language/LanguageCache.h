#pragma once
// Where a user's language documents are kept between fetches.
//
// In memory, for the life of the module: one document per service address, language and
// program, so later windows of the same load never ask the service again.
//
// On disk, per user ($XDG_CACHE_HOME/kvelorim/language/, files of mode 0600 in a folder of
// mode 0700), one file per address, language and program: every valid document the service
// sends replaces it; it is read only when the service cannot be reached, and only while it
// is younger than the age limit (KVELORIM_LANGUAGE_CACHE_DAYS, default 30); it is deleted
// when the service answers that it has no document.

#include <QDateTime>
#include <QString>
#include <optional>

namespace kv::language {

struct CachedDocument {
    QString text;
    QDateTime stored;
};

class DocumentCache {
public:
    // The per-user folder and the environment's age limit.
    DocumentCache();
    DocumentCache(QString folder, int maxAgeDays);

    static QString key(const QString& address, int language, const QString& program);

    // ---- memory (this module load)
    static std::optional<QString> remembered(const QString& key);
    static void remember(const QString& key, const QString& text);
    static void forgetAll(); // a new module load

    // ---- disk
    // Writes atomically with mode 0600; false when the folder cannot be written.
    bool store(const QString& key, const QString& text) const;
    // The copy when it exists and is not older than the age limit.
    std::optional<CachedDocument> fresh(const QString& key) const;
    std::optional<CachedDocument> any(const QString& key) const;
    void remove(const QString& key) const;

    const QString& folder() const { return m_folder; }
    int maxAgeDays() const { return m_maxAgeDays; }
    QString fileOf(const QString& key) const;

private:
    QString m_folder;
    int m_maxAgeDays = 30;
};

} // namespace kv::language
