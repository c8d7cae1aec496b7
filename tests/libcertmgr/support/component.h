// SPDX-License-Identifier: Apache-2.0
// Drives the component through its four C functions with the same arrays that the tool's owner
// builds: count + 1 parameters closed by 0, and as many lengths, all 0.
#pragma once

#include <certmgr.h>

#include <cstdint>
#include <string>
#include <vector>

namespace certmgr_test {

// The integer is the address of the string's own buffer, so it is usable only while that string
// lives unchanged; every caller below passes a string that outlives the single CertMgr_Do call it
// feeds.
inline std::intptr_t TextArg(const std::string& text) {
    return reinterpret_cast<std::intptr_t>(text.c_str());
}

class Component {
public:
    // Creates a handle with no event sink and no context.
    Component() : m_handle(CertMgr_Create(nullptr, nullptr)) {}
    Component(CertMgrEventSink sink, void* context) : m_handle(CertMgr_Create(sink, context)) {}
    // The handle is destroyed exactly once, which is why copying is deleted.
    ~Component() { CertMgr_Destroy(m_handle); }
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    void* Handle() const { return m_handle; }

    // `params` is taken by value, so the closing 0 is appended to a copy and never to the caller's
    // vector. `count` is read before that append. For example, two parameters give count 2, a
    // params array of 3 entries ending in 0, and 3 lengths that are all 0.
    std::int32_t Do(std::int32_t method, std::vector<std::intptr_t> params) {
        const auto count = static_cast<std::int32_t>(params.size());
        params.push_back(0);
        std::vector<std::intptr_t> lengths(params.size(), 0);
        return CertMgr_Do(m_handle, method, count, params.data(), lengths.data());
    }

    std::int32_t Apply(const std::string& setting) { return Do(CERTMGR_APPLY_SETTING, {TextArg(setting)}); }
    std::int32_t CreateSelfSigned(const std::string& subject, std::uint32_t serial) {
        return Do(CERTMGR_CREATE_SELF_SIGNED, {TextArg(subject), static_cast<std::intptr_t>(serial)});
    }
    std::int32_t IssueSigned(const std::string& subject, std::uint32_t serial) {
        return Do(CERTMGR_ISSUE_SIGNED, {TextArg(subject), static_cast<std::intptr_t>(serial)});
    }
    std::int32_t Export(const std::string& path, const std::string& password) {
        return Do(CERTMGR_EXPORT_TO_FILE, {TextArg(path), TextArg(password)});
    }
    std::int32_t Load(const std::string& path, const std::string& password) {
        // The third text parameter is always empty. It is static so that its pointer stays valid
        // for the call.
        static const std::string kEmpty;
        return Do(CERTMGR_LOAD_SIGNING_CERTIFICATE, {TextArg(path), TextArg(password), TextArg(kEmpty)});
    }
    std::int32_t Discard() { return Do(CERTMGR_DISCARD_CERTIFICATE, {}); }
    std::int32_t SignRequest(const std::string& path, std::uint32_t serial) {
        return Do(CERTMGR_SIGN_REQUEST, {TextArg(path), static_cast<std::intptr_t>(serial)});
    }
    std::int32_t CreateRequest(const std::string& subject) { return Do(CERTMGR_CREATE_REQUEST, {TextArg(subject)}); }
    // `part` goes through as a plain integer, not as a text pointer.
    std::int32_t ExportPem(const std::string& path, std::intptr_t part) {
        return Do(CERTMGR_EXPORT_PEM, {TextArg(path), part});
    }

    // Copies the handle's last error text into a new string.
    std::string Error() const { return CertMgr_GetLastError(m_handle); }

private:
    void* m_handle;
};

// Subject texts as the tool composes them.
std::string SubjectText(const std::string& c, const std::string& st, const std::string& l,
                        const std::string& o, const std::string& ou, const std::string& cn);

}  // namespace certmgr_test
