// SPDX-License-Identifier: Apache-2.0
#include "pieces.h"

#include "errors.h"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>

#include <cstring>

namespace certmgr {

namespace {

using BioPtr = OsslPtr<BIO, BIO_free_all>;
using EncoderCtxPtr = OsslPtr<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free>;

// Copies the bytes out of a memory BIO, so the result outlives the BIO; an empty BIO or a negative
// size from a failed query gives an empty string.
std::string Contents(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Throws instead of returning null, so callers use the BIO without checking it.
BioPtr MemoryBio(const BIO_METHOD* method) {
    BioPtr bio(BIO_new(method));
    if (!bio) {
        FailOssl("The certificate files could not be prepared");
    }
    return bio;
}

void AppendPem(BIO* bio, X509* cert) {
    if (PEM_write_bio_X509(bio, cert) != 1) {
        FailOssl("A certificate could not be written as PEM");
    }
}

// Reads OpenSSL's cached self-signed flag from the certificate's extension flags, which
// X509_get_extension_flags computes on first use.
bool IsSelfSigned(X509* cert) {
    return (X509_get_extension_flags(cert) & EXFLAG_SS) != 0;
}

// Lowercases only ASCII letters of `text` and none of `ending`, so `ending` must be lowercase:
// "KEY.CER" matches ".cer", but an ending of ".CER" would never match.
bool EndsWith(const std::string& text, const char* ending) {
    const std::size_t size = std::strlen(ending);
    if (text.size() < size) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[text.size() - size + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ending[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool NamesDer(const std::string& path) {
    return EndsWith(path, ".der") || EndsWith(path, ".cer");
}

std::string CertificateFile(const Identity& identity, bool der) {
    if (!der) {
        const BioPtr bio = MemoryBio(BIO_s_mem());
        AppendPem(bio.get(), identity.cert.get());
        return Contents(bio.get());
    }
    // The first i2d_X509 call, with a null output, only measures the encoding, so the string can
    // be sized before the second call fills it.
    const int size = i2d_X509(identity.cert.get(), nullptr);
    if (size <= 0) {
        FailOssl("The certificate could not be encoded");
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    // i2d_X509 advances `out` past what it wrote; a count other than the measured size means a
    // partial or failed encoding.
    if (i2d_X509(identity.cert.get(), &out) != size) {
        FailOssl("The certificate could not be encoded");
    }
    return bytes;
}

std::string ChainFile(const Identity& identity) {
    const BioPtr bio = MemoryBio(BIO_s_mem());
    AppendPem(bio.get(), identity.cert.get());
    // Every self-signed certificate in the chain is left out, wherever it stands, not only the
    // last.
    for (int i = 0; i < sk_X509_num(identity.chain.get()); ++i) {
        X509* ca = sk_X509_value(identity.chain.get(), i);
        if (!IsSelfSigned(ca)) {
            AppendPem(bio.get(), ca);
        }
    }
    return Contents(bio.get());
}

std::string CaFile(const Identity& identity) {
    const BioPtr bio = MemoryBio(BIO_s_mem());
    // With no chain, a self-signed certificate is written as its own CA; a certificate that is not
    // self-signed and has no chain leaves the output empty and fails below.
    if (sk_X509_num(identity.chain.get()) == 0 && IsSelfSigned(identity.cert.get())) {
        AppendPem(bio.get(), identity.cert.get());
    }
    for (int i = 0; i < sk_X509_num(identity.chain.get()); ++i) {
        AppendPem(bio.get(), sk_X509_value(identity.chain.get(), i));
    }
    const std::string pem = Contents(bio.get());
    if (pem.empty()) {
        Fail(
            "There is no CA certificate to write: the certificate's issuer is not in the file it came "
            "from.");
    }
    return pem;
}

SecretText KeyFile(const Identity& identity, bool encrypt, const char* password) {
    // Checked before any encoding is set up, so an empty password fails without touching the key.
    if (encrypt && *password == '\0') {
        Fail(
            "The key file cannot be encrypted with an empty password: give a password, or write the key "
            "file unencrypted.");
    }
    // A secure-memory BIO clears every buffer it lets go of, so no copy of the key stays in the heap.
    const BioPtr bio = MemoryBio(BIO_s_secmem());
    EncoderCtxPtr encoder(OSSL_ENCODER_CTX_new_for_pkey(identity.key.get(), EVP_PKEY_KEYPAIR, "PEM",
                                                        "PrivateKeyInfo", nullptr));
    // The context can be created yet hold no encoder for the key's type, so a zero count is
    // refused like a null context.
    if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0) {
        FailOssl("The private key could not be written as PKCS #8");
    }
    if (encrypt &&
        (OSSL_ENCODER_CTX_set_cipher(encoder.get(), "AES-256-CBC", nullptr) != 1 ||
         OSSL_ENCODER_CTX_set_passphrase(encoder.get(), reinterpret_cast<const unsigned char*>(password),
                                         std::strlen(password)) != 1)) {
        FailOssl("The private key could not be encrypted");
    }
    if (OSSL_ENCODER_to_bio(encoder.get(), bio.get()) != 1) {
        FailOssl("The private key could not be written as PKCS #8");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0) {
        Fail("The private key could not be written as PKCS #8.");
    }
    // The key's bytes are copied into the SecretText before the secure BIO is freed and clears its
    // buffer.
    return SecretText(std::string_view(data, static_cast<std::size_t>(size)));
}

}  // namespace certmgr
