// SPDX-License-Identifier: Apache-2.0
// SIGINT and SIGTERM caught by a handler for the lifetime of a scope only: before and after the work
// there is nothing to clean up, and the default action is what a user expects.
#pragma once

#include <signal.h>

class SignalScope {
public:
    explicit SignalScope(void (*handler)(int)) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_oldInt);
        sigaction(SIGTERM, &action, &m_oldTerm);
    }
    ~SignalScope() {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

private:
    struct sigaction m_oldInt = {};
    struct sigaction m_oldTerm = {};
};
