// SPDX-License-Identifier: Apache-2.0
// The files for servers and trust stores that an export writes besides the .pfx: what each role holds,
// their encodings and modes, and that the files of one export land all together or not at all.
#include "component.h"
#include "pfx.h"
#include "shell.h"
#include "signers.h"
#include "tempdir.h"

#include <certmgr.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <tuple>

namespace certmgr_test {
namespace {

constexpr char kPassword[] = "Pieces-Pass-1";
constexpr char kOld[] = "the earlier file, to be kept";

std::string Setting(const char* name, const std::string& value) {
    return std::string(name) + "=" + value;
}

// Every PEM certificate of a file, in order; nothing at all when any part does not decode.
std::vector<X509Ptr> PemCertificates(const std::string& path) {
    const std::string text = ReadFileBytes(path);
    OsslPtr<BIO, BIO_free_all> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    std::vector<X509Ptr> certs;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certs.emplace_back(cert);
    }
    ERR_clear_error();  // the end of the text
    return certs;
}

X509Ptr DerCertificate(const std::string& path) {
    const std::string der = ReadFileBytes(path);
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    return in == reinterpret_cast<const unsigned char*>(der.data()) + der.size() ? std::move(cert) : nullptr;
}

EvpPkeyPtr PemKey(const std::string& path, const std::string& password) {
    const std::string text = ReadFileBytes(path);
    OsslPtr<BIO, BIO_free_all> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(password.c_str())));
    ERR_clear_error();
    return key;
}

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::set<std::string> NamesIn(const TempDir& dir) {
    const auto names = dir.Names();
    return {names.begin(), names.end()};
}

// A certificate issued below the intermediate CA, whose file also holds the root.
void IssueBelowIntermediate(Component& component) {
    ASSERT_EQ(component.Apply("CertKeyLength=1024"), 0);
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Intermediate), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.IssueSigned("CN=pieces.example", 0), 0) << component.Error();
}

TEST(CertMgrPieces, EachRoleHoldsItsCertificatesAndTheKeyIsOwnerOnly) {
    TempDir dir;
    Component component;
    ASSERT_NO_FATAL_FAILURE(IssueBelowIntermediate(component));
    for (const auto& [name, file] : {std::pair{CERTMGR_SETTING_CERT_OUT, "cert.pem"},
                                     {CERTMGR_SETTING_CHAIN_OUT, "fullchain.pem"},
                                     {CERTMGR_SETTING_KEY_OUT, "key.pem"},
                                     {CERTMGR_SETTING_CA_OUT, "ca.pem"}}) {
        ASSERT_EQ(component.Apply(Setting(name, dir.File(file))), 0) << component.Error();
    }
    ASSERT_EQ(component.Export(dir.File("out.pfx"), kPassword), 0) << component.Error();
    auto pfx = OpenPfx(dir.File("out.pfx"), kPassword);
    ASSERT_TRUE(pfx);

    const auto cert = PemCertificates(dir.File("cert.pem"));
    ASSERT_EQ(cert.size(), 1U);
    EXPECT_EQ(X509_cmp(cert[0].get(), pfx->cert.get()), 0);

    // What a server sends: the certificate and the intermediate, but not the root its clients hold.
    const auto chain = PemCertificates(dir.File("fullchain.pem"));
    ASSERT_EQ(chain.size(), 2U);
    EXPECT_EQ(X509_cmp(chain[0].get(), pfx->cert.get()), 0);
    EXPECT_EQ(X509_cmp(chain[1].get(), SignerCertificate(SignerKind::Intermediate)), 0);

    const auto authorities = PemCertificates(dir.File("ca.pem"));
    ASSERT_EQ(authorities.size(), 2U);
    EXPECT_EQ(X509_cmp(authorities[0].get(), SignerCertificate(SignerKind::Intermediate)), 0);
    EXPECT_EQ(X509_cmp(authorities[1].get(), IntermediateRoot()), 0);

    const std::string keyText = ReadFileBytes(dir.File("key.pem"));
    EXPECT_EQ(keyText.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0U) << keyText.substr(0, 40);
    const EvpPkeyPtr key = PemKey(dir.File("key.pem"), "");
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), pfx->key.get()), 1);

    EXPECT_EQ(ModeOf(dir.File("out.pfx")), 0600U);
    EXPECT_EQ(ModeOf(dir.File("key.pem")), 0600U);
    EXPECT_EQ(NamesIn(dir),
              (std::set<std::string>{"out.pfx", "cert.pem", "fullchain.pem", "key.pem", "ca.pem"}));
}

