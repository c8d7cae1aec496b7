// SPDX-License-Identifier: Apache-2.0
// Describing files: ours, OpenSSL's, GnuTLS's and NIST's, each described fact held against what
// `openssl x509` says of the same certificate; chains in and out of order; name limits; damaged files;
// and every JSON name documented.
#include "component.h"
#include "pfx.h"
#include "shell.h"
#include "signers.h"
#include "tempdir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

namespace certmgr_test {
namespace {

using json = nlohmann::json;

int32_t Capture(void* context, int32_t event, int32_t, intptr_t* params, intptr_t* lengths) {
    if (event == CERTMGR_EVENT_DESCRIPTION) {
        auto* text = static_cast<std::string*>(context);
        text->assign(reinterpret_cast<const char*>(params[0]), static_cast<std::size_t>(lengths[0]));
    }
    return 0;
}

struct Described {
    std::int32_t result;
    json document;
    std::string error;
};

Described Describe(const std::string& path, const std::string& password) {
    std::string text;
    Component component(&Capture, &text);
    const std::int32_t result = component.Do(CERTMGR_DESCRIBE_FILE, {TextArg(path), TextArg(password)});
    return {result, text.empty() ? json() : json::parse(text), result != 0 ? component.Error() : ""};
}

std::string Field(const std::string& output, const std::string& prefix) {
    const std::size_t at = output.find(prefix);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + prefix.size();
    return output.substr(start, output.find('\n', start) - start);
}

// Whether an "IP Address:" entry of `openssl x509 -text` is the address `value`.
bool ShowsAddress(const std::string& text, const std::string& value) {
    const int family = value.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    unsigned char wanted[16] = {};
    unsigned char shown[16] = {};
    if (inet_pton(family, value.c_str(), wanted) != 1) {
        return false;
    }
    const std::regex entry(R"(IP Address:([0-9A-Fa-f:.]+))");
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        if (inet_pton(family, (*it)[1].str().c_str(), shown) == 1 &&
            std::equal(wanted, wanted + (family == AF_INET ? 4 : 16), shown)) {
            return true;
        }
    }
    return false;
}

// What OpenSSL says of the PEM certificate at `pem`, held against one described certificate.
void ExpectOpenSslAgrees(const std::string& pem, const json& cert) {
    const ShellOutcome out = Shell("openssl x509 -in " + Quote(pem) +
                                   " -noout -serial -fingerprint -sha256 -enddate -dateopt iso_8601 "
                                   "-subject -issuer -nameopt oneline,-esc_msb,-space_eq,utf8 -text");
    ASSERT_EQ(out.status, 0) << out.output;
    SCOPED_TRACE(out.output);
    EXPECT_EQ(Field(out.output, "serial="), cert["serial"].get<std::string>());
    EXPECT_EQ(Field(out.output, "sha256 Fingerprint="), cert["sha256Fingerprint"].get<std::string>());
    EXPECT_EQ(Field(out.output, "subject="), cert["subject"].get<std::string>());
    EXPECT_EQ(Field(out.output, "issuer="), cert["issuer"].get<std::string>());
    // "2027-01-12 04:50:00Z" against "2027-01-12T04:50:00Z"
    std::string notAfter = cert["notAfter"];
    notAfter[10] = ' ';
    EXPECT_EQ(Field(out.output, "notAfter="), notAfter);
    EXPECT_NE(out.output.find("Public-Key: (" + std::to_string(cert["key"]["bits"].get<int>()) + " bit)"),
              std::string::npos);
    EXPECT_EQ(Field(out.output, "Signature Algorithm: "), cert["signatureAlgorithm"].get<std::string>());
    EXPECT_EQ(out.output.find("CA:TRUE") != std::string::npos, cert["ca"].get<bool>());
    for (const json& name : cert["subjectAltNames"]) {
        const std::string value = name["value"];
        if (name["type"] == "IP") {
            // OpenSSL writes IPv6 addresses unabridged ("2001:DB8:0:0:0:0:0:1"); compare the addresses.
            EXPECT_TRUE(ShowsAddress(out.output, value)) << value;
        } else {
            EXPECT_NE(out.output.find(name["type"].get<std::string>() + ":" + value), std::string::npos) << value;
        }
    }
    if (cert["extendedKeyUsage"].is_array()) {
        for (const json& usage : cert["extendedKeyUsage"]) {
            const char* shown = usage == "serverAuth"   ? "TLS Web Server Authentication"
                                : usage == "clientAuth" ? "TLS Web Client Authentication"
                                                        : nullptr;
            if (shown != nullptr) {
                EXPECT_NE(out.output.find(shown), std::string::npos) << shown;
            }
        }
    }
}

// A certificate made by `openssl req` with the given extra arguments, as PEM.
std::string OpenSslCert(const TempDir& dir, const std::string& name, const std::string& arguments) {
    const std::string pem = dir.File(name + ".pem");
    const ShellOutcome made = Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " +
                                    Quote(dir.File(name + ".key")) + " -out " + Quote(pem) + " " + arguments +
                                    " 2>&1");
    EXPECT_EQ(made.status, 0) << made.output;
    return pem;
}

