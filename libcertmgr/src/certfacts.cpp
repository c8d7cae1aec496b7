// SPDX-License-Identifier: Apache-2.0
// One certificate as the description tells it: the facts users check, in the words of RFC 5280 and of
// `openssl x509 -text`, so that either can be held against the other.
#include "describe.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <arpa/inet.h>

#include <cstdint>
#include <ctime>

namespace certmgr {

namespace {

using json = nlohmann::json;
using BioPtr = OsslPtr<BIO, BIO_free_all>;
using NameConstraintsPtr = OsslPtr<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;
using ExtKeyUsagePtr = OsslPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;

// "C=GB, O=Example Ltd, CN=www.example.com": UTF-8, without escapes, as users read names.
std::string NameText(const X509_NAME* name) {
    // The flags keep the one-line form but drop the escaping of bytes above 127, so UTF-8 passes
    // through as is, and drop the spaces around "=", so an entry reads "CN=x" rather than "CN =
    // x". A failed print is reported as out of memory.
    BioPtr bio(BIO_new(BIO_s_mem()));
    constexpr unsigned long kFlags = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SPC_EQ;
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) {
        throw std::bad_alloc();
    }
    char* data = nullptr;
    // The BIO's buffer is not zero-terminated and is freed with the BIO, so it is copied by its
    // size here; an empty name gives size 0 and an empty string.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

json Utf8(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    // ASN1_STRING_to_UTF8 allocates the converted text; a negative size means it could not
    // convert, and that gives a JSON null with the error queue cleared, so the failure is not left
    // behind for later calls.
    const int size = ASN1_STRING_to_UTF8(&utf8, value);
    if (size < 0) {
        ERR_clear_error();
        return nullptr;
    }
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
    OPENSSL_free(utf8);
    return text;  // bytes that are not UTF-8 are replaced when the document is written
}

json CommonName(const X509_NAME* name) {
    // The search starts after position -1, from the first entry, so a name with several common
    // names reports only the first.
    const int index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) {
        return nullptr;
    }
    return Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string Hex(const unsigned char* bytes, std::size_t size, const char* separator) {
    // Two uppercase digits per byte, with the separator only between bytes: {0xAB, 0x01} with ":"
    // gives "AB:01", and zero bytes give "".
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) {
            text += separator;
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// The hex form is returned and the decimal form goes into `decimal`; both are null when the
// integer cannot be turned into a bignum, and each is null on its own when its conversion fails.
json Serial(const ASN1_INTEGER* serial, json& decimal) {
    const BignumPtr value(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!value) {
        ERR_clear_error();
        decimal = nullptr;
        return nullptr;
    }
    char* dec = BN_bn2dec(value.get());
    char* hex = BN_bn2hex(value.get());
    decimal = dec != nullptr ? json(dec) : json(nullptr);
    json result = hex != nullptr ? json(hex) : json(nullptr);
    OPENSSL_free(dec);
    OPENSSL_free(hex);
    return result;
}

// Seconds since 1970 of a certificate time, which X.509 keeps between the years 1950 and 9999.
bool Seconds(const ASN1_TIME* time, std::int64_t& seconds) {
    // The parts start zeroed, and timegm reads them as UTC, so the local time zone has no effect
    // on the result.
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) {
        ERR_clear_error();
        return false;
    }
    seconds = static_cast<std::int64_t>(timegm(&parts));
    return true;
}

std::string Iso(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // 32 bytes hold "YYYY-MM-DDTHH:MM:SSZ" (20 characters and the terminator) for any four-digit
    // year.
    char text[32] = "";
    gmtime_r(&time, &parts);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Whole days, rounded down, so that a certificate that ends in an hour has 0 days left and one that
// ended an hour ago -1.
std::int64_t FloorDays(std::int64_t seconds) {
    constexpr std::int64_t kDay = 86400;
    // For negative values this rounds away from zero: -3600 gives -((3600 + 86399) / 86400) = -1,
    // while 3600 gives 0 and -86400 gives exactly -1.
    return seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay);
}

json Key(X509* cert) {
    // Every field starts as null, so a certificate whose public key cannot be read still yields
    // all three keys.
    json key = {{"type", nullptr}, {"bits", nullptr}, {"curve", nullptr}};
    EVP_PKEY* pkey = X509_get0_pubkey(cert);
    if (pkey == nullptr) {
        ERR_clear_error();
        return key;
    }
    // The bit count is set for every key type; only EC keys get a curve.
    key["bits"] = EVP_PKEY_get_bits(pkey);
    switch (EVP_PKEY_get_base_id(pkey)) {
        case EVP_PKEY_RSA:
            key["type"] = "RSA";
            break;
        case EVP_PKEY_RSA_PSS:
            key["type"] = "RSA-PSS";
            break;
        case EVP_PKEY_EC: {
            key["type"] = "EC";
            char group[64] = "";
            // The curve name is read from the key's "group" parameter into 64 bytes; if it cannot
            // be read, "curve" stays null.
            if (EVP_PKEY_get_utf8_string_param(pkey, "group", group, sizeof group, nullptr) == 1) {
                key["curve"] = group;
            }
            break;
        }
        case EVP_PKEY_ED25519:
            key["type"] = "Ed25519";
            break;
        case EVP_PKEY_ED448:
            key["type"] = "Ed448";
            break;
        case EVP_PKEY_DSA:
            key["type"] = "DSA";
            break;
        default:
            key["type"] = OBJ_nid2sn(EVP_PKEY_get_base_id(pkey));
            break;
    }
    // The parameter lookups above can queue errors even when their results are not needed; they
    // are cleared here.
    ERR_clear_error();
    return key;
}

// An address of an alternative name (4 or 16 bytes) or of a name limit (address and mask, 8 or 32).
std::string Address(const ASN1_OCTET_STRING* bytes) {
    const int size = ASN1_STRING_length(bytes);
    const unsigned char* data = ASN1_STRING_get0_data(bytes);
    // A name limit holds an address followed by a mask of the same length, so 8 or 32 bytes are
    // split in half. Any other length, or one inet_ntop refuses, is shown as colon-separated hex.
    const bool range = size == 8 || size == 32;
    const int length = range ? size / 2 : size;
    char text[INET6_ADDRSTRLEN] = "";
    if ((length != 4 && length != 16) ||
        inet_ntop(length == 4 ? AF_INET : AF_INET6, data, text, sizeof text) == nullptr) {
        return Hex(data, static_cast<std::size_t>(size), ":");
    }
    std::string address = text;
    if (range) {
        int prefix = 0;
        for (int i = length; i < size; ++i) {
            for (int bit = 7; bit >= 0 && (data[i] >> bit & 1) != 0; --bit) {
                ++prefix;
            }
        }
        address += "/" + std::to_string(prefix);
    }
    return address;
}

json GeneralName(const GENERAL_NAME* name) {
    switch (name->type) {
        case GEN_DNS:
            return {{"type", "DNS"}, {"value", Utf8(name->d.dNSName)}};
        case GEN_IPADD:
            return {{"type", "IP"}, {"value", Address(name->d.iPAddress)}};
        case GEN_EMAIL:
            return {{"type", "email"}, {"value", Utf8(name->d.rfc822Name)}};
        case GEN_URI:
            return {{"type", "URI"}, {"value", Utf8(name->d.uniformResourceIdentifier)}};
        case GEN_DIRNAME:
            return {{"type", "directory"}, {"value", NameText(name->d.directoryName)}};
        // Other kinds of general name are labelled "other" with a null value, so every entry keeps
        // the same two keys.
        default:
            return {{"type", "other"}, {"value", nullptr}};
    }
}

json AltNames(X509* cert) {
    json names = json::array();
    GeneralNamesPtr list(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; list && i < sk_GENERAL_NAME_num(list.get()); ++i) {
        names.push_back(GeneralName(sk_GENERAL_NAME_value(list.get(), i)));
    }
    return names;
}

json KeyUsage(X509* cert) {
    const std::uint32_t usage = X509_get_key_usage(cert);
    // X509_get_key_usage returns all bits set when there is no key usage extension; this is told
    // apart from an explicit list, which is always an array, possibly empty.
    if (usage == UINT32_MAX) {
        return nullptr;  // no extension: any use
    }
    static const struct {
        std::uint32_t bit;
        const char* name;
    } kUsages[] = {
        {KU_DIGITAL_SIGNATURE, "digitalSignature"}, {KU_NON_REPUDIATION, "nonRepudiation"},
        {KU_KEY_ENCIPHERMENT, "keyEncipherment"},   {KU_DATA_ENCIPHERMENT, "dataEncipherment"},
        {KU_KEY_AGREEMENT, "keyAgreement"},         {KU_KEY_CERT_SIGN, "keyCertSign"},
        {KU_CRL_SIGN, "cRLSign"},                   {KU_ENCIPHER_ONLY, "encipherOnly"},
        {KU_DECIPHER_ONLY, "decipherOnly"},
    };
    // Names come out in the table's order, whatever order the bits have in the certificate.
    json names = json::array();
    for (const auto& entry : kUsages) {
        if ((usage & entry.bit) != 0) {
            names.push_back(entry.name);
        }
    }
    return names;
}

std::string ObjectName(const ASN1_OBJECT* object) {
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
        return OBJ_nid2sn(nid);
    }
    char text[128] = "";
    // An object OpenSSL does not know is shown in dotted-number form, since the last argument asks
    // for numbers only.
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

json ExtendedKeyUsage(X509* cert) {
    ExtKeyUsagePtr usages(
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr)));
    if (!usages) {
        return nullptr;  // no extension: any purpose
    }
    json names = json::array();
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
        names.push_back(ObjectName(sk_ASN1_OBJECT_value(usages.get(), i)));
    }
    return names;
}

