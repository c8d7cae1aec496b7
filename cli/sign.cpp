// SPDX-License-Identifier: Apache-2.0
// ombrel-cli sign: a certificate for another machine's signing request, issued by a signing
// certificate kept in a .pfx file.
#include "cli/password.h"
#include "cli/verbs.h"
#include "core/certmgr.h"
#include "core/certrequest.h"
#include "core/secret.h"
#include "core/signingrequest.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The request carries the signer, validity, serial and names. The file names are kept apart and
// passed to RunRequestSigning on their own.
struct SignOptions {
    CertRequest request;  // the signer, validity, serial number, profile and names
    std::string requestFile;
    std::string certFile;
    std::string chainFile;
    PasswordSource signerPassword;
    bool force = false;
    bool json = false;
};

// What the component showed of the request before signing it.
struct Shown {
    std::string subject;
    std::string requested;
    std::string issued;
};

// This object holds only a reference, so the Shown it fills must outlive it. Each handler receives
// an array of pointer-sized values.
class SignCertMgr : public CCertMgr {
public:
    explicit SignCertMgr(Shown& shown) : m_shown(shown) {}
    // A warning (CERTMGR_EVENT_WARNING) about the certificate.
    std::int32_t OnComponentEvent4(std::intptr_t* params) override {
        // A missing array or a zero first entry is skipped, so there is no warning without text.
        if (params != nullptr && params[0] != 0) {
            Warn(reinterpret_cast<const char*>(params[0]));
        }
        return 0;
    }
    // The request read and checked (CERTMGR_EVENT_REQUEST): its subject, the names it asks for and
    // those the certificate will carry.
    std::int32_t OnComponentEvent5(std::intptr_t* params) override {
        // Zero entries become empty strings. Each event overwrites all three fields, so the last
        // request event is the one shown.
        const auto text = [params](int i) {
            return params[i] != 0 ? std::string(reinterpret_cast<const char*>(params[i])) : std::string();
        };
        m_shown = {text(0), text(1), text(2)};
        return 0;
    }

private:
    Shown& m_shown;
};

// "DNS:a, IP Address:b" as its entries.
std::vector<std::string> Entries(const std::string& list) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    // The split is on ", " exactly, so a comma without a space stays inside an entry. An empty
    // list gives no entries, and "a, " gives only "a" because the loop stops once start reaches
    // the end.
    while (start < list.size()) {
        const std::size_t comma = list.find(", ", start);
        entries.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 2;
    }
    return entries;
}

std::string JsonText(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            quoted += escape;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

std::string JsonList(const std::string& list) {
    std::string json = "[";
    for (const std::string& entry : Entries(list)) {
        // A size above one means an entry already follows the "[", so a separator is needed.
        json += (json.size() > 1 ? ", " : "") + JsonText(entry);
    }
    return json + "]";
}

void Print(const SignOptions& o, const Shown& shown, bool written) {
    if (o.json) {
        // The JSON is always one line with every key. "chain" is null when no --chain-out was
        // given.
        std::printf("{\"request\": {\"subject\": %s, \"altNames\": %s}, \"issued\": {\"altNames\": %s}, "
                    "\"written\": %s, \"certificate\": %s, \"chain\": %s}\n",
                    JsonText(shown.subject).c_str(), JsonList(shown.requested).c_str(),
                    JsonList(shown.issued).c_str(), written ? "true" : "false", JsonText(o.certFile).c_str(),
                    o.chainFile.empty() ? "null" : JsonText(o.chainFile).c_str());
        return;
    }
    std::printf("Request:         %s\nRequested names: %s\nIssued names:    %s\n", shown.subject.c_str(),
                shown.requested.empty() ? "none" : shown.requested.c_str(),
                shown.issued.empty() ? "none" : shown.issued.c_str());
}

// Unlike show, the signer's password is always resolved before signing; without an option it is
// asked for on a terminal. It is copied into the request and the optional's copy is wiped.
int Sign(SignOptions& o) {
    if (o.signerPassword.text && o.signerPassword.file) {
        return UsageError("give either --signer-password or --signer-password-file, not both");
    }
    std::string error;
    std::optional<std::string> password =
        ResolvePassword(o.signerPassword, "--signer-password-file",
                        "Password of '" + o.request.signingFile + "': ", false, error);
    if (!password) {
        return UsageError(error);
    }
    o.request.signingPassword = *password;
    WipeString(*password);
    o.request.replaceExisting = o.force;

    Shown shown;
    GenerationOutcome outcome;
    {
        // The component object lives only for the signing. `shown` is declared outside the block,
        // so it keeps what the events reported.
        SignCertMgr certMgr(shown);
        outcome = RunRequestSigning(certMgr, o.request, o.requestFile, o.certFile, o.chainFile);
    }
    // The text summary needs a request event, which a non-empty subject shows. JSON is printed
    // even on failure, with "written" false.
    if (!shown.subject.empty() || o.json) {
        Print(o, shown, outcome.written);
    }
    if (!outcome.written) {
        return Failure(outcome.message);
    }
    // In JSON mode the success message is left out, so standard output holds the JSON alone.
    if (!o.json) {
        std::printf("%s\n", outcome.message.c_str());
    }
    return kSucceeded;
}

// A whole number up to 2^32 - 1, read as a decimal (CLI11 would read "010" as octal).
CLI::Validator WholeNumber(const std::string& option) {
    return CLI::Validator(
        [option](std::string& value) -> std::string {
            // The value is rewritten as plain decimal, so CLI11 then reads "010" as 10. Anything
            // above 4294967295 is refused.
            const auto number = ParseUnsigned(value, UINT32_MAX);
            if (!number) {
                return option + " takes a whole number from 0 to 4294967295, not '" + value + "'";
            }
            value = std::to_string(*number);
            return {};
        },
        "");
}

}  // namespace

