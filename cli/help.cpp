// SPDX-License-Identifier: Apache-2.0
#include "cli/help.h"

#include "core/certrequest.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Descriptions start at this column. A name too wide for it pushes its description to the next
// line.
constexpr std::size_t kNameColumn = 26;

std::string LongName(const CLI::Option* option) {
    // Positional arguments have no long name, so this is empty for them.
    return option->get_lnames().empty() ? std::string() : "--" + option->get_lnames().front();
}

bool TakesValue(const CLI::Option* option) {
    // Flags take no value. An option counts as taking one only if it accepts at least one value
    // and has a type name to show.
    return option->get_type_size_max() > 0 && !option->get_type_name().empty();
}

// "  --name VALUE" padded to the column, then the description; a line of the description that
// follows a line break starts at the column again.
void OptionLine(std::ostringstream& out, const std::string& names, const std::string& description) {
    std::string left = "  " + names;
    // The +2 keeps at least two spaces before the description. "  --password-file FILE" is 22
    // characters: 24 ≤ 26, so four spaces of padding follow. A 25-character name would go on its
    // own line.
    if (left.size() + 2 > kNameColumn) {
        out << left << "\n" << std::string(kNameColumn, ' ');
    } else {
        out << left << std::string(kNameColumn - left.size(), ' ');
    }
    for (const char c : description) {
        out << c;
        // Each line break is followed by padding, so continuation lines align under the column.
        if (c == '\n') {
            out << std::string(kNameColumn, ' ');
        }
    }
    out << "\n";
}

std::string NamesOf(const CLI::Option* option) {
    // For example, "-h" with "--help" gives "-h, --help".
    std::string names = option->get_snames().empty() ? "" : "-" + option->get_snames().front() + ", ";
    names += LongName(option);
    if (TakesValue(option)) {
        names += " " + option->get_type_name();
    }
    return names;
}

std::string FirstLine(const std::string& text) {
    // If there is no '\n', npos takes the whole text.
    return text.substr(0, text.find('\n'));
}

// Groups are listed in order of first appearance. Options with an empty group, such as
// --list-options, and the help option are left out. Each group's options are printed in
// declaration order.
void VerbBody(std::ostringstream& out, const CLI::App& verb) {
    std::vector<std::string> groups;
    for (const CLI::Option* option : verb.get_options()) {
        if (!option->get_group().empty() && option != verb.get_help_ptr() &&
            std::find(groups.begin(), groups.end(), option->get_group()) == groups.end()) {
            groups.push_back(option->get_group());
        }
    }
    for (const std::string& group : groups) {
        out << "\n" << group << ":\n";
        for (const CLI::Option* option : verb.get_options()) {
            if (option->get_group() == group && option != verb.get_help_ptr()) {
                OptionLine(out, NamesOf(option), option->get_description());
            }
        }
    }
}

}  // namespace

std::string FormatHelp(const CLI::App* app, const std::string&, CLI::AppFormatMode) {
    std::ostringstream out;
    const CLI::App* parent = app->get_parent();
    // Without a parent this is the program's own help: the verbs with the first line of each
    // description, then the first verb's options, since a command line without a verb runs that
    // verb. The name and mode parameters are unused.
    if (parent == nullptr) {
        const std::vector<const CLI::App*> verbs = app->get_subcommands([](const CLI::App*) { return true; });
        out << "Usage: ombrel-cli [VERB] [OPTION]...\n" << app->get_description() << "\n\nVerbs:\n";
        for (const CLI::App* verb : verbs) {
            OptionLine(out, verb->get_name(), FirstLine(verb->get_description()));
        }
        // This relies on at least one verb having been added.
        out << "\nWithout a verb, ombrel-cli runs " << verbs.front()->get_name()
            << ". 'ombrel-cli VERB --help' shows a verb's\nown help; " << verbs.front()->get_name()
            << "'s options are these:\n";
        VerbBody(out, *verbs.front());
        out << "\n";
        OptionLine(out, "-h, --help", "show this help and exit");
        OptionLine(out, "--version", "show the version and exit");
        out << "\n" << verbs.front()->get_footer() << "\n";
        return out.str();
    }
    const std::string description = app->get_description();
    out << "Usage: ombrel-cli " << app->get_name() << " [OPTION]...\n"
        << description.substr(description.find('\n') + 1) << "\n";
    VerbBody(out, *app);
    out << "\n";
    OptionLine(out, "-h, --help", "show this help and exit");
    // A verb with no footer gets no trailing blank line and footer.
    if (!app->get_footer().empty()) {
        out << "\n" << app->get_footer() << "\n";
    }
    return out.str();
}

std::string ListOptions(const CLI::App& program) {
    std::ostringstream out;
    // What a value is completed with: file names, or the key lengths people use.
    const auto words = [](const CLI::Option* option) -> std::string {
        const std::string type = option->get_type_name();
        if (type == "FILE") {
            return " <file>";
        }
        if (type == "BITS") {
            std::string lengths;
            for (const std::int32_t bits : kKeyLengths) {
                lengths += " " + std::to_string(bits);
            }
            // 8192 is offered after the lengths in kKeyLengths.
            return lengths + " 8192";
        }
        return {};
    };
    // The program's own options come first. The verb column and the value name are both "-".
    out << "- --help -\n- --version -\n";
    for (const CLI::App* verb : program.get_subcommands([](const CLI::App*) { return true; })) {
        for (const CLI::Option* option : verb->get_options()) {
            // The help and positional words (the files export, sign and show work on) are no options to list.
            if (option == verb->get_help_ptr() || LongName(option).empty()) {
                continue;
            }
            out << verb->get_name() << " " << LongName(option) << " "
                << (TakesValue(option) ? option->get_type_name() : "-") << words(option) << "\n";
        }
        // Each verb's --help is listed last, since it was skipped in the loop above.
        out << verb->get_name() << " --help -\n";
    }
    return out.str();
}

void RefuseOptionNamesAsValues(CLI::App& verb) {
    // The set holds every long name of this verb, plus -h and --help.
    std::set<std::string> names = {"-h", "--help"};
    for (const CLI::Option* option : verb.get_options()) {
        names.insert(LongName(option));
    }
    for (CLI::Option* option : verb.get_options()) {
        if (!TakesValue(option)) {
            continue;
        }
        const std::string own = LongName(option);
        // Only the part before '=' is compared, so "--out=x" is caught as well. For "--common-name
        // --out", the message is "option '--common-name' needs a value, not the option '--out'".
        // An empty string means the value is accepted, and main strips the option name CLI11 puts
        // in front.
        option->check(CLI::Validator(
            [names, own](std::string& value) -> std::string {
                const std::string name = value.substr(0, value.find('='));
                return names.contains(name)
                           ? "option '" + own + "' needs a value, not the option '" + name + "'"
                           : std::string();
            },
            ""));
    }
}
