// SPDX-License-Identifier: Apache-2.0
// File systems that lack what the export would like to use, played in this process by a seccomp filter
// that fails the system calls with the errors such file systems give. A filter cannot be taken back,
// so it goes into a child process (RunInChild).
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace certmgr_test {

// The errno each call fails with; 0 leaves the call alone.
struct FileSystemLacks {
    const char* name;
    int renameNoReplace = 0;  // renameat2 with flags, as on file systems without RENAME_NOREPLACE
    int hardLinks = 0;        // link and linkat
    int unnamedFiles = 0;     // open with O_TMPFILE
    int exclusiveNoFollow = 0;  // open with O_EXCL and O_NOFOLLOW: how the export reserves a name
};

inline void PrintTo(const FileSystemLacks& row, std::ostream* out) {
    *out << row.name;
}

// Installs the filter in the calling process for good; false when the kernel refuses it.
bool InstallFilter(const FileSystemLacks& lacks);

// What a child reported back.
struct ChildOutcome {
    int exitCode = -1;  // -1 when the child ended by a signal
    int signal = 0;
    std::string text;
};

// Runs `work` in a forked child behind the filter; the child's exit code is what `work` returns, and
// `report` is what it wrote. A filter that cannot be installed fails the child with code 99.
ChildOutcome RunInChild(const FileSystemLacks& lacks, const std::function<int(std::string& report)>& work);

inline constexpr int kNoFilter = 99;

}  // namespace certmgr_test
