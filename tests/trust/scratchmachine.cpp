// SPDX-License-Identifier: Apache-2.0
#include "scratchmachine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace trusttest {
namespace {

std::string ReadFile(const fs::path& path) {
    // A file that cannot be opened yields an empty string, not an exception.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
    // Parent folders are made first, so a file can be written into a folder that does not exist
    // yet.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Joins the program and its arguments with single spaces, only for failure messages; arguments are
// not quoted, so one that contains a space looks like two.
std::string Describe(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program;
    for (const auto& arg : args) line += " " + arg;
    return line;
}

}  // namespace

trust::ProcessResult RunTool(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
    trust::ProcessOptions options;
    options.environment = environment;
    auto result = trust::RunProcess(program, args, options);
    // EXPECT, not ASSERT: the test is marked failed, but the result is still returned so the
    // caller can read its output.
    EXPECT_EQ(result.status, 0) << Describe(program, args) << "\n" << result.out;
    return result;
}

ScratchMachine::ScratchMachine(bool ownAuthority) {
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the string's own writable buffer
    // is passed; it makes the folder under a unique name.
    std::string pattern = (fs::temp_directory_path() / "ombrel-trust-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
    m_root = pattern;
    fs::create_directories(Home());
    // These folders are the same paths later handed to update-ca-certificates here and to trust
    // through Environment.
    fs::create_directories(m_root / "system/local");
    fs::create_directories(m_root / "system/share");
    fs::create_directories(m_root / "system/etc/ssl/certs");
    fs::create_directories(m_root / "system/hooks");
    fs::create_directories(m_root / "jvm");
    // An empty conf lists nothing and the bundle is never built, which is what the constructor's
    // false case stands for.
    if (!ownAuthority) {
        WriteFile(m_root / "system/ca-certificates.conf", "");
        return;
    }
    // The machine's own authority, as every real system has some, so the bundle is never empty.
    const Made own = MakeCertificate("Machine Own CA", true);
    // The certificate is placed in the share folder and named in the conf, so
    // update-ca-certificates builds a bundle that holds it.
    fs::copy_file(own.pem, m_root / "system/share/machine-own.crt");
    WriteFile(m_root / "system/ca-certificates.conf", "machine-own.crt\n");
    RunTool("update-ca-certificates", {"--certsconf", (m_root / "system/ca-certificates.conf").string(), "--certsdir",
                                   (m_root / "system/share").string(), "--localcertsdir",
                                   (m_root / "system/local").string(), "--etccertsdir",
                                   (m_root / "system/etc/ssl/certs").string(), "--hooksdir",
                                   (m_root / "system/hooks").string()});
}

ScratchMachine::~ScratchMachine() {
    // Immutable files must be made mutable again first, because remove_all cannot delete them even
    // as root; errors are ignored, so the destructor never throws.
    for (const auto& file : m_immutable) trust::RunProcess("chattr", {"-i", file.string()});
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

// Every store root points into the scratch folder, and administrator is on by default; tests turn
// it off to exercise the path without rights.
trust::Environment ScratchMachine::Environment() const {
    trust::Environment env;
    env.home = Home();
    env.localCertsDir = m_root / "system/local";
    env.certsDir = m_root / "system/share";
    env.etcCertsDir = m_root / "system/etc/ssl/certs";
    env.certsConf = m_root / "system/ca-certificates.conf";
    env.hooksDir = m_root / "system/hooks";
    env.jvmDir = m_root / "jvm";
    env.administrator = true;
    return env;
}

Made ScratchMachine::MakeCertificate(const std::string& name, bool ca, const Made* issuer, const std::string& dnsName) {
    // The counter gives each certificate its own file stem, so the first certificate writes
    // cert1.pem, cert1.key and cert1.der, and later ones never overwrite them.
    const std::string stem = "cert" + std::to_string(++m_serial);
    Made made{m_root / (stem + ".pem"), m_root / (stem + ".key"), {}};
    constexpr int kDays = 30;
    // req -x509 with a new P-256 key and -noenc produces a certificate together with an
    // unencrypted key, self-signed unless an issuer is added below.
    std::vector<std::string> args{"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-noenc",
                                  "-keyout", made.key.string(), "-out", made.pem.string(), "-days",
                                  std::to_string(kDays), "-subj", "/CN=" + name};
    if (ca) {
        args.insert(args.end(), {"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
    } else {
        args.insert(args.end(), {"-addext", "basicConstraints=critical,CA:FALSE", "-addext",
                                 "extendedKeyUsage=serverAuth"});
    }
    if (!dnsName.empty()) args.insert(args.end(), {"-addext", "subjectAltName=DNS:" + dnsName});
    // With -CA and -CAkey, the issuer's key signs the new certificate instead of its own.
    if (issuer) args.insert(args.end(), {"-CA", issuer->pem.string(), "-CAkey", issuer->key.string()});
    RunTool("openssl", args);

    const fs::path der = m_root / (stem + ".der");
    RunTool("openssl", {"x509", "-in", made.pem.string(), "-outform", "DER", "-out", der.string()});
    const std::string bytes = ReadFile(der);
    made.authority.der.assign(bytes.begin(), bytes.end());
    // The output has the form "...Fingerprint=AB:CD:..."; only the hex digits after '=' are kept,
    // so "=AB:CD\n" becomes "ABCD".
    const std::string fingerprint =
        RunTool("openssl", {"x509", "-in", made.pem.string(), "-noout", "-fingerprint", "-sha256"}).out;
    for (auto c : fingerprint.substr(fingerprint.find('=') + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) made.authority.sha256 += c;
    made.authority.isCa = ca;
    // Thirty days is 2,592,000 seconds; a minute is subtracted so this estimate, taken after
    // openssl has run, does not fall later than the end date openssl wrote.
    made.authority.notAfter = static_cast<std::int64_t>(std::time(nullptr)) + kDays * 86400LL - 60;
    made.authority.name = name;
    return made;
}

void ScratchMachine::MakeNssDatabase(const fs::path& dir) {
    fs::create_directories(dir);
    // The new database has an empty password; a CA is then imported under the trust flags CT,C, so
    // the database already holds an entry before any test adds one.
    RunTool("certutil", {"-N", "-d", "sql:" + dir.string(), "--empty-password"});
    const Made other = MakeCertificate("Someone Else's CA", true);
    RunTool("certutil", {"-A", "-d", "sql:" + dir.string(), "-n", "someone else", "-t", "CT,C,", "-a", "-i",
                     other.pem.string()});
}

fs::path ScratchMachine::MakeFirefoxProfile(const std::string& name) {
    const fs::path dir = Home() / ("firefox-" + name);
    // The name and folder go together as one argument, and HOME is set to the scratch home, so
    // Firefox records the profile there and not in the real one.
    RunTool("firefox-esr", {"--headless", "--createprofile", name + " " + dir.string()}, {{"HOME", Home().string()}});
    EXPECT_TRUE(fs::is_directory(dir)) << "firefox-esr made no profile folder";
    return dir;
}

fs::path ScratchMachine::MakeJavaRuntime(const std::string& name) {
    const fs::path runtime = m_root / "jvm" / name;
    const fs::path keytool = trust::FindProgram("keytool");
    EXPECT_FALSE(keytool.empty()) << "keytool is not installed";
    fs::create_directories(runtime / "bin");
    fs::create_directories(runtime / "lib/security");
    // The runtime's keytool is a link to the resolved real path of the machine's keytool, and its
    // cacerts is a new pkcs12 keystore holding one entry.
    fs::create_symlink(fs::canonical(keytool), runtime / "bin/keytool");
    const Made other = MakeCertificate("Java's Own CA", true);
    RunTool((runtime / "bin/keytool").string(),
        {"-importcert", "-noprompt", "-alias", "javaown", "-file", other.pem.string(), "-keystore",
         (runtime / "lib/security/cacerts").string(), "-storepass", "changeit", "-storetype", "pkcs12"});
    return runtime;
}

std::string ScratchMachine::NssListing(const fs::path& dir) const {
    // Entries only: a database made on the way holds none, like no database at all.
    if (!fs::exists(dir / "cert9.db")) return "";
    // Empty lines and the two header lines are dropped, so what remains is one line per entry.
    std::istringstream out(RunTool("certutil", {"-L", "-d", "sql:" + dir.string()}).out);
    std::string entries;
    for (std::string line; std::getline(out, line);)
        if (!line.empty() && line.find("Certificate Nickname") == std::string::npos &&
            line.find("SSL,S/MIME") == std::string::npos)
            entries += line + "\n";
    return entries;
}

std::string ScratchMachine::JavaListing(const fs::path& runtime) const {
    return RunTool((runtime / "bin/keytool").string(),
               {"-list", "-keystore", (runtime / "lib/security/cacerts").string(), "-storepass", "changeit"})
        .out;
}

std::string ScratchMachine::SystemListing() const {
    std::string listing;
    // The names of the files in local, followed by the bundle's content; a bundle that does not
    // exist yet adds nothing.
    for (const auto& entry : fs::directory_iterator(m_root / "system/local")) listing += entry.path().string() + "\n";
    return listing + ReadFile(m_root / "system/etc/ssl/certs/ca-certificates.crt");
}

void ScratchMachine::MakeImmutable(const fs::path& file) {
    // For a user other than root, removing every write bit is enough to make writes fail.
    if (geteuid() != 0) {
        fs::permissions(file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        return;
    }
    RunTool("chattr", {"+i", file.string()});
    // Remembered here so the destructor can clear the flag before deleting the folder.
    m_immutable.push_back(file);
}

}  // namespace trusttest
