// SPDX-License-Identifier: Apache-2.0
// ombrel-cli show on files of every kind: its facts held against the openssl command's, its JSON
// against the documented names, and its exit status for scripts that watch expiry dates.
#include "process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// Paths of the two programs under test, taken from the OMBREL_CLI and OPENSSL_PROGRAM names the
// build supplies.
const std::string kCli = OMBREL_CLI;
const std::string kOpenssl = OPENSSL_PROGRAM;

// Each test gets a fresh ScratchDir and runs both programs against it. Files written with
// dir.Write or produced by one program are then named by bare file name in the other's arguments.
class ShowTest : public ::testing::Test {
protected:
    ScratchDir dir;

    Outcome Cli(const std::vector<std::string>& args) { return RunProgram(kCli, args, dir); }
    // Uses EXPECT rather than ASSERT, so a failing openssl step records the failure with its
    // stderr and still hands back the outcome. The test goes on and fails later on the missing
    // output.
    Outcome Openssl(const std::vector<std::string>& args) {
        const Outcome outcome = RunProgram(kOpenssl, args, dir);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return outcome;
    }
    // "sha256 Fingerprint=AB:CD...", as openssl prints it, of a PEM certificate.
    std::string Fingerprint(const std::string& pem) {
        const std::string out = Openssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha256"}).out;
        // For an output of "sha256 Fingerprint=AB:CD\n", the substring starts just after '=' and
        // runs up to the newline, giving "AB:CD". That is the form compared against both the text
        // and the JSON output.
        return out.substr(out.find('=') + 1, out.find('\n') - out.find('=') - 1);
    }
};

// Covers three encodings: a PKCS#12 built by the CLI itself, and a PEM certificate made by openssl
// along with its DER copy.
TEST_F(ShowTest, DescribesFilesOfEveryKindInWordsAndJson) {
    ASSERT_EQ(Cli({"create", "--common-name", "show.example", "--pfx", "modern", "--password", "pw", "--out",
                   "ours.pfx"})
                  .status,
              0);
    // Pulls out only the leaf certificate as PEM, without keys, so Fingerprint can hash the same
    // certificate the PKCS#12 holds.
    Openssl({"pkcs12", "-in", "ours.pfx", "-passin", "pass:pw", "-nokeys", "-clcerts", "-out", "ours.pem"});
    // The 1024-bit RSA key is what makes the PEM and DER rows expect the openssl-key-size and
    // apple-rsa-size verdicts.
    Openssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", "o.key", "-out", "o.pem", "-days",
             "10", "-subj", "/CN=openssl.example"});
    // The DER file holds the same certificate as o.pem, which is why the DER row takes its
    // fingerprint from o.pem.
    Openssl({"x509", "-in", "o.pem", "-outform", "DER", "-out", "o.der"});
    // The file holds "pw" plus a newline. The PKCS#12 row expects show to open ours.pfx with it,
    // so the trailing newline must not count as part of the password.
    dir.Write("pw.txt", "pw\n");

    // Each row names one verdict that must be among those reported; other verdicts may appear
    // beside it.
    const struct {
        std::vector<std::string> args;
        const char* pem;  // the same certificate, for openssl
        const char* format;
        const char* verdict;  // a rule the file breaks; nothing for none
    } rows[] = {
        {{"--password-file", "pw.txt", "ours.pfx"}, "ours.pem", "PKCS12", "pfx-aes"},
        {{"o.pem"}, "o.pem", "PEM", "openssl-key-size"},
        {{"o.der"}, "o.pem", "DER", "apple-rsa-size"},
    };
    for (const auto& row : rows) {
        // Labels any failure with the file name, which is the last argument of every row.
        SCOPED_TRACE(row.args.back());
        std::vector<std::string> words = {"show"};
        // The same words are reused for the JSON run with --json appended after the file name, so
        // show must accept options that follow the file.
        words.insert(words.end(), row.args.begin(), row.args.end());
        const Outcome text = Cli(words);
        ASSERT_EQ(text.status, 0) << text.err;
        // Reporting verdicts is not an error: text mode must keep stderr empty.
        EXPECT_EQ(text.err, "");
        EXPECT_NE(text.out.find("SHA-256 fingerprint: " + Fingerprint(row.pem)), std::string::npos)
            << text.out;
        // Every row's file breaks at least one rule, so at least one refusal sentence must appear.
        EXPECT_NE(text.out.find(" will refuse it: "), std::string::npos) << text.out;

        words.push_back("--json");
        const Outcome json = Cli(words);
        ASSERT_EQ(json.status, 0) << json.err;
        // A parse exception on malformed output makes gtest fail this test rather than continue.
        const nlohmann::json doc = nlohmann::json::parse(json.out);
        EXPECT_EQ(doc["format"], row.format);
        // The JSON fingerprint carries no label, only the colon-separated hex that openssl prints
        // after '='.
        EXPECT_EQ(doc["certificates"][0]["sha256Fingerprint"], Fingerprint(row.pem));
        bool found = false;
        // Every verdict, not only the matching one, must carry all five fields as strings.
        for (const nlohmann::json& verdict : doc["verdicts"]) {
            // OR-ing keeps found true once any verdict matches the row's rule.
            found = found || verdict["rule"] == row.verdict;
            for (const char* name : {"rule", "clients", "reason", "change", "sentence"}) {
                EXPECT_TRUE(verdict[name].is_string()) << name;
            }
        }
        EXPECT_TRUE(found) << doc["verdicts"].dump();
    }
}

