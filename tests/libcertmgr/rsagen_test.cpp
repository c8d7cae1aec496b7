// SPDX-License-Identifier: Apache-2.0
// The nettle generator on its own, without the OpenSSL generator that would quietly stand in for it
// through the C functions: its keys load into OpenSSL, pass its checks and sign, and a stop ends a call
// at once.
#include "rsagen.h"
#include "context.h"
#include "keygen.h"
#include "ossl.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>

#include <ctime>

namespace certmgr {
namespace {

OSSL_LIB_CTX* Lib() {
    return CryptoContext::Shared().Get();
}

// A certificate signed with the key, verified with the public key taken out of it.
bool SignsACertificateThatVerifies(EVP_PKEY* key) {
    X509Ptr cert(X509_new_ex(Lib(), nullptr));
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("key.example"), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) == nullptr ||
        X509_set_pubkey(cert.get(), key) != 1 || X509_sign(cert.get(), key, EVP_sha256()) == 0) {
        return false;
    }
    return X509_verify(cert.get(), X509_get0_pubkey(cert.get())) == 1;
}

TEST(RsaGenerator, MakesKeysOfEverySizeThatPassOpenSslsChecksAndSign) {
    // An odd size and each size the form offers; runs take it up to 2048 bits, where a stop still
    // ends a run in time.
    for (const int bits : {1023, 1024, 2048, 3072, 4096}) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(FastRsaServes(bits), bits <= 2048);
        EvpPkeyPtr key = GenerateRsaKeyFast(Lib(), bits, 1, [] { return true; });
        ASSERT_TRUE(key);
        EXPECT_TRUE(EVP_PKEY_is_a(key.get(), "RSA"));
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), bits);
        BIGNUM* exponent = nullptr;
        ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &exponent), 1);
        EXPECT_EQ(BN_get_word(exponent), 65537U);
        BN_free(exponent);
        // A fresh context, so that nothing cached from the import's own checks answers for them.
        EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(Lib(), key.get(), nullptr));
        ASSERT_TRUE(check);
        EXPECT_EQ(EVP_PKEY_check(check.get()), 1);
        EXPECT_EQ(EVP_PKEY_pairwise_check(check.get()), 1);
        EXPECT_TRUE(SignsACertificateThatVerifies(key.get()));
    }
}

// Raced or not: a racer that lost, still finishing its key, does not disturb the next call.
TEST(RsaGenerator, KeysOneAfterAnotherDiffer) {
    for (const unsigned racers : {1U, 2U, 3U}) {
        SCOPED_TRACE(racers);
        EvpPkeyPtr first = GenerateRsaKeyFast(Lib(), 2048, racers, [] { return true; });
        EvpPkeyPtr second = GenerateRsaKeyFast(Lib(), 2048, racers, [] { return true; });
        ASSERT_TRUE(first && second);
        EXPECT_EQ(EVP_PKEY_get_bits(second.get()), 2048);
        EXPECT_NE(EVP_PKEY_eq(first.get(), second.get()), 1);
    }
}

// Before the search starts, and while it runs: 4096 bits take nettle far longer than the first
// 25 ms after which the second question comes. A call after a stop is not disturbed by the worker that
// is still finishing the stopped key.
TEST(RsaGenerator, AStopEndsTheCallAtOnce) {
    for (const unsigned racers : {1U, 2U}) {
        for (const int stopAt : {1, 2}) {
            SCOPED_TRACE(testing::Message() << racers << " racers, stop at " << stopAt);
            int asked = 0;
            EXPECT_THROW(
                GenerateRsaKeyFast(Lib(), 4096, racers, [&asked, stopAt] { return ++asked < stopAt; }),
                Cancelled);
            EXPECT_EQ(asked, stopAt);
        }
    }
    EvpPkeyPtr after = GenerateRsaKeyFast(Lib(), 1024, 1, [] { return true; });
    ASSERT_TRUE(after);
    EXPECT_EQ(EVP_PKEY_get_bits(after.get()), 1024);
}

}  // namespace
}  // namespace certmgr