// A self-signed certificate is its own chain and its own CA; the .pfx may be left out.
TEST(CertMgrPieces, SelfSignedCertificateIsItsOwnChainAndCaWithoutAPfx) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.Apply(Setting(CERTMGR_SETTING_CHAIN_OUT, dir.File("chain.pem"))), 0);
    ASSERT_EQ(component.Apply(Setting(CERTMGR_SETTING_CA_OUT, dir.File("ca.pem"))), 0);
    ASSERT_EQ(component.CreateSelfSigned("CN=self.example", 1), 0) << component.Error();
    ASSERT_EQ(component.Export("", kPassword), 0) << component.Error();

    const auto chain = PemCertificates(dir.File("chain.pem"));
    const auto authorities = PemCertificates(dir.File("ca.pem"));
    ASSERT_EQ(chain.size(), 1U);
    ASSERT_EQ(authorities.size(), 1U);
    EXPECT_EQ(X509_cmp(chain[0].get(), authorities[0].get()), 0);
    EXPECT_EQ(NameEntry(X509_get_subject_name(chain[0].get()), NID_commonName), "self.example");
    EXPECT_EQ(NamesIn(dir), (std::set<std::string>{"chain.pem", "ca.pem"}));
}

TEST(CertMgrPieces, WithoutAPfxOrAPieceThereIsNothingToWrite) {
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.CreateSelfSigned("CN=none.example", 1), 0) << component.Error();
    EXPECT_NE(component.Export("", kPassword), 0);
    EXPECT_EQ(component.Error(), "No output file was given.");
}

struct EncodingCase {
    const char* name;
    const char* file;
    bool der;
};

void PrintTo(const EncodingCase& row, std::ostream* out) {
    *out << row.name;
}

class CertificateEncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(CertificateEncodingTest, IsDerOnlyForDerAndCerNames) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.Apply(Setting(CERTMGR_SETTING_CERT_OUT, dir.File(GetParam().file))), 0);
    ASSERT_EQ(component.CreateSelfSigned("CN=encoding.example", 1), 0) << component.Error();
    ASSERT_EQ(component.Export("", kPassword), 0) << component.Error();
    const std::string path = dir.File(GetParam().file);
    if (GetParam().der) {
        const X509Ptr cert = DerCertificate(path);
        ASSERT_TRUE(cert);
        EXPECT_EQ(NameEntry(X509_get_subject_name(cert.get()), NID_commonName), "encoding.example");
    } else {
        EXPECT_EQ(PemCertificates(path).size(), 1U);
    }
}

INSTANTIATE_TEST_SUITE_P(
    CertMgr, CertificateEncodingTest,
    testing::Values(EncodingCase{"Der", "web.der", true}, EncodingCase{"Cer", "web.cer", true},
                    EncodingCase{"CerInCapitals", "WEB.CER", true}, EncodingCase{"Crt", "web.crt", false},
                    EncodingCase{"Pem", "web.pem", false}, EncodingCase{"NoExtension", "web", false}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

TEST(CertMgrPieces, KeyIsEncryptedWithTheExportPasswordOnRequest) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.Apply(Setting(CERTMGR_SETTING_KEY_OUT, dir.File("key.pem"))), 0);
    ASSERT_EQ(component.Apply(Setting(CERTMGR_SETTING_KEY_OUT_ENCRYPTED, "1")), 0);
    ASSERT_EQ(component.CreateSelfSigned("CN=sealed.example", 1), 0) << component.Error();

    // An empty password would protect nothing: refused, and nothing is written.
    EXPECT_NE(component.Export("", ""), 0);
    EXPECT_NE(component.Error().find("empty password"), std::string::npos) << component.Error();
    EXPECT_TRUE(NamesIn(dir).empty());

    ASSERT_EQ(component.Export(dir.File("out.pfx"), kPassword), 0) << component.Error();
    EXPECT_EQ(ReadFileBytes(dir.File("key.pem")).rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0U);
    EXPECT_FALSE(PemKey(dir.File("key.pem"), "not-it"));
    const EvpPkeyPtr key = PemKey(dir.File("key.pem"), kPassword);
    ASSERT_TRUE(key);
    auto pfx = OpenPfx(dir.File("out.pfx"), kPassword);
    ASSERT_TRUE(pfx);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), pfx->key.get()), 1);
    const ShellOutcome parsed = Shell("openssl asn1parse -in " + Quote(dir.File("key.pem")));
    EXPECT_NE(parsed.output.find(":aes-256-cbc"), std::string::npos) << parsed.output;
    EXPECT_NE(parsed.output.find(":PBKDF2"), std::string::npos) << parsed.output;
    EXPECT_EQ(ModeOf(dir.File("key.pem")), 0600U);
}

// All or nothing: a row prepares the folder and the settings, the export fails, and every file that
// was there before is as it was, with nothing else beside it.
struct AllOrNothingCase {
    const char* name;
    std::function<void(Component&, const TempDir&)> prepare;
    const char* failure;
};

void PrintTo(const AllOrNothingCase& row, std::ostream* out) {
    *out << row.name;
}

class AllOrNothingTest : public testing::TestWithParam<AllOrNothingCase> {};

void Old(const TempDir& dir, const char* name, mode_t mode) {
    WriteFileBytes(dir.File(name), kOld);
    ::chmod(dir.File(name).c_str(), mode);
}

