// SPDX-License-Identifier: Apache-2.0
// The client rules, each in both directions: a certificate that breaks it and a neighbour that does
// not; the facts read from a description; and the description handed over by the component's event.
#include "core/clientrules.h"
#include "core/description.h"
#include "tests/fake/fakecertmgr.h"

#include <certmgr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// A web site's certificate that every client takes.
CertFacts GoodSite() {
    // Sets 397 days, a DNS alt name and 3DES PKCS#12 protection; every other fact keeps its
    // default. The test below asserts this gives no verdicts.
    CertFacts facts;
    facts.validityDays = 397;
    facts.dnsAltName = true;
    facts.anyAltName = true;
    facts.pfx = PfxCipher::TripleDes;
    return facts;
}

// breaks must raise the named rule. keeps must not raise it, though other rules may still fire.
struct RuleCase {
    const char* rule;
    const char* clientWord;  // a word the sentence names the clients by
    std::function<void(CertFacts&)> breaks;
    std::function<void(CertFacts&)> keeps;  // the nearest choice that the rule lets pass
};

// Rule names in the order JudgeCertificate returns them.
std::vector<std::string> Rules(const CertFacts& facts) {
    std::vector<std::string> names;
    for (const Verdict& verdict : JudgeCertificate(facts)) {
        names.push_back(verdict.rule);
    }
    return names;
}

bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Boundaries traced here: 825 days passes Apple but 826 does not, and 2048 bits passes OpenSSL but
// 2047 does not. An authority without alt names escapes the site-name rules. A non-ASCII password
// passes with no PKCS#12 cipher, and a chain passes Azure with AES.
TEST(ClientRulesTest, EachRuleInBothDirections) {
    const RuleCase rows[] = {
        {"apple-validity", "Apple", [](CertFacts& f) { f.validityDays = 826; },
         [](CertFacts& f) { f.validityDays = 825; }},
        {"apple-dns-name", "Apple", [](CertFacts& f) { f.dnsAltName = false; },
         [](CertFacts& f) { f.authority = true, f.anyAltName = false, f.dnsAltName = false; }},
        {"apple-server-auth", "Apple", [](CertFacts& f) { f.serverAuth = false; },
         [](CertFacts& f) { f.serverAuth = false, f.authority = true, f.anyAltName = false; }},
        {"apple-rsa-size", "Apple", [](CertFacts& f) { f.keyBits = 1024; },
         [](CertFacts& f) { f.keyType = "EC", f.keyBits = 256; }},
        {"chrome-alt-name", "Chrome", [](CertFacts& f) { f.anyAltName = false, f.dnsAltName = false; },
         [](CertFacts& f) { f.dnsAltName = false; }},
        {"chrome-name-limits", "Chrome", [](CertFacts& f) { f.outsideNameLimits = true; },
         [](CertFacts& f) { f.outsideNameLimits = false; }},
        {"firefox-authority-as-site", "Firefox", [](CertFacts& f) { f.authority = true; },
         [](CertFacts& f) { f.authority = true, f.anyAltName = false, f.dnsAltName = false; }},
        {"firefox-reused-serial", "Firefox", [](CertFacts& f) { f.fixedSerial = true; },
         [](CertFacts& f) { f.fixedSerial = false; }},
        {"openssl-key-size", "OpenSSL", [](CertFacts& f) { f.keyBits = 2047; },
         [](CertFacts& f) { f.keyBits = 2048; }},
        {"openssl-sha1", "OpenSSL", [](CertFacts& f) { f.signatureHash = "SHA1", f.selfSigned = false; },
         // a trusted root's signature on itself is never checked
         [](CertFacts& f) {
             f.signatureHash = "SHA1", f.authority = true, f.anyAltName = false, f.dnsAltName = false;
         }},
        {"pfx-aes", "Windows Server 2016", [](CertFacts& f) { f.pfx = PfxCipher::Aes; },
         [](CertFacts& f) { f.pfx = PfxCipher::TripleDes; }},
        {"java-password", "keytool", [](CertFacts& f) { f.passwordNonAscii = true; },
         [](CertFacts& f) { f.passwordNonAscii = true, f.pfx = PfxCipher::None; }},
        {"azure-3des-chain", "Azure", [](CertFacts& f) { f.pfxWithChain = true; },
         [](CertFacts& f) { f.pfxWithChain = true, f.pfx = PfxCipher::Aes; }},
    };
    // The base must be clean, so each row's breaks is what raises its rule.
    ASSERT_TRUE(Rules(GoodSite()).empty());
    for (const RuleCase& row : rows) {
        SCOPED_TRACE(row.rule);
        CertFacts broken = GoodSite();
        row.breaks(broken);
        const std::vector<Verdict> verdicts = JudgeCertificate(broken);
        const auto verdict = std::find_if(verdicts.begin(), verdicts.end(),
                                          [&](const Verdict& v) { return v.rule == row.rule; });
        ASSERT_NE(verdict, verdicts.end());
        EXPECT_NE(verdict->Sentence().find(row.clientWord), std::string::npos) << verdict->Sentence();
        // Every rule's sentence carries this phrase, which the CLI test also looks for.
        EXPECT_NE(verdict->Sentence().find(" will refuse it: "), std::string::npos);
        EXPECT_FALSE(verdict->change.empty());

        CertFacts kept = GoodSite();
        row.keeps(kept);
        EXPECT_FALSE(Has(Rules(kept), row.rule));
    }
}

