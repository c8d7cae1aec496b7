// SPDX-License-Identifier: Apache-2.0
// The system's store: a file in the local anchors folder, then the distribution's tool rebuilds the
// bundle that curl, Python, OpenSSL and GnuTLS read. Debian's update-ca-certificates takes every
// root as an option, which is how tests keep to a scratch copy.
#include <system_error>

#include "trust/process.h"
#include "trust/store.h"

namespace trust {
namespace {

// These folders are searched after PATH, since the rebuild tools sit in sbin folders that a user's
// PATH may lack.
const std::vector<std::filesystem::path> kSbin{"/usr/sbin", "/sbin", "/usr/bin"};

// A change is a file named after the fingerprint in the anchors folder, followed by a run of the
// tool with m_toolArgs to rebuild m_bundle. Every verdict comes from Check's openssl run against
// that bundle, never from the file alone. m_env is kept by reference, so the Environment must
// outlive the store.
class SystemStore : public Store {
public:
    SystemStore(const Environment& env, std::filesystem::path tool, std::vector<std::string> toolArgs,
                std::filesystem::path anchorsDir, std::string extension, std::filesystem::path bundle)
        : m_env(env),
          m_tool(std::move(tool)),
          m_toolArgs(std::move(toolArgs)),
          m_anchorsDir(std::move(anchorsDir)),
          m_extension(std::move(extension)),
          m_bundle(std::move(bundle)) {
        m_kind = "system";
        m_name = "System (" + m_tool.filename().string() + ")";
        m_location = m_anchorsDir.string();
    }

    StoreResult Add(const Authority& authority, const AuthorityFiles& files) override {
        StoreResult before = Check(authority, files);
        if (before.state == State::Holds) return before;
        // A user without rights gets Missing plus the command that would grant them, and nothing
        // is changed.
        if (!m_env.administrator) return NeedsRights(State::Missing, "needs administrator rights");
        std::error_code ec;
        // A failure here is left to the write below, which then fails with its own reason.
        std::filesystem::create_directories(m_anchorsDir, ec);
        std::string error;
        std::string pem = ReadAll(files.Pem());
        if (!WriteFileAtomically(Anchor(authority), pem, 0644, error)) return Result(State::Failed, error);
        if (auto failure = Rebuild(); !failure.empty()) return Result(State::Failed, failure);
        StoreResult after = Check(authority, files);
        // Anything short of Holds after writing and rebuilding counts as Failed, and Check's
        // detail says why.
        if (after.state != State::Holds) after.state = State::Failed;
        return after;
    }

    // The order matters. A chain that verifies means Holds. An openssl that never started means
    // Failed. An anchor on disk that the bundle lacks means Failed, since the tool has not rebuilt
    // since it was written. Anything else is Missing.
    StoreResult Check(const Authority& authority, const AuthorityFiles& files) override {
        if (!std::filesystem::exists(m_bundle))
            return Result(State::Failed, "there is no system bundle at " + m_bundle.string());
        const auto openssl = FindProgram("openssl");
        if (openssl.empty()) return Result(State::Failed, "openssl is not installed, so the bundle cannot be checked");
        // Only the bundle: the default folders would let another copy of the machine's store answer.
        const auto run = RunProcess(openssl, {"verify", "-no-CApath", "-no-CAstore", "-partial_chain", "-CAfile",
                                              m_bundle.string(), files.Pem().string()});
        if (run.status == 0) return Result(State::Holds, "a chain to it builds from " + m_bundle.string());
        if (!run.started) return Result(State::Failed, run.out);
        if (std::filesystem::exists(Anchor(authority)))
            return Result(State::Failed, Anchor(authority).string() + " is there, but the bundle lacks it: " +
                                             m_tool.filename().string() + " has not run since");
        return Result(State::Missing, "not in " + m_bundle.string());
    }

    // Only the anchor file named after this fingerprint is ever deleted. Without one, this just
    // reports what the bundle holds.
    StoreResult Remove(const Authority& authority, const AuthorityFiles& files) override {
        const auto anchor = Anchor(authority);
        const bool ours = std::filesystem::exists(anchor);
        if (ours) {
            // Holds is returned here unchecked, because nothing has been changed.
            if (!m_env.administrator) return NeedsRights(State::Holds, "removing needs administrator rights");
            std::error_code ec;
            if (!std::filesystem::remove(anchor, ec) || ec)
                return Result(State::Failed, "cannot remove " + anchor.string() + ": " + ec.message());
            if (auto failure = Rebuild(); !failure.empty()) return Result(State::Failed, failure);
        }
        StoreResult after = Check(authority, files);
        if (after.state == State::Holds)
            after.detail = ours ? "removed " + anchor.string() + ", but " + m_bundle.string() + " still holds it"
                                : "still trusted through an entry this program did not add";
        return after;
    }

