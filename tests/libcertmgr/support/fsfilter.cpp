// SPDX-License-Identifier: Apache-2.0
#include "fsfilter.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace certmgr_test {

namespace {

// The low 32 bits of a system call argument, which is all a classic BPF load can take.
constexpr std::uint32_t ArgLow(int index) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Each argument fills an 8-byte slot, and on a little-endian machine its low half comes first:
    // argument 2 is read at offset args + 16.
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index);
#else
    // On a big-endian machine the low half is the second 4 bytes of the 8-byte slot.
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * index + 4);
#endif
}

constexpr std::uint32_t kNr = offsetof(seccomp_data, nr);

sock_filter Load(std::uint32_t offset) {
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}

sock_filter Jump(std::uint16_t op, std::uint32_t value, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return BPF_JUMP(BPF_JMP | op | BPF_K, value, ifTrue, ifFalse);
}

sock_filter FailWith(int error) {
    // The errno is kept in the low 16 bits that SECCOMP_RET_DATA selects, and the caller sees the
    // call return -1 with that errno.
    return BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA));
}

}  // namespace

// Each enabled lack adds one block that loads the system call number again, so the blocks do not
// depend on each other's results and a call that no block fails reaches the final allow. Jump
// offsets count the instructions to skip. In the rename block, a call other than renameat2 skips
// the 3 argument instructions, and flags of 0 skip the FailWith, so only renameat2 with nonzero
// flags fails.
bool InstallFilter(const FileSystemLacks& lacks) {
    std::vector<sock_filter> program;
    if (lacks.renameNoReplace != 0) {
        program.insert(program.end(), {Load(kNr), Jump(BPF_JEQ, SYS_renameat2, 0, 3), Load(ArgLow(4)),
                                       Jump(BPF_JEQ, 0, 1, 0), FailWith(lacks.renameNoReplace)});
    }
    if (lacks.hardLinks != 0) {
#ifdef SYS_link
        program.insert(program.end(), {Load(kNr), Jump(BPF_JEQ, SYS_link, 0, 1), FailWith(lacks.hardLinks)});
#endif
        program.insert(program.end(), {Load(kNr), Jump(BPF_JEQ, SYS_linkat, 0, 1), FailWith(lacks.hardLinks)});
    }
    if (lacks.unnamedFiles != 0) {
        // O_TMPFILE is __O_TMPFILE with O_DIRECTORY; the first bit alone tells it from a folder open.
        constexpr std::uint32_t kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
        // Only openat is matched, and only the low 32 bits of its flags (argument 2) are tested
        // for the tmpfile bit.
        program.insert(program.end(), {Load(kNr), Jump(BPF_JEQ, SYS_openat, 0, 3), Load(ArgLow(2)),
                                       Jump(BPF_JSET, kTmpFileBit, 0, 1), FailWith(lacks.unnamedFiles)});
    }
    if (lacks.exclusiveNoFollow != 0) {
        constexpr std::uint32_t kBoth = O_EXCL | O_NOFOLLOW;
        // The AND keeps just the two flags, so the call fails only when both are set; O_EXCL alone
        // or O_NOFOLLOW alone goes through.
        program.insert(program.end(), {Load(kNr), Jump(BPF_JEQ, SYS_openat, 0, 4), Load(ArgLow(2)),
                                       BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kBoth), Jump(BPF_JEQ, kBoth, 0, 1),
                                       FailWith(lacks.exclusiveNoFollow)});
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    // Without no_new_privs the kernel refuses a seccomp filter to a process lacking CAP_SYS_ADMIN,
    // so it is set first. Both settings stay in force for the process and pass to its children.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

ChildOutcome RunInChild(const FileSystemLacks& lacks, const std::function<int(std::string& report)>& work) {
    ChildOutcome outcome;
    int channel[2];
    if (::pipe(channel) != 0) {
        outcome.text = "pipe failed";
        return outcome;
    }
    const pid_t child = ::fork();
    // The child sends its whole report in one write and leaves with _exit, so atexit handlers and
    // static destructors of the test process do not run in it.
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        const int code = InstallFilter(lacks) ? work(report) : kNoFilter;
        [[maybe_unused]] auto written = ::write(channel[1], report.data(), report.size());
        ::_exit(code);
    }
    ::close(channel[1]);
    char buffer[512];
    ssize_t got = 0;
    // The parent closes its write end first, so read returns end of file once the child's end
    // closes at exit. It drains the pipe before waitpid, so a report larger than the pipe buffer
    // cannot block the child.
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) {
        outcome.text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status)) {
        // Only the low 8 bits of the value `work` returns survive as the exit status.
        outcome.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

}  // namespace certmgr_test
