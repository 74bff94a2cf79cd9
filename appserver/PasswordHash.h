#pragma once
// Login secrets stored only as salted slow hashes: PBKDF2-HMAC-SHA256 with a random salt
// per user and a stored iteration count, compared in constant time.

#include <QByteArray>
#include <QString>

namespace kv::server {

struct PasswordHash {
    QString algorithm = QStringLiteral("pbkdf2-sha256");
    int iterations = 0;
    QByteArray salt; // raw bytes
    QByteArray hash; // raw bytes

    // A new hash of `password` with a fresh random salt. Throws kv::Error when the random
    // source fails.
    static PasswordHash create(const QString& password, int iterations = defaultIterations());
    // True when `password` gives this hash; constant time in the hash comparison.
    bool verify(const QString& password) const;

    // KVELORIM_PBKDF2_ITERATIONS when set (at least 1000), else 210000.
    static int defaultIterations();
};

} // namespace kv::server
