// SPDX-License-Identifier: Apache-2.0
// Independent readers open both formats, OpenSSL's verifier accepts the certificates made here as
// server certificates: self-signed, below authorities of this same component, and below an
// intermediate; their chains carry no key IDs; and host checks match the names derived here.
#include "component.h"
#include "shell.h"
#include "pfx.h"
#include "signers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/wait.h>

#include <cstdio>
#include <vector>

namespace certmgr_test {
namespace {

struct ReaderCase {
    const char* name;
    const char* setting;
    std::string password;
};

// Test names and failure messages show the row by its name.
void PrintTo(const ReaderCase& row, std::ostream* out) {
    *out << row.name;
}

class ReaderTest : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTest, OpensInOpenSslGnuTlsAndNss) {
    const ReaderCase& row = GetParam();
    TempDir dir;
    const std::string file = dir.File("out.pfx");
    Component component;
    // Apply returns 0 when it accepts a setting, so each ASSERT_EQ stops the row at the first
    // setting that is refused, before anything is created.
    ASSERT_EQ(component.Apply("CertKeyLength=1024"), 0);
    ASSERT_EQ(component.Apply(row.setting), 0);
    // The common name "reader.example" is what the GnuTLS and NSS listings below are searched for,
    // so it must survive the export into the file.
    ASSERT_EQ(component.CreateSelfSigned(SubjectText("US", "", "", "Acme, Inc.", "", "reader.example"), 1), 0)
        << component.Error();
    ASSERT_EQ(component.Export(file, row.password), 0) << component.Error();

    // With -noout, openssl only parses the file, checks the MAC and decrypts, so exit status 0
    // means the password opened it. The run with "not-it" must then fail, which shows the contents
    // really depend on the password.
    ShellOutcome openssl =
        Shell("openssl pkcs12 -in " + Quote(file) + " -noout -passin pass:" + Quote(row.password));
    EXPECT_EQ(openssl.status, 0) << openssl.output;
    ShellOutcome wrong = Shell("openssl pkcs12 -in " + Quote(file) + " -noout -passin pass:not-it");
    EXPECT_NE(wrong.status, 0) << wrong.output;

    // An empty row password selects certtool's dedicated --empty-password flag instead of passing
    // an empty --password value.
    const std::string gnutlsPassword =
        row.password.empty() ? "--empty-password" : "--password=" + Quote(row.password);
    // --inder is needed because the exported .pfx is DER, not PEM.
    ShellOutcome gnutls = Shell("certtool --p12-info --inder --infile " + Quote(file) + " " + gnutlsPassword);
    EXPECT_EQ(gnutls.status, 0) << gnutls.output;
    EXPECT_NE(gnutls.output.find("reader.example"), std::string::npos) << gnutls.output;

