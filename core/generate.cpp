// SPDX-License-Identifier: Apache-2.0
#include "core/generate.h"

#include "core/formwords.h"
#include "core/requestsettings.h"
#include "core/secret.h"

#include <certmgr.h>

#include <string>

bool CheckOutputFile(IFormAccess& form) {
    if (form.GetDlgItemText(IDC_OUTPUT_FILE).empty()) {
        form.MessageBox("Enter an output certificate file.", kAppCaption, MessageIcon::Error);
        return false;
    }
    return true;
}

namespace {

GenerationOutcome Failed(const std::string& message, int control = 0) {
    return {false, message, MessageIcon::Error, control, {}};
}

bool SaysPassword(const std::string& message) {
    for (std::size_t at = 0; at + 8 <= message.size(); ++at) {
        std::string word = message.substr(at, 8);
        for (char& c : word) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (word == "password") {
            return true;
        }
    }
    return false;
}

// Writes the current certificate to every file of the request, then lets it go whatever the result.
GenerationOutcome Export(CCertMgr& certMgr, const CertRequest& request) {
    const std::int32_t exported = certMgr.ExportToFile(request.outputFile, request.password);
    certMgr.DiscardCertificate();
    if (exported != 0) {
        return Failed(certMgr.GetLastErrorText(), IDC_OUTPUT_FILE);
    }
    return {true, kSuccessMessage, MessageIcon::Information, 0, OutputFiles(request)};
}

}  // namespace

GenerationOutcome RunGeneration(CCertMgr& certMgr, const CertRequest& request) {
    std::string subject;
    BuildSubjectName(request, subject);

    // A refused setting would otherwise give a certificate with the component's default and a
    // success message for something the user did not ask for.
    for (const std::string& setting : SettingsFor(request)) {
        if (certMgr.ApplySetting(setting) != 0) {
            return Failed(certMgr.GetLastErrorText(), ControlOfSetting(setting));
        }
    }

    if (HasSigningFile(request)) {
        const std::int32_t loaded =
            certMgr.LoadSigningCertificate(request.signingFile, request.signingPassword, std::string());
        if (loaded != 0) {
            // Only a password that does not open the file earns the hint, and only when the
            // message does not say so already; a missing file or a certificate that cannot sign
            // is told as the component words it.
            const std::string error = certMgr.GetLastErrorText();
            if (loaded == CERTMGR_WRONG_PASSWORD) {
                return Failed(SaysPassword(error) ? error : error + " (Wrong Password?)",
                              IDC_SIGNING_PASSWORD);
            }
            return Failed(error, IDC_SIGNING_FILE);
        }
        if (certMgr.IssueSigned(subject, request.serialNumber) != 0) {
            return Failed(certMgr.GetLastErrorText());
        }
    } else if (certMgr.CreateSelfSigned(subject, request.serialNumber) != 0) {
        return Failed(certMgr.GetLastErrorText());
    }

    return Export(certMgr, request);
}

GenerationOutcome RunExport(CCertMgr& certMgr, const std::string& input, const std::string& inputPassword,
                            const CertRequest& request) {
    for (const std::string& setting : SettingsFor(request)) {
        if (certMgr.ApplySetting(setting) != 0) {
            return Failed(certMgr.GetLastErrorText());
        }
    }
    if (const std::int32_t loaded = certMgr.LoadCertificate(input, inputPassword); loaded != 0) {
        const std::string error = certMgr.GetLastErrorText();
        return Failed(loaded == CERTMGR_WRONG_PASSWORD ? error + " (Wrong Password?)" : error);
    }
    return Export(certMgr, request);
}

void GenerateCertificate(IFormAccess& form) {
    if (!CheckOutputFile(form)) {
        return;
    }
    // Declared before the run's texts, so it is destroyed after them and after the message
    // box, on every way out of the run.
    CCertMgr certMgr;
    CertRequest request = ReadCertRequest(form);
    const GenerationOutcome outcome = RunGeneration(certMgr, request);
    WipeSecrets(request);
    form.MessageBox(outcome.message, kAppCaption, outcome.icon);
}