TEST(ClientRulesTest, TellsNonAsciiPasswords) {
    // Printable ASCII, space and tilde included, does not count; any byte at or above 0x80 does.
    EXPECT_FALSE(HasNonAscii("Plain-Pass_1 ~"));
    EXPECT_TRUE(HasNonAscii("pässword"));
    EXPECT_TRUE(HasNonAscii("\xE2\x82\xAC"));
}

// The first certificate is an authority with no alt names, a 1024-bit RSA key, a SHA1 signature,
// serial "01", no extended key usage and one permitted DNS limit. A second certificate follows it
// in the PKCS#12, which is protected with AES.
const char kDescribed[] = R"({
  "format": "PKCS12",
  "pkcs12": {"certificates": {"encryption": "AES-256-CBC", "kdf": "PBKDF2-hmacWithSHA256", "iterations": 2048},
             "privateKey": {"encryption": "AES-256-CBC", "kdf": "PBKDF2-hmacWithSHA256", "iterations": 2048},
             "mac": {"digest": "SHA256", "iterations": 2048},
             "readers": {"open": [], "refuse": []}},
  "certificates": [
    {"subject": "CN=Example CA", "commonName": "Example CA", "ca": true, "validityDays": 3650,
     "notAfter": "2036-12-11T10:00:00Z", "expired": false, "notYetValid": false,
     "keyUsage": ["digitalSignature", "keyCertSign", "cRLSign"], "extendedKeyUsage": null,
     "subjectAltNames": [], "key": {"type": "RSA", "bits": 1024, "curve": null},
     "signatureHash": "SHA1", "selfSigned": false, "outsideNameLimits": false, "serial": "01",
     "nameLimits": {"permitted": [{"type": "DNS", "value": ".internal"}], "excluded": []}},
    {"subject": "CN=Root", "commonName": "Root", "ca": true, "subjectAltNames": [], "serial": "01"}
  ]
})";

