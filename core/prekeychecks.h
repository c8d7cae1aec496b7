// SPDX-License-Identifier: Apache-2.0
// The checks of the output file that come before any key is made, shared by both front ends so
// that each refuses the same things, in the same order, in well under a second.
#pragma once

#include "core/certrequest.h"

#include <functional>
#include <optional>
#include <string>

// The check that refused a request, in the order they run.
enum class PreKeyCheck {
    OutputGiven,
    OutputFolder,    // the folder is missing, no folder or not writable, or the output is a folder
    NotSigningFile,  // the output would overwrite the certificate that signs it
    Consent,         // the output exists and the user did not agree to replace it
};

struct PreKeyRefusal {
    PreKeyCheck check;
    std::string message;  // for the user; a front end may word Consent its own way
};

// Asked once, only when output files exist, with their names joined by ", "; true lets the run
// replace them.
using ReplaceConsent = std::function<bool(const std::string& output)>;

// Runs the checks on every output file (OutputFiles) and request.signingFile as given (a front end expands
// its own shorthands first). On success sets request.replaceExisting to whether an existing
// file may be replaced, so that a file which appears during the run is left alone.
std::optional<PreKeyRefusal> CheckBeforeKey(CertRequest& request, const ReplaceConsent& consent);

// True when both paths name one file: the same path once made absolute and cleaned, or the
// same device and inode (a hard link, a symbolic link, a bind mount).
bool IsSameFile(const std::string& first, const std::string& second);
