// SPDX-License-Identifier: Apache-2.0
// ombrel-cli create: the desktop program's generation, driven by options.
#include "cli/createoptions.h"
#include "cli/password.h"
#include "cli/verbs.h"
#include "core/certmgr.h"
#include "core/generate.h"
#include "core/prekeychecks.h"
#include "core/secret.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// RSA lengths the command takes: from what older readers still open to what is still quick
// enough to make.
constexpr std::uint64_t kMinKeyLength = 1024;
constexpr std::uint64_t kMaxKeyLength = 8192;

// A whole number within [min, max], or the reason it is not, naming the option.
CLI::Validator Number(const std::string& option, std::uint64_t min, std::uint64_t max,
                      const std::string& what) {
    return CLI::Validator(
        [=](std::string& value) -> std::string {
            const auto number = ParseUnsigned(value, max);
            if (!number || *number < min) {
                return option + " takes " + what + " from " + std::to_string(min) + " to " +
                       std::to_string(max) + ", not '" + value + "'";
            }
            // CLI11 would read "010" as octal; what it converts is the decimal we read.
            value = std::to_string(*number);
            return {};
        },
        "");
}

// The options of create, each declared once: parsing, --help, the bash completion and the
// manual's check all read them from here. The groups are the sections of the help.
}  // namespace

void DeclareCreateOptions(CLI::App& verb, CreateOptions& o) {
    CertRequest& r = o.request;
    // The window's defaults for what it shows; a random serial number by default.
    r.validDays = 365;
    r.serialNumber = 0;
    r.keyLength = 2048;

    // As with most commands, an option given twice takes its last value.
    verb.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    const std::string subject = "Subject";
    verb.add_option("--country", r.country, "country (C), e.g. DE")->type_name("TEXT")->group(subject);
    verb.add_option("--state", r.state, "state or province (ST)")->type_name("TEXT")->group(subject);
    verb.add_option("--city", r.city, "city or locality (L)")->type_name("TEXT")->group(subject);
    verb.add_option("--org", r.organization, "organization (O)")->type_name("TEXT")->group(subject);
    verb.add_option("--org-unit", r.organizationalUnit, "organizational unit (OU)")
        ->type_name("TEXT")
        ->group(subject);
    verb.add_option("--common-name", r.commonName, "common name (CN); for a web site, its host name")
        ->type_name("TEXT")
        ->group(subject);

    const std::string certificate = "Certificate";
    verb.add_option("--key-length", r.keyLength,
                    "RSA key length, " + std::to_string(kMinKeyLength) + " to " +
                        std::to_string(kMaxKeyLength) +
                        " (default 2048; TLS\nlibraries refuse keys under 2048 bits)")
        ->type_name("BITS")
        ->group(certificate)
        ->transform(Number("--key-length", kMinKeyLength, kMaxKeyLength, "a number of bits"));
    verb.add_option("--days", r.validDays, "validity in days (default 365)")
        ->type_name("N")
        ->group(certificate)
        ->transform(Number("--days", 0, UINT32_MAX, "a whole number"));
    verb.add_option("--serial", r.serialNumber, "serial number (default: a random 128-bit number)")
        ->type_name("N")
        ->group(certificate)
        ->transform(Number("--serial", 0, UINT32_MAX, "a whole number"));
    verb.add_flag("--ca", r.authority,
                  "make a certificate authority, which can sign other\ncertificates; without it, a "
                  "certificate for a web\nsite or a client")
        ->group(certificate);
    verb.add_option("--san", r.altNames,
                    "subject alternative name: a DNS name or an IP\naddress; repeat for more; replaces "
                    "the one taken\nfrom the common name")
        ->type_name("NAME")
        ->group(certificate)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        // The names travel to the component as one comma-separated list.
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                return value.empty() || value.find(',') != std::string::npos
                           ? "--san takes one name or address, not '" + value + "'"
                           : std::string();
            },
            ""));
    verb.add_flag("--legacy-pfx", o.legacyPfx, "protect the file with 3DES, for readers that know\nno AES")
        ->group(certificate);

    const std::string output = "Output";
    verb.add_option("--out", r.outputFile, "the .pfx file to write")->type_name("FILE")->group(output);
    verb.add_flag("--force", o.force, "replace FILE if it exists")->group(output);
    verb.add_option("--password-file", o.password.file,
                    "read its password from the first line of FILE\n(- for standard input)")
        ->type_name("FILE")
        ->group(output);
    verb.add_option("--password", o.password.text,
                    "its password on the command line, visible to\nother users")
        ->type_name("TEXT")
        ->group(output);

    const std::string signer = "Signing certificate (without it the certificate signs itself)";
    verb.add_option("--signer", r.signingFile, "the .pfx file of the issuing certificate")
        ->type_name("FILE")
        ->group(signer);
    verb.add_option("--signer-password-file", o.signerPassword.file,
                    "read its password from the first line of FILE\n(- for standard input)")
        ->type_name("FILE")
        ->group(signer);
    verb.add_option("--signer-password", o.signerPassword.text,
                    "its password on the command line, visible to\nother users")
        ->type_name("TEXT")
        ->group(signer);
}

