// SPDX-License-Identifier: Apache-2.0
#include "settings.h"

#include "errors.h"
#include "textutil.h"

#include <certmgr.h>

#include <string>

namespace certmgr {

namespace {

// 9999-12-31T23:59:59Z: GeneralizedTime has four digits for the year.
constexpr long long kLastSecond = 253402300799LL;

using Apply = void (*)(Settings&, std::string_view name, std::string_view value);

// The bound passed to ParseDecimal is the largest uint32, which the cast to validDays relies on;
// zero is refused separately. Worked numbers: with now at 1,700,000,000 seconds, 2,900,000 days
// end at 252,260,000,000 and pass CheckEndsInTime, while 3,000,000 days reach 260,900,000,000,
// past kLastSecond, and fail.
void ApplyValidity(Settings& settings, std::string_view name, std::string_view value) {
    const auto days = ParseDecimal(value, 4294967295ULL);
    if (!days || *days == 0) {
        Fail(std::string(name) + " must be a whole number of days, 1 or more, not " +
             Quoted(std::string(value)) + ".");
    }
    const auto validDays = static_cast<std::uint32_t>(*days);
    // The end is checked before validityDays is assigned, so a refused length never reaches the
    // settings.
    CheckEndsInTime(std::time(nullptr), validDays);
    settings.validityDays = validDays;
}

// The upper bound of 8192 goes to ParseDecimal; the lower bound of 512 is checked here, so 511 and
// 8193 are both refused.
void ApplyKeyLength(Settings& settings, std::string_view name, std::string_view value) {
    const auto bits = ParseDecimal(value, 8192);
    if (!bits || *bits < 512) {
        Fail(std::string(name) + " must be an RSA key length from 512 to 8192 bits, not " +
             Quoted(std::string(value)) + ".");
    }
    settings.keyBits = static_cast<int>(*bits);
}

void ApplyKeyType(Settings& settings, std::string_view name, std::string_view value) {
    // Only the kind from KeyTypeNamed is kept; the setting's name is passed along for its
    // messages.
    settings.keyType = KeyTypeNamed(value, name).kind;
}

void ApplyPermittedNames(Settings& settings, std::string_view name, std::string_view value) {
    // The parsed list replaces the earlier one whole, so a second setting overrides rather than
    // adds.
    settings.permittedNames = ParseNameLimits(value, name);
}

void ApplyExcludedNames(Settings& settings, std::string_view name, std::string_view value) {
    settings.excludedNames = ParseNameLimits(value, name);
}

void ApplyPfxEncryption(Settings& settings, std::string_view name, std::string_view value) {
    // The value is compared exactly, with no trimming or case folding.
    if (value == CERTMGR_PFX_MODERN) {
        settings.pfxFormat = PfxFormat::Aes256;
    } else if (value == CERTMGR_PFX_COMPATIBLE) {
        settings.pfxFormat = PfxFormat::TripleDes;
    } else {
        Fail(std::string(name) +
             " must be " CERTMGR_PFX_COMPATIBLE " (the compatible file) or " CERTMGR_PFX_MODERN
             " (the modern one), not " +
             Quoted(std::string(value)) + ".");
    }
}

void ApplyAltNames(Settings& settings, std::string_view name, std::string_view value) {
    // A blank or all-whitespace value resets altNames to unset, which brings back the name derived
    // from the common name. Any other value replaces the list.
    if (TrimBlanks(value).empty()) {
        settings.altNames.reset();
    } else {
        settings.altNames = ParseAltNameList(value, name);
    }
}

void ApplyReplaceExisting(Settings& settings, std::string_view name, std::string_view value) {
    // Only the exact texts "0" and "1" pass; "true" or " 1" are refused.
    if (value != "0" && value != "1") {
        Fail(std::string(name) + " must be 1 or 0, not " + Quoted(std::string(value)) + ".");
    }
    settings.replaceExisting = value == "1";
}

void ApplyAuthority(Settings& settings, std::string_view name, std::string_view value) {
    if (value != "0" && value != "1") {
        Fail(std::string(name) +
             " must be 1 (the certificate can sign other certificates) or 0 (it cannot), not " +
             Quoted(std::string(value)) + ".");
    }
    settings.authority = value == "1";
}

// A path, taken as given; whether it can be written is found when the files are written.
template <std::string Settings::*Field>
void ApplyPath(Settings& settings, std::string_view, std::string_view value) {
    settings.*Field = std::string(value);
}

void ApplyKeyOutEncrypted(Settings& settings, std::string_view name, std::string_view value) {
    if (value != "0" && value != "1") {
        Fail(std::string(name) + " must be 1 (encrypt the key file with the password) or 0 (do not), not " +
             Quoted(std::string(value)) + ".");
    }
    settings.keyOutEncrypted = value == "1";
}

void ApplyKeyRacers(Settings& settings, std::string_view name, std::string_view value) {
    // Zero is allowed here and means one thread per usable core; anything from 1 to 64 is taken as
    // a thread count.
    const auto racers = ParseDecimal(value, 64);
    if (!racers) {
        Fail(std::string(name) + " must be 0 (one per core) or a number of threads up to 64, not " +
             Quoted(std::string(value)) + ".");
    }
    settings.keyRacers = static_cast<unsigned>(*racers);
}

// Pairs a setting's public name with the function that parses and stores its value.
struct Row {
    std::string_view name;
    Apply apply;
};

// Lookup scans this table linearly, so the first row with a matching name wins. Its order is also
// the order in which the unknown-setting message lists the names.
constexpr Row kSettings[] = {
    {CERTMGR_SETTING_VALIDITY_DAYS, ApplyValidity},
    {CERTMGR_SETTING_KEY_LENGTH, ApplyKeyLength},
    {CERTMGR_SETTING_PFX_ENCRYPTION, ApplyPfxEncryption},
    {CERTMGR_SETTING_KEY_RACERS, ApplyKeyRacers},
    {CERTMGR_SETTING_SUBJECT_ALT_NAMES, ApplyAltNames},
    {CERTMGR_SETTING_REPLACE_EXISTING, ApplyReplaceExisting},
    {CERTMGR_SETTING_AUTHORITY, ApplyAuthority},
    {CERTMGR_SETTING_KEY_TYPE, ApplyKeyType},
    {CERTMGR_SETTING_PERMITTED_NAMES, ApplyPermittedNames},
    {CERTMGR_SETTING_EXCLUDED_NAMES, ApplyExcludedNames},
    {CERTMGR_SETTING_CERT_OUT, ApplyPath<&Settings::certOut>},
    {CERTMGR_SETTING_CHAIN_OUT, ApplyPath<&Settings::chainOut>},
    {CERTMGR_SETTING_KEY_OUT, ApplyPath<&Settings::keyOut>},
    {CERTMGR_SETTING_CA_OUT, ApplyPath<&Settings::caOut>},
    {CERTMGR_SETTING_KEY_OUT_ENCRYPTED, ApplyKeyOutEncrypted},
};

}  // namespace

void CheckEndsInTime(std::time_t now, std::uint32_t days) {
    // The sum is done in long long, so even 4294967295 days (about 3.7e14 seconds) cannot
    // overflow.
    if (static_cast<long long>(now) + static_cast<long long>(days) * 86400LL > kLastSecond) {
        Fail(std::string(CERTMGR_SETTING_VALIDITY_DAYS) + " of " + std::to_string(days) +
             " days would end the certificate after 9999-12-31, the last date a certificate can hold.");
    }
}

void ApplySetting(Settings& settings, std::string_view text) {
    // The text is split at the first '=', so the value may itself hold '='. For example, "x=a=b"
    // gives the name "x" and the value "a=b".
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        Fail("The setting " + Quoted(std::string(text)) + " is not of the form name=value.");
    }
    // The name is not trimmed, so " x" matches no row.
    const auto name = text.substr(0, equals);
    for (const Row& row : kSettings) {
        if (row.name == name) {
            // Work on a copy, so that a refused value leaves the earlier one in place.
            Settings updated = settings;
            row.apply(updated, name, text.substr(equals + 1));
            // The copy replaces the settings only when apply returned without failing.
            settings = std::move(updated);
            return;
        }
    }
    // The message lists every name, comma-separated, as in "a, b, c".
    std::string known;
    for (const Row& row : kSettings) {
        known += known.empty() ? "" : ", ";
        known += row.name;
    }
    Fail("The setting " + Quoted(std::string(name)) + " is unknown; known settings are " + known + ".");
}

}  // namespace certmgr
