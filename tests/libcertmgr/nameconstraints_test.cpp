// SPDX-License-Identifier: Apache-2.0
// Name limits of a certificate authority made here: what the extension says, the limits refused,
// intermediates that may narrow a signer's limits but not widen them, and clients (OpenSSL, NSS,
// GnuTLS) that accept names inside the limits and refuse those outside.
#include "component.h"
#include "pfx.h"
#include "shell.h"
#include "signers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <ostream>
#include <vector>

namespace certmgr_test {
namespace {

using NameConstraintsPtr = OsslPtr<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;

// "DNS:example.com", "IP:10.0.0.0/8", "email:.example.com": the subtrees as a client reads them.
std::vector<std::string> Subtrees(STACK_OF(GENERAL_SUBTREE) * subtrees) {
    // Every subtree base is read through d.ia5 whatever its type, because the DNS, email and IP
    // members of the GENERAL_NAME union are all ASN1_STRING pointers in the same slot. The texts
    // come back in stack order, and the tests compare them as vectors, so order counts.
    std::vector<std::string> texts;
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(subtrees); ++i) {
        const GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(subtrees, i)->base;
        const ASN1_STRING* value = base->d.ia5;
        const auto* bytes = ASN1_STRING_get0_data(value);
        const auto size = static_cast<std::size_t>(ASN1_STRING_length(value));
        if (base->type == GEN_IPADD) {
            char address[INET6_ADDRSTRLEN] = {};
            // inet_ntop reads only the first half, which is 4 or 16 bytes, as the address. The
            // zeroed buffer is large enough for either family.
            inet_ntop(size == 8 ? AF_INET : AF_INET6, bytes, address, sizeof address);
            int prefix = 0;
            // The prefix is the count of set bits in the mask half. For FF 00 00 00 that gives 8.
            // An all-zero mask gives 0, which prints as ".../0".
            for (std::size_t j = size / 2; j < size; ++j) {
                prefix += __builtin_popcount(bytes[j]);
            }
            texts.push_back("IP:" + std::string(address) + "/" + std::to_string(prefix));
        } else {
            // Any other name kind becomes "?:", so it can never equal an expected text.
            const std::string kind = base->type == GEN_DNS ? "DNS:" : base->type == GEN_EMAIL ? "email:" : "?:";
            texts.push_back(kind + std::string(reinterpret_cast<const char*>(bytes), size));
        }
    }
    return texts;
}

// permit and exclude are the raw comma lists handed to the two settings. permitted and excluded
// are the Subtrees() texts expected back, in the order the certificate holds them.
struct LimitCase {
    const char* name;
    std::string permit;
    std::string exclude;
    std::vector<std::string> permitted;
    std::vector<std::string> excluded;
};

// Lets gtest show a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const LimitCase& row, std::ostream* out) {
    *out << row.name;
}

class LimitTest : public testing::TestWithParam<LimitCase> {};

// A self-signed CA is built with both settings. Its name-constraints extension is then decoded
// from the exported certificate.
TEST_P(LimitTest, WrittenAsCriticalNameConstraints) {
    const LimitCase& row = GetParam();
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyType=ecdsa-p256"), 0);
    ASSERT_EQ(component.Apply("CertAuthority=1"), 0);
    ASSERT_EQ(component.Apply("CertPermittedNames=" + row.permit), 0) << component.Error();
    ASSERT_EQ(component.Apply("CertExcludedNames=" + row.exclude), 0) << component.Error();
    ASSERT_EQ(component.CreateSelfSigned("CN=Limited CA", 0), 0) << component.Error();
    auto pfx = ExportAndOpen(component, dir);
    ASSERT_TRUE(pfx);
    // X509_get_ext_d2i writes 1 for critical and 0 for not critical, and leaves a negative value
    // when the extension is absent or repeated. So only a single critical extension passes the
    // check below.
    int critical = -1;
    NameConstraintsPtr constraints(static_cast<NAME_CONSTRAINTS*>(
        X509_get_ext_d2i(pfx->cert.get(), NID_name_constraints, &critical, nullptr)));
    ASSERT_TRUE(constraints);
    EXPECT_EQ(critical, 1);
    EXPECT_EQ(Subtrees(constraints->permittedSubtrees), row.permitted);
    EXPECT_EQ(Subtrees(constraints->excludedSubtrees), row.excluded);
}

