#pragma once
// A throwaway certificate authority and a server certificate for 127.0.0.1 / localhost, made with
// the OpenSSL API the first time a test asks for them (one set per test process).

#include <QString>
#include <string>

namespace kv::test {

struct TestCertificates {
    std::string caPem;          // CA certificate, PEM
    std::string serverCertPem;  // server certificate signed by the CA, PEM
    std::string serverKeyPem;   // its private key, PEM (unencrypted)
    std::string wrongNameCertPem; // signed by the CA for "not-this-host.invalid" only (same key)
    std::string expiredCertPem;   // for localhost, signed by the CA, expired yesterday (same key)
    std::string clientCertPem;    // a client certificate (clientAuth) signed by the CA
    std::string clientKeyPem;
    QString caFile;             // the CA written to a temporary file, for HttpSettings::caBundle

    // Throws std::runtime_error when OpenSSL fails.
    static const TestCertificates& shared();
    // Another, unrelated CA (for "signed by someone else" cases); the file lives as long as the process.
    static QString otherCaFile();
};

} // namespace kv::test
