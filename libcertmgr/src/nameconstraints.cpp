// SPDX-License-Identifier: Apache-2.0
#include "nameconstraints.h"

#include "altnames.h"
#include "errors.h"
#include "textutil.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace certmgr {

namespace {

using NameConstraintsPtr = OsslPtr<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;
using GeneralSubtreePtr = OsslPtr<GENERAL_SUBTREE, GENERAL_SUBTREE_free>;

// Every IPv4 and every IPv6 address: the address and the mask all zero.
const NameLimit kAllIpv4{NameLimit::Kind::Ip, std::string(8, '\0'), "0.0.0.0/0"};
// Sixteen address bytes then sixteen mask bytes; Within and BaseText tell this form from the IPv4
// one by its length, 32 against 8.
const NameLimit kAllIpv6{NameLimit::Kind::Ip, std::string(32, '\0'), "::/0"};

// Lowers byte by byte; the cast to unsigned char keeps bytes above 0x7F from reaching std::tolower
// as negative values, which would be undefined.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// The size test comes first, so substr is never asked for a position before the start of a shorter
// text.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Builds the message from the setting name, a colon, the quoted entry and the reason, then throws
// through Fail, so no caller goes on past it.
[[noreturn]] void FailEntry(std::string_view settingName, std::string_view entry, const std::string& why) {
    Fail(std::string(settingName) + ": " + Quoted(std::string(entry)) + " " + why);
}

// Parses `domain` as a subject alternative name and keeps only a DNS name without a leading "*.";
// `entry` is the whole setting text, used only in the message. The result is lower-cased, as
// Ia5Text lowers a CA's bases, so later comparisons ignore case: "@Example.COM" gives
// "example.com".
std::string Domain(std::string_view settingName, std::string_view entry, std::string_view domain) {
    const auto name = AltNameOf(domain);
    if (!name || name->kind != AltName::Kind::Dns || name->value.substr(0, 2) == "*.") {
        FailEntry(settingName, entry,
                  "is not a domain, an address range (10.0.0.0/8, fd00::/8) or an e-mail domain (@example.com). "
                  "A domain such as example.com covers itself and every name under it, so it takes no \"*.\".");
    }
    return Lower(name->value);
}

NameLimit Range(std::string_view settingName, std::string_view entry) {
    const auto slash = entry.find('/');
    const std::string address(entry.substr(0, slash));
    unsigned char bytes[16] = {};
    std::size_t size = 0;
    // Texts of 64 characters or more are refused unparsed; IPv4 is tried before IPv6, which sets
    // the size to 4 or 16 bytes.
    if (address.size() < 64 && inet_pton(AF_INET, address.c_str(), bytes) == 1) {
        size = 4;
    } else if (address.size() < 64 && inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
        size = 16;
    } else {
        FailEntry(settingName, entry, "is not an address range such as 10.0.0.0/8 or fd00::/8.");
    }
    std::size_t prefix = size * 8;
    if (slash != std::string_view::npos) {
        // The bound passed is the address length in bits, 32 or 128, as the message below tells.
        const auto parsed = ParseDecimal(entry.substr(slash + 1), size * 8);
        if (!parsed) {
            FailEntry(settingName, entry,
                      "has no prefix length from 0 to " + std::to_string(size * 8) + " after its \"/\".");
        }
        prefix = static_cast<std::size_t>(*parsed);
    }
    std::string mask(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Each mask byte takes up to eight of the prefix bits still left: for a prefix of 12, byte
        // 0 gets 8 bits (ff), byte 1 gets 4 (f0) and the rest none. The & 0xFF drops the bits the
        // int shift pushes above the byte.
        const std::size_t bits = std::min<std::size_t>(8, prefix > i * 8 ? prefix - i * 8 : 0);
        mask[i] = static_cast<char>(bits == 0 ? 0 : (0xFF << (8 - bits)) & 0xFF);
        if ((bytes[i] & ~static_cast<unsigned char>(mask[i])) != 0) {
            // A typo or a misunderstanding: the range meant is not the one written.
            FailEntry(settingName, entry,
                      "has address bits set beyond its first " + std::to_string(prefix) +
                          "; write the range by its first address.");
        }
    }
    // Address then mask is the octet string RFC 5280 gives an iPAddress constraint.
    return {NameLimit::Kind::Ip, std::string(reinterpret_cast<char*>(bytes), size) + mask, std::string(entry)};
}

// Expects a non-empty entry, since front() is read at once. The order of tests decides the kind: a
// leading "@" is an e-mail domain, any other "@" a mailbox and refused, a "/" or ":" (every IPv6
// address has one) a range, a bare IPv4 address a range of one, and anything else a domain.
NameLimit LimitOf(std::string_view settingName, std::string_view entry) {
    if (entry.front() == '@') {
        return {NameLimit::Kind::Email, Domain(settingName, entry, entry.substr(1)), std::string(entry)};
    }
    if (entry.find('@') != std::string_view::npos) {
        FailEntry(settingName, entry, "names one mailbox; limits take e-mail domains, such as @example.com.");
    }
    if (entry.find('/') != std::string_view::npos || entry.find(':') != std::string_view::npos) {
        return Range(settingName, entry);
    }
    std::string probe(entry);
    unsigned char bytes[4];
    // Without this probe a bare dotted IPv4 address would go on to Domain as if it were a host
    // name.
    if (probe.size() < 64 && inet_pton(AF_INET, probe.c_str(), bytes) == 1) {
        return Range(settingName, entry);
    }
    return {NameLimit::Kind::Dns, Domain(settingName, entry, entry), std::string(entry)};
}

// The content is an OCTET STRING for an address and an IA5String otherwise; should any step fail,
// both smart pointers still own their objects and free them. GENERAL_NAME_set0_value takes
// ownership of the content, hence the release.
GeneralNamePtr NameOf(int type, const std::string& value) {
    GeneralNamePtr name(GENERAL_NAME_new());
    Asn1StringPtr content(type == GEN_IPADD ? ASN1_OCTET_STRING_new() : ASN1_IA5STRING_new());
    if (!name || !content ||
        ASN1_STRING_set(content.get(), value.data(), static_cast<int>(value.size())) != 1) {
        FailOssl("The name constraints could not be made");
    }
    GENERAL_NAME_set0_value(name.get(), type, content.release());
    return name;
}

// The subtrees of one limit: an e-mail domain is the host itself and, with a leading dot, the hosts
// under it, as RFC 5280 writes e-mail constraints.
std::vector<GeneralNamePtr> BasesOf(const NameLimit& limit) {
    std::vector<GeneralNamePtr> bases;
    switch (limit.kind) {
        case NameLimit::Kind::Dns:
            bases.push_back(NameOf(GEN_DNS, limit.value));
            break;
        case NameLimit::Kind::Ip:
            bases.push_back(NameOf(GEN_IPADD, limit.value));
            break;
        case NameLimit::Kind::Email:
            bases.push_back(NameOf(GEN_EMAIL, limit.value));
            // For "@example.com" the two bases are "example.com" and ".example.com".
            bases.push_back(NameOf(GEN_EMAIL, "." + limit.value));
            break;
    }
    return bases;
}

// Returns null for an empty list, which leaves that field out of the extension; otherwise the
// caller owns the stack and every subtree in it.
STACK_OF(GENERAL_SUBTREE) * SubtreesOf(const std::vector<NameLimit>& limits) {
    if (limits.empty()) {
        return nullptr;
    }
    STACK_OF(GENERAL_SUBTREE)* subtrees = sk_GENERAL_SUBTREE_new_null();
    if (subtrees == nullptr) {
        FailOssl("The name constraints could not be made");
    }
    // The stack hangs on this temporary owner while the loop runs, so a FailOssl thrown there
    // frees the stack with every subtree already pushed.
    NameConstraintsPtr owner(NAME_CONSTRAINTS_new());  // frees the stack should a step below fail
    if (!owner) {
        // The owner does not exist yet, so the stack is freed by hand.
        sk_GENERAL_SUBTREE_free(subtrees);
        FailOssl("The name constraints could not be made");
    }
    owner->permittedSubtrees = subtrees;
    for (const NameLimit& limit : limits) {
        for (GeneralNamePtr& base : BasesOf(limit)) {
            GeneralSubtreePtr subtree(GENERAL_SUBTREE_new());
            if (!subtree) {
                FailOssl("The name constraints could not be made");
            }
            // The new subtree may already carry a base of its own; it is freed before being
            // replaced so it does not leak.
            GENERAL_NAME_free(subtree->base);
            subtree->base = base.release();
            // Push returns 0 on failure, and the subtree, with its base, is then still freed by
            // its pointer; only after a successful push is it released to the stack.
            if (sk_GENERAL_SUBTREE_push(subtrees, subtree.get()) == 0) {
                FailOssl("The name constraints could not be made");
            }
            subtree.release();
        }
    }
    // Detaching here keeps the owner's destructor from freeing the stack being returned.
    owner->permittedSubtrees = nullptr;
    return subtrees;
}

// Lower-cased so that names compare without regard to case.
std::string Ia5Text(const ASN1_IA5STRING* text) {
    return Lower(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                  static_cast<std::size_t>(ASN1_STRING_length(text))));
}

