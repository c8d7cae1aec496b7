// SPDX-License-Identifier: Apache-2.0
// What a file holds, told to the caller as one JSON document: the certificates of a .pfx, a PEM or DER
// certificate, or a PEM bundle, and for a .pfx how it is protected. docs/describe-json.md names every
// member; what is named there stays.
#pragma once

#include "ossl.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <string>

namespace certmgr {

class CryptoContext;
class StepProgress;

// The description of one certificate as of `now`. `next` is the certificate after it in the file, or
// null for the last; `above` are the ones after it, whose name limits its names are held against.
nlohmann::json DescribeCertificate(X509* cert, X509* next, const STACK_OF(X509) * above, std::time_t now);

// Reads the file at `path` (a .pfx opened with `password`, otherwise the password is not used) and
// describes it. Throws a Failure that says why a file cannot be described. Raises a step of `progress`
// as a signing file's load does, and between certificates; a stop there throws Cancelled.
std::string DescribeFile(const CryptoContext& context, const std::string& path, const char* password,
                         std::time_t now, StepProgress& progress);

}  // namespace certmgr
