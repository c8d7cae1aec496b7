// SPDX-License-Identifier: Apache-2.0
// Reading one certificate - from a .pfx with its password, or from a PEM or DER certificate file -
// and the facts a trust store needs about it, for CERTMGR_READ_CERTIFICATE.
#pragma once

#include "context.h"
#include "progress.h"

#include <cstdint>
#include <string>

namespace certmgr {

struct CertificateFacts {
    std::string der;
    std::string sha256;  // 64 lower-case hex digits
    bool authority = false;
    std::int64_t notAfter = 0;  // seconds since the epoch
    bool nameConstrained = false;
    std::string commonName;  // UTF-8; empty when the subject has none
};

// `content` is the whole file; a .pfx is opened with the password (our reader and its bounds).
CertificateFacts ReadCertificate(const CryptoContext& context, const std::string& content, const std::string& path,
                                 const char* password, StepProgress& progress);

}  // namespace certmgr
