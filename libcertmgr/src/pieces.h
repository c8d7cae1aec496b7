// SPDX-License-Identifier: Apache-2.0
// The files that web servers and trust stores read, cut from one identity: the certificate alone, the
// certificate with the CAs that a server sends along, the private key, and the CAs that issued it.
#pragma once

#include "identity.h"
#include "secret.h"

#include <string>

namespace certmgr {

// Whether a certificate file's name asks for DER rather than PEM: it ends in ".der" or ".cer".
bool NamesDer(const std::string& path);

// The certificate alone, PEM or DER.
std::string CertificateFile(const Identity& identity, bool der);

// The certificate, then the CAs above it up to but without the self-signed root, all PEM: the chain a
// server sends, since a client that trusts the root has it already.
std::string ChainFile(const Identity& identity);

// The CAs that issued the certificate, issuer first, PEM; a self-signed certificate is its own issuer.
std::string CaFile(const Identity& identity);

// The private key as PKCS #8 PEM; with `encrypt`, encrypted under the password with AES-256-CBC and
// PBKDF2. An empty password is refused for an encrypted key, which it would not protect.
SecretText KeyFile(const Identity& identity, bool encrypt, const char* password);

}  // namespace certmgr
