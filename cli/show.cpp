// SPDX-License-Identifier: Apache-2.0
// ombrel-cli show: what a certificate file holds, in words or as JSON, and which clients will refuse
// it. The component reads the file; this verb only words what it hands over.
#include "cli/password.h"
#include "cli/verbs.h"
#include "core/clientrules.h"
#include "core/description.h"
#include "core/secret.h"

#include <certmgr.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

using json = nlohmann::json;

// CLI11 fills this in AddShow, and the run closure shares it. `expiresWithin` stays empty unless
// --expires-within is given.
struct ShowOptions {
    std::string file;
    PasswordSource password;
    bool json = false;
    std::optional<std::uint32_t> expiresWithin;
};

// Strings come out without JSON quotes and null comes out empty. Any other value is printed as its
// JSON text, so 365 gives "365" and true gives "true".
std::string Text(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.is_null() ? std::string() : value.dump();
}

// A value that is not an array gives the caller's word, as with "any" for a certificate without
// key usage. An empty array gives "none".
std::string Joined(const json& list, const char* none) {
    if (!list.is_array()) {
        return none;
    }
    std::string text;
    for (const json& item : list) {
        text += (text.empty() ? "" : ", ") + Text(item);
    }
    return text.empty() ? std::string("none") : text;
}

std::string Names(const json& names) {
    std::string text;
    for (const json& name : names) {
        // Each name is joined as type and value, so {"type":"DNS","value":"a"} gives "DNS:a".
        text += (text.empty() ? "" : ", ") + Text(name["type"]) + ":" + Text(name["value"]);
    }
    return text.empty() ? std::string("none") : text;
}

// There are three cases. "none" means not encrypted, and a null encryption means the part could
// not be read without decrypting. Otherwise the algorithm is followed by the key derivation and
// its iteration count, each only when present.
std::string PartProtection(const json& part) {
    if (part["encryption"] == "none") {
        return "not encrypted";
    }
    if (part["encryption"].is_null()) {
        return "not readable without decrypting";
    }
    std::string text = Text(part["encryption"]);
    if (!part["kdf"].is_null()) {
        text += ", key from the password by " + Text(part["kdf"]);
    }
    if (!part["iterations"].is_null()) {
        text += " with " + Text(part["iterations"]) + " iterations";
    }
    return text;
}

void Line(const char* label, const std::string& value) {
    // Labels are padded to 20 columns after a two-space indent, so the values line up.
    std::printf("  %-20s %s\n", label, value.c_str());
}

void PrintCertificate(const json& cert, std::size_t index, std::size_t count) {
    // The index counts from zero and is shown from one, as in "Certificate 1 of 3".
    std::printf("\nCertificate %zu of %zu%s\n", index + 1, count,
                cert["hasPrivateKey"] == true ? " (its private key is in the file)" : "");
    Line("Subject:", Text(cert["subject"]));
    Line("Issuer:", Text(cert["issuer"]));
    Line("Serial number:", Text(cert["serial"]));
    // `expired` is checked before `notYetValid`. For an expired certificate daysLeft is negated
    // for the wording, so -12 gives "ended 12 days ago".
    std::string left = cert["expired"] == true ? "ended " + std::to_string(-cert["daysLeft"].get<long long>()) +
                                                     " days ago"
                       : cert["notYetValid"] == true ? "not valid yet"
                                                     : Text(cert["daysLeft"]) + " days left";
    Line("Valid:", Text(cert["notBefore"]) + " to " + Text(cert["notAfter"]) + " (" + left + ")");
    const json& key = cert["key"];
    // The curve is added in parentheses only when the key has one, as in "RSA 2048 bits".
    Line("Key:", Text(key["type"]) + " " + Text(key["bits"]) + " bits" +
                     (key["curve"].is_null() ? "" : " (" + Text(key["curve"]) + ")"));
    Line("Signature:", Text(cert["signatureAlgorithm"]));
    Line("Alternative names:", Names(cert["subjectAltNames"]));
    std::string authority = cert["ca"] == true ? "yes" : "no";
    // A path length is worded only for a CA; null means no limit.
    if (cert["ca"] == true) {
        authority += cert["pathLength"].is_null() ? ", no path length limit"
                                                  : ", path length " + Text(cert["pathLength"]);
    }
    Line("Can sign others:", authority);
    Line("Key usage:", Joined(cert["keyUsage"], "any"));
    Line("Extended key usage:", Joined(cert["extendedKeyUsage"], "any"));
    if (cert["nameLimits"].is_object()) {
        Line("Name limits:", "only for " + Names(cert["nameLimits"]["permitted"]) + "; not for " +
                                 Names(cert["nameLimits"]["excluded"]));
    }
    if (cert["outsideNameLimits"] == true) {
        Line("", "Its names lie outside the name limits of a certificate after it.");
    }
    Line("SHA-256 fingerprint:", Text(cert["sha256Fingerprint"]));
    // A self-signed certificate says so. Otherwise "Signed by next" appears only when the
    // description says whether the following certificate signed it.
    if (cert["selfSigned"] == true) {
        Line("Signed by:", "itself");
    } else if (!cert["signedByNext"].is_null()) {
        Line("Signed by next:", cert["signedByNext"] == true ? "yes" : "no");
    }
}

