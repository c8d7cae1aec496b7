// SPDX-License-Identifier: Apache-2.0
// Trusting from a program that runs without administrator rights: the user's own stores in this
// process, the system store through a call that has the rights (pkexec and ombrel-trust-helper on a
// desktop). Whatever that call answers, the system store's line comes from the ordinary status
// check made afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "trust/process.h"
#include "trust/trust.h"

namespace trust {

// Runs the system store's part with administrator rights: action is "trust" or "remove", der the
// certificate. pkexec's own answers count: 126 the user dismissed the request, 127 no rights given.
using Elevate = std::function<ProcessResult(const std::string& action, const std::vector<unsigned char>& der)>;

// pkexec running the helper program at helperPath.
Elevate PkexecHelper(const std::string& helperPath);

// Trust (or, with remove, Remove) as the plain functions do when env has the rights or leaves the
// system store out; otherwise the system store goes through elevate, and env.administratorCommand
// is what its line offers when the rights were not had.
Report WithRights(bool remove, const Authority& authority, const Environment& env, const Elevate& elevate,
                  const Progress& progress = {});

}  // namespace trust
