// SPDX-License-Identifier: Apache-2.0
// ombrel-cli trust: a certificate authority trusted for web sites in every store of this computer
// (the system's, the user's NSS databases, Java's), its status there, and its removal.
#include "cli/password.h"
#include "cli/verbs.h"
#include "core/certmgr.h"
#include "core/secret.h"
#include "trust/trust.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The trust verb's command line as parsed: AddTrust binds each field to an option and Run reads
// them. A given --store list replaces the environment's own choice of stores, so any kind not
// named is left out.
struct TrustOptions {
    std::string file;
    bool status = false;
    bool remove = false;
    bool json = false;
    std::vector<std::string> stores;  // empty: all
    std::optional<std::string> password;
    std::optional<std::string> passwordFile;
};

// Receives the certificate that the component read.
class ReadingCertMgr : public CCertMgr {
public:
    // Unpacks event 6 by position: params[0] points at the DER bytes and params[1] is their count,
    // params[2] and params[6] are zero-terminated texts, params[3] and params[5] are flags, and
    // params[4] becomes notAfter. Every value is copied into authority, so nothing here holds the
    // component's pointers after the event returns.
    std::int32_t OnComponentEvent6(std::intptr_t* params) override {
        const auto* der = reinterpret_cast<const unsigned char*>(params[0]);
        authority.der.assign(der, der + params[1]);
        authority.sha256 = reinterpret_cast<const char*>(params[2]);
        authority.isCa = params[3] != 0;
        authority.notAfter = static_cast<std::int64_t>(params[4]);
        authority.nameConstrained = params[5] != 0;
        authority.name = reinterpret_cast<const char*>(params[6]);
        // Run checks this as well as the result, so a read that reports success without sending a
        // certificate still fails.
        read = true;
        return 0;
    }
    trust::Authority authority;
    bool read = false;
};

// Compares the extension regardless of case: "CA.P12" counts as a .pfx, "ca.pem" does not. The
// cast to unsigned char keeps tolower defined for bytes above 127.
bool IsPfx(const std::string& file) {
    std::string lower = file;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.ends_with(".pfx") || lower.ends_with(".p12");
}

// A .pfx needs its password (only its certificate is used); a certificate file needs none.
std::optional<std::string> Password(const TrustOptions& o, std::string& error) {
    // A certificate file gets an empty password, and nothing is prompted for or read.
    if (!IsPfx(o.file)) return std::string();
    if (o.password) return o.password;
    // Typing is chosen only when standard input is a terminal and --password-file is absent or
    // "-". So with a terminal, "-" prompts; without one, any named file, "-" included, goes to
    // ReadPasswordFile, and no source at all is an error.
    const bool typed = StdinIsTerminal() && (!o.passwordFile || *o.passwordFile == "-");
    if (o.passwordFile && !typed) return ReadPasswordFile(*o.passwordFile, error);
    if (!typed) {
        error = "no password given and no terminal to ask for one; use --password-file";
        return std::nullopt;
    }
    return PromptPassword("Password of '" + o.file + "': ", error);
}

