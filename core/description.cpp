// SPDX-License-Identifier: Apache-2.0
#include "core/description.h"

#include "core/certmgr.h"

#include <array>

namespace {

using json = nlohmann::json;

// One instance that keeps the description the component hands over, and asks `stop` at each step.
class Describer : public CCertMgr {
public:
    // `stop` may be empty; OnComponentEvent3 then never cancels.
    explicit Describer(const std::function<bool()>& stop) : m_stop(stop) {}

    // Each call replaces the text, so the last description handed over is the one Finish parses.
    std::int32_t OnComponentEvent1(std::intptr_t* params) override {
        // The sink put the length of the text, entry 0 of the length array, in entry 6.
        m_text.assign(reinterpret_cast<const char*>(params[0]), static_cast<std::size_t>(params[6]));
        return 0;
    }
    // Returning 1 asks the component to cancel the running call; 0 lets it go on.
    std::int32_t OnComponentEvent3(std::intptr_t*) override { return m_stop && m_stop() ? 1 : 0; }

    // DescribeFile fills m_text through OnComponentEvent1 before Finish reads it, so Finish must
    // run after it.
    DescribeOutcome Describe(const std::string& path, const std::string& password) {
        DescribeOutcome outcome;
        outcome.result = DescribeFile(path, password);
        Finish(outcome);
        return outcome;
    }

