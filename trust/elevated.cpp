// SPDX-License-Identifier: Apache-2.0
#include "trust/elevated.h"

#include <ctime>

#include "trust/store.h"

namespace trust {
namespace {

// pkexec's answers when the program itself never ran.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

StoreResult SystemStoreWithRights(bool remove, const Authority& authority, const Environment& env,
                                  const Elevate& elevate) {
    Environment system = env;
    system.includeNss = false;
    system.includeJava = false;
    const auto status = [&] {
        const Report report = Status(authority, system);
        return report.stores.empty() ? StoreResult{} : report.stores.front();
    };
    const StoreResult before = status();
    // Nothing to ask rights for: already as wanted.
    if (before.state == (remove ? State::Missing : State::Holds)) return before;

    std::string why;
    const ProcessResult run = elevate(remove ? "remove" : "trust", authority.der);
    if (!run.started) {
        why = "pkexec could not be run (" + Tail(run.out, 1) + "), so administrator rights were not asked for";
    } else if (run.status == kPkexecDismissed) {
        why = "the request for administrator rights was cancelled";
    } else if (run.status == kPkexecNotAuthorized) {
        why = "administrator rights were not given";
    } else if (run.status != 0) {
        why = Tail(run.out);
    }
    StoreResult after = status();
    if (after.state == (remove ? State::Missing : State::Holds)) return after;
    if (!why.empty()) {
        after.detail = why + (after.detail.empty() ? "" : "; " + after.detail);
        after.command = env.administratorCommand;
    }
    return after;
}

}  // namespace

Elevate PkexecHelper(const std::string& helperPath) {
    return [helperPath](const std::string& action, const std::vector<unsigned char>& der) {
        ProcessOptions options;
        options.input.assign(der.begin(), der.end());
        // The user may take a while to type the password into the authentication dialog.
        options.timeout = std::chrono::minutes(10);
        return RunProcess("pkexec", {helperPath, action}, options);
    };
}

Report WithRights(bool remove, const Authority& authority, const Environment& env, const Elevate& elevate,
                  const Progress& progress) {
    if (env.administrator || !env.includeSystem || !elevate)
        return remove ? Remove(authority, env, progress) : Trust(authority, env, progress);

    // The user's stores first: the refusal of a certificate (not a CA, expired) comes from there
    // before any rights are asked for.
    Environment user = env;
    user.includeSystem = false;
    Report report;
    if (user.includeNss || user.includeJava) {
        report = remove ? Remove(authority, user) : Trust(authority, user);
    } else {
        // No other store: the refusal still comes first.
        report.action = remove ? "remove" : "trust";
        if (!remove) report.refusal = Refusal(authority, static_cast<std::int64_t>(std::time(nullptr)));
    }
    if (!report.refusal.empty()) return report;
    const StoreResult system = SystemStoreWithRights(remove, authority, env, elevate);
    report.stores.insert(report.stores.begin(), system);
    if (progress)
        for (const auto& store : report.stores) progress(store);
    return report;
}

}  // namespace trust
