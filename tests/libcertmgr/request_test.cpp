// SPDX-License-Identifier: Apache-2.0
// Signing requests: ones that OpenSSL and GnuTLS make, signed with a loaded signer and verified; what
// the certificate keeps of them; requests refused; and a key with a request made here.
#include "component.h"
#include "pfx.h"
#include "shell.h"
#include "signers.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <sys/stat.h>

#include <algorithm>
#include <ostream>
#include <vector>

namespace certmgr_test {
namespace {

// Makes an EC request for web.example with four alternative names and two extensions that must not
// reach the certificate: a CA flag and code signing.
const std::string kOpenSslRequest =
    "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out request.csr "
    "-subj '/C=US/O=Acme/CN=web.example' "
    "-addext 'subjectAltName=DNS:web.example,DNS:www.web.example,IP:192.0.2.7,email:admin@web.example' "
    "-addext 'basicConstraints=critical,CA:TRUE' -addext 'extendedKeyUsage=codeSigning' 2>&1";
// The four names as AltNamesOf prints them ("IP:" where OpenSSL's text form says "IP Address:"),
// in the request's order; ExpectIssuedFor compares whole vectors, so a changed order fails the
// match.
const std::vector<std::string> kOpenSslNames = {"DNS:web.example", "DNS:www.web.example", "IP:192.0.2.7",
                                                "email:admin@web.example"};

// One row of the signing test: name labels the gtest case, make runs in the test's temporary
// folder, and commonName and altNames are what the issued certificate must hold.
struct RequestCase {
    const char* name;
    std::string make;  // shell commands, run in the test's folder, that leave the request in `file`
    // A name inside the temporary folder, turned into a full path by TempDir::File.
    std::string file;
    std::string commonName;
    // Compared in order; a request without alternative names expects one DNS entry equal to its
    // common name, as in the RSA and Ed25519 rows.
    std::vector<std::string> altNames;
};

// Lets gtest print just the row's name in failure messages instead of the struct's bytes.
void PrintTo(const RequestCase& row, std::ostream* out) {
    *out << row.name;
}

// Reads a request in PEM or DER form and returns an empty pointer when the bytes parse as neither,
// so callers can ASSERT_TRUE on the result.
X509ReqPtr ReadRequestFile(const std::string& path) {
    const std::string bytes = ReadFileBytes(path);
    // The memory BIO reads straight from bytes, which is declared first and so outlives it.
    OsslPtr<BIO, BIO_free_all> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    X509_REQ* request = nullptr;
    // The PEM marker decides the parser: the OpenSslDer row's request.der has none and goes to
    // d2i_X509_REQ_bio.
    if (bytes.find("-----BEGIN") != std::string::npos) {
        request = PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr);
    } else {
        request = d2i_X509_REQ_bio(bio.get(), nullptr);
    }
    // Takes ownership of the parsed request, or of null when parsing failed.
    return X509ReqPtr(request);
}

// What a certificate issued for a request holds, checked against OpenSSL's own verifier with the
// signer as the trust anchor.
void ExpectIssuedFor(const TempDir& dir, const std::string& requestFile, const std::string& commonName,
                     const std::vector<std::string>& altNames) {
    // cert.pem must already have been written by ExportPem in the calling test.
    X509Ptr cert = ReadPemCertificate(dir.File("cert.pem"));
    // A fatal assertion here returns only from this helper; the caller's remaining steps still
    // run.
    ASSERT_TRUE(cert);
    X509ReqPtr request = ReadRequestFile(dir.File(requestFile));
    ASSERT_TRUE(request);
    // EVP_PKEY_eq gives 1 only when the certificate carries the requester's own public key.
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), X509_REQ_get0_pubkey(request.get())), 1);
    // The whole subject must equal the request's; X509_NAME_cmp returns 0 for equal names.
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_REQ_get_subject_name(request.get())), 0);
    EXPECT_EQ(NameEntry(X509_get_subject_name(cert.get()), NID_commonName), commonName);
    EXPECT_EQ(AltNamesOf(cert.get()), altNames);
    // Our profile, not the request's: an end entity for TLS servers and clients.
    EXPECT_EQ(X509_get_extension_flags(cert.get()) & EXFLAG_CA, 0U);
    // Exactly server and client authentication, so the code signing usage the OpenSSL request asks
    // for is not carried over.
    EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
    // The anchor is RsaCa's certificate, so this check passes only for certificates from the
    // SignerKind::Aes256 signer, which each caller loads.
    WritePem(dir.File("ca.pem"), RsaCa());
    // -purpose sslserver also makes OpenSSL check that the key usages suit a TLS server; Quote
    // keeps paths with spaces intact.
    const ShellOutcome verify = Shell("openssl verify -purpose sslserver -CAfile " + Quote(dir.File("ca.pem")) +
                                      " " + Quote(dir.File("cert.pem")));
    EXPECT_EQ(verify.status, 0) << verify.output;
}

