// SPDX-License-Identifier: Apache-2.0
// The four exported C functions: the live handles, argument checks, and the one place where failures
// become the calling thread's error text. No exception leaves these functions.
#include "errors.h"
#include "instance.h"
#include "keygen.h"
#include "secret.h"

#include <certmgr.h>

#include <openssl/err.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using certmgr::Fail;
using certmgr::Instance;

const char kNoInstance[] =
    "No certificate manager instance: the handle is null or not one that CertMgr_Create returned.";
const char kBusy[] =
    "The certificate manager instance is busy with a call from another thread; an instance serves one "
    "thread at a time.";

// Far beyond any path, subject, setting or password; a larger length is a mistake, not a text.
constexpr intptr_t kLongestText = 1024 * 1024;

// A handle is a number that CertMgr_Create handed out, never one used before, looked up in the set of
// live instances under a lock: a destroyed, unknown or stray handle finds nothing there, so no call
// touches freed memory, and a handle reused by accident cannot reach a newer instance. The set is
// never freed, so a late call during the program's exit still finds it.
struct LiveInstances {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, Instance*> byHandle;
    std::uintptr_t last = 0;
};

LiveInstances& Live() {
    static auto* live = new LiveInstances;
    return *live;
}

std::uintptr_t IdOf(void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}

// Each thread's own text for the last failure of its calls on each instance, so that a thread never
// reads a text that another thread's call is writing, nor finds its own replaced by another's.
thread_local std::unordered_map<std::uintptr_t, std::string> t_errors;
// The instance whose text could not be kept for lack of memory on this thread.
thread_local std::uintptr_t t_outOfMemory = 0;
// The instance on which this thread's last call was refused as busy: its text is then kBusy, and the
// thread's text of its own last failure there is kept for later.
thread_local std::uintptr_t t_refusedAsBusy = 0;

void SetError(std::uintptr_t id, const char* text) noexcept {
    try {
        t_errors[id] = text;
        if (t_outOfMemory == id) {
            t_outOfMemory = 0;
        }
    } catch (...) {
        t_outOfMemory = id;  // copying the text is all that can fail here
    }
}

// Claims the live instance of `handle` for one call. Null for a handle that is not live, and then
// `busy` tells whether it is live but claimed by another call.
Instance* ClaimLive(void* handle, bool& busy) {
    busy = false;
    LiveInstances& live = Live();
    const std::lock_guard<std::mutex> lock(live.mutex);
    const auto found = live.byHandle.find(IdOf(handle));
    if (found == live.byHandle.end()) {
        return nullptr;
    }
    if (!found->second->Enter()) {
        busy = true;
        return nullptr;
    }
    return found->second;
}

struct Method {
    std::int32_t number;
    const char* name;
    std::int32_t count;
};

constexpr Method kMethods[] = {
    {CERTMGR_APPLY_SETTING, "ApplySetting", 1},
    {CERTMGR_CREATE_SELF_SIGNED, "CreateSelfSigned", 2},
    {CERTMGR_DISCARD_CERTIFICATE, "DiscardCertificate", 0},
    {CERTMGR_EXPORT_TO_FILE, "ExportToFile", 2},
    {CERTMGR_LOAD_SIGNING_CERTIFICATE, "LoadSigningCertificate", 3},
    {CERTMGR_ISSUE_SIGNED, "IssueSigned", 2},
    {CERTMGR_SIGN_REQUEST, "SignRequest", 2},
    {CERTMGR_CREATE_REQUEST, "CreateRequest", 1},
    {CERTMGR_EXPORT_PEM, "ExportPem", 2},
    {CERTMGR_LOAD_CERTIFICATE, "LoadCertificate", 2},
    {CERTMGR_DESCRIBE_FILE, "DescribeFile", 2},
    {CERTMGR_READ_CERTIFICATE, "ReadCertificate", 2},
};

const Method& FindMethod(std::int32_t number) {
    for (const Method& method : kMethods) {
        if (method.number == number) {
            return method;
        }
    }
    std::string known;
    for (const Method& method : kMethods) {
        known += (known.empty() ? "" : ", ") + std::to_string(method.number);
    }
    Fail("Unknown method " + std::to_string(number) + "; the methods are " + known + ".");
}

// A text parameter: the caller's own zero-terminated text, or a terminated copy of the counted bytes,
// wiped when the call ends since it may be a password.
class TextParam {
public:
    explicit TextParam(const char* text) : m_text(text) {}
    explicit TextParam(std::string_view bytes) : m_copy(bytes), m_text(m_copy.c_str()) {}
    TextParam(const TextParam&) = delete;
    TextParam& operator=(const TextParam&) = delete;

    const char* c_str() const { return m_text; }

private:
    certmgr::SecretText m_copy;
    const char* m_text;
};

