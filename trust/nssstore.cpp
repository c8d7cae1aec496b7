// SPDX-License-Identifier: Apache-2.0
// NSS databases: Chromium's ~/.pki/nssdb and each Firefox profile's, changed with Debian's
// certutil and checked with vfychain (both libnss3-tools). Running NSS's tools rather than linking
// NSS keeps its process-wide initialisation - one database set per process - out of a program that
// visits many databases and also links OpenSSL, and a damaged database fails one child, not us.
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "trust/process.h"
#include "trust/store.h"

namespace trust {
namespace {

// profiles.ini files are a few hundred bytes; anything huge is not one.
constexpr std::uintmax_t kMaxProfilesIni = 1024 * 1024;

class NssStore : public Store {
public:
    NssStore(std::string name, std::filesystem::path dir) : m_dir(std::move(dir)) {
        m_kind = "nss";
        m_name = std::move(name);
        m_location = m_dir.string();
    }

    StoreResult Add(const Authority& authority, const AuthorityFiles& files) override {
        StoreResult before = Check(authority, files);
        if (before.state != State::Missing) return before;
        if (Database().empty()) {
            // Browsers create their database on first start; one made now is the one they will open.
            // Folders made here are the user's alone, as the browsers make them (~/.pki too).
            std::error_code ec;
            const bool parentExisted = std::filesystem::exists(m_dir.parent_path());
            std::filesystem::create_directories(m_dir, ec);
            if (ec) return Result(State::Failed, "cannot make " + m_dir.string() + ": " + ec.message());
            chmod(m_dir.c_str(), 0700);
            if (!parentExisted) chmod(m_dir.parent_path().c_str(), 0700);
            const auto made = Certutil({"-N", "-d", "sql:" + m_dir.string(), "--empty-password"});
            if (made.status != 0) return Result(State::Failed, "cannot make a database: " + Tail(made.out));
        }
        // "C,,": trusted to issue server certificates, nothing else.
        const auto added =
            Certutil({"-A", "-d", Database(), "-n", EntryName(authority), "-t", "C,,", "-i", files.Der().string()});
        if (added.status != 0) {
            // certutil stores the certificate before it sets the trust, which a database with a
            // password refuses: take out the untrusted half so that the database is as it was.
            DeleteOurs(authority);
            if (added.out.find("SEC_ERROR_BAD_PASSWORD") != std::string::npos)
                return Result(State::Failed,
                              "the database is protected by a password (in Firefox, the Primary Password), which "
                              "this program does not ask for: add the authority in the browser's settings instead");
            return Result(State::Failed, "certutil could not add it: " + Tail(added.out));
        }
        StoreResult after = Check(authority, files);
        if (after.state != State::Holds) {
            after.state = State::Failed;
            after.detail = "added, but the database does not vouch for it: " + after.detail;
        }
        return after;
    }

    StoreResult Check(const Authority&, const AuthorityFiles& files) override {
        if (Database().empty()) return Result(State::Missing, "no database yet");
        const auto vfychain = FindProgram("vfychain");
        if (vfychain.empty()) return Result(State::Failed, "vfychain (libnss3-tools) is not installed");
        // Usage 3 is a CA for TLS servers: the chain only builds when the database trusts it for that.
        const auto run = RunProcess(vfychain, {"-d", Database(), "-u", "3", files.Der().string()});
        if (run.out.find("Chain is good!") != std::string::npos) return Result(State::Holds);
        if (run.out.find("Chain is bad!") != std::string::npos) {
            std::string why = "not trusted for web sites";
            if (auto at = run.out.find("ERROR "); at != std::string::npos)
                why += " (" + run.out.substr(at, run.out.find('\n', at) - at) + ")";
            return Result(State::Missing, why);
        }
        return Result(State::Failed, "the database cannot be read: " + Tail(run.out));
    }

    StoreResult Remove(const Authority& authority, const AuthorityFiles& files) override {
        if (Database().empty()) return Result(State::Missing, "no database");
        if (auto failure = DeleteOurs(authority); !failure.empty()) return Result(State::Failed, failure);
        StoreResult after = Check(authority, files);
        if (after.state == State::Holds) after.detail = "still trusted through an entry this program did not add";
        return after;
    }

