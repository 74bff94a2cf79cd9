/*
 * Builds a self-signed P-256 CA, signs server, wrong-name, expired and client certificates with
 * it, and hands them out as PEM text. Each certificate goes through makeCert, which fills in the
 * fields, adds the extensions and signs last; pemOf then serialises it. Two one-time blocks drive
 * this, one for the shared set and one for the second CA, and the OpenSSL objects die with them.
 * What remains is static: the PEM strings, the paths and the temporary folder holding the CA
 * files.
 */
#include "tests/support/http/TestCertificates.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace kv::test {

namespace {

// These deleters release the OpenSSL objects on every way out, including when check() throws
// halfway through building a certificate.
struct KeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct CertFree { void operator()(X509* p) const { X509_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// An exception thrown inside a call_once block leaves its flag unset, so the next caller runs the
// whole block again.
void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what + " failed");
}

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation");
    return key;
}

// The context lets a value refer to certificates: "hash" is computed from the public key of cert,
// and "keyid" copies the subject key identifier of issuer. Both must therefore be in place before
// the call that needs them.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "certificate extension");
    // X509_add_ext stores a copy (-1 appends it), so the local extension still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed; issuer and issuerKey go together. The validity
// arguments are offsets in seconds from now, by default one hour ago to seven days ahead. altNames
// and usage have no effect when isCa is true.
Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
              bool isCa, const char* altNames = "DNS:localhost,IP:127.0.0.1,IP:::1", long notBefore = -3600,
              long notAfter = 7L * 24 * 3600, const char* usage = "serverAuth") {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("KVelorim tests"),
                               -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    // A self-signed certificate takes its issuer name from itself, so the subject entries above
    // have to be added first.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, usage);
        addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    }
    // Signing comes last because the signature covers the names, dates and extensions. X509_sign
    // returns the signature length, hence the test for more than 0.
    check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::string pemOf(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    // The buffer belongs to the BIO and has no terminating zero, so exactly n bytes are copied
    // before the BIO is freed.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

std::string pemOf(EVP_PKEY* key) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

// Created on first use and removed with its files when the process ends normally. The XXXXXX
// becomes random characters, which keeps parallel test processes apart.
QTemporaryDir& folder() {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kv-test-certs-XXXXXX"));
    return dir;
}

QString writeFile(const QString& name, const std::string& text) {
    const QString path = folder().filePath(name);
    QFile f(path);
    check(f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) == qint64(text.size()),
          "writing the CA file");
    return path;
}

} // namespace

const TestCertificates& TestCertificates::shared() {
    static std::once_flag once;
    static TestCertificates certs;
    std::call_once(once, [] {
        const Key caKey = newKey();
        const Cert ca = makeCert(caKey.get(), "KVelorim test CA", nullptr, nullptr, 1, true);
        const Key serverKey = newKey();
        const Cert server = makeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 2, false);
        // Reuses the server key, so serverKeyPem matches this certificate and the expired one too.
        const Cert wrongName = makeCert(serverKey.get(), "not-this-host.invalid", ca.get(), caKey.get(), 3, false,
                                        "DNS:not-this-host.invalid");
        certs.wrongNameCertPem = pemOf(wrongName.get());
        // Valid from 172800 to 86400 seconds ago, so the period ended a full day before the test
        // whatever the clock says.
        const Cert expired = makeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 4, false,
                                      "DNS:localhost,IP:127.0.0.1,IP:::1", -2L * 24 * 3600, -24L * 3600);
        certs.expiredCertPem = pemOf(expired.get());
        const Key clientKey = newKey();
        const Cert client = makeCert(clientKey.get(), "kvelorim-client", ca.get(), caKey.get(), 5, false,
                                     "DNS:kvelorim-client", -3600, 7L * 24 * 3600, "clientAuth");
        certs.clientCertPem = pemOf(client.get());
        certs.clientKeyPem = pemOf(clientKey.get());
        certs.caPem = pemOf(ca.get());
        certs.serverCertPem = pemOf(server.get());
        certs.serverKeyPem = pemOf(serverKey.get());
        certs.caFile = writeFile(QStringLiteral("ca.pem"), certs.caPem);
    });
    return certs;
}

QString TestCertificates::otherCaFile() {
    static std::once_flag once;
    static QString path;
    std::call_once(once, [] {
        const Key key = newKey();
        // Serial 1 can repeat here because serial numbers need to be unique per issuer, and this
        // CA has its own name and key.
        const Cert ca = makeCert(key.get(), "Unrelated test CA", nullptr, nullptr, 1, true);
        path = writeFile(QStringLiteral("other-ca.pem"), pemOf(ca.get()));
    });
    return path;
}

} // namespace kv::test
