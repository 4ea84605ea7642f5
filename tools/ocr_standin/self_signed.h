#pragma once

#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace tavrix {

struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct SelfSigned {
    std::unique_ptr<X509, X509Deleter> cert;
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key;
};

// A fresh P-256 key and a certificate signed by it, valid from an hour ago for 30 days, for the
// subjectAltName entries `names` ("IP:127.0.0.1", "DNS:localhost"). Throws std::runtime_error.
SelfSigned make_self_signed(const std::vector<std::string>& names);

// Throws std::runtime_error when the file cannot be written.
void write_certificate_pem(X509* cert, const std::string& path);

} // namespace tavrix