    void Finish(DescribeOutcome& outcome) {
        if (outcome.result != 0) {
            outcome.error = GetLastErrorText();
            return;
        }
        // Parsing without exceptions turns malformed text into a discarded value instead of
        // throwing.
        outcome.document = json::parse(m_text, nullptr, false);
        // Text that parses but lacks "certificates" is refused too: the result becomes 1 and the
        // document null, so callers never see a half description as a success.
        if (outcome.document.is_discarded() || !outcome.document.contains("certificates")) {
            outcome.result = 1;
            outcome.error = "The certificate manager's description of the file could not be read.";
            outcome.document = nullptr;
        }
    }

private:
    std::function<bool()> m_stop;
    std::string m_text;
};

// Returns a shared static null when the member is missing or the value is not an object, so
// lookups chain: Member(Member(cert, "key"), "type") on a certificate without "key" gives null,
// and Text then gives "".
const json& Member(const json& object, const char* name) {
    static const json kNull;
    return object.is_object() && object.contains(name) ? object[name] : kNull;
}

std::string Text(const json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

// Any value that is not an array holds nothing, so a missing list answers false.
bool Contains(const json& list, const char* name) {
    if (!list.is_array()) {
        return false;
    }
    for (const json& entry : list) {
        if (entry == name) {
            return true;
        }
    }
    return false;
}

// "2036-12-11T..." as "11 Dec 2036".
std::string Day(const std::string& iso) {
    static const std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (iso.size() < 10) {
        return iso;
    }
    // The leading zero drops in the conversion: "2030-03-05T…" gives month 3 and day 5, then "5
    // Mar 2030". A month outside 1 to 12 returns the text unchanged.
    const int month = std::stoi(iso.substr(5, 2));
    const int day = std::stoi(iso.substr(8, 2));
    if (month < 1 || month > 12) {
        return iso;
    }
    return std::to_string(day) + " " + kMonths[static_cast<std::size_t>(month - 1)] + " " + iso.substr(0, 4);
}

// Joins the "value" member of each entry with ", ". An entry without one adds an empty item, and a
// null list gives "".
std::string Names(const json& names) {
    std::string text;
    for (const json& name : names) {
        text += (text.empty() ? "" : ", ") + Text(Member(name, "value"));
    }
    return text;
}

}  // namespace

// A fresh instance for each call, so no settings or loaded certificate carry over from another
// run.
DescribeOutcome DescribeCertificateFile(const std::string& path, const std::string& password,
                                        const std::function<bool()>& stop) {
    Describer describer(stop);
    return describer.Describe(path, password);
}

DescribeOutcome DescribeSigningFile(const std::string& path, const std::string& password,
                                    const std::function<bool()>& stop) {
    Describer describer(stop);
    DescribeOutcome outcome;
    // The signing load runs first on the same instance. When it fails, its error text is returned
    // and no description is made.
    outcome.result = describer.LoadSigningCertificate(path, password, "");
    if (outcome.result != 0) {
        outcome.error = describer.GetLastErrorText();
        return outcome;
    }
    return describer.Describe(path, password);
}

// An index out of range, or a document without a certificate list, gives CertFacts with all its
// defaults.
CertFacts FactsOfDescribed(const json& document, std::size_t index, const std::string& password) {
    CertFacts facts;
    const json& certs = Member(document, "certificates");
    if (!certs.is_array() || index >= certs.size()) {
        return facts;
    }
    const json& cert = certs[index];
    // Comparing with true makes a missing or non-boolean "ca" count as false; the other flags read
    // the same way.
    facts.authority = Member(cert, "ca") == true;
    facts.validityDays = Member(cert, "validityDays").is_number() ? Member(cert, "validityDays").get<std::int64_t>() : 0;
    for (const json& name : Member(cert, "subjectAltNames")) {
        facts.anyAltName = true;
        facts.dnsAltName = facts.dnsAltName || Member(name, "type") == "DNS";
    }
    const json& purposes = Member(cert, "extendedKeyUsage");
    // "anyExtendedKeyUsage" counts as server authentication too.
    facts.serverAuth = Contains(purposes, "serverAuth") || Contains(purposes, "anyExtendedKeyUsage");
    facts.keyType = Text(Member(Member(cert, "key"), "type"));
    const json& bits = Member(Member(cert, "key"), "bits");
    facts.keyBits = bits.is_number() ? bits.get<int>() : 0;
    facts.signatureHash = Text(Member(cert, "signatureHash"));
    facts.selfSigned = Member(cert, "selfSigned") == true;
    facts.outsideNameLimits = Member(cert, "outsideNameLimits") == true;
    // Random serial numbers are 64 bits or more; one of 32 bits or fewer was chosen by hand.
    facts.fixedSerial = Text(Member(cert, "serial")).size() <= 8;

    const json& pkcs12 = Member(document, "pkcs12");
    if (pkcs12.is_object()) {
        const std::string cipher = Text(Member(Member(pkcs12, "certificates"), "encryption")) + " " +
                                   Text(Member(Member(pkcs12, "privateKey"), "encryption"));
        // AES is tested first over both encryptions joined, so certificates under DES-EDE3 and a
        // key under AES give Aes. Any other pair gives Other, which no rule tests.
        facts.pfx = cipher.find("AES") != std::string::npos    ? PfxCipher::Aes
                    : cipher.find("DES-EDE3") != std::string::npos ? PfxCipher::TripleDes
                                                                   : PfxCipher::Other;
        // Any second certificate in the description counts as a chain. The password is judged only
        // when the file is a .pfx.
        facts.pfxWithChain = certs.size() > 1;
        facts.passwordNonAscii = HasNonAscii(password);
    }
    return facts;
}

// "sentence" repeats the other fields as Verdict::Sentence joins them.
json VerdictsJson(const std::vector<Verdict>& verdicts) {
    json list = json::array();
    for (const Verdict& verdict : verdicts) {
        list.push_back({{"rule", verdict.rule},
                        {"clients", verdict.clients},
                        {"reason", verdict.reason},
                        {"change", verdict.change},
                        {"sentence", verdict.Sentence()}});
    }
    return list;
}

// Only the first certificate is summed up. The subject is used when it has no common name, and an
// empty description gives "".
std::string SignerSummary(const json& document) {
    const json& certs = Member(document, "certificates");
    if (!certs.is_array() || certs.empty()) {
        return std::string();
    }
    const json& cert = certs[0];
    std::string name = Text(Member(cert, "commonName"));
    if (name.empty()) {
        name = Text(Member(cert, "subject"));
    }
    // It can sign only as an authority, with no key usage or one naming keyCertSign, and neither
    // expired nor not yet valid; a missing "expired" is null, which is not true.
    const bool canSign = Member(cert, "ca") == true &&
                         (Member(cert, "keyUsage").is_null() || Contains(Member(cert, "keyUsage"), "keyCertSign")) &&
                         Member(cert, "expired") != true && Member(cert, "notYetValid") != true;
    std::string line = name + (canSign ? " · can sign" : " · cannot sign");
    line += " · valid until " + Day(Text(Member(cert, "notAfter")));
    const json& limits = Member(cert, "nameLimits");
    if (limits.is_object()) {
        // A missing list is null and counts as empty, so no clause is added for it.
        if (!Member(limits, "permitted").empty()) {
            line += " · only for " + Names(Member(limits, "permitted"));
        }
        if (!Member(limits, "excluded").empty()) {
            line += " · not for " + Names(Member(limits, "excluded"));
        }
    }
    return line;
}
