// SPDX-License-Identifier: Apache-2.0
// ECDSA server certificates in real TLS handshakes on localhost: P-256 and P-384 leaves below an RSA
// and below an ECDSA certificate authority, served by openssl s_server and accepted by s_client,
// gnutls-cli and curl.
#include "component.h"
#include "shell.h"
#include "tempdir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace certmgr_test {
namespace {

struct HandshakeCase {
    const char* name;
    const char* caKey;    // CertKeyType of the authority
    const char* leafKey;  // CertKeyType of the server certificate
};

void PrintTo(const HandshakeCase& row, std::ostream* out) {
    *out << row.name;
}

class HandshakeTest : public testing::TestWithParam<HandshakeCase> {};

TEST_P(HandshakeTest, ClientsAcceptTheServer) {
    const HandshakeCase& row = GetParam();
    TempDir dir;
    Component ca;
    ASSERT_EQ(ca.Apply(std::string("CertKeyType=") + row.caKey), 0);
    ASSERT_EQ(ca.Apply("CertAuthority=1"), 0);
    ASSERT_EQ(ca.CreateSelfSigned("O=Acme,CN=Handshake CA", 0), 0) << ca.Error();
    ASSERT_EQ(ca.Export(dir.File("ca.pfx"), "pw"), 0) << ca.Error();
    ASSERT_EQ(ca.ExportPem(dir.File("ca.pem"), CERTMGR_PEM_CERTIFICATE), 0) << ca.Error();

    Component leaf;
    ASSERT_EQ(leaf.Apply(std::string("CertKeyType=") + row.leafKey), 0);
    ASSERT_EQ(leaf.Apply("CertValidityTime=30"), 0);
    ASSERT_EQ(leaf.Load(dir.File("ca.pfx"), "pw"), 0) << leaf.Error();
    ASSERT_EQ(leaf.IssueSigned("O=Acme,CN=localhost", 0), 0) << leaf.Error();
    ASSERT_EQ(leaf.ExportPem(dir.File("leaf.pem"), CERTMGR_PEM_CERTIFICATE), 0) << leaf.Error();
    ASSERT_EQ(leaf.ExportPem(dir.File("leaf.key"), CERTMGR_PEM_PRIVATE_KEY), 0) << leaf.Error();

    const ShellOutcome clients = Shell("bash " + Quote(OMBREL_TLS_CLIENTS) + " " + Quote(dir.File("leaf.pem")) +
                                       " " + Quote(dir.File("leaf.key")) + " '' " + Quote(dir.File("ca.pem")));
    EXPECT_EQ(clients.status, 0) << clients.output;
}

INSTANTIATE_TEST_SUITE_P(CertMgr, HandshakeTest,
                         testing::Values(HandshakeCase{"P256BelowRsa", "rsa", "ecdsa-p256"},
                                         HandshakeCase{"P384BelowRsa", "rsa", "ecdsa-p384"},
                                         HandshakeCase{"P256BelowEcdsa", "ecdsa-p384", "ecdsa-p256"},
                                         HandshakeCase{"P384BelowEcdsa", "ecdsa-p256", "ecdsa-p384"}),
                         [](const testing::TestParamInfo<HandshakeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace certmgr_test
