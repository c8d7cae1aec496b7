// SPDX-License-Identifier: Apache-2.0
// ombrel-cli: one program, a verb per job. This file reads the command line, picks the verb
// and words every mistake in it; each verb's own file declares its options and runs it.
#include "cli/help.h"
#include "cli/verbs.h"
#include "core/secret.h"
#include "core/version.h"

#include <wipingalloc.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Every verb, in the order the help lists them. The first is what a command line without a
// verb runs, so that the command lines written before there were verbs keep their meaning.
constexpr AddVerb kVerbs[] = {AddCreate, AddBatch, AddExport, AddSign, AddShow, AddTrust};

constexpr const char* kUsage = "Usage: ombrel-cli [VERB] [OPTION]...";

// The name of the option a CLI11 message begins with ("--out: 1 required FILE missing").
std::string LeadingOption(const std::string& message) {
    const std::size_t colon = message.find(':');
    return message.rfind("--", 0) == 0 && colon != std::string::npos ? message.substr(0, colon)
                                                                     : std::string();
}

// What is left over after a verb has taken its options: an unknown option or a stray word.
std::string Leftover(const std::vector<std::string>& rest) {
    const std::string& first = rest.front();
    return first.rfind("-", 0) == 0 && first != "-" ? "unknown or malformed option '" + first + "'"
                                                    : "unexpected argument '" + first + "'";
}

}  // namespace

int UsageError(const std::string& message) {
    std::fprintf(stderr, "ombrel-cli: %s\nTry 'ombrel-cli --help' for more information.\n", message.c_str());
    return kUsageError;
}

int Failure(const std::string& message) {
    std::fprintf(stderr, "ombrel-cli: %s\n", message.c_str());
    return kGenerationFailed;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "ombrel-cli: warning: %s\n", message.c_str());
}

void Note(const std::string& message) {
    std::fprintf(stderr, "ombrel-cli: note: %s\n", message.c_str());
}

int main(int argc, char* argv[]) {
    DisableCoreDumps();
    // Before OpenSSL's first allocation, or OpenSSL refuses it.
    ombrel::InstallWipingOpenSslAllocator();
    if (argc < 2) {
        std::fprintf(stderr, "%s\nTry 'ombrel-cli --help' for more information.\n", kUsage);
        return kUsageError;
    }

    CLI::App program("Makes X.509 certificates and writes them to PKCS #12 files.", "ombrel-cli");
    program.require_subcommand(0, 1);
    program.formatter_fn(FormatHelp);
    bool version = false;
    bool listOptions = false;
    program.add_flag("--version", version, "show the version and exit");
    // For the build: the completion and the manual's check read the options from here.
    program.add_flag("--list-options", listOptions)->group("");
    std::vector<VerbRun> runs;
    for (const AddVerb add : kVerbs) {
        runs.push_back(add(program));
    }
    const std::vector<CLI::App*> verbs = program.get_subcommands({});
    for (CLI::App* verb : verbs) {
        verb->allow_extras();
        // "--force=yes" is a mistake to point out, not a way to say --force.
        for (CLI::Option* option : verb->get_options()) {
            option->disable_flag_override();
        }
        RefuseOptionNamesAsValues(*verb);
    }

    // A command line without a verb is the first verb's; the program's own options stay its own.
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string first = args.front();
    const bool programOption =
        first == "-h" || first == "--help" || first == "--version" || first == "--list-options";
    bool namesVerb = false;
    for (CLI::App* verb : verbs) {
        namesVerb = namesVerb || first == verb->get_name();
    }
    if (!programOption && !namesVerb) {
        args.insert(args.begin(), verbs.front()->get_name());
    }
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first

    try {
        program.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        CLI::App* asked = program.get_subcommands().empty() ? &program : program.get_subcommands().front();
        std::fputs(FormatHelp(asked, "", CLI::AppFormatMode::Normal).c_str(), stdout);
        return kSucceeded;
    } catch (const CLI::ArgumentMismatch& error) {
        const std::string message = error.what();
        if (message.find("flag override") != std::string::npos) {
            return UsageError("option '--" + message.substr(0, message.find(' ')) + "' takes no value");
        }
        const std::string option = LeadingOption(message);
        return UsageError(option.empty() ? message : "option '" + option + "' needs a value");
    } catch (const CLI::ValidationError& error) {
        // Our own checks word the whole sentence; CLI11 puts the option's name in front.
        const std::string message = error.what();
        const std::string option = LeadingOption(message);
        return UsageError(option.empty() ? message : message.substr(option.size() + 2));
    } catch (const CLI::ExtrasError&) {
        return UsageError(Leftover(program.remaining()));
    } catch (const CLI::ParseError& error) {
        return UsageError(error.what());
    }

    if (version) {
        std::printf("Ombrel %s\n", kShortVersionText);
        return kSucceeded;
    }
    if (listOptions) {
        std::fputs(ListOptions(program).c_str(), stdout);
        return kSucceeded;
    }
    for (std::size_t i = 0; i < verbs.size(); ++i) {
        if (verbs[i]->parsed()) {
            if (!verbs[i]->remaining().empty()) {
                return UsageError(Leftover(verbs[i]->remaining()));
            }
            return runs[i]();
        }
    }
    return UsageError("name a verb");
}