// Whether every name that `ours` covers is also covered by `theirs`, for bases of one kind.
bool Within(const GENERAL_NAME* ours, const GENERAL_NAME* theirs) {
    // A base of one kind says nothing of names of another.
    if (ours->type != theirs->type) {
        return false;
    }
    switch (ours->type) {
        case GEN_DNS: {
            const std::string o = Ia5Text(ours->d.dNSName);
            const std::string t = Ia5Text(theirs->d.dNSName);
            // An empty base covers every DNS name.
            if (t.empty()) {
                return true;
            }
            // A base with a leading dot covers the names under it only (as OpenSSL and NSS read it).
            return t.front() == '.' ? EndsWith(o, t) && o.size() > t.size() : o == t || EndsWith(o, "." + t);
        }
        case GEN_EMAIL: {
            const std::string o = Ia5Text(ours->d.rfc822Name);
            const std::string t = Ia5Text(theirs->d.rfc822Name);
            if (t.find('@') != std::string::npos) {
                return false;  // one mailbox covers no domain
            }
            // Against a dotted base ".example.com", both ".example.com" and ".a.example.com" fit
            // but "example.com" does not; a plain base must match exactly, and an empty one covers
            // all.
            return t.empty() || (t.front() == '.' ? EndsWith(o, t) : o == t);
        }
        case GEN_IPADD: {
            const ASN1_OCTET_STRING* o = ours->d.iPAddress;
            const ASN1_OCTET_STRING* t = theirs->d.iPAddress;
            const int size = ASN1_STRING_length(o);
            // Both must be of one family, IPv4 in 8 bytes or IPv6 in 32; any other length is never
            // within.
            if (size != ASN1_STRING_length(t) || (size != 8 && size != 32)) {
                return false;
            }
            const unsigned char* ob = ASN1_STRING_get0_data(o);
            const unsigned char* tb = ASN1_STRING_get0_data(t);
            const int half = size / 2;
            for (int i = 0; i < half; ++i) {
                const unsigned char theirMask = tb[half + i];
                if ((ob[half + i] & theirMask) != theirMask || (ob[i] & theirMask) != (tb[i] & theirMask)) {
                    return false;
                }
            }
            return true;
        }
        default:
            return false;
    }
}

