// SPDX-License-Identifier: Apache-2.0
// Java runtimes: each one's cacerts, changed and read with that runtime's own keytool. A runtime
// that is missing or broken fails as a Java store and stops nothing else.
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <system_error>

#include "trust/process.h"
#include "trust/store.h"

namespace trust {
namespace {

// The password every JDK ships its cacerts with; keytool needs it even to list.
const std::string kStorePass = "changeit";

// One runtime's cacerts as a Store, read and changed only through that runtime's keytool; m_env is
// kept by reference, so the Environment must outlive the store.
class JavaStore : public Store {
public:
    JavaStore(const Environment& env, std::string name, std::filesystem::path keytool, std::filesystem::path cacerts)
        : m_env(env), m_keytool(std::move(keytool)), m_cacerts(std::move(cacerts)) {
        m_kind = "java";
        m_name = std::move(name);
        m_location = m_cacerts.string();
    }

    // A store that already holds the authority, or cannot be read, is returned as Check found it;
    // otherwise an unwritable cacerts without rights gives Missing plus the administrator command,
    // and a successful import is confirmed by listing again.
    StoreResult Add(const Authority& authority, const AuthorityFiles& files) override {
        StoreResult before = Check(authority, files);
        if (before.state != State::Missing) return before;
        if (!m_env.administrator && access(m_cacerts.c_str(), W_OK) != 0) {
            StoreResult result = Result(State::Missing, "needs administrator rights");
            result.command = m_env.administratorCommand;
            return result;
        }
        const auto added = Keytool({"-importcert", "-noprompt", "-trustcacerts", "-alias", EntryName(authority),
                                    "-file", files.Der().string()});
        if (added.status != 0) return Result(State::Failed, "keytool could not add it: " + Tail(added.out));
        StoreResult after = Check(authority, files);
        if (after.state != State::Holds) {
            after.state = State::Failed;
            after.detail = "added, but the keystore does not list it: " + after.detail;
        }
        return after;
    }

    StoreResult Check(const Authority& authority, const AuthorityFiles&) override {
        // Any trusted entry with the fingerprint counts, whoever added it: that is what Java trusts.
        const auto listed = Keytool({"-list", "-v"});
        if (listed.status != 0) return Result(State::Failed, "the keystore cannot be read: " + Tail(listed.out));
        // Finds the first SHA256 line that matches, then looks backwards from there for the
        // nearest Alias name and Entry type lines.
        const auto at = listed.out.find("SHA256: " + ColonHex(authority.sha256));
        if (at == std::string::npos) return Result(State::Missing, "no entry with its fingerprint");
        const std::string trusted = "Entry type: trustedCertEntry";
        const auto entry = listed.out.rfind("Alias name: ", at);
        const auto type = listed.out.rfind("Entry type: ", at);
        if (entry == std::string::npos || type == std::string::npos ||
            listed.out.compare(type, trusted.size(), trusted) != 0)
            return Result(State::Missing, "its entry is not a trusted certificate");
        // 12 is the length of Alias name: with its trailing space, so the alias runs from there to
        // the end of that line.
        const auto alias = listed.out.substr(entry + 12, listed.out.find('\n', entry) - entry - 12);
        return Result(State::Holds, "entry " + alias);
    }

    StoreResult Remove(const Authority& authority, const AuthorityFiles& files) override {
        // Only the entry under this program's own alias is deleted; a listing error whose output
        // says the alias does not exist means nothing to remove, while any other error fails.
        const auto listed = Keytool({"-list", "-v", "-alias", EntryName(authority)});
        if (listed.status == 0 && listed.out.find("SHA256: " + ColonHex(authority.sha256)) != std::string::npos) {
            if (!m_env.administrator && access(m_cacerts.c_str(), W_OK) != 0) {
                StoreResult result = Result(State::Holds, "removing needs administrator rights");
                result.command = m_env.administratorCommand;
                return result;
            }
            const auto removed = Keytool({"-delete", "-alias", EntryName(authority)});
            if (removed.status != 0) return Result(State::Failed, "keytool could not remove it: " + Tail(removed.out));
        } else if (listed.status != 0 && listed.out.find("does not exist") == std::string::npos) {
            return Result(State::Failed, "the keystore cannot be read: " + Tail(listed.out));
        }
        // The final state comes from a full Check, so a copy under another alias still shows as
        // Holds, with that explanation.
        StoreResult after = Check(authority, files);
        if (after.state == State::Holds) after.detail = "still trusted through an entry this program did not add";
        return after;
    }

