// SPDX-License-Identifier: Apache-2.0
// ombrel-cli create: the desktop program's generation, driven by options.
#include "cli/createoptions.h"
#include "cli/outputs.h"
#include "cli/password.h"
#include "cli/signalscope.h"
#include "cli/verbs.h"
#include "core/certmgr.h"
#include "core/clientrules.h"
#include "core/formwords.h"
#include "core/generate.h"
#include "core/prekeychecks.h"
#include "core/secret.h"
#include "core/signingrequest.h"

#include <certmgr.h>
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

// The key types the command names, as the component's table names them.
const std::pair<const char*, KeyType> kKeyTypes[] = {
    {"rsa", KeyType::Rsa}, {"ecdsa-p256", KeyType::EcdsaP256}, {"ecdsa-p384", KeyType::EcdsaP384}};

// One name per option: lists travel to the component comma-separated.
CLI::Validator OneName(const std::string& option) {
    return CLI::Validator(
        [option](std::string& value) -> std::string {
            return value.empty() || value.find(',') != std::string::npos
                       ? option + " takes one name or address, not '" + value + "'"
                       : std::string();
        },
        "");
}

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

}  // namespace

// The options of create, each declared once: parsing, --help, the bash completion, the manual's check
// and batch's columns all read them from here. The groups are the sections of the help.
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
    verb.add_option("--key-type", o.keyType,
                    "rsa (default), ecdsa-p256 or ecdsa-p384; ECDSA keys\nare made at once and every "
                    "current client takes\nthem")
        ->type_name("TYPE")
        ->group(certificate)
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                for (const auto& [name, type] : kKeyTypes) {
                    if (value == name) {
                        return {};
                    }
                }
                return "--key-type takes rsa, ecdsa-p256 or ecdsa-p384, not '" + value + "'";
            },
            ""));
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
        ->check(OneName("--san"));
    verb.add_option("--permit", r.permittedNames,
                    "with --ca: a domain (example.com and every name\nunder it), an address range "
                    "(10.0.0.0/8) or an\ne-mail domain (@example.com) it may vouch for;\nrepeat for more")
        ->type_name("NAME")
        ->group(certificate)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(OneName("--permit"));
    verb.add_option("--exclude", r.excludedNames, "with --ca: a name as for --permit that it may not\nvouch for")
        ->type_name("NAME")
        ->group(certificate)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(OneName("--exclude"));

    const std::string output = "Output";
    verb.add_option("--out", r.outputFile, "the .pfx file to write")->type_name("FILE")->group(output);
    DeclareOutputs(verb, r, o.pfx, o.legacyPfx);
    verb.add_flag("--force", o.force, "replace the files if they exist")->group(output);
    verb.add_option("--csr-out", o.requestFile,
                    "instead of a certificate, write a signing request\n(PEM) for a new key to FILE, "
                    "for a public CA or\nanother organisation's; the key goes to --key-out")
        ->type_name("FILE")
        ->group(output);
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
    // The desktop program keeps a subject field to what fits its buffer; the command does the
    // same, so that both make the same certificate from the same text.
    for (std::string* field : {&request.country, &request.state, &request.city, &request.organization,
                               &request.organizationalUnit, &request.commonName}) {
        *field = CutToBuffer(*field, kSubjectFieldBuffer);
    }
    request.pfxProtection = ProtectionFrom(o.pfx, o.legacyPfx);
    for (const auto& [name, type] : kKeyTypes) {
        if (o.keyType == name) {
            request.keyType = type;
        }
    }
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
    if (!o.requestFile.empty() && o.request.keyOut.empty()) {
        return "--csr-out and --key-out go together: the request is worth nothing without its key";
    }
    if (!o.requestFile.empty() && (!o.request.outputFile.empty() || !o.request.signingFile.empty())) {
        return "--csr-out makes a request for another CA to sign; give neither --out nor --signer with it";
    }
    if (!o.request.authority && (!o.request.permittedNames.empty() || !o.request.excludedNames.empty())) {
        return "--permit and --exclude limit a certificate authority; add --ca";
    }
    return {};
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
    // The component's warnings (CERTMGR_EVENT_WARNING) are not repeated: the client rules told
    // them before the key was made.
};

// A new key and a signing request for it, both written as PEM files.
int CreateRequest(CreateOptions& options) {
    CertRequest& request = options.request;
    request.replaceExisting = options.force;
    if (request.keyType == KeyType::Rsa && request.keyLength < 2048) {
        Warn("keys under 2048 bits are refused by current TLS libraries");
    }
    GenerationOutcome outcome;
    {
        SignalScope interrupts(OnInterrupt);
        CommandCertMgr certMgr;
        outcome = RunRequestCreation(certMgr, request, options.requestFile, options.request.keyOut);
    }
    if (!outcome.written) {
        return Failure(outcome.message);
    }
    std::printf("%s\n", outcome.message.c_str());
    return kSucceeded;
}

int Create(CreateOptions& options) {
    CertRequest& request = options.request;
    if (const std::string contradiction = Contradiction(options); !contradiction.empty()) {
        return UsageError(contradiction);
    }
    CompleteRequest(options);
    if (!options.requestFile.empty()) {
        return CreateRequest(options);
    }

    // The checks the window makes, in its order, before any password is asked or key made; the
    // component checks again as it puts the file in place, for a file that appears meanwhile.
    const auto consent = [&options](const std::string&) { return options.force; };
    if (const std::optional<PreKeyRefusal> refusal = CheckBeforeKey(request, consent)) {
        switch (refusal->check) {
            case PreKeyCheck::OutputGiven:
                return UsageError(refusal->message);
            case PreKeyCheck::Consent:
                return UsageError(ConsentRefusal(request));
            default:
                return Failure(refusal->message);
        }
    }

    std::string error;
    auto password = ResolvePassword(options.password, "--password-file",
                                    "Password for '" + OutputFiles(request).front() + "': ", true, error);
    if (!password) {
        return UsageError(error);
    }
    request.password = *password;
    WipeString(*password);
    if (request.password.empty()) {
        Warn("the private key is saved without a password");
    }
    // The clients that will refuse what is about to be made, in the words the window uses too.
    for (const Verdict& verdict : JudgeRequest(request)) {
        Warn(verdict.Sentence());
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
        SignalScope interrupts(OnInterrupt);
        CommandCertMgr certMgr;
        outcome = RunGeneration(certMgr, request);
    }
    if (outcome.written) {
        PrintWritten(outcome);
        if (const std::string note = SelfSignedSiteNote(request); !note.empty()) {
            Note(note);
        }
        return kSucceeded;
    }
    // A refused setting is told by the option that set it.
    static const SettingWords kOptionWords = {{CERTMGR_SETTING_VALIDITY_DAYS, "--days"},
                                              {CERTMGR_SETTING_KEY_LENGTH, "--key-length"},
                                              {CERTMGR_SETTING_SUBJECT_ALT_NAMES, "--san"}};
    return Failure(InFrontEndWords(outcome.message, kOptionWords));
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
        "Make an X.509 certificate with a new RSA or ECDSA key and write both to\na password-protected PKCS #12 "
        "(.pfx) file, self-signed or issued by a\nsigning certificate; or, with --csr-out, a key and a signing request.");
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
