// SPDX-License-Identifier: Apache-2.0
// ombrel-cli as scripts meet it: the real program on the real library, its output files
// read back with the openssl command.
#include "process.h"

#include "core/clientrules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kCli = OMBREL_CLI;
const std::string kOpenssl = OPENSSL_PROGRAM;
const std::string kSuccess = "Certificate successfully created!\n";
const std::string kTryHelp = "Try 'ombrel-cli --help' for more information.";

class CliTest : public ::testing::Test {
protected:
    ScratchDir dir;

    Outcome Cli(const std::vector<std::string>& args,
                const std::optional<std::string>& input = std::nullopt) {
        return RunProgram(kCli, args, dir, input);
    }
    Outcome Openssl(const std::vector<std::string>& args) { return RunProgram(kOpenssl, args, dir); }

    // Extracts the file's own certificate to name.pem; false when the password does not open it.
    bool ExtractCertificate(const std::string& pfx, const std::string& password, const std::string& pem) {
        return Openssl(
                   {"pkcs12", "-in", pfx, "-passin", "pass:" + password, "-nokeys", "-clcerts", "-out", pem})
                   .status == 0;
    }
    std::string X509(const std::string& pem, std::vector<std::string> args) {
        args.insert(args.begin(), {"x509", "-in", pem, "-noout"});
        const Outcome outcome = Openssl(args);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return outcome.out;
    }
};

// One command line and what a script sees of it. Every row writes to out.pfx.
struct Case {
    std::string name;
    std::vector<std::string> args;
    std::optional<std::string> input;  // standard input; /dev/null without
    int status;
    std::string out;                       // the whole of standard output
    std::string errHas;                    // a part of standard error; empty: standard error stays empty
    std::optional<std::string> opensWith;  // out.pfx is written and this password opens it
    bool outExists = false;                // out.pfx holds other data before the run
};

// Test names show the row's name rather than its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class CliTableTest : public CliTest, public ::testing::WithParamInterface<Case> {};

// The common name keeps every row's subject non-empty; 1024-bit keys keep the table quick.
std::vector<std::string> Make(std::vector<std::string> args) {
    args.insert(args.begin(), {"--key-length", "1024", "--common-name", "table.example.test"});
    return args;
}

