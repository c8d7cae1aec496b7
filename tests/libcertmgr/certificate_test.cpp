// SPDX-License-Identifier: Apache-2.0
// What certificates hold: fields, key and signature, the extensions of each profile, the serial number,
// and the automatic subject alternative name.
#include "component.h"
#include "pfx.h"
#include "signers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <openssl/core_names.h>

#include <cstdint>
#include <ctime>
#include <optional>

namespace certmgr_test {
namespace {

// Finds the first extension with this NID, searching from the start because of the -1. It returns
// false both when the extension is missing and when it is present but not critical, so either case
// fails the expectation.
bool IsCritical(X509* cert, int nid) {
    const int index = X509_get_ext_by_NID(cert, nid, -1);
    return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, index)) == 1;
}

// True when at least one extension with this NID is present, whether or not it is critical.
bool Has(X509* cert, int nid) {
    return X509_get_ext_by_NID(cert, nid, -1) >= 0;
}

// Returns the raw bytes of the key identifier as a string, not hex text, or the word "none" for a
// null identifier. Two absent identifiers therefore compare equal.
std::string Hex(const ASN1_OCTET_STRING* id) {
    return id == nullptr ? std::string("none")
                         : std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)),
                                       static_cast<std::size_t>(ASN1_STRING_length(id)));
}

// Long name of the signature algorithm, such as "sha256WithRSAEncryption" for an RSA signature
// over SHA-256.
std::string SignatureName(X509* cert) {
    return OBJ_nid2ln(X509_get_signature_nid(cert));
}

// Checks that the exported key is RSA, has the requested bit length, and uses the public exponent
// 65537.
void ExpectFreshRsaKey(EVP_PKEY* key, int bits) {
    EXPECT_TRUE(EVP_PKEY_is_a(key, "RSA"));
    EXPECT_EQ(KeyBits(key), bits);
    BIGNUM* exponent = nullptr;
    // An ASSERT inside a void helper only returns from the helper on failure. The calling test
    // goes on, and the exponent is left null.
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent), 1);
    EXPECT_EQ(BN_get_word(exponent), 65537U);
    BN_free(exponent);
}

// Valid from five minutes before it was made, between `before` and `after`. X509_cmp_time: -1 when the
// certificate's time is at or before the given one, 1 when after.
void ExpectStartsFiveMinutesBefore(X509* cert, std::time_t before, std::time_t after) {
    // Both bounds are shifted by the five minutes. With before=1000 and after=1002, notBefore must
    // be later than 699 and at most 702, so in whole seconds it lies in 700..702.
    before -= 301;
    after -= 300;
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert), &before), 1);
    EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(cert), &after), -1);
}

TEST(CertMgrCertificate, SelfSignedSignsItselfWithItsNewKey) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=1024"), 0);
    ASSERT_EQ(component.Apply("CertValidityTime=30"), 0);
    const std::time_t before = std::time(nullptr);
    // 4294967295 is the largest 32-bit unsigned value. The check at the serial comparison shows it
    // arrives whole, neither truncated nor negative.
    ASSERT_EQ(component.CreateSelfSigned("CN=root.example", 4294967295U), 0) << component.Error();
    const std::time_t after = std::time(nullptr);
    auto pfx = ExportAndOpen(component, dir);
    ASSERT_TRUE(pfx);
    X509* cert = pfx->cert.get();

    EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
    uint64_t serial = 0;
    // ASN1_INTEGER_get_uint64 returns 1 only for a non-negative value that fits in 64 bits.
    ASSERT_EQ(ASN1_INTEGER_get_uint64(&serial, X509_get0_serialNumber(cert)), 1) << "negative or too large";
    EXPECT_EQ(serial, 4294967295U);
    // Issuer equal to subject is the name-level sign of self-signing. The verification against the
    // certificate's own public key confirms it cryptographically.
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)), 0);
    ExpectStartsFiveMinutesBefore(cert, before, after);
    EXPECT_EQ(ValidityOf(cert), std::make_pair(30, 300));
    ExpectFreshRsaKey(pfx->key.get(), 1024);
    EXPECT_EQ(X509_check_private_key(cert, pfx->key.get()), 1);
    EXPECT_EQ(SignatureName(cert), "sha256WithRSAEncryption");
    EXPECT_TRUE(VerifiesWith(cert, X509_get0_pubkey(cert)));
    // A self-signed export may carry either no chain or an empty one; both are accepted.
    EXPECT_TRUE(pfx->chain == nullptr || sk_X509_num(pfx->chain.get()) == 0);
}

