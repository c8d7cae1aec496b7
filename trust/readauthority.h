// SPDX-License-Identifier: Apache-2.0
// The authority to trust, read through the certificate component: the facts the trust code needs
// come from the same reading of the file that every other verb uses.
#pragma once

#include <string>
#include <vector>

#include "trust/trust.h"

namespace trust {

struct AuthorityRead {
    bool read = false;
    std::string error;  // the component's text when not read
    Authority authority;
};

// A CA's .pfx (opened with password; only its certificate is used) or a PEM or DER certificate file.
AuthorityRead ReadAuthority(const std::string& file, const std::string& password);
// A certificate given as DER bytes, as the system-store helper receives it.
AuthorityRead ReadAuthorityDer(const std::vector<unsigned char>& der);

}  // namespace trust
