// SPDX-License-Identifier: Apache-2.0
#include "signer.h"

#include "errors.h"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include <ctime>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace certmgr {

namespace {

using NameConstraintsPtr = OsslPtr<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;
using BioPtr = OsslPtr<BIO, BIO_free_all>;

std::string DateOf(const ASN1_TIME* time) {
    std::tm parts{};
    char text[32] = "an unreadable date";
    if (ASN1_TIME_to_tm(time, &parts) == 1) {
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    }
    return text;
}

// The day alone, as the user counts validity.
std::string DayOf(const std::tm& parts) {
    char text[16] = "an unknown day";
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

std::string DecimalOf(const ASN1_INTEGER* number) {
    const BignumPtr value(ASN1_INTEGER_to_BN(number, nullptr));
    char* text = value ? BN_bn2dec(value.get()) : nullptr;
    if (text == nullptr) {
        ERR_clear_error();
        return "in use";
    }
    std::string decimal(text);
    OPENSSL_free(text);
    return decimal;
}

std::string TextOf(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// A certificate as the user knows it: its common name, or else its whole subject.
std::string LabelOf(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index >= 0) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        const int size = ASN1_STRING_to_UTF8(&utf8, value);
        if (size >= 0) {
            std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
            OPENSSL_free(utf8);
            return Quoted(text);
        }
    }
    return Quoted(NameText(subject));
}

std::string AltNameText(GENERAL_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || GENERAL_NAME_print(bio.get(), name) != 1) {
        return "an unprintable alternative name";
    }
    return TextOf(bio.get());
}

GeneralNamesPtr AltNamesOf(X509* cert) {
    return GeneralNamesPtr(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
}

bool HasDnsAltName(X509* cert) {
    const GeneralNamesPtr names = AltNamesOf(cert);
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        if (sk_GENERAL_NAME_value(names.get(), i)->type == GEN_DNS) {
            return true;
        }
    }
    return false;
}

// OpenSSL's checks read the names from the certificate's extension cache, which is filled on the
// first query; the probes below are complete before that query.
X509Ptr Probe(const X509_NAME* subject, GENERAL_NAME* altName) {
    X509Ptr probe(X509_new());
    if (!probe || (subject != nullptr && X509_set_subject_name(probe.get(), subject) != 1)) {
        FailOssl("The names of the certificate could not be checked");
    }
    if (altName != nullptr) {
        GeneralNamesPtr list(GENERAL_NAMES_new());
        GeneralNamePtr copy(GENERAL_NAME_dup(altName));
        if (!list || !copy || sk_GENERAL_NAME_push(list.get(), copy.get()) == 0) {
            FailOssl("The names of the certificate could not be checked");
        }
        copy.release();
        if (X509_add1_ext_i2d(probe.get(), NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) != 1) {
            FailOssl("The names of the certificate could not be checked");
        }
    }
    X509_get_extension_flags(probe.get());
    return probe;
}

int CheckAll(X509* names, NAME_CONSTRAINTS* constraints) {
    int result = NAME_CONSTRAINTS_check(names, constraints);
    if (result == X509_V_OK && !HasDnsAltName(names)) {
        result = NAME_CONSTRAINTS_check_CN(names, constraints);
    }
    return result;
}

// `name` starts the sentence, for example: The name "DNS:www.example.com"
[[noreturn]] void FailName(const std::string& name, int result, const std::string& ca) {
    switch (result) {
        case X509_V_ERR_PERMITTED_VIOLATION:
            Fail(name + " is outside the names that " + ca +
                 " may issue certificates for (its name constraints).");
        case X509_V_ERR_EXCLUDED_VIOLATION:
            Fail(name + " is among the names that " + ca +
                 " may not issue certificates for (its name constraints).");
        default:
            Fail(name + " cannot be checked against the name constraints of " + ca + ": " +
                 X509_verify_cert_error_string(result) + ".");
    }
}

// The names one by one, to tell the user which of them the constraints refuse.
[[noreturn]] void FailFirstName(X509* names, NAME_CONSTRAINTS* constraints, int wholeResult,
                                const std::string& ca) {
    const X509_NAME* subject = X509_get_subject_name(names);
    X509Ptr subjectOnly = Probe(subject, nullptr);
    if (const int result = NAME_CONSTRAINTS_check(subjectOnly.get(), constraints); result != X509_V_OK) {
        FailName("The name " + Quoted(NameText(subject)), result, ca);
    }
    const GeneralNamesPtr altNames = AltNamesOf(names);
    for (int i = 0; i < sk_GENERAL_NAME_num(altNames.get()); ++i) {
        GENERAL_NAME* altName = sk_GENERAL_NAME_value(altNames.get(), i);
        X509Ptr one = Probe(nullptr, altName);
        if (const int result = NAME_CONSTRAINTS_check(one.get(), constraints); result != X509_V_OK) {
            FailName("The name " + Quoted(AltNameText(altName)), result, ca);
        }
    }
    if (const int result =
            HasDnsAltName(names) ? X509_V_OK : NAME_CONSTRAINTS_check_CN(subjectOnly.get(), constraints);
        result != X509_V_OK) {
        FailName("The common name of " + Quoted(NameText(subject)) + ", taken as a host name,", result, ca);
    }
    FailName("The name " + Quoted(NameText(subject)), wholeResult, ca);
}

}  // namespace

