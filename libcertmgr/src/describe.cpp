// SPDX-License-Identifier: Apache-2.0
// Telling what a file holds. A .pfx is opened by the same reader, with the same bounds, as a signing
// file; its protection is read from the parameters the file states in the clear, so that describing it
// costs no key derivation beyond those of opening it.
#include "describe.h"

#include "context.h"
#include "errors.h"
#include "fileio.h"
#include "instance.h"
#include "keygen.h"
#include "pkcs12.h"
#include "progress.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <array>
#include <string_view>

namespace certmgr {

namespace {

using json = nlohmann::json;
using BioPtr = OsslPtr<BIO, BIO_free_all>;
using Pbe2ParamPtr = OsslPtr<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParamPtr = OsslPtr<PBKDF2PARAM, PBKDF2PARAM_free>;
using PbeParamPtr = OsslPtr<PBEPARAM, PBEPARAM_free>;
using ScryptParamsPtr = OsslPtr<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;
// pop_free frees every element and then the stack itself, so the stack owns what it holds.
inline void FreePkcs7Stack(STACK_OF(PKCS7) * s) {
    sk_PKCS7_pop_free(s, PKCS7_free);
}
inline void FreeSafeBagStack(STACK_OF(PKCS12_SAFEBAG) * s) {
    sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
}
using Pkcs7StackPtr = OsslPtr<STACK_OF(PKCS7), FreePkcs7Stack>;
using SafeBagStackPtr = OsslPtr<STACK_OF(PKCS12_SAFEBAG), FreeSafeBagStack>;

// The same ceiling as for a signing file: far above any real certificate file.
constexpr std::size_t kLargestFile = 16 * 1024 * 1024;
// A bundle of every public authority holds about 150; describing each costs a signature check.
constexpr int kMostCertificates = 1000;

// Returns the count as a number, or JSON null when the integer does not fit a signed 64-bit value;
// the error queued by that failure is cleared so it cannot be blamed for a later one.
json Count(const ASN1_INTEGER* number) {
    std::int64_t value = 0;
    if (number == nullptr) {
        return 1;  // an absent count means one iteration
    }
    if (ASN1_INTEGER_get_int64(&value, number) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return value;
}

// The cipher, key derivation and iteration count of one encryption of a .pfx.
json Protection(const X509_ALGOR* algorithm) {
    // Every key is present from the start, so callers find the same three fields whether or not
    // the parameters could be read.
    json facts = {{"encryption", nullptr}, {"kdf", nullptr}, {"iterations", nullptr}};
    if (algorithm == nullptr) {
        return facts;
    }
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    // PBES2 states its key derivation and its cipher separately in its parameters; if they do not
    // unpack, all three facts stay null.
    if (nid == NID_pbes2) {
        const Pbe2ParamPtr pbes2(static_cast<PBE2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        if (!pbes2 || pbes2->keyfunc == nullptr || pbes2->encryption == nullptr) {
            ERR_clear_error();
            return facts;
        }
        facts["encryption"] = OBJ_nid2sn(OBJ_obj2nid(pbes2->encryption->algorithm));
        const int kdf = OBJ_obj2nid(pbes2->keyfunc->algorithm);
        if (kdf == NID_id_pbkdf2) {
            const Pbkdf2ParamPtr pbkdf2(static_cast<PBKDF2PARAM*>(
                ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
            if (pbkdf2) {
                // An omitted PRF means HMAC-SHA1 in PBKDF2, giving for example
                // "PBKDF2-hmacWithSHA1"; a stated one gives "PBKDF2-hmacWithSHA256" and the like.
                const int prf = pbkdf2->prf != nullptr ? OBJ_obj2nid(pbkdf2->prf->algorithm) : NID_hmacWithSHA1;
                facts["kdf"] = std::string("PBKDF2-") + OBJ_nid2sn(prf);
                facts["iterations"] = Count(pbkdf2->iter);
            }
        } else if (kdf == NID_id_scrypt) {
            facts["kdf"] = "scrypt";
            const ScryptParamsPtr scrypt(static_cast<SCRYPT_PARAMS*>(
                ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbes2->keyfunc->parameter)));
            if (scrypt) {
                // For scrypt the cost parameter N is what is reported as the iteration count.
                facts["iterations"] = Count(scrypt->costParameter);
            }
        } else {
            // Any other derivation is given only by its short name; its iteration count stays
            // null.
            facts["kdf"] = OBJ_nid2sn(kdf);
        }
        ERR_clear_error();
        return facts;
    }
    // The older schemes name cipher and derivation in one identifier.
    static const struct {
        int nid;
        const char* encryption;
        const char* kdf;
    } kSchemes[] = {
        {NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "DES-EDE3-CBC", "PKCS12-SHA1"},
        {NID_pbe_WithSHA1And2_Key_TripleDES_CBC, "DES-EDE-CBC", "PKCS12-SHA1"},
        {NID_pbe_WithSHA1And128BitRC2_CBC, "RC2-CBC", "PKCS12-SHA1"},
        {NID_pbe_WithSHA1And40BitRC2_CBC, "RC2-40-CBC", "PKCS12-SHA1"},
        {NID_pbe_WithSHA1And128BitRC4, "RC4", "PKCS12-SHA1"},
        {NID_pbe_WithSHA1And40BitRC4, "RC4-40", "PKCS12-SHA1"},
        {NID_pbeWithMD5AndDES_CBC, "DES-CBC", "PBKDF1-MD5"},
        {NID_pbeWithSHA1AndDES_CBC, "DES-CBC", "PBKDF1-SHA1"},
        {NID_pbeWithMD5AndRC2_CBC, "RC2-64-CBC", "PBKDF1-MD5"},
        {NID_pbeWithSHA1AndRC2_CBC, "RC2-64-CBC", "PBKDF1-SHA1"},
    };
    // The identifier's long name stands when the table does not know it, and then kdf stays null.
    facts["encryption"] = OBJ_nid2ln(nid);
    for (const auto& scheme : kSchemes) {
        if (scheme.nid == nid) {
            facts["encryption"] = scheme.encryption;
            facts["kdf"] = scheme.kdf;
        }
    }
    // The PBES1 and PKCS #12 schemes share one parameter layout, a salt and an iteration count.
    const PbeParamPtr pbe(
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
    if (pbe) {
        facts["iterations"] = Count(pbe->iter);
    }
    ERR_clear_error();
    return facts;
}

// The first shrouded key among bags readable without the password.
const X509_ALGOR* KeyAlgorithm(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    // Depth-first and at most four levels of nested safe contents, so a file nesting bags deeper
    // bounds the recursion rather than exhausting the stack.
    for (int i = 0; depth < 4 && i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_pkcs8ShroudedKeyBag) {
            const X509_ALGOR* algorithm = nullptr;
            // The algorithm points into the bag, so it is valid only while the caller's bag stack
            // lives.
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            return algorithm;
        }
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_safeContentsBag) {
            if (const X509_ALGOR* nested = KeyAlgorithm(PKCS12_SAFEBAG_get0_safes(bag), depth + 1)) {
                return nested;
            }
        }
    }
    return nullptr;
}

// Which readers open a file so protected, and which refuse it, as their makers document them.
json Readers(const std::string& certEncryption, const std::string& keyEncryption) {
    const auto either = [&](std::string_view prefix) {
        // rfind with position 0 is a starts-with test: "AES-256-CBC" matches "AES".
        return certEncryption.rfind(prefix, 0) == 0 || keyEncryption.rfind(prefix, 0) == 0;
    };
    // AES is tested first, so a file with AES certificates and an RC2 key gets the AES lists.
    if (either("AES")) {
        return {{"open",
                 {"OpenSSL 1.1.1 and later", "GnuTLS", "NSS (Firefox)", "Java 8u301 and later",
                  "Windows 10 1709 and later", "Windows Server 2019 and later"}},
                {"refuse", {"Windows Server 2016 and older", "iOS", "Android 13 and older"}}};
    }
    // The "DES-CBC" prefix matches single DES but not "DES-EDE3-CBC", so triple DES falls through
    // to the widest list.
    if (either("RC2") || either("RC4") || either("DES-CBC")) {
        return {{"open", {"Windows", "macOS", "Java", "GnuTLS", "OpenSSL 3 with its legacy provider"}},
                {"refuse", {"OpenSSL 3 without its legacy provider"}}};
    }
    return {{"open",
             {"OpenSSL", "GnuTLS", "NSS (Firefox)", "Java", "Windows", "macOS", "iOS", "Android"}},
            {"refuse", json::array()}};
}

// Reads the file's protection from the parameters stored in the clear, so no password is needed
// here: the first encrypted part describes the certificates and the first shrouded key in a plain
// data part describes the key.
json Pkcs12Protection(const std::string& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &in, static_cast<long>(der.size())));
    if (!p12) {
        FailOssl("The file could not be read again");  // it was read a moment ago
    }
    json facts;
    json certificates = {{"encryption", "none"}, {"kdf", nullptr}, {"iterations", nullptr}};
    json key = {{"encryption", nullptr}, {"kdf", nullptr}, {"iterations", nullptr}};
    const Pkcs7StackPtr parts(PKCS12_unpack_authsafes(p12.get()));
    // If the parts do not unpack, the loop is skipped and the defaults stand: certificates "none",
    // key all null.
    for (int i = 0; parts && i < sk_PKCS7_num(parts.get()); ++i) {
        PKCS7* part = sk_PKCS7_value(parts.get(), i);
        const int type = OBJ_obj2nid(part->type);
        // Only the first encrypted part counts; once certificates is replaced its encryption is no
        // longer "none" and later parts are passed over.
        if (type == NID_pkcs7_encrypted && part->d.encrypted != nullptr &&
            part->d.encrypted->enc_data != nullptr && certificates["encryption"] == "none") {
            certificates = Protection(part->d.encrypted->enc_data->algorithm);
        } else if (type == NID_pkcs7_data && key["encryption"].is_null()) {
            const SafeBagStackPtr bags(PKCS12_unpack_p7data(part));
            if (const X509_ALGOR* algorithm = bags ? KeyAlgorithm(bags.get(), 0) : nullptr) {
                key = Protection(algorithm);
            }
        }
    }
    ERR_clear_error();
    facts["certificates"] = certificates;
    facts["privateKey"] = key;

    const ASN1_OBJECT* macDigest = nullptr;
    const X509_ALGOR* macAlgorithm = nullptr;
    const ASN1_INTEGER* macIterations = nullptr;
    if (PKCS12_mac_present(p12.get()) == 1) {
        // An absent iteration field leaves macIterations null, which Count reports as 1.
        PKCS12_get0_mac(nullptr, &macAlgorithm, nullptr, &macIterations, p12.get());
        if (macAlgorithm != nullptr) {
            X509_ALGOR_get0(&macDigest, nullptr, nullptr, macAlgorithm);
        }
        facts["mac"] = {{"digest", macDigest != nullptr ? json(OBJ_nid2sn(OBJ_obj2nid(macDigest))) : json(nullptr)},
                        {"iterations", Count(macIterations)}};
    } else {
        facts["mac"] = nullptr;
    }
    // Null facts become empty strings, which match no prefix and so give the widest list of
    // readers.
    const auto text = [](const json& value) { return value.is_string() ? value.get<std::string>() : ""; };
    facts["readers"] = Readers(text(certificates["encryption"]), text(key["encryption"]));
    return facts;
}

// The certificates of a PEM file, in file order; blocks of other kinds are passed over.
X509StackPtr PemCertificates(const std::string& text, const std::string& file) {
    BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    X509StackPtr certs(sk_X509_new_null());
    if (!bio || !certs) {
        throw std::bad_alloc();
    }
    for (;;) {
        X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!cert) {
            const unsigned long error = ERR_peek_last_error();
            ERR_clear_error();
            // Running out of certificate blocks ends the loop; any other error means a block
            // failed to decode. Example: two certificates read and the third damaged reports
            // certificate 3.
            if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
                break;  // no further certificate
            }
            Fail("The file " + file + " is damaged: certificate " + std::to_string(sk_X509_num(certs.get()) + 1) +
                 " in it does not decode.");
        }
        // Checked before the push, so at most kMostCertificates are kept and the next one found
        // fails the call.
        if (sk_X509_num(certs.get()) >= kMostCertificates) {
            Fail("The file " + file + " holds more than " + std::to_string(kMostCertificates) +
                 " certificates; such files are not described.");
        }
        if (sk_X509_push(certs.get(), cert.get()) == 0) {
            throw std::bad_alloc();
        }
        cert.release();
    }
    // A PEM file holding only keys or requests ends here.
    if (sk_X509_num(certs.get()) == 0) {
        Fail("The file " + file + " holds no certificate.");
    }
    return certs;
}