// An empty fixture; it only binds RequestCase as the parameter type.
class RequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTest, SignedRequestKeepsSubjectKeyAndNames) {
    const RequestCase& row = GetParam();
    TempDir dir;
    // cd first, so the relative file names in row.make land in this test's folder.
    const ShellOutcome made = Shell("cd " + Quote(dir.Path().string()) + " && " + row.make);
    ASSERT_EQ(made.status, 0) << made.output;
    Component component;
    // A signer must be loaded before SignRequest can issue anything.
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.SignRequest(dir.File(row.file), 0), 0) << component.Error();
    // Exports only the issued certificate, which ExpectIssuedFor reads back as cert.pem.
    ASSERT_EQ(component.ExportPem(dir.File("cert.pem"), CERTMGR_PEM_CERTIFICATE), 0) << component.Error();
    ExpectIssuedFor(dir, row.file, row.commonName, row.altNames);
}

// The name lambda turns each row's name into the test name, so names must be unique identifiers;
// the GnuTLS template asks for a CA and a server usage that the issued certificate must drop.
INSTANTIATE_TEST_SUITE_P(
    CertMgr, RequestTest,
    testing::Values(
        RequestCase{"OpenSslPem", kOpenSslRequest, "request.csr", "web.example", kOpenSslNames},
        RequestCase{"OpenSslDer", kOpenSslRequest + " && openssl req -in request.csr -outform DER -out request.der",
                    "request.der", "web.example", kOpenSslNames},
        RequestCase{"OpenSslRsaWithoutAltNames",
                    "openssl req -new -newkey rsa:1024 -nodes -keyout key.pem -out request.csr "
                    "-subj '/O=Acme/CN=plain.example' 2>&1",
                    "request.csr", "plain.example", {"DNS:plain.example"}},
        // Browsers refuse Ed25519 for web sites, but other clients take it; its key usage is signing only.
        RequestCase{"OpenSslEd25519",
                    "openssl req -new -newkey ed25519 -nodes -keyout key.pem -out request.csr "
                    "-subj '/CN=ed.example' 2>&1",
                    "request.csr", "ed.example", {"DNS:ed.example"}},
        RequestCase{"GnuTls",
                    "printf '%s\\n' 'organization = \"Acme\"' 'cn = \"gnutls.example\"' "
                    "'dns_name = \"gnutls.example\"' 'dns_name = \"alt.gnutls.example\"' "
                    "'ip_address = \"2001:db8::5\"' 'tls_www_server' 'ca' >template && "
                    "certtool --generate-privkey --key-type=ecdsa --curve=secp384r1 --outfile key.pem 2>&1 && "
                    "certtool --generate-request --load-privkey key.pem --template template "
                    "--outfile request.csr 2>&1",
                    "request.csr", "gnutls.example",
                    {"DNS:gnutls.example", "DNS:alt.gnutls.example", "IP:2001:db8::5"}}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// What the sink saw: how many request events came, the texts of the latest one, and the answer it
// returns, where nonzero refuses the signing.
struct Shown {
    int events = 0;
    std::vector<std::string> texts;
    int answer = 0;
};

// Callback given to Component; copies each parameter by its stated length rather than relying on a
// terminator.
int32_t RequestSink(void* context, int32_t event, int32_t count, intptr_t* params, intptr_t* lengths) {
    auto* shown = static_cast<Shown*>(context);
    // Other events get 0 and are not recorded, so they never refuse anything.
    if (event != CERTMGR_EVENT_REQUEST) {
        return 0;
    }
    ++shown->events;
    // Cleared on each event, so after the second signing texts holds only that signing's values.
    shown->texts.clear();
    for (int32_t i = 0; i < count; ++i) {
        // Each parameter arrives as a pointer stored in an intptr_t, with its length in bytes
        // beside it.
        shown->texts.emplace_back(reinterpret_cast<const char*>(params[i]), static_cast<std::size_t>(lengths[i]));
    }
    return shown->answer;
}

// The signer sees what was asked for beside what will be issued, and may still say no.
TEST(CertMgrRequest, ShowsRequestedNamesAndTheOnesThatReplaceThem) {
    TempDir dir;
    const ShellOutcome made = Shell("cd " + Quote(dir.Path().string()) + " && " + kOpenSslRequest);
    ASSERT_EQ(made.status, 0) << made.output;
    // Names in OpenSSL's printed form, where an address shows as "IP Address:".
    const std::string requested =
        "DNS:web.example, DNS:www.web.example, IP Address:192.0.2.7, email:admin@web.example";

    Shown kept;
    // kept must outlive the component, since the component calls RequestSink with its address.
    Component component(RequestSink, &kept);
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.SignRequest(dir.File("request.csr"), 0), 0) << component.Error();
    EXPECT_EQ(kept.events, 1);
    // Subject, the names requested, then the names to be issued; with no names set, the last two
    // are equal.
    EXPECT_EQ(kept.texts, (std::vector<std::string>{"C=US, O=Acme, CN=web.example", requested, requested}));

    // A setting applied between signings takes effect on the next SignRequest.
    ASSERT_EQ(component.Apply("CertSubjectAltNames=other.example, 192.0.2.8"), 0);
    ASSERT_EQ(component.SignRequest(dir.File("request.csr"), 0), 0) << component.Error();
    // A bare host name becomes a DNS entry and an address an IP entry.
    EXPECT_EQ(kept.texts.at(2), "DNS:other.example, IP Address:192.0.2.8");
    ASSERT_EQ(component.ExportPem(dir.File("cert.pem"), CERTMGR_PEM_CHAIN), 0) << component.Error();
    X509Ptr cert = ReadPemCertificate(dir.File("cert.pem"));
    ASSERT_TRUE(cert);
    EXPECT_EQ(AltNamesOf(cert.get()), (std::vector<std::string>{"DNS:other.example", "IP:192.0.2.8"}));

    // An answer of 1 makes the sink refuse the signing.
    Shown refused{0, {}, 1};
    Component declining(RequestSink, &refused);
    ASSERT_EQ(declining.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << declining.Error();
    // A refusal from the callback is reported as CERTMGR_CANCELLED, unlike CERTMGR_FAILED for a
    // refused request.
    EXPECT_EQ(declining.SignRequest(dir.File("request.csr"), 0), CERTMGR_CANCELLED);
    // A refused signing leaves no certificate to export.
    EXPECT_NE(declining.ExportPem(dir.File("none.pem"), CERTMGR_PEM_CERTIFICATE), 0);
}

// One refused request: the setting is applied before loading the signer when not empty, and
// refusal is a fragment the error text must contain.
struct RefusalCase {
    const char* name;
    std::string make;  // shell commands, run in the test's folder, that leave request.csr
    std::string setting;
    SignerKind signer;
    std::string refusal;
};

void PrintTo(const RefusalCase& row, std::ostream* out) {
    *out << row.name;
}

class RequestRefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RequestRefusalTest, RefusesWithReason) {
    const RefusalCase& row = GetParam();
    TempDir dir;
    const ShellOutcome made = Shell("cd " + Quote(dir.Path().string()) + " && " + row.make);
    ASSERT_EQ(made.status, 0) << made.output;
    Component component;
    // An empty setting means the defaults.
    if (!row.setting.empty()) {
        ASSERT_EQ(component.Apply(row.setting), 0) << component.Error();
    }
    ASSERT_EQ(component.Load(SignerFile(row.signer), kSignerPassword), 0) << component.Error();
    EXPECT_EQ(component.SignRequest(dir.File("request.csr"), 0), CERTMGR_FAILED);
    // Matches a fragment, so the rest of the message may vary.
    EXPECT_NE(component.Error().find(row.refusal), std::string::npos) << component.Error();
    EXPECT_NE(component.ExportPem(dir.File("cert.pem"), CERTMGR_PEM_CERTIFICATE), 0);
}

// A request whose alternative names include an otherName entry beside its DNS name.
const std::string kOtherName =
    "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out request.csr "
    "-subj '/CN=upn.example' -addext 'subjectAltName=DNS:upn.example,otherName:1.3.6.1.4.1.311.20.2.3;UTF8:u@x' "
    "2>&1";

// A request for 1,001 host names, one more than are taken.
std::string ManyNames() {
    // Starts at h0 and adds h1 through h1000, giving 1001 names in one subjectAltName.
    std::string names = "DNS:h0.example";
    for (int i = 1; i <= 1000; ++i) {
        names += ",DNS:h" + std::to_string(i) + ".example";
    }
    return "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out request.csr "
           "-subj '/CN=h0.example' -addext 'subjectAltName=" +
           names + "' 2>&1";
}

// Each row pairs a broken or disallowed request with the text it must be refused with;
// CertificateInsteadOfRequest writes a self-signed certificate under the request's file name.
INSTANTIATE_TEST_SUITE_P(
    CertMgr, RequestRefusalTest,
    testing::Values(
        RefusalCase{"NotARequest", "printf 'hello' >request.csr", "", SignerKind::Aes256,
                    "is not a certificate signing request"},
        RefusalCase{"CertificateInsteadOfRequest",
                    "openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout k.pem "
                    "-subj /CN=x -out request.csr 2>&1",
                    "", SignerKind::Aes256, "is not a certificate signing request"},
        RefusalCase{"NameOutsideSignerLimits",
                    "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem "
                    "-out request.csr -subj '/CN=www.example.com' "
                    "-addext 'subjectAltName=DNS:www.example.com,DNS:www.example.org' 2>&1",
                    "", SignerKind::NameConstrained, "\"DNS:www.example.org\" is outside"},
        RefusalCase{"DsaKey",
                    "openssl dsaparam -out params.pem 1024 2>&1 && openssl req -new -newkey dsa:params.pem "
                    "-nodes -keyout key.pem -out request.csr -subj '/CN=dsa.example' 2>&1",
                    "", SignerKind::Aes256, "is of the type \"DSA\""},
        RefusalCase{"TooManyNames", ManyNames(), "", SignerKind::Aes256, "asks for 1001 alternative names"},
        RefusalCase{"NameOfAnotherKind", kOtherName, "", SignerKind::Aes256, "give the names yourself instead"},
        RefusalCase{"OutlivesSigner",
                    "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem "
                    "-out request.csr -subj '/CN=long.example' 2>&1",
                    "CertValidityTime=400", SignerKind::ShortLived, "would end the certificate on"},
        RefusalCase{"NameLimitsOnAnEndEntity",
                    "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem "
                    "-out request.csr -subj '/CN=limited.example' 2>&1",
                    "CertPermittedNames=example.com", SignerKind::Aes256, "belong to a certificate authority"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// A name the request asks for that clients cannot check is refused, not dropped; names given in the
// settings take its place.
TEST(CertMgrRequest, GivenNamesReplaceOnesThatCannotBeTaken) {
    TempDir dir;
    const ShellOutcome made = Shell("cd " + Quote(dir.Path().string()) + " && " + kOtherName);
    ASSERT_EQ(made.status, 0) << made.output;
    Component component;
    // Names given before signing stand in for the request's, including the otherName entry.
    ASSERT_EQ(component.Apply("CertSubjectAltNames=upn.example"), 0);
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.SignRequest(dir.File("request.csr"), 0), 0) << component.Error();
    ASSERT_EQ(component.ExportPem(dir.File("cert.pem"), CERTMGR_PEM_CERTIFICATE), 0) << component.Error();
    // Only the given DNS name remains in the certificate.
    ExpectIssuedFor(dir, "request.csr", "upn.example", {"DNS:upn.example"});
}

// One byte changed in the signature, or in the signed part (the common name's first letter, so that
// the structure still decodes): either way the request no longer verifies.
TEST(CertMgrRequest, ChangedRequestIsRefused) {
    TempDir dir;
    // The DER form lets single bytes be changed at known positions.
    const ShellOutcome made = Shell("cd " + Quote(dir.Path().string()) + " && " + kOpenSslRequest +
                                    " && openssl req -in request.csr -outform DER -out request.der");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string der = ReadFileBytes(dir.File("request.der"));
    // Without the name, find would return npos and the loop would index past the end.
    ASSERT_NE(der.find("web.example"), std::string::npos);
    // The last byte lies inside the signature, which ends the DER encoding.
    for (const std::size_t at : {der.size() - 1, der.find("web.example")}) {
        std::string changed = der;
        // Flipping the lowest bit keeps the length, so the request still decodes; "w" (0x77)
        // becomes "v" (0x76).
        changed[at] = static_cast<char>(changed[at] ^ 1);
        WriteFileBytes(dir.File("changed.der"), changed);
        // A fresh component for each changed copy, so one attempt's error cannot answer for the
        // other.
        Component component;
        ASSERT_EQ(component.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << component.Error();
        // Streaming at shows which position failed.
        EXPECT_EQ(component.SignRequest(dir.File("changed.der"), 0), CERTMGR_FAILED) << at;
        EXPECT_NE(component.Error().find("does not verify with its own key"), std::string::npos)
            << component.Error();
    }
}

// A certificate for someone else's key: no .pfx and no key can be written from it, and the issued
// certificate may be an authority on request.
TEST(CertMgrRequest, IssuedForARequestHasNoKeyAndMayBeAnAuthority) {
    TempDir dir;
    const ShellOutcome made = Shell("cd " + Quote(dir.Path().string()) + " && " + kOpenSslRequest);
    ASSERT_EQ(made.status, 0) << made.output;
    Component component;
    // Applied before signing, so the issued certificate is marked as an authority.
    ASSERT_EQ(component.Apply("CertAuthority=1"), 0);
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.SignRequest(dir.File("request.csr"), 0), 0) << component.Error();
    // Only the certificate is held, so a .pfx, which needs the key, cannot be written.
    EXPECT_NE(component.Export(dir.File("out.pfx"), "pw"), 0);
    EXPECT_NE(component.Error().find("its private key stays with whoever made the request"), std::string::npos)
        << component.Error();
    EXPECT_NE(component.ExportPem(dir.File("issued.key"), CERTMGR_PEM_PRIVATE_KEY), 0);
    EXPECT_NE(component.ExportPem(dir.File("x.pem"), 9), 0);
    ASSERT_EQ(component.ExportPem(dir.File("cert.pem"), CERTMGR_PEM_CERTIFICATE), 0) << component.Error();
    // Failed exports must leave no file behind: only the requester's files and the one certificate
    // remain.
    std::vector<std::string> names = dir.Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>({"cert.pem", "key.pem", "request.csr"}));  // key.pem: the requester's
    X509Ptr cert = ReadPemCertificate(dir.File("cert.pem"));
    ASSERT_TRUE(cert);
    // Set here because of CertAuthority=1, unlike ExpectIssuedFor's end entity profile.
    EXPECT_NE(X509_get_extension_flags(cert.get()) & EXFLAG_CA, 0U);
}

// The chain a server sends: the certificate and the intermediate, not the root the client holds.
TEST(CertMgrRequest, ChainPartEndsBelowTheRoot) {
    TempDir dir;
    const ShellOutcome made = Shell("cd " + Quote(dir.Path().string()) + " && " + kOpenSslRequest);
    ASSERT_EQ(made.status, 0) << made.output;
    Component component;
    // The intermediate signer issues, so its certificate belongs in the chain.
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Intermediate), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.SignRequest(dir.File("request.csr"), 0), 0) << component.Error();
    ASSERT_EQ(component.ExportPem(dir.File("chain.pem"), CERTMGR_PEM_CHAIN), 0) << component.Error();
    WritePem(dir.File("root.pem"), IntermediateRoot());
    // -untrusted supplies the intermediate from chain.pem itself, whose first certificate is the
    // one verified against the root.
    const ShellOutcome verify = Shell("openssl verify -CAfile " + Quote(dir.File("root.pem")) + " -untrusted " +
                                      Quote(dir.File("chain.pem")) + " " + Quote(dir.File("chain.pem")));
    EXPECT_EQ(verify.status, 0) << verify.output;
    const std::string chain = ReadFileBytes(dir.File("chain.pem"));
    std::size_t certificates = 0;
    // Searching again from at + 1 moves past the marker just counted.
    for (auto at = chain.find("BEGIN CERTIFICATE"); at != std::string::npos; at = chain.find("BEGIN CERTIFICATE", at + 1)) {
        ++certificates;
    }
    // Exactly the issued certificate and the intermediate.
    EXPECT_EQ(certificates, 2U);
    // The root's PEM text must not appear anywhere in the chain file.
    EXPECT_EQ(chain.find(Pem(IntermediateRoot())), std::string::npos);
}