struct FileCase {
    std::string name;
    std::function<std::string(const TempDir&)> make;  // the file, made in the folder
    std::string password;
    std::string format;
    std::size_t certificates;
    std::string openSslInput;  // how `openssl` reads the first certificate back as PEM
};

void PrintTo(const FileCase& row, std::ostream* out) {
    *out << row.name;
}

std::string OurPfx(const TempDir& dir, const std::string& setting) {
    Component component;
    EXPECT_EQ(component.Apply(setting), 0);
    EXPECT_EQ(component.Apply("CertSubjectAltNames=www.example.com,192.0.2.7"), 0);
    EXPECT_EQ(component.CreateSelfSigned(SubjectText("GB", "", "", "Example Ltd", "", "www.example.com"), 0), 0)
        << component.Error();
    const std::string file = dir.File("ours.pfx");
    EXPECT_EQ(component.Export(file, "pw"), 0) << component.Error();
    return file;
}

const std::string kPkits = "/usr/lib/python3/dist-packages/cryptography_vectors/x509/PKITS_data/pkcs12/";

std::vector<FileCase> FileCases() {
    return {
        {"OursAes", [](const TempDir& dir) { return OurPfx(dir, "PfxEncryption=AES256"); }, "pw", "PKCS12", 1,
         "pkcs12 -nokeys -clcerts -passin pass:pw -in"},
        {"Ours3Des", [](const TempDir& dir) { return OurPfx(dir, "PfxEncryption=3DES"); }, "pw", "PKCS12", 1,
         "pkcs12 -nokeys -clcerts -passin pass:pw -in"},
        {"IntermediatePfx", [](const TempDir&) { return SignerFile(SignerKind::Intermediate); }, kSignerPassword,
         "PKCS12", 2, std::string("pkcs12 -nokeys -clcerts -passin pass:") + kSignerPassword + " -in"},
        {"Rc2Pfx", [](const TempDir&) { return SignerFile(SignerKind::Rc2); }, kSignerPassword, "PKCS12", 1,
         std::string("pkcs12 -legacy -nokeys -clcerts -passin pass:") + kSignerPassword + " -in"},
        {"PkitsEndEntity", [](const TempDir&) { return kPkits + "AllCertificatesNoPoliciesTest2EE.p12"; },
         "password", "PKCS12", 1, "pkcs12 -legacy -nokeys -clcerts -passin pass:password -in"},
        {"OpenSslPem",
         [](const TempDir& dir) {
             return OpenSslCert(dir, "o", "-days 30 -subj /O=Acme/CN=o.example "
                                          "-addext subjectAltName=DNS:o.example,IP:2001:db8::1 "
                                          "-addext extendedKeyUsage=serverAuth");
         },
         "", "PEM", 1, "x509 -in"},
        {"OpenSslDer",
         [](const TempDir& dir) {
             const std::string pem = OpenSslCert(dir, "d", "-days 3 -subj /CN=der.example");
             const std::string der = dir.File("d.der");
             EXPECT_EQ(Shell("openssl x509 -in " + Quote(pem) + " -outform DER -out " + Quote(der)).status, 0);
             return der;
         },
         "", "DER", 1, "x509 -inform DER -in"},
        {"CerttoolPem",
         [](const TempDir& dir) {
             WriteFileBytes(dir.File("t.tmpl"),
                            "cn = \"gnutls.example\"\ndns_name = \"gnutls.example\"\nca\npath_len = 2\n"
                            "cert_signing_key\nexpiration_days = 100\n");
             const std::string key = dir.File("t.key");
             const std::string pem = dir.File("t.pem");
             EXPECT_EQ(Shell("certtool --generate-privkey --key-type=ecdsa --curve=secp384r1 --outfile " +
                             Quote(key) + " 2>&1")
                           .status,
                       0);
             const ShellOutcome made = Shell("certtool --generate-self-signed --load-privkey " + Quote(key) +
                                             " --template " + Quote(dir.File("t.tmpl")) + " --outfile " +
                                             Quote(pem) + " 2>&1");
             EXPECT_EQ(made.status, 0) << made.output;
             return pem;
         },
         "", "PEM", 1, "x509 -in"},
    };
}

class DescribeFileTest : public testing::TestWithParam<FileCase> {};

