// SPDX-License-Identifier: Apache-2.0
// What the window refuses in its own words before a run, the alternative names as a user types
// them, and the component's messages with its setting names put into the words a user sees.
#pragma once

#include "core/certrequest.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A field that holds what no run can use, and what to type there instead.
struct FieldRefusal {
    int control = 0;
    std::string message;
};

// "Valid For" and "Serial Number" as typed: whole days from 1 up; a serial number from 1 to the
// largest the component takes, or nothing for a random one. The first field at fault, or nothing.
std::optional<FieldRefusal> CheckNumberFields(const std::string& validDays, const std::string& serialNumber);

// Host names and addresses separated by commas, blanks or both, in the order typed.
std::vector<std::string> SplitOtherNames(std::string_view text);

// The names a certificate carries when none are typed: none, so that the component takes the
// common name, except for "localhost", which clients also reach as 127.0.0.1 and ::1.
std::vector<std::string> AltNamesForCommonName(const std::string& commonName);

// The component's message with each setting name replaced by the words of the front end, e.g.
// CertValidityTime by "Valid For" in the window and by "--days" in the command.
using SettingWords = std::map<std::string, std::string>;
std::string InFrontEndWords(std::string message, const SettingWords& words);

// The words of the window's fields for the settings it sets.
const SettingWords& FormWords();
// The control of the window that a refused setting belongs to; 0 when none does.
int ControlOfSetting(std::string_view setting);