    // pk12util needs an NSS database to run against. The "sql:" prefix selects the SQLite format,
    // and the database is created fresh in the temporary directory with no password. -l then only
    // lists the file's contents without importing them.
    const std::string db = "sql:" + dir.File("nssdb");
    ShellOutcome made =
        Shell("mkdir " + Quote(dir.File("nssdb")) + " && certutil -N -d " + Quote(db) + " --empty-password");
    ASSERT_EQ(made.status, 0) << made.output;
    ShellOutcome nss = Shell("pk12util -l " + Quote(file) + " -d " + Quote(db) + " -W " + Quote(row.password));
    EXPECT_EQ(nss.status, 0) << nss.output;
    EXPECT_NE(nss.output.find("reader.example"), std::string::npos) << nss.output;
}

// Both protections are each tried with a real password and with an empty one, giving four rows.
INSTANTIATE_TEST_SUITE_P(CertMgr, ReaderTest,
                         testing::Values(ReaderCase{"Aes256", "PfxEncryption=AES256", "Interop-Pass-1"},
                                         ReaderCase{"TripleDes", "PfxEncryption=3DES", "Interop-Pass-1"},
                                         ReaderCase{"Aes256EmptyPassword", "PfxEncryption=AES256", ""},
                                         ReaderCase{"TripleDesEmptyPassword", "PfxEncryption=3DES", ""}),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

struct ProtectionCase {
    const char* name;
    const char* setting;  // "" keeps the default
    // Each string is matched as a substring, and the trailing comma anchors the end of the
    // algorithm name. For example, "MAC: sha1," cannot match a MAC line that names sha256.
    std::vector<std::string> info;  // lines of `openssl pkcs12 -info` that name the algorithms
};

void PrintTo(const ProtectionCase& row, std::ostream* out) {
    *out << row.name;
}

class ProtectionTest : public testing::TestWithParam<ProtectionCase> {};

// OpenSSL without its legacy provider (no configuration file to load it), Java's keytool and node open
// the file, and OpenSSL names the algorithms each part is protected with.
TEST_P(ProtectionTest, OpensInOpenSslWithoutLegacyJavaAndNode) {
    const ProtectionCase& row = GetParam();
    TempDir dir;
    const std::string file = dir.File("out.pfx");
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=2048"), 0);
    // An empty setting skips Apply, so the first row tests whatever protection the component uses
    // when nothing is set.
    if (*row.setting != '\0') {
        ASSERT_EQ(component.Apply(row.setting), 0);
    }
    ASSERT_EQ(component.CreateSelfSigned(SubjectText("US", "", "", "Acme", "", "protection.example"), 0), 0)
        << component.Error();
    ASSERT_EQ(component.Export(file, "Interop-Pass-1"), 0) << component.Error();

    // Setting OPENSSL_CONF to /dev/null means no configuration file is read. If an algorithm the
    // file uses lives only in the legacy provider, this call then exits nonzero.
    const ShellOutcome info = Shell("OPENSSL_CONF=/dev/null openssl pkcs12 -info -noout -in " + Quote(file) +
                                    " -passin pass:Interop-Pass-1");
    EXPECT_EQ(info.status, 0) << info.output;
    for (const std::string& line : row.info) {
        EXPECT_NE(info.output.find(line), std::string::npos) << line << " in:\n" << info.output;
    }

    // keytool lists an entry as PrivateKeyEntry only when a key and its certificate were read as a
    // pair.
    const ShellOutcome keytool = Shell("keytool -list -storetype PKCS12 -keystore " + Quote(file) +
                                       " -storepass Interop-Pass-1");
    EXPECT_EQ(keytool.status, 0) << keytool.output;
    EXPECT_NE(keytool.output.find("PrivateKeyEntry"), std::string::npos) << keytool.output;

    // With node -e, process.argv[1] is the first argument after the script, here the quoted file
    // path. createSecureContext throws on a file it cannot read, which makes node exit nonzero, so
    // "opened" is printed only after a successful read.
    const ShellOutcome node = Shell(
        "node -e \"require('tls').createSecureContext({pfx: require('fs').readFileSync(process.argv[1]), "
        "passphrase: 'Interop-Pass-1'}); console.log('opened')\" " +
        Quote(file));
    EXPECT_EQ(node.status, 0) << node.output;
    EXPECT_NE(node.output.find("opened"), std::string::npos) << node.output;
}

// The default keeps SHA-1 with 3DES for every part. CERTMGR_PFX_MODERN switches the MAC to SHA-256
// and both encrypted parts to PBES2 with PBKDF2 and AES-256-CBC.
INSTANTIATE_TEST_SUITE_P(
    CertMgr, ProtectionTest,
    testing::Values(ProtectionCase{"CompatibleByDefault",
                                   "",
                                   {"MAC: sha1,", "PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC,",
                                    "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC,"}},
                    ProtectionCase{"Modern",
                                   "PfxEncryption=" CERTMGR_PFX_MODERN,
                                   {"MAC: sha256,", "PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC,",
                                    "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC,"}}),
    [](const testing::TestParamInfo<ProtectionCase>& info) { return info.param.name; });

// Builds an openssl verify call for the TLS server purpose, with `trusted` as the only trust
// anchor file. An empty `untrusted` leaves out the -untrusted option, for a leaf issued directly
// by the anchor.
ShellOutcome Verify(const TempDir& dir, const std::string& trusted, const std::string& untrusted,
               const std::string& leaf) {
    std::string command = "openssl verify -purpose sslserver -CAfile " + Quote(dir.File(trusted));
    if (!untrusted.empty()) {
        command += " -untrusted " + Quote(dir.File(untrusted));
    }
    return Shell(command + " " + Quote(dir.File(leaf)));
}

// One run of the tool in an instance of its own: a self-signed certificate, or one issued by the
// signing file `signer`; written to `out` and as `out`.pem. The files share one password.
void Make(const TempDir& dir, const std::vector<std::string>& settings, const std::string& signer,
          const std::string& commonName, const std::string& out) {
    // A fresh Component per call means no setting or loaded signer carries over from an earlier
    // call.
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=1024"), 0);
    for (const std::string& setting : settings) {
        ASSERT_EQ(component.Apply(setting), 0) << setting << ": " << component.Error();
    }
    const std::string subject = SubjectText("US", "", "", "Acme", "", commonName);
    if (signer.empty()) {
        ASSERT_EQ(component.CreateSelfSigned(subject, 0), 0) << component.Error();
    } else {
        // Loading with "pw" works because every Make exports with "pw", so the output of an
        // earlier call can sign in a later one.
        ASSERT_EQ(component.Load(dir.File(signer), "pw"), 0) << component.Error();
        ASSERT_EQ(component.IssueSigned(subject, 0), 0) << component.Error();
    }
    auto opened = ExportAndOpen(component, dir, out, "pw");
    ASSERT_TRUE(opened);
    // Only the certificate goes to the PEM file, since openssl verify reads certificates, not the
    // .pfx.
    WritePem(dir.File(out + ".pem"), opened->cert.get());
}

// A root authority, an authority below it, and a server certificate below that, each made as the tool
// makes it; and a server certificate that is its own trust anchor, as a user trusts a self-signed one.
TEST(CertMgrInterop, CertificatesMadeHereVerifyAsServerCertificates) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(
        Make(dir, {"CertAuthority=1", "CertValidityTime=3650"}, "", "Acme Root", "root.pfx"));
    ASSERT_NO_FATAL_FAILURE(Make(dir, {"CertAuthority=1", "CertValidityTime=1000"}, "root.pfx",
                                 "Acme Intermediate", "intermediate.pfx"));
    ASSERT_NO_FATAL_FAILURE(Make(dir, {}, "intermediate.pfx", "www.example.com", "leaf.pfx"));
    ASSERT_NO_FATAL_FAILURE(Make(dir, {}, "", "self.example", "self.pfx"));

    // Verifying the root against itself checks that it is acceptable as a trust anchor for the
    // sslserver purpose.
    ShellOutcome root = Verify(dir, "root.pfx.pem", "", "root.pfx.pem");
    EXPECT_EQ(root.status, 0) << root.output;
    // The intermediate is given as untrusted, so verification must build the path leaf →
    // intermediate → root and also match the host name.
    ShellOutcome leaf = Shell("openssl verify -purpose sslserver -verify_hostname www.example.com -CAfile " +
                         Quote(dir.File("root.pfx.pem")) + " -untrusted " +
                         Quote(dir.File("intermediate.pfx.pem")) + " " + Quote(dir.File("leaf.pfx.pem")));
    EXPECT_EQ(leaf.status, 0) << leaf.output;
    // The self-signed certificate is both the CA file and the certificate checked, as a user who
    // trusts it directly would do.
    ShellOutcome self = Shell("openssl verify -purpose sslserver -verify_hostname self.example -CAfile " +
                         Quote(dir.File("self.pfx.pem")) + " " + Quote(dir.File("self.pfx.pem")));
    EXPECT_EQ(self.status, 0) << self.output;
}

// Readers take the certificate that carries the key's ID for the key's own; the chain must carry none.
TEST(CertMgrInterop, OnlyTheNewCertificateCarriesKeyIdAndFriendlyName) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    // The intermediate signer file carries the intermediate and its root, so the issued file's
    // chain should hold exactly those two authorities.
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Intermediate), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.IssueSigned("CN=chain.example", 0), 0) << component.Error();
    ASSERT_EQ(component.Export(dir.File("out.pfx"), "pw"), 0) << component.Error();
    auto certificates = [&](const char* which) {
        return Shell("openssl pkcs12 -in " + Quote(dir.File("out.pfx")) + " -passin pass:pw -nokeys " +
                     which);
    };
    // Searching again from at + 1 counts every occurrence of `part`, so three certificates yield
    // three "BEGIN CERTIFICATE" hits.
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++found;
        }
        return found;
    };

    // openssl sorts certificate bags by the localKeyID attribute. -clcerts prints those that carry
    // it and -cacerts those that do not, so the counts 1 and 2 confirm that only the new
    // certificate carries it.
    const ShellOutcome own = certificates("-clcerts");
    ASSERT_EQ(own.status, 0) << own.output;
    EXPECT_EQ(count(own.output, "BEGIN CERTIFICATE"), 1U) << own.output;
    EXPECT_NE(own.output.find("friendlyName: chain.example"), std::string::npos) << own.output;
    EXPECT_EQ(count(own.output, "localKeyID:"), 1U) << own.output;

    const ShellOutcome chain = certificates("-cacerts");
    ASSERT_EQ(chain.status, 0) << chain.output;
    EXPECT_EQ(count(chain.output, "BEGIN CERTIFICATE"), 2U) << chain.output;
    EXPECT_NE(chain.output.find("Test Intermediate CA"), std::string::npos) << chain.output;
    EXPECT_NE(chain.output.find("Test Root CA"), std::string::npos) << chain.output;
    EXPECT_EQ(chain.output.find("localKeyID"), std::string::npos) << chain.output;
    EXPECT_EQ(chain.output.find("friendlyName"), std::string::npos) << chain.output;
}

