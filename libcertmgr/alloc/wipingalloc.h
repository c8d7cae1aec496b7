// SPDX-License-Identifier: Apache-2.0
// OpenSSL's memory, wiped as it is freed: its PKCS #12 code copies the output password (as UTF-16)
// and derived keys into buffers that it frees without clearing. The programs install this first
// thing in main(), since OpenSSL accepts it only before its first allocation.
#pragma once

namespace ombrel {

// True when installed; false when OpenSSL has already allocated, and then nothing changes.
bool InstallWipingOpenSslAllocator() noexcept;

}  // namespace ombrel
