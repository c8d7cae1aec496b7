// SPDX-License-Identifier: Apache-2.0
// The system store's part of trusting, run with administrator rights by ombrel-trust-helper under
// pkexec: the certificate's DER on standard input, "trust" or "remove" as the only argument, the
// system store alone, and one line for the result. Nothing the caller controls names a path.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "trust/trust.h"

namespace trust {

// A certificate authority is a few kilobytes; anything bigger is not one.
inline constexpr std::size_t kHelperMaxInput = 64 * 1024;

enum HelperExit { kHelperDone = 0, kHelperStoreFailed = 1, kHelperRefused = 2 };

// The helper's work: args are the program's arguments without its name, input the standard input
// (read up to one byte past kHelperMaxInput). out gets the line to print. env gives the store's
// roots: the program passes HelperEnvironment(), tests a scratch machine.
int RunHelper(const std::vector<std::string>& args, int inputFd, const Environment& env, std::string& out);

// The machine's own system store and nothing else, whatever the process environment says.
Environment HelperEnvironment();

}  // namespace trust