X509Ptr DerCertificate(const std::string& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    ERR_clear_error();
    // d2i_X509 advances in past the bytes it decoded, so a pointer short of the end means trailing
    // data.
    if (cert && in != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        cert.reset();  // something follows it: not a certificate file
    }
    return cert;
}

// Only the outer structure is parsed, which needs no password.
bool IsPkcs12(const std::string& der) {
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    const Pkcs12Ptr p12(d2i_PKCS12(nullptr, &in, static_cast<long>(der.size())));
    ERR_clear_error();
    return p12 != nullptr;
}

json Certificates(const STACK_OF(X509) * certs, std::time_t now, StepProgress& progress) {
    json list = json::array();
    const int count = sk_X509_num(certs);
    X509StackPtr above(sk_X509_new_null());
    if (!above) {
        throw std::bad_alloc();
    }
    for (int i = count - 1; i >= 0; --i) {
        // Built from the end, so that each certificate sees only those after it.
        progress.Step();
        X509* cert = sk_X509_value(certs, i);
        X509* next = i + 1 < count ? sk_X509_value(certs, i + 1) : nullptr;
        // Inserting at the front keeps the output in file order despite the walk from the end;
        // next is the certificate directly after this one, or null for the last.
        list.insert(list.begin(), DescribeCertificate(cert, next, above.get(), now));
        // Unshift puts cert at the front, so above holds every later certificate in file order; it
        // takes no reference.
        if (sk_X509_unshift(above.get(), cert) == 0) {
            throw std::bad_alloc();
        }
    }
    // `above` borrowed the certificates; it must not free them.
    while (sk_X509_num(above.get()) > 0) {
        // Popping without freeing leaves the caller's certificates alive.
        sk_X509_pop(above.get());
    }
    return list;
}

}  // namespace

