// SPDX-License-Identifier: Apache-2.0
#include "crafted.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace certmgr_test {

namespace {

// Every crafting step goes through Check. A failure prints OpenSSL's error queue to stderr and
// throws with the step's name, so no half-built file is ever returned.
void Check(bool ok, const char* what) {
    if (!ok) {
        ERR_print_errors_fp(stderr);
        throw std::runtime_error(std::string("crafting a signing file failed: ") + what);
    }
}

// Frees each bag and then the stack. It serves as the deleter of BagsPtr, as FreeParts below does
// for PartsPtr.
void FreeBags(STACK_OF(PKCS12_SAFEBAG) * bags) {
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
}
void FreeParts(STACK_OF(PKCS7) * parts) {
    sk_PKCS7_pop_free(parts, PKCS7_free);
}
using BagsPtr = OsslPtr<STACK_OF(PKCS12_SAFEBAG), FreeBags>;
using PartsPtr = OsslPtr<STACK_OF(PKCS7), FreeParts>;

void SetCount(ASN1_INTEGER* count, long value) {
    Check(ASN1_INTEGER_set(count, value) == 1, "count");
}

// Writes `iterations` (or scrypt's N, r, p) into a PBES2 or PBES1 algorithm identifier.
void SetCost(X509_ALGOR* algorithm, long iterations, const std::vector<std::uint64_t>* scrypt) {
    // Any algorithm other than PBES2 is read as PBES1 parameters. Each rewrite unpacks the
    // parameters, changes the count, packs them back over `algorithm->parameter` and frees the
    // unpacked copy.
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) {
        auto* pbe =
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter));
        Check(pbe != nullptr, "PBE parameters");
        SetCount(pbe->iter, iterations);
        ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), pbe, &algorithm->parameter);
        PBEPARAM_free(pbe);
        return;
    }
    auto* pbes2 =
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter));
    Check(pbes2 != nullptr, "PBES2 parameters");
    // `scrypt` holds N, r and p at indices 0, 1 and 2. On this path `iterations` is not used.
    if (scrypt != nullptr) {
        auto* params = static_cast<SCRYPT_PARAMS*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter));
        Check(params != nullptr && ASN1_INTEGER_set_uint64(params->costParameter, (*scrypt)[0]) == 1 &&
                  ASN1_INTEGER_set_uint64(params->blockSize, (*scrypt)[1]) == 1 &&
                  ASN1_INTEGER_set_uint64(params->parallelizationParameter, (*scrypt)[2]) == 1,
              "scrypt parameters");
        ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), params, &pbes2->keyfunc->parameter);
        SCRYPT_PARAMS_free(params);
    } else {
        auto* kdf = static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter));
        Check(kdf != nullptr, "PBKDF2 parameters");
        SetCount(kdf->iter, iterations);
        ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf, &pbes2->keyfunc->parameter);
        PBKDF2PARAM_free(kdf);
    }
    // The outer PBES2 parameters are repacked last, so they carry the inner key-derivation
    // parameters that were just rewritten.
    ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2, &algorithm->parameter);
    PBE2PARAM_free(pbes2);
}

// Without shrouding, the bag takes the PKCS#8 info, so the smart pointer releases it. With
// shrouding, the key is encrypted with AES-256-CBC under scrypt or under PBKDF2 with HMAC-SHA256.
PKCS12_SAFEBAG* KeyBag(EVP_PKEY* key, const Protection& protection) {
    OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
    Check(info != nullptr, "key info");
    if (!protection.keyShrouded) {
        PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create0_p8inf(info.get());
        Check(bag != nullptr, "key bag");
        info.release();
        return bag;
    }
    X509_ALGOR* algorithm = nullptr;
    // When the protection is not genuine, the encryption runs at the lowest cost (scrypt 2, 1, 1,
    // or one iteration). SetCost then writes the requested cost into the identifier, so the file
    // declares parameters that its encryption did not use.
    if (protection.keyScrypt) {
        const auto& nrp = *protection.keyScrypt;
        algorithm =
            protection.genuine
                ? PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, nrp[0], nrp[1], nrp[2])
                : PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 2, 1, 1);
    } else {
        algorithm = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(),
                                      protection.genuine ? static_cast<int>(protection.keyIterations) : 1,
                                      nullptr, 0, nullptr, NID_hmacWithSHA256);
    }
    Check(algorithm != nullptr, "key algorithm");
    // The -1 length makes the password length that of the C string. On success the shrouded key
    // owns `algorithm`, and on failure it is freed here. `info` stays with its smart pointer and
    // is freed on return.
    X509_SIG* shrouded = PKCS8_set0_pbe(protection.password.c_str(), -1, info.get(), algorithm);
    if (shrouded == nullptr) {
        X509_ALGOR_free(algorithm);
    }
    Check(shrouded != nullptr, "key encryption");
    if (!protection.genuine) {
        X509_ALGOR* written = nullptr;
        // X509_SIG_getm yields the algorithm held inside `shrouded`, so SetCost edits the written
        // identifier in place.
        X509_SIG_getm(shrouded, &written, nullptr);
        SetCost(written, protection.keyIterations, protection.keyScrypt ? &*protection.keyScrypt : nullptr);
    }
    // The bag takes ownership of `shrouded`.
    PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create0_pkcs8(shrouded);
    Check(bag != nullptr, "shrouded key bag");
    return bag;
}

}  // namespace

