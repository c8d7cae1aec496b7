// SPDX-License-Identifier: Apache-2.0
#include "core/clientrules.h"

#include <cctype>

namespace {

// Apple's limit for TLS server certificates issued from 1 September 2020 (and for locally trusted ones
// since iOS 13 and macOS 10.15, at 825 days).
constexpr std::int64_t kAppleMostDays = 825;
// The least RSA length shared by the apple-rsa-size and openssl-key-size rows; a 1024-bit RSA key
// for a site breaks both, so both verdicts come back.
constexpr int kLeastRsaBits = 2048;

// Matches only these exact upper-case names. The default "SHA256" and an empty hash, which is used
// where the key type fixes the hash, never count as weak.
bool WeakHash(const std::string& hash) {
    return hash == "SHA1" || hash == "MD5" || hash == "MD4" || hash == "MD2";
}

// DSA is measured with RSA for the OpenSSL key-size row, while the Apple row checks "RSA" alone;
// EC and Ed25519 keys pass both rows whatever their bits.
bool RsaLike(const std::string& type) {
    return type == "RSA" || type == "RSA-PSS" || type == "DSA";
}

// One row of the table: who refuses, why, and what to change, with a test that returns true when
// the facts break it.
struct Rule {
    const char* name;
    // Rows with false here are reported by JudgeCertificate only; JudgeRequest leaves them out.
    bool beforeMaking;  // worth a question before a certificate is made
    const char* clients;
    const char* reason;
    const char* change;
    // Each row gives a lambda without captures, which converts to this plain function pointer.
    bool (*breaks)(const CertFacts&);
};

const Rule kRules[] = {
    {"apple-validity", true, "Apple devices (macOS, iOS)",
     "they accept a web site's certificate valid for 825 days at most", "Choose 825 days or fewer.",
     [](const CertFacts& f) { return !f.authority && f.validityDays > kAppleMostDays; }},
    {"apple-dns-name", true, "Apple devices (macOS, iOS)",
     "they need the site's host name among the alternative names and do not read the common name",
     "Give the site's host name as the common name or as an alternative name.",
     [](const CertFacts& f) { return !f.authority && !f.dnsAltName; }},
    {"apple-server-auth", true, "Apple devices (macOS, iOS)",
     "they need server authentication (serverAuth) among its extended key usages",
     "Make it as a certificate for servers and clients.",
     [](const CertFacts& f) { return !f.authority && !f.serverAuth; }},
    {"apple-rsa-size", true, "Apple devices (macOS, iOS)", "they refuse RSA keys shorter than 2048 bits",
     "Choose a key of 2048 bits or more.",
     [](const CertFacts& f) { return f.keyType == "RSA" && f.keyBits < kLeastRsaBits; }},
    {"chrome-alt-name", true, "Chrome, Edge and other Chromium browsers",
     "they need an alternative name and no longer fall back to the common name",
     "Give a host name or IP address as the common name or as an alternative name.",
     [](const CertFacts& f) { return !f.authority && !f.anyAltName; }},
    {"chrome-name-limits", true, "Chrome, Edge and other Chromium browsers",
     "they enforce the name limits of the authority above it, even one trusted only on this computer, "
     "and its names lie outside them",
     "Use names within the authority's limits, or have it issued by another authority.",
     [](const CertFacts& f) { return f.outsideNameLimits; }},
    {"firefox-authority-as-site", true, "Firefox",
     "it refuses a certificate authority as a web site's certificate",
     "Make the site's certificate without the certificate-authority choice, issued by a separate authority.",
     [](const CertFacts& f) { return f.authority && f.anyAltName; }},
    {"firefox-reused-serial", true, "Firefox",
     "it refuses a certificate whose issuer and serial number it has seen on another one, as when a "
     "certificate is made again with the same serial number",
     "Leave the serial number empty for a random one.", [](const CertFacts& f) { return f.fixedSerial; }},
    {"openssl-key-size", true, "OpenSSL at its default security level (Debian, Ubuntu, Fedora and what runs on them)",
     "it refuses keys shorter than 2048 bits (\"ee key too small\")", "Choose a key of 2048 bits or more.",
     [](const CertFacts& f) { return RsaLike(f.keyType) && f.keyBits < kLeastRsaBits; }},
    {"openssl-sha1", true, "OpenSSL at its default security level (Debian, Ubuntu, Fedora and what runs on them)",
     "it refuses certificates signed with SHA-1 or MD5 (\"ca md too weak\")",
     "Have it signed again with SHA-256.",
     // The signature of a trusted root on itself is not checked.
     [](const CertFacts& f) { return WeakHash(f.signatureHash) && !(f.selfSigned && f.authority); }},
    {"pfx-aes", false, "Windows Server 2016 and older, iOS, and Android 13 and older",
     "they cannot open a .pfx protected with AES-256", "Write the compatible .pfx (3DES) for them.",
     [](const CertFacts& f) { return f.pfx == PfxCipher::Aes; }},
    {"java-password", true, "Java's keytool", "it cannot open a .pfx whose password holds characters outside ASCII",
     "Choose a password of ASCII letters, digits and signs.",
     [](const CertFacts& f) { return f.pfx != PfxCipher::None && f.passwordNonAscii; }},
    {"azure-3des-chain", false, "Azure App Service", "it refuses a .pfx protected with 3DES that carries the whole chain",
     "Write the modern .pfx (AES-256) for it.",
     [](const CertFacts& f) { return f.pfx == PfxCipher::TripleDes && f.pfxWithChain; }},
};

bool IsAddress(const std::string& text) {
    if (text.find(':') != std::string::npos) {
        return text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
    }
    int dots = 0;
    for (const char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

// The form of a host name: letters, digits, hyphens, underscores and dots, or characters beyond
// ASCII for an internationalized name; a leading "*." for a wildcard.
bool IsHostName(std::string text) {
    // The wildcard prefix is stripped first, so "*.internal" is judged as "internal".
    if (text.rfind("*.", 0) == 0) {
        text.erase(0, 2);
    }
    // After the strip, a name that is empty, longer than 253 bytes, starts with a dot or holds an
    // empty label is refused. A trailing dot passes.
    if (text.empty() || text.size() > 253 || text.front() == '.' || text.find("..") != std::string::npos) {
        return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and up pass unchecked, which lets UTF-8 names through. The cast keeps
        // negative chars away from isalnum.
        if (byte < 0x80 && !std::isalnum(byte) && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    return true;
}

// With beforeMaking true, only rows flagged for that moment are tested; with false, every row is.
std::vector<Verdict> Judge(const CertFacts& facts, bool beforeMaking) {
    std::vector<Verdict> verdicts;
    for (const Rule& rule : kRules) {
        if ((rule.beforeMaking || !beforeMaking) && rule.breaks(facts)) {
            verdicts.push_back({rule.name, rule.clients, rule.reason, rule.change});
        }
    }
    return verdicts;
}

}  // namespace

// For example: "Firefox will refuse it: it refuses a certificate authority as a web site's
// certificate. Make the site's certificate…".
std::string Verdict::Sentence() const {
    return clients + " will refuse it: " + reason + ". " + change;
}

std::vector<Verdict> JudgeCertificate(const CertFacts& facts) {
    return Judge(facts, false);
}

// Judges the facts FactsOfRequest derives, keeping only the rows flagged for the moment before a
// certificate is made.
std::vector<Verdict> JudgeRequest(const CertRequest& request) {
    return Judge(FactsOfRequest(request), true);
}

// Only some facts are set here; the rest keep their defaults from CertFacts. serverAuth stays
// true, signatureHash stays "SHA256" and outsideNameLimits stays false, so apple-server-auth,
// openssl-sha1 and chrome-name-limits never fire for a request.
CertFacts FactsOfRequest(const CertRequest& request) {
    CertFacts facts;
    facts.authority = request.authority;
    facts.validityDays = request.validDays;
    std::vector<std::string> names = request.altNames;
    // The common name stands in only when no alternative names were given. "localhost" passes as a
    // host name and gives a DNS name. "My Server" holds a blank, so it gives no names, and a site
    // certificate then breaks both apple-dns-name and chrome-alt-name.
    if (names.empty() && (IsAddress(request.commonName) || IsHostName(request.commonName))) {
        names.push_back(request.commonName);
    }
    for (const std::string& name : names) {
        facts.anyAltName = true;
        facts.dnsAltName = facts.dnsAltName || !IsAddress(name);
    }
    // For RSA, keyType keeps its default "RSA" and only the length is taken. The EC cases fix the
    // bits from the curve.
    switch (request.keyType) {
        case KeyType::Rsa:
            facts.keyBits = static_cast<int>(request.keyLength);
            break;
        case KeyType::EcdsaP256:
            facts.keyType = "EC";
            facts.keyBits = 256;
            break;
        case KeyType::EcdsaP384:
            facts.keyType = "EC";
            facts.keyBits = 384;
            break;
    }
    facts.selfSigned = !HasSigningFile(request);
    // A serial number of 0 means none was typed and the component draws one at random.
    facts.fixedSerial = request.serialNumber != 0;
    // A .pfx is judged only when there is an output file. Compatible gives 3DES, and any other
    // protection is taken as AES-256.
    if (!request.outputFile.empty()) {
        facts.pfx = request.pfxProtection == PfxProtection::Compatible ? PfxCipher::TripleDes : PfxCipher::Aes;
    }
    // The chain travels with the .pfx exactly when a signing file issues the certificate, the same
    // test that clears selfSigned above.
    facts.pfxWithChain = HasSigningFile(request);
    facts.passwordNonAscii = HasNonAscii(request.password);
    return facts;
}

// Each byte of a multibyte UTF-8 character is 0x80 or more, so the first such byte answers. An
// empty text gives false.
bool HasNonAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}
