// SPDX-License-Identifier: Apache-2.0
// Running the system's trust tools (certutil, keytool, update-ca-certificates, openssl) without a
// shell: arguments go to the program as they are, so no file name is ever read as shell syntax.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace trust {

struct ProcessResult {
    bool started = false;  // false: the program could not be run at all (see `out`)
    bool timedOut = false;
    int status = -1;       // exit status; 128 + signal number when a signal ended it
    std::string out;       // standard output and standard error, interleaved, cut at a bound
};

struct ProcessOptions {
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
    // Variables set (or replaced) for the child; the rest of the environment is inherited.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Runs program (a path, or a name looked up in PATH) with args; standard input is /dev/null.
// The child runs in a process group of its own, so a timeout ends everything it started.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The full path of a program in PATH or in the given extra folders, or empty.
std::filesystem::path FindProgram(const std::string& name, const std::vector<std::filesystem::path>& extra = {});

}  // namespace trust