VerbRun AddSign(CLI::App& program) {
    CLI::App* verb = program.add_subcommand(
        "sign",
        "issue a certificate for a signing request\n"
        "ombrel-cli sign REQUEST.csr --signer CA.pfx --cert-out FILE\n"
        "Issue a certificate for the key of a signing request (PKCS #10, PEM or DER)\n"
        "with a signing certificate kept in a .pfx file. The request's subject and\n"
        "alternative names are taken, none of its other extensions.");
    auto o = std::make_shared<SignOptions>();
    CertRequest& r = o->request;
    // The default is set before the option is bound, so it stays 365 when --days is not given.
    r.validDays = 365;
    // From here on, a repeated option keeps its last value; --san below overrides this to keep
    // every value.
    verb->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    verb->add_option("REQUEST", o->requestFile, "the signing request")->required()->type_name("REQUEST.csr");
    verb->add_option("--signer", r.signingFile, "the .pfx file of the issuing certificate")
        ->required()->type_name("FILE");
    verb->add_option("--signer-password-file", o->signerPassword.file,
                     "read its password from the first line of FILE\n(- for standard input)")
        ->type_name("FILE");
    verb->add_option("--signer-password", o->signerPassword.text, "its password on the command line, visible to\nother users")
        ->type_name("TEXT");
    verb->add_option("--cert-out", o->certFile, "write the certificate (PEM) to FILE")->required()->type_name("FILE");
    verb->add_option("--chain-out", o->chainFile,
                     "write the certificate and its issuers, without the\nroot (PEM), to FILE")
        ->type_name("FILE");
    verb->add_option("--san", r.altNames, "an alternative name; repeat for more; replaces the\nnames the request asks for")
        ->type_name("NAME")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    verb->add_flag("--ca", r.authority, "issue a certificate authority (an intermediate)");
    verb->add_option("--days", r.validDays, "validity in days (default 365)")
        ->type_name("N")
        ->transform(WholeNumber("--days"));
    verb->add_option("--serial", r.serialNumber, "serial number (default: a random 128-bit number)")
        ->type_name("N")
        ->transform(WholeNumber("--serial"));
    verb->add_flag("--force", o->force, "replace the output files if they exist");
    verb->add_flag("--json", o->json, "print the request's names and the outcome as JSON");
    verb->footer(
        "The request's own signature must verify. Its subject and the names it asks\n"
        "for are shown beside the names issued; every name is checked against the\n"
        "signing certificate's name limits.\n"
        "\n"
        "Exit status: 0 when the certificate was written; 1 when the request, the\n"
        "signing certificate or writing failed; 2 for a usage error.");
    // After the run, the secrets held in the request and any command-line password are wiped,
    // whatever the status.
    return [o] {
        const int status = Sign(*o);
        WipeSecrets(o->request);
        if (o->signerPassword.text) {
            WipeString(*o->signerPassword.text);
        }
        return status;
    };
}
