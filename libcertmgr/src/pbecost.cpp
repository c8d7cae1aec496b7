// SPDX-License-Identifier: Apache-2.0
#include "pbecost.h"

#include "errors.h"

#include <openssl/crypto.h>

namespace certmgr {

namespace {

using Pbe2ParamPtr = OsslPtr<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2ParamPtr = OsslPtr<PBKDF2PARAM, PBKDF2PARAM_free>;
using PbeParamPtr = OsslPtr<PBEPARAM, PBEPARAM_free>;
using ScryptParamsPtr = OsslPtr<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;

// Each of scrypt's factors is bounded first, so their products cannot overflow.
constexpr std::uint64_t kMostScryptFactor = std::uint64_t{1} << 24;

// i2s_ASN1_INTEGER gives allocated decimal text; when it fails, the fallback phrase still reads on
// in the messages, as in "asks for an unreadable number of iterations".
std::string DecimalOf(const ASN1_INTEGER* number) {
    char* text = i2s_ASN1_INTEGER(nullptr, number);
    std::string decimal = text != nullptr ? text : "an unreadable number of";
    OPENSSL_free(text);
    return decimal;
}

// Throws through Fail; `what` names the protected part, such as "its integrity check (MAC)".
[[noreturn]] void FailDamaged(const std::string& file, const std::string& what) {
    Fail("The signing certificate file " + file + " is damaged: the protection of " + what +
         " cannot be read.");
}

// Accepts a count from 1 to kMostIterations. A null count is damage; a negative count, or one read
// as below 1, is damage with its value named, so 0 gives "an iteration count of 0"; any other, too
// large or beyond 64 bits, is refused as too much work.
std::int64_t CountOf(const ASN1_INTEGER* count, const std::string& what, const std::string& file) {
    std::int64_t value = 0;
    if (count == nullptr) {
        FailDamaged(file, what);
    }
    const bool read = ASN1_INTEGER_get_int64(&value, count) == 1;
    if (read && value >= 1 && value <= kMostIterations) {
        return value;
    }
    // The type test catches negatives too large for an int64, which ASN1_INTEGER_get_int64 cannot
    // read.
    if (ASN1_STRING_type(count) == V_ASN1_NEG_INTEGER || (read && value < 1)) {
        Fail("The signing certificate file " + file + " is damaged: the protection of " + what +
             " has an iteration count of " + DecimalOf(count) + ".");
    }
    Fail("The signing certificate file " + file + " asks for " + DecimalOf(count) +
         " iterations to derive the key of " + what + "; more than " + std::to_string(kMostIterations) +
         " are refused, since they would keep the computer busy.");
}

// Unpacks N, r and p; a missing structure or a factor beyond 64 bits is damage. The cost returned
// is the product: N=16384, r=8, p=1 gives 131072.
std::int64_t ScryptCost(const ASN1_TYPE* parameter, const std::string& what, const std::string& file) {
    ScryptParamsPtr scrypt(
        static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), parameter)));
    std::uint64_t n = 0;
    std::uint64_t r = 0;
    std::uint64_t p = 0;
    if (!scrypt || ASN1_INTEGER_get_uint64(&n, scrypt->costParameter) != 1 ||
        ASN1_INTEGER_get_uint64(&r, scrypt->blockSize) != 1 ||
        ASN1_INTEGER_get_uint64(&p, scrypt->parallelizationParameter) != 1) {
        FailDamaged(file, what);
    }
    const auto most = static_cast<std::uint64_t>(kMostScryptWork);
    // Each factor is bounded before any product is taken, and the && order computes n * r * p only
    // once n * r is within the limit.
    if (n >= 1 && r >= 1 && p >= 1 && n <= kMostScryptFactor && r <= kMostScryptFactor &&
        p <= kMostScryptFactor && n * r <= most && n * r * p <= most) {
        return static_cast<std::int64_t>(n * r * p);
    }
    Fail("The signing certificate file " + file + " asks for scrypt with N=" + std::to_string(n) +
         ", r=" + std::to_string(r) + " and p=" + std::to_string(p) + " to derive the key of " + what +
         "; a product N·r·p above " + std::to_string(kMostScryptWork) +
         " (or a factor of 0) is refused, since it would keep the computer busy.");
}

}  // namespace

// The cost counts once for each of m_passwords; the total runs across calls, so the budget covers
// the whole file, not one part.
void DerivationBudget::Add(std::int64_t cost, const std::string& what) {
    // Each cost is far below the budget, so neither the product nor the sum can overflow.
    m_total += cost * m_passwords;
    if (m_total > kFileDerivationBudget) {
        Fail("The signing certificate file " + m_file + " asks for more than " +
             std::to_string(kFileDerivationBudget) + " key-derivation iterations in all (" +
             std::to_string(m_total) + " once " + what +
             " is counted); such files are refused, since they would keep the computer busy.");
    }
}

// When no iteration count is given, the MAC counts as one iteration.
void DerivationBudget::AddMac(const PKCS12* p12) {
    const ASN1_INTEGER* iterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, p12);
    const std::string what = "its integrity check (MAC)";
    Add(iterations != nullptr ? CountOf(iterations, what, m_file) : 1, what);
}

// A null algorithm is damage. Under PBES2 the cost sits in the key function's parameters: PBKDF2's
// iteration count, or scrypt's product of factors.
void DerivationBudget::AddDecryption(const X509_ALGOR* algorithm, const std::string& what) {
    const std::string& file = m_file;
    if (algorithm == nullptr) {
        FailDamaged(file, what);
    }
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    if (nid == NID_pbes2) {
        Pbe2ParamPtr pbes2(static_cast<PBE2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        if (!pbes2 || pbes2->keyfunc == nullptr) {
            FailDamaged(file, what);
        }
        const int kdf = OBJ_obj2nid(pbes2->keyfunc->algorithm);
        if (kdf == NID_id_pbkdf2) {
            Pbkdf2ParamPtr pbkdf2(static_cast<PBKDF2PARAM*>(
                ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
            if (!pbkdf2) {
                FailDamaged(file, what);
            }
            Add(CountOf(pbkdf2->iter, what, file), what);
        } else if (kdf == NID_id_scrypt) {
            Add(ScryptCost(pbes2->keyfunc->parameter, what, file), what);
        }
        return;
    }
    // The PBES1 schemes of PKCS #5 and PKCS #12 all take a salt and an iteration count.
    if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr) == 1) {
        // The parameters of a PBES1 scheme hold its iteration count, checked as any other.
        PbeParamPtr pbe(static_cast<PBEPARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        if (!pbe) {
            FailDamaged(file, what);
        }
        Add(CountOf(pbe->iter, what, file), what);
    }
}

}  // namespace certmgr