void CompleteRequest(CreateOptions& o) {
    CertRequest& request = o.request;
    for (std::string* field : {&request.country, &request.state, &request.city, &request.organization,
                               &request.organizationalUnit, &request.commonName}) {
        *field = CutToBuffer(*field, kSubjectFieldBuffer);
    }
    request.pfxProtection = o.legacyPfx ? PfxProtection::TripleDes : PfxProtection::Aes256;
}

namespace {

// A command line that contradicts itself; empty when it does not.
std::string Contradiction(const CreateOptions& o) {
    if (o.password.text && o.password.file) {
        return "give either --password or --password-file, not both";
    }
    if (o.signerPassword.text && o.signerPassword.file) {
        return "give either --signer-password or --signer-password-file, not both";
    }
    if (o.password.file == "-" && o.signerPassword.file == "-") {
        return "only one password can come from standard input";
    }
    return {};
}

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Set by SIGINT or SIGTERM while a certificate is being made; the component asks through its
// progress event whether to go on, so an interrupted run stops without leaving a file behind.
std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) {
    g_interrupted.store(true);
}

class CommandCertMgr : public CCertMgr {
public:
    // Progress (CERTMGR_EVENT_PROGRESS) while the key is made: a non-zero answer stops the run.
    std::int32_t OnComponentEvent3(std::intptr_t*) override { return g_interrupted.load() ? 1 : 0; }
    // A warning (CERTMGR_EVENT_WARNING): a certificate that clients will refuse for some use is
    // worth a word to the user.
    std::int32_t OnComponentEvent4(std::intptr_t* params) override {
        if (params != nullptr && params[0] != 0) {
            Warn(reinterpret_cast<const char*>(params[0]));
        }
        return 0;
    }
};

