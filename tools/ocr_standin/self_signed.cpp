/*
 * Builds a throwaway TLS identity: a fresh key, and a certificate that the same key signs.
 * make_self_signed fills the certificate field by field, passes each extension through
 * add_extension, and signs last, since the signature covers everything set before it. OpenSSL
 * failures that are checked end in fail, which throws, while the owning pointers free whatever was
 * built so far. write_certificate_pem saves only the certificate, so the private key stays in
 * memory.
 */
#include "self_signed.h"

#include <cstdio>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace tavrix {

namespace {

struct ExtensionDeleter {
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

[[noreturn]] void fail(const std::string& what) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    throw std::runtime_error("ocr stand-in: " + what + ": " + text);
}

// The certificate is given as both issuer and subject, which lets "hash" find the public key to
// digest. X509_add_ext stores a copy, so `ext` is still freed here.
void add_extension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, ExtensionDeleter> ext(
        X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext || !X509_add_ext(cert, ext.get(), -1))
        fail("extension " + value);
}

} // namespace

SelfSigned make_self_signed(const std::vector<std::string>& names) {
    SelfSigned made;
    made.key.reset(EVP_EC_gen("P-256"));
    if (!made.key)
        fail("key");
    made.cert.reset(X509_new());
    X509* cert = made.cert.get();
    if (!cert)
        fail("certificate");

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        fail("serial");
    serial[0] &= 0x7f; // a positive number
    std::unique_ptr<BIGNUM, decltype(&BN_free)> number(BN_bin2bn(serial, sizeof serial, nullptr),
                                                       BN_free);
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert)))
        fail("serial");

    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Tavrix OCR stand-in"), -1,
                               -1, 0);
    // The name is copied, so the CN has to be in place first.
    X509_set_issuer_name(cert, name);
    if (!X509_set_pubkey(cert, made.key.get()))
        fail("public key");

    std::string alt;
    for (const std::string& entry : names)
        alt += (alt.empty() ? "" : ",") + entry;
    // It is its own authority: the client trusts exactly this certificate.
    add_extension(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert, NID_ext_key_usage, "serverAuth");
    add_extension(cert, NID_subject_key_identifier, "hash");
    if (!alt.empty())
        add_extension(cert, NID_subject_alt_name, alt);

    if (!X509_sign(cert, made.key.get(), EVP_sha256()))
        fail("signature");
    return made;
}

void write_certificate_pem(X509* cert, const std::string& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file || !PEM_write_X509(file.get(), cert))
        fail("write " + path);
}

} // namespace tavrix