// The certificate ends in 10 days. A 30-day window contains that end, so show exits 1; a 5-day
// window does not, so it exits 0.
TEST_F(ShowTest, ExitsWithOneWhenACertificateEndsWithinTheDays) {
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "k.pem", "-out", "ten.pem", "-days",
             "10", "-subj", "/CN=ten.example"});
    const Outcome soon = Cli({"show", "--expires-within", "30", "ten.pem"});
    EXPECT_EQ(soon.status, 1);
    // The warning goes to stderr while the description, with the common name, still goes to
    // stdout.
    EXPECT_NE(soon.err.find("within 30 days"), std::string::npos) << soon.err;
    EXPECT_NE(soon.out.find("ten.example"), std::string::npos);
    const Outcome later = Cli({"show", "--expires-within", "5", "ten.pem"});
    EXPECT_EQ(later.status, 0) << later.err;
}

TEST_F(ShowTest, SaysWhyAFileCannotBeShown) {
    // The armour lines are intact, but the body between them is not base64.
    dir.Write("damaged.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n");
    ASSERT_EQ(Cli({"create", "--common-name", "p.example", "--password", "pw", "--out", "p.pfx"}).status, 0);
    // Status 1 covers files that cannot be read or opened. Status 2 covers a missing password with
    // no terminal and a missing file operand, whose message names the FILE operand.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } rows[] = {
        {{"show", "damaged.pem"}, 1, "is damaged"},
        {{"show", "missing.pem"}, 1, "missing.pem"},
        {{"show", "--password", "wrong", "p.pfx"}, 1, "password"},
        // No password option and no terminal to ask at.
        {{"show", "p.pfx"}, 2, "no terminal"},
        {{"show"}, 2, "FILE"},
    };
    for (const auto& row : rows) {
        // For the row with no file, the last argument is "show" itself.
        SCOPED_TRACE(row.args.back());
        const Outcome outcome = Cli(row.args);
        EXPECT_EQ(outcome.status, row.status) << outcome.err;
        // On every failure stdout stays empty, and the reason goes to stderr only.
        EXPECT_EQ(outcome.out, "");
        EXPECT_NE(outcome.err.find(row.says), std::string::npos) << outcome.err;
    }
}

}  // namespace
