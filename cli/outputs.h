// SPDX-License-Identifier: Apache-2.0
// The output options that create and export share: the .pfx protection and the files for servers.
#pragma once

#include "core/certrequest.h"
#include "core/generate.h"

#include <CLI/CLI.hpp>

#include <string>

// Declares --pfx, --legacy-pfx, --cert-out, --chain-out, --key-out, --ca-out and --key-encrypt in the
// verb's "Output" group, filling the request's fields and the two protection texts.
void DeclareOutputs(CLI::App& verb, CertRequest& request, std::string& pfx, bool& legacyPfx);

// The protection --pfx names; --legacy-pfx says compatible whatever --pfx says.
PfxProtection ProtectionFrom(const std::string& pfx, bool legacyPfx);

// "'a.pfx' exists; add --force to replace it", naming every output file that exists.
std::string ConsentRefusal(const CertRequest& request);

// The success message, then each file written when there is more than the .pfx.
void PrintWritten(const GenerationOutcome& outcome);