// An RSA key is always 1024 bits and ignores `curve`. Any other type is generated by its name. For
// EC, `explicitCurve` writes the curve's parameters out instead of naming the group.
EvpPkeyPtr NewKey(const std::string& type, const std::string& curve, bool explicitCurve) {
    if (type == "RSA") {
        return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    }
    OsslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type.c_str(), nullptr));
    Check(ctx != nullptr && EVP_PKEY_keygen_init(ctx.get()) == 1, "key type");
    if (type == "EC") {
        // An empty `curve` selects P-256.
        const std::string name = curve.empty() ? "P-256" : curve;
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(name.c_str()), 0),
            OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_EC_ENCODING,
                                             const_cast<char*>(explicitCurve ? OSSL_PKEY_EC_ENCODING_EXPLICIT
                                                                             : OSSL_PKEY_EC_ENCODING_GROUP),
                                             0),
            OSSL_PARAM_construct_end()};
        Check(EVP_PKEY_CTX_set_params(ctx.get(), params) == 1, "curve");
    }
    EVP_PKEY* key = nullptr;
    Check(EVP_PKEY_generate(ctx.get(), &key) == 1, "key");
    return EvpPkeyPtr(key);
}

// Every certificate made here is a CA with key usages for signing certificates and CRLs. The
// serial comes from a counter shared by all calls, so successive certificates get 1001, 1002 and
// so on. With no issuer, the certificate names itself as issuer. Validity runs from one day before
// now to 3650 days after.
X509Ptr NewCert(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                const std::string& rawNameConstraints) {
    static long serial = 1000;
    X509Ptr cert(X509_new());
    Check(cert != nullptr, "certificate");
    X509_NAME* subject = X509_get_subject_name(cert.get());
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial) == 1 &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                         0) == 1 &&
              X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : subject) ==
                  1 &&
              X509_time_adj_ex(X509_getm_notBefore(cert.get()), -1, 0, nullptr) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(cert.get()), 3650, 0, nullptr) != nullptr &&
              X509_set_pubkey(cert.get(), key) == 1,
          "certificate fields");
    X509V3_CTX v3;
    // Extensions are built with the issuer as context, or with the certificate itself when it is
    // self-issued.
    X509V3_set_ctx(&v3, issuer != nullptr ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &v3, nid, value);
        Check(extension != nullptr && X509_add_ext(cert.get(), extension, -1) == 1, "extension");
        X509_EXTENSION_free(extension);
    };
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    // The given bytes become the value of a critical name-constraints extension verbatim, without
    // being parsed, so they may hold any encoding.
    if (!rawNameConstraints.empty()) {
        Asn1StringPtr value(ASN1_OCTET_STRING_new());
        Check(value != nullptr &&
                  ASN1_OCTET_STRING_set(value.get(),
                                        reinterpret_cast<const unsigned char*>(rawNameConstraints.data()),
                                        static_cast<int>(rawNameConstraints.size())) == 1,
              "raw extension");
        X509ExtPtr extension(X509_EXTENSION_create_by_NID(nullptr, NID_name_constraints, 1, value.get()));
        Check(extension != nullptr && X509_add_ext(cert.get(), extension.get(), -1) == 1, "raw extension");
    }
    // If the issuer's key reports "UNDEF" as a mandatory default digest, it must sign without a
    // separate digest, so X509_sign gets no digest. Every other key signs with SHA-256.
    char mandatory[64] = {};
    const bool ownDigest = EVP_PKEY_get_default_digest_name(issuerKey, mandatory, sizeof mandatory) == 2 &&
                           std::string(mandatory) == "UNDEF";
    Check(X509_sign(cert.get(), issuerKey, ownDigest ? nullptr : EVP_sha256()) > 0, "signature");
    return cert;
}

// Each link gets a new P-256 key. Link 0 is self-signed. Link i is issued by certificate i-1 and
// signed with key i-1, so certs[0] is the root and the last entry is the deepest. A length of 0
// gives an empty chain.
Chain NewChain(int length) {
    Chain chain;
    for (int i = 0; i < length; ++i) {
        chain.keys.push_back(NewKey("EC"));
        X509* issuer = i == 0 ? nullptr : chain.certs.back().get();
        EVP_PKEY* issuerKey =
            i == 0 ? chain.keys.back().get() : chain.keys[static_cast<std::size_t>(i) - 1].get();
        chain.certs.push_back(
            NewCert("Chain CA " + std::to_string(i), chain.keys.back().get(), issuer, issuerKey));
    }
    return chain;
}