TEST_P(DescribeFileTest, AgreesWithOpenSsl) {
    const FileCase& row = GetParam();
    TempDir dir;
    const std::string file = row.make(dir);
    const Described described = Describe(file, row.password);
    ASSERT_EQ(described.result, 0) << described.error;
    const json& doc = described.document;
    EXPECT_EQ(doc["format"], row.format);
    ASSERT_EQ(doc["certificates"].size(), row.certificates);
    EXPECT_EQ(doc["certificates"][0]["hasPrivateKey"], row.format == "PKCS12");
    EXPECT_EQ(doc["pkcs12"].is_null(), row.format != "PKCS12");

    const std::string pem = dir.File("first.pem");
    const ShellOutcome extracted =
        Shell("openssl " + row.openSslInput + " " + Quote(file) + " -out " + Quote(pem) + " 2>&1");
    ASSERT_EQ(extracted.status, 0) << extracted.output;
    ExpectOpenSslAgrees(pem, doc["certificates"][0]);
    for (std::size_t i = 0; i + 1 < row.certificates; ++i) {
        EXPECT_EQ(doc["certificates"][i]["signedByNext"], true);
    }
    EXPECT_TRUE(doc["certificates"][row.certificates - 1]["signedByNext"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Files, DescribeFileTest, testing::ValuesIn(FileCases()),
                         [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST(DescribeTest, TellsTheProtectionAndReadersOfAPfx) {
    TempDir dir;
    const json aes = Describe(OurPfx(dir, "PfxEncryption=AES256"), "pw").document["pkcs12"];
    EXPECT_EQ(aes["certificates"]["encryption"], "AES-256-CBC");
    EXPECT_EQ(aes["certificates"]["kdf"], "PBKDF2-hmacWithSHA256");
    EXPECT_EQ(aes["privateKey"]["encryption"], "AES-256-CBC");
    EXPECT_EQ(aes["mac"]["digest"], "SHA256");
    EXPECT_NE(aes["readers"]["refuse"].dump().find("Windows Server 2016 and older"), std::string::npos);

    const json des = Describe(OurPfx(dir, "PfxEncryption=3DES"), "pw").document["pkcs12"];
    EXPECT_EQ(des["certificates"]["encryption"], "DES-EDE3-CBC");
    EXPECT_EQ(des["certificates"]["kdf"], "PKCS12-SHA1");
    EXPECT_EQ(des["mac"]["digest"], "SHA1");
    EXPECT_TRUE(des["readers"]["refuse"].empty());

    // The counts OpenSSL itself reads from the file.
    const PfxProtection seen = DescribePfx(dir.File("ours.pfx"));
    EXPECT_EQ(des["mac"]["iterations"], seen.macIterations);
    EXPECT_NE(seen.certificates.find("/" + std::to_string(des["certificates"]["iterations"].get<long>())),
              std::string::npos)
        << seen.certificates;

    const json rc2 = Describe(SignerFile(SignerKind::Rc2), kSignerPassword).document["pkcs12"];
    EXPECT_EQ(rc2["certificates"]["encryption"], "RC2-40-CBC");
    EXPECT_NE(rc2["readers"]["refuse"].dump().find("legacy provider"), std::string::npos);
}

TEST(DescribeTest, TellsTheOrderOfABundleAndTheDaysLeft) {
    TempDir dir;
    X509* intermediate = SignerCertificate(SignerKind::Intermediate);
    const std::string inOrder = dir.File("chain.pem");
    WriteFileBytes(inOrder, Pem(intermediate) + Pem(IntermediateRoot()));
    const std::string reversed = dir.File("reversed.pem");
    WriteFileBytes(reversed, Pem(IntermediateRoot()) + Pem(intermediate));

    const json chain = Describe(inOrder, "").document["certificates"];
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0]["signedByNext"], true);
    EXPECT_EQ(chain[1]["selfSigned"], true);
    EXPECT_EQ(chain[0]["selfSigned"], false);
    const json backwards = Describe(reversed, "").document["certificates"];
    EXPECT_EQ(backwards[0]["signedByNext"], false);

    const json shortLived = Describe(SignerFile(SignerKind::ShortLived), kSignerPassword).document;
    EXPECT_EQ(shortLived["certificates"][0]["daysLeft"], 79);
    EXPECT_EQ(shortLived["certificates"][0]["expired"], false);
    const json expired = Describe(SignerFile(SignerKind::Expired), kSignerPassword).document;
    EXPECT_EQ(expired["certificates"][0]["daysLeft"], -1);
    EXPECT_EQ(expired["certificates"][0]["expired"], true);
}

TEST(DescribeTest, TellsNameLimitsAndNamesOutsideThem) {
    TempDir dir;
    const std::string ca = dir.File("ca.pem");
    const std::string key = dir.File("ca.key");
    const std::string pfx = SignerFile(SignerKind::NameConstrained);
    const std::string pass = std::string(" -passin pass:") + kSignerPassword;
    ASSERT_EQ(Shell("openssl pkcs12 -in " + Quote(pfx) + pass + " -nokeys -clcerts -out " + Quote(ca)).status, 0);
    ASSERT_EQ(Shell("openssl pkcs12 -in " + Quote(pfx) + pass + " -nocerts -nodes -out " + Quote(key)).status, 0);

    for (const auto& [host, outside] : {std::pair{"www.example.com", false}, std::pair{"bad.example.com", true},
                                        std::pair{"www.example.org", true}}) {
        SCOPED_TRACE(host);
        const std::string leaf = OpenSslCert(dir, "leaf", std::string("-days 2 -subj /CN=") + host +
                                                              " -addext subjectAltName=DNS:" + host + " -CA " +
                                                              Quote(ca) + " -CAkey " + Quote(key));
        const std::string bundle = dir.File("bundle.pem");
        WriteFileBytes(bundle, ReadFileBytes(leaf) + ReadFileBytes(ca));
        const json certs = Describe(bundle, "").document["certificates"];
        ASSERT_EQ(certs.size(), 2u);
        EXPECT_EQ(certs[0]["outsideNameLimits"], outside);
        EXPECT_EQ(certs[0]["signedByNext"], true);
        EXPECT_EQ(certs[1]["nameLimits"]["permitted"], json::parse(R"([{"type":"DNS","value":"example.com"}])"));
        EXPECT_EQ(certs[1]["nameLimits"]["excluded"],
                  json::parse(R"([{"type":"DNS","value":"bad.example.com"}])"));
    }
}

TEST(DescribeTest, RefusesWhatItCannotDescribeWithAReason) {
    TempDir dir;
    const std::string garbage = dir.File("garbage.bin");
    WriteFileBytes(garbage, std::string(100, '\x42'));
    const std::string noCert = dir.File("key-only.pem");
    WriteFileBytes(noCert, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    const std::string damagedPem = dir.File("damaged.pem");
    const std::string good = Pem(RsaCa());
    WriteFileBytes(damagedPem, good.substr(0, 60) + "!!!!" + good.substr(64));

    const struct {
        std::string path;
        std::string password;
        std::int32_t result;
        const char* says;
    } rows[] = {
        {garbage, "", CERTMGR_FAILED, "is neither a certificate"},
        {noCert, "", CERTMGR_FAILED, "holds no certificate"},
        {damagedPem, "", CERTMGR_FAILED, "is damaged"},
        {SignerFile(SignerKind::Truncated), kSignerPassword, CERTMGR_FAILED, "neither a certificate"},
        {SignerFile(SignerKind::Aes256), "wrong", CERTMGR_WRONG_PASSWORD, "password"},
        {SignerFile(SignerKind::EmptyFile), "", CERTMGR_FAILED, "neither a certificate"},
        {dir.File("missing.pem"), "", CERTMGR_FAILED, "missing.pem"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const Described described = Describe(row.path, row.password);
        EXPECT_EQ(described.result, row.result);
        EXPECT_TRUE(described.document.is_null());
        EXPECT_NE(described.error.find(row.says), std::string::npos) << described.error;
    }
}

// Every member name of a description, at any depth.
void CollectNames(const json& value, std::set<std::string>& names) {
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            names.insert(name);
            CollectNames(member, names);
        }
    } else if (value.is_array()) {
        for (const json& member : value) {
            CollectNames(member, names);
        }
    }
}

TEST(DescribeTest, UsesOnlyDocumentedNamesAndEveryOneOfThem) {
    std::ifstream doc(OMBREL_DESCRIBE_DOC);
    ASSERT_TRUE(doc) << OMBREL_DESCRIBE_DOC;
    std::stringstream text;
    text << doc.rdbuf();
    std::set<std::string> documented;
    // The verdicts are the command's, not the component's.
    const std::string whole = text.str();
    const std::string content = whole.substr(0, whole.find("\n## Verdicts"));
    const std::regex row(R"(\n\| `([A-Za-z0-9]+)` \|)");
    for (std::sregex_iterator it(content.begin(), content.end(), row), end; it != end; ++it) {
        documented.insert((*it)[1]);
    }

    TempDir dir;
    std::set<std::string> used;
    CollectNames(Describe(OurPfx(dir, "PfxEncryption=AES256"), "pw").document, used);
    CollectNames(Describe(SignerFile(SignerKind::NameConstrained), kSignerPassword).document, used);
    CollectNames(Describe(SignerFile(SignerKind::Ec), kSignerPassword).document, used);
    EXPECT_EQ(used, documented);
}

}  // namespace
}  // namespace certmgr_test
