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

namespace {

// `every`: each choice is said, the component's own default included.
std::vector<std::string> Settings(const CertRequest& r, bool every) {
    std::vector<std::string> s = {
        Setting(CERTMGR_SETTING_VALIDITY_DAYS, r.validDays),
        Setting(CERTMGR_SETTING_KEY_LENGTH, static_cast<std::uint32_t>(r.keyLength))};
    const auto when = [&s, every](bool said, std::string setting, std::string otherwise) {
        if (said) {
            s.push_back(std::move(setting));
        } else if (every) {
            s.push_back(std::move(otherwise));
        }
    };
    // One line per choice: when it is said, its text, and the text of the component's default.
    when(r.authority, Setting(CERTMGR_SETTING_AUTHORITY, 1), Setting(CERTMGR_SETTING_AUTHORITY, 0));
    when(!r.altNames.empty(), Setting(CERTMGR_SETTING_SUBJECT_ALT_NAMES, Joined(r.altNames)),
         Setting(CERTMGR_SETTING_SUBJECT_ALT_NAMES, ""));
    when(r.pfxProtection == PfxProtection::TripleDes, Setting(CERTMGR_SETTING_PFX_ENCRYPTION, "3DES"),
         Setting(CERTMGR_SETTING_PFX_ENCRYPTION, "AES256"));
    when(!r.replaceExisting, Setting(CERTMGR_SETTING_REPLACE_EXISTING, 0),
         Setting(CERTMGR_SETTING_REPLACE_EXISTING, 1));
    return s;
}

}  // namespace

std::vector<std::string> SettingsFor(const CertRequest& r) {
    return Settings(r, false);
}

std::vector<std::string> EverySettingFor(const CertRequest& r) {
    return Settings(r, true);
}
