// SPDX-License-Identifier: Apache-2.0
// ECDSA keys beside RSA ones in every profile: the key made, the digest that follows the signing key,
// an end entity's key usage, both .pfx protections, and a stop before the key.
#include "component.h"
#include "pfx.h"
#include "signers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace certmgr_test {
namespace {

// A P-384 certificate authority made by the component, once per test process.
const std::string& P384CaFile() {
    // The static TempDir lives until the process ends, so the file persists for every test that
    // asks for it. The lambda runs only once, on the first call. On failure it records a test
    // failure but still returns the path, so later loads fail with their own error.
    static TempDir dir;
    static const std::string path = [] {
        const std::string file = dir.File("p384-ca.pfx");
        Component component;
        // The || chain stops at the first step that fails, so Error() describes that step.
        if (component.Apply("CertKeyType=ecdsa-p384") != 0 || component.Apply("CertAuthority=1") != 0 ||
            component.CreateSelfSigned("CN=Test P-384 CA", 0) != 0 || component.Export(file, kSignerPassword) != 0) {
            ADD_FAILURE() << component.Error();
        }
        return file;
    }();
    return path;
}

// None makes the certificate self-signed. Rsa loads SignerFile(SignerKind::Aes256), P256 loads
// SignerFile(SignerKind::Ec), and P384 loads the authority made by P384CaFile().
enum class Signer { None, Rsa, P256, P384 };

struct KeyCase {
    const char* name;
    const char* keyType;
    bool authority;
    Signer signer;
    const char* key;        // "RSA", or the curve's short name
    const char* signature;  // the signature algorithm's long name
};

void PrintTo(const KeyCase& row, std::ostream* out) {
    *out << row.name;
}

// Returns "RSA" for an RSA key, otherwise OpenSSL's group short name, such as "prime256v1" or
// "secp384r1". Any key with no readable group reads as "unknown".
std::string KeyName(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "RSA")) {
        return "RSA";
    }
    char group[64] = {};
    return EVP_PKEY_get_group_name(key, group, sizeof group, nullptr) == 1 ? group : "unknown";
}

class KeyTypeTest : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyTypeTest, KeyDigestAndKeyUsageFollowTheKeys) {
    const KeyCase& row = GetParam();
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=1024"), 0);
    ASSERT_EQ(component.Apply(std::string("CertKeyType=") + row.keyType), 0) << component.Error();
    ASSERT_EQ(component.Apply(row.authority ? "CertAuthority=1" : "CertAuthority=0"), 0);
    ASSERT_EQ(component.Apply("CertValidityTime=30"), 0);
    const std::string subject = "CN=key.example";
    if (row.signer == Signer::None) {
        ASSERT_EQ(component.CreateSelfSigned(subject, 0), 0) << component.Error();
    } else {
        const std::string& file = row.signer == Signer::Rsa   ? SignerFile(SignerKind::Aes256)
                                  : row.signer == Signer::P256 ? SignerFile(SignerKind::Ec)
                                                               : P384CaFile();
        ASSERT_EQ(component.Load(file, kSignerPassword), 0) << component.Error();
        ASSERT_EQ(component.IssueSigned(subject, 0), 0) << component.Error();
    }
    auto pfx = ExportAndOpen(component, dir);
    ASSERT_TRUE(pfx);
    // The new key's type follows CertKeyType alone, whatever key the signer has. For example,
    // RsaIssuedByP384Ca still yields "RSA".
    EXPECT_EQ(KeyName(pfx->key.get()), row.key);
    EXPECT_EQ(X509_check_private_key(pfx->cert.get(), pfx->key.get()), 1);
    // The signature algorithm follows the signing key, not the new key. A P-384 certificate under
    // a P-256 authority gets ecdsa-with-SHA256, and anything under the RSA authority gets
    // sha256WithRSAEncryption.
    EXPECT_EQ(OBJ_nid2ln(X509_get_signature_nid(pfx->cert.get())), std::string(row.signature));
    // For a self-signed row the certificate must verify with its own public key. Otherwise it must
    // verify with the key of chain entry 0, the authority that issued it.
    EVP_PKEY* signerKey = row.signer == Signer::None ? X509_get0_pubkey(pfx->cert.get())
                                                     : X509_get0_pubkey(sk_X509_value(pfx->chain.get(), 0));
    EXPECT_TRUE(VerifiesWith(pfx->cert.get(), signerKey));