TEST(CertMgrCertificate, IssuedIsSignedByItsSigner) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=1024"), 0);
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << component.Error();
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(component.IssueSigned("O=Acme,CN=leaf.example", 7), 0) << component.Error();
    const std::time_t after = std::time(nullptr);
    auto pfx = ExportAndOpen(component, dir);
    ASSERT_TRUE(pfx);
    X509* cert = pfx->cert.get();
    // RsaCa() serves as the certificate of the signer loaded above. Issuer name, signature and
    // chain are all checked against it.
    X509* signer = RsaCa();

    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert)), 7);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(signer)), 0);
    EXPECT_EQ(NameEntry(X509_get_subject_name(cert), NID_commonName), "leaf.example");
    ExpectStartsFiveMinutesBefore(cert, before, after);
    ExpectFreshRsaKey(pfx->key.get(), 1024);
    EXPECT_EQ(SignatureName(cert), "sha256WithRSAEncryption");
    EXPECT_TRUE(VerifiesWith(cert, X509_get0_pubkey(signer)));
    // The signature must not verify with the new certificate's own key, which rules out a
    // self-signature.
    EXPECT_FALSE(VerifiesWith(cert, pfx->key.get()));
    // sk_X509_num returns -1 for a null stack, so a missing chain fails here just as a chain of
    // the wrong length does.
    ASSERT_EQ(sk_X509_num(pfx->chain.get()), 1);
    EXPECT_EQ(X509_cmp(sk_X509_value(pfx->chain.get(), 0), signer), 0);
}

// One row per certificate profile: how it is made (CertAuthority setting, signer or none) and the
// extension values it must then carry.
struct ProfileCase {
    const char* name;
    bool authority;                    // the CertAuthority setting
    std::optional<SignerKind> signer;  // none: self-signed
    // Expected state of the CA flag in basic constraints.
    bool ca;
    // Matches X509_get_pathlen, which gives -1 when no path length is set.
    long pathLength;  // -1: none
    // Exact KU_ bitmask; any extra or missing bit fails the row.
    uint32_t keyUsage;
    uint32_t extendedKeyUsage;  // 0: no such extension
};

// Gives the row its readable name in gtest failure output.
void PrintTo(const ProfileCase& row, std::ostream* out) {
    *out << row.name;
}

class ProfileTest : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileTest, CarriesTheExtensionsOfItsProfile) {
    const ProfileCase& row = GetParam();
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    // The setting is given as text, "1" or "0".
    ASSERT_EQ(component.Apply(std::string("CertAuthority=") + (row.authority ? "1" : "0")), 0);
    if (row.signer) {
        ASSERT_EQ(component.Load(SignerFile(*row.signer), kSignerPassword), 0) << component.Error();
        ASSERT_EQ(component.IssueSigned("CN=profile.example", 0), 0) << component.Error();
    } else {
        ASSERT_EQ(component.CreateSelfSigned("CN=profile.example", 0), 0) << component.Error();
    }
    auto pfx = ExportAndOpen(component, dir);
    ASSERT_TRUE(pfx);
    X509* cert = pfx->cert.get();

    // Basic constraints must be present and critical in every profile, end-entity ones included.
    EXPECT_TRUE(IsCritical(cert, NID_basic_constraints));
    EXPECT_EQ((X509_get_extension_flags(cert) & EXFLAG_CA) != 0, row.ca);
    // Only the row below the PathLength1 signer expects a value: a signer with path length 1
    // yields a CA with path length 0. All other rows expect -1.
    EXPECT_EQ(X509_get_pathlen(cert), row.pathLength);
    EXPECT_TRUE(IsCritical(cert, NID_key_usage));
    EXPECT_EQ(X509_get_key_usage(cert), row.keyUsage);
    // The extended key usage extension must exist exactly when the row gives a nonzero mask. The
    // mask itself is compared only in that case.
    EXPECT_EQ(Has(cert, NID_ext_key_usage), row.extendedKeyUsage != 0);
    if (row.extendedKeyUsage != 0) {
        EXPECT_EQ(X509_get_extended_key_usage(cert), row.extendedKeyUsage);
    }
    // Every profile gets the same single DNS alternative name, built from the common name.
    EXPECT_EQ(AltNamesOf(cert), std::vector<std::string>{"DNS:profile.example"});
    ASSERT_NE(X509_get0_subject_key_id(cert), nullptr);
    // Issued rows tie the authority key id to the signer's subject key id. A self-signed authority
    // ties it to its own subject key id. Self-signed end-entity rows leave it unchecked.
    if (row.signer) {
        EXPECT_EQ(Hex(X509_get0_authority_key_id(cert)),
                  Hex(X509_get0_subject_key_id(SignerCertificate(*row.signer))));
    } else if (row.authority) {
        EXPECT_EQ(Hex(X509_get0_authority_key_id(cert)), Hex(X509_get0_subject_key_id(cert)));
    }
}

