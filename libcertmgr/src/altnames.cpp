// SPDX-License-Identifier: Apache-2.0
#include "altnames.h"

#include "errors.h"
#include "textutil.h"

#include <arpa/inet.h>
#include <idn2.h>
#include <unictype.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <set>

namespace certmgr {

namespace {

// Underscores are outside the host-name syntax, but internal hosts carry them and clients match them:
// Firefox's and Go's certificate checks take them on purpose, OpenSSL and GnuTLS compare the bytes.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsLabel(std::string_view label) {
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
           std::all_of(label.begin(), label.end(), IsHostChar);
}

bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    // A wildcard stands for the whole leftmost label, above at least two more: "*.com" would claim
    // every host of a top-level domain, and clients refuse it.
    const bool wildcard = name.substr(0, 2) == "*.";
    if (wildcard) {
        name.remove_prefix(2);
    }
    std::size_t labels = 0;
    std::string_view lastLabel;
    std::size_t start = 0;
    while (true) {
        const auto dot = name.find('.', start);
        const auto label =
            name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!IsLabel(label)) {
            return false;
        }
        ++labels;
        lastLabel = label;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    if (wildcard && labels < 2) {
        return false;
    }
    // A name whose last label is all digits would read as an address, and a broken one ("10.0.0").
    return !std::all_of(lastLabel.begin(), lastLabel.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A host name in any script as clients look it up and certificates must carry it: each label mapped
// (UTS #46, non-transitional, so "ß" stays itself) and in its ASCII "xn--" form (IDNA2008). Nothing when
// the name cannot be one. "*." stays in front: it is no label of the name.
std::optional<std::string> ToAsciiHostName(std::string_view text) {
    // Four bytes a character at most, and 253 characters once converted: a longer text is no host name
    // and not worth the conversion.
    if (text.size() > 4 * 253) {
        return std::nullopt;
    }
    const bool wildcard = text.substr(0, 2) == "*.";
    const std::string name(wildcard ? text.substr(2) : text);
    char* converted = nullptr;
    if (idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
        return std::nullopt;
    }
    const std::unique_ptr<char, decltype(&idn2_free)> owned(converted, idn2_free);
    return (wildcard ? "*." : "") + std::string(converted);
}

using IdnText = std::unique_ptr<char, decltype(&idn2_free)>;

std::string CodeOf(char32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
    return text;
}

std::string ScriptOf(char32_t code) {
    const uc_script_t* script = uc_script(code);
    return script != nullptr ? script->name : "Unknown";
}

// UTS #39's "highly restrictive" level: one script, or Latin with the scripts that Chinese,
// Japanese and Korean writing mixes with it. Common and Inherited characters (digits, hyphens,
// combining marks) belong to every script.
bool HighlyRestrictive(const std::set<std::string>& scripts) {
    static const std::set<std::string> kMixes[] = {
        {"Latin", "Han", "Hiragana", "Katakana"},
        {"Latin", "Han", "Bopomofo"},
        {"Latin", "Han", "Hangul"},
    };
    return scripts.size() <= 1 || std::any_of(std::begin(kMixes), std::end(kMixes), [&](const auto& mix) {
               return std::includes(mix.begin(), mix.end(), scripts.begin(), scripts.end());
           });
}

// Why an "xn--" label must not be taken: it is no valid IDNA2008 label, or its Unicode form mixes
// scripts. Empty when it is fine.
std::string ALabelProblem(const std::string& label) {
    std::string lower(label);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    char* checked = nullptr;
    // IDNA2008 alone, without the UTS #46 mapping: a label that decodes to anything IDNA2008 does not
    // allow (an underscore, a capital, a symbol) or does not decode at all is refused as it stands.
    if (idn2_to_ascii_8z(lower.c_str(), &checked, IDN2_NO_TR46) != IDN2_OK) {
        return "the label " + Quoted(label) + " is not a valid internationalized label (IDNA2008)";
    }
    const IdnText ownedChecked(checked, idn2_free);
    char* unicode = nullptr;
    if (idn2_to_unicode_8z8z(lower.c_str(), &unicode, 0) != IDN2_OK) {
        return "the label " + Quoted(label) + " is not a valid internationalized label (IDNA2008)";
    }
    const IdnText ownedUnicode(unicode, idn2_free);
    const auto characters = DecodeUtf8(unicode);
    if (!characters) {
        return "the label " + Quoted(label) + " is not a valid internationalized label (IDNA2008)";
    }
    std::set<std::string> scripts;
    for (const char32_t code : *characters) {
        std::string script = ScriptOf(code);
        if (script != "Common" && script != "Inherited") {
            scripts.insert(std::move(script));
        }
    }
    if (HighlyRestrictive(scripts)) {
        return {};
    }
    std::string names;
    std::size_t left = scripts.size();
    for (const std::string& script : scripts) {
        --left;
        names += script + (left > 1 ? ", " : left == 1 ? " and " : "");
    }
    return "the label " + Quoted(unicode) + " (" + Quoted(lower) + ") mixes the scripts " + names +
           ", so it can pass for another name; write each label in one script";
}

// The first problem of a host name in its ASCII form, label by label; empty when there is none.
std::string HostNameProblem(std::string_view ascii) {
    if (ascii.substr(0, 2) == "*.") {
        ascii.remove_prefix(2);
    }
    std::size_t start = 0;
    while (start <= ascii.size()) {
        const auto dot = ascii.find('.', start);
        const std::string label(
            ascii.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N') &&
            label[2] == '-' && label[3] == '-') {
            if (std::string problem = ALabelProblem(label); !problem.empty()) {
                return problem;
            }
        }
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return {};
}

}  // namespace

std::optional<AltName> AltNameOf(std::string_view text, std::string* problem) {
    std::string ignored;
    std::string& why = problem != nullptr ? *problem : ignored;
    why.clear();
    // The mapping of international names deletes some characters that do not show (a soft hyphen
    // would vanish from "pay­pal.com"), so they are refused before it, as in every subject field.
    if (const auto hidden = FirstHiddenCharacter(text)) {
        why = Quoted(std::string(text)) + " holds a character that does not show (" + CodeOf(hidden->code) +
              "); remove it.";
        return std::nullopt;
    }
    if (!IsAscii(text)) {
        const auto ascii = ToAsciiHostName(text);
        if (!ascii || !IsHostName(*ascii)) {
            return std::nullopt;
        }
        why = HostNameProblem(*ascii);
        if (!why.empty()) {
            why = Quoted(std::string(text)) + " cannot be a host name: " + why + ".";
            return std::nullopt;
        }
        return AltName{AltName::Kind::Dns, *ascii};
    }
    // inet_pton needs a terminated text; an address is short, so anything longer is no address.
    if (text.size() < 64) {
        const std::string terminated(text);
        unsigned char address[16];
        if (inet_pton(AF_INET, terminated.c_str(), address) == 1) {
            return AltName{AltName::Kind::Ip, std::string(reinterpret_cast<char*>(address), 4)};
        }
        if (inet_pton(AF_INET6, terminated.c_str(), address) == 1) {
            return AltName{AltName::Kind::Ip, std::string(reinterpret_cast<char*>(address), 16)};
        }
    }
    if (!IsHostName(text)) {
        return std::nullopt;
    }
    why = HostNameProblem(text);
    if (!why.empty()) {
        why = Quoted(std::string(text)) + " cannot be a host name: " + why + ".";
        return std::nullopt;
    }
    return AltName{AltName::Kind::Dns, std::string(text)};
}

std::vector<std::string_view> ListEntries(std::string_view list, std::string_view settingName) {
    std::vector<std::string_view> entries;
    if (TrimBlanks(list).empty()) {
        return entries;
    }
    std::size_t start = 0;
    while (true) {
        const auto comma = list.find(',', start);
        const auto entry = TrimBlanks(
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (entry.empty()) {
            Fail(std::string(settingName) + " has an empty entry; separate names with single commas.");
        }
        entries.push_back(entry);
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return entries;
}

std::vector<AltName> ParseAltNameList(std::string_view list, std::string_view settingName) {
    std::vector<AltName> names;
    for (const std::string_view entry : ListEntries(list, settingName)) {
        std::string problem;
        auto name = AltNameOf(entry, &problem);
        if (!name && !problem.empty()) {
            Fail(std::string(settingName) + ": " + problem);
        }
        if (!name) {
            Fail(std::string(settingName) + ": " + Quoted(std::string(entry)) +
                 " is neither an IP address nor a host name such as www.example.com or *.example.com: "
                 "labels of letters, digits, hyphens and underscores joined by dots, with \"*.\" only "
                 "before at least two labels.");
        }
        names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace certmgr
