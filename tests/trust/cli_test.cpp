// SPDX-License-Identifier: Apache-2.0
// ombrel-cli trust in a scratch HOME, limited to the user's NSS databases so that it never reaches
// the machine's own system store or Java runtimes: the certificate comes through the certificate
// manager from a .pfx or a .crt that ombrel-cli itself made.
#include <gtest/gtest.h>

#include <fstream>

#include "scratchmachine.h"

namespace trusttest {
namespace {

// Each test gets its own ScratchMachine. SetUp uses the CLI to make two .pfx files that share one
// password file, a CA and a site certificate, and then makes an NSS database at ~/.pki/nssdb under
// the scratch HOME.
class TrustCli : public ::testing::Test {
protected:
    // Runs the built ombrel-cli with HOME set to the scratch home, so the ~/.pki/nssdb path the
    // tool reports and writes is the scratch one; the tests check the exit status and the output.
    trust::ProcessResult Cli(std::vector<std::string> args) {
        trust::ProcessOptions options;
        options.environment = {{"HOME", machine.Home().string()}};
        return trust::RunProcess(OMBREL_CLI, args, options);
    }
    // A path inside the scratch root, as a string so it can go straight into a command line.
    std::string File(const std::string& name) const { return (machine.Root() / name).string(); }

    void SetUp() override {
        // One line ending in a newline. Both create calls and the later trust calls read this
        // file, so every .pfx here is under the same password.
        std::ofstream(File("pass")) << "cli-secret\n";
        // --ca makes the authority that the trust steps act on.
        ASSERT_EQ(Cli({"create", "--ca", "--common-name", "Cli Test CA", "--password-file", File("pass"), "--out",
                       File("ca.pfx")})
                      .status,
                  0);
        // Without --ca this is a site certificate, which RefusalsAndMistakes expects trust to
        // refuse.
        ASSERT_EQ(Cli({"create", "--common-name", "myapp.test", "--password-file", File("pass"), "--out",
                       File("site.pfx")})
                      .status,
                  0);
        // Trust, status and remove with --store nss all act on this database, and its listing is
        // compared before trust and after remove.
        machine.MakeNssDatabase(machine.Home() / ".pki/nssdb");
    }

    ScratchMachine machine;
};

// The steps depend on their order: status exits 1 and says missing before trust, trust makes it
// hold, and remove must bring the listing back to the snapshot taken first.
TEST_F(TrustCli, TrustStatusAndRemoveRoundTrip) {
    const std::string before = machine.NssListing(machine.Home() / ".pki/nssdb");
    const std::vector<std::string> pfx{File("ca.pfx"), "--password-file", File("pass"), "--store", "nss"};
    // Appends the .pfx, its password file and --store nss to a subcommand, so every step names the
    // same authority and the same store.
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), pfx.begin(), pfx.end());
        return head;
    };

    auto status = Cli(with({"trust", "--status"}));
    // Status exits 1 while the store lacks the authority, and 0 once it holds it, as the JSON run
    // below expects.
    EXPECT_EQ(status.status, 1) << status.out;
    EXPECT_NE(status.out.find("Chromium and Chrome (~/.pki/nssdb): missing"), std::string::npos) << status.out;

    const auto trusted = Cli(with({"trust"}));
    EXPECT_EQ(trusted.status, 0) << trusted.out;
    EXPECT_NE(trusted.out.find("Chromium and Chrome (~/.pki/nssdb): holds"), std::string::npos) << trusted.out;
    // The authority made in SetUp has no name constraints, so trust succeeds but prints this
    // warning.
    EXPECT_NE(trusted.out.find("warning: this authority has no name constraints: it may vouch for any site"),
              std::string::npos)
        << trusted.out;

    const auto json = Cli(with({"trust", "--status", "--json"}));
    EXPECT_EQ(json.status, 0) << json.out;
    // Checks the exact opening of the JSON, with its keys in this order and two-space indentation,
    // not only that the keys appear.
    EXPECT_TRUE(json.out.starts_with("{\n  \"action\": \"status\",\n  \"succeeded\": true,")) << json.out;
    EXPECT_NE(json.out.find("\"kind\": \"nss\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"state\": \"holds\""), std::string::npos) << json.out;

    // Without a file, status finds it in the stores.
    const auto found = Cli({"trust", "--status", "--store", "nss"});
    // With no file named, status finds the authority in the store by itself and names it by its
    // SHA-256 fingerprint.
    EXPECT_EQ(found.status, 0) << found.out;
    EXPECT_NE(found.out.find("Authority with SHA-256 fingerprint"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("holds"), std::string::npos) << found.out;

    const auto removed = Cli(with({"trust", "--remove"}));
    EXPECT_EQ(removed.status, 0) << removed.out;
    EXPECT_NE(removed.out.find("Chromium and Chrome (~/.pki/nssdb): missing"), std::string::npos) << removed.out;
    // After remove, the listing must equal the snapshot taken before trust, so no entry is left
    // behind.
    EXPECT_EQ(machine.NssListing(machine.Home() / ".pki/nssdb"), before);
    EXPECT_NE(Cli({"trust", "--status", "--store", "nss"}).out.find("No authority that ombrel-cli trusted"),
              std::string::npos);
}

TEST_F(TrustCli, ACertificateFileNeedsNoPassword) {
    // Extracts only the CA's own certificate (-nokeys, -clcerts) into a .crt; trusting that file
    // is then run with no password option at all.
    RunTool("openssl", {"pkcs12", "-in", File("ca.pfx"), "-passin", "file:" + File("pass"), "-nokeys", "-clcerts",
                        "-out", File("ca.crt")});
    const auto trusted = Cli({"trust", File("ca.crt"), "--store", "nss"});
    EXPECT_EQ(trusted.status, 0) << trusted.out;
    EXPECT_NE(trusted.out.find("holds"), std::string::npos) << trusted.out;
}

TEST_F(TrustCli, RefusalsAndMistakes) {
    const std::string refusal =
        "ombrel-cli: browsers do not accept a site certificate as an authority: make a CA, trust it, and issue the "
        "site certificate from it\n";
    // Each case holds the arguments, the exit status and a substring the output must contain.
    // Status 1 is a refusal of the given file or a wrong password; status 2 is a usage mistake.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string output;  // a part of it
    } cases[] = {
        {{"trust", File("site.pfx"), "--password-file", File("pass"), "--store", "nss"}, 1, refusal},
        {{"trust", File("ca.pfx"), "--password", "wrong", "--store", "nss"}, 1, "password"},
        {{"trust", "--store", "nss"}, 2, "name the authority's .pfx or certificate file"},
        {{"trust", "--status", "--remove", File("ca.pfx")}, 2, "give either --status or --remove, not both"},
        {{"trust", File("ca.pfx"), "--store", "firefox"}, 2, "--store takes system, nss or java, not 'firefox'"},
        {{"trust", File("ca.pfx"), "--store", "nss"}, 2, "no password given and no terminal to ask for one"},
    };
    for (const Case& c : cases) {
        const auto run = Cli(c.args);
        // c.args[1] labels a failing case: it is the file path or the first option.
        EXPECT_EQ(run.status, c.status) << c.args[1] << "\n" << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << run.out;
    }
    // None of the cases may trust anything: there is no ombrel folder in the database directory
    // and no listed entry containing ombrel-.
    EXPECT_FALSE(std::filesystem::exists(machine.Home() / ".pki/nssdb/ombrel")) << "nothing trusted";
    EXPECT_EQ(machine.NssListing(machine.Home() / ".pki/nssdb").find("ombrel-"), std::string::npos);
}

}  // namespace
}  // namespace trusttest