// One zero-length range for each family, which together cover every IPv4 and IPv6 address.
const std::vector<std::string> kNoAddresses = {"IP:0.0.0.0/0", "IP:::/0"};

INSTANTIATE_TEST_SUITE_P(
    CertMgr, LimitTest,
    testing::Values(
        // Limited to names alone, it may vouch for no address either.
        LimitCase{"DomainsOnly",
                  "example.com, b\xC3\xBC"
                  "cher.example",
                  "",
                  {"DNS:example.com", "DNS:xn--bcher-kva.example"},
                  kNoAddresses},
        LimitCase{"DomainsAndRanges",
                  "example.com,10.0.0.0/8, fd00::/8, 192.0.2.1",
                  "",
                  {"DNS:example.com", "IP:10.0.0.0/8", "IP:fd00::/8", "IP:192.0.2.1/32"},
                  {}},
        LimitCase{"AllAddressesExcludedOnce",
                  "example.com",
                  "0.0.0.0/0, bad.example.com",
                  {"DNS:example.com"},
                  {"IP:0.0.0.0/0", "DNS:bad.example.com", "IP:::/0"}},
        LimitCase{"EmailDomain", "@example.com", "", {"email:example.com", "email:.example.com"}, {}},
        LimitCase{"ExcludedOnly", "", "bad.example.com, 192.0.2.0/24", {}, {"DNS:bad.example.com", "IP:192.0.2.0/24"}}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(CertMgrNameLimits, RefusedEntriesSayWhy) {
    const struct {
        std::string entry;
        std::string reason;
    } rows[] = {
        {"*.example.com", "takes no \"*.\""},
        {"example..com", "is not a domain"},
        {"10.0.0.1/8", "address bits set beyond its first 8"},
        {"10.0.0.0/33", "no prefix length from 0 to 32"},
        {"fd00::/129", "no prefix length from 0 to 128"},
        {"fd00::/", "no prefix length"},
        {"10.0.0/8", "is not an address range"},
        {"user@example.com", "names one mailbox"},
        {"@", "is not a domain"},
        {"example.com,,example.org", "has an empty entry"},
    };
    for (const auto& row : rows) {
        for (const char* setting : {"CertPermittedNames=", "CertExcludedNames="}) {
            // A fresh Component for each try, so Error() holds only this entry's message and no
            // earlier setting remains.
            Component component;
            EXPECT_EQ(component.Apply(setting + row.entry), CERTMGR_FAILED) << row.entry;
            EXPECT_NE(component.Error().find(row.reason), std::string::npos) << component.Error();
        }
    }
}

// A CA with its own limits, made once: example.net and 10.0.0.0/8.
const std::string& RangeLimitedCa() {
    // Both statics are made on the first call and shared by every NarrowTest row that uses this
    // signer. The TempDir lives until the program ends, so the file stays in place.
    static TempDir dir;
    // ASSERT_* cannot be used in a lambda that returns a value, so a failure is recorded with
    // ADD_FAILURE and the path is still returned. The || chain stops at the first step that fails,
    // leaving that step's message in Error().
    static const std::string path = [] {
        const std::string file = dir.File("range-ca.pfx");
        Component component;
        if (component.Apply("CertKeyType=ecdsa-p256") != 0 || component.Apply("CertAuthority=1") != 0 ||
            component.Apply("CertPermittedNames=example.net, 10.0.0.0/8, @example.net") != 0 ||
            component.CreateSelfSigned("CN=Range CA", 0) != 0 || component.Export(file, kSignerPassword) != 0) {
            ADD_FAILURE() << component.Error();
        }
        return file;
    }();
    return path;
}

struct NarrowCase {
    const char* name;
    // The signer this CA's limits are checked against is chosen by rangeSigner: the range-limited
    // CA above when true, the name-constrained test signer otherwise.
    bool rangeSigner;     // the CA above; otherwise the test signer limited to example.com except bad.example.com
    std::string permit;
    std::string refusal;  // a part of the message, or empty when the intermediate is made
};

void PrintTo(const NarrowCase& row, std::ostream* out) {
    *out << row.name;
}

class NarrowTest : public testing::TestWithParam<NarrowCase> {};

// The sub-CA's own permitted list is set, then the signer is loaded, and IssueSigned weighs each
// entry against the signer's permitted and excluded lists. An empty refusal means issuing must
// succeed, and the row ends there.
TEST_P(NarrowTest, IntermediatesMayNarrowNeverWiden) {
    const NarrowCase& row = GetParam();
    Component component;
    ASSERT_EQ(component.Apply("CertKeyType=ecdsa-p256"), 0);
    ASSERT_EQ(component.Apply("CertAuthority=1"), 0);
    ASSERT_EQ(component.Apply("CertValidityTime=30"), 0);
    ASSERT_EQ(component.Apply("CertPermittedNames=" + row.permit), 0) << component.Error();
    const std::string& signer = row.rangeSigner ? RangeLimitedCa() : SignerFile(SignerKind::NameConstrained);
    ASSERT_EQ(component.Load(signer, kSignerPassword), 0) << component.Error();
    const int32_t result = component.IssueSigned("CN=Sub CA", 0);
    if (row.refusal.empty()) {
        EXPECT_EQ(result, 0) << component.Error();
        return;
    }
    EXPECT_EQ(result, CERTMGR_FAILED);
    // Only a fragment of the message is matched, so rows can check just the entry and the kind of
    // refusal.
    EXPECT_NE(component.Error().find(row.refusal), std::string::npos) << component.Error();
}

INSTANTIATE_TEST_SUITE_P(
    CertMgr, NarrowTest,
    testing::Values(
        NarrowCase{"SameDomain", false, "example.com", ""},
        NarrowCase{"Subdomain", false, "shop.example.com, www.example.com", ""},
        NarrowCase{"OtherDomain", false, "example.org",
                   "\"example.org\" is wider than what the signing certificate \"Test Constrained CA\" may "
                   "vouch for (example.com)"},
        NarrowCase{"ParentDomain", false, "com", "\"com\" is wider"},
        NarrowCase{"LookAlikeSuffix", false, "badexample.com", "\"badexample.com\" is wider"},
        NarrowCase{"InsideExcluded", false, "x.bad.example.com",
                   "\"x.bad.example.com\" lies among the names that the signing certificate \"Test Constrained "
                   "CA\" may not vouch for (bad.example.com)"},
        // The signer limits names only: ranges are its own to give.
        NarrowCase{"RangeUnderNameLimits", false, "example.com, 10.0.0.0/8", ""},
        NarrowCase{"NarrowerRange", true, "10.1.0.0/16", ""},
        NarrowCase{"WiderRange", true, "10.0.0.0/7", "\"10.0.0.0/7\" is wider"},
        NarrowCase{"OtherRange", true, "11.0.0.0/8", "\"11.0.0.0/8\" is wider"},
        NarrowCase{"OtherFamily", true, "fd00::/8", "\"fd00::/8\" is wider"},
        NarrowCase{"NarrowerEmail", true, "@mail.example.net", ""},
        NarrowCase{"WiderEmail", true, "@net", "\"@net\" is wider"}),
    [](const testing::TestParamInfo<NarrowCase>& info) { return info.param.name; });

// Only an authority carries limits; a server certificate with them would be a mistake, not a limit.
TEST(CertMgrNameLimits, EndEntityWithLimitsIsRefused) {
    // An exclusion alone is enough for a certificate that is not a CA to be refused. Clearing the
    // setting with an empty value lets the same component then succeed, which shows the refusal
    // came from the limits only.
    Component component;
    ASSERT_EQ(component.Apply("CertKeyType=ecdsa-p256"), 0);
    ASSERT_EQ(component.Apply("CertExcludedNames=bad.example.com"), 0);
    EXPECT_EQ(component.CreateSelfSigned("CN=www.example.com", 0), CERTMGR_FAILED);
    EXPECT_NE(component.Error().find("belong to a certificate authority"), std::string::npos) << component.Error();
    ASSERT_EQ(component.Apply("CertExcludedNames="), 0);
    EXPECT_EQ(component.CreateSelfSigned("CN=www.example.com", 0), 0) << component.Error();
}

struct ClientCase {
    const char* name;
    // Set through the CSR's subjectAltName and copied into the leaf by -copy_extensions copy.
    std::string altName;  // of a leaf signed with `openssl x509 -req`, past the component's own check
    bool accepted;
};

void PrintTo(const ClientCase& row, std::ostream* out) {
    *out << row.name;
}

class LimitedCaClientTest : public testing::TestWithParam<ClientCase> {};

// Clients read the extension: a leaf inside the limits verifies in OpenSSL, NSS (as Firefox checks a
// server) and GnuTLS; one outside them, made by OpenSSL so that our own check does not stop it, is
// refused by each of them for its name.
TEST_P(LimitedCaClientTest, ClientsHonourTheLimits) {
    const ClientCase& row = GetParam();
    TempDir dir;
    // The folder path is quoted once here because every shell command below starts with cd into
    // it.
    const std::string d = Quote(dir.Path().string());
    Component ca;
    ASSERT_EQ(ca.Apply("CertKeyType=ecdsa-p256"), 0);
    ASSERT_EQ(ca.Apply("CertAuthority=1"), 0);
    // Names only, so the CA also excludes every IPv4 and IPv6 address, which is why both address
    // rows expect refusal.
    ASSERT_EQ(ca.Apply("CertPermittedNames=example.com"), 0);
    ASSERT_EQ(ca.CreateSelfSigned("CN=Limited Test CA", 0), 0) << ca.Error();
    ASSERT_EQ(ca.ExportPem(dir.File("ca.pem"), CERTMGR_PEM_CERTIFICATE), 0) << ca.Error();
    ASSERT_EQ(ca.ExportPem(dir.File("ca.key"), CERTMGR_PEM_PRIVATE_KEY), 0) << ca.Error();

    // The steps are joined with &&, so status 0 means the key, CSR, leaf, NSS database and
    // imported CA all exist. The CA is trusted in NSS through the CT,, flags.
    const ShellOutcome made = Shell(
        "cd " + d +
        " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr "
        "-subj '/CN=leaf' -addext 'subjectAltName=" +
        row.altName +
        "' 2>&1 && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 30 "
        "-copy_extensions copy -out leaf.pem 2>&1 && mkdir nssdb && certutil -N -d sql:nssdb --empty-password && "
        "certutil -A -d sql:nssdb -n 'Limited Test CA' -t CT,, -a -i ca.pem");
    ASSERT_EQ(made.status, 0) << made.output;

    const ShellOutcome openssl = Shell("cd " + d + " && openssl verify -CAfile ca.pem leaf.pem 2>&1");
    // OpenSSL and GnuTLS are judged by exit status, and NSS by its "Chain is good" line.
    EXPECT_EQ(openssl.status == 0, row.accepted) << openssl.output;
    const ShellOutcome nss = Shell("cd " + d + " && vfychain -d sql:nssdb -u 1 -a leaf.pem 2>&1");
    EXPECT_EQ(nss.output.find("Chain is good") != std::string::npos, row.accepted) << nss.output;
    const ShellOutcome gnutls =
        Shell("cd " + d + " && certtool --verify --load-ca-certificate ca.pem --infile leaf.pem 2>&1");
    EXPECT_EQ(gnutls.status == 0, row.accepted) << gnutls.output;
    if (!row.accepted) {
        // Refused for the name, not for anything else about the leaf.
        EXPECT_NE(openssl.output.find("subtree violation"), std::string::npos) << openssl.output;
        // SEC_ERROR_CERT_NOT_IN_NAME_SPACE
        EXPECT_NE(nss.output.find("ERROR -8080"), std::string::npos) << nss.output;
        // GnuTLS is matched only on the word "constraint" in its output.
        EXPECT_NE(gnutls.output.find("constraint"), std::string::npos) << gnutls.output;
    }
}

INSTANTIATE_TEST_SUITE_P(CertMgr, LimitedCaClientTest,
                         testing::Values(ClientCase{"Inside", "DNS:www.example.com", true},
                                         ClientCase{"OtherDomain", "DNS:www.example.org", false},
                                         ClientCase{"Ipv4Address", "IP:192.0.2.1", false},
                                         ClientCase{"Ipv6Address", "IP:2001:db8::1", false}),
                         [](const testing::TestParamInfo<ClientCase>& info) { return info.param.name; });

// A leaf the component issues inside the limits verifies in OpenSSL and NSS as a web server's.
TEST(CertMgrNameLimits, LeafIssuedInsideVerifies) {
    // The CA uses a P-384 key and the leaf a P-256 key. The leaf component loads the CA's PFX as
    // its signer.
    TempDir dir;
    const std::string d = Quote(dir.Path().string());
    Component ca;
    ASSERT_EQ(ca.Apply("CertKeyType=ecdsa-p384"), 0);
    ASSERT_EQ(ca.Apply("CertAuthority=1"), 0);
    ASSERT_EQ(ca.Apply("CertPermittedNames=example.com"), 0);
    ASSERT_EQ(ca.CreateSelfSigned("CN=Limited Test CA", 0), 0) << ca.Error();
    ASSERT_EQ(ca.Export(dir.File("ca.pfx"), "pw"), 0) << ca.Error();
    ASSERT_EQ(ca.ExportPem(dir.File("ca.pem"), CERTMGR_PEM_CERTIFICATE), 0) << ca.Error();

    Component leaf;
    ASSERT_EQ(leaf.Apply("CertKeyType=ecdsa-p256"), 0);
    ASSERT_EQ(leaf.Load(dir.File("ca.pfx"), "pw"), 0) << leaf.Error();
    // The subject name alone falls outside example.com.
    EXPECT_EQ(leaf.IssueSigned("CN=www.example.org", 0), CERTMGR_FAILED);
    ASSERT_EQ(leaf.Apply("CertSubjectAltNames=192.0.2.1"), 0);
    // An IP address in the alternative names is refused even under an unrelated CN, because a
    // names-only limit excludes all addresses. The message names the address as "IP Address:".
    EXPECT_EQ(leaf.IssueSigned("CN=Device", 0), CERTMGR_FAILED);
    EXPECT_NE(leaf.Error().find("\"IP Address:192.0.2.1\" is among the names"), std::string::npos) << leaf.Error();
    // Clearing the alternative names leaves only the CN, which lies inside the limits.
    ASSERT_EQ(leaf.Apply("CertSubjectAltNames="), 0);
    ASSERT_EQ(leaf.IssueSigned("CN=www.example.com", 0), 0) << leaf.Error();
    ASSERT_EQ(leaf.ExportPem(dir.File("leaf.pem"), CERTMGR_PEM_CERTIFICATE), 0) << leaf.Error();

    // OpenSSL checks server purpose and hostname, then NSS verifies for the server usage. A zero
    // status requires every step to succeed, and the output check confirms vfychain's verdict.
    const ShellOutcome checks = Shell(
        "cd " + d +
        " && openssl verify -purpose sslserver -verify_hostname www.example.com -CAfile ca.pem leaf.pem 2>&1 && "
        "mkdir nssdb && certutil -N -d sql:nssdb --empty-password && "
        "certutil -A -d sql:nssdb -n 'Limited Test CA' -t CT,, -a -i ca.pem && "
        "vfychain -d sql:nssdb -u 1 -a leaf.pem 2>&1");
    EXPECT_EQ(checks.status, 0) << checks.output;
    EXPECT_NE(checks.output.find("Chain is good"), std::string::npos) << checks.output;
}

}  // namespace
}  // namespace certmgr_test
