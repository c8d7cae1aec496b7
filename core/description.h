// SPDX-License-Identifier: Apache-2.0
// What a certificate file holds, as the component describes it (docs/describe-json.md), and what the
// front ends make of it: the facts the client rules judge, and the one line that says what a signing
// file is.
#pragma once

#include "core/clientrules.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>

struct DescribeOutcome {
    std::int32_t result = 0;    // the component's result: 0 when described
    std::string error;          // its text when not
    nlohmann::json document;    // the description when described
};

// Describes the file on a fresh component instance. `stop`, when given, is asked while the file is
// read; true ends the call as cancelled.
DescribeOutcome DescribeCertificateFile(const std::string& path, const std::string& password,
                                        const std::function<bool()>& stop = {});

// Loads the file as a signing certificate and, when it may sign, describes it, on one instance: the
// same bounds and checks as a run. A failure's text says why it cannot sign.
DescribeOutcome DescribeSigningFile(const std::string& path, const std::string& password,
                                    const std::function<bool()>& stop = {});

// The facts of certificate `index` of a description, with the protection of its .pfx and the password
// it was opened with.
CertFacts FactsOfDescribed(const nlohmann::json& document, std::size_t index, const std::string& password);

// Verdicts as JSON: an array of objects with "rule", "clients", "reason", "change" and "sentence".
nlohmann::json VerdictsJson(const std::vector<Verdict>& verdicts);

// "Example CA · can sign · valid until 11 Dec 2036 · only for .internal"
std::string SignerSummary(const nlohmann::json& document);
