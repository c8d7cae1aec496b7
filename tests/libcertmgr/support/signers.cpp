// SPDX-License-Identifier: Apache-2.0
#include "signers.h"

#include "ossl.h"
#include "pfx.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

namespace certmgr_test {

namespace {

// Describes one certificate to make. Callers build it by position, so the order of the first three
// fields matters: name, basic constraints, key usage. The defaults give a CA with keyCertSign,
// valid from one day before creation to 3650 days after. fromDays, toDays and toSeconds are
// offsets from the moment of creation.
struct CertSpec {
    std::string commonName;
    const char* basicConstraints = "critical,CA:TRUE";  // nullptr: none
    const char* keyUsage = "critical,keyCertSign,cRLSign,digitalSignature";
    long fromDays = -1;
    long toDays = 3650;  // outlives what the tests issue below it
    long toSeconds = 0;
    const char* nameConstraints = nullptr;
    bool version1 = false;  // no extensions at all
};

// Prints the OpenSSL error queue to stderr before throwing, so a failed build shows OpenSSL's
// reason beside the step named by `what`.
void Check(bool ok, const char* what) {
    if (!ok) {
        ERR_print_errors_fp(stderr);
        throw std::runtime_error(std::string("making a signing file failed: ") + what);
    }
}

// Makes each signing file on first request inside its own library context. It keeps keys,
// certificates and paths for the rest of the process, so each kind is written once and kinds share
// keys and CA certificates. Keys and certificates are looked up by name, files by kind.
class Factory {
public:
    Factory() : m_libctx(OSSL_LIB_CTX_new()) {
        // The legacy provider's own folder, named outright: the tests that hide it from the component
        // still need it here to write an RC2 file.
        OSSL_PROVIDER_set_default_search_path(m_libctx.get(), OPENSSL_info(OPENSSL_INFO_MODULES_DIR));
        // Once any provider is loaded explicitly, the default one is no longer loaded on its own,
        // so both are loaded here.
        m_default = OSSL_PROVIDER_load(m_libctx.get(), "default");
        m_legacy = OSSL_PROVIDER_load(m_libctx.get(), "legacy");
        Check(m_default != nullptr && m_legacy != nullptr, "providers");
    }
    ~Factory() {
        // The maps are cleared in the body, before the providers are unloaded; left to member
        // destruction, they would be freed only after the unload.
        m_files.clear();
        m_certs.clear();
        m_keys.clear();
        OSSL_PROVIDER_unload(m_legacy);
        OSSL_PROVIDER_unload(m_default);
    }

    const std::string& File(SignerKind kind) {
        auto found = m_files.find(kind);
        if (found == m_files.end()) {
            // Kinds made from other kinds' files keep what those were written with to themselves.
            X509* outer = std::exchange(m_lastSigner, nullptr);
            // For Truncated, the outer value is saved and m_lastSigner is cleared. Make calls
            // File(Aes256), whose own save and restore record the RSA CA for Aes256 and put null
            // back. Truncated writes nothing itself, so it is recorded with a null signer.
            found = m_files.emplace(kind, Make(kind)).first;
            m_signers[kind] = std::exchange(m_lastSigner, outer);
        }
        return found->second;
    }

    X509* Cert(const std::string& name) {
        // A certificate exists only once the file that makes it exists. "root" comes with the
        // Intermediate file, and any other name is looked up after the Aes256 file, which makes
        // "rsa". A name that neither of them nor an earlier file made makes at() throw
        // std::out_of_range.
        File(name == "root" ? SignerKind::Intermediate : SignerKind::Aes256);
        return m_certs.at(name).get();
    }

    X509* SignerCert(SignerKind kind) {
        File(kind);
        return m_signers.at(kind);
    }

private:
    // Keys are cached by name alone, so a later call with the same name returns the first key
    // whatever `ec` says. New keys are EC on P-256 or 1024-bit RSA.
    EVP_PKEY* Key(const std::string& name, bool ec) {
        auto found = m_keys.find(name);
        if (found == m_keys.end()) {
            EVP_PKEY* key = ec ? EVP_PKEY_Q_keygen(m_libctx.get(), nullptr, "EC", "P-256")
                               : EVP_PKEY_Q_keygen(m_libctx.get(), nullptr, "RSA", static_cast<size_t>(1024));
            Check(key != nullptr, "key");
            found = m_keys.emplace(name, EvpPkeyPtr(key)).first;
        }
        return found->second.get();
    }