void PrintDescription(const std::string& file, const json& document, const std::vector<Verdict>& verdicts) {
    const std::string format = Text(document["format"]);
    // "PKCS12" gets its own wording; any other format reads as, for example, "PEM certificate
    // file".
    std::printf("%s: %s\n", file.c_str(),
                format == "PKCS12" ? "PKCS #12 (.pfx)" : (format + " certificate file").c_str());
    // The protection lines appear only for a .pfx, whose description holds a `pkcs12` object.
    if (document["pkcs12"].is_object()) {
        const json& p12 = document["pkcs12"];
        Line("Certificates:", PartProtection(p12["certificates"]));
        Line("Private key:", PartProtection(p12["privateKey"]));
        Line("Integrity (MAC):", p12["mac"].is_null() ? "none"
                                                      : Text(p12["mac"]["digest"]) + " with " +
                                                            Text(p12["mac"]["iterations"]) + " iterations");
        Line("Opens in:", Joined(p12["readers"]["open"], "none"));
        Line("Refused by:", Joined(p12["readers"]["refuse"], "none"));
    }
    const json& certs = document["certificates"];
    for (std::size_t i = 0; i < certs.size(); ++i) {
        PrintCertificate(certs[i], i, certs.size());
    }
    if (verdicts.empty()) {
        std::printf("\nNo common client is known to refuse it.\n");
        return;
    }
    std::printf("\nClients that will refuse it:\n");
    for (const Verdict& verdict : verdicts) {
        std::printf("  %s\n", verdict.Sentence().c_str());
    }
}

