// SPDX-License-Identifier: Apache-2.0
// Owner of one certificate-manager instance: creates it, wraps each method the tool
// uses, and destroys it. The component's functions are bound at link time.
#pragma once

#include <cstdint>
#include <string>

class CCertMgr {
public:
    CCertMgr();
    virtual ~CCertMgr();
    CCertMgr(const CCertMgr&) = delete;
    CCertMgr& operator=(const CCertMgr&) = delete;

    // Each returns the component's result unchanged: 0 for success.
    std::int32_t ApplySetting(const std::string& setting);
    std::int32_t CreateSelfSigned(const std::string& subject, std::uint32_t serialNumber);
    std::int32_t DiscardCertificate();
    std::int32_t ExportToFile(const std::string& file, const std::string& password);
    // Any .pfx as the certificate to export again (CERTMGR_LOAD_CERTIFICATE).
    std::int32_t LoadCertificate(const std::string& file, const std::string& password);
    std::int32_t LoadSigningCertificate(const std::string& file, const std::string& password,
                                        const std::string& third);
    std::int32_t IssueSigned(const std::string& subject, std::uint32_t serialNumber);
    std::int32_t SignRequest(const std::string& requestFile, std::uint32_t serialNumber);
    std::int32_t CreateRequest(const std::string& subject);
    // part: one of CERTMGR_PEM_CERTIFICATE, _CHAIN, _REQUEST, _PRIVATE_KEY.
    std::int32_t ExportPem(const std::string& file, std::int32_t part);
    // The description arrives through OnComponentEvent1: params[0] the JSON text, params[6] its length.
    std::int32_t DescribeFile(const std::string& file, const std::string& password);
    // The certificate of a .pfx or certificate file comes back through event 6
    // (CERTMGR_EVENT_CERTIFICATE) before this returns.
    std::int32_t ReadCertificate(const std::string& file, const std::string& password);

    // A copy of the component's text for its most recent failure.
    std::string GetLastErrorText() const;

    // Event handlers; the result goes back to the component. Here each answers 0 and does
    // nothing; the front ends override those they need: 3 is progress while a key is made
    // (CERTMGR_EVENT_PROGRESS, non-zero stops the run), 4 a warning about the certificate
    // (CERTMGR_EVENT_WARNING), 5 a signing request read (CERTMGR_EVENT_REQUEST) and 6 a certificate
    // read (CERTMGR_EVENT_CERTIFICATE).
    virtual std::int32_t OnComponentEvent1(std::intptr_t* params);
    virtual std::int32_t OnComponentEvent2(std::intptr_t* params);
    virtual std::int32_t OnComponentEvent3(std::intptr_t* params);
    virtual std::int32_t OnComponentEvent4(std::intptr_t* params);
    virtual std::int32_t OnComponentEvent5(std::intptr_t* params);
    virtual std::int32_t OnComponentEvent6(std::intptr_t* params);

private:
    void* m_handle;
};

// Passed to the component at creation; context is the owning CCertMgr.
extern "C" std::int32_t ComponentEventSink(void* context, std::int32_t event, std::int32_t count,
                                           std::intptr_t* params, std::intptr_t* lengths);
