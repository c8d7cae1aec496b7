// SPDX-License-Identifier: Apache-2.0
#include "trust/trust.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "trust/store.h"

namespace trust {
namespace {

// Accepts exactly 64 hex digits in either case, so upper-case and lower-case fingerprints both
// pass. A text of 63 or 65 characters, or one that holds a space, fails.
bool IsFingerprint(const std::string& text) {
    if (text.size() != 64) return false;
    for (unsigned char c : text)
        if (!std::isxdigit(c)) return false;
    return true;
}

// Takes its argument by value and lowercases the copy byte by byte. The unsigned char cast keeps
// bytes above 127 away from tolower's undefined range.
std::string Lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Encodes the DER bytes as Base64, three bytes at a time, and wraps the result at 64 characters
// between certificate markers. A short last group is padded: for 4 bytes the second group holds
// one byte, which gives two characters and then "==", 8 characters in all.
std::string PemText(const std::vector<unsigned char>& der) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string base64;
    for (std::size_t i = 0; i < der.size(); i += 3) {
        // A missing second or third byte counts as zero, so n always has 24 bits to cut into four
        // 6-bit indexes.
        const unsigned n = (der[i] << 16) | ((i + 1 < der.size() ? der[i + 1] : 0) << 8) |
                           (i + 2 < der.size() ? der[i + 2] : 0);
        base64 += alphabet[(n >> 18) & 63];
        base64 += alphabet[(n >> 12) & 63];
        base64 += i + 1 < der.size() ? alphabet[(n >> 6) & 63] : '=';
        base64 += i + 2 < der.size() ? alphabet[n & 63] : '=';
    }
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    // Every line ends in a newline, a partial last line included: 100 Base64 characters give a
    // 64-character line and a 36-character line.
    for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

// Wraps text in double quotes and escapes the quote, the backslash and the control characters
// below 0x20. Other bytes, those of UTF-8 sequences included, are copied unchanged.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

enum class Action { Trust, Status, Remove };

// The shared path of Trust, Status and Remove. It checks the fingerprint and DER first and applies
// Refusal only to Trust. It then writes the certificate files once and hands them to each store
// found: system first, then NSS, then Java. The report's stores keep that order, and progress
// hears of each result right after it is recorded.
Report Run(Action action, const Authority& authority, const Environment& env, const Progress& progress) {
    Report report;
    report.action = action == Action::Trust ? "trust" : action == Action::Status ? "status" : "remove";
    if (!IsFingerprint(authority.sha256) || authority.der.empty()) {
        report.refusal = "the certificate could not be read";
        return report;
    }
    // Status and Remove skip Refusal, so an expired certificate, or one that is not a CA, can
    // still be checked for and taken out.
    if (action == Action::Trust) {
        report.refusal = Refusal(authority, static_cast<std::int64_t>(std::time(nullptr)));
        if (!report.refusal.empty()) return report;
    }
    // The warning is given for trust and status, never for remove.
    if (authority.isCa && !authority.nameConstrained && action != Action::Remove)
        report.notes.push_back("this authority has no name constraints: it may vouch for any site");

    // The folder lives as long as this call. Its destructor deletes it when Run returns, after
    // every store has used the files.
    AuthorityFiles files(authority);
    if (!files.Ok()) {
        report.refusal = files.Error();
        return report;
    }
    std::vector<std::unique_ptr<Store>> stores;
    if (env.includeSystem) stores.push_back(MakeSystemStore(env));
    if (env.includeNss)
        for (auto& store : FindNssStores(env, report.notes)) stores.push_back(std::move(store));
    if (env.includeJava)
        for (auto& store : FindJavaStores(env)) stores.push_back(std::move(store));

    for (auto& store : stores) {
        // One store's trouble never stops the others: a tool that throws is that store's failure.
        StoreResult result;
        try {
            result = action == Action::Trust    ? store->Add(authority, files)
                     : action == Action::Status ? store->Check(authority, files)
                                                : store->Remove(authority, files);
        } catch (const std::exception& e) {
            result.state = State::Failed;
            result.detail = e.what();
        }
        report.stores.push_back(result);
        // Progress is optional: an empty std::function is never called.
        if (progress) progress(result);
    }
    return report;
}

}  // namespace

// A certificate that is not a CA is refused before its dates are looked at. A notAfter equal to
// now already counts as expired.
std::string Refusal(const Authority& authority, std::int64_t now) {
    if (!authority.isCa)
        return "browsers do not accept a site certificate as an authority: make a CA, trust it, and issue the "
               "site certificate from it";
    if (authority.notAfter <= now) {
        char date[32] = "";
        const std::time_t end = static_cast<std::time_t>(authority.notAfter);
        std::tm tm{};
        // If the time cannot be converted, the date stays empty and the sentence is still
        // returned, only without a date.
        if (gmtime_r(&end, &tm)) std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
        return std::string("this authority expired on ") + date +
               ", and nothing accepts what it issued: make a new CA and trust that one";
    }
    return {};
}

// HOME wins when it is set and not empty. Otherwise the password entry of the effective user gives
// the folder, and if that lookup fails, home stays empty. administratorCommand is never set here.
Environment Environment::FromProcess() {
    Environment env;
    if (const char* home = std::getenv("HOME"); home && *home) {
        env.home = home;
    } else {
        // A service or a stripped environment: the password database still knows the folder.
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
            env.home = found->pw_dir;
    }
    if (const char* javaHome = std::getenv("JAVA_HOME"); javaHome && *javaHome) env.javaHome = javaHome;
    // Administrator rights are judged only by an effective user id of 0.
    env.administrator = geteuid() == 0;
    return env;
}

// A refusal always fails. For trust and status every store must hold the authority; for remove, no
// store may hold it and none may have failed. A report with no refusal and no stores succeeds.
bool Report::Succeeded() const {
    if (!refusal.empty()) return false;
    for (const auto& store : stores) {
        if (store.state == State::Failed) return false;
        if (action == "remove" ? store.state == State::Holds : store.state != State::Holds) return false;
    }
    return true;
}

Report Trust(const Authority& authority, const Environment& env, const Progress& progress) {
    return Run(Action::Trust, authority, env, progress);
}
Report Status(const Authority& authority, const Environment& env, const Progress& progress) {
    return Run(Action::Status, authority, env, progress);
}
Report Remove(const Authority& authority, const Environment& env, const Progress& progress) {
    return Run(Action::Remove, authority, env, progress);
}

const char* StateName(State state) {
    switch (state) {
        case State::Holds: return "holds";
        case State::Missing: return "missing";
        case State::Failed: return "failed";
    }
    // Reached only for a value outside the three enumerators, which is reported as failed.
    return "failed";
}

// For example, "Firefox profile default-esr: missing - reason; run: cmd" shows the order: the
// state, then the detail after a dash, then the command after "; run:". The detail and the command
// each appear only when not empty.
std::string Describe(const StoreResult& result) {
    std::string line = result.name + ": " + StateName(result.state);
    if (!result.detail.empty()) line += " - " + result.detail;
    if (!result.command.empty()) line += "; run: " + result.command;
    return line;
}

// Builds the JSON by hand with fixed indentation. refusal is null when empty; detail and command
// are always strings, even when empty. succeeded is computed by calling Succeeded.
std::string ToJson(const Report& report) {
    std::string json = "{\n  \"action\": " + JsonString(report.action) + ",\n";
    json += "  \"succeeded\": " + std::string(report.Succeeded() ? "true" : "false") + ",\n";
    json += "  \"refusal\": " + (report.refusal.empty() ? std::string("null") : JsonString(report.refusal)) + ",\n";
    json += "  \"notes\": [";
    for (std::size_t i = 0; i < report.notes.size(); ++i) json += (i ? ", " : "") + JsonString(report.notes[i]);
    json += "],\n  \"stores\": [";
    for (std::size_t i = 0; i < report.stores.size(); ++i) {
        const auto& s = report.stores[i];
        json += std::string(i ? "," : "") + "\n    {\"kind\": " + JsonString(s.kind) + ", \"name\": " + JsonString(s.name) +
                ", \"location\": " + JsonString(s.location) + ", \"state\": " + JsonString(StateName(s.state)) +
                ", \"detail\": " + JsonString(s.detail) + ", \"command\": " + JsonString(s.command) + "}";
    }
    // With no stores the array closes on the same line, giving "stores": []. Otherwise each object
    // sits on its own line and the bracket gets a line of its own.
    json += report.stores.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return json;
}

// The fingerprint is lowercased, so the same certificate given with upper-case digits gets the
// same name. This is how Remove finds what Trust added.
std::string EntryName(const Authority& authority) { return "ombrel-" + Lower(authority.sha256); }

// The inverse of EntryName: "ombrel-" followed by 64 hex digits gives those digits lowercased. Any
// other name, one with a longer suffix included, gives an empty string.
std::string FingerprintOfEntry(const std::string& name) {
    const std::string prefix = "ombrel-";
    if (!name.starts_with(prefix)) return {};
    const std::string rest = name.substr(prefix.size());
    return IsFingerprint(rest) ? Lower(rest) : std::string();
}

// Decodes the Base64 between the first BEGIN marker and the END marker that follows it. Without
// both markers the result is empty.
std::vector<unsigned char> PemToDer(const std::string& pem) {
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    const auto from = pem.find(begin);
    const auto to = from == std::string::npos ? from : pem.find(end, from);
    if (to == std::string::npos) return {};
    std::vector<unsigned char> der;
    unsigned long bits = 0;
    int held = 0;
    // Decoding stops at the first '=' or at the END marker. Characters outside the Base64 alphabet
    // are skipped.
    for (std::size_t i = from + begin.size(); i < to && pem[i] != '='; ++i) {
        const char c = pem[i];
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        if (c >= '0' && c <= '9') value = c - '0' + 52;
        if (c == '+') value = 62;
        if (c == '/') value = 63;
        if (value < 0) continue;  // line breaks
        // Each character adds 6 bits, and once 8 or more are held, the top byte is emitted. For
        // "QQ==", the first Q holds 6 bits and the second makes 12, so (1040 >> 4) & 0xFF = 65 is
        // emitted; the '=' then ends the loop. The mask keeps only the last 24 bits, so bits never
        // grows without bound.
        bits = ((bits << 6) | static_cast<unsigned long>(value)) & 0xFFFFFF;
        held += 6;
        if (held >= 8) {
            held -= 8;
            der.push_back(static_cast<unsigned char>((bits >> held) & 0xFF));
        }
    }
    return der;
}

// Opens the same stores as Run, chosen by the same switches, and throws away the NSS notes. When a
// fingerprint appears in several stores, the first store to list it wins. Later duplicates,
// compared as exact sha256 strings, and entries without DER are skipped.
std::vector<Authority> FindTrusted(const Environment& env) {
    std::vector<std::string> ignored;
    std::vector<std::unique_ptr<Store>> stores;
    if (env.includeSystem) stores.push_back(MakeSystemStore(env));
    if (env.includeNss)
        for (auto& store : FindNssStores(env, ignored)) stores.push_back(std::move(store));
    if (env.includeJava)
        for (auto& store : FindJavaStores(env)) stores.push_back(std::move(store));
    std::vector<Authority> found;
    for (auto& store : stores) {
        for (auto& entry : store->Entries()) {
            bool known = false;
            for (const auto& other : found) known = known || other.sha256 == entry.sha256;
            if (!known && !entry.der.empty()) found.push_back(std::move(entry));
        }
    }
    return found;
}

// Creates a fresh folder under TMPDIR, or under /tmp when TMPDIR is unset or empty, and writes the
// certificate into it as authority.der and authority.pem. On any failure m_error gets the reason
// and m_dir stays empty, so the destructor has nothing to delete.
AuthorityFiles::AuthorityFiles(const Authority& authority) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ombrel-trust-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        m_error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return;
    }
    const std::filesystem::path dir = pattern;
    std::string error;
    const std::string der(authority.der.begin(), authority.der.end());
    if (!WriteFileAtomically(dir / "authority.der", der, 0644, error) ||
        !WriteFileAtomically(dir / "authority.pem", PemText(authority.der), 0644, error)) {
        m_error = error;
        std::error_code ignored;
        // The partly made folder is deleted here because m_dir does not yet point at it. The
        // error_code form of remove_all reports failure without throwing.
        std::filesystem::remove_all(dir, ignored);
        return;
    }
    m_dir = dir;
}