TEST_P(AllOrNothingTest, FailedExportLeavesEveryFileAsItWas) {
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.CreateSelfSigned("CN=atomic.example", 1), 0) << component.Error();
    ASSERT_NO_FATAL_FAILURE(GetParam().prepare(component, dir));
    const auto state = [&dir] {
        // Content, mode and kind (file, link, folder) of every name in the folder.
        std::map<std::string, std::tuple<std::string, unsigned, unsigned>> files;
        for (const std::string& name : NamesIn(dir)) {
            struct stat entry {};
            ::lstat(dir.File(name).c_str(), &entry);
            const std::string content = S_ISDIR(entry.st_mode) ? "" : ReadFileBytes(dir.File(name));
            files[name] = {content, ModeOf(dir.File(name)), entry.st_mode & S_IFMT};
        }
        return files;
    };
    const auto before = state();

    EXPECT_NE(component.Export(dir.File("out.pfx"), kPassword), 0);
    EXPECT_NE(component.Error().find(GetParam().failure), std::string::npos) << component.Error();
    EXPECT_EQ(state(), before);
}

const auto kRows = testing::Values(
    // The .pfx and the certificate replace files and are in place when the chain fails: both come back.
    AllOrNothingCase{"LaterFileInAMissingFolder",
                     [](Component& c, const TempDir& dir) {
                         Old(dir, "out.pfx", 0640);
                         Old(dir, "cert.pem", 0644);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CERT_OUT, dir.File("cert.pem"))), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CHAIN_OUT, dir.File("no/chain.pem"))), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_KEY_OUT, dir.File("key.pem"))), 0);
                     },
                     "does not exist"},
    // New files made before the failure go again.
    AllOrNothingCase{"MiddleFileIsAFolder",
                     [](Component& c, const TempDir& dir) {
                         ASSERT_EQ(::mkdir(dir.File("chain.pem").c_str(), 0755), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CERT_OUT, dir.File("cert.pem"))), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CHAIN_OUT, dir.File("chain.pem"))), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_KEY_OUT, dir.File("key.pem"))), 0);
                     },
                     "is a folder"},
    AllOrNothingCase{"LastFileIsAFolder",
                     [](Component& c, const TempDir& dir) {
                         ASSERT_EQ(::mkdir(dir.File("key.pem").c_str(), 0755), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CERT_OUT, dir.File("cert.pem"))), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_KEY_OUT, dir.File("key.pem"))), 0);
                     },
                     "is a folder"},
    // A replaced file that a link names comes back, and so does the link.
    AllOrNothingCase{"LinkToAReplacedFile",
                     [](Component& c, const TempDir& dir) {
                         Old(dir, "real-cert.pem", 0644);
                         ASSERT_EQ(::symlink("real-cert.pem", dir.File("cert.pem").c_str()), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CERT_OUT, dir.File("cert.pem"))), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CA_OUT, dir.File("no/ca.pem"))), 0);
                     },
                     "does not exist"},
    // Without consent to replace, one existing file stops the export before anything is written.
    AllOrNothingCase{"OneFileExistsAndReplacingIsOff",
                     [](Component& c, const TempDir& dir) {
                         Old(dir, "key.pem", 0600);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_REPLACE_EXISTING, "0")), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CERT_OUT, dir.File("cert.pem"))), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_KEY_OUT, dir.File("key.pem"))), 0);
                     },
                     "already exists"},
    AllOrNothingCase{"OneNameForTwoFiles",
                     [](Component& c, const TempDir& dir) {
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CERT_OUT, dir.File("same.pem"))), 0);
                         ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CHAIN_OUT, dir.File("./same.pem"))), 0);
                     },
                     "named for two files"},
    // A certificate loaded from a file without its issuer has no CA to write.
    AllOrNothingCase{
        "NoIssuerForTheCaFile",
        [](Component& c, const TempDir& dir) {
            const std::string leaf = dir.File("leaf-only.pfx");
            const std::string key = dir.File("leaf.key");
            const ShellOutcome made =
                Shell("openssl req -x509 -newkey rsa:1024 -noenc -subj /CN=ca.example -days 2 -keyout " +
                      Quote(dir.File("ca.key")) + " -out " + Quote(dir.File("ca.crt")) +
                      " && openssl req -newkey rsa:1024 -noenc -subj /CN=leaf.example -keyout " + Quote(key) +
                      " | openssl x509 -req -CA " + Quote(dir.File("ca.crt")) + " -CAkey " +
                      Quote(dir.File("ca.key")) + " -days 1 -out " + Quote(dir.File("leaf.crt")) +
                      " && openssl pkcs12 -export -in " + Quote(dir.File("leaf.crt")) + " -inkey " +
                      Quote(key) + " -passout pass:pw -out " + Quote(leaf));
            ASSERT_EQ(made.status, 0) << made.output;
            ASSERT_EQ(c.Do(CERTMGR_LOAD_CERTIFICATE, {TextArg(leaf), TextArg(std::string("pw"))}), 0)
                << c.Error();
            ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CERT_OUT, dir.File("cert.pem"))), 0);
            ASSERT_EQ(c.Apply(Setting(CERTMGR_SETTING_CA_OUT, dir.File("ca.pem"))), 0);
        },
        "no CA certificate"});

INSTANTIATE_TEST_SUITE_P(CertMgr, AllOrNothingTest, kRows,
                         [](const testing::TestParamInfo<AllOrNothingCase>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace certmgr_test