    X509* MakeCert(const std::string& name, EVP_PKEY* key, const CertSpec& spec, X509* issuer,
                   EVP_PKEY* issuerKey) {
        X509Ptr cert(X509_new_ex(m_libctx.get(), nullptr));
        X509_NAME* subject = X509_get_subject_name(cert.get());
        // The serial is the number of certificates stored so far plus 100, so the first is 100 and
        // the next 101. The issuer name is the issuer's subject, or the certificate's own subject
        // when no issuer is given, which makes it self-issued.
        Check(X509_set_version(cert.get(), spec.version1 ? X509_VERSION_1 : X509_VERSION_3) == 1 &&
                  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                                   static_cast<long>(m_certs.size() + 100)) == 1 &&
                  X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>("Ombrel Tests"), -1, -1,
                                             0) == 1 &&
                  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()),
                                             -1, -1, 0) == 1 &&
                  X509_set_issuer_name(cert.get(),
                                       issuer != nullptr ? X509_get_subject_name(issuer) : subject) == 1 &&
                  X509_time_adj_ex(X509_getm_notBefore(cert.get()), static_cast<int>(spec.fromDays), 0,
                                   nullptr) &&
                  X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(spec.toDays),
                                   spec.toSeconds, nullptr) &&
                  X509_set_pubkey(cert.get(), key) == 1,
              "certificate fields");
        X509V3_CTX v3;
        // The context names the issuer, or the certificate itself when it is self-signed. The
        // subject key identifier "hash" is computed from the public key, which is why
        // X509_set_pubkey comes before the extensions. No authority key identifier is added.
        X509V3_set_ctx(&v3, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
        auto add = [&](int nid, const char* value) {
            if (value != nullptr) {
                X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &v3, nid, value);
                Check(extension != nullptr && X509_add_ext(cert.get(), extension, -1) == 1, "extension");
                X509_EXTENSION_free(extension);
            }
        };
        if (!spec.version1) {
            add(NID_basic_constraints, spec.basicConstraints);
            add(NID_key_usage, spec.keyUsage);
            add(NID_subject_key_identifier, "hash");
            add(NID_name_constraints, spec.nameConstraints);
        }
        // The signature comes last, after every field and extension, made with the issuer's key or
        // else the certificate's own key, over SHA-256.
        Check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "signature");
        // A name already in the map keeps its first certificate, and that one is returned, so
        // shared names are checked with count() before MakeCert is called.
        return m_certs.emplace(name, std::move(cert)).first->second.get();
    }

    std::string Write(const std::string& fileName, const char* password, EVP_PKEY* key, X509* cert,
                      STACK_OF(X509) * chain, int keyCipher, int certCipher) {
        // The certificate is noted before anything can fail, for File to record as this kind's
        // signer; a null cert records no signer.
        m_lastSigner = cert;
        // A MAC iteration count of -1 leaves the MAC out of PKCS12_create_ex. PKCS12_set_mac then
        // adds one, taking the password length from strlen (-1), or 0 when there is no password.
        Pkcs12Ptr p12(PKCS12_create_ex(password, "Test CA", key, cert, chain, keyCipher, certCipher,
                                       PKCS12_DEFAULT_ITER, -1, 0, m_libctx.get(), nullptr));
        Check(p12 != nullptr, "PKCS #12");
        Check(PKCS12_set_mac(p12.get(), password, password != nullptr ? -1 : 0, nullptr, 0,
                             PKCS12_DEFAULT_ITER, nullptr) == 1,
              "MAC");
        unsigned char* der = nullptr;
        const int size = i2d_PKCS12(p12.get(), &der);
        Check(size > 0, "encoding");
        const std::string path = m_dir.File(fileName);
        WriteFileBytes(path, std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)));
        OPENSSL_free(der);
        return path;
    }

    X509* Root() {
        if (!m_certs.count("root")) {
            MakeCert("root", Key("root", true), {"Test Root CA"}, nullptr, nullptr);
        }
        return m_certs.at("root").get();
    }
    EVP_PKEY* IntermediateKey() { return Key("intermediate", true); }
    X509* PathLength1Root() {
        if (!m_certs.count("pathlen1-root")) {
            MakeCert("pathlen1-root", Key("rsa", false),
                     {"Test Path Length 1 Root", "critical,CA:TRUE,pathlen:1"}, nullptr, nullptr);
        }
        return m_certs.at("pathlen1-root").get();
    }
    X509* Intermediate() {
        if (!m_certs.count("intermediate")) {
            MakeCert("intermediate", IntermediateKey(), {"Test Intermediate CA"}, Root(), Key("root", true));
        }
        return m_certs.at("intermediate").get();
    }
    // A stack that holds its own references, as PKCS12_create takes it.
    static X509StackPtr Stack(std::initializer_list<X509*> certs) {
        X509StackPtr stack(sk_X509_new_null());
        for (X509* cert : certs) {
            X509_up_ref(cert);
            sk_X509_push(stack.get(), cert);
        }
        return stack;
    }

    std::string Make(SignerKind kind) {
        const int aes = NID_aes_256_cbc;
        const int des = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
        // Every kind built on rsaCa shares one RSA key and one "Test RSA CA" certificate, so those
        // files differ only in protection, password or contents.
        auto rsaCa = [&] {
            EVP_PKEY* key = Key("rsa", false);
            X509* cert = m_certs.count("rsa") ? m_certs.at("rsa").get()
                                              : MakeCert("rsa", key, {"Test RSA CA"}, nullptr, nullptr);
            return std::make_pair(key, cert);
        };
        switch (kind) {
            case SignerKind::Aes256: {
                auto [key, cert] = rsaCa();
                return Write("aes256.pfx", kSignerPassword, key, cert, nullptr, aes, aes);
            }
            case SignerKind::TripleDes: {
                auto [key, cert] = rsaCa();
                return Write("3des.pfx", kSignerPassword, key, cert, nullptr, des, des);
            }
            case SignerKind::Rc2: {
                auto [key, cert] = rsaCa();
                // RC2-40 is a legacy algorithm, so this file can be written only because the
                // legacy provider is loaded; the key bag stays 3DES.
                return Write("rc2.pfx", kSignerPassword, key, cert, nullptr, des,
                             NID_pbe_WithSHA1And40BitRC2_CBC);
            }
            case SignerKind::EmptyPassword: {
                auto [key, cert] = rsaCa();
                return Write("empty-password.pfx", "", key, cert, nullptr, des, des);
            }
            case SignerKind::AbsentPassword: {
                auto [key, cert] = rsaCa();
                return Write("absent-password.pfx", nullptr, key, cert, nullptr, des, des);
            }
            case SignerKind::Ec: {
                EVP_PKEY* key = Key("ec", true);
                return Write("ec.pfx", kSignerPassword, key,
                             MakeCert("ec", key, {"Test EC CA"}, nullptr, nullptr), nullptr, aes, aes);
            }
            case SignerKind::Intermediate:
                // The intermediate is issued by the root that the chain carries, so the file holds
                // a whole path up to a self-signed root.
                return Write("intermediate.pfx", kSignerPassword, IntermediateKey(), Intermediate(),
                             Stack({Root()}).get(), aes, aes);
            case SignerKind::WithUnrelated: {
                auto [key, cert] = rsaCa();
                // The key and certificate are the intermediate's; the chain adds the RSA CA, which
                // issued neither of them, before the root.
                return Write("with-unrelated.pfx", kSignerPassword, IntermediateKey(), Intermediate(),
                             Stack({cert, Root()}).get(), aes, aes);
            }
            case SignerKind::BadSignature: {
                CertSpec spec{"Test Intermediate CA"};
                // Stored as "damaged", apart from "intermediate", but with the same subject, key
                // and issuer, so only the flipped signature byte tells them apart.
                X509* damaged = MakeCert("damaged", IntermediateKey(), spec, Root(), Key("root", true));
                const ASN1_BIT_STRING* signature = nullptr;
                X509_get0_signature(&signature, nullptr, damaged);
                // The last byte of the signature value, so the certificate still decodes.
                auto* bits = const_cast<ASN1_BIT_STRING*>(signature);
                bits->data[bits->length - 1] ^= 0x01;
                return Write("bad-signature.pfx", kSignerPassword, IntermediateKey(), damaged,
                             Stack({Root()}).get(), aes, aes);
            }
            case SignerKind::Version1Root: {
                EVP_PKEY* key = Key("ec", true);
                CertSpec spec{"Test Version 1 Root"};
                spec.version1 = true;
                return Write("version1.pfx", kSignerPassword, key,
                             MakeCert("version1", key, spec, nullptr, nullptr), nullptr, aes, aes);
            }
            case SignerKind::NameConstrained: {
                // The same RSA key as the RSA CA, so the two certificates share a key.
                EVP_PKEY* key = Key("rsa", false);
                CertSpec spec{"Test Constrained CA"};
                spec.nameConstraints = "critical,permitted;DNS:example.com,excluded;DNS:bad.example.com";
                return Write("constrained.pfx", kSignerPassword, key,
                             MakeCert("constrained", key, spec, nullptr, nullptr), nullptr, aes, aes);
            }
            case SignerKind::PathLength0:
            case SignerKind::PathLength1: {
                const bool zero = kind == SignerKind::PathLength0;
                EVP_PKEY* key = Key("ec", true);
                // The second value is basic constraints, and key usage keeps its default.
                CertSpec spec{zero ? "Test Path Length 0 CA" : "Test Path Length 1 CA",
                              zero ? "critical,CA:TRUE,pathlen:0" : "critical,CA:TRUE,pathlen:1"};
                const std::string name = zero ? "pathlen0" : "pathlen1";
                return Write(name + ".pfx", kSignerPassword, key, MakeCert(name, key, spec, nullptr, nullptr),
                             nullptr, aes, aes);
            }
            case SignerKind::BelowPathLength1: {
                // The intermediate's EC key, under the path-length-1 root signed with the shared
                // RSA key; the new CA carries no path length of its own.
                X509* below =
                    MakeCert("below-pathlen1", IntermediateKey(), {"Test Unlimited Intermediate CA"},
                             PathLength1Root(), Key("rsa", false));
                return Write("below-pathlen1.pfx", kSignerPassword, IntermediateKey(), below,
                             Stack({PathLength1Root()}).get(), aes, aes);
            }
            case SignerKind::PathLength5BelowPathLength1: {
                // A path length of 5 below a root that allows only 1.
                X509* below = MakeCert("pathlen5-below-pathlen1", IntermediateKey(),
                                       {"Test Path Length 5 CA", "critical,CA:TRUE,pathlen:5"},
                                       PathLength1Root(), Key("rsa", false));
                return Write("pathlen5-below-pathlen1.pfx", kSignerPassword, IntermediateKey(), below,
                             Stack({PathLength1Root()}).get(), aes, aes);
            }
            case SignerKind::BelowNameConstrained: {
                // The root permits only example.com, and the CA below it has no constraints of its
                // own.
                EVP_PKEY* rootKey = Key("rsa", false);
                CertSpec spec{"Test Constrained Root"};
                spec.nameConstraints = "critical,permitted;DNS:example.com";
                X509* root = MakeCert("constrained-root", rootKey, spec, nullptr, nullptr);
                X509* below = MakeCert("below-constrained", IntermediateKey(), {"Test Unconstrained CA"},
                                       root, rootKey);
                return Write("below-constrained.pfx", kSignerPassword, IntermediateKey(), below,
                             Stack({root}).get(), aes, aes);
            }
            case SignerKind::NotYetValid: {
                EVP_PKEY* key = Key("ec", true);
                CertSpec spec{"Test Future CA"};
                // notBefore is one day after creation, while notAfter keeps the default 3650 days.
                spec.fromDays = 1;
                return Write("not-yet-valid.pfx", kSignerPassword, key,
                             MakeCert("not-yet-valid", key, spec, nullptr, nullptr), nullptr, aes, aes);
            }
            case SignerKind::BadSelfSignature: {
                EVP_PKEY* key = Key("rsa", false);
                X509* damaged = MakeCert("bad-self-signature", key, {"Test Damaged Root"}, nullptr, nullptr);
                const ASN1_BIT_STRING* signature = nullptr;
                X509_get0_signature(&signature, nullptr, damaged);
                auto* bits = const_cast<ASN1_BIT_STRING*>(signature);
                bits->data[bits->length - 1] ^= 0x01;
                return Write("bad-self-signature.pfx", kSignerPassword, key, damaged, nullptr, aes, aes);
            }
            case SignerKind::ShortLived: {
                EVP_PKEY* key = Key("ec", true);
                CertSpec spec{"Test Short-Lived CA"};
                spec.toDays = 79;
                spec.toSeconds = 12 * 3600;  // half a day from any day boundary, so the days left are sure
                return Write("short-lived.pfx", kSignerPassword, key,
                             MakeCert("short-lived", key, spec, nullptr, nullptr), nullptr, aes, aes);
            }
            case SignerKind::NoKey: {
                auto [key, cert] = rsaCa();
                // No key: only the RSA CA's certificate goes into the file.
                return Write("no-key.pfx", kSignerPassword, nullptr, cert, nullptr, aes, aes);
            }
            case SignerKind::NotCa: {
                EVP_PKEY* key = Key("ec", true);
                // A leaf with CA:FALSE whose key usage is only digitalSignature.
                CertSpec spec{"Test Leaf", "critical,CA:FALSE", "critical,digitalSignature"};
                return Write("not-ca.pfx", kSignerPassword, key,
                             MakeCert("not-ca", key, spec, nullptr, nullptr), nullptr, aes, aes);
            }
            case SignerKind::NoCertSign: {
                EVP_PKEY* key = Key("ec", true);
                // A CA whose key usage has no keyCertSign.
                CertSpec spec{"Test No Cert Sign", "critical,CA:TRUE", "critical,digitalSignature,cRLSign"};
                return Write("no-cert-sign.pfx", kSignerPassword, key,
                             MakeCert("no-cert-sign", key, spec, nullptr, nullptr), nullptr, aes, aes);
            }
            case SignerKind::NoBasicConstraints: {
                EVP_PKEY* key = Key("ec", true);
                // A null basic constraints value leaves that extension out, while key usage still
                // has keyCertSign.
                CertSpec spec{"Test No Basic Constraints", nullptr};
                return Write("no-basic-constraints.pfx", kSignerPassword, key,
                             MakeCert("no-basic-constraints", key, spec, nullptr, nullptr), nullptr, aes,
                             aes);
            }
            case SignerKind::Expired: {
                EVP_PKEY* key = Key("ec", true);
                CertSpec spec{"Test Expired CA"};
                // Valid from 30 days to 1 day before creation.
                spec.fromDays = -30;
                spec.toDays = -1;
                return Write("expired.pfx", kSignerPassword, key,
                             MakeCert("expired", key, spec, nullptr, nullptr), nullptr, aes, aes);
            }
            case SignerKind::Mismatch: {
                // The EC key goes in without a certificate, and the RSA CA goes in only as an
                // extra certificate. Nothing in the file matches the key, and Write records no
                // signer.
                auto [rsaKey, rsaCert] = rsaCa();
                X509StackPtr others(sk_X509_new_null());
                X509_up_ref(rsaCert);
                sk_X509_push(others.get(), rsaCert);
                return Write("mismatch.pfx", kSignerPassword, Key("ec", true), nullptr, others.get(), aes,
                             aes);
            }
            case SignerKind::NotPkcs12: {
                auto [key, cert] = rsaCa();
                const std::string path = m_dir.File("certificate.pem");
                WritePem(path, cert);
                return path;
            }
            case SignerKind::EmptyFile: {
                const std::string path = m_dir.File("empty.pfx");
                WriteFileBytes(path, "");
                return path;
            }
            case SignerKind::Truncated: {
                // Reads the Aes256 file, making it first when needed, and keeps the first half of
                // its bytes, rounded down.
                const std::string good = ReadFileBytes(File(SignerKind::Aes256));
                const std::string path = m_dir.File("truncated.pfx");
                WriteFileBytes(path, good.substr(0, good.size() / 2));
                return path;
            }
        }
        // Reached only by a value that is none of the enumerators, since every case returns.
        throw std::logic_error("unknown signer kind");
    }

    TempDir m_dir;
    LibCtxPtr m_libctx;
    OSSL_PROVIDER* m_default = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    std::map<std::string, EvpPkeyPtr> m_keys;
    std::map<std::string, X509Ptr> m_certs;
    std::map<SignerKind, std::string> m_files;
    std::map<SignerKind, X509*> m_signers;  // owned by m_certs; null for kinds without one
    // The certificate the latest Write put in a file; File saves and restores it around each Make.
    X509* m_lastSigner = nullptr;
};

