// SPDX-License-Identifier: Apache-2.0
#include "core/requestsettings.h"

#include <certmgr.h>

namespace {

// Numbers are written as unsigned decimals: a validity beyond 2^31 - 1 days must not reach the
// component as a negative number.
std::string Setting(const char* name, std::uint32_t value) {
    return std::string(name) + "=" + std::to_string(value);
}

std::string Setting(const char* name, const std::string& value) {
    return std::string(name) + "=" + value;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ",") + name;
    }
    return list;
}

}  // namespace

std::vector<std::string> SettingsFor(const CertRequest& r) {
    std::vector<std::string> s = {
        Setting(CERTMGR_SETTING_VALIDITY_DAYS, r.validDays),
        Setting(CERTMGR_SETTING_KEY_LENGTH, static_cast<std::uint32_t>(r.keyLength))};
    const auto when = [&s](bool said, std::string setting) {
        if (said) {
            s.push_back(std::move(setting));
        }
    };
    // One line per choice: when it is said, and its text.
    when(r.authority, Setting(CERTMGR_SETTING_AUTHORITY, 1));
    when(!r.altNames.empty(), Setting(CERTMGR_SETTING_SUBJECT_ALT_NAMES, Joined(r.altNames)));
    when(r.pfxProtection == PfxProtection::TripleDes, Setting(CERTMGR_SETTING_PFX_ENCRYPTION, "3DES"));
    when(!r.replaceExisting, Setting(CERTMGR_SETTING_REPLACE_EXISTING, 0));
    return s;
}
