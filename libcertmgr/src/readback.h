// SPDX-License-Identifier: Apache-2.0
// Our own reader applied to .pfx files other than signing files: the file just written, read back
// before it is put in place, and any .pfx loaded to be written again.
#pragma once

#include "context.h"
#include "identity.h"

#include <string>

namespace certmgr {

// Reads the written .pfx from `fd` (from its start) and refuses it unless it opens with the password,
// its MAC verifies, every part decrypts, and it holds exactly `written`: the same certificate, a key
// equal to its key and the same chain. `path` names the file in the message.
void CheckReadsBack(const CryptoContext& context, int fd, const std::string& path, const char* password,
                    const Identity& written);

// Any .pfx, read within the bounds of a signing file: its key, the certificate that matches it and the
// certificates of the file that issued it. Nothing is asked of what the certificate may do.
Identity LoadIdentity(const CryptoContext& context, const std::string& path, const char* password);

// The friendly name a loaded certificate is written again with: its common name, or else its subject.
std::string FriendlyNameOf(X509* cert);

}  // namespace certmgr
