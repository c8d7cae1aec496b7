// SPDX-License-Identifier: Apache-2.0
// Signing requests: a new key with a request for it, and a certificate issued for another
// machine's request. Both front ends drive them through one component instance, as RunGeneration.
#pragma once

#include "core/certmgr.h"
#include "core/certrequest.h"
#include "core/generate.h"

#include <string>

// Makes a key of the request's type and a signing request with its subject and alternative names,
// and writes the request to requestFile and the key (unencrypted, owner-only) to keyFile.
GenerationOutcome RunRequestCreation(CCertMgr& certMgr, const CertRequest& request, const std::string& requestFile,
                                     const std::string& keyFile);

// Issues, with the request's signing file, a certificate for the signing request in requestFile,
// with the request's validity, serial number, profile and alternative names (none: the names the
// signing request asks for); writes it to certFile and, when given, with its chain to chainFile.
// The names shown reach certMgr's event 5 (CERTMGR_EVENT_REQUEST) before anything is signed.
GenerationOutcome RunRequestSigning(CCertMgr& certMgr, const CertRequest& request, const std::string& requestFile,
                                    const std::string& certFile, const std::string& chainFile);
