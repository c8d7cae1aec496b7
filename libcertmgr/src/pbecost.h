// SPDX-License-Identifier: Apache-2.0
// What the password-based key derivations of a PKCS #12 file would cost, read from their parameters
// before any of them runs: a file can ask for billions of iterations, or for many costly parts,
// which would keep a call busy for minutes only to say the password is wrong.
#pragma once

#include "ossl.h"

#include <cstdint>
#include <string>
#include <utility>

namespace certmgr {

// One derivation runs without a chance to stop it, so its length bounds how soon a load can be
// stopped: 100,000 PBKDF2 iterations take about 40 ms with SHA-256 and 75 ms with SHA-512 on one
// core of the build machine (`openssl kdf`). scrypt is allowed N·r·p up to 2^17, OpenSSL's own
// default (N=16384, r=8, p=1), about 80 ms; a unit of it costs about one PBKDF2-SHA256 iteration.
inline constexpr std::int64_t kMostIterations = 100'000;
inline constexpr std::int64_t kMostScryptWork = std::int64_t{1} << 17;

// The key-derivation work one file may ask for in all, counted in PBKDF2 iterations: every
// derivation (the MAC, each encrypted part, each shrouded key) times the passwords tried for it.
// Real exports ask for far less: OpenSSL 3 2,048 per derivation (6,144 for a file), Windows 2,000
// (older) or 10,000 (AES exports since Windows 10), macOS 2,048, Java's keytool 10,000 (30,000 for
// a file) and .NET 2,000; an empty password, tried both as absent and as empty, doubles that.
// A million iterations take about 0.4 s with SHA-256 and 0.75 s with SHA-512, so the worst file
// allowed is read or refused well within two seconds.
inline constexpr std::int64_t kFileDerivationBudget = 1'000'000;

// Adds up the derivations of one file and refuses it as soon as the total passes the budget, before
// any of them has run. `file` is quoted; `passwords` is how many candidates each derivation may try.
class DerivationBudget {
public:
    DerivationBudget(std::string file, int passwords) : m_file(std::move(file)), m_passwords(passwords) {}

    // The MAC's iteration count (an absent count means one iteration).
    void AddMac(const PKCS12* p12);
    // An encryption's key derivation. `what` names the protected part in messages, for example "its
    // private key". Algorithms it does not know cost nothing: OpenSSL refuses those before deriving.
    void AddDecryption(const X509_ALGOR* algorithm, const std::string& what);

    std::int64_t Spent() const { return m_total; }

private:
    void Add(std::int64_t cost, const std::string& what);

    std::string m_file;
    std::int64_t m_passwords;
    std::int64_t m_total = 0;
};

}  // namespace certmgr
