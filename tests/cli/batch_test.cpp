// SPDX-License-Identifier: Apache-2.0
// ombrel-cli batch: a table of rows made into certificates, read back with the openssl command.
#include "process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Paths of the tool and of the openssl program, given by the build as macros.
const std::string kCli = OMBREL_CLI;
const std::string kOpenssl = OPENSSL_PROGRAM;

// Each test gets its own scratch directory holding a newly made CA, so the files of one test never
// meet another's.
class BatchTest : public ::testing::Test {
protected:
    ScratchDir dir;

    void SetUp() override {
        dir.Write("pass", "fleet-secret\n");
        // A 1024-bit key keeps key generation quick; the same password file serves the CA, the
        // signer option and every PKCS#12 file the batch writes.
        const Outcome ca = Cli({"create", "--ca", "--common-name", "Fleet CA", "--key-length", "1024",
                                "--password-file", "pass", "--out", "ca.pfx"});
        ASSERT_EQ(ca.status, 0) << ca.err;
        // -clcerts keeps only the CA's own certificate, the one that IssuedByCa verifies against.
        ASSERT_EQ(Openssl({"pkcs12", "-in", "ca.pfx", "-passin", "pass:fleet-secret", "-nokeys", "-clcerts",
                           "-out", "ca.pem"})
                      .status,
                  0);
    }

    Outcome Cli(const std::vector<std::string>& args) { return RunProgram(kCli, args, dir); }
    Outcome Openssl(const std::vector<std::string>& args) { return RunProgram(kOpenssl, args, dir); }
    // Each call rewrites rows.csv, so a test may run several tables one after another in the same
    // directory.
    Outcome Batch(const std::string& table, std::vector<std::string> extra = {}) {
        dir.Write("rows.csv", table);
        std::vector<std::string> args = {
            "batch", "rows.csv",        "--signer", "ca.pfx", "--signer-password-file",
            "pass",  "--password-file", "pass"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    }

    // The certificate of a written file as openssl prints the asked fields; empty when it does not open.
    std::string Certificate(const std::string& pfx, const std::vector<std::string>& fields) {
        // Every call overwrites leaf.pem, so a verify of leaf.pem checks whichever file was opened
        // last.
        if (Openssl({"pkcs12", "-in", pfx, "-passin", "pass:fleet-secret", "-nokeys", "-clcerts", "-out",
                     "leaf.pem"})
                .status != 0) {
            return {};
        }
        std::vector<std::string> args = {"x509", "-in", "leaf.pem", "-noout"};
        args.insert(args.end(), fields.begin(), fields.end());
        return Openssl(args).out;
    }
    bool IssuedByCa(const std::string& pfx) {
        // The subject check extracts leaf.pem and proves the file opens; -auth_level 0 keeps
        // openssl verify from refusing the 1024-bit test keys under a stricter default security
        // level.
        return !Certificate(pfx, {"-subject"}).empty() &&
               Openssl({"verify", "-auth_level", "0", "-CAfile", "ca.pem", "leaf.pem"}).status == 0;
    }
};

const std::string kGoodAndBad =
    "common-name,san,org,days,key-length,out,cert-out\n"
    "one.example,one.example www.one.example,\"Acme, Inc.\",30,1024,one.pfx,one.crt\n"
    "two.example,,,,1024,two.pfx,\n"
    "bad.example,,,0,1024,bad.pfx,bad.crt\n"
    "three.example,192.0.2.3,,,1024,three.pfx,\n";

// A row that cannot be made is reported with its line and does not stop the others, which are
// issued by the signer with what their rows say.
TEST_F(BatchTest, GoodRowsAreWrittenAndABadRowAmongThemIsReported) {
    const Outcome outcome = Batch(kGoodAndBad);
    EXPECT_EQ(outcome.status, 1);
    // Status 1 reports rows that were not made, unlike the 2 of the usage errors below.
    EXPECT_EQ(outcome.out, "3 certificates written, 1 row not.\n");
    EXPECT_NE(outcome.err.find("line 4: "), std::string::npos) << outcome.err;
    EXPECT_FALSE(dir.Has("bad.pfx"));
    EXPECT_FALSE(dir.Has("bad.crt"));
    // one.crt was asked for in its row; openssl's default one-line form lists O before CN, while
    // RFC2253 below reverses the order and escapes the comma.
    EXPECT_EQ(Openssl({"x509", "-in", "one.crt", "-noout", "-subject"}).out,
              "subject=O = \"Acme, Inc.\", CN = one.example\n");
    for (const char* file : {"one.pfx", "two.pfx", "three.pfx"}) {
        EXPECT_TRUE(IssuedByCa(file)) << file;
    }
    // The space-separated names of the san field become separate DNS entries, and three's IP
    // literal becomes an IP Address entry.
    EXPECT_EQ(Certificate("one.pfx", {"-ext", "subjectAltName"}),
              "X509v3 Subject Alternative Name: \n    DNS:one.example, DNS:www.one.example\n");
    EXPECT_EQ(Certificate("one.pfx", {"-subject", "-nameopt", "RFC2253"}),
              "subject=CN=one.example,O=Acme\\, Inc.\n");
    EXPECT_EQ(Certificate("three.pfx", {"-ext", "subjectAltName"}),
              "X509v3 Subject Alternative Name: \n    IP Address:192.0.2.3\n");
}

// --json: one object per row, in the table's order, with its line and its files, and the serial
// number, fingerprint and last day of the certificate as openssl reads them from the file; or its error.
TEST_F(BatchTest, JsonHasOneObjectPerRow) {
    const Outcome outcome = Batch(kGoodAndBad, {"--json"});
    EXPECT_EQ(outcome.status, 1);
    std::istringstream lines(outcome.out);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) {
        objects.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(objects.size(), 4u) << outcome.out;
    // The failed row, third in the table, lists no files; two and three wrote no certificate file
    // because their cert-out was empty.
    const std::vector<std::vector<std::string>> files = {
        {"one.pfx", "one.crt"}, {"two.pfx"}, {}, {"three.pfx"}};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]["row"], i + 2);
        EXPECT_EQ(objects[i]["files"], files[i]) << objects[i];
    }
    EXPECT_TRUE(objects[2]["error"].is_string()) << objects[2];
    EXPECT_FALSE(objects[2].contains("serial"));
    for (const std::size_t i : {0U, 1U, 3U}) {
        const nlohmann::json& row = objects[i];
        EXPECT_FALSE(row.contains("error")) << row;
        const std::string pfx = files[i].front();
        // Each value must match what openssl prints after its own prefix, which fixes the format
        // the tool uses for serial and fingerprint.
        EXPECT_EQ("serial=" + row["serial"].get<std::string>() + "\n", Certificate(pfx, {"-serial"})) << pfx;
        EXPECT_EQ("sha256 Fingerprint=" + row["sha256Fingerprint"].get<std::string>() + "\n",
                  Certificate(pfx, {"-fingerprint", "-sha256"}))
            << pfx;
        // notAfter=2027-01-12 07:40:00Z
        const std::string end = Certificate(pfx, {"-enddate", "-dateopt", "iso_8601"});
        // The first ten characters after the prefix are the date as YYYY-MM-DD, which lastValidDay
        // must equal.
        EXPECT_EQ(row["lastValidDay"], end.substr(std::string("notAfter=").size(), 10)) << end;
    }
}