// A key and a request made here, for a public CA or another organisation's: OpenSSL verifies the
// request, the key file is the owner's alone, and a signer of ours issues a certificate for it.
TEST(CertMgrRequest, MadeRequestVerifiesAndIsSignedRoundTrip) {
    TempDir dir;
    Component maker;
    // Set before CreateRequest so that the new key is ECDSA P-384.
    ASSERT_EQ(maker.Apply("CertKeyType=ecdsa-p384"), 0);
    ASSERT_EQ(maker.Apply("CertSubjectAltNames=csr.example, 192.0.2.9"), 0);
    // The subject is given as comma-separated attribute pairs.
    ASSERT_EQ(maker.CreateRequest("C=US,O=Acme,CN=csr.example"), 0) << maker.Error();
    // A request alone has no certificate, so no .pfx can be written.
    EXPECT_NE(maker.Export(dir.File("out.pfx"), "pw"), 0);
    ASSERT_EQ(maker.ExportPem(dir.File("request.csr"), CERTMGR_PEM_REQUEST), 0) << maker.Error();
    ASSERT_EQ(maker.ExportPem(dir.File("key.pem"), CERTMGR_PEM_PRIVATE_KEY), 0) << maker.Error();
    struct stat info {};
    ASSERT_EQ(stat(dir.File("key.pem").c_str(), &info), 0);
    // Only the owner may read and write the key file.
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    // -verify checks the request's signature against its own public key.
    const ShellOutcome verify = Shell("openssl req -in " + Quote(dir.File("request.csr")) + " -verify -noout");
    EXPECT_EQ(verify.status, 0) << verify.output;
    // GnuTLS must parse the request too and show its name.
    const ShellOutcome gnutls = Shell("certtool --crq-info --infile " + Quote(dir.File("request.csr")));
    EXPECT_EQ(gnutls.status, 0) << gnutls.output;
    EXPECT_NE(gnutls.output.find("csr.example"), std::string::npos) << gnutls.output;
    // The key file's public half must match the key inside the request.
    const ShellOutcome matches = Shell("test \"$(openssl pkey -in " + Quote(dir.File("key.pem")) +
                                       " -pubout)\" = \"$(openssl req -in " + Quote(dir.File("request.csr")) +
                                       " -pubkey -noout)\"");
    EXPECT_EQ(matches.status, 0) << matches.output;
    X509ReqPtr request = ReadRequestFile(dir.File("request.csr"));
    ASSERT_TRUE(request);
    // A P-384 key is signed with SHA-384.
    EXPECT_EQ(OBJ_nid2ln(X509_REQ_get_signature_nid(request.get())), std::string("ecdsa-with-SHA384"));

    // A separate component signs, as an outside signer would.
    Component signer;
    ASSERT_EQ(signer.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << signer.Error();
    ASSERT_EQ(signer.SignRequest(dir.File("request.csr"), 0), 0) << signer.Error();
    ASSERT_EQ(signer.ExportPem(dir.File("cert.pem"), CERTMGR_PEM_CERTIFICATE), 0) << signer.Error();
    ExpectIssuedFor(dir, "request.csr", "csr.example", {"DNS:csr.example", "IP:192.0.2.9"});
    // -checkend 0 requires the certificate to be valid now, and its public key must match the key
    // made at the start.
    const ShellOutcome pair = Shell("openssl x509 -in " + Quote(dir.File("cert.pem")) +
                                    " -noout -checkend 0 && test \"$(openssl x509 -in " +
                                    Quote(dir.File("cert.pem")) + " -pubkey -noout)\" = \"$(openssl pkey -in " +
                                    Quote(dir.File("key.pem")) + " -pubout)\"");
    EXPECT_EQ(pair.status, 0) << pair.output;
}

}  // namespace
}  // namespace certmgr_test
