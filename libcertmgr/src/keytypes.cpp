// SPDX-License-Identifier: Apache-2.0
#include "keytypes.h"

#include "errors.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace certmgr {

namespace {

// RSA keys may also carry key transport in TLS, so they get keyEncipherment; EC keys can only
// sign.
constexpr const char* kRsaUsage = "critical,digitalSignature,keyEncipherment";
constexpr const char* kSignOnlyUsage = "critical,digitalSignature";

// Table order sets the names listed in KeyTypeNamed's error and the RSA fallback of KeyTypeOf; a
// null curve marks the RSA row, which is how GenerateKey picks RSA generation.
constexpr KeyType kKeyTypes[] = {
    {KeyKind::Rsa, CERTMGR_KEY_TYPE_RSA, "RSA", nullptr, "SHA256", kRsaUsage},
    {KeyKind::EcdsaP256, CERTMGR_KEY_TYPE_ECDSA_P256, "ECDSA P-256", "P-256", "SHA256", kSignOnlyUsage},
    {KeyKind::EcdsaP384, CERTMGR_KEY_TYPE_ECDSA_P384, "ECDSA P-384", "P-384", "SHA384", kSignOnlyUsage},
};

// The named curve of an EC key, or "" when it has none (explicit parameters) or is no EC key.
std::string CurveOf(EVP_PKEY* key) {
    char encoding[32] = {};
    // A failed read of the encoding is not taken as explicit; only an encoding read as something
    // other than a named group gives "".
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof encoding, nullptr) ==
            1 &&
        std::strcmp(encoding, OSSL_PKEY_EC_ENCODING_GROUP) != 0) {
        return "";
    }
    char group[64] = {};
    if (EVP_PKEY_get_group_name(key, group, sizeof group, nullptr) != 1) {
        return "";
    }
    return group;
}

const KeyType* TableRowFor(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "RSA")) {
        return &KeyTypeOf(KeyKind::Rsa);
    }
    if (!EVP_PKEY_is_a(key, "EC")) {
        return nullptr;
    }
    // OpenSSL calls P-256 and P-384 "prime256v1" and "secp384r1" as well.
    const std::string curve = CurveOf(key);
    // The short name covers "prime256v1" and "secp384r1" and the NIST lookup covers "P-256"; an
    // empty curve leaves NID_undef, and no row matches.
    int nid = OBJ_sn2nid(curve.c_str());
    if (nid == NID_undef) {
        nid = EC_curve_nist2nid(curve.c_str());
    }
    for (const KeyType& type : kKeyTypes) {
        if (type.curve != nullptr && nid != NID_undef && EC_curve_nist2nid(type.curve) == nid) {
            return &type;
        }
    }
    return nullptr;
}

}  // namespace

const KeyType& KeyTypeOf(KeyKind kind) {
    for (const KeyType& type : kKeyTypes) {
        if (type.kind == kind) {
            return type;
        }
    }
    // A kind missing from the table gets the RSA row.
    return kKeyTypes[0];
}

const KeyType& KeyTypeNamed(std::string_view name, std::string_view settingName) {
    std::string names;
    for (const KeyType& type : kKeyTypes) {
        // Names match exactly, case included; the names gathered for the message are complete only
        // when nothing matched.
        if (type.name == name) {
            return type;
        }
        names += names.empty() ? "" : ", ";
        names += type.name;
    }
    Fail(std::string(settingName) + " must be one of " + names + ", not " + Quoted(std::string(name)) + ".");
}

EvpPkeyPtr GenerateKey(OSSL_LIB_CTX* libctx, const KeyType& type, int rsaBits, const KeygenProgress* progress) {
    if (type.curve == nullptr) {
        return GenerateRsaKey(libctx, rsaBits, KeygenRacers(), progress);
    }
    // EC generation has no prime search to report, so one progress event with step 1 is raised
    // first, and a cancel stops it before any work.
    if (progress != nullptr && progress->sink != nullptr) {
        intptr_t params[kEventArrayEntries] = {1};
        intptr_t lengths[kEventArrayEntries] = {};
        if (progress->sink(progress->context, CERTMGR_EVENT_PROGRESS, 1, params, lengths) != 0) {
            throw Cancelled();
        }
    }
    // Named-curve encoding is OpenSSL's default, and the only one browsers and RFC 5480 accept.
    EVP_PKEY* key = EVP_PKEY_Q_keygen(libctx, nullptr, "EC", type.curve);
    if (key == nullptr) {
        FailOssl("The " + std::string(type.label) + " key could not be generated");
    }
    return EvpPkeyPtr(key);
}

const char* SignatureDigest(EVP_PKEY* key) {
    if (const KeyType* row = TableRowFor(key)) {
        return row->digest;
    }
    if (EVP_PKEY_is_a(key, "EC")) {
        // RFC 5480: the digest of the strength of the curve.
        const int bits = EVP_PKEY_get_bits(key);
        // Curves outside the table go by size: a 521-bit curve gets SHA512 and any curve of 257 to
        // 384 bits gets SHA384.
        return bits > 384 ? "SHA512" : bits > 256 ? "SHA384" : "SHA256";
    }
    char mandatory[64] = {};
    // A return of 2 means the digest is mandatory; "UNDEF" there marks keys such as Ed25519 that
    // sign without a separate digest, so null is returned.
    if (EVP_PKEY_get_default_digest_name(key, mandatory, sizeof mandatory) == 2 &&
        std::strcmp(mandatory, "UNDEF") == 0) {
        return nullptr;
    }
    return "SHA256";
}

const char* EndEntityUsage(EVP_PKEY* key) {
    return EVP_PKEY_is_a(key, "RSA") ? kRsaUsage : kSignOnlyUsage;
}

void CheckForeignKey(EVP_PKEY* key, const std::string& whose) {
    if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448")) {
        return;
    }
    if (EVP_PKEY_is_a(key, "EC")) {
        // An empty curve means explicit parameters, or a group name that could not be read.
        if (CurveOf(key).empty()) {
            Fail(whose + " is an EC key with explicit curve parameters, which browsers and TLS libraries "
                         "refuse; make the key on a named curve such as P-256.");
        }
        return;
    }
    const char* type = EVP_PKEY_get0_type_name(key);
    Fail(whose + " is of the type " + Quoted(type != nullptr ? type : "unknown") +
         ", which cannot be put in a certificate for signing or TLS; use an RSA or ECDSA key.");
}

}  // namespace certmgr