TextParam Text(const intptr_t* params, const intptr_t* lengths, int index, const char* what) {
    if (params[index] == 0) {
        Fail(std::string(what) + " is missing: parameter " + std::to_string(index + 1) +
             " is a null pointer.");
    }
    const auto* text = reinterpret_cast<const char*>(params[index]);
    const intptr_t length = lengths[index];
    if (length == 0) {
        return TextParam(text);
    }
    if (length < 0 || length > kLongestText) {
        Fail(std::string(what) + " has a length of " + std::to_string(length) + " bytes in entry " +
             std::to_string(index) + " of the length array; it must be from 1 to " +
             std::to_string(kLongestText) + ", or 0 for a zero-terminated text.");
    }
    const std::string_view bytes(text, static_cast<std::size_t>(length));
    if (const auto zero = bytes.find('\0'); zero != std::string_view::npos) {
        // Cut there, the text would silently mean something shorter than the caller gave.
        Fail(std::string(what) + " holds a zero byte at byte " + std::to_string(zero + 1) + " of its " +
             std::to_string(length) + "; a text cannot hold one.");
    }
    return TextParam(bytes);
}

// Unsigned 32 bits, taken whether the caller widened it with or without its sign; 0 asks for a random one.
std::uint32_t Serial(intptr_t value) {
    const auto wide = static_cast<long long>(value);
    if (wide < INT32_MIN || wide > static_cast<long long>(UINT32_MAX)) {
        Fail("The serial number " + std::to_string(wide) +
             " is out of range: it must be from 1 to 4294967295, or 0 for a random one.");
    }
    return static_cast<std::uint32_t>(wide);
}

void Dispatch(Instance& instance, std::int32_t number, std::int32_t count, const intptr_t* params,
              const intptr_t* lengths) {
    const Method& method = FindMethod(number);
    const std::string called = "Method " + std::to_string(number) + " (" + method.name + ")";
    if (count != method.count) {
        Fail(called + " takes " + std::to_string(method.count) + " parameters, not " + std::to_string(count) +
             ".");
    }
    if (params == nullptr || lengths == nullptr) {
        Fail(called + " needs a parameter array and a length array, each closed by a 0 entry.");
    }
    if (params[count] != 0) {
        Fail(called + " needs its parameter array closed by a 0 entry, at index " + std::to_string(count) +
             ".");
    }
    switch (number) {
        case CERTMGR_APPLY_SETTING:
            instance.ApplySetting(Text(params, lengths, 0, "The setting").c_str());
            break;
        case CERTMGR_CREATE_SELF_SIGNED:
        case CERTMGR_ISSUE_SIGNED:
            instance.Make(Text(params, lengths, 0, "The subject").c_str(), Serial(params[1]),
                          number == CERTMGR_ISSUE_SIGNED);
            break;
        case CERTMGR_DISCARD_CERTIFICATE:
            instance.Discard();
            break;
        case CERTMGR_EXPORT_TO_FILE: {
            const TextParam path = Text(params, lengths, 0, "The output file path");
            const TextParam password = Text(params, lengths, 1, "The password");
            instance.Export(path.c_str(), password.c_str());
            break;
        }
        case CERTMGR_LOAD_SIGNING_CERTIFICATE: {
            // The third text has no meaning yet and is not read.
            const TextParam path = Text(params, lengths, 0, "The signing certificate file path");
            const TextParam password = Text(params, lengths, 1, "The signing certificate's password");
            instance.LoadSigner(path.c_str(), password.c_str());
            break;
        }
        case CERTMGR_SIGN_REQUEST:
            instance.SignRequest(Text(params, lengths, 0, "The signing request file path").c_str(),
                                 Serial(params[1]));
            break;
        case CERTMGR_CREATE_REQUEST:
            instance.CreateRequest(Text(params, lengths, 0, "The subject").c_str());
            break;
        case CERTMGR_EXPORT_PEM:
            instance.ExportPem(Text(params, lengths, 0, "The output file path").c_str(),
                               static_cast<std::int64_t>(params[1]));
            break;
        case CERTMGR_LOAD_CERTIFICATE: {
            const TextParam path = Text(params, lengths, 0, "The certificate file path");
            const TextParam password = Text(params, lengths, 1, "The certificate file's password");
            instance.LoadCertificate(path.c_str(), password.c_str());
            break;
        }
        case CERTMGR_DESCRIBE_FILE: {
            const TextParam path = Text(params, lengths, 0, "The file path");
            const TextParam password = Text(params, lengths, 1, "The password");
            instance.Describe(path.c_str(), password.c_str());
            break;
        }
        case CERTMGR_READ_CERTIFICATE: {
            const TextParam path = Text(params, lengths, 0, "The certificate file path");
            const TextParam password = Text(params, lengths, 1, "The password");
            instance.ReadCertificateFile(path.c_str(), password.c_str());
            break;
        }
        default:
            break;
    }
}