    std::vector<Authority> Entries() override {
        std::vector<Authority> entries;
        if (Database().empty()) return entries;
        std::istringstream listing(Certutil({"-L", "-d", Database()}).out);
        for (std::string line; std::getline(listing, line);) {
            // "ombrel-<64 hex>   C,,": the nickname is the first word.
            const std::string nickname = line.substr(0, line.find_first_of(" \t"));
            Authority entry;
            entry.sha256 = FingerprintOfEntry(nickname);
            if (entry.sha256.empty()) continue;
            entry.der = PemToDer(Certutil({"-L", "-d", Database(), "-n", nickname, "-a"}).out);
            entry.name = nickname;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

private:
    // Deletes the entry under our nickname when its certificate has our fingerprint; why not, or empty.
    std::string DeleteOurs(const Authority& authority) const {
        const auto listed = Certutil({"-L", "-d", Database(), "-n", EntryName(authority)});
        if (listed.status != 0) {
            return listed.out.find("PR_FILE_NOT_FOUND_ERROR") != std::string::npos
                       ? std::string()
                       : "the database cannot be read: " + Tail(listed.out);
        }
        const auto at = listed.out.find("Fingerprint (SHA-256):");
        if (at == std::string::npos || listed.out.find(ColonHex(authority.sha256), at) == std::string::npos) return {};
        const auto removed = Certutil({"-D", "-d", Database(), "-n", EntryName(authority)});
        return removed.status == 0 ? std::string() : "certutil could not remove it: " + Tail(removed.out);
    }

    std::string Database() const {
        if (std::filesystem::exists(m_dir / "cert9.db")) return "sql:" + m_dir.string();
        if (std::filesystem::exists(m_dir / "cert8.db")) return "dbm:" + m_dir.string();
        return {};
    }

    static ProcessResult Certutil(const std::vector<std::string>& args) {
        const auto certutil = FindProgram("certutil");
        if (certutil.empty()) {
            ProcessResult missing;
            missing.out = "certutil (libnss3-tools) is not installed";
            return missing;
        }
        return RunProcess(certutil, args);
    }

    std::filesystem::path m_dir;
};

struct Profile {
    std::string name;
    std::filesystem::path path;
};

// The [Profile*] sections of one profiles.ini; relative paths are taken from the file's folder.
std::vector<Profile> ReadProfiles(const std::filesystem::path& ini, std::vector<std::string>& notes) {
    std::error_code ec;
    if (std::filesystem::file_size(ini, ec) > kMaxProfilesIni || ec) {
        notes.push_back(ini.string() + " is not a profiles.ini that can be read");
        return {};
    }
    std::ifstream in(ini);
    std::vector<Profile> profiles;
    bool inProfile = false;
    std::string name, path, relative;
    auto finish = [&] {
        if (inProfile && !path.empty()) {
            std::filesystem::path where = path;
            if (relative == "1" || (relative.empty() && where.is_relative())) where = ini.parent_path() / where;
            profiles.push_back({name.empty() ? where.filename().string() : name, where});
        }
        name.clear(), path.clear(), relative.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            finish();
            inProfile = line.starts_with("[Profile");
            continue;
        }
        const auto eq = line.find('=');
        if (!inProfile || eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "Name") name = value;
        if (key == "Path") path = value;
        if (key == "IsRelative") relative = value;
    }
    finish();
    return profiles;
}

}  // namespace

std::vector<std::unique_ptr<Store>> FindNssStores(const Environment& env, std::vector<std::string>& notes) {
    std::vector<std::unique_ptr<Store>> stores;
    if (env.home.empty()) {
        notes.push_back("HOME is not set, so no browser database was looked for");
        return stores;
    }
    stores.push_back(std::make_unique<NssStore>("Chromium and Chrome (~/.pki/nssdb)", env.home / ".pki/nssdb"));

    // Debian's Firefox ESR, Mozilla's own builds, the snap and the flatpak keep their lists apart.
    static const char* const kFirefoxDirs[] = {".config/mozilla/firefox", ".mozilla/firefox",
                                               "snap/firefox/common/.mozilla/firefox",
                                               ".var/app/org.mozilla.firefox/.mozilla/firefox"};
    std::set<std::filesystem::path> seen;
    for (const char* dir : kFirefoxDirs) {
        const auto ini = env.home / dir / "profiles.ini";
        if (!std::filesystem::exists(ini)) continue;
        for (const auto& profile : ReadProfiles(ini, notes)) {
            std::error_code ec;
            const auto canonical = std::filesystem::weakly_canonical(profile.path, ec);
            if (!std::filesystem::is_directory(profile.path)) {
                notes.push_back("Firefox profile " + profile.name + " is listed in " + ini.string() +
                                ", but its folder " + profile.path.string() + " is missing");
                continue;
            }
            if (!seen.insert(ec ? profile.path : canonical).second) continue;
            stores.push_back(std::make_unique<NssStore>("Firefox profile " + profile.name, profile.path));
        }
    }
    return stores;
}

}  // namespace trust