// Wraps text in single quotes for a POSIX shell and turns each quote into close, escaped quote,
// reopen: it's.pfx becomes 'it'\''s.pfx'.
std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Checks the option combinations the parser can't, narrows the stores, then either reports every
// authority found (no FILE) or reads FILE's certificate and runs one action on it. It returns
// kSucceeded only when every store's report succeeded.
int Run(TrustOptions& o) {
    if (o.status && o.remove) return UsageError("give either --status or --remove, not both");
    if (o.password && o.passwordFile) return UsageError("give either --password or --password-file, not both");
    if (o.file.empty() && !o.status) return UsageError("name the authority's .pfx or certificate file");

    trust::Environment env = trust::Environment::FromProcess();
    if (!o.stores.empty()) {
        const auto has = [&](const char* kind) { return std::find(o.stores.begin(), o.stores.end(), kind) != o.stores.end(); };
        env.includeSystem = has("system");
        env.includeNss = has("nss");
        env.includeJava = has("java");
    }
    // Only a run with FILE gets this command. It always names both the system and Java stores,
    // whatever --store said.
    if (!o.file.empty()) {
        // The one command that finishes the system's store (and a Java keystore only root may change).
        env.administratorCommand = std::string("sudo ombrel-cli trust ") + (o.remove ? "--remove " : "") +
                                   "--store system --store java " + ShellQuoted(o.file);
    }

    if (o.file.empty()) {
        const auto found = trust::FindTrusted(env);
        // Starts true, so a run that finds no authority still returns kSucceeded.
        bool all = true;
        std::string json = "[";
        for (const auto& authority : found) {
            const auto report = trust::Status(authority, env);
            all = all && report.Succeeded();
            if (o.json) {
                // json starts as "[", so a size above 1 means an entry is already there and needs
                // a comma. With no entries the output is "[]".
                json += std::string(json.size() > 1 ? "," : "") + "\n" + trust::ToJson(report);
            } else {
                std::printf("Authority with SHA-256 fingerprint %s:\n", authority.sha256.c_str());
                for (const auto& store : report.stores) std::printf("  %s\n", trust::Describe(store).c_str());
            }
        }
        if (o.json) std::printf("%s]\n", json.c_str());
        if (!o.json && found.empty()) std::printf("No authority that ombrel-cli trusted was found.\n");
        return all ? kSucceeded : kGenerationFailed;
    }

    std::string error;
    std::optional<std::string> password = Password(o, error);
    if (!password) return UsageError(error);
    ReadingCertMgr certMgr;
    const std::int32_t result = certMgr.ReadCertificate(o.file, *password);
    // Wiped before the result is looked at, so no return below skips it.
    WipeString(*password);
    if (result != 0 || !certMgr.read) return Failure(certMgr.GetLastErrorText());

    // Prints each store's line as soon as that store is done, flushed so it shows during a slow
    // store. With --json these lines are held back and only the final document is printed.
    const auto progress = [&](const trust::StoreResult& store) {
        if (!o.json) std::printf("%s\n", trust::Describe(store).c_str());
        std::fflush(stdout);
    };
    // --status and --remove together were refused above, so exactly one action runs; trust is the
    // default.
    const trust::Report report = o.status   ? trust::Status(certMgr.authority, env, progress)
                                 : o.remove ? trust::Remove(certMgr.authority, env, progress)
                                            : trust::Trust(certMgr.authority, env, progress);
    if (!report.refusal.empty()) return Failure(report.refusal);
    if (o.json) {
        std::fputs(trust::ToJson(report).c_str(), stdout);
    } else {
        for (const auto& note : report.notes) Warn(note);
    }
    return report.Succeeded() ? kSucceeded : kGenerationFailed;
}

}  // namespace

// Declares the trust subcommand and returns the closure that main runs after parsing. The options
// live in a shared TrustOptions, which the bindings fill and the closure reads.
VerbRun AddTrust(CLI::App& program) {
    CLI::App* verb = program.add_subcommand(
        "trust",
        "trust a certificate authority on this computer\n"
        "Trust a certificate authority for web sites in every store of this\ncomputer: the system's (curl, "
        "Python, OpenSSL), every NSS database of the\nuser (Chromium, each Firefox profile) and each Java "
        "runtime's cacerts.\nEach store is then read back to prove that it holds the authority.");
    auto o = std::make_shared<TrustOptions>();
    // A repeated option keeps its last value, except --store below, which keeps them all.
    verb->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    verb->add_option("FILE", o->file, "the authority's .pfx (only its certificate is used)\nor its .crt, .pem or .der file")
        ->type_name("FILE");
    verb->add_flag("--status", o->status, "say for every store whether it holds the authority;\nwithout FILE, for "
                                          "every authority trusted here");
    verb->add_flag("--remove", o->remove, "take out exactly what trust added");
    verb->add_flag("--json", o->json, "print one JSON document for scripts");
    verb->add_option("--store", o->stores, "only this kind of store: system, nss or java;\nrepeat for more")
        ->type_name("KIND")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                // An empty string accepts the value; any other string is the error the parser
                // shows.
                return value == "system" || value == "nss" || value == "java"
                           ? std::string()
                           : "--store takes system, nss or java, not '" + value + "'";
            },
            ""));
    verb->add_option("--password-file", o->passwordFile, "read the .pfx password from the first line of FILE\n(- for standard input)")
        ->type_name("FILE");
    verb->add_option("--password", o->password, "the .pfx password on the command line, visible to\nother users")
        ->type_name("TEXT");
    verb->footer(
        "The system's store needs administrator rights: without them, ombrel-cli\n"
        "says the one command to run and goes on with the other stores.\n"
        "\n"
        "Exit status: 0 when every store holds the authority (after --remove: none\n"
        "does); 1 when one does not, or the file cannot be read or is refused;\n"
        "2 for a usage error.");
    // Password handed Run a copy, which Run wiped. This wipes the command-line original once Run
    // returns.
    return [o] {
        const int status = Run(*o);
        if (o->password) WipeString(*o->password);
        return status;
    };
}