TEST_F(BatchTest, AllOrNothingRemovesEveryWrittenFile) {
    const Outcome outcome = Batch(kGoodAndBad, {"--all-or-nothing"});
    EXPECT_EQ(outcome.status, 1);
    // The four are one.pfx, one.crt, two.pfx and three.pfx; bad.pfx was never written, so it is
    // not counted.
    EXPECT_EQ(outcome.out, "0 certificates written, 1 row not; 4 files removed again.\n");
    for (const char* file : {"one.pfx", "one.crt", "two.pfx", "three.pfx", "bad.pfx"}) {
        EXPECT_FALSE(dir.Has(file)) << file;
    }
    // Nothing to remove: every row is written.
    const Outcome complete =
        Batch("common-name,key-length,out\na.example,1024,a.pfx\n", {"--all-or-nothing"});
    EXPECT_EQ(complete.status, 0) << complete.err;
    EXPECT_TRUE(IssuedByCa("a.pfx"));
}

// One instance makes the rows one after another: what a row says must not reach the next one.
TEST_F(BatchTest, NothingOfARowCarriesOverToTheNext) {
    // --jobs 1 makes the rows run one after another, so anything the first row sets and does not
    // reset would reach the second.
    const Outcome outcome = Batch(
        "common-name,ca,permit,san,pfx,key-type,key-length,cert-out,out\n"
        "first.example,1,example,first.example other.example,modern,ecdsa-p256,,first.crt,first.pfx\n"
        "second.example,,,,,,1024,,second.pfx\n",
        {"--jobs", "1"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The first row asked for a CA with an ECDSA key; the second leaves those fields empty and
    // must get what an empty field gives: no CA, no name constraints, a 1024-bit key and a SAN
    // from its CN alone.
    EXPECT_NE(Certificate("first.pfx", {"-ext", "basicConstraints"}).find("CA:TRUE"), std::string::npos);
    EXPECT_NE(Certificate("first.pfx", {"-text"}).find("id-ecPublicKey"), std::string::npos);
    EXPECT_EQ(Certificate("second.pfx", {"-ext", "basicConstraints"}).find("CA:TRUE"), std::string::npos);
    EXPECT_EQ(Certificate("second.pfx", {"-ext", "nameConstraints"}), "");
    EXPECT_NE(Certificate("second.pfx", {"-text"}).find("Public-Key: (1024 bit)"), std::string::npos);
    EXPECT_EQ(Certificate("second.pfx", {"-ext", "subjectAltName"}),
              "X509v3 Subject Alternative Name: \n    DNS:second.example\n");
    // The certificate file stays the first row's.
    EXPECT_EQ(Openssl({"x509", "-in", "first.crt", "-noout", "-subject"}).out,
              "subject=CN = first.example\n");
    const Outcome info =
        Openssl({"pkcs12", "-in", "second.pfx", "-passin", "pass:fleet-secret", "-info", "-noout"});
    // openssl pkcs12 -info reports on standard error; TripleDES here shows that the second file is
    // not written with the first row's pfx setting.
    EXPECT_NE(info.err.find("TripleDES"), std::string::npos) << info.err;
}

// Faults of the table or the command line stop the run before any key, with a usage error.
TEST_F(BatchTest, TableFaultsStopBeforeAnyKey) {
    // errHas is a piece of the expected message, matched as a substring.
    struct Row {
        const char* name;
        std::string table;
        std::vector<std::string> extra;
        const char* errHas;
    };
    // './a.pfx' and 'a.pfx' name the same file, which the run must see as one; --all-or-nothing
    // and --force are refused together.
    const std::vector<Row> rows = {
        {"no out column", "common-name\na.example\n", {}, "no column 'out'"},
        {"unknown column", "common-name,colour,out\na.example,red,a.pfx\n", {}, "the column 'colour'"},
        {"a signing request's column",
         "common-name,csr-out,key-out,out\na.example,a.csr,a.key,a.pfx\n",
         {},
         "makes certificates only"},
        {"one row, one file twice",
         "common-name,cert-out,chain-out,out\na.example,a.crt,a.crt,a.pfx\n",
         {},
         "line 2 writes 'a.crt' twice"},
        {"a column of the whole run",
         "common-name,signer,out\na.example,ca.pfx,a.pfx\n",
         {},
         "option of the whole run"},
        {"two rows, one file",
         "common-name,out\na.example,a.pfx\nb.example,./a.pfx\n",
         {},
         "lines 2 and 3 both write"},
        {"unclosed quote",
         "common-name,out\n\"a.example,a.pfx\n",
         {},
         "line 2: a quoted field is not closed"},
        {"short row", "common-name,out\na.example\n", {}, "line 2: 1 field, but the header names 2 columns"},
        {"all or nothing with force",
         "common-name,out\na.example,a.pfx\n",
         {"--all-or-nothing", "--force"},
         "--force"},
    };
    for (const Row& row : rows) {
        const Outcome outcome = Batch(row.table, row.extra);
        // Status 2 is the usage error, kept apart from the 1 of a row that fails.
        EXPECT_EQ(outcome.status, 2) << row.name << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(row.errHas), std::string::npos) << row.name << ": " << outcome.err;
        // Every table would write a.pfx, so its absence shows that nothing was made before the
        // fault was found.
        EXPECT_FALSE(dir.Has("a.pfx")) << row.name;
    }
    dir.Write("rows.csv", "common-name,out\na.example,a.pfx\n");
    // Without any signer or password option the run still fails as a usage error, and the message
    // names --password-file.
    const Outcome noPassword = Cli({"batch", "rows.csv"});
    EXPECT_EQ(noPassword.status, 2);
    EXPECT_NE(noPassword.err.find("--password-file"), std::string::npos) << noPassword.err;
}

// Ctrl+C stops the keys being made and starts no new row: the rows already written stay, whole, and
// the others leave nothing.
TEST_F(BatchTest, InterruptLeavesOnlyFinishedRows) {
    std::string table =
        "common-name,key-length,out\nquick1.example,1024,quick1.pfx\nquick2.example,1024,quick2.pfx\n";
    for (int i = 0; i < 4; ++i) {
        // Four rows with 8192-bit keys take far longer than the 1024-bit ones, so the interrupt is
        // likely to land while those keys are being made.
        table += "slow" + std::to_string(i) + ".example,8192,slow" + std::to_string(i) + ".pfx\n";
    }
    dir.Write("rows.csv", table);
    // timeout sends SIGINT after two seconds, and --preserve-status returns the tool's own status
    // rather than timeout's.
    const Outcome outcome =
        RunProgram("/usr/bin/timeout",
                   {"--preserve-status", "-s", "INT", "2", kCli, "batch", "rows.csv", "--signer", "ca.pfx",
                    "--signer-password-file", "pass", "--password-file", "pass", "--jobs", "2"},
                   dir);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("stopped"), std::string::npos) << outcome.err;
    // The quick rows are not required to exist, only to be whole and issued by the CA if they do;
    // any other file must be one the fixture, the helpers or these checks wrote.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("quick")) {
            EXPECT_TRUE(IssuedByCa(name)) << name;
        } else {
            EXPECT_TRUE(name == "pass" || name == "ca.pfx" || name == "ca.pem" || name == "rows.csv" ||
                        name == "leaf.pem" || name.starts_with(".std"))
                << "left behind: " << name;
        }
    }
}

}  // namespace
