// SPDX-License-Identifier: Apache-2.0
#include "trust/helper.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "trust/readauthority.h"

namespace trust {

// Everything is checked before any store is touched: one argument, then standard input bounded in
// size, then a readable authority; each failure returns kHelperRefused with a usage or refused
// line in out.
int RunHelper(const std::vector<std::string>& args, int inputFd, const Environment& env, std::string& out) {
    if (args.size() != 1 || (args[0] != "trust" && args[0] != "remove")) {
        out = "usage: ombrel-trust-helper trust|remove < certificate.der";
        return kHelperRefused;
    }
    std::vector<unsigned char> der;
    unsigned char buffer[4096];
    // Reads while at most kHelperMaxInput bytes are held, so a longer input stops one chunk past
    // the limit: with 65536 as the limit, the seventeenth 4096-byte read brings 69632 bytes and
    // the loop ends.
    while (der.size() <= kHelperMaxInput) {
        const ssize_t n = read(inputFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out = std::string("cannot read standard input: ") + std::strerror(errno);
            return kHelperRefused;
        }
        if (n == 0) break;
        der.insert(der.end(), buffer, buffer + n);
    }
    if (der.size() > kHelperMaxInput) {
        out = "refused: the certificate on standard input is larger than " + std::to_string(kHelperMaxInput) +
              " bytes";
        return kHelperRefused;
    }
    if (der.empty()) {
        out = "refused: no certificate on standard input";
        return kHelperRefused;
    }
    const AuthorityRead read = ReadAuthorityDer(der);
    if (!read.read) {
        out = "refused: " + read.error;
        return kHelperRefused;
    }
    // The store set is forced to the system store alone, whatever env says.
    Environment system = env;
    system.includeSystem = true;
    system.includeNss = false;
    system.includeJava = false;
    const Report report =
        args[0] == "trust" ? Trust(read.authority, system) : Remove(read.authority, system);
    if (!report.refusal.empty()) {
        out = "refused: " + report.refusal;
        return kHelperRefused;
    }
    // One Describe line per store, joined by newlines; the exit code separates success from a
    // store that failed.
    for (const auto& store : report.stores) out += (out.empty() ? "" : "\n") + Describe(store);
    return report.Succeeded() ? kHelperDone : kHelperStoreFailed;
}

Environment HelperEnvironment() {
    // The defaults are the real roots; neither HOME nor JAVA_HOME matters to the system store.
    Environment env;
    env.includeNss = false;
    env.includeJava = false;
    // Under pkexec the effective user is root, so administrator is true there.
    env.administrator = geteuid() == 0;
    return env;
}

}  // namespace trust