// Writes a base back in the settings' own notation for messages: an e-mail domain with its "@", a
// range as address, "/" and prefix.
std::string BaseText(const GENERAL_NAME* base) {
    switch (base->type) {
        case GEN_DNS:
            return Ia5Text(base->d.dNSName);
        case GEN_EMAIL:
            return "@" + Ia5Text(base->d.rfc822Name);
        case GEN_IPADD: {
            const int size = ASN1_STRING_length(base->d.iPAddress);
            if (size != 8 && size != 32) {
                return "an address range";
            }
            const unsigned char* bytes = ASN1_STRING_get0_data(base->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = {};
            // inet_ntop reads only the first half, the address: 4 or 16 bytes by family.
            inet_ntop(size == 8 ? AF_INET : AF_INET6, bytes, text, sizeof text);
            int prefix = 0;
            // Counts the leading one bits of the mask, byte after byte: ff f0 00 00 gives 8 + 4 =
            // 12.
            for (int i = size / 2; i < size; ++i) {
                for (unsigned char bit = 0x80; bit != 0 && (bytes[i] & bit) != 0; bit >>= 1) {
                    ++prefix;
                }
            }
            return std::string(text) + "/" + std::to_string(prefix);
        }
        default:
            return "a name of another kind";
    }
}

// The subject's first common name, converted to UTF-8 and quoted; with none, or one that cannot be
// converted, the phrase "without a common name" reads on from "the certificate authority ".
std::string LabelOf(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    unsigned char* utf8 = nullptr;
    const int size =
        index < 0 ? -1 : ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (size < 0) {
        return "without a common name";
    }
    std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(size));
    OPENSSL_free(utf8);
    return Quoted(text);
}

}  // namespace

// Entries become limits in order, so the first bad entry throws before later ones are looked at.
std::vector<NameLimit> ParseNameLimits(std::string_view list, std::string_view settingName) {
    std::vector<NameLimit> limits;
    for (const std::string_view entry : ListEntries(list, settingName)) {
        limits.push_back(LimitOf(settingName, entry));
    }
    return limits;
}

