// SPDX-License-Identifier: Apache-2.0
// The wiping allocator as the programs install it, first thing in main(): OpenSSL takes it, and the
// component's whole work (reading a signing file, issuing, writing and reading back a .pfx) runs on it.
#include "component.h"
#include "pfx.h"
#include "signers.h"
#include "tempdir.h"

#include <wipingalloc.h>

#include <gtest/gtest.h>

namespace certmgr_test {
namespace {

bool g_installed = false;

TEST(WipingAllocator, IsTakenFirstAndTheComponentWorksOnIt) {
    EXPECT_TRUE(g_installed);
    TempDir dir;
    Component component;
    ASSERT_EQ(component.Apply("CertKeyLength=1024"), 0);
    ASSERT_EQ(component.Apply("CertValidityTime=30"), 0);
    ASSERT_EQ(component.Load(SignerFile(SignerKind::Aes256), kSignerPassword), 0) << component.Error();
    ASSERT_EQ(component.IssueSigned("CN=wiped.example", 5), 0) << component.Error();
    const auto pfx = ExportAndOpen(component, dir);
    ASSERT_TRUE(pfx);
    EXPECT_TRUE(VerifiesWith(pfx->cert.get(), X509_get0_pubkey(SignerCertificate(SignerKind::Aes256))));
}

}  // namespace
}  // namespace certmgr_test

int main(int argc, char** argv) {
    certmgr_test::g_installed = ombrel::InstallWipingOpenSslAllocator();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