// End-entity usage: signing and key encipherment, but not certificate or CRL signing.
constexpr uint32_t kEndEntityUsage = KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT;
constexpr uint32_t kAuthorityUsage = KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN | KU_CRL_SIGN;
// TLS server and client. Only end-entity rows expect this; authority rows carry no extended key
// usage.
constexpr uint32_t kTls = XKU_SSL_SERVER | XKU_SSL_CLIENT;

// One row per line, so that the table reads as one.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CertMgr, ProfileTest,
    testing::Values(
        ProfileCase{"SelfSigned", false, std::nullopt, false, -1, kEndEntityUsage, kTls},
        ProfileCase{"SelfSignedAuthority", true, std::nullopt, true, -1, kAuthorityUsage, 0},
        ProfileCase{"Issued", false, SignerKind::Aes256, false, -1, kEndEntityUsage, kTls},
        ProfileCase{"IssuedBelowPathLength0", false, SignerKind::PathLength0, false, -1, kEndEntityUsage, kTls},
        ProfileCase{"IssuedAuthority", true, SignerKind::Aes256, true, -1, kAuthorityUsage, 0},
        ProfileCase{"IssuedAuthorityBelowPathLength1", true, SignerKind::PathLength1, true, 0, kAuthorityUsage, 0}),
    [](const testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });
// clang-format on

BignumPtr SerialOf(X509* cert) {
    // Converts the serial to a BIGNUM for bit counting and comparison. A failed conversion gives
    // an empty pointer, which the caller asserts against.
    return BignumPtr(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
}

// Serial 0 asks for a random one, so that no two certificates of one issuer share issuer and serial.
TEST(CertMgrCertificate, SerialZeroDrawsARandomPositiveSerial) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    // One certificate comes from the self-signed path and one from the issuing path, so both draw
    // a random serial.
    ASSERT_EQ(component.CreateSelfSigned("CN=first.example", 0), 0) << component.Error();
    auto first = ExportAndOpen(component, dir, "first.pfx");
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.IssueSigned("CN=second.example", 0), 0) << component.Error();
    auto second = ExportAndOpen(component, dir, "second.pfx");
    ASSERT_TRUE(first && second);

    for (X509* cert : {first->cert.get(), second->cert.get()}) {
        const BignumPtr serial = SerialOf(cert);
        ASSERT_TRUE(serial);
        EXPECT_FALSE(BN_is_negative(serial.get()));
        // 127 random bits: below 64 only once in 2^63 draws.
        EXPECT_LE(BN_num_bits(serial.get()), 127);
        EXPECT_GT(BN_num_bits(serial.get()), 64);
        // RFC 5280 allows at most 20 octets of content.
        const int encoded = i2d_ASN1_INTEGER(X509_get0_serialNumber(cert), nullptr);
        EXPECT_LE(encoded - 2, 20);
    }
    // Two draws on different paths must not produce the same serial.
    EXPECT_NE(BN_cmp(SerialOf(first->cert.get()).get(), SerialOf(second->cert.get()).get()), 0);
}

// The serial is 32 bits wide in a pointer-wide parameter; a caller may widen it with its sign or
// without, and either way means the same serial, the largest included.
TEST(CertMgrCertificate, SerialIsTakenWidenedWithOrWithoutItsSign) {
    // Each row pairs the pointer-wide value handed in with the unsigned serial the certificate
    // must show.
    const struct {
        std::intptr_t given;
        std::uint64_t serial;
    } rows[] = {
        {static_cast<std::intptr_t>(4294967295U), 4294967295U},
        {static_cast<std::intptr_t>(std::int32_t{-1}), 4294967295U},
        {static_cast<std::intptr_t>(INT32_MIN), 2147483648U},
    };
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    static const std::string subject = "CN=serial.example";
    for (const auto& row : rows) {
        // Failure messages name the given value of the failing row.
        SCOPED_TRACE(row.given);
        // Calls the command directly with raw arguments, so the exact pointer-wide value reaches
        // it without the typed wrapper.
        ASSERT_EQ(component.Do(CERTMGR_CREATE_SELF_SIGNED, {TextArg(subject), row.given}), 0)
            << component.Error();
        auto pfx = ExportAndOpen(component, dir);
        ASSERT_TRUE(pfx);
        std::uint64_t serial = 0;
        ASSERT_EQ(ASN1_INTEGER_get_uint64(&serial, X509_get0_serialNumber(pfx->cert.get())), 1);
        EXPECT_EQ(serial, row.serial);
    }
}

