// SPDX-License-Identifier: Apache-2.0
// One kind of trust store each: the system's, an NSS database, a Java keystore. Internal to trust.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "trust/trust.h"

namespace trust {

// The certificate as files the tools read, in a private temporary folder removed with the object.
class AuthorityFiles {
public:
    explicit AuthorityFiles(const Authority& authority);
    ~AuthorityFiles();
    AuthorityFiles(const AuthorityFiles&) = delete;
    AuthorityFiles& operator=(const AuthorityFiles&) = delete;

    bool Ok() const { return !m_dir.empty(); }
    const std::string& Error() const { return m_error; }
    std::filesystem::path Der() const { return m_dir / "authority.der"; }
    std::filesystem::path Pem() const { return m_dir / "authority.pem"; }

private:
    std::filesystem::path m_dir;
    std::string m_error;
};

class Store {
public:
    virtual ~Store() = default;
    // Adds the authority and proves it by reading the store back.
    virtual StoreResult Add(const Authority& authority, const AuthorityFiles& files) = 0;
    virtual StoreResult Check(const Authority& authority, const AuthorityFiles& files) = 0;
    // Removes the entry named after the fingerprint, then checks again.
    virtual StoreResult Remove(const Authority& authority, const AuthorityFiles& files) = 0;
    // The entries named as Trust names them, with their certificates.
    virtual std::vector<Authority> Entries() = 0;

protected:
    StoreResult Result(State state, std::string detail = {}) const;
    std::string m_kind, m_name, m_location;
};

// A store that was found but cannot be used (a broken JAVA_HOME): every operation fails with why.
class BrokenStore : public Store {
public:
    BrokenStore(std::string kind, std::string name, std::string location, std::string why);
    StoreResult Add(const Authority&, const AuthorityFiles&) override { return Result(State::Failed, m_why); }
    StoreResult Check(const Authority&, const AuthorityFiles&) override { return Result(State::Failed, m_why); }
    StoreResult Remove(const Authority&, const AuthorityFiles&) override { return Result(State::Failed, m_why); }
    std::vector<Authority> Entries() override { return {}; }

private:
    std::string m_why;
};

std::unique_ptr<Store> MakeSystemStore(const Environment& env);
// The user's NSS databases: ~/.pki/nssdb and every Firefox profile listed in a profiles.ini.
std::vector<std::unique_ptr<Store>> FindNssStores(const Environment& env, std::vector<std::string>& notes);
// Each Java runtime's cacerts, one store per distinct file.
std::vector<std::unique_ptr<Store>> FindJavaStores(const Environment& env);

// The fingerprint in an entry name Trust gave ("ombrel-" and 64 hex digits), or empty.
std::string FingerprintOfEntry(const std::string& name);
// The first certificate of a PEM text as DER; empty when there is none.
std::vector<unsigned char> PemToDer(const std::string& pem);

// "AB:CD:..." as certutil and keytool print fingerprints.
std::string ColonHex(const std::string& sha256);
// The last lines of a tool's output, trimmed, for a one-line reason.
std::string Tail(const std::string& output, std::size_t lines = 2);
// Writes content to path through a temporary file in the same folder and a rename.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& content, unsigned mode,
                         std::string& error);

}  // namespace trust
