// SPDX-License-Identifier: Apache-2.0
#include "core/signingrequest.h"

#include "core/requestsettings.h"

#include <certmgr.h>

namespace {

// Leaves the control at 0 and the file list empty, as the struct defaults give.
GenerationOutcome Failed(const std::string& message) {
    return {false, message, MessageIcon::Error};
}

// The settings, each one looked at: a refused one would otherwise make something not asked for.
bool Apply(CCertMgr& certMgr, const CertRequest& request, std::string& error) {
    // Stops at the first refused setting, leaving the later ones unapplied, and keeps the
    // component's own text as the error.
    for (const std::string& setting : SettingsFor(request)) {
        if (certMgr.ApplySetting(setting) != 0) {
            error = certMgr.GetLastErrorText();
            return false;
        }
    }
    return true;
}

}  // namespace

GenerationOutcome RunRequestCreation(CCertMgr& certMgr, const CertRequest& request, const std::string& requestFile,
                                     const std::string& keyFile) {
    std::string error;
    if (!Apply(certMgr, request, error)) {
        return Failed(error);
    }
    std::string subject;
    BuildSubjectName(request, subject);
    // Short-circuits in order: request, then key, then request file, so the key file is written
    // before the request file and a failed step skips the rest.
    if (certMgr.CreateRequest(subject) != 0 || certMgr.ExportPem(keyFile, CERTMGR_PEM_PRIVATE_KEY) != 0 ||
        certMgr.ExportPem(requestFile, CERTMGR_PEM_REQUEST) != 0) {
        // The error text is taken before DiscardCertificate, so the message comes from the step
        // that failed.
        error = certMgr.GetLastErrorText();
        certMgr.DiscardCertificate();
        return Failed(error);
    }
    // Also discarded on success, so the new key does not stay in the instance after the run.
    certMgr.DiscardCertificate();
    return {true, "Signing request and key written.", MessageIcon::Information};
}

GenerationOutcome RunRequestSigning(CCertMgr& certMgr, const CertRequest& request, const std::string& requestFile,
                                    const std::string& certFile, const std::string& chainFile) {
    std::string error;
    if (!Apply(certMgr, request, error)) {
        return Failed(error);
    }
    const std::int32_t loaded =
        certMgr.LoadSigningCertificate(request.signingFile, request.signingPassword, std::string());
    if (loaded != 0) {
        const std::string text = certMgr.GetLastErrorText();
        // Only CERTMGR_WRONG_PASSWORD gets the hint; every other failure shows the component's
        // text as it is.
        return Failed(loaded == CERTMGR_WRONG_PASSWORD ? text + " (Wrong Password?)" : text);
    }
    if (certMgr.SignRequest(requestFile, request.serialNumber) != 0 ||
        certMgr.ExportPem(certFile, CERTMGR_PEM_CERTIFICATE) != 0 ||
        (!chainFile.empty() && certMgr.ExportPem(chainFile, CERTMGR_PEM_CHAIN) != 0)) {
        error = certMgr.GetLastErrorText();
        certMgr.DiscardCertificate();
        return Failed(error);
    }
    certMgr.DiscardCertificate();
    return {true, "Certificate written.", MessageIcon::Information};
}