json Subtrees(const STACK_OF(GENERAL_SUBTREE) * trees) {
    json names = json::array();
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(trees); ++i) {
        // Only the base name of each subtree is listed; the minimum and maximum of a subtree are
        // not shown.
        names.push_back(GeneralName(sk_GENERAL_SUBTREE_value(trees, i)->base));
    }
    return names;
}

NameConstraintsPtr NameLimitsOf(X509* cert) {
    return NameConstraintsPtr(
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_name_constraints, nullptr, nullptr)));
}

json NameLimits(X509* cert) {
    const NameConstraintsPtr limits = NameLimitsOf(cert);
    if (!limits) {
        return nullptr;
    }
    return {{"permitted", Subtrees(limits->permittedSubtrees)}, {"excluded", Subtrees(limits->excludedSubtrees)}};
}

// Whether the names of `cert` lie outside the name limits of a certificate above it, as a verifier
// that walks the chain would find: the subject and alternative names, and the common name as a host
// name when there is no DNS alternative name.
bool OutsideNameLimits(X509* cert, const STACK_OF(X509) * above) {
    // A null `above` gives false. Each certificate above is decoded in turn, and the first limit
    // that rejects either the names or the common name ends the search.
    for (int i = 0; above != nullptr && i < sk_X509_num(above); ++i) {
        NameConstraintsPtr limits = NameLimitsOf(sk_X509_value(above, i));
        if (limits && (NAME_CONSTRAINTS_check(cert, limits.get()) != X509_V_OK ||
                       NAME_CONSTRAINTS_check_CN(cert, limits.get()) != X509_V_OK)) {
            return true;
        }
    }
    return false;
}

