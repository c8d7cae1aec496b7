// SPDX-License-Identifier: Apache-2.0
#include "core/formwords.h"

#include <certmgr.h>

#include <cstdint>

// Validity is required and zero is refused even when it parses. The serial number is checked only
// when typed, and only the first field at fault is reported.
std::optional<FieldRefusal> CheckNumberFields(const std::string& validDays, const std::string& serialNumber) {
    const std::optional<std::uint64_t> days = ParseUnsigned(validDays, UINT32_MAX);
    if (!days || *days == 0) {
        return FieldRefusal{IDC_VALID_DAYS,
                            "Type in \"Valid For\" how many days the certificate is valid: a "
                            "whole number, 1 or more, such as 365."};
    }
    if (!serialNumber.empty()) {
        const std::optional<std::uint64_t> serial = ParseUnsigned(serialNumber, UINT32_MAX);
        if (!serial || *serial == 0) {
            return FieldRefusal{IDC_SERIAL_NUMBER, "Type in \"Serial Number\" a whole number from 1 to " +
                                                       std::to_string(UINT32_MAX) +
                                                       ", or leave it empty for a random one."};
        }
    }
    return std::nullopt;
}

// Any run of commas, blanks, tabs or line breaks ends one name: "a.test, b.test" gives two names,
// and ", ," gives none.
std::vector<std::string> SplitOtherNames(std::string_view text) {
    std::vector<std::string> names;
    std::string name;
    for (const char c : text) {
        if (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!name.empty()) {
                names.push_back(std::move(name));
                name.clear();
            }
        } else {
            name += c;
        }
    }
    if (!name.empty()) {
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> AltNamesForCommonName(const std::string& commonName) {
    std::string lower = commonName;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (lower == "localhost") {
        return {commonName, "127.0.0.1", "::1"};
    }
    return {};
}

// The map is visited in key order. Each search resumes just past the inserted word, so a word that
// contains its own setting name is not replaced again.
std::string InFrontEndWords(std::string message, const SettingWords& words) {
    for (const auto& [setting, word] : words) {
        for (std::size_t at = message.find(setting); at != std::string::npos;
             at = message.find(setting, at + word.size())) {
            message.replace(at, setting.size(), word);
        }
    }
    return message;
}

// Built once, on the first call, and shared by every caller after it.
const SettingWords& FormWords() {
    static const SettingWords words = {
        {CERTMGR_SETTING_VALIDITY_DAYS, "\"Valid For\""},
        {CERTMGR_SETTING_KEY_LENGTH, "\"Public Key Length\""},
        {CERTMGR_SETTING_SUBJECT_ALT_NAMES, "\"Other Names\""},
    };
    return words;
}

// The setting must be the name followed at once by '=', as in "<name>=365"; a bare name or a
// longer name that only starts with it gives 0.
int ControlOfSetting(std::string_view setting) {
    const auto is = [setting](std::string_view name) {
        return setting.substr(0, name.size()) == name && setting.size() > name.size() &&
               setting[name.size()] == '=';
    };
    if (is(CERTMGR_SETTING_VALIDITY_DAYS)) {
        return IDC_VALID_DAYS;
    }
    if (is(CERTMGR_SETTING_KEY_LENGTH)) {
        return IDC_KEY_LENGTH;
    }
    if (is(CERTMGR_SETTING_SUBJECT_ALT_NAMES)) {
        return IDC_OTHER_NAMES;
    }
    return 0;
}
