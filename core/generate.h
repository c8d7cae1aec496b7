// SPDX-License-Identifier: Apache-2.0
// The generation procedure that both front ends run, and the whole synchronous procedure of
// one form run as its reference.
#pragma once

#include "core/certmgr.h"
#include "core/certrequest.h"

#include <string>
#include <vector>

inline constexpr const char* kAppCaption = "Ombrel";
inline constexpr const char* kSuccessMessage = "Certificate successfully created!";

// How one run ended: what to tell the user, and how.
struct GenerationOutcome {
    bool written = false;
    std::string message;
    MessageIcon icon = MessageIcon::Error;
    // The form's control that a failure belongs to, for the cursor to go to; 0 when none does.
    int control = 0;
    std::vector<std::string> files = {};  // what was written, in OutputFiles order; empty on failure
};

// True when an output file was given; otherwise shows why and returns false.
bool CheckOutputFile(IFormAccess& form);

// Drives one component instance through one request: its settings (SettingsFor), then the
// certificate, then the file. A refused setting ends the run before any key is made. Touches
// no form; the caller shows the outcome. The window's worker and ombrel-cli both run this, after
// CheckBeforeKey.
GenerationOutcome RunGeneration(CCertMgr& certMgr, const CertRequest& request);

// Writes the certificate, key and chain of an existing .pfx (`input`, opened with `inputPassword`)
// again as the request asks: its .pfx in the request's protection and password, and the server
// files. Only the request's output fields count, the validity and key length aside.
GenerationOutcome RunExport(CCertMgr& certMgr, const std::string& input, const std::string& inputPassword,
                            const CertRequest& request);

// The reference procedure of one form run, synchronous from start to end: checks that an output
// file was given, reads the form, runs RunGeneration on a fresh instance, shows exactly one
// message box, and destroys the instance after the box has closed. Neither front end calls it:
// the window splits it between its own thread and a worker. The core's tests hold the steps and
// their order to it.
void GenerateCertificate(IFormAccess& form);
