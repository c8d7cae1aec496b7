// SPDX-License-Identifier: Apache-2.0
#include "core/certmgr.h"

#include <certmgr.h>

#include <array>
#include <cstddef>

namespace {

// The pointer stays valid only while text lives unchanged. The texts are the wrappers' own
// parameters, which stay alive until Invoke returns.
std::intptr_t TextParam(const std::string& text) {
    return reinterpret_cast<std::intptr_t>(text.c_str());
}

// Builds the two arrays of one call on the stack: the parameters closed by a 0 entry,
// and as many lengths, all 0, since every text is zero-terminated.
template <typename... Params>
std::int32_t Invoke(void* handle, std::int32_t method, Params... params) {
    // count leaves out the closing 0. ExportToFile passes 2, with values {file, password, 0} and
    // lengths {0, 0, 0}; DiscardCertificate passes 0, with one-entry arrays.
    constexpr std::size_t count = sizeof...(Params);
    std::array<std::intptr_t, count + 1> values{params..., 0};
    std::array<std::intptr_t, count + 1> lengths{};
    return CertMgr_Do(handle, method, static_cast<std::int32_t>(count), values.data(), lengths.data());
}

}  // namespace

// this becomes the event context, so ComponentEventSink reaches the handlers a derived class such
// as ReadingCertMgr overrides.
CCertMgr::CCertMgr() : m_handle(CertMgr_Create(&ComponentEventSink, this)) {}

CCertMgr::~CCertMgr() {
    // Copying is deleted, so each handle has one owner and is destroyed once.
    CertMgr_Destroy(m_handle);
}

std::int32_t CCertMgr::ApplySetting(const std::string& setting) {
    return Invoke(m_handle, CERTMGR_APPLY_SETTING, TextParam(setting));
}

std::int32_t CCertMgr::CreateSelfSigned(const std::string& subject, std::uint32_t serialNumber) {
    return Invoke(m_handle, CERTMGR_CREATE_SELF_SIGNED, TextParam(subject),
                  static_cast<std::intptr_t>(serialNumber));
}

std::int32_t CCertMgr::DiscardCertificate() {
    return Invoke(m_handle, CERTMGR_DISCARD_CERTIFICATE);
}

std::int32_t CCertMgr::ExportToFile(const std::string& file, const std::string& password) {
    return Invoke(m_handle, CERTMGR_EXPORT_TO_FILE, TextParam(file), TextParam(password));
}

std::int32_t CCertMgr::LoadCertificate(const std::string& file, const std::string& password) {
    return Invoke(m_handle, CERTMGR_LOAD_CERTIFICATE, TextParam(file), TextParam(password));
}

std::int32_t CCertMgr::LoadSigningCertificate(const std::string& file, const std::string& password,
                                              const std::string& third) {
    return Invoke(m_handle, CERTMGR_LOAD_SIGNING_CERTIFICATE, TextParam(file), TextParam(password),
                  TextParam(third));
}

std::int32_t CCertMgr::IssueSigned(const std::string& subject, std::uint32_t serialNumber) {
    return Invoke(m_handle, CERTMGR_ISSUE_SIGNED, TextParam(subject),
                  static_cast<std::intptr_t>(serialNumber));
}

std::int32_t CCertMgr::SignRequest(const std::string& requestFile, std::uint32_t serialNumber) {
    return Invoke(m_handle, CERTMGR_SIGN_REQUEST, TextParam(requestFile), static_cast<std::intptr_t>(serialNumber));
}

std::int32_t CCertMgr::CreateRequest(const std::string& subject) {
    return Invoke(m_handle, CERTMGR_CREATE_REQUEST, TextParam(subject));
}

std::int32_t CCertMgr::ExportPem(const std::string& file, std::int32_t part) {
    return Invoke(m_handle, CERTMGR_EXPORT_PEM, TextParam(file), static_cast<std::intptr_t>(part));
}

std::int32_t CCertMgr::DescribeFile(const std::string& file, const std::string& password) {
    return Invoke(m_handle, CERTMGR_DESCRIBE_FILE, TextParam(file), TextParam(password));
}

std::int32_t CCertMgr::ReadCertificate(const std::string& file, const std::string& password) {
    return Invoke(m_handle, CERTMGR_READ_CERTIFICATE, TextParam(file), TextParam(password));
}

std::string CCertMgr::GetLastErrorText() const {
    const char* text = CertMgr_GetLastError(m_handle);
    // The text is copied at once. A null from the component becomes an empty string.
    return text != nullptr ? std::string(text) : std::string();
}

// Default handlers: each accepts its event and ignores the parameters.
std::int32_t CCertMgr::OnComponentEvent1(std::intptr_t*) {
    return 0;
}
std::int32_t CCertMgr::OnComponentEvent2(std::intptr_t*) {
    return 0;
}
std::int32_t CCertMgr::OnComponentEvent3(std::intptr_t*) {
    return 0;
}
std::int32_t CCertMgr::OnComponentEvent4(std::intptr_t*) {
    return 0;
}
std::int32_t CCertMgr::OnComponentEvent5(std::intptr_t*) {
    return 0;
}
std::int32_t CCertMgr::OnComponentEvent6(std::intptr_t*) {
    return 0;
}

extern "C" std::int32_t ComponentEventSink(void* context, std::int32_t event, std::int32_t /*count*/,
                                           std::intptr_t* params, std::intptr_t* lengths) {
    // count is ignored, because each handler reads its event's parameters by fixed position.
    auto* owner = static_cast<CCertMgr*>(context);
    // The component is C: an exception from a handler must not unwind through it.
    try {
        switch (event) {
            case 1:
                // Puts the length of the first parameter where the handler can read it.
                params[6] = lengths[0];
                return owner->OnComponentEvent1(params);
            case 2:
                // As for event 1, but the length goes into params[5].
                params[5] = lengths[0];
                return owner->OnComponentEvent2(params);
            case 3:
                return owner->OnComponentEvent3(params);
            case 4:
                return owner->OnComponentEvent4(params);
            case 5:
                return owner->OnComponentEvent5(params);
            case 6:
                return owner->OnComponentEvent6(params);
            default:
                // An event number outside 1 to 6 is answered with 0, as if it had been handled.
                return 0;
        }
    } catch (...) {
        // -1 goes back to the component when any handler throws.
        return -1;
    }
}
