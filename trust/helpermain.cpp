// SPDX-License-Identifier: Apache-2.0
// ombrel-trust-helper: run by pkexec as root for the desktop program, it changes the system's
// trust store and nothing else. See trust/helper.h for what it accepts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "trust/helper.h"

int main(int argc, char** argv) {
    // pkexec already gives a clean environment; the tools and temporary files are still pinned
    // here, so that nothing a caller could set picks the programs run as root or where they write.
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    unsetenv("TMPDIR");
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string out;
    const int status = trust::RunHelper(args, STDIN_FILENO, trust::HelperEnvironment(), out);
    std::printf("%s\n", out.c_str());
    return status;
}
