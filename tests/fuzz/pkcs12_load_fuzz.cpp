// SPDX-License-Identifier: Apache-2.0
// libFuzzer harness: any bytes as a signing file, loaded through the C interface with the password
// the seeds were made with, so that mutations reach past the MAC into the bags, the chain search and
// the signer checks. The file lives in memory (memfd) and is read back through its /proc path.
#include <certmgr.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr char kPassword[] = "Crafted-Pass-1";

struct Harness {
    int fd = ::memfd_create("signer.pfx", MFD_CLOEXEC);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    void* handle = CertMgr_Create(nullptr, nullptr);
};

int32_t Load(void* handle, const std::string& path, const char* password) {
    const char empty[] = "";
    intptr_t params[] = {reinterpret_cast<intptr_t>(path.c_str()), reinterpret_cast<intptr_t>(password),
                         reinterpret_cast<intptr_t>(empty), 0};
    intptr_t lengths[4] = {};
    return CertMgr_Do(handle, CERTMGR_LOAD_SIGNING_CERTIFICATE, 3, params, lengths);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    if (harness.fd < 0 || harness.handle == nullptr || ::ftruncate(harness.fd, 0) != 0 ||
        ::pwrite(harness.fd, data, size, 0) != static_cast<ssize_t>(size)) {
        __builtin_trap();
    }
    // Whatever the bytes, the call ends with a result and a text, and never crashes.
    if (Load(harness.handle, harness.path, kPassword) != CERTMGR_OK &&
        *CertMgr_GetLastError(harness.handle) == '\0') {
        __builtin_trap();
    }
    return 0;
}