struct HostCase {
    const char* name;
    std::string commonName;
    // Internationalised names are given here in the ASCII xn-- form that a client sends and
    // compares.
    std::string host;  // as a client looks it up
};

void PrintTo(const HostCase& row, std::ostream* out) {
    *out << row.name;
}

class HostTest : public testing::TestWithParam<HostCase> {};

// The name derived from the common name is one that OpenSSL's and GnuTLS's host checks match, and
// another host does not.
TEST_P(HostTest, MatchesInOpenSslAndGnuTls) {
    const HostCase& row = GetParam();
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(Make(dir, {"CertAuthority=1"}, "", "Acme Root", "root.pfx"));
    ASSERT_NO_FATAL_FAILURE(Make(dir, {"CertValidityTime=30"}, "root.pfx", row.commonName, "host.pfx"));
    const std::string root = Quote(dir.File("root.pfx.pem"));
    const std::string host = Quote(dir.File("host.pfx.pem"));
    // Each row is checked twice: with its own host, which must verify, and with other.example,
    // which must not. Comparing status == 0 with `matches` covers both outcomes in one
    // expectation.
    for (const std::string& name : {row.host, std::string("other.example")}) {
        const bool matches = name == row.host;
        ShellOutcome openssl = Shell("openssl verify -purpose sslserver -verify_hostname " + Quote(name) +
                                " -CAfile " + root + " " + host);
        EXPECT_EQ(openssl.status == 0, matches) << name << ": " << openssl.output;
        ShellOutcome gnutls = Shell("certtool --verify --load-ca-certificate " + root + " --infile " + host +
                               " --verify-hostname " + Quote(name));
        EXPECT_EQ(gnutls.status == 0, matches) << name << ": " << gnutls.output;
    }
}

