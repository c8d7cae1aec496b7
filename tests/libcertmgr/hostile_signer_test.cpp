// SPDX-License-Identifier: Apache-2.0
// Signing files crafted to make a load slow, to be stopped midway, or to slip a signer through that
// cannot issue anything that verifies: each is built here from its parts and loaded through the C
// interface.
#include "component.h"
#include "crafted.h"
#include "pfx.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace certmgr_test {
namespace {

constexpr char kStopped[] = "Loading the signing certificate was cancelled.";

// Counts progress events and answers stop from the `stopAt`th on (never when 0).
struct Counter {
    int events = 0;
    int stopAt = 0;
};

int32_t CountingSink(void* context, int32_t event, int32_t, intptr_t*, intptr_t*) {
    auto& counter = *static_cast<Counter*>(context);
    if (event != CERTMGR_EVENT_PROGRESS) {
        return 0;
    }
    ++counter.events;
    return counter.stopAt != 0 && counter.events >= counter.stopAt ? 1 : 0;
}

std::vector<X509*> Raw(const std::vector<X509Ptr>& certs, std::size_t from, std::size_t to) {
    std::vector<X509*> raw;
    for (std::size_t i = from; i < to; ++i) {
        raw.push_back(certs[i].get());
    }
    return raw;
}

// The last CA of a chain of `length` as the signer, the others above it in the file, root last.
std::string ChainPfx(int length, const Protection& protection = {}) {
    const Chain chain = NewChain(length);
    std::vector<X509*> above = Raw(chain.certs, 0, chain.certs.size() - 1);
    std::reverse(above.begin(), above.end());
    return NewPfx(chain.keys.back().get(), chain.certs.back().get(), above, protection);
}

struct LoadCase {
    const char* name;
    std::function<std::string()> make;
    std::string password;
    int32_t result;
    std::string text;  // part of the error; for a load that succeeds, the issued file's chain or empty
    bool beforeDeriving = false;  // refused before the first key derivation
};

void PrintTo(const LoadCase& row, std::ostream* out) {
    *out << row.name;
}

class HostileLoadTest : public testing::TestWithParam<LoadCase> {};

// Loads the row's file; a refusal comes before any key is made, and a refusal for cost before any key
// derivation, which the single progress event of the load's start shows.
TEST_P(HostileLoadTest, LoadsOrIsRefusedForItsReason) {
    const LoadCase& row = GetParam();
    TempDir dir;
    const std::string path = dir.File("signer.pfx");
    WriteFileBytes(path, row.make());
    Counter counter;
    Component component(CountingSink, &counter);
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.Apply("CertValidityTime=30"), 0);
    EXPECT_EQ(component.Load(path, row.password), row.result) << component.Error();
    if (row.result != CERTMGR_OK) {
        EXPECT_NE(component.Error().find(row.text), std::string::npos) << component.Error();
        if (row.beforeDeriving) {
            EXPECT_EQ(counter.events, 1);
        }
        EXPECT_NE(component.IssueSigned("CN=leaf.example", 7), 0);
        return;
    }
    ASSERT_EQ(component.IssueSigned("CN=leaf.example", 7), 0) << component.Error();
    const auto pfx = ExportAndOpen(component, dir);
    ASSERT_TRUE(pfx);
    if (!row.text.empty()) {
        EXPECT_EQ(std::to_string(sk_X509_num(pfx->chain.get())) + " above the new certificate", row.text);
    }
}

constexpr char kPassword[] = "Crafted-Pass-1";

Protection Costs(long mac, int parts, long part, long key, bool genuine = false) {
    Protection protection;
    protection.macIterations = mac;
    protection.certParts = parts;
    protection.certIterations = part;
    protection.keyIterations = key;
    protection.genuine = genuine;
    return protection;
}

// No MAC and nothing encrypted, as the slowest files of the issuer search were.
Protection Plain() {
    Protection protection = Costs(0, 0, 0, 0, true);
    protection.keyShrouded = false;
    return protection;
}

std::string ChainWithCosts(const Protection& protection) {
    return ChainPfx(2, protection);
}

std::string Scrypt(std::uint64_t n, std::uint64_t r, std::uint64_t p, int parts, long part) {
    Protection protection = Costs(part, parts, part, 0);
    protection.keyScrypt = std::vector<std::uint64_t>{n, r, p};
    return ChainWithCosts(protection);
}

// Many certificates under the issuer's name, none of them the issuer; the issuer too when `real`.
std::string ImpostorsPfx(int impostors, bool real) {
    const Chain chain = NewChain(2);
    std::vector<X509Ptr> fakes;
    for (int i = 0; i < impostors; ++i) {
        EvpPkeyPtr key = NewKey("EC");
        fakes.push_back(NewCert("Chain CA 0", key.get(), nullptr, key.get()));
    }
    std::vector<X509*> others = Raw(fakes, 0, fakes.size());
    if (real) {
        others.push_back(chain.certs[0].get());
    }
    return NewPfx(chain.keys[1].get(), chain.certs[1].get(), others, {});
}

