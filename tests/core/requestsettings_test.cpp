// SPDX-License-Identifier: Apache-2.0
#include "core/requestsettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Settings = std::vector<std::string>;

// Each row changes one field of a default request; the validity and key length always lead.
TEST(SettingsFor, EachFieldItsDefaultAndItsText) {
    // Each case starts from a default CertRequest and changes it through one lambda. Choices left
    // at their default add no setting, as the RSA and compatible .pfx rows show.
    struct Case {
        const char* field;
        std::function<void(CertRequest&)> change;
        Settings extra;  // after the validity and key length
    };
    const Case cases[] = {
        {"defaults", [](CertRequest&) {}, {}},
        {"authority", [](CertRequest& r) { r.authority = true; }, {"CertAuthority=1"}},
        {"one alternative name",
         [](CertRequest& r) { r.altNames = {"a.example"}; },
         {"CertSubjectAltNames=a.example"}},
        {"alternative names in order",
         [](CertRequest& r) {
             // Names are joined with commas in the order given, not sorted; addresses go in as
             // texts.
             r.altNames = {"b.example", "::1", "10.0.0.1"};
         },
         {"CertSubjectAltNames=b.example,::1,10.0.0.1"}},
        {"ECDSA P-256", [](CertRequest& r) { r.keyType = KeyType::EcdsaP256; }, {"CertKeyType=ecdsa-p256"}},
        {"ECDSA P-384", [](CertRequest& r) { r.keyType = KeyType::EcdsaP384; }, {"CertKeyType=ecdsa-p384"}},
        {"RSA", [](CertRequest& r) { r.keyType = KeyType::Rsa; }, {}},
        {"name limits",
         [](CertRequest& r) {
             // Permitted and excluded names become two separate settings, permitted first.
             r.permittedNames = {"example.com", "10.0.0.0/8"};
             r.excludedNames = {"bad.example.com"};
         },
         {"CertPermittedNames=example.com,10.0.0.0/8", "CertExcludedNames=bad.example.com"}},
        {"modern .pfx", [](CertRequest& r) { r.pfxProtection = PfxProtection::Modern; }, {"PfxEncryption=AES256"}},
        {"compatible .pfx", [](CertRequest& r) { r.pfxProtection = PfxProtection::Compatible; }, {}},
        {"server files",
         [](CertRequest& r) {
             r.certOut = "a.crt";
             r.chainOut = "a-chain.crt";
             r.keyOut = "a.key";
             r.caOut = "a-ca.crt";
             // keyEncrypt adds KeyOutEncrypted=1 after the four file names.
             r.keyEncrypt = true;
         },
         {"CertOutFile=a.crt", "ChainOutFile=a-chain.crt", "KeyOutFile=a.key", "CaOutFile=a-ca.crt",
          "KeyOutEncrypted=1"}},
        {"keep an existing file", [](CertRequest& r) { r.replaceExisting = false; }, {"ReplaceExisting=0"}},
        {"all at once",
         [](CertRequest& r) {
             // Several changes together keep the same relative order the single-field rows imply.
             r.authority = true;
             r.altNames = {"a.example"};
             r.pfxProtection = PfxProtection::Modern;
             r.replaceExisting = false;
         },
         {"CertAuthority=1", "CertSubjectAltNames=a.example", "PfxEncryption=AES256", "ReplaceExisting=0"}},
    };
    for (const Case& c : cases) {
        CertRequest request;
        c.change(request);
        // A default request has validity 0 and key length 2048, and these two lead every list.
        Settings expected = {"CertValidityTime=0", "CertKeyLength=2048"};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(SettingsFor(request), expected) << c.field;
    }
}

// Numbers are unsigned decimals: a validity past 2^31 - 1 must not turn negative.
TEST(SettingsFor, NumbersAreUnsignedDecimals) {
    CertRequest request;
    // 4294967295 is 2^32 - 1; read as a signed 32-bit value it would print as -1. 8192 shows the
    // key length is passed as given.
    request.validDays = 4294967295u;
    request.keyLength = 8192;
    EXPECT_EQ(SettingsFor(request), (Settings{"CertValidityTime=4294967295", "CertKeyLength=8192"}));
}

}  // namespace
