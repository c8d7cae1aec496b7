// SPDX-License-Identifier: Apache-2.0
#include "readcert.h"

#include "errors.h"
#include "pkcs12.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <ctime>

namespace certmgr {
namespace {

using BioPtr = OsslPtr<BIO, BIO_free_all>;

// The PEM path is taken when the marker appears anywhere and reads the first certificate found.
// Such content never falls back to DER.
X509Ptr ParseCertificate(const std::string& content) {
    if (content.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
        return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    }
    // DER: the certificate alone, nothing after it.
    const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
    const unsigned char* next = bytes;
    X509Ptr cert(d2i_X509(nullptr, &next, static_cast<long>(content.size())));
    // DER followed by extra bytes is rejected, so that content such as a .pfx is handed to the
    // PKCS #12 reader instead.
    if (cert && next != bytes + content.size()) cert.reset();
    return cert;
}

// Two lower-case digits per byte, high nibble first: 0x3f gives "3f". A 32-byte SHA-256 digest
// gives 64 characters.
std::string Hex(const unsigned char* bytes, unsigned length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }
    return hex;
}

}  // namespace

// A bare certificate is tried first, and only otherwise the .pfx, with the password and progress.
// All the facts come from the certificate re-encoded as DER.
CertificateFacts ReadCertificate(const CryptoContext& context, const std::string& content, const std::string& path,
                                 const char* password, StepProgress& progress) {
    X509Ptr cert = ParseCertificate(content);
    ERR_clear_error();  // a file that is not a bare certificate is tried as a .pfx next
    if (!cert) {
        Identity identity = DecodePkcs12(context, content, path, password, progress);
        cert = std::move(identity.cert);
    }
    CertificateFacts facts;
    unsigned char* der = nullptr;
    const int length = i2d_X509(cert.get(), &der);
    if (length <= 0) FailOssl("Encoding the certificate of " + path);
    facts.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);

    // The fingerprint covers the DER re-encoding, not the file bytes, so PEM and DER copies of one
    // certificate get the same value.
    EvpMdPtr sha256(EVP_MD_fetch(context.Get(), "SHA256", nullptr));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned digestLength = 0;
    if (!sha256 || !EVP_Digest(facts.der.data(), facts.der.size(), digest, &digestLength, sha256.get(), nullptr))
        FailOssl("Taking the fingerprint of " + path);
    facts.sha256 = Hex(digest, digestLength);

    // Only a result of exactly 1 counts as an authority; other nonzero results of X509_check_ca do
    // not.
    facts.authority = X509_check_ca(cert.get()) == 1;
    std::tm end{};
    if (!ASN1_TIME_to_tm(X509_get0_notAfter(cert.get()), &end))
        Fail("The certificate of " + path + " has an end of validity that cannot be read.");
    // timegm reads the fields as UTC, which is how certificate times are kept.
    facts.notAfter = static_cast<std::int64_t>(timegm(&end));
    facts.nameConstrained = X509_get_ext_by_NID(cert.get(), NID_name_constraints, -1) >= 0;

    const X509_NAME* subject = X509_get_subject_name(cert.get());
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
        unsigned char* utf8 = nullptr;
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        // An empty value leaves commonName empty. The buffer is freed in every case.
        if (n > 0) facts.commonName.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
        OPENSSL_free(utf8);
    }
    return facts;
}

}  // namespace certmgr
