// SPDX-License-Identifier: Apache-2.0
// One component instance: its settings, the signing certificate loaded, the certificate made
// last. The OpenSSL context is shared; see CryptoContext::Shared.
#pragma once

#include "context.h"
#include "fileio.h"
#include "identity.h"
#include "settings.h"

#include <certmgr.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace certmgr {

class Instance {
public:
    Instance(CertMgrEventSink sink, void* context);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Claims the instance for one call; false while another thread is inside one.
    bool Enter() noexcept { return !m_busy.exchange(true, std::memory_order_acquire); }
    void Leave() noexcept { m_busy.store(false, std::memory_order_release); }

    void ApplySetting(const char* text);
    void Make(const char* subject, std::uint32_t serial, bool issued);
    void Discard();
    void Export(const char* path, const char* password);
    void LoadSigner(const char* path, const char* password);
    void SignRequest(const char* path, std::uint32_t serial);
    void CreateRequest(const char* subject);
    void ExportPem(const char* path, std::int64_t part);
    // Makes the identity of any .pfx the current certificate, to be exported again.
    void LoadCertificate(const char* path, const char* password);
    // Raises CERTMGR_EVENT_DESCRIPTION with what the file holds; see describe.cpp.
    void Describe(const char* path, const char* password);
    // Hands the certificate of a file to the event sink (CERTMGR_EVENT_CERTIFICATE); changes nothing.
    void ReadCertificateFile(const char* path, const char* password);

private:
    // Tells the caller, through its event sink, of a certificate that clients will refuse for some use.
    void Warn(const std::string& text) const;
    // Refuses name limits on anything but a certificate authority, and limits wider than the signer's.
    void CheckNameLimits(bool issued) const;
    // How an output file is written: the replace setting, the signing file kept, and a stop asked for
    // through the event sink honoured until the file is in place.
    WriteRules OutputRules() const;
    // Forgets whatever was made last, so that a failed attempt leaves nothing a later export could write.
    void ForgetMade();

    const CryptoContext& Crypto() const;

    std::atomic<bool> m_busy{false};
    // Told about the progress of key generation, and may cancel it.
    CertMgrEventSink m_sink;
    void* m_context;
    Settings m_settings;
    std::optional<Identity> m_signer;
    FileIdentity m_signerFile;  // where m_signer came from, so that no export replaces it
    std::optional<Identity> m_current;
    std::string m_currentName;  // the friendly name the current certificate is exported with
    // The signing request made last, with its new key; never held together with m_current.
    struct MadeRequest {
        X509ReqPtr request;
        EvpPkeyPtr key;
    };
    std::optional<MadeRequest> m_request;
};

}  // namespace certmgr