bool SignedBy(X509* cert, X509* issuer) {
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    // All three must hold: the issuer's key must exist, its names and key identifiers must match
    // `cert`'s issuer side, and the signature must check with its key. Errors from any failed step
    // are cleared.
    const bool signedBy =
        key != nullptr && X509_check_issued(issuer, cert) == X509_V_OK && X509_verify(cert, key) == 1;
    ERR_clear_error();
    return signedBy;
}

}  // namespace

// `next` is the certificate tested as the signer of `cert` (null gives a null "signedByNext"),
// `above` supplies the name limits to test against, and `now` is the moment for the expiry fields.
json DescribeCertificate(X509* cert, X509* next, const STACK_OF(X509) * above, std::time_t now) {
    json entry;
    entry["subject"] = NameText(X509_get_subject_name(cert));
    entry["commonName"] = CommonName(X509_get_subject_name(cert));
    entry["issuer"] = NameText(X509_get_issuer_name(cert));
    json decimal;
    entry["serial"] = Serial(X509_get0_serialNumber(cert), decimal);
    entry["serialDecimal"] = decimal;

    std::int64_t notBefore = 0;
    std::int64_t notAfter = 0;
    // Each bound is read on its own; an unreadable one makes its own field and every figure
    // derived from it null, and leaves "expired" or "notYetValid" false.
    const bool haveBefore = Seconds(X509_get0_notBefore(cert), notBefore);
    const bool haveAfter = Seconds(X509_get0_notAfter(cert), notAfter);
    entry["notBefore"] = haveBefore ? json(Iso(notBefore)) : json(nullptr);
    entry["notAfter"] = haveAfter ? json(Iso(notAfter)) : json(nullptr);
    entry["validityDays"] = haveBefore && haveAfter ? json(FloorDays(notAfter - notBefore)) : json(nullptr);
    entry["daysLeft"] = haveAfter ? json(FloorDays(notAfter - static_cast<std::int64_t>(now))) : json(nullptr);
    // The comparison is strict: at the exact second of notAfter the certificate is not yet counted
    // as expired, though daysLeft is already 0.
    entry["expired"] = haveAfter && notAfter < static_cast<std::int64_t>(now);
    entry["notYetValid"] = haveBefore && notBefore > static_cast<std::int64_t>(now);

    entry["key"] = Key(cert);
    int digest = NID_undef;
    // The hash stays NID_undef for signatures that use no separate digest, such as Ed25519, and
    // "signatureHash" is then null.
    X509_get_signature_info(cert, &digest, nullptr, nullptr, nullptr);
    entry["signatureAlgorithm"] = OBJ_nid2ln(X509_get_signature_nid(cert));
    entry["signatureHash"] = digest != NID_undef ? json(OBJ_nid2sn(digest)) : json(nullptr);
    ERR_clear_error();

    entry["subjectAltNames"] = AltNames(cert);
    const bool authority = (X509_get_extension_flags(cert) & EXFLAG_CA) != 0;
    entry["ca"] = authority;
    // X509_get_pathlen gives -1 when no limit is set; the length is shown only for an authority
    // and only when it is not negative.
    const long pathLength = X509_get_pathlen(cert);
    entry["pathLength"] = authority && pathLength >= 0 ? json(pathLength) : json(nullptr);
    entry["keyUsage"] = KeyUsage(cert);
    entry["extendedKeyUsage"] = ExtendedKeyUsage(cert);
    entry["nameLimits"] = NameLimits(cert);
    entry["outsideNameLimits"] = OutsideNameLimits(cert, above);

    unsigned char digestBytes[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    // SHA-256 fills 32 of the EVP_MAX_MD_SIZE bytes, giving 32 hex pairs joined by colons; a
    // failed digest is reported as out of memory.
    if (X509_digest(cert, EVP_sha256(), digestBytes, &digestSize) != 1) {
        throw std::bad_alloc();
    }
    entry["sha256Fingerprint"] = Hex(digestBytes, digestSize, ":");
    // The second argument asks for the signature to be checked as well, not only for matching
    // names.
    entry["selfSigned"] = X509_self_signed(cert, 1) == 1;
    ERR_clear_error();
    entry["signedByNext"] = next != nullptr ? json(SignedBy(cert, next)) : json(nullptr);
    // The certificate alone tells nothing about a private key, so the entry always leaves here
    // with false.
    entry["hasPrivateKey"] = false;
    return entry;
}

}  // namespace certmgr