// The calling program's own OpenSSL errors, set aside for the length of a call and put back after it:
// the reasons of a failure are read from a queue that holds the call's errors alone, and the caller
// finds its queue as it left it. A mark alone would not do, since reading errors takes them from the
// bottom of the queue, where the caller's are.
class CallerErrors {
public:
    CallerErrors() noexcept {
        const char* file = nullptr;
        const char* func = nullptr;
        const char* data = nullptr;
        int line = 0;
        int flags = 0;
        unsigned long code = 0;
        while ((code = ERR_get_error_all(&file, &line, &func, &data, &flags)) != 0) {
            try {
                const bool text = (flags & ERR_TXT_STRING) != 0 && data != nullptr;
                m_saved.push_back({code, file != nullptr ? file : "", line, func != nullptr ? func : "", text,
                                   text ? data : ""});
            } catch (...) {
                // Short of memory, the rest is dropped: the call itself matters more.
            }
        }
    }
    ~CallerErrors() {
        ERR_clear_error();
        for (const Saved& error : m_saved) {
            ERR_new();
            ERR_set_debug(error.file.c_str(), error.line, error.func.c_str());
            if (error.hasText) {
                ERR_set_error(ERR_GET_LIB(error.code), ERR_GET_REASON(error.code), "%s", error.text.c_str());
            } else {
                ERR_set_error(ERR_GET_LIB(error.code), ERR_GET_REASON(error.code), nullptr);
            }
        }
    }
    CallerErrors(const CallerErrors&) = delete;
    CallerErrors& operator=(const CallerErrors&) = delete;

private:
    struct Saved {
        unsigned long code;
        std::string file;  // copies: the queue owns its texts and frees them when it is cleared
        int line;
        std::string func;
        bool hasText;
        std::string text;
    };
    std::vector<Saved> m_saved;
};

// Holds the instance for one call.
class Claim {
public:
    explicit Claim(Instance& instance) : m_instance(instance) {}
    ~Claim() { m_instance.Leave(); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

private:
    Instance& m_instance;
};

void ReportInternal(std::uintptr_t id, const char* what) noexcept {
    try {
        SetError(id, ("Internal error: " + std::string(what)).c_str());
    } catch (...) {
        SetError(id, "Internal error.");
    }
}

}  // namespace

extern "C" {

CERTMGR_API void* CertMgr_Create(CertMgrEventSink sink, void* context) {
    try {
        auto instance = std::make_unique<Instance>(sink, context);
        LiveInstances& live = Live();
        const std::lock_guard<std::mutex> lock(live.mutex);
        const std::uintptr_t id = ++live.last;
        live.byHandle.emplace(id, instance.get());
        instance.release();  // the set owns it now, until CertMgr_Destroy
        return reinterpret_cast<void*>(id);
    } catch (...) {
        return nullptr;
    }
}

CERTMGR_API int32_t CertMgr_Do(void* handle, int32_t method, int32_t count, intptr_t* params,
                               intptr_t* lengths) {
    t_refusedAsBusy = 0;
    bool busy = false;
    Instance* instance = ClaimLive(handle, busy);
    const std::uintptr_t id = IdOf(handle);
    if (instance == nullptr) {
        if (busy) {
            t_refusedAsBusy = id;
            return CERTMGR_BUSY;
        }
        return CERTMGR_FAILED;
    }
    const Claim claim(*instance);
    const CallerErrors callerErrors;
    int32_t result = CERTMGR_FAILED;
    try {
        Dispatch(*instance, method, count, params, lengths);
        result = CERTMGR_OK;
    } catch (const certmgr::Cancelled& cancelled) {
        SetError(id, cancelled.what());
        result = CERTMGR_CANCELLED;
    } catch (const certmgr::Failure& failure) {
        SetError(id, failure.what());
        result = failure.Result();
    } catch (const std::bad_alloc&) {
        SetError(id, "Out of memory.");
    } catch (const std::exception& error) {
        ReportInternal(id, error.what());
    } catch (...) {
        SetError(id, "Internal error.");
    }
    // An event sink that called back into this instance was refused; this call's text is the one to read.
    t_refusedAsBusy = 0;
    return result;
}

CERTMGR_API const char* CertMgr_GetLastError(void* handle) {
    const std::uintptr_t id = IdOf(handle);
    {
        LiveInstances& live = Live();
        const std::lock_guard<std::mutex> lock(live.mutex);
        if (handle == nullptr || live.byHandle.count(id) == 0) {
            return kNoInstance;
        }
    }
    if (t_refusedAsBusy == id) {
        return kBusy;
    }
    if (t_outOfMemory == id) {
        return "Out of memory.";
    }
    const auto found = t_errors.find(id);
    return found != t_errors.end() ? found->second.c_str() : "";
}

CERTMGR_API int32_t CertMgr_Destroy(void* handle) {
    if (handle == nullptr) {
        return 0;
    }
    Instance* instance = nullptr;
    {
        LiveInstances& live = Live();
        const std::lock_guard<std::mutex> lock(live.mutex);
        const auto found = live.byHandle.find(IdOf(handle));
        if (found == live.byHandle.end()) {
            return CERTMGR_FAILED;
        }
        if (!found->second->Enter()) {
            return CERTMGR_BUSY;  // freeing it under the running call would pull the ground from under it
        }
        instance = found->second;
        live.byHandle.erase(found);
    }
    delete instance;
    t_errors.erase(IdOf(handle));
    if (t_outOfMemory == IdOf(handle)) {
        t_outOfMemory = 0;
    }
    return CERTMGR_OK;
}

}  // extern "C"