std::string DescribeFile(const CryptoContext& context, const std::string& path, const char* password,
                         std::time_t now, StepProgress& progress) {
    // The file's format is chosen in order: a PEM marker anywhere, then a single DER certificate
    // with nothing after it, then a PKCS #12 structure.
    const std::string file = Quoted(path);
    const std::string bytes = ReadWholeFile(path, "file", kLargestFile);
    json description = {{"pkcs12", nullptr}};
    X509StackPtr certs(sk_X509_new_null());
    if (!certs) {
        throw std::bad_alloc();
    }
    // Any "-----BEGIN " in the bytes makes the file PEM, even when the rest is binary.
    if (bytes.find("-----BEGIN ") != std::string::npos) {
        description["format"] = "PEM";
        certs = PemCertificates(bytes, file);
    } else if (X509Ptr cert = DerCertificate(bytes)) {
        description["format"] = "DER";
        if (sk_X509_push(certs.get(), cert.get()) == 0) {
            throw std::bad_alloc();
        }
        cert.release();
    } else if (IsPkcs12(bytes)) {
        description["format"] = "PKCS12";
        Identity identity = DecodePkcs12(context, bytes, path, password, progress);
        if (sk_X509_push(certs.get(), identity.cert.get()) == 0) {
            throw std::bad_alloc();
        }
        // The stack owns the certificate now; releasing it keeps identity from freeing it too.
        identity.cert.release();
        for (int i = 0; i < sk_X509_num(identity.chain.get()); ++i) {
            X509* issuer = sk_X509_value(identity.chain.get(), i);
            // The chain's certificates are up-referenced instead, since identity.chain still owns
            // them and frees them on return.
            if (X509_up_ref(issuer) != 1 || sk_X509_push(certs.get(), issuer) == 0) {
                throw std::bad_alloc();
            }
        }
        // The bytes are parsed again here, after DecodePkcs12 has already accepted them.
        description["pkcs12"] = Pkcs12Protection(bytes);
    } else {
        Fail("The file " + file +
             " is neither a certificate (PEM or DER) nor a PKCS #12 (.pfx) file, or it is damaged.");
    }
    description["certificates"] = Certificates(certs.get(), now, progress);
    if (description["format"] == "PKCS12") {
        // The .pfx's own certificate was pushed first, so entry 0 is the one its private key
        // belongs to.
        description["certificates"][0]["hasPrivateKey"] = true;
    }
    // The replace handler substitutes invalid UTF-8 in certificate fields instead of throwing
    // while dumping.
    return description.dump(2, ' ', false, json::error_handler_t::replace);
}

void Instance::Describe(const char* path, const char* password) {
    StepProgress progress(m_sink, m_context, "Reading the file was stopped.");
    // The time is read once, so every certificate in the file is judged against the same moment.
    const std::string text = DescribeFile(Crypto(), path, password, std::time(nullptr), progress);
    // Without a sink the description is still built, so a damaged file still throws.
    if (m_sink == nullptr) {
        return;
    }
    std::array<intptr_t, kEventArrayEntries> params{};
    std::array<intptr_t, kEventArrayEntries> lengths{};
    // The pointer stays valid only during the sink call; text is destroyed when Describe returns.
    params[0] = reinterpret_cast<intptr_t>(text.c_str());
    lengths[0] = static_cast<intptr_t>(text.size());
    m_sink(m_context, CERTMGR_EVENT_DESCRIPTION, 1, params.data(), lengths.data());
}

}  // namespace certmgr
