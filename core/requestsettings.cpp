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
    std::vector<std::string> s = {Setting(CERTMGR_SETTING_VALIDITY_DAYS, r.validDays),
                                  Setting(CERTMGR_SETTING_KEY_LENGTH, static_cast<std::uint32_t>(r.keyLength))};
    if (r.authority) s.push_back(Setting(CERTMGR_SETTING_AUTHORITY, 1));
    if (!r.altNames.empty()) s.push_back(Setting(CERTMGR_SETTING_SUBJECT_ALT_NAMES, Joined(r.altNames)));
    if (r.pfxProtection == PfxProtection::TripleDes) s.push_back(Setting(CERTMGR_SETTING_PFX_ENCRYPTION, "3DES"));
    if (!r.replaceExisting) s.push_back(Setting(CERTMGR_SETTING_REPLACE_EXISTING, 0));
    return s;
}