std::string NewPfx(EVP_PKEY* key, X509* cert, const std::vector<X509*>& others,
                   const Protection& protection) {
    const char* password = protection.password.c_str();
    PartsPtr parts(sk_PKCS7_new_null());
    Check(parts != nullptr, "parts");
    // The certificates, spread over the encrypted parts, or all in one plain part.
    BagsPtr certBags(sk_PKCS12_SAFEBAG_new_null());
    // The bags hold `cert` first and then `others` in their given order.
    std::vector<X509*> all{cert};
    all.insert(all.end(), others.begin(), others.end());
    for (X509* each : all) {
        PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(each);
        Check(bag != nullptr && sk_PKCS12_SAFEBAG_push(certBags.get(), bag) > 0, "certificate bag");
    }
    const int encrypted = protection.certParts;
    const long iterations = protection.genuine ? protection.certIterations : 1;
    // With `certParts` at 0, all certificates go into one plain part. Otherwise each encrypted
    // part repeats the full set of certificate bags, so the file holds that many copies.
    if (encrypted == 0) {
        PKCS7* part = PKCS12_pack_p7data(certBags.get());
        Check(part != nullptr && sk_PKCS7_push(parts.get(), part) > 0, "plain part");
    }
    for (int i = 0; i < encrypted; ++i) {
        PKCS7* part = PKCS12_pack_p7encdata(NID_aes_256_cbc, password, -1, nullptr, 0,
                                            static_cast<int>(iterations), certBags.get());
        Check(part != nullptr && sk_PKCS7_push(parts.get(), part) > 0, "encrypted part");
        if (!protection.genuine) {
            // The rewritten identifier is the one inside the encrypted part, so the declared count
            // differs from the one used to encrypt.
            SetCost(part->d.encrypted->enc_data->algorithm, protection.certIterations, nullptr);
        }
    }
    // The key always sits in a plain data part of its own after the certificate parts. Any
    // protection of the key comes only from shrouding in KeyBag.
    BagsPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
    Check(keyBags != nullptr && sk_PKCS12_SAFEBAG_push(keyBags.get(), KeyBag(key, protection)) > 0,
          "key bag");
    PKCS7* keyPart = PKCS12_pack_p7data(keyBags.get());
    Check(keyPart != nullptr && sk_PKCS7_push(parts.get(), keyPart) > 0, "key part");

    Pkcs12Ptr p12(PKCS12_init(NID_pkcs7_data));
    Check(p12 != nullptr && PKCS12_pack_authsafes(p12.get(), parts.get()) == 1, "contents");
    // A `macIterations` of 0 leaves the file without a MAC.
    if (protection.macIterations > 0) {
        // Two, not one: a count of one is left out of the file, and could not be rewritten.
        const int macIterations = protection.genuine ? static_cast<int>(protection.macIterations) : 2;
        Check(PKCS12_set_mac(p12.get(), password, -1, nullptr, 0, macIterations, nullptr) == 1, "MAC");
        if (!protection.genuine) {
            const ASN1_INTEGER* count = nullptr;
            PKCS12_get0_mac(nullptr, nullptr, nullptr, &count, p12.get());
            // The count points into `p12`, so casting away const rewrites the written count in
            // place.
            SetCount(const_cast<ASN1_INTEGER*>(count), protection.macIterations);
        }
    }
    unsigned char* der = nullptr;
    // i2d_PKCS12 allocates `der`. The bytes are copied into the string before it is freed.
    const int size = i2d_PKCS12(p12.get(), &der);
    Check(size > 0, "encoding");
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return bytes;
}

// Decodes the file, flips the lowest bit of the first MAC digest byte and encodes it again. Only
// the MAC changes, so it no longer verifies. A file without a MAC makes Check throw.
std::string WithDamagedMac(const std::string& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &in, static_cast<long>(der.size())));
    const ASN1_OCTET_STRING* digest = nullptr;
    Check(p12 != nullptr, "decoding");
    PKCS12_get0_mac(&digest, nullptr, nullptr, nullptr, p12.get());
    Check(digest != nullptr && ASN1_STRING_length(digest) > 0, "MAC digest");
    const_cast<unsigned char*>(ASN1_STRING_get0_data(digest))[0] ^= 0x01;
    unsigned char* out = nullptr;
    const int size = i2d_PKCS12(p12.get(), &out);
    Check(size > 0, "encoding");
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(size));
    OPENSSL_free(out);
    return bytes;
}

}  // namespace certmgr_test
