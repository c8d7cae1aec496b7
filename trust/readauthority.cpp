// SPDX-License-Identifier: Apache-2.0
#include "trust/readauthority.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/certmgr.h"
#include "trust/store.h"

namespace trust {
namespace {

// Receives the certificate that the component read.
class ReadingCertMgr : public CCertMgr {
public:
    // The parameters by position are: the certificate's DER bytes and their count, the fingerprint
    // text, the CA flag, the expiry, the name constraint flag and the name. Each one is copied
    // into authority, so nothing refers to the component's memory after the call returns.
    std::int32_t OnComponentEvent6(std::intptr_t* params) override {
        const auto* der = reinterpret_cast<const unsigned char*>(params[0]);
        authority.der.assign(der, der + params[1]);
        authority.sha256 = reinterpret_cast<const char*>(params[2]);
        authority.isCa = params[3] != 0;
        authority.notAfter = static_cast<std::int64_t>(params[4]);
        authority.nameConstrained = params[5] != 0;
        authority.name = reinterpret_cast<const char*>(params[6]);
        read = true;
        return 0;
    }
    Authority authority;
    // Stays false unless the event arrived; ReadAuthority treats a zero result without it as a
    // failure.
    bool read = false;
};

}  // namespace

AuthorityRead ReadAuthority(const std::string& file, const std::string& password) {
    AuthorityRead outcome;
    ReadingCertMgr certMgr;
    const std::int32_t result = certMgr.ReadCertificate(file, password);
    // Even when the component reports success, no certificate is a failure; an empty error text
    // becomes a generic reason.
    if (result != 0 || !certMgr.read) {
        outcome.error = certMgr.GetLastErrorText();
        if (outcome.error.empty()) outcome.error = "the certificate could not be read";
        return outcome;
    }
    outcome.read = true;
    outcome.authority = std::move(certMgr.authority);
    return outcome;
}

AuthorityRead ReadAuthorityDer(const std::vector<unsigned char>& der) {
    // The component reads files: the bytes go to a private folder of this process for the reading.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrel-read-XXXXXX";
    AuthorityRead outcome;
    // mkdtemp replaces the XXXXXX in the string's own buffer, so folder then names the folder it
    // made.
    if (!mkdtemp(folder.data())) {
        outcome.error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return outcome;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / "authority.der";
    // When the write fails, its reason is already in outcome.error and read stays false; the
    // folder is removed either way.
    if (WriteFileAtomically(file, std::string(der.begin(), der.end()), 0600, outcome.error)) {
        outcome = ReadAuthority(file.string(), std::string());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return outcome;
}

}  // namespace trust
