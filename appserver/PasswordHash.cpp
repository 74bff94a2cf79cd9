/*
 * Derives a 32-byte key from a password, once to make a record and again to check one; checking
 * uses the record's own salt and count, so a changed default leaves existing records valid.
 */
#include "appserver/PasswordHash.h"

#include "platform/text/Error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace kv::server {
namespace {

QByteArray derive(const QString& password, const QByteArray& salt, int iterations) {
    const QByteArray pw = password.toUtf8();
    // Left uninitialized because the derivation either fills all 32 bytes or throws.
    QByteArray out(32, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(pw.constData(), int(pw.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw Error(QStringLiteral("No se pudo calcular la clave"));
    return out;
}

} // namespace

int PasswordHash::defaultIterations() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KVELORIM_PBKDF2_ITERATIONS", &ok);
    // Text that is not an integer leaves ok false and falls back to the default, as 999 does; 1000
    // is accepted.
    return ok && n >= 1000 ? n : 210000;
}

PasswordHash PasswordHash::create(const QString& password, int iterations) {
    PasswordHash h;
    h.iterations = iterations;
    h.salt.resize(16);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(h.salt.data()), int(h.salt.size())) != 1)
        throw Error(QStringLiteral("No se pudo obtener una sal aleatoria"));
    h.hash = derive(password, h.salt, iterations);
    return h;
}

bool PasswordHash::verify(const QString& password) const {
    // The length test must precede the comparison, which reads hash.size() bytes from both
    // buffers: an empty hash would match every password, and a longer one would read past the 32
    // derived bytes.
    if (algorithm != QLatin1String("pbkdf2-sha256") || iterations <= 0 || hash.size() != 32) return false;
    const QByteArray d = derive(password, salt, iterations);
    return CRYPTO_memcmp(d.constData(), hash.constData(), size_t(hash.size())) == 0;
}

} // namespace kv::server