    std::vector<Authority> Entries() override {
        std::vector<Authority> entries;
        // Each line's alias is the text before its first comma; lines whose alias gives no
        // fingerprint are skipped, and every kept entry costs one more keytool run to export its
        // certificate as PEM.
        std::istringstream listing(Keytool({"-list"}).out);
        for (std::string line; std::getline(listing, line);) {
            // "ombrel-<64 hex>, <date>, trustedCertEntry,"
            const std::string alias = line.substr(0, line.find(','));
            Authority entry;
            entry.sha256 = FingerprintOfEntry(alias);
            if (entry.sha256.empty()) continue;
            entry.der = PemToDer(Keytool({"-exportcert", "-rfc", "-alias", alias}).out);
            entry.name = alias;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

private:
    // The arguments become -J-Duser.language=en, the caller's arguments, then -keystore with the
    // cacerts path and -storepass; a process that could not start gets status -1, so every status
    // != 0 check treats it as a failure.
    ProcessResult Keytool(std::vector<std::string> args) const {
        // English messages whatever the user's locale, since the output is read.
        args.insert(args.begin(), "-J-Duser.language=en");
        for (const auto& extra : {"-keystore", m_cacerts.c_str(), "-storepass", kStorePass.c_str()}) args.emplace_back(extra);
        ProcessOptions options;
        options.environment = {{"LC_ALL", "C"}};
        auto result = RunProcess(m_keytool, args, options);
        if (!result.started) result.status = -1;
        return result;
    }

    const Environment& m_env;
    std::filesystem::path m_keytool;
    std::filesystem::path m_cacerts;
};

bool IsExecutable(const std::filesystem::path& path) {
    // access with X_OK also succeeds on a searchable directory, so directories are ruled out
    // separately.
    return access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

// Looks in lib/security first, then jre/lib/security as older JDKs lay it out; an empty path means
// neither exists.
std::filesystem::path FindCacerts(const std::filesystem::path& runtime) {
    for (const char* where : {"lib/security/cacerts", "jre/lib/security/cacerts"})
        if (std::filesystem::exists(runtime / where)) return runtime / where;
    return {};
}

}  // namespace

// JAVA_HOME comes first and must work: lacking keytool or cacerts, it still appears as a
// BrokenStore naming the missing part. Runtimes under jvmDir are optional and skipped silently
// when broken.
std::vector<std::unique_ptr<Store>> FindJavaStores(const Environment& env) {
    std::vector<std::unique_ptr<Store>> stores;
    std::set<std::filesystem::path> seen;
    auto add = [&](const std::filesystem::path& runtime, const std::string& name, bool mustWork) {
        const auto keytool = runtime / "bin/keytool";
        const auto cacerts = FindCacerts(runtime);
        if (!IsExecutable(keytool) || cacerts.empty()) {
            if (mustWork)
                stores.push_back(std::make_unique<BrokenStore>(
                    "java", name, runtime.string(),
                    "JAVA_HOME is " + runtime.string() + ", which has no " +
                        (IsExecutable(keytool) ? "lib/security/cacerts" : "bin/keytool")));
            return;
        }
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(cacerts, ec);
        // Runtimes are deduplicated by the canonical cacerts path, or the path as found when that
        // fails, so symlinked runtimes sharing one cacerts give one store, named by whichever was
        // added first.
        if (!seen.insert(ec ? cacerts : canonical).second) return;
        stores.push_back(std::make_unique<JavaStore>(env, name, keytool, cacerts));
    };
    if (env.javaHome) add(*env.javaHome, "Java (JAVA_HOME " + env.javaHome->filename().string() + ")", true);

    std::error_code ec;
    std::vector<std::filesystem::path> runtimes;
    // A missing or unreadable jvmDir sets ec and yields no runtimes; sorting gives a stable order,
    // since directory iteration order is unspecified.
    for (const auto& entry : std::filesystem::directory_iterator(env.jvmDir, ec))
        if (entry.is_directory()) runtimes.push_back(entry.path());
    std::sort(runtimes.begin(), runtimes.end());
    for (const auto& runtime : runtimes) add(runtime, "Java (" + runtime.filename().string() + ")", false);
    return stores;
}

}  // namespace trust