INSTANTIATE_TEST_SUITE_P(
    Chains, HostileLoadTest,
    testing::Values(
        // Every authority above the signer travels into the issued file, up to the longest chain that
        // the issued file itself may hold, so that it reads back.
        LoadCase{"FifteenAboveTheSignerLoad", [] { return ChainPfx(16); }, kPassword, CERTMGR_OK,
                 "16 above the new certificate"},
        LoadCase{"SixteenAboveCannotSign", [] { return ChainPfx(17); }, kPassword, CERTMGR_FAILED,
                 "a certificate it issued would have more than 16"},
        LoadCase{"SeventeenAboveAreRefused", [] { return ChainPfx(18); }, kPassword, CERTMGR_FAILED,
                 "more than 16 certificate authorities above it"},
        // Cubic before: thousands of steps, each looking through every certificate.
        LoadCase{"AThousandInAChain", [] { return ChainPfx(1000, Plain()); }, kPassword, CERTMGR_FAILED,
                 "more than 16 certificate authorities above it"},
        LoadCase{"OneCertificateTooMany", [] { return ChainPfx(1001, Plain()); }, kPassword, CERTMGR_FAILED,
                 "holds more than 1000 certificates", true},
        LoadCase{"ImpostorsUnderTheIssuersName", [] { return ImpostorsPfx(100, false); }, kPassword,
                 CERTMGR_FAILED, "more than 64 certificates that claim to have issued"},
        LoadCase{"AFewImpostorsPass", [] { return ImpostorsPfx(20, true); }, kPassword, CERTMGR_OK,
                 "2 above the new certificate"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Budget, HostileLoadTest,
    testing::Values(
        // What Java's keytool writes: 10,000 iterations for each part and the MAC.
        LoadCase{"JavaCountsLoad", [] { return ChainWithCosts(Costs(10000, 1, 10000, 10000, true)); },
                 kPassword, CERTMGR_OK, ""},
        LoadCase{"SixDerivationsAtTheCapLoad",
                 [] { return ChainWithCosts(Costs(100000, 4, 100000, 100000, true)); }, kPassword, CERTMGR_OK,
                 ""},
        // The same file under an empty password: each derivation may be tried twice.
        LoadCase{"AnEmptyPasswordPaysTwice",
                 [] {
                     Protection protection = Costs(100000, 4, 100000, 100000);
                     protection.password.clear();
                     return ChainWithCosts(protection);
                 },
                 "", CERTMGR_FAILED, "(1200000 once its private key is counted)", true},
        // Each derivation within its cap, the whole file above the budget, scrypt counted as N·r·p.
        LoadCase{"EightPartsAndScrypt", [] { return Scrypt(16384, 8, 1, 8, 100000); }, kPassword,
                 CERTMGR_FAILED,
                 "more than 1000000 key-derivation iterations in all (1031072 once its private key", true},
        LoadCase{"ScryptAboveItsCap", [] { return Scrypt(16384, 8, 2, 1, 2048); }, kPassword, CERTMGR_FAILED,
                 "N=16384, r=8 and p=2", true},
        LoadCase{"OneMacAboveItsCap", [] { return ChainWithCosts(Costs(100001, 1, 1, 1)); }, kPassword,
                 CERTMGR_FAILED, "100001 iterations to derive the key of its integrity check (MAC)", true}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// A signer issued by `root` (made from `rootKey`), with the root above it in the file.
std::string SignerBelow(EVP_PKEY* key, const std::string& name, X509* root, EVP_PKEY* rootKey) {
    X509Ptr cert = NewCert(name, key, root, rootKey);
    return NewPfx(key, cert.get(), {root}, {});
}

std::string KeyTypeBelowEd25519(const std::string& type) {
    EvpPkeyPtr rootKey = NewKey("ED25519");
    X509Ptr root = NewCert("Ed25519 Root", rootKey.get(), nullptr, rootKey.get());
    EvpPkeyPtr key = NewKey(type);
    return SignerBelow(key.get(), type + " CA", root.get(), rootKey.get());
}

std::string SelfSigned(EVP_PKEY* key, const std::string& name, const std::string& constraints = "") {
    X509Ptr cert = NewCert(name, key, nullptr, key, constraints);
    return NewPfx(key, cert.get(), {}, {});
}

// NameConstraints ::= SEQUENCE { [0] ..., [1] ... }: an INTEGER inside is no such thing.
const std::string kMalformedConstraints("\x30\x03\x02\x01\x00", 5);

INSTANTIATE_TEST_SUITE_P(
    Signers, HostileLoadTest,
    testing::Values(
        LoadCase{"X25519", [] { return KeyTypeBelowEd25519("X25519"); }, kPassword, CERTMGR_FAILED,
                 "has a X25519 key, which cannot sign certificates"},
        LoadCase{"X448", [] { return KeyTypeBelowEd25519("X448"); }, kPassword, CERTMGR_FAILED,
                 "has a X448 key, which cannot sign certificates"},
        LoadCase{"Sm2", [] { return KeyTypeBelowEd25519("SM2"); }, kPassword, CERTMGR_FAILED,
                 "key, which cannot sign certificates"},
        LoadCase{"Ed25519", [] { return SelfSigned(NewKey("ED25519").get(), "Ed25519 CA"); }, kPassword,
                 CERTMGR_OK, "1 above the new certificate"},
        LoadCase{"ExplicitCurve", [] { return SelfSigned(NewKey("EC", "P-256", true).get(), "Explicit CA"); },
                 kPassword, CERTMGR_FAILED, "has an EC key with explicit curve parameters"},
        LoadCase{"ExplicitCurveAbove",
                 [] {
                     EvpPkeyPtr rootKey = NewKey("EC", "P-384", true);
                     X509Ptr root = NewCert("Explicit Root", rootKey.get(), nullptr, rootKey.get());
                     return SignerBelow(NewKey("EC").get(), "Named CA", root.get(), rootKey.get());
                 },
                 kPassword, CERTMGR_FAILED, "\"Explicit Root\" above the signing certificate in"},
        LoadCase{"MalformedNameConstraints",
                 [] { return SelfSigned(NewKey("EC").get(), "Constrained CA", kMalformedConstraints); },
                 kPassword, CERTMGR_FAILED, "has a malformed name constraints extension (nameConstraints)"},
        LoadCase{"MalformedNameConstraintsAbove",
                 [] {
                     EvpPkeyPtr rootKey = NewKey("EC");
                     X509Ptr root = NewCert("Constrained Root", rootKey.get(), nullptr, rootKey.get(),
                                            kMalformedConstraints);
                     return SignerBelow(NewKey("EC").get(), "Below CA", root.get(), rootKey.get());
                 },
                 kPassword, CERTMGR_FAILED, "has a malformed name constraints extension (nameConstraints)"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// A MAC that does not verify is told apart from a wrong password where something encrypted with the
// password shows which it is; a file with nothing encrypted cannot tell.
INSTANTIATE_TEST_SUITE_P(
    Mac, HostileLoadTest,
    testing::Values(LoadCase{"DamagedMacRightPassword", [] { return WithDamagedMac(ChainPfx(2)); }, kPassword,
                             CERTMGR_FAILED,
                             "is damaged: its integrity check (MAC) does not match its contents"},
                    LoadCase{"DamagedMacWrongPassword", [] { return WithDamagedMac(ChainPfx(2)); }, "wrong",
                             CERTMGR_WRONG_PASSWORD, "is wrong"},
                    LoadCase{"IntactMacWrongPassword", [] { return ChainPfx(2); }, "wrong",
                             CERTMGR_WRONG_PASSWORD, "is wrong"},
                    LoadCase{"DamagedMacNothingEncrypted",
                             [] {
                                 Protection plain = Plain();
                                 plain.macIterations = 2048;
                                 return WithDamagedMac(ChainPfx(2, plain));
                             },
                             kPassword, CERTMGR_WRONG_PASSWORD, "is wrong"}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// A stop at any progress event of a load ends it there: the call says so, raises no further event,
// and leaves no signer behind. The file has a chain, several hundred certificates and every kind of
// derivation, so that each kind of step is among the events.
TEST(CertMgrLoadStop, AStopAtAnyEventEndsTheLoadThere) {
    TempDir dir;
    const std::string path = dir.File("signer.pfx");
    {
        const Chain chain = NewChain(6);
        std::vector<X509*> others = Raw(chain.certs, 0, chain.certs.size() - 1);
        const EvpPkeyPtr unrelatedKey = NewKey("EC");
        const X509Ptr unrelated = NewCert("Unrelated CA", unrelatedKey.get(), nullptr, unrelatedKey.get());
        for (int i = 0; i < 600; ++i) {
            others.push_back(unrelated.get());
        }
        WriteFileBytes(path, NewPfx(chain.keys.back().get(), chain.certs.back().get(), others, {}));
    }
    Counter full;
    {
        Component component(CountingSink, &full);
        ASSERT_EQ(component.Load(path, kPassword), CERTMGR_OK) << component.Error();
    }
    // The start, the MAC, the part, the key, two runs of certificates and the five steps up, at least.
    ASSERT_GE(full.events, 10);
    for (int stopAt = 1; stopAt <= full.events; ++stopAt) {
        SCOPED_TRACE("stop at event " + std::to_string(stopAt));
        Counter counter;
        counter.stopAt = stopAt;
        Component component(CountingSink, &counter);
        EXPECT_EQ(component.Load(path, kPassword), CERTMGR_CANCELLED);
        EXPECT_EQ(component.Error(), kStopped);
        EXPECT_EQ(counter.events, stopAt);
        counter.stopAt = 0;
        EXPECT_NE(component.IssueSigned("CN=leaf.example", 7), 0);
        EXPECT_NE(component.Error().find("No signing certificate is loaded"), std::string::npos)
            << component.Error();
    }
}

}  // namespace
}  // namespace certmgr_test
