// SPDX-License-Identifier: Apache-2.0
// ombrel-cli export: a .pfx from any tool, written again as the files servers and older readers take:
// the compatible .pfx and the PEM files for servers and trust stores.
#include "cli/outputs.h"
#include "cli/password.h"
#include "cli/verbs.h"
#include "core/certmgr.h"
#include "core/generate.h"
#include "core/prekeychecks.h"
#include "core/secret.h"

#include <memory>
#include <optional>
#include <string>

namespace {

// The AddExport closure holds this through a shared_ptr, so it stays alive from declaration until
// the run. The parser writes each value into the field bound to its option.
struct ExportOptions {
    std::string input;
    CertRequest request;  // its output fields and password; the input is opened with the same password
    PasswordSource password;
    std::string pfx = "compatible";
    bool legacyPfx = false;
    bool force = false;
};

void Declare(CLI::App& verb, ExportOptions& o) {
    // A repeated option keeps its last value instead of being refused.
    verb.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    verb.add_option("file", o.input, "the .pfx file to read")->type_name("FILE")->required();
    const std::string output = "Output";
    verb.add_option("--out", o.request.outputFile, "the .pfx file to write")
        ->type_name("FILE")
        ->group(output);
    DeclareOutputs(verb, o.request, o.pfx, o.legacyPfx);
    verb.add_flag("--force", o.force, "replace the files if they exist")->group(output);
    const std::string password = "Password (of FILE, and of what is written)";
    verb.add_option("--password-file", o.password.file,
                    "read it from the first line of FILE\n(- for standard input)")
        ->type_name("FILE")
        ->group(password);
    verb.add_option("--password", o.password.text, "give it on the command line, visible to\nother users")
        ->type_name("TEXT")
        ->group(password);
}

int Export(ExportOptions& o) {
    CertRequest& request = o.request;
    // The two password sources cannot be combined.
    if (o.password.text && o.password.file) {
        return UsageError("give either --password or --password-file, not both");
    }
    // A command that names no output is refused before any check or password prompt.
    if (OutputFiles(request).empty()) {
        return UsageError("give --out, --cert-out, --chain-out, --key-out or --ca-out to say what to write");
    }
    request.pfxProtection = ProtectionFrom(o.pfx, o.legacyPfx);
    // Settings the component checks though an export does not use them.
    request.validDays = 365;
    // Every question CheckBeforeKey asks is answered yes only when --force was given; the
    // question's text is ignored.
    const auto consent = [&o](const std::string&) { return o.force; };
    // A Consent refusal is a usage error (exit 2) worded by ConsentRefusal. Any other refusal is a
    // failure (exit 1).
    if (const std::optional<PreKeyRefusal> refusal = CheckBeforeKey(request, consent)) {
        switch (refusal->check) {
            case PreKeyCheck::Consent:
                return UsageError(ConsentRefusal(request));
            default:
                return Failure(refusal->message);
        }
    }
    std::string error;
    // The password is resolved only after the checks, so no prompt appears for a command that is
    // refused anyway.
    std::optional<std::string> password =
        ResolvePassword(o.password, "--password-file", "Password of '" + o.input + "': ", false, error);
    if (!password) {
        return UsageError(error);
    }
    request.password = *password;
    // The local copy is wiped once it is in the request. The request's own copy is wiped by
    // OptionsWiper.
    WipeString(*password);
    CCertMgr certMgr;
    // The input is opened with the same password that protects what is written.
    const GenerationOutcome outcome = RunExport(certMgr, o.input, request.password, request);
    if (!outcome.written) {
        return Failure(outcome.message);
    }
    PrintWritten(outcome);
    return kSucceeded;
}

// Its destructor runs on every exit from Export, including exceptions. It wipes the request's
// secrets and any --password text, whichever return is taken.
struct OptionsWiper {
    ExportOptions& options;
    ~OptionsWiper() {
        WipeSecrets(options.request);
        if (options.password.text) {
            WipeString(*options.password.text);
        }
    }
};

}  // namespace

VerbRun AddExport(CLI::App& program) {
    CLI::App* verb =
        program.add_subcommand("export",
                               "write a .pfx again, and its certificate, chain and key\n"
                               "Read a .pfx made by any tool and write it again: as the compatible .pfx\n"
                               "that older Windows, macOS, iOS and Android open (--out NEW.pfx), and as\n"
                               "the PEM files web servers and trust stores read.");
    auto options = std::make_shared<ExportOptions>();
    Declare(*verb, *options);
    verb->footer(
        "Exit status: 0 when every file was written; 1 when reading FILE or writing\n"
        "failed, a wrong password included; 2 for a usage error.");
    // main runs this closure after parsing. It captures the shared_ptr, which keeps the options
    // alive.
    return [options] {
        OptionsWiper wiper{*options};
        return Export(*options);
    };
}