void AddNameConstraints(X509* cert, const std::vector<NameLimit>& permitted,
                        const std::vector<NameLimit>& excluded) {
    // A copy, so the added all-address exclusions never reach the caller's list.
    std::vector<NameLimit> allExcluded = excluded;
    const auto has = [](const std::vector<NameLimit>& limits, NameLimit::Kind kind) {
        return std::any_of(limits.begin(), limits.end(), [kind](const NameLimit& l) { return l.kind == kind; });
    };
    // Only DNS limits with no address range call for this; e-mail limits alone do not.
    if (has(permitted, NameLimit::Kind::Dns) && !has(permitted, NameLimit::Kind::Ip)) {
        for (const NameLimit* all : {&kAllIpv4, &kAllIpv6}) {
            const bool present = std::any_of(excluded.begin(), excluded.end(),
                                             [all](const NameLimit& l) { return l.value == all->value; });
            if (!present) {
                allExcluded.push_back(*all);
            }
        }
    }
    // With nothing to permit or exclude, no extension is written.
    if (permitted.empty() && allExcluded.empty()) {
        return;
    }
    NameConstraintsPtr constraints(NAME_CONSTRAINTS_new());
    if (!constraints) {
        FailOssl("The name constraints could not be made");
    }
    // The stacks become owned by `constraints` and are freed with it after the extension has been
    // encoded into the certificate.
    constraints->permittedSubtrees = SubtreesOf(permitted);
    constraints->excludedSubtrees = SubtreesOf(allExcluded);
    // Critical, as RFC 5280 requires: a client that cannot read the limits must not trust the CA at all.
    if (X509_add1_ext_i2d(cert, NID_name_constraints, constraints.get(), 1, X509V3_ADD_DEFAULT) != 1) {
        FailOssl("The name constraints extension could not be made");
    }
}

void CheckLimitsWithin(const std::vector<NameLimit>& permitted, const Identity& signer) {
    // The signer first, then each certificate of its chain, so each of them is checked in turn.
    std::vector<X509*> cas{signer.cert.get()};
    for (int i = 0; i < sk_X509_num(signer.chain.get()); ++i) {
        cas.push_back(sk_X509_value(signer.chain.get(), i));
    }
    for (X509* ca : cas) {
        // A found value of -1 means the extension is absent; any other value with no result means
        // it is there but could not be decoded, or appears more than once.
        int found = -1;
        const NameConstraintsPtr theirs(
            static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca, NID_name_constraints, &found, nullptr)));
        if (!theirs) {
            if (found != -1) {
                Fail("The name constraints of the certificate authority " + LabelOf(ca) + " cannot be read.");
            }
            continue;
        }
        const std::string who =
            (ca == signer.cert.get() ? "the signing certificate " : "the certificate authority ") + LabelOf(ca);
        for (const NameLimit& limit : permitted) {
            // Each base is checked on its own: for "@example.com", a CA permitting only
            // ".example.com" refuses it, since the base "example.com" fits none.
            for (const GeneralNamePtr& base : BasesOf(limit)) {
                std::string allowed;
                bool kindLimited = false;
                bool inside = false;
                // sk_GENERAL_SUBTREE_num gives -1 for a missing field, so the loop does not run.
                // Only their bases of our kind count: with none, the kind is open; with some, ours
                // must lie within at least one, and all are gathered to be named in the message.
                for (int i = 0; i < sk_GENERAL_SUBTREE_num(theirs->permittedSubtrees); ++i) {
                    const GENERAL_NAME* their = sk_GENERAL_SUBTREE_value(theirs->permittedSubtrees, i)->base;
                    if (their->type != base->type) {
                        continue;
                    }
                    kindLimited = true;
                    inside = inside || Within(base.get(), their);
                    allowed += (allowed.empty() ? "" : ", ") + BaseText(their);
                }
                if (kindLimited && !inside) {
                    Fail("The name limit " + Quoted(limit.text) + " is wider than what " + who +
                         " may vouch for (" + allowed +
                         "): a certificate authority below it may narrow its limits, never widen them.");
                }
                // Only a base wholly inside one of theirs is refused here.
                for (int i = 0; i < sk_GENERAL_SUBTREE_num(theirs->excludedSubtrees); ++i) {
                    const GENERAL_NAME* their = sk_GENERAL_SUBTREE_value(theirs->excludedSubtrees, i)->base;
                    if (Within(base.get(), their)) {
                        Fail("The name limit " + Quoted(limit.text) + " lies among the names that " + who +
                             " may not vouch for (" + BaseText(their) + ").");
                    }
                }
            }
        }
    }
}

}  // namespace certmgr