// Deletes the folder and both files. Errors are ignored because a destructor cannot report them.
AuthorityFiles::~AuthorityFiles() {
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

StoreResult Store::Result(State state, std::string detail) const {
    StoreResult result;
    result.kind = m_kind;
    result.name = m_name;
    result.location = m_location;
    result.state = state;
    result.detail = std::move(detail);
    return result;
}

// The inherited members are assigned in the body because a constructor's initializer list can only
// initialize the class's own members and its bases.
BrokenStore::BrokenStore(std::string kind, std::string name, std::string location, std::string why)
    : m_why(std::move(why)) {
    m_kind = std::move(kind);
    m_name = std::move(name);
    m_location = std::move(location);
}

// Uppercases the hex digits and joins them in pairs with colons, so "ab12cd" becomes "AB:12:CD".
// An odd last digit stands alone.
std::string ColonHex(const std::string& sha256) {
    std::string out;
    for (std::size_t i = 0; i < sha256.size(); i += 2) {
        if (i) out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(sha256[i])));
        if (i + 1 < sha256.size()) out += static_cast<char>(std::toupper(static_cast<unsigned char>(sha256[i + 1])));
    }
    return out;
}

std::string Tail(const std::string& output, std::size_t lines) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        std::size_t first = 0;
        while (first < line.size() && std::isspace(static_cast<unsigned char>(line[first]))) ++first;
        if (first < line.size()) kept.push_back(line.substr(first));
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = kept.size() > lines ? kept.size() - lines : 0; i < kept.size(); ++i)
        out += (out.empty() ? "" : " ") + kept[i];
    return out.empty() ? "no output" : out;
}

// Writes content to a hidden temporary file beside path, then renames it over path, so the target
// holds either its old content or the whole new content. mkstemp fills in the six X's of the
// dot-prefixed name.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& content, unsigned mode,
                         std::string& error) {
    // The temporary file sits in the same folder as the target, so the rename never crosses file
    // systems.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write in " + path.parent_path().string() + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp creates the file with mode 0600; fchmod sets the requested mode before any byte is
    // written.
    bool ok = fchmod(fd, static_cast<mode_t>(mode)) == 0;
    // write may take fewer bytes than asked, so the loop resumes at done. An interrupted call is
    // retried, and a return of 0 ends the loop as a failure.
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // fsync puts the data on disk before the rename makes it visible under the real name.
    ok = ok && fsync(fd) == 0;
    // errno is kept here because close may change it, and the message should name the first
    // failure.
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    // When every step succeeded except the rename, errno is the rename's; otherwise the saved
    // value is reported.
    error = "cannot write " + path.string() + ": " + std::strerror(ok ? errno : saved);
    // The temporary file is deleted on every failure after mkstemp succeeded.
    unlink(temp.c_str());
    return false;
}

}  // namespace trust