Factory& TheFactory() {
    // A function-local static, made on first use and destroyed at exit, so every test in the
    // process shares one factory, one temporary folder and the files in it.
    static Factory factory;
    return factory;
}

}  // namespace

const std::string& SignerFile(SignerKind kind) {
    return TheFactory().File(kind);
}

X509* IntermediateRoot() {
    // "root" is made along with the Intermediate file, so this builds that file first.
    return TheFactory().Cert("root");
}

X509* RsaCa() {
    // Builds the Aes256 file, which makes the RSA CA, before returning it.
    return TheFactory().Cert("rsa");
}

X509* SignerCertificate(SignerKind kind) {
    return TheFactory().SignerCert(kind);
}

void ExpectIntermediateChain(const STACK_OF(X509) * chain) {
    // On failure ASSERT_EQ ends only this helper; the calling test goes on unless it checks for
    // fatal failures.
    ASSERT_EQ(sk_X509_num(chain), 2);
    EXPECT_EQ(NameEntry(X509_get_subject_name(sk_X509_value(chain, 0)), NID_commonName), "Test Intermediate CA");
    // The chain must be the intermediate first, then the very root the factory made, compared with
    // X509_cmp.
    EXPECT_EQ(X509_cmp(sk_X509_value(chain, 1), IntermediateRoot()), 0);
}

}  // namespace certmgr_test