// The string literals are split after the hex escapes because a hex escape consumes every
// following hex digit, and "c" is one. Without the split, "\xBCc" would be read as one escape. The
// common name is given in UTF-8, while the host is in the xn-- form.
INSTANTIATE_TEST_SUITE_P(CertMgr, HostTest,
                         testing::Values(HostCase{"Underscore", "my_host.example", "my_host.example"},
                                         HostCase{"Idn",
                                                  "b\xC3\xBC"
                                                  "cher.example",
                                                  "xn--bcher-kva.example"},
                                         HostCase{"IdnWildcard",
                                                  "*.b\xC3\xBC"
                                                  "cher.example",
                                                  "www.xn--bcher-kva.example"}),
                         [](const testing::TestParamInfo<HostCase>& info) { return info.param.name; });

TEST(CertMgrInterop, CertificateIssuedBelowAnIntermediateVerifies) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=1024"), 0);
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Intermediate), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.IssueSigned("CN=deep.example", 9), 0) << component.Error();
    auto leaf = ExportAndOpen(component, dir, "leaf.pfx");
    ASSERT_TRUE(leaf);
    // Exactly two authorities must travel into the issued file: the intermediate, and above it the
    // root.
    ASSERT_EQ(sk_X509_num(leaf->chain.get()), 2);
    WritePem(dir.File("leaf.pem"), leaf->cert.get());
    // The first chain entry is passed as the untrusted intermediate, while the root comes from
    // IntermediateRoot() and serves as the only trust anchor.
    WritePem(dir.File("intermediate.pem"), sk_X509_value(leaf->chain.get(), 0));
    WritePem(dir.File("root.pem"), IntermediateRoot());

    ShellOutcome run = Verify(dir, "root.pem", "intermediate.pem", "leaf.pem");
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
}  // namespace certmgr_test
