// SPDX-License-Identifier: Apache-2.0
// Any .pfx loaded as the current certificate and written again: a file OpenSSL made with its AES
// default becomes the compatible file and the pieces, with the same certificate, key and chain.
#include "component.h"
#include "pfx.h"
#include "shell.h"
#include "tempdir.h"

#include <certmgr.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>

namespace certmgr_test {
namespace {

int32_t LoadCertificate(Component& component, const std::string& path, const std::string& password) {
    return component.Do(CERTMGR_LOAD_CERTIFICATE, {TextArg(path), TextArg(password)});
}

X509Ptr PemFile(const std::string& path) {
    const std::string text = ReadFileBytes(path);
    OsslPtr<BIO, BIO_free_all> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// A root CA, a server certificate it signed, and the server's .pfx with the root, all by OpenSSL's
// command line with its defaults: AES-256 and a SHA-256 MAC.
void MakeOpenSslPfx(const TempDir& dir) {
    const auto f = [&dir](const char* name) { return Quote(dir.File(name)); };
    const ShellOutcome made = Shell(
        "openssl req -x509 -newkey rsa:1024 -noenc -subj /CN=OpenSSL-Root -days 30 -addext "
        "basicConstraints=critical,CA:TRUE -keyout " +
        f("root.key") + " -out " + f("root.crt") +
        " && openssl req -newkey rsa:1024 -noenc -subj /CN=server.example -keyout " + f("server.key") +
        " | openssl x509 -req -CA " + f("root.crt") + " -CAkey " + f("root.key") + " -days 10 -out " +
        f("server.crt") + " && openssl pkcs12 -export -in " + f("server.crt") + " -inkey " + f("server.key") +
        " -certfile " + f("root.crt") + " -name from-openssl -passout pass:OpenSSL-Pass -out " +
        f("openssl.pfx"));
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(DescribePfx(dir.File("openssl.pfx")).certificates.rfind("PBES2/PBKDF2/AES-256-CBC", 0), 0U);
}

TEST(CertMgrExport, OpenSslAesFileBecomesTheCompatibleFileAndItsPieces) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(MakeOpenSslPfx(dir));
    Component component;
    ASSERT_EQ(LoadCertificate(component, dir.File("openssl.pfx"), "OpenSSL-Pass"), 0) << component.Error();
    ASSERT_EQ(component.Apply(std::string(CERTMGR_SETTING_CA_OUT) + "=" + dir.File("ca.pem")), 0);
    ASSERT_EQ(component.Apply(std::string(CERTMGR_SETTING_KEY_OUT) + "=" + dir.File("key.pem")), 0);
    ASSERT_EQ(component.Export(dir.File("compatible.pfx"), "New-Pass"), 0) << component.Error();

    const PfxProtection protection = DescribePfx(dir.File("compatible.pfx"));
    EXPECT_EQ(protection.certificates, "PBE-SHA1-3DES/2048");
    EXPECT_EQ(protection.key, "PBE-SHA1-3DES/2048");
    EXPECT_EQ(protection.macDigest, "SHA1");

    auto pfx = OpenPfx(dir.File("compatible.pfx"), "New-Pass");
    ASSERT_TRUE(pfx);
    const X509Ptr server = PemFile(dir.File("server.crt"));
    const X509Ptr root = PemFile(dir.File("root.crt"));
    EXPECT_EQ(X509_cmp(pfx->cert.get(), server.get()), 0);
    EXPECT_EQ(X509_check_private_key(pfx->cert.get(), pfx->key.get()), 1);
    ASSERT_EQ(sk_X509_num(pfx->chain.get()), 1);
    EXPECT_EQ(X509_cmp(sk_X509_value(pfx->chain.get(), 0), root.get()), 0);
    EXPECT_EQ(pfx->friendlyName, "server.example");

    const X509Ptr ca = PemFile(dir.File("ca.pem"));
    ASSERT_TRUE(ca);
    EXPECT_EQ(X509_cmp(ca.get(), root.get()), 0);
    OsslPtr<BIO, BIO_free_all> keyBio(BIO_new_file(dir.File("key.pem").c_str(), "r"));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), pfx->key.get()), 1);
}

TEST(CertMgrExport, WrongPasswordIsToldAndLeavesNothingToExport) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(MakeOpenSslPfx(dir));
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=512"), 0);
    ASSERT_EQ(component.CreateSelfSigned("CN=earlier.example", 1), 0) << component.Error();

    EXPECT_EQ(LoadCertificate(component, dir.File("openssl.pfx"), "not-it"), CERTMGR_WRONG_PASSWORD);
    EXPECT_NE(component.Error().find("The password of the certificate file"), std::string::npos)
        << component.Error();
    EXPECT_EQ(component.Error().find("signing"), std::string::npos) << component.Error();
    // The certificate made before is gone too, so that no export writes it by mistake.
    EXPECT_NE(component.Export(dir.File("out.pfx"), "pw"), 0);
    EXPECT_NE(component.Error().find("no certificate to export"), std::string::npos) << component.Error();
}

}  // namespace
}  // namespace certmgr_test
