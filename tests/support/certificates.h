#pragma once
// Throw-away keys and certificates made with the OpenSSL API: a self-signed one for the
// in-process TLS server, a CA with a server and a client certificate for nginx.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

// An EC key and a certificate for it named CN=cn with these extensions (NID, value), signed by
// issuer or by itself, valid from `from` to `to` seconds from now.
class TestCertificate {
public:
    TestCertificate(const char* cn, const std::vector<std::pair<int, const char*>>& extensions,
                    const TestCertificate* issuer = nullptr, long from = -3600, long to = 24 * 3600)
        : key_(EVP_EC_gen("P-256")), cert_(X509_new()) {
        static std::atomic<long> serial{0};
        if (!key_ || !cert_) throw std::runtime_error("cannot create a test certificate");
        const TestCertificate& signer = issuer ? *issuer : *this;
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), ++serial);
        X509_gmtime_adj(X509_getm_notBefore(cert_), from);
        X509_gmtime_adj(X509_getm_notAfter(cert_), to);
        X509_set_pubkey(cert_, key_);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert_), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        X509_set_issuer_name(cert_, X509_get_subject_name(signer.cert_));
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, signer.cert_, cert_, nullptr, nullptr, 0);
        for (const auto& [nid, value] : extensions) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (!ext || !X509_add_ext(cert_, ext, -1)) throw std::runtime_error(std::string("bad test extension ") + value);
            X509_EXTENSION_free(ext);
        }
        if (!X509_sign(cert_, signer.key_, EVP_sha256())) throw std::runtime_error("cannot sign a test certificate");
    }
    ~TestCertificate() { X509_free(cert_), EVP_PKEY_free(key_); }
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
    X509* certificate() const { return cert_; }
    EVP_PKEY* key() const { return key_; }

    // PEM files of the certificate and of the key, encrypted with AES-256 under a passphrase given.
    void write(const std::string& certPath, const std::string& keyPath, const std::string& passphrase = "") const {
        FILE* c = std::fopen(certPath.c_str(), "w");
        FILE* k = std::fopen(keyPath.c_str(), "w");
        void* pass = passphrase.empty() ? nullptr : const_cast<char*>(passphrase.c_str());
        const bool ok = c && k && PEM_write_X509(c, cert_) &&
                        PEM_write_PrivateKey(k, key_, pass ? EVP_aes_256_cbc() : nullptr, nullptr, 0, nullptr, pass);
        if (c) std::fclose(c);
        if (k) std::fclose(k);
        if (!ok) throw std::runtime_error("cannot write " + certPath + " and " + keyPath);
    }

private:
    EVP_PKEY* key_;
    X509* cert_;
};

// For 127.0.0.1 and localhost; an expired one was valid for an hour that ended a day ago.
struct SelfSignedCertificate : TestCertificate {
    explicit SelfSignedCertificate(bool expired = false)
        : TestCertificate("127.0.0.1", {{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}, nullptr,
                          expired ? -25 * 3600 : -3600, expired ? -24 * 3600 : 24 * 3600) {}
};

// A CA with a server certificate for 127.0.0.1, 127.0.0.2 and localhost and a client certificate
// (CN=vx-test-client), as PEM files in a fresh directory.
class TestPki {
    TempDir dir_{"vx-pki", 0755};
    TestCertificate ca_{"vx-test-ca", {{NID_basic_constraints, "critical,CA:TRUE"},
                                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                       {NID_subject_key_identifier, "hash"}}};
    TestCertificate server_{"127.0.0.1", {{NID_basic_constraints, "CA:FALSE"}, {NID_key_usage, "critical,digitalSignature"},
                                          {NID_ext_key_usage, "serverAuth"}, {NID_authority_key_identifier, "keyid"},
                                          {NID_subject_alt_name, "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost"}}, &ca_};
    TestCertificate client_{"vx-test-client", {{NID_basic_constraints, "CA:FALSE"}, {NID_key_usage, "critical,digitalSignature"},
                                               {NID_ext_key_usage, "clientAuth"}, {NID_authority_key_identifier, "keyid"}}, &ca_};

public:
    TestPki() {
        ca_.write(caCert, dir_ / "ca.key");
        server_.write(serverCert, serverKey);
        client_.write(clientCert, clientKey);
        client_.write(clientCert, clientKeyEncrypted, passphrase);
    }
    std::string caCert = dir_ / "ca.pem", serverCert = dir_ / "server.pem", serverKey = dir_ / "server.key",
                clientCert = dir_ / "client.pem", clientKey = dir_ / "client.key",
                clientKeyEncrypted = dir_ / "client-encrypted.key", passphrase = "vx-test-passphrase";
};
