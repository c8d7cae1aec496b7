// SPDX-License-Identifier: Apache-2.0
#include "core/requestsettings.h"

#include <certmgr.h>

namespace {

// Numbers are written as unsigned decimals: a validity beyond 2^31 - 1 days must not reach the
// component as a negative number.
std::string Setting(const char* name, std::uint32_t value) {
    // Formats the number as an unsigned decimal, so validity 3650 gives "CertValidityTime=3650".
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
    // These two are emitted whatever the key type, so an ECDSA request still sends its RSA bit
    // length.
    std::vector<std::string> s = {
        Setting(CERTMGR_SETTING_VALIDITY_DAYS, r.validDays),
        Setting(CERTMGR_SETTING_KEY_LENGTH, static_cast<std::uint32_t>(r.keyLength))};
    // Keeps the first text when the choice differs from the default, the second only when every
    // choice is wanted, and otherwise adds nothing.
    const auto when = [&s, every](bool said, std::string setting, std::string otherwise) {
        if (said) {
            s.push_back(std::move(setting));
        } else if (every) {
            s.push_back(std::move(otherwise));
        }
    };
    // One line per choice: when it is said, its text, and the text of the component's default.
    when(r.keyType != KeyType::Rsa, Setting(CERTMGR_SETTING_KEY_TYPE, KeyTypeName(r.keyType)),
         Setting(CERTMGR_SETTING_KEY_TYPE, CERTMGR_KEY_TYPE_RSA));
    when(r.authority, Setting(CERTMGR_SETTING_AUTHORITY, 1), Setting(CERTMGR_SETTING_AUTHORITY, 0));
    when(!r.permittedNames.empty(), Setting(CERTMGR_SETTING_PERMITTED_NAMES, Joined(r.permittedNames)),
         Setting(CERTMGR_SETTING_PERMITTED_NAMES, ""));
    when(!r.excludedNames.empty(), Setting(CERTMGR_SETTING_EXCLUDED_NAMES, Joined(r.excludedNames)),
         Setting(CERTMGR_SETTING_EXCLUDED_NAMES, ""));
    when(!r.altNames.empty(), Setting(CERTMGR_SETTING_SUBJECT_ALT_NAMES, Joined(r.altNames)),
         Setting(CERTMGR_SETTING_SUBJECT_ALT_NAMES, ""));
    when(r.pfxProtection == PfxProtection::Modern,
         Setting(CERTMGR_SETTING_PFX_ENCRYPTION, CERTMGR_PFX_MODERN),
         Setting(CERTMGR_SETTING_PFX_ENCRYPTION, CERTMGR_PFX_COMPATIBLE));
    // Inverted on purpose: the component replaces by default, so ReplaceExisting=0 is the choice
    // that differs and is sent only when replacing was not agreed to.
    when(!r.replaceExisting, Setting(CERTMGR_SETTING_REPLACE_EXISTING, 0),
         Setting(CERTMGR_SETTING_REPLACE_EXISTING, 1));
    when(!r.certOut.empty(), Setting(CERTMGR_SETTING_CERT_OUT, r.certOut),
         Setting(CERTMGR_SETTING_CERT_OUT, ""));
    when(!r.chainOut.empty(), Setting(CERTMGR_SETTING_CHAIN_OUT, r.chainOut),
         Setting(CERTMGR_SETTING_CHAIN_OUT, ""));
    when(!r.keyOut.empty(), Setting(CERTMGR_SETTING_KEY_OUT, r.keyOut), Setting(CERTMGR_SETTING_KEY_OUT, ""));
    when(!r.caOut.empty(), Setting(CERTMGR_SETTING_CA_OUT, r.caOut), Setting(CERTMGR_SETTING_CA_OUT, ""));
    when(r.keyEncrypt, Setting(CERTMGR_SETTING_KEY_OUT_ENCRYPTED, 1),
         Setting(CERTMGR_SETTING_KEY_OUT_ENCRYPTED, 0));
    return s;
}

}  // namespace

// Omits every choice that matches the component's default, keeping the list to what this request
// changes.
std::vector<std::string> SettingsFor(const CertRequest& r) {
    return Settings(r, false);
}

// Spells out every default too, so a reused instance drops whatever the previous request set.
std::vector<std::string> EverySettingFor(const CertRequest& r) {
    return Settings(r, true);
}
