// SPDX-License-Identifier: Apache-2.0
// Name limits of a certificate authority made here: the domains, address ranges and e-mail domains it
// may vouch for or not, written as a critical name-constraints extension (RFC 5280, 4.2.1.10).
#pragma once

#include "identity.h"

#include <string>
#include <string_view>
#include <vector>

namespace certmgr {

struct NameLimit {
    enum class Kind { Dns, Ip, Email };
    Kind kind = Kind::Dns;
    // Dns and Email: the domain in ASCII ("xn--" form); Ip: the address then the mask, 8 or 32 bytes.
    std::string value;
    std::string text;  // as the setting gave it, for messages
};

// A comma-separated list of limits: "example.com" (the domain and every name under it), "10.0.0.0/8" or
// "fd00::/8" (an address range; a lone address is a range of one), "@example.com" (e-mail addresses at
// the domain and under it). Throws a Failure naming the first bad entry.
std::vector<NameLimit> ParseNameLimits(std::string_view list, std::string_view settingName);

// Adds the critical name-constraints extension. A CA permitted DNS names but no address range also
// excludes every IPv4 and IPv6 address, since a permitted list of one kind leaves the other kinds
// open: otherwise it could vouch for any address, which nobody who limited it to names meant.
void AddNameConstraints(X509* cert, const std::vector<NameLimit>& permitted,
                        const std::vector<NameLimit>& excluded);

// Refuses limits that the signer or the authorities above it could not have given: a permitted range
// wider than what they permit of its kind, or one that lies wholly among the names they exclude. A
// certificate authority below them may narrow their limits, never widen them.
void CheckLimitsWithin(const std::vector<NameLimit>& permitted, const Identity& signer);

}  // namespace certmgr
