// SPDX-License-Identifier: Apache-2.0
// A scratch machine for the trust tests: a HOME, a system root for update-ca-certificates and a
// folder of Java runtimes, all under one temporary folder, so no test touches the real stores.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "trust/process.h"
#include "trust/trust.h"

namespace trusttest {

namespace fs = std::filesystem;

// Runs a program and fails the current test when it does not exit with 0.
trust::ProcessResult RunTool(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});

// A certificate made with the openssl command, with the facts trust needs.
struct Made {
    fs::path pem, key;
    trust::Authority authority;
};

class ScratchMachine {
public:
    // Without an authority of its own the system bundle starts out missing.
    explicit ScratchMachine(bool ownAuthority = true);
    ~ScratchMachine();
    ScratchMachine(const ScratchMachine&) = delete;
    ScratchMachine& operator=(const ScratchMachine&) = delete;

    const fs::path& Root() const { return m_root; }
    fs::path Home() const { return m_root / "home"; }
    // Points every store root here; the caller chooses which kinds to include.
    trust::Environment Environment() const;

    // A CA (or, with ca false, a site certificate) signed by itself or by issuer.
    Made MakeCertificate(const std::string& name, bool ca, const Made* issuer = nullptr,
                         const std::string& dnsName = {});

    // An NSS database holding one certificate of its own, as a browser that has been used would.
    void MakeNssDatabase(const fs::path& dir);
    // A Firefox ESR profile made by Firefox itself in this HOME.
    fs::path MakeFirefoxProfile(const std::string& name);
    // A Java runtime whose keytool is the machine's and whose cacerts is a scratch keystore with one
    // certificate of its own.
    fs::path MakeJavaRuntime(const std::string& name);

    // What each store holds, as its own tool lists it; equal before trust and after remove.
    std::string NssListing(const fs::path& dir) const;
    std::string JavaListing(const fs::path& runtime) const;
    std::string SystemListing() const;

    // Makes a file read-only; for root, whom permissions do not stop, immutable (chattr +i) until
    // the machine goes.
    void MakeImmutable(const fs::path& file);

private:
    fs::path m_root;
    std::vector<fs::path> m_immutable;
    int m_serial = 0;
};

}  // namespace trusttest