TEST(DescriptionTest, FactsComeFromTheDescribedCertificateAndItsPfx) {
    const nlohmann::json document = nlohmann::json::parse(kDescribed);
    // Index 0 picks the first certificate; the password is passed separately to decide
    // passwordNonAscii.
    const CertFacts facts = FactsOfDescribed(document, 0, "pässword");
    EXPECT_TRUE(facts.authority);
    EXPECT_EQ(facts.validityDays, 3650);
    EXPECT_FALSE(facts.anyAltName);
    // A null extendedKeyUsage gives no server authentication.
    EXPECT_FALSE(facts.serverAuth);
    EXPECT_EQ(facts.keyBits, 1024);
    EXPECT_EQ(facts.signatureHash, "SHA1");
    // Serial "01" is expected to read as a fixed serial.
    EXPECT_TRUE(facts.fixedSerial);
    EXPECT_EQ(facts.pfx, PfxCipher::Aes);
    // Two certificates in the PKCS#12 make it a PKCS#12 with a chain.
    EXPECT_TRUE(facts.pfxWithChain);
    EXPECT_TRUE(facts.passwordNonAscii);
    const std::vector<std::string> rules = Rules(facts);
    for (const char* rule : {"apple-rsa-size", "openssl-key-size", "openssl-sha1", "pfx-aes", "java-password"}) {
        EXPECT_TRUE(Has(rules, rule)) << rule;
    }
    EXPECT_FALSE(Has(rules, "apple-validity"));  // an authority may outlive 825 days

    // notAfter 2036-12-11T10:00:00Z is shown as "11 Dec 2036", and the permitted ".internal" limit
    // becomes "only for .internal".
    EXPECT_EQ(SignerSummary(document), "Example CA · can sign · valid until 11 Dec 2036 · only for .internal");
    nlohmann::json expired = document;
    expired["certificates"][0]["expired"] = true;
    // rfind at position 0 is a prefix test: an expired signer reads "cannot sign".
    EXPECT_EQ(SignerSummary(expired).rfind("Example CA · cannot sign", 0), 0u);

    const nlohmann::json verdicts = VerdictsJson(JudgeCertificate(facts));
    ASSERT_FALSE(verdicts.empty());
    for (const char* name : {"rule", "clients", "reason", "change", "sentence"}) {
        EXPECT_TRUE(verdicts[0].contains(name)) << name;
    }
}

class DescribeCallTest : public ::testing::Test {
protected:
    void SetUp() override { fake::Component::Instance().Reset(); }
    fake::Component& component = fake::Component::Instance();
};

// The event hands the text by pointer in params[0] and its length in lengths[0]. The trailing
// "garbage" would break the parse if more than that length were read. sizeof minus one leaves out
// the terminating NUL, and static keeps the text alive after the lambda returns.
TEST_F(DescribeCallTest, TakesTheDescriptionFromTheEventByItsLength) {
    component.OnCall(CERTMGR_DESCRIBE_FILE, [](const fake::RaiseEvent& raise) {
        // A counted text, followed by bytes that are not part of it.
        static const std::string text = std::string(kDescribed) + "garbage";
        std::intptr_t params[8] = {reinterpret_cast<std::intptr_t>(text.data())};
        std::intptr_t lengths[8] = {static_cast<std::intptr_t>(sizeof kDescribed - 1)};
        raise(CERTMGR_EVENT_DESCRIPTION, params, lengths);
    });
    const DescribeOutcome outcome = DescribeCertificateFile("ca.pfx", "pw");
    ASSERT_EQ(outcome.result, 0) << outcome.error;
    EXPECT_EQ(outcome.document["certificates"][0]["commonName"], "Example CA");
    // Calls()[1] is the describe call that follows create; it carries the file name and the
    // password as its texts.
    ASSERT_EQ(component.Calls()[1].texts, (std::vector<std::string>{"ca.pfx", "pw"}));
}

TEST_F(DescribeCallTest, ReportsTheComponentsTextAndLoadsASignerFirst) {
    // The signer is loaded first; when loading fails, describe is never called and the document
    // stays null.
    component.SetResult(CERTMGR_LOAD_SIGNING_CERTIFICATE, 1, "It is not a certificate authority.");
    const DescribeOutcome refused = DescribeSigningFile("leaf.pfx", "pw");
    EXPECT_NE(refused.result, 0);
    EXPECT_EQ(refused.error, "It is not a certificate authority.");
    EXPECT_TRUE(refused.document.is_null());
    const std::vector<std::int32_t> sequence = component.Sequence();
    EXPECT_EQ(std::count(sequence.begin(), sequence.end(), CERTMGR_DESCRIBE_FILE), 0);

    // A call that succeeds but hands over nothing readable is a failure, not an empty description.
    component.Reset();
    // After the reset the describe call succeeds but raises no event, and that must still come
    // back as a failure with a message.
    const DescribeOutcome silent = DescribeCertificateFile("x.pem", "");
    EXPECT_NE(silent.result, 0);
    EXPECT_FALSE(silent.error.empty());
}

}  // namespace