std::string NameText(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    constexpr unsigned long kFlags = (XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SPC_EQ);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) {
        return "an unprintable name";
    }
    return TextOf(bio.get());
}

namespace {

// "named_curve" or "explicit" for an EC key; empty for other keys.
std::string EcEncodingOf(const EVP_PKEY* key) {
    char encoding[32] = {};
    if (key == nullptr || !EVP_PKEY_is_a(key, "EC") ||
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof encoding,
                                       nullptr) != 1) {
        ERR_clear_error();
        return std::string();
    }
    return encoding;
}

std::string CurveOf(const EVP_PKEY* key) {
    char name[64] = {};
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, nullptr) != 1) {
        ERR_clear_error();
        return std::string();
    }
    return name;
}

// Refuses a certificate whose extensions OpenSSL could not decode: its verifier refuses it, and
// OpenSSL's own answers about it (key usage above all) are then wrong.
void CheckExtensionsReadable(X509* cert, const std::string& who) {
    if ((X509_get_extension_flags(cert) & EXFLAG_INVALID) == 0) {
        return;
    }
    int found = -1;
    const NameConstraintsPtr constraints(
        static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_name_constraints, &found, nullptr)));
    ERR_clear_error();
    if (!constraints && found != -1) {
        Fail(who +
             " has a malformed name constraints extension (nameConstraints) that cannot be read, "
             "so nothing can be issued under it.");
    }
    Fail(who +
         " has an extension that cannot be read, or one twice; the file is damaged, and "
         "certificates it issued would not verify.");
}

}  // namespace

X509StackPtr IssuersOf(X509* signer, STACK_OF(X509) * certs, const std::string& file, OSSL_LIB_CTX* libctx,
                       const std::function<void()>& step) {
    X509StackPtr chain(sk_X509_new_null());
    if (!chain) {
        FailOssl("The certificate chain could not be kept");
    }
    const std::string forged = "The signing certificate in " + file +
                               " cannot be used: its signature does not verify with the key of ";
    const std::string why = "; the file is damaged or the certificate is forged.";
    if (X509_self_signed(signer, 0) == 1) {
        if (X509_verify(signer, X509_get0_pubkey(signer)) != 1) {
            ERR_clear_error();
            Fail(forged + "its own, although it names itself as its issuer" + why);
        }
        return chain;
    }
    // The certificates by the hash of their subject, so that each step looks only at those whose
    // subject is the issuer sought: a file of many certificates costs one pass, not one per step.
    std::unordered_multimap<unsigned long, X509*> bySubject;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        int ok = 0;
        const unsigned long hash = X509_NAME_hash_ex(X509_get_subject_name(cert), libctx, nullptr, &ok);
        if (ok != 1) {
            FailOssl("The certificate chain could not be kept");
        }
        bySubject.emplace(hash, cert);
    }
    std::unordered_set<X509*> taken{signer};
    int verified = 0;
    // Each round takes one issuer whose key verifies the certificate below; each is taken once.
    X509* current = signer;
    while (X509_self_signed(current, 0) != 1) {
        step();
        int ok = 0;
        const unsigned long hash = X509_NAME_hash_ex(X509_get_issuer_name(current), libctx, nullptr, &ok);
        if (ok != 1) {
            FailOssl("The certificate chain could not be kept");
        }
        X509* issuer = nullptr;
        X509* failing = nullptr;
        const auto [first, last] = bySubject.equal_range(hash);
        for (auto it = first; it != last && issuer == nullptr; ++it) {
            X509* candidate = it->second;
            // OpenSSL takes no certificate with unreadable extensions as an issuer; one under the
            // issuer's name is worth naming rather than silently leaving the chain short.
            if (X509_NAME_cmp(X509_get_subject_name(candidate), X509_get_issuer_name(current)) == 0) {
                CheckExtensionsReadable(candidate, "The certificate authority " + LabelOf(candidate) +
                                                       " above the signing certificate in " + file);
            }
            if (taken.count(candidate) != 0 || X509_check_issued(candidate, current) != X509_V_OK) {
                continue;
            }
            // Real files hold one or two certificates under a name (a renewed CA); a file that makes
            // the search check signatures against hundreds is crafted to be slow.
            if (++verified > kMostIssuerCandidates) {
                Fail("The signing certificate file " + file + " holds more than " +
                     std::to_string(kMostIssuerCandidates) +
                     " certificates that claim to have issued the certificates of its chain; such files "
                     "are refused.");
            }
            ERR_set_mark();
            if (X509_verify(current, X509_get0_pubkey(candidate)) == 1) {
                issuer = candidate;
            } else if (failing == nullptr) {
                failing = candidate;
            }
            ERR_pop_to_mark();
        }
        if (issuer == nullptr) {
            if (current == signer && failing != nullptr) {
                Fail(forged + "its issuer " + LabelOf(failing) + ", which the file also holds" + why);
            }
            break;
        }
        if (sk_X509_num(chain.get()) >= kLongestChain) {
            Fail("The signing certificate in " + file + " has more than " + std::to_string(kLongestChain) +
                 " certificate authorities above it in the file; chains that long are refused.");
        }
        if (X509_up_ref(issuer) != 1 || sk_X509_push(chain.get(), issuer) == 0) {
            FailOssl("The certificate chain could not be kept");
        }
        taken.insert(issuer);
        current = issuer;
    }
    return chain;
}