    // Only files with m_extension whose stem parses as a fingerprint name are listed. A missing
    // folder sets ec and gives an empty list. der is empty when the file holds no PEM certificate.
    std::vector<Authority> Entries() override {
        std::vector<Authority> entries;
        std::error_code ec;
        for (const auto& file : std::filesystem::directory_iterator(m_anchorsDir, ec)) {
            if (file.path().extension() != m_extension) continue;
            Authority entry;
            entry.sha256 = FingerprintOfEntry(file.path().stem().string());
            if (entry.sha256.empty()) continue;
            entry.der = PemToDer(ReadAll(file.path()));
            entry.name = file.path().stem().string();
            entries.push_back(std::move(entry));
        }
        return entries;
    }

private:
    // This is the stem that Entries later turns back into a fingerprint with FingerprintOfEntry,
    // so the two must stay in step.
    std::filesystem::path Anchor(const Authority& authority) const {
        return m_anchorsDir / (EntryName(authority) + m_extension);
    }

    StoreResult NeedsRights(State state, std::string why) const {
        StoreResult result = Result(state, std::move(why));
        // The command travels with the result, so the caller can show the user what to run with
        // rights.
        result.command = m_env.administratorCommand;
        return result;
    }

    // An empty string means success; otherwise the reason is the tool's name and the last lines of
    // its output.
    std::string Rebuild() const {
        const auto run = RunProcess(m_tool, m_toolArgs);
        if (run.status == 0) return {};
        return m_tool.filename().string() + " failed: " + Tail(run.out);
    }

    // A certificate file is a few kilobytes; a bigger one is not ours.
    static std::string ReadAll(const std::filesystem::path& path) {
        // Reading stops at end of file or once at least 1 MiB is in; the size is checked before
        // each 4 KiB chunk, so up to one chunk more can arrive. A file that cannot be opened reads
        // as empty.
        constexpr std::size_t kMax = 1024 * 1024;
        std::string content;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            for (std::size_t n; content.size() < kMax && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                content.append(buffer, n);
            std::fclose(f);
        }
        return content;
    }

    const Environment& m_env;
    std::filesystem::path m_tool;
    std::vector<std::string> m_toolArgs;
    std::filesystem::path m_anchorsDir;
    std::string m_extension;
    std::filesystem::path m_bundle;
};

}  // namespace

// Debian's tool is preferred. Its folders are passed as absolute paths, with the path left as
// given when absolute() fails, and the bundle is ca-certificates.crt in the etc certificates
// folder.
std::unique_ptr<Store> MakeSystemStore(const Environment& env) {
    // update-ca-certificates changes into its certificates folder before it reads the others.
    const auto abs = [](const std::filesystem::path& path) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(path, ec);
        return (ec ? path : absolute).string();
    };
    if (auto debian = FindProgram("update-ca-certificates", kSbin); !debian.empty()) {
        return std::make_unique<SystemStore>(
            env, debian,
            std::vector<std::string>{"--certsconf", abs(env.certsConf), "--certsdir", abs(env.certsDir),
                                     "--localcertsdir", abs(env.localCertsDir), "--etccertsdir",
                                     abs(env.etcCertsDir), "--hooksdir", abs(env.hooksDir)},
            abs(env.localCertsDir), ".crt", std::filesystem::path(abs(env.etcCertsDir)) / "ca-certificates.crt");
    }
    // Fedora's tool runs as "update-ca-trust extract" and uses the anchors folder and bundle that
    // the Environment names.
    if (auto fedora = FindProgram("update-ca-trust", kSbin); !fedora.empty()) {
        return std::make_unique<SystemStore>(env, fedora, std::vector<std::string>{"extract"}, env.anchorsDir, ".pem",
                                             env.extractedBundle);
    }
    // With neither tool present, every operation on this store fails with this reason.
    return std::make_unique<BrokenStore>("system", "System", "",
                                         "neither update-ca-certificates nor update-ca-trust is installed");
}

}  // namespace trust
