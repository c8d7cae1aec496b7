// SPDX-License-Identifier: Apache-2.0
// Trusting a certificate authority on this computer: the system's store, every NSS database of the
// user (Chromium's and each Firefox profile's) and each Java runtime's cacerts. This is operating-
// system integration, not cryptography: the certificate is read by the caller (through libcertmgr)
// and handed over with the facts this code needs; the stores' own tools do the rest.
//
// What a store says is proven by reading it back - building a chain from the certificate to the
// store's anchors - never taken from the exit status of the tool that wrote it.
//
// Every call runs external programs and may take seconds: call it from a worker, never a UI thread.
// Calls on different threads are independent; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace trust {

// The authority to trust, as the caller read it. Everything trust needs to know about the
// certificate is here; it parses nothing itself.
struct Authority {
    std::vector<unsigned char> der;  // the certificate, DER
    std::string sha256;              // its SHA-256 fingerprint, 64 hex digits (either case)
    bool isCa = false;               // basicConstraints cA
    std::int64_t notAfter = 0;       // end of validity, seconds since the epoch
    bool nameConstrained = false;    // has a name-constraints extension
    std::string name;                // a readable name (the subject's common name), for messages
};

// Why the authority may not be trusted at all, or empty when it may.
std::string Refusal(const Authority& authority, std::int64_t now);

// Where the stores are. FromProcess() gives the real ones; tests point every root at a scratch
// folder so that they never touch the machine's own stores.
struct Environment {
    std::filesystem::path home;
    // Debian's update-ca-certificates roots, passed to it as --localcertsdir and so on.
    std::filesystem::path localCertsDir = "/usr/local/share/ca-certificates";
    std::filesystem::path certsDir = "/usr/share/ca-certificates";
    std::filesystem::path etcCertsDir = "/etc/ssl/certs";
    std::filesystem::path certsConf = "/etc/ca-certificates.conf";
    std::filesystem::path hooksDir = "/etc/ca-certificates/update.d";
    // Fedora-like systems: p11-kit's anchors and the extracted bundle, used when there is no
    // update-ca-certificates but an update-ca-trust.
    std::filesystem::path anchorsDir = "/etc/pki/ca-trust/source/anchors";
    std::filesystem::path extractedBundle = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
    bool includeSystem = true;

    std::optional<std::filesystem::path> javaHome;  // JAVA_HOME, when set
    std::filesystem::path jvmDir = "/usr/lib/jvm";  // every runtime folder under it is looked at
    bool includeJava = true;
    bool includeNss = true;

    // Writing the system store (and a root-owned cacerts) needs administrator rights.
    bool administrator = false;
    // What a user without them should run to finish the system store; empty: the front end has
    // none to offer, and the result only says that rights are missing.
    std::string administratorCommand;

    static Environment FromProcess();
};

enum class State { Holds, Missing, Failed };

struct StoreResult {
    std::string kind;      // "system", "nss" or "java": stable names for scripts
    std::string name;      // readable: "Firefox profile default-esr"
    std::string location;  // the folder or file the store lives in
    State state = State::Failed;
    std::string detail;    // why, in a sentence; may be empty for Holds
    std::string command;   // what to run to finish, when rights were missing
};

struct Report {
    std::string action;   // "trust", "status" or "remove"
    std::string refusal;  // set when nothing was tried
    std::vector<std::string> notes;
    std::vector<StoreResult> stores;

    // trust and status: every store holds it; remove: no store failed and none holds it any more.
    bool Succeeded() const;
};

// Called once per store, as soon as its result is known (on the calling thread).
using Progress = std::function<void(const StoreResult&)>;

// Installs the authority as trusted for web sites in every store found, then proves each one.
Report Trust(const Authority& authority, const Environment& env, const Progress& progress = {});
// Says for every store found whether it holds the authority, proven by building a chain.
Report Status(const Authority& authority, const Environment& env, const Progress& progress = {});
// Removes exactly the entries Trust added for this fingerprint, and says what holds afterwards.
Report Remove(const Authority& authority, const Environment& env, const Progress& progress = {});

// The authorities Trust added to any store found, one per fingerprint, for a status without a file.
// Each comes with der and sha256 (from the entry's name) only: a caller that needs the other facts
// reads the certificate itself.
std::vector<Authority> FindTrusted(const Environment& env);

// "holds", "missing", "failed".
const char* StateName(State state);
// One line for people: "Firefox profile default-esr: holds".
std::string Describe(const StoreResult& result);
// One JSON document with the stable names above, for scripts.
std::string ToJson(const Report& report);

// The nickname, file name stem and alias every store gets, derived from the fingerprint, so that
// Remove finds exactly what Trust added and nothing else.
std::string EntryName(const Authority& authority);

}  // namespace trust