void CheckSigningKey(const Identity& signer, const std::string& file) {
    const std::string in = "The signing certificate in " + Quoted(file);
    EVP_PKEY* key = signer.key.get();
    // The schemes a certificate can be signed with here; X25519 and X448 only agree on keys, and SM2
    // signatures need an identifier that verifiers do not agree on.
    const bool usable =
        (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS") || EVP_PKEY_is_a(key, "EC") ||
         EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448") || EVP_PKEY_is_a(key, "DSA")) &&
        !EVP_PKEY_is_a(key, "SM2") && CurveOf(key) != "SM2";
    if (!usable) {
        const char* type = EVP_PKEY_get0_type_name(key);
        Fail(in + " has a " + (type != nullptr ? std::string(type) : std::string("unknown")) +
             " key, which cannot sign certificates; a signing certificate needs an RSA, EC (named curve), "
             "Ed25519, Ed448 or DSA key.");
    }
    std::vector<std::pair<X509*, std::string>> certs{{signer.cert.get(), in}};
    for (int i = 0; i < sk_X509_num(signer.chain.get()); ++i) {
        X509* ca = sk_X509_value(signer.chain.get(), i);
        certs.emplace_back(ca, "The certificate authority " + LabelOf(ca) +
                                   " above the signing certificate in " + Quoted(file));
    }
    for (const auto& [cert, who] : certs) {
        // Verifiers refuse explicit curve parameters (OpenSSL: "Certificate public key has explicit
        // ECC parameters"), so nothing issued below such a key would verify.
        if (EcEncodingOf(X509_get0_pubkey(cert)) == OSSL_PKEY_EC_ENCODING_EXPLICIT ||
            (cert == signer.cert.get() && EcEncodingOf(key) == OSSL_PKEY_EC_ENCODING_EXPLICIT)) {
            Fail(who +
                 " has an EC key with explicit curve parameters instead of a named curve; "
                 "verifiers refuse such keys, so certificates it issued would not verify.");
        }
        CheckExtensionsReadable(cert, who);
    }
}

void CheckCanSign(X509* cert, const std::string& file) {
    const std::string cannot = "The signing certificate in " + Quoted(file) + " cannot sign certificates: ";
    CheckExtensionsReadable(cert, "The signing certificate in " + Quoted(file));
    // Certificates made here for servers are no authorities, so the likeliest way out is to make one.
    const std::string remedy =
        " Make the signing certificate with \"Can sign other certificates (certificate authority)\" checked"
        " (ombrel-cli: --ca).";
    const BasicConstraintsPtr constraints(
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)));
    if (constraints && constraints->ca == 0) {
        Fail(cannot + "its basic constraints say CA:FALSE." + remedy);
    }
    if ((X509_get_key_usage(cert) & KU_KEY_CERT_SIGN) == 0) {
        Fail(cannot + "its key usage lacks certificate signing (keyCertSign)." + remedy);
    }
    // 1: basic constraints with CA:TRUE; 3: a version 1 self-signed root, which predates them. OpenSSL's
    // other answers (key usage or a Netscape type alone) are what its strict verification refuses.
    const int ca = X509_check_ca(cert);
    if (ca != 1 && ca != 3) {
        Fail(cannot +
             "it is not marked as a certificate authority (it has no basic constraints with CA:TRUE)." +
             remedy);
    }
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0) {
        Fail("The signing certificate in " + Quoted(file) + " expired on " +
             DateOf(X509_get0_notAfter(cert)) + "; certificates it issued would not verify.");
    }
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0) {
        Fail("The signing certificate in " + Quoted(file) + " is not valid before " +
             DateOf(X509_get0_notBefore(cert)) + ".");
    }
}