// The expected list holds alternative names in "DNS:" or "IP:" form; an empty list means no such
// name may appear.
struct AltNameCase {
    const char* name;
    std::string commonName;
    std::vector<std::string> expected;
};

// Test names and failure messages show the row by its name.
void PrintTo(const AltNameCase& row, std::ostream* out) {
    *out << row.name;
}

class AltNameTest : public testing::TestWithParam<AltNameCase> {};

// 63 characters is the longest label DNS allows. LabelTooLong adds one character to reach 64.
const std::string kLabel63(63, 'a');

TEST_P(AltNameTest, FollowsTheCommonName) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    // Serial 1 is fixed, so no random serial is drawn. Only the common name varies between rows.
    ASSERT_EQ(component.CreateSelfSigned(SubjectText("US", "", "", "Acme", "", GetParam().commonName), 1), 0)
        << component.Error();
    auto pfx = ExportAndOpen(component, dir);
    ASSERT_TRUE(pfx);
    EXPECT_EQ(AltNamesOf(pfx->cert.get()), GetParam().expected);
    // The common name stays exactly as typed, even when the alternative name is converted or
    // dropped. In the IdnCapitals row, for example, the CN keeps its capitals while the DNS name
    // is the lowercase A-label.
    EXPECT_EQ(NameEntry(X509_get_subject_name(pfx->cert.get()), NID_commonName), GetParam().commonName);
}

// One row per line, so that the table reads as one.
// clang-format off
INSTANTIATE_TEST_SUITE_P(CertMgr, AltNameTest,
                         testing::Values(AltNameCase{"HostName", "www.example.com", {"DNS:www.example.com"}},
                                         AltNameCase{"SingleLabel", "localhost", {"DNS:localhost"}},
                                         AltNameCase{"Wildcard", "*.example.com", {"DNS:*.example.com"}},
                                         AltNameCase{"WildcardOverTopLevelDomain", "*.com", {}},
                                         AltNameCase{"HyphenInside", "my-host.example", {"DNS:my-host.example"}},
                                         AltNameCase{"HyphenFirst", "-host.example", {}},
                                         AltNameCase{"HyphenLast", "host-.example", {}},
                                         AltNameCase{"LongestLabel", kLabel63, {"DNS:" + kLabel63}},
                                         AltNameCase{"LabelTooLong", kLabel63 + "a", {}},
                                         AltNameCase{"IPv4", "192.168.1.10", {"IP:192.168.1.10"}},
                                         AltNameCase{"IPv6", "2001:db8::1", {"IP:2001:db8::1"}},
                                         AltNameCase{"PersonName", "John Smith", {}},
                                         AltNameCase{"Underscore", "my_host.example", {"DNS:my_host.example"}},
                                         AltNameCase{"WildcardInside", "www.*.example", {}},
                                         AltNameCase{"IncompleteAddress", "10.0.0", {}},
                                         AltNameCase{"EmptyLabel", "example..com", {}},
                                         AltNameCase{"NoCommonName", "", {}},
                                         AltNameCase{"Idn", "b\xC3\xBC" "cher.example", {"DNS:xn--bcher-kva.example"}},
                                         AltNameCase{"IdnCapitals", "B\xC3\xBC" "cher.Example", {"DNS:xn--bcher-kva.example"}},
                                         AltNameCase{"IdnSharpSKept", "fa\xC3\x9F.de", {"DNS:xn--fa-hia.de"}},
                                         AltNameCase{"IdnWildcard", "*.b\xC3\xBC" "cher.example", {"DNS:*.xn--bcher-kva.example"}},
                                         AltNameCase{"IdnHyphenFirst", "-b\xC3\xBC" "cher.example", {}},
                                         AltNameCase{"IdnDisallowed", "\xE2\x98\x83.example", {}},
                                         AltNameCase{"ALabelTyped", "xn--bcher-kva.example", {"DNS:xn--bcher-kva.example"}},
                                         AltNameCase{"KatakanaWithHan", "\xE3\x82\xBD\xE3\x83\x8B\xE3\x83\xBC\xE9\x8A\x80\xE8\xA1\x8C.jp", {"DNS:xn--3ck2a1k7986aexk.jp"}}),
                         [](const testing::TestParamInfo<AltNameCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace certmgr_test