int Show(ShowOptions& options) {
    // The conflict is refused before any password is read or any file is opened.
    if (options.password.text && options.password.file) {
        return UsageError("give either --password or --password-file, not both");
    }
    std::string password;
    const bool given = options.password.text || options.password.file;
    std::string error;
    if (given) {
        auto resolved = ResolvePassword(options.password, "--password-file",
                                        "Password of '" + options.file + "': ", false, error);
        if (!resolved) {
            return UsageError(error);
        }
        // The password is copied out and the optional's copy wiped at once, so only `password`
        // holds it until the wipe below.
        password = *resolved;
        WipeString(*resolved);
    }
    // Without a password option, the first try uses an empty password. The user is asked only when
    // the component reports a wrong password.
    DescribeOutcome outcome = DescribeCertificateFile(options.file, password);
    // A .pfx under a password, and none given: ask as create asks, then try again.
    if (!given && outcome.result == CERTMGR_WRONG_PASSWORD) {
        auto resolved = ResolvePassword(options.password, "--password-file",
                                        "Password of '" + options.file + "': ", false, error);
        if (!resolved) {
            return UsageError(error);
        }
        password = *resolved;
        WipeString(*resolved);
        outcome = DescribeCertificateFile(options.file, password);
    }
    // The facts are taken while the password is still held, because FactsOfDescribed is given it.
    // On failure the default facts are never used.
    const CertFacts facts = outcome.result == 0 ? FactsOfDescribed(outcome.document, 0, password) : CertFacts{};
    // The wipe comes before the failure return, so the error path does not leave the password in
    // memory either.
    WipeString(password);
    if (outcome.result != 0) {
        return Failure(outcome.error);
    }
    const std::vector<Verdict> verdicts = JudgeCertificate(facts);
    if (options.json) {
        json document = outcome.document;
        document["verdicts"] = VerdictsJson(verdicts);
        // The dump is indented by two spaces. `replace` substitutes invalid UTF-8 in the file's
        // texts rather than throwing.
        std::printf("%s\n", document.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    } else {
        PrintDescription(options.file, outcome.document, verdicts);
    }
    if (!options.expiresWithin) {
        return kSucceeded;
    }
    int status = kSucceeded;
    const json& certs = outcome.document["certificates"];
    for (std::size_t i = 0; i < certs.size(); ++i) {
        const json& left = certs[i]["daysLeft"];
        // A certificate with no numeric daysLeft also counts. The test is strict: with
        // --expires-within 30, 29 days left is reported and 30 is not. Every certificate that
        // matches gets its own line, and the exit becomes 1.
        if (!left.is_number() || left.get<long long>() < static_cast<long long>(*options.expiresWithin)) {
            std::fprintf(stderr, "ombrel-cli: certificate %zu of '%s' (%s) ends on %s, within %u days\n", i + 1,
                         options.file.c_str(), Text(certs[i]["subject"]).c_str(), Text(certs[i]["notAfter"]).c_str(),
                         *options.expiresWithin);
            status = kGenerationFailed;
        }
    }
    return status;
}

}  // namespace

VerbRun AddShow(CLI::App& program) {
    CLI::App* verb = program.add_subcommand(
        "show",
        "tell what a certificate file holds\n"
        "Describe a .pfx, a PEM or DER certificate or a PEM bundle: each\ncertificate's names, validity, "
        "key, uses and fingerprint, the chain\nin the file, a .pfx's protection, and the clients that will "
        "refuse it.");
    // The options are held in a shared_ptr that the returned closure keeps, so the references
    // CLI11 binds stay valid until the verb runs.
    auto options = std::make_shared<ShowOptions>();
    verb->add_option("FILE", options->file, "the file to describe")->required()->type_name("FILE");
    verb->add_option("--password-file", options->password.file,
                     "read a .pfx's password from the first line of FILE\n(- for standard input)")
        ->type_name("FILE");
    verb->add_option("--password", options->password.text,
                     "a .pfx's password on the command line, visible to\nother users")
        ->type_name("TEXT");
    verb->add_flag("--json", options->json, "print one JSON document (names: docs/describe-json.md)");
    verb->add_option("--expires-within", options->expiresWithin,
                     "exit with 1 when a certificate of the file ends in\nfewer than DAYS days")
        ->type_name("DAYS");
    verb->footer(
        "A .pfx under a password and no password option: ombrel-cli asks for it\n"
        "when standard input is a terminal, and stops otherwise.\n"
        "\n"
        "Exit status: 0 when the file was described; 1 when it could not be, or\n"
        "with --expires-within when a certificate ends within DAYS days; 2 for a\n"
        "usage error.");
    return [options] {
        const int status = Show(*options);
        // The command-line password is wiped after the run, whatever the status.
        if (options->password.text) {
            WipeString(*options->password.text);
        }
        return status;
    };
}