    // An authority gets digitalSignature, keyCertSign and cRLSign. An end entity's bits depend on
    // its own key: RSA adds keyEncipherment, while ECDSA gets digitalSignature only.
    const std::uint32_t usage = X509_get_key_usage(pfx->cert.get());
    if (row.authority) {
        EXPECT_EQ(usage, static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    } else if (std::string(row.key) == "RSA") {
        EXPECT_EQ(usage, static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
    } else {
        // keyEncipherment on an ECDSA key is a contradiction some clients refuse.
        EXPECT_EQ(usage, static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
    }
}

const char kRsaSha256[] = "sha256WithRSAEncryption";
const char kEcdsaSha256[] = "ecdsa-with-SHA256";
const char kEcdsaSha384[] = "ecdsa-with-SHA384";

INSTANTIATE_TEST_SUITE_P(
    CertMgr, KeyTypeTest,
    testing::Values(KeyCase{"P256SelfSigned", "ecdsa-p256", false, Signer::None, "prime256v1", kEcdsaSha256},
                    KeyCase{"P384SelfSigned", "ecdsa-p384", false, Signer::None, "secp384r1", kEcdsaSha384},
                    KeyCase{"P256Authority", "ecdsa-p256", true, Signer::None, "prime256v1", kEcdsaSha256},
                    KeyCase{"P256IssuedByRsaCa", "ecdsa-p256", false, Signer::Rsa, "prime256v1", kRsaSha256},
                    KeyCase{"P384IssuedByRsaCa", "ecdsa-p384", false, Signer::Rsa, "secp384r1", kRsaSha256},
                    KeyCase{"RsaIssuedByP256Ca", "rsa", false, Signer::P256, "RSA", kEcdsaSha256},
                    KeyCase{"RsaIssuedByP384Ca", "rsa", false, Signer::P384, "RSA", kEcdsaSha384},
                    KeyCase{"P256IntermediateBelowP384Ca", "ecdsa-p256", true, Signer::P384, "prime256v1",
                            kEcdsaSha384},
                    KeyCase{"P384IssuedByP256Ca", "ecdsa-p384", false, Signer::P256, "secp384r1", kEcdsaSha256}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// Older readers take the 3DES file; both must carry the EC key whole, and OpenSSL's command must read
// them without its legacy provider.
TEST(CertMgrKeyTypes, BothProtectionsCarryEcKeys) {
    // Each protection gets its own directory and Component, so nothing from the first pass can
    // satisfy the second.
    for (const char* protection : {"PfxEncryption=AES256", "PfxEncryption=3DES"}) {
        TempDir dir;
        Component component;
        ASSERT_EQ(component.Apply("CertKeyType=ecdsa-p384"), 0);
        ASSERT_EQ(component.Apply(protection), 0);
        ASSERT_EQ(component.CreateSelfSigned("CN=ec.example", 0), 0) << component.Error();
        auto pfx = ExportAndOpen(component, dir, "ec.pfx", "Ec-Pass-1");
        ASSERT_TRUE(pfx) << protection;
        EXPECT_EQ(KeyName(pfx->key.get()), "secp384r1") << protection;
        EXPECT_EQ(X509_check_private_key(pfx->cert.get(), pfx->key.get()), 1) << protection;
    }
}

struct Stops {
    int events = 0;
    int stopAt = 0;  // the event to answer with a stop; 0: never
};

int32_t CountingSink(void* context, int32_t event, int32_t, intptr_t*, intptr_t*) {
    auto* stops = static_cast<Stops*>(context);
    if (event != CERTMGR_EVENT_PROGRESS) {
        return 0;
    }
    ++stops->events;
    // Only the event whose count equals stopAt is answered with a stop. Because the count is at
    // least 1 after the increment, stopAt 0 never matches.
    return stops->events == stops->stopAt ? 1 : 0;
}

// An ECDSA key is made at once, yet a stop asked for at the first event is honoured, as for RSA.
TEST(CertMgrKeyTypes, EcKeysRaiseProgressAndStop) {
    for (const char* type : {"CertKeyType=ecdsa-p256", "CertKeyType=ecdsa-p384"}) {
        Stops going;
        Component running(CountingSink, &going);
        ASSERT_EQ(running.Apply(type), 0);
        EXPECT_EQ(running.CreateSelfSigned("CN=ec.example", 0), 0) << running.Error();
        EXPECT_GE(going.events, 1) << type;

        // {0, 1} means no events yet and a stop at the first progress event.
        Stops stopping{0, 1};
        Component stopped(CountingSink, &stopping);
        ASSERT_EQ(stopped.Apply(type), 0);
        // Besides the CERTMGR_CANCELLED result, a count of exactly 1 shows that no progress event
        // was raised after the stop.
        EXPECT_EQ(stopped.CreateSelfSigned("CN=ec.example", 0), CERTMGR_CANCELLED) << type;
        EXPECT_EQ(stopping.events, 1) << type;
        TempDir dir;
        // No certificate was made, so Export must fail. The empty directory listing shows it wrote
        // no file, not even a partial one.
        EXPECT_NE(stopped.Export(dir.File("none.pfx"), "pw"), 0);
        EXPECT_TRUE(dir.Names().empty());
    }
}

}  // namespace
}  // namespace certmgr_test
