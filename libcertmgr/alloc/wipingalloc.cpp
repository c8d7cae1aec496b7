// SPDX-License-Identifier: Apache-2.0
#include "wipingalloc.h"

#include <openssl/crypto.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace ombrel {

namespace {

// The whole block, not only what was asked for: malloc_usable_size tells its real size.
void Wipe(void* block) noexcept {
    explicit_bzero(block, malloc_usable_size(block));
}

void* Allocate(std::size_t size, const char*, int) noexcept {
    return std::malloc(size);
}

void Release(void* block, const char*, int) noexcept {
    if (block != nullptr) {
        Wipe(block);
        std::free(block);
    }
}

// A moved block would leave its old copy behind, so growing always moves, by hand, and wipes the old.
void* Reallocate(void* block, std::size_t size, const char* file, int line) noexcept {
    if (block == nullptr) {
        return std::malloc(size);
    }
    if (size == 0) {
        Release(block, file, line);
        return nullptr;
    }
    void* moved = std::malloc(size);
    if (moved == nullptr) {
        return nullptr;  // the old block stays the caller's, as realloc leaves it
    }
    const std::size_t old = malloc_usable_size(block);
    std::memcpy(moved, block, old < size ? old : size);
    Release(block, file, line);
    return moved;
}

}  // namespace

bool InstallWipingOpenSslAllocator() noexcept {
    return CRYPTO_set_mem_functions(Allocate, Reallocate, Release) == 1;
}

}  // namespace ombrel