// Catches the two signals for its lifetime only: before and after the run there is nothing to
// clean up, and the default action is what a user expects.
class InterruptScope {
public:
    InterruptScope() {
        struct sigaction action = {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_oldInt);
        sigaction(SIGTERM, &action, &m_oldTerm);
    }
    ~InterruptScope() {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct sigaction m_oldInt = {};
    struct sigaction m_oldTerm = {};
};

// The password from its option, its file or the terminal. A new password is asked twice,
// since a mistyped one would lock the key away for good.
std::optional<std::string> ResolvePassword(const PasswordSource& source, const char* fileOption,
                                           const std::string& prompt, bool confirm, std::string& error) {
    if (source.text) {
        return source.text;
    }
    // "-" on a terminal means the user types it, so it gets the prompt without echo.
    const bool typed = StdinIsTerminal() && (!source.file || *source.file == "-");
    if (source.file && !typed) {
        return ReadPasswordFile(*source.file, error);
    }
    if (!typed) {
        // Nobody to ask: a key saved with an empty password by accident is worse than a stop.
        error = std::string("no password given and no terminal to ask for one; use ") + fileOption;
        return std::nullopt;
    }
    auto first = PromptPassword(prompt, error);
    if (!first || !confirm) {
        return first;
    }
    auto second = PromptPassword("Repeat the password: ", error);
    if (!second) {
        return std::nullopt;
    }
    if (*first != *second) {
        error = "the two passwords differ";
        return std::nullopt;
    }
    return first;
}

int Create(CreateOptions& options) {
    CertRequest& request = options.request;
    if (const std::string contradiction = Contradiction(options); !contradiction.empty()) {
        return UsageError(contradiction);
    }
    CompleteRequest(options);

    // The checks the window makes, in its order, before any password is asked or key made; the
    // component checks again as it puts the file in place, for a file that appears meanwhile.
    const auto consent = [&options](const std::string&) { return options.force; };
    if (const std::optional<PreKeyRefusal> refusal = CheckBeforeKey(request, consent)) {
        switch (refusal->check) {
            case PreKeyCheck::OutputGiven:
                return UsageError(refusal->message);
            case PreKeyCheck::Consent:
                return UsageError("'" + request.outputFile + "' exists; add --force to replace it");
            default:
                return Failure(refusal->message);
        }
    }

    if (request.keyLength < 2048) {
        Warn("keys under 2048 bits are refused by current TLS libraries");
    }
    // Apple's limit for TLS server certificates; a certificate authority is not held to it.
    if (!request.authority && request.validDays > 825) {
        Warn("web browsers on Apple devices refuse server certificates valid for more than 825 days");
    }

    std::string error;
    auto password = ResolvePassword(options.password, "--password-file",
                                    "Password for '" + request.outputFile + "': ", true, error);
    if (!password) {
        return UsageError(error);
    }
    request.password = *password;
    WipeString(*password);
    if (request.password.empty()) {
        Warn("the private key is saved without a password");
    } else if (!IsAscii(request.password)) {
        Warn("Java's keytool cannot open a file whose password is not ASCII");
    }
    if (HasSigningFile(request)) {
        auto signerPassword = ResolvePassword(options.signerPassword, "--signer-password-file",
                                              "Password of '" + request.signingFile + "': ", false, error);
        if (!signerPassword) {
            return UsageError(error);
        }
        request.signingPassword = *signerPassword;
        WipeString(*signerPassword);
    }

    GenerationOutcome outcome;
    {
        InterruptScope interrupts;
        CommandCertMgr certMgr;
        outcome = RunGeneration(certMgr, request);
    }
    if (outcome.written) {
        std::printf("%s\n", outcome.message.c_str());
        return kSucceeded;
    }
    return Failure(outcome.message);
}

// Wipes every password copy of the options on every way out of the verb.
struct OptionsWiper {
    CreateOptions& options;
    ~OptionsWiper() {
        WipeSecrets(options.request);
        for (PasswordSource* source : {&options.password, &options.signerPassword}) {
            if (source->text) {
                WipeString(*source->text);
            }
        }
    }
};

}  // namespace

VerbRun AddCreate(CLI::App& program) {
    CLI::App* verb = program.add_subcommand(
        "create",
        "make a certificate and its key in a .pfx file\n"
        "Make an X.509 certificate with a new RSA key and write both to a\npassword-protected PKCS #12 "
        "(.pfx) file, self-signed or issued by a\nsigning certificate.");
    auto options = std::make_shared<CreateOptions>();
    DeclareCreateOptions(*verb, *options);
    verb->footer(
        "Without a password option, ombrel-cli asks for the password when standard\n"
        "input is a terminal, and stops otherwise. A password file gives its first\n"
        "line, at most 4096 bytes.\n"
        "\n"
        "Exit status: 0 when the certificate was written; 1 when making or writing\n"
        "it failed, a value the certificate manager refuses and an unusable output\n"
        "folder or signing file included; 2 for a usage error: a malformed option or\n"
        "value, no --out, an existing file without --force, or a password that could\n"
        "not be read.");
    return [options] {
        OptionsWiper wiper{*options};
        return Create(*options);
    };
}