void CheckCanIssue(const Identity& signer, const ASN1_INTEGER* serial, std::time_t now, std::uint32_t days) {
    X509* cert = signer.cert.get();
    if (ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(cert)) == 0) {
        Fail("The serial number " + DecimalOf(serial) + " is the signing certificate's own (" +
             LabelOf(cert) +
             "). Issuer and serial number must identify one certificate, and Firefox refuses a repeat; choose"
             " another serial number, or let one be chosen at random.");
    }
    const Asn1TimePtr start(ASN1_TIME_set(nullptr, now));
    int daysLeft = 0;
    int secondsLeft = 0;
    if (!start || ASN1_TIME_diff(&daysLeft, &secondsLeft, start.get(), X509_get0_notAfter(cert)) != 1) {
        FailOssl("The validity of the signing certificate could not be read");
    }
    // Both parts share their sign, so whole days left are what a new certificate can have. One that
    // would end less than a day after the signer ends with it instead (see BuildCertificate): a CA
    // and a certificate it issues at once, both for the same number of days, is the common case.
    const long long overshoot = static_cast<long long>(days) * 86400LL - (daysLeft * 86400LL + secondsLeft);
    if (overshoot >= 86400LL) {
        const std::time_t end = now + static_cast<std::time_t>(days) * 86400;
        std::tm endParts{};
        std::tm lastParts{};
        gmtime_r(&end, &endParts);
        ASN1_TIME_to_tm(X509_get0_notAfter(cert), &lastParts);
        const int most = daysLeft > 0 ? daysLeft : 0;
        Fail("A validity of " + std::to_string(days) + " days would end the certificate on " +
             DayOf(endParts) + ", after the signing certificate " + LabelOf(cert) +
             ", which is valid until " + DayOf(lastParts) + "; at most " + std::to_string(most) +
             (most == 1 ? " day is" : " days are") + " possible.");
    }
}

std::optional<long> PathLengthBelow(const Identity& signer) {
    std::vector<X509*> cas{signer.cert.get()};
    for (int i = 0; i < sk_X509_num(signer.chain.get()); ++i) {
        cas.push_back(sk_X509_value(signer.chain.get(), i));
    }
    // Each authority's path length counts the authorities below it down to the new one, except the
    // self-issued ones, which verifiers skip.
    std::optional<long> allowed;
    X509* limiting = nullptr;
    long between = 0;
    for (X509* ca : cas) {
        const long length = X509_get_pathlen(ca);
        if (length >= 0 && (!allowed || length - between < *allowed)) {
            allowed = length - between;
            limiting = ca;
        }
        if ((X509_get_extension_flags(ca) & EXFLAG_SI) == 0) {
            ++between;
        }
    }
    if (!allowed) {
        return std::nullopt;
    }
    if (*allowed <= 0) {
        const std::string length = "(its path length is " + std::to_string(X509_get_pathlen(limiting)) + ").";
        if (limiting == signer.cert.get()) {
            Fail("The signing certificate " + LabelOf(limiting) +
                 " may not sign further certificate authorities " + length);
        }
        Fail("The certificate authority " + LabelOf(limiting) +
             " allows no more certificate authorities below the signing certificate " + length);
    }
    return *allowed - 1;
}

void CheckNamesAllowed(X509* names, const Identity& signer) {
    std::vector<X509*> cas{signer.cert.get()};
    for (int i = 0; i < sk_X509_num(signer.chain.get()); ++i) {
        cas.push_back(sk_X509_value(signer.chain.get(), i));
    }
    for (X509* ca : cas) {
        const std::string label =
            (ca == signer.cert.get() ? "the signing certificate " : "the certificate authority ") +
            LabelOf(ca);
        int found = -1;
        NameConstraintsPtr constraints(
            static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, &found, nullptr)));
        if (!constraints) {
            if (found != -1) {
                Fail("The name constraints of " + label +
                     " cannot be read, so nothing can be issued under it.");
            }
            continue;
        }
        if (const int result = CheckAll(names, constraints.get()); result != X509_V_OK) {
            FailFirstName(names, constraints.get(), result, label);
        }
    }
}

}  // namespace certmgr
