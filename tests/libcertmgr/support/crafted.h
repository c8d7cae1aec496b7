// SPDX-License-Identifier: Apache-2.0
// Building blocks for hostile or unusual signing files: keys of any type, certificates with chosen
// issuers and raw extensions, and .pfx files whose protection costs are set field by field. Shared
// by the tests, the benchmark and the fuzz seeds.
#pragma once

#include "ossl.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace certmgr_test {

using namespace certmgr;  // the owning pointer types

// A new key: "RSA" (1024 bits), "EC" on `curve` (P-256 when empty), "ED25519", "X25519", "SM2" and
// so on; `explicitCurve` writes an EC key's curve as explicit parameters instead of its name.
EvpPkeyPtr NewKey(const std::string& type, const std::string& curve = "", bool explicitCurve = false);

// A certificate authority for `key` named `commonName`, signed by `issuerKey` under `issuer`'s
// subject (by itself when `issuer` is null), valid from yesterday for ten years, without key
// identifiers. `rawNameConstraints`, when given, is the DER content of a name constraints extension,
// taken as it is, malformed or not.
X509Ptr NewCert(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                const std::string& rawNameConstraints = std::string());

// A chain of `length` EC CAs, each issued by the one before: [0] is the self-signed root.
struct Chain {
    std::vector<EvpPkeyPtr> keys;
    std::vector<X509Ptr> certs;
};
Chain NewChain(int length);

// How a crafted .pfx is protected. Every derivation is given as it will appear in the file; with
// `genuine` false the file is made with one iteration and the counts are written in afterwards,
// which is quick but leaves a MAC and encryptions that no longer verify: good for files that must
// be refused before any derivation.
struct Protection {
    std::string password = "Crafted-Pass-1";
    int certParts = 1;  // encrypted parts holding the certificates; 0: one plain part
    long certIterations = 2048;
    bool keyShrouded = true;  // a plain key bag otherwise
    long keyIterations = 2048;
    // scrypt for the key instead of PBKDF2: N, r, p.
    std::optional<std::vector<std::uint64_t>> keyScrypt;
    long macIterations = 2048;  // 0: no MAC
    bool genuine = true;
};

// The DER of a .pfx holding `key`, `cert` and then `others` in that order.
std::string NewPfx(EVP_PKEY* key, X509* cert, const std::vector<X509*>& others, const Protection& protection);

// Flips one bit of the MAC's digest, so that the MAC no longer verifies while the rest is intact.
std::string WithDamagedMac(const std::string& der);

}  // namespace certmgr_test