// One row per line where it fits, so that the table reads as one.
// clang-format off
const Case kCases[] = {
    // Passwords: each source, and what reaches the file.
    {"PasswordOnCommandLine", Make({"--password", "pw", "--out", "out.pfx"}), {}, 0, kSuccess, "", "pw"},
    {"PasswordFileFirstLineOnly", Make({"--password-file", "pw.txt", "--out", "out.pfx"}), {}, 0, kSuccess, "",
     "filepw"},
    {"PasswordFileWithCrLf", Make({"--password-file", "crlf.txt", "--out", "out.pfx"}), {}, 0, kSuccess, "",
     "crlfpw"},
    {"EmptyPasswordFile", Make({"--password-file", "empty.txt", "--out", "out.pfx"}), {}, 0, kSuccess,
     "warning: the private key is saved without a password", ""},
    {"PasswordFromStdin", Make({"--password-file", "-", "--out", "out.pfx"}), "stdinpw\nnext line\n", 0, kSuccess,
     "", "stdinpw"},
    {"NoPasswordAndNoTerminal", Make({"--out", "out.pfx"}), {}, 2, "", "use --password-file", {}},
    {"MissingPasswordFile", Make({"--password-file", "missing.txt", "--out", "out.pfx"}), {}, 2, "",
     "cannot open the password file 'missing.txt'", {}},
    {"PasswordFileIsAFolder", Make({"--password-file", ".", "--out", "out.pfx"}), {}, 2, "",
     "cannot read the password from '.'", {}},
    {"PasswordFileWithZeroByte", Make({"--password-file", "zero.txt", "--out", "out.pfx"}), {}, 2, "",
     "holds a zero byte", {}},
    {"PasswordFileWithByteOrderMark", Make({"--password-file", "bom.txt", "--out", "out.pfx"}), {}, 0, kSuccess, "",
     "bompw"},
    // A byte order mark alone is no password: the file holds an empty one.
    {"PasswordFileOnlyByteOrderMark", Make({"--password-file", "bomonly.txt", "--out", "out.pfx"}), {}, 0, kSuccess,
     "warning: the private key is saved without a password", ""},
    {"PasswordFileLongestLine", Make({"--password-file", "longest.txt", "--out", "out.pfx"}), {}, 0, kSuccess, "",
     std::string(4096, 'x')},
    {"PasswordFileLineTooLong", Make({"--password-file", "toolong.txt", "--out", "out.pfx"}), {}, 2, "",
     "the first line of 'toolong.txt' is longer than 4096 bytes", {}},
    {"PasswordFileEndless", Make({"--password-file", "/dev/zero", "--out", "out.pfx"}), {}, 2, "",
     "the first line of '/dev/zero' is longer than 4096 bytes", {}},
    {"PasswordFromStdinTooLong", Make({"--password-file", "-", "--out", "out.pfx"}), std::string(5000, 'y'), 2, "",
     "the first line of standard input is longer than 4096 bytes", {}},
    {"PasswordTwice", Make({"--password", "pw", "--password-file", "pw.txt", "--out", "out.pfx"}), {}, 2, "",
     "either --password or --password-file", {}},
    {"SignerPasswordTwice",
     Make({"--signer", "ca.pfx", "--signer-password", "x", "--signer-password-file", "pw.txt", "--password", "pw",
           "--out", "out.pfx"}),
     {}, 2, "", "either --signer-password or --signer-password-file", {}},
    {"BothPasswordsFromStdin",
     Make({"--password-file", "-", "--signer", "ca.pfx", "--signer-password-file", "-", "--out", "out.pfx"}),
     "a\nb\n", 2, "", "only one password can come from standard input", {}},

    // Failures of the generation itself.
    // The checks before any key, as the window makes them: each refused in well under a second.
    {"NoOutputFile", Make({"--password", "pw"}), {}, 2, "", "ombrel-cli: Enter an output certificate file.\n", {}},
    {"MissingSigningFile", Make({"--signer", "nosuch.pfx", "--signer-password", "x", "--password", "pw", "--out",
                                 "out.pfx"}),
     {}, 1, "", "ombrel-cli: The signing certificate file \"nosuch.pfx\" does not exist.\n", {}},
    {"OutputFolderMissing", Make({"--key-length", "8192", "--out", "nosuch/out.pfx"}), {}, 1, "",
     "ombrel-cli: The folder ", {}},
    {"OutputFolderMissingWithSlash", Make({"--out", "nosuch/"}), {}, 1, "", "nosuch does not exist.", {}},
    {"OutputIsAFolder", Make({"--out", "."}), {}, 1, "", "is a folder; give a file name such as ", {}},
    {"OutputIsTheSigningFile", Make({"--key-length", "8192", "--signer", "out.pfx", "--out", "./out.pfx"}), {}, 1,
     "", "The output file is the signing certificate file.", {}, true},
    {"EmptySubject", {"--key-length", "1024", "--password", "pw", "--out", "out.pfx"}, {}, 1, "",
     "The subject is empty", {}},

    // An existing file is replaced only on request.
    {"ExistingOutputKept", Make({"--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "'out.pfx' exists; add --force to replace it", {}, true},
    {"ExistingOutputForced", Make({"--force", "--password", "pw", "--out", "out.pfx"}), {}, 0, kSuccess, "", "pw",
     true},

    // Usage errors.
    {"UnknownOption", Make({"--colour", "red", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "unknown or malformed option '--colour'", {}},
    {"ValueMissing", Make({"--password", "pw", "--out"}), {}, 2, "", "option '--out' needs a value", {}},
    {"ValueGivenToFlag", Make({"--force=yes", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "option '--force' takes no value", {}},
    {"StrayArgument", Make({"--password", "pw", "--out", "out.pfx", "extra"}), {}, 2, "",
     "unexpected argument 'extra'", {}},
    {"KeyLengthNotOffered", Make({"--key-length", "768", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "--key-length takes a number of bits from 1024 to 8192, not '768'", {}},
    {"KeyLengthAboveTheMost", Make({"--key-length", "9000", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "--key-length takes a number of bits from 1024 to 8192, not '9000'", {}},
    {"DaysWithSign", Make({"--days", "-5", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "--days takes a whole number from 0 to 4294967295, not '-5'", {}},
    {"DaysEmpty", Make({"--days", "", "--password", "pw", "--out", "out.pfx"}), {}, 2, "", "--days takes", {}},
    {"SerialBeyond32Bits", Make({"--serial", "4294967296", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "--serial takes a whole number", {}},
    // Values the library refuses end the run with its own words, before any key is made.
    {"DaysZeroRefused", Make({"--days", "0", "--password", "pw", "--out", "out.pfx"}), {}, 1, "",
     "ombrel-cli: --days must be", {}},
    {"DaysPastYear9999", Make({"--days", "4294967295", "--password", "pw", "--out", "out.pfx"}), {}, 1, "",
     "9999-12-31", {}},
    {"SanEmpty", Make({"--san", "", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "--san takes one name or address", {}},
    {"SanWithComma", Make({"--san", "a.test,b.test", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "--san takes one name or address", {}},
    {"SanNeitherNameNorAddress", Make({"--san", "not a host", "--password", "pw", "--out", "out.pfx"}), {}, 1, "",
     "ombrel-cli: --san: \"not a host\" is neither an IP address nor a host name", {}},

    // Key types and name limits.
    {"KeyTypeEcdsa", Make({"--key-type", "ecdsa-p384", "--password", "pw", "--out", "out.pfx"}), {}, 0, kSuccess, "",
     "pw"},
    {"KeyTypeUnknown", Make({"--key-type", "ed25519", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "--key-type takes rsa, ecdsa-p256 or ecdsa-p384, not 'ed25519'", {}},
    {"NameLimitsOfAnAuthority", Make({"--ca", "--permit", "example.com", "--exclude", "10.0.0.0/8", "--password", "pw",
                                      "--out", "out.pfx"}), {}, 0, kSuccess, "", "pw"},
    {"NameLimitsWithoutCa", Make({"--permit", "example.com", "--password", "pw", "--out", "out.pfx"}), {}, 2, "",
     "--permit and --exclude limit a certificate authority; add --ca", {}},
    {"NameLimitRefused", Make({"--ca", "--permit", "*.example.com", "--password", "pw", "--out", "out.pfx"}), {}, 1,
     "", "ombrel-cli: CertPermittedNames", {}},
    {"RequestWithoutKeyFile", Make({"--csr-out", "r.csr"}), {}, 2, "", "--csr-out and --key-out go together", {}},
    {"RequestAndPfx", Make({"--csr-out", "r.csr", "--key-out", "r.key", "--out", "out.pfx"}), {}, 2, "",
     "give neither --out nor --signer", {}},

    {"Version", {"--version"}, {}, 0, "Ombrel 2.1\n", "", {}},

    // First contact and verbs.
    {"NoArguments", {}, {}, 2, "", "Usage: ombrel-cli [VERB] [OPTION]...\n", {}},
    {"OptionNameTakenAsValue", Make({"--common-name", "--password-file", "pw.txt", "--out", "out.pfx"}), {}, 2, "",
     "option '--common-name' needs a value, not the option '--password-file'", {}},
    {"OptionNameWithValueTakenAsValue", Make({"--out", "--password=pw"}), {}, 2, "",
     "option '--out' needs a value, not the option '--password'", {}},
    {"ExplicitVerb", {"create", "--key-length", "1024", "--common-name", "v.test", "--password", "pw", "--out",
                      "out.pfx"}, {}, 0, kSuccess, "", "pw"},
    {"NotAVerb", {"frobnicate", "--out", "out.pfx"}, {}, 2, "", "unexpected argument 'frobnicate'", {}},
    {"VerbNotFirst", Make({"--out", "out.pfx", "create"}), {}, 2, "", "unexpected argument 'create'", {}},
};
// clang-format on

TEST_P(CliTableTest, Outcome) {
    const Case& c = GetParam();
    dir.Write("pw.txt", "filepw\nsecond line\n");
    dir.Write("crlf.txt", "crlfpw\r\n");
    dir.Write("empty.txt", "");
    dir.Write("zero.txt", std::string("ab\0cd\n", 6));
    dir.Write("bom.txt",
              "\xEF\xBB\xBF"
              "bompw\r\n");
    dir.Write("bomonly.txt", "\xEF\xBB\xBF\n");
    dir.Write("longest.txt", std::string(4096, 'x') + "\n");
    dir.Write("toolong.txt", std::string(4097, 'x') + "\n");
    if (c.outExists) {
        dir.Write("out.pfx", "older data");
    }

    const Outcome outcome = Cli(c.args, c.input);

    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    // The rows' small keys earn a warning of their own, which is not what a row is about.
    std::string err = outcome.err;
    // So do clients' verdicts on choices that rows make for their own sake (a fixed serial number).
    // And the note after a self-signed certificate for a host name.
    for (const char* line : {" will refuse it: ", kSelfSignedSiteNote}) {
        for (std::size_t at; (at = err.find(line)) != std::string::npos;) {
            const std::size_t start = err.rfind('\n', at);
            const std::size_t begin = start == std::string::npos ? 0 : start + 1;
            err.erase(begin, err.find('\n', at) + 1 - begin);
        }
    }
    if (c.errHas.empty()) {
        EXPECT_EQ(err, "");
    } else {
        EXPECT_NE(err.find(c.errHas), std::string::npos) << err;
    }
    if (c.status == 2) {
        EXPECT_NE(outcome.err.find(kTryHelp), std::string::npos) << outcome.err;
    }
    if (c.opensWith) {
        EXPECT_TRUE(ExtractCertificate("out.pfx", *c.opensWith, "out.pem"));
    } else if (c.outExists) {
        EXPECT_EQ(dir.Read("out.pfx"), "older data");
    } else {
        EXPECT_FALSE(dir.Has("out.pfx"));
    }
    // No run leaves a temporary file behind, written or not.
    const std::set<std::string> known = {"pw.txt",      "crlf.txt",    "empty.txt",   "zero.txt", "bom.txt",
                                         "bomonly.txt", "longest.txt", "toolong.txt", "out.pfx",  "out.pem",
                                         ".stdin",      ".stdout",     ".stderr"};
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_TRUE(known.contains(entry.path().filename().string())) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, CliTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The options the program declares, as the completion and the manual are checked against.
// The options of the listing; with a verb, those of the program ("-") and of that verb alone.
std::set<std::string> DeclaredOptions(const std::string& listing, const std::string& only = {}) {
    std::set<std::string> options;
    std::istringstream lines(listing);
    for (std::string verb, option, rest; lines >> verb >> option && std::getline(lines, rest);) {
        if (only.empty() || verb == "-" || verb == only) {
            options.insert(option);
        }
    }
    return options;
}

std::set<std::string> OptionsIn(const std::string& text) {
    std::set<std::string> options;
    static const std::regex option(R"((?:--|\\-\\-)[a-z][a-z]*(?:(?:-|\\-)[a-z]+)*)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
        options.insert(std::regex_replace(it->str(), std::regex(R"(\\-)"), "-"));
    }
    return options;
}

std::string SourceFile(const std::string& path) {
    std::ifstream in(std::string(OMBREL_SOURCE_DIR) + "/" + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// -h is --help; each help names every declared option, fits 80 columns and tells the same
// exit statuses the command uses.
TEST_F(CliTest, HelpNamesEveryOptionWithinEightyColumns) {
    const std::string listing = Cli({"--list-options"}).out;
    ASSERT_TRUE(DeclaredOptions(listing, "create").contains("--out"));
    ASSERT_TRUE(DeclaredOptions(listing, "trust").contains("--status"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"create", "--help"}, {"create", "-h"}, {"trust", "--help"},
          {"trust", "-h"}}) {
        const Outcome outcome = Cli(args);
        EXPECT_EQ(outcome.status, 0) << args.front();
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(outcome.out.rfind("Usage: ombrel-cli", 0), 0u) << outcome.out;
        const std::string verb = args.size() > 1 ? args.front() : "create";
        std::set<std::string> expected = DeclaredOptions(listing, verb);
        if (args.size() > 1) {
            expected.erase("--version");  // the program's own, not the verb's
        }
        EXPECT_EQ(OptionsIn(outcome.out), expected) << args.back();
        std::istringstream lines(outcome.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
        }
        EXPECT_NE(outcome.out.find(verb == "trust" ? "Exit status: 0 when every store holds the authority"
                                                   : "0 when the certificate was written; 1 when making or writing"),
                  std::string::npos)
            << outcome.out;
    }
    EXPECT_EQ(Cli({"--help"}).out, Cli({"-h"}).out);

    for (const std::string verb : {"sign", "batch"}) {
        std::set<std::string> declared = DeclaredOptions(listing, verb);
        declared.erase("--version");
        ASSERT_TRUE(declared.contains("--signer")) << verb;
        const Outcome help = Cli({verb, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(OptionsIn(help.out), declared) << verb;
        std::istringstream lines(help.out);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
}

// OpenSSL's legacy provider is a shared library of its own: a run loads it only for a file protected
// with an algorithm that needs it (RC2 here), and such a file still opens.
TEST_F(CliTest, LegacyProviderIsLoadedOnlyForAFileThatNeedsIt) {
    // The dynamic loader names each library it opens on standard error.
    const auto loadsLegacy = [this](const std::vector<std::string>& args) {
        std::vector<std::string> traced = {"LD_DEBUG=files", kCli};
        traced.insert(traced.end(), args.begin(), args.end());
        const Outcome outcome = RunProgram("/usr/bin/env", traced, dir);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        return outcome.err.find("legacy.so") != std::string::npos;
    };
    dir.Write("pass", "secret\n");
    EXPECT_FALSE(loadsLegacy({"create", "--common-name", "ca.example", "--ca", "--key-type", "ecdsa-p256",
                              "--password-file", "pass", "--out", "ca.pfx"}));
    EXPECT_FALSE(loadsLegacy({"create", "--common-name", "a.example", "--key-type", "ecdsa-p256", "--signer",
                              "ca.pfx", "--signer-password-file", "pass", "--password-file", "pass", "--pfx",
                              "modern", "--out", "a.pfx"}));
    EXPECT_FALSE(loadsLegacy({"show", "a.pfx", "--password-file", "pass"}));

    ASSERT_TRUE(ExtractCertificate("ca.pfx", "secret", "ca.pem"));
    ASSERT_EQ(
        Openssl({"pkcs12", "-in", "ca.pfx", "-passin", "pass:secret", "-nocerts", "-nodes", "-out", "ca.key"})
            .status,
        0);
    const Outcome rc2 = Openssl({"pkcs12", "-export", "-legacy", "-in", "ca.pem", "-inkey", "ca.key",
                                 "-passout", "pass:secret", "-out", "rc2.pfx"});
    ASSERT_EQ(rc2.status, 0) << rc2.err;
    EXPECT_TRUE(loadsLegacy({"create", "--common-name", "b.example", "--key-type", "ecdsa-p256", "--signer",
                             "rc2.pfx", "--signer-password-file", "pass", "--password-file", "pass", "--out",
                             "b.pfx"}));
    EXPECT_TRUE(dir.Has("b.pfx"));
}

// The manual and the bash completion name exactly the options the program declares.
TEST_F(CliTest, ManualAndCompletionNameTheDeclaredOptions) {
    const std::set<std::string> declared = DeclaredOptions(Cli({"--list-options"}).out);
    const std::string manual = SourceFile("cli/ombrel-cli.1.in");
    const std::string options = manual.substr(manual.find(".SH OPTIONS"), manual.find(".SH PASSWORDS") -
                                                                               manual.find(".SH OPTIONS"));
    std::set<std::string> listed;
    // The line after each .TP names the entry's options.
    static const std::regex entry(R"(\n\.TP\n\.B[IR]? ([^\n]*))");
    for (auto it = std::sregex_iterator(options.begin(), options.end(), entry); it != std::sregex_iterator(); ++it) {
        listed.merge(OptionsIn((*it)[1].str()));
    }
    EXPECT_EQ(listed, declared);
    EXPECT_EQ(OptionsIn(SourceFile("cli/ombrel-cli.bash-completion")), declared);
}

// Every command line of README.md still runs as written, without a verb.
TEST_F(CliTest, ReadmeCommandLinesStillWork) {
    const std::string readme = SourceFile("README.md");
    const std::size_t start = readme.find("```sh\n");
    ASSERT_NE(start, std::string::npos);
    std::istringstream block(readme.substr(start + 6, readme.find("```", start + 6) - start - 6));
    std::vector<std::string> commands;
    std::string command;
    for (std::string line; std::getline(block, line);) {
        if (line.empty() || line.starts_with("#")) {
            continue;
        }
        command += line;
        if (command.ends_with("\\")) {
            command.pop_back();
            continue;
        }
        commands.push_back(command);
        command.clear();
    }
    ASSERT_GE(commands.size(), 4u);
    for (const char* file : {"web.pass", "ca.pass", "client1.pass", "legacy.pass"}) {
        dir.Write(file, std::string(file) + "-secret\n");
    }
    for (std::string line : commands) {
        line.replace(line.find("ombrel-cli"), 10, "\"$OMBREL_CLI\"");
        const Outcome outcome = RunProgram(BASH_PROGRAM, {"-c", "OMBREL_CLI=" + kCli + "; " + line}, dir);
        // A line that asks at the terminal gets as far as asking; there is none here.
        if (outcome.err.find("no terminal to ask") != std::string::npos) {
            EXPECT_EQ(outcome.status, 2) << line;
            continue;
        }
        EXPECT_EQ(outcome.status, 0) << line << "\n" << outcome.err;
        EXPECT_EQ(outcome.out, kSuccess) << line;
    }
}

// Each option lands in its own field: distinct values catch two fields swapped.
TEST_F(CliTest, OptionsReachTheirFields) {
    const Outcome outcome =
        Cli({"--country",    "DE",        "--state",    "Bavaria",   "--city",        "M\xC3\xBCnchen",
             "--org",        "Acme GmbH", "--org-unit", "Build",     "--common-name", "build.example.test",
             "--key-length", "1024",      "--days",     "2",         "--serial",      "4294967295",
             "--password",   "pw",        "--out",      "fields.pfx"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(ExtractCertificate("fields.pfx", "pw", "fields.pem"));

    EXPECT_EQ(X509("fields.pem", {"-subject", "-nameopt", "RFC2253,-esc_msb"}),
              "subject=CN=build.example.test,OU=Build,O=Acme GmbH,L=M\xC3\xBCnchen,ST=Bavaria,C=DE\n");
    EXPECT_EQ(X509("fields.pem", {"-serial"}), "serial=FFFFFFFF\n");
    EXPECT_NE(X509("fields.pem", {"-text"}).find("Public-Key: (1024 bit)"), std::string::npos);
    // Two days: still valid in one day, no longer in three.
    EXPECT_EQ(Openssl({"x509", "-in", "fields.pem", "-noout", "-checkend", "86400"}).status, 0);
    EXPECT_EQ(Openssl({"x509", "-in", "fields.pem", "-noout", "-checkend", "259200"}).status, 1);
}

// Numbers are decimals whatever their leading zeros, and a repeated option takes its last value.
TEST_F(CliTest, NumbersAreDecimalAndTheLastValueCounts) {
    const Outcome outcome = Cli({"--common-name", "first.test", "--common-name", "last.test", "--key-length", "1024",
                                 "--serial", "010", "--password", "pw", "--out", "n.pfx"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(ExtractCertificate("n.pfx", "pw", "n.pem"));
    EXPECT_EQ(X509("n.pem", {"-serial"}), "serial=0A\n");
    const std::string subject = X509("n.pem", {"-subject", "-nameopt", "RFC2253"});
    EXPECT_NE(subject.find("CN=last.test"), std::string::npos) << subject;
    EXPECT_EQ(subject.find("first.test"), std::string::npos) << subject;
}

}  // namespace

namespace {

// A certificate issued by one that ombrel-cli made: the chain verifies, and a wrong
// signing password fails without showing the password.
TEST_F(CliTest, IssuesWithSigningCertificate) {
    dir.Write("ca.pass", "ca-secret\n");
    ASSERT_EQ(Cli({"--ca", "--common-name", "Test CA", "--org", "Acme", "--key-length", "1024", "--password-file",
                   "ca.pass", "--out", "ca.pfx"})
                  .status,
              0);

    const Outcome issued =
        Cli({"--common-name", "leaf.example.test", "--key-length", "1024", "--serial", "7", "--signer",
             "ca.pfx", "--signer-password-file", "ca.pass", "--password", "leaf", "--out", "leaf.pfx"});
    ASSERT_EQ(issued.status, 0) << issued.err;
    EXPECT_EQ(issued.out, kSuccess);
    ASSERT_TRUE(ExtractCertificate("ca.pfx", "ca-secret", "ca.pem"));
    ASSERT_TRUE(ExtractCertificate("leaf.pfx", "leaf", "leaf.pem"));
    EXPECT_EQ(X509("leaf.pem", {"-issuer", "-nameopt", "RFC2253"}), "issuer=CN=Test CA,O=Acme\n");
    // Level 0 lets the small test keys through; the signature and the chain are still checked.
    const Outcome verified = Openssl({"verify", "-auth_level", "0", "-CAfile", "ca.pem", "leaf.pem"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

    const std::string wrong = "not-the-ca-password";
    const Outcome refused =
        Cli({"--common-name", "leaf2.example.test", "--key-length", "1024", "--signer", "ca.pfx",
             "--signer-password", wrong, "--password", "leaf", "--out", "leaf2.pfx"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    // The message says the password is wrong, once.
    EXPECT_TRUE(refused.err.ends_with("ombrel-cli: The password of the signing certificate file \"ca.pfx\" is wrong.\n"))
        << refused.err;
    EXPECT_EQ(refused.err.find(wrong), std::string::npos) << refused.err;
    EXPECT_FALSE(dir.Has("leaf2.pfx"));
}

// A key and a request made by create, signed by a name-limited ECDSA authority with sign: the names
// shown and printed as JSON, the certificate and chain verified by openssl; a name outside the
// limits refused with nothing written.
TEST_F(CliTest, MakesAndSignsARequestWithinTheLimits) {
    dir.Write("ca.pass", "ca-secret\n");
    const Outcome ca = Cli({"--ca", "--key-type", "ecdsa-p384", "--common-name", "Limited CA", "--permit",
                            "example.com", "--password-file", "ca.pass", "--out", "ca.pfx"});
    ASSERT_EQ(ca.status, 0) << ca.err;
    const Outcome made = Cli({"--key-type", "ecdsa-p256", "--common-name", "www.example.com", "--san",
                              "www.example.com", "--san", "shop.example.com", "--csr-out", "www.csr", "--key-out",
                              "www.key"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "Signing request and key written.\n");
    EXPECT_EQ(Openssl({"req", "-in", "www.csr", "-verify", "-noout"}).status, 0);
    struct stat info {};
    ASSERT_EQ(stat((dir.Path() / "www.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const Outcome signedOut = Cli({"sign", "www.csr", "--signer", "ca.pfx", "--signer-password-file", "ca.pass",
                                   "--cert-out", "www.crt", "--chain-out", "chain.crt", "--json"});
    ASSERT_EQ(signedOut.status, 0) << signedOut.err;
    EXPECT_EQ(signedOut.out,
              "{\"request\": {\"subject\": \"CN=www.example.com\", \"altNames\": [\"DNS:www.example.com\", "
              "\"DNS:shop.example.com\"]}, \"issued\": {\"altNames\": [\"DNS:www.example.com\", "
              "\"DNS:shop.example.com\"]}, \"written\": true, \"certificate\": \"www.crt\", \"chain\": \"chain.crt\"}\n");
    ASSERT_TRUE(ExtractCertificate("ca.pfx", "ca-secret", "ca.pem"));
    const Outcome verified = Openssl({"verify", "-purpose", "sslserver", "-verify_hostname", "shop.example.com",
                                      "-CAfile", "ca.pem", "www.crt"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(X509("www.crt", {"-pubkey"}), Openssl({"pkey", "-in", "www.key", "-pubout"}).out);

    const Outcome outside = Cli({"sign", "www.csr", "--signer", "ca.pfx", "--signer-password-file", "ca.pass",
                                 "--san", "www.example.org", "--cert-out", "other.crt"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_NE(outside.err.find("\"DNS:www.example.org\" is outside the names"), std::string::npos) << outside.err;
    EXPECT_FALSE(dir.Has("other.crt"));
}

// The file every reader opens by default, and AES only when asked for, read back by openssl.
TEST_F(CliTest, PfxProtectionByWhoReadsIt) {
    struct Row {
        std::vector<std::string> extra;
        const char* present;
        const char* absent;
    };
    for (const Row& row : {Row{{}, "TripleDES", "AES"}, Row{{"--legacy-pfx"}, "TripleDES", "AES"},
                           Row{{"--pfx", "compatible"}, "TripleDES", "AES"},
                           Row{{"--pfx", "modern"}, "AES-256-CBC", "TripleDES"},
                           Row{{"--pfx", "modern", "--legacy-pfx"}, "TripleDES", "AES"}}) {
        std::vector<std::string> args = {"--common-name", "pfx.example.test", "--key-length", "1024",
                                         "--force",       "--password",       "pw",           "--out",
                                         "enc.pfx"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        ASSERT_EQ(Cli(args).status, 0);
        const Outcome info = Openssl({"pkcs12", "-in", "enc.pfx", "-info", "-noout", "-passin", "pass:pw"});
        ASSERT_EQ(info.status, 0) << info.err;
        const std::string text = info.out + info.err;  // openssl writes the details to standard error
        EXPECT_NE(text.find(row.present), std::string::npos) << text;
        EXPECT_EQ(text.find(row.absent), std::string::npos) << text;
    }
    const Outcome refused = Cli({"--common-name", "x", "--password", "pw", "--out", "x.pfx", "--pfx", "rc2"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--pfx takes compatible or modern, not 'rc2'"), std::string::npos) << refused.err;
}

// The files for a web server, without a .pfx: listed on success; an existing one is kept without
// --force, and then nothing at all is written.
TEST_F(CliTest, ServerFilesWithoutAPfx) {
    const std::vector<std::string> args = {"--common-name", "files.example.test", "--key-length", "1024",
                                           "--password",    "pw",                 "--chain-out",  "web.crt",
                                           "--key-out",     "web.key",            "--ca-out",     "ca.crt"};
    const Outcome made = Cli(args);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, kSuccess + "  web.crt\n  web.key\n  ca.crt\n");
    EXPECT_EQ(X509("web.crt", {"-subject"}), "subject=CN = files.example.test\n");
    EXPECT_EQ(Openssl({"pkey", "-in", "web.key", "-noout"}).status, 0);
    EXPECT_EQ(std::filesystem::status(dir / "web.key").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    std::filesystem::remove(dir / "web.crt");
    const Outcome kept = Cli(args);
    EXPECT_EQ(kept.status, 2);
    EXPECT_NE(kept.err.find("'web.key', 'ca.crt' exist; add --force to replace them"), std::string::npos)
        << kept.err;
    EXPECT_FALSE(dir.Has("web.crt"));
}

// export turns a .pfx that OpenSSL made with its AES default into the compatible file and the
// server files, with the same certificate.
TEST_F(CliTest, ExportRewrapsAnOpenSslFile) {
    ASSERT_EQ(Openssl({"req", "-x509", "-newkey", "rsa:1024", "-noenc", "-subj", "/CN=exported.example.test",
                       "-days", "2", "-keyout", "in.key", "-out", "in.crt"})
                  .status,
              0);
    ASSERT_EQ(Openssl({"pkcs12", "-export", "-in", "in.crt", "-inkey", "in.key", "-passout", "pass:pw", "-out",
                       "in.pfx"})
                  .status,
              0);
    const Outcome exported = Cli({"export", "in.pfx", "--password", "pw", "--out", "out.pfx", "--cert-out",
                                  "out.crt", "--key-out", "out.key"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const Outcome info = Openssl({"pkcs12", "-in", "out.pfx", "-info", "-noout", "-passin", "pass:pw"});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE((info.out + info.err).find("pbeWithSHA1And3-KeyTripleDES-CBC"), std::string::npos) << info.err;
    EXPECT_EQ(X509("out.crt", {"-fingerprint"}), X509("in.crt", {"-fingerprint"}));

    const Outcome wrong = Cli({"export", "in.pfx", "--password", "not-it", "--out", "again.pfx"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("(Wrong Password?)"), std::string::npos) << wrong.err;
    EXPECT_FALSE(dir.Has("again.pfx"));
    const Outcome nothing = Cli({"export", "in.pfx", "--password", "pw"});
    EXPECT_EQ(nothing.status, 2);
    EXPECT_NE(nothing.err.find("to say what to write"), std::string::npos) << nothing.err;
}

// Password files that are pipes, as shells make them; and standard input keeps what follows the
// password line for the next reader, whether it is a pipe or a file.
TEST_F(CliTest, PasswordFromPipes) {
    dir.Write("stdin.txt", "file-pw\nnext line\n");
    const std::string cli = "\"$0\" --key-length 1024 --common-name pipe.example.test --force --out out.pfx ";
    const struct {
        const char* name;
        std::string script;
        std::string password;
        std::string out;
    } rows[] = {
        {"ProcessSubstitution", cli + "--password-file <(printf 'subst-pw\\n')", "subst-pw", kSuccess},
        {"PipeOnStdin", "printf 'pipe-pw\\nnext line\\n' | { " + cli + "--password-file -; cat; }", "pipe-pw",
         kSuccess + "next line\n"},
        {"FileOnStdin", "{ " + cli + "--password-file -; cat; } < stdin.txt", "file-pw",
         kSuccess + "next line\n"},
    };
    for (const auto& row : rows) {
        const Outcome outcome = RunProgram(BASH_PROGRAM, {"-c", row.script, kCli}, dir);
        EXPECT_EQ(outcome.status, 0) << row.name << ": " << outcome.err;
        EXPECT_EQ(outcome.out, row.out) << row.name;
        EXPECT_TRUE(ExtractCertificate("out.pfx", row.password, "out.pem")) << row.name;
    }
}

// A named pipe whose writer comes later and is slow: the read waits for the line instead of taking
// the empty pipe for an empty password.
TEST_F(CliTest, PasswordFromANamedPipeWaitsForItsWriter) {
    const std::string fifo = (dir / "pw.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&fifo] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for ombrel-cli to open it
        if (fd >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            [[maybe_unused]] const ssize_t written = write(fd, "fifo-pw\n", 8);
            close(fd);
        }
    });
    const Outcome outcome = Cli(Make({"--password-file", "pw.fifo", "--out", "out.pfx"}));
    writer.join();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(ExtractCertificate("out.pfx", "fifo-pw", "out.pem"));
}

TEST_F(CliTest, SanReplacesTheAutomaticName) {
    ASSERT_EQ(Cli({"--common-name", "cn.example.test", "--key-length", "1024", "--san", "www.example.test",
                   "--san", "192.0.2.7", "--san", "2001:db8::1", "--password", "pw", "--out", "san.pfx"})
                  .status,
              0);
    ASSERT_TRUE(ExtractCertificate("san.pfx", "pw", "san.pem"));
    const std::string ext = X509("san.pem", {"-ext", "subjectAltName"});
    EXPECT_NE(ext.find("DNS:www.example.test, IP Address:192.0.2.7, IP Address:2001:DB8:0:0:0:0:0:1\n"),
              std::string::npos)
        << ext;
    EXPECT_EQ(ext.find("cn.example.test"), std::string::npos) << ext;
}

}  // namespace

// Two runs to one new output file without --force: the component puts the file in place only
// if nothing is there yet, so whichever comes second fails and the first one's key survives.
TEST_F(CliTest, TwoRunsToOneOutputKeepTheFirstFile) {
    ScratchDir shared;
    const std::string out = (shared / "out.pfx").string();
    for (int round = 0; round < 4; ++round) {
        std::filesystem::remove(out);
        ScratchDir dirA, dirB;
        Outcome a, b;
        auto run = [&out](const ScratchDir& dir, const std::string& password, Outcome& outcome) {
            outcome = RunProgram(kCli,
                                 {"--key-length", "1024", "--common-name", "race.example", "--password",
                                  password, "--out", out},
                                 dir);
        };
        std::thread first(run, std::cref(dirA), "password-a", std::ref(a));
        std::thread second(run, std::cref(dirB), "password-b", std::ref(b));
        first.join();
        second.join();

        ASSERT_EQ((a.status == 0) + (b.status == 0), 1) << a.err << b.err;
        const Outcome& loser = a.status == 0 ? b : a;
        EXPECT_TRUE(loser.err.find("exists") != std::string::npos) << loser.err;
        const std::string winner = a.status == 0 ? "password-a" : "password-b";
        const std::string other = a.status == 0 ? "password-b" : "password-a";
        EXPECT_TRUE(ExtractCertificate(out, winner, (dir / "race.pem").string()));
        EXPECT_FALSE(ExtractCertificate(out, other, (dir / "race.pem").string()));
        for (const auto& entry : std::filesystem::directory_iterator(shared.Path())) {
            EXPECT_EQ(entry.path().filename(), "out.pfx") << "left behind: " << entry.path();
        }
    }
}

// Choices that work but that some clients refuse are made with a word on standard error.
// Warnings come before the certificate is made; the note on a self-signed site certificate after it,
// never as a warning: making one is the tool's default use.
TEST_F(CliTest, WarnsAboutChoicesThatClientsRefuse) {
    struct Row {
        std::vector<std::string> args;
        const char* warning;  // nothing: no warning at all
        bool note;            // the self-signed site note follows
    };
    const Row rows[] = {
        {{"--key-length", "2048", "--password", "pw"}, nullptr, true},
        {{"--key-length", "1024", "--password", "pw"}, "(\"ee key too small\")", true},
        {{"--days", "826", "--password", "pw"}, "valid for 825 days at most", true},
        {{"--days", "826", "--ca", "--common-name", "Warn CA", "--password", "pw"}, nullptr, false},
        {{"--ca", "--password", "pw"}, "Firefox will refuse it", false},
        {{"--password", "p\xc3\xa4ss"}, "Java's keytool will refuse it", true},
        {{"--password", ""}, "saved without a password", true},
        {{"--common-name", "not a host name", "--password", "pw"}, "browsers will refuse it", false},
        {{"--common-name", "not a host name", "--ca", "--password", "pw"}, nullptr, false},
        {{"--common-name", "192.0.2.7", "--password", "pw"}, "Apple devices", false},
    };
    const std::string noteLine = std::string("ombrel-cli: note: ") + kSelfSignedSiteNote + "\n";
    for (const Row& row : rows) {
        std::vector<std::string> args = {"--common-name", "warn.example.test", "--force", "--out", "out.pfx"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome outcome = Cli(args);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::string err = outcome.err;
        EXPECT_EQ(err.ends_with(noteLine), row.note) << err;
        if (err.ends_with(noteLine)) err.resize(err.size() - noteLine.size());
        EXPECT_EQ(err.find(kSelfSignedSiteNote), std::string::npos) << err;
        if (row.warning == nullptr) {
            EXPECT_EQ(err, "") << args[args.size() - 1];
        } else {
            EXPECT_TRUE(err.starts_with("ombrel-cli: warning: ")) << err;
            EXPECT_NE(err.find(row.warning), std::string::npos) << err;
        }
    }
}

// Left to itself the command picks a fresh random serial each time, so that a CA and what it
// issues, or two certificates for one name, never share issuer and serial.
TEST_F(CliTest, DefaultSerialIsRandomAndLarge) {
    std::set<std::string> serials;
    for (const char* out : {"a.pfx", "b.pfx"}) {
        ASSERT_EQ(Cli({"--common-name", "serial.example.test", "--password", "pw", "--out", out}).status, 0);
        ASSERT_TRUE(ExtractCertificate(out, "pw", "serial.pem"));
        const std::string serial = X509("serial.pem", {"-serial"});
        EXPECT_GE(serial.size(), std::string("serial=\n").size() + 24) << serial;  // about 128 bits
        serials.insert(serial);
    }
    EXPECT_EQ(serials.size(), 2u);
}

// SIGINT while the key is being made stops the run through the component's progress event:
// nothing is written and no temporary file is left.
TEST_F(CliTest, InterruptCancelsWithoutLeavingAFile) {
    const Outcome outcome = RunProgram("/usr/bin/timeout",
                                       {"--preserve-status", "-s", "INT", "1", kCli, "--key-length", "8192",
                                        "--common-name", "slow.example.test", "--password", "pw", "--out",
                                        "out.pfx"},
                                       dir);
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("cancelled"), std::string::npos) << outcome.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_TRUE(entry.path().filename().string().starts_with(".std")) << "left behind: " << entry.path();
    }
}
